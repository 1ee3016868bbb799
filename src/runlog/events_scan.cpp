#include "runlog/events_scan.hpp"

#include <errno.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <new>

#include "runlog/events_chunk.hpp"
#include "runlog/events_crc32c.hpp"
#include "runlog/workers.hpp"

namespace runlog {

namespace {

// Bytes read at a time: a block takes a few milliseconds, so that a scan
// notices an interrupt soon.
const size_t block_size = size_t{8} << 20;
// The length and its checksum before the payload, the payload's checksum
// after it.
const size_t header_size = 12;
const size_t footer_size = 4;
// A file with this much left to read is decoded by worker threads, in
// blocks of parallel_block_size.
const int64_t parallel_from = int64_t{4} << 20;
const size_t parallel_block_size = size_t{16} << 20;
// Fewer bytes of records than this are not worth waking the workers for.
const size_t parallel_least = size_t{256} << 10;
// The records a stretch may begin at: every so many.
const size_t record_mark_every = 32;
// After a record that changed what the run knows (a new tag, say), this
// many more are read here before the workers take the rest of the block
// again; and the workers start again at most so often a block.
const size_t quiet_records = 256;
const int most_relaunches = 4;

}  // namespace

// The worker threads of a long scan, and the stretches of records they
// read last.
struct RecordWorkers {
    Workers workers;
    EventChunk chunks[Workers::most];
    size_t splits[Workers::most + 1];
    const EventRun* run = nullptr;
    const char* buffer = nullptr;
};

namespace {

// The cores this process may run on: a process held to two of them (by
// taskset, a container's cpuset) gains nothing from more threads, which
// only wait their turn.
size_t usable_cores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<size_t>(count);
    }
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    return processors > 1 ? static_cast<size_t>(processors) : 1;
}

void read_stretch(void* context, size_t part) {
    RecordWorkers* workers = static_cast<RecordWorkers*>(context);
    workers->chunks[part].read(*workers->run, workers->buffer, workers->splits[part], workers->splits[part + 1]);
}

}  // namespace

void RecordProblem::set(int64_t at, const char* format, ...) {
    if (found) return;
    found = true;
    offset = at;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
}

RecordScan::RecordScan(EventRun* run, int fd, int64_t offset, bool finish, uint64_t file, size_t threads)
    : run_(run),
      fd_(fd),
      finish_(finish),
      file_(file),
      threads_(threads),
      buffer_offset_(offset),
      wanted_(header_size) {}

// The workers' threads are joined here, on every way out of a scan.
RecordScan::~RecordScan() {
    delete workers_;
    std::free(buffer_);
}

bool RecordScan::prepare() {
    struct stat status;
    if (fstat(fd_, &status) != 0) {
        read_errno_ = errno;
        return false;
    }
    file_size_ = static_cast<int64_t>(status.st_size);
    if (buffer_offset_ >= file_size_) {
        ended_ = true;
        return true;
    }
    // No more than the file holds from here, nor than a block.
    uint64_t left = static_cast<uint64_t>(file_size_ - buffer_offset_);
    bool parallel = threads_ != 1 && file_size_ - buffer_offset_ >= parallel_from;
    size_t block = parallel ? parallel_block_size : block_size;
    capacity_ = left < block ? static_cast<size_t>(left) : block;
    buffer_ = static_cast<char*>(std::malloc(capacity_));
    if (buffer_ == nullptr) {
        out_of_memory_ = true;
        return false;
    }
    if (!parallel) return true;
    workers_ = new (std::nothrow) RecordWorkers();
    if (workers_ == nullptr) {
        out_of_memory_ = true;
        return false;
    }
    size_t wanted = usable_cores();
    if (threads_ > 0 && threads_ < wanted) wanted = threads_;
    workers_->workers.start(wanted);
    workers_->run = run_;
    if (workers_->workers.count() < 2) {
        // The system refused threads, or one is all there is: this thread
        // reads it all.
        delete workers_;
        workers_ = nullptr;
    }
    return true;
}

bool RecordScan::refill(size_t wanted) {
    if (start_ > 0) {
        std::memmove(buffer_, buffer_ + start_, filled_ - start_);
        buffer_offset_ += static_cast<int64_t>(start_);
        filled_ -= start_;
        start_ = 0;
    }
    if (wanted > capacity_) {
        // Never more than the file holds: take_records() checked the
        // record's length against its size.
        char* grown = static_cast<char*>(std::realloc(buffer_, wanted));
        if (grown == nullptr) {
            out_of_memory_ = true;
            return false;
        }
        buffer_ = grown;
        capacity_ = wanted;
    }
    size_t read_total = 0;
    while (filled_ < capacity_) {
        int64_t at = buffer_offset_ + static_cast<int64_t>(filled_);
        if (at >= file_size_) break;
        size_t room = capacity_ - filled_;
        if (static_cast<uint64_t>(file_size_ - at) < room) room = static_cast<size_t>(file_size_ - at);
        ssize_t count = pread(fd_, buffer_ + filled_, room, at);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            read_errno_ = errno;
            return false;
        }
        // The file shrank under us: its end is here.
        if (count == 0) break;
        filled_ += static_cast<size_t>(count);
        read_total += static_cast<size_t>(count);
    }
    return read_total > 0;
}

RecordScan::Framing RecordScan::frame(size_t at, size_t* total, RecordProblem* problem, bool* ended) {
    size_t available = filled_ - at;
    int64_t record_offset = buffer_offset_ + static_cast<int64_t>(at);
    if (available < header_size) {
        wanted_ = header_size;
        return framed_short;
    }
    const char* header = buffer_ + at;
    uint64_t length = load_le64(header);
    if (load_le32(header + 8) != masked_crc32c(header, 8)) {
        problem->set(record_offset, "the record's length fails its checksum");
        return framed_stop;
    }
    // A length longer than the rest of the file is never allocated: the
    // record is still being written, or broken.
    uint64_t file_left = static_cast<uint64_t>(file_size_ - record_offset);
    if (file_left < header_size + footer_size || length > file_left - header_size - footer_size) {
        if (finish_) {
            problem->set(record_offset, "the record's length (%llu bytes) runs past the end of the file",
                         static_cast<unsigned long long>(length));
        }
        *ended = true;
        return framed_stop;
    }
    *total = header_size + static_cast<size_t>(length) + footer_size;
    if (available < *total) {
        wanted_ = *total;
        return framed_short;
    }
    return framed_whole;
}

bool RecordScan::take_record(size_t total) {
    const char* payload = buffer_ + start_ + header_size;
    size_t length = total - header_size - footer_size;
    int64_t record_offset = end_offset();
    if (load_le32(payload + length) != masked_crc32c(payload, length)) {
        problem_.set(record_offset, "the record's data fails its checksum");
        return false;
    }
    if (!run_->read_event(payload, length, file_)) {
        if (!run_->out_of_memory()) problem_.set(record_offset, "the record holds no event");
        return false;
    }
    start_ += total;
    return true;
}

void RecordScan::take_records() {
    if (workers_ != nullptr) {
        take_records_in_parallel();
        return;
    }
    size_t total = 0;
    while (frame(start_, &total, &problem_, &ended_) == framed_whole) {
        if (!take_record(total)) return;
    }
}

bool RecordScan::take_one_by_one(size_t limit, size_t quiet) {
    size_t quiet_so_far = 0;
    while (start_ < limit) {
        uint64_t changes = run_->changes();
        size_t total = header_size + static_cast<size_t>(load_le64(buffer_ + start_)) + footer_size;
        if (!take_record(total)) return false;
        quiet_so_far = run_->changes() == changes ? quiet_so_far + 1 : 0;
        if (quiet != 0 && quiet_so_far >= quiet) return true;
    }
    return true;
}

bool RecordScan::take_by_workers(size_t limit, bool may_relaunch, bool* relaunch) {
    *relaunch = false;
    // The stretches: about as many bytes each, from the marked records on.
    size_t parts = workers_->workers.count();
    size_t mark = 0;
    workers_->splits[0] = start_;
    for (size_t part = 1; part < parts; ++part) {
        size_t nominal = start_ + (limit - start_) / parts * part;
        while (mark < record_marks_.size() && record_marks_[mark] < nominal) ++mark;
        size_t split = mark < record_marks_.size() ? record_marks_[mark] : limit;
        workers_->splits[part] = split < workers_->splits[part - 1] ? workers_->splits[part - 1] : split;
    }
    workers_->splits[parts] = limit;
    workers_->buffer = buffer_;
    workers_->workers.launch(read_stretch, workers_);
    workers_->workers.wait();
    for (size_t part = 0; part < parts; ++part) {
        const EventChunk& chunk = workers_->chunks[part];
        if (chunk.begin == chunk.end) continue;
        if (!run_->take_chunk(chunk)) {
            if (run_->out_of_memory()) return false;
            // Its first summary may purge: read here, all of it.
            if (!take_one_by_one(chunk.end, 0)) return false;
            continue;
        }
        start_ = chunk.stop_at;
        switch (chunk.stop) {
            case chunk_whole:
                continue;
            case chunk_unsettled:
                if (!take_one_by_one(chunk.end, may_relaunch ? quiet_records : 0)) return false;
                if (start_ < chunk.end) {
                    *relaunch = true;
                    return false;
                }
                continue;
            case chunk_bad_data:
                problem_.set(end_offset(), "the record's data fails its checksum");
                return false;
            case chunk_no_event:
                problem_.set(end_offset(), "the record holds no event");
                return false;
            case chunk_out_of_memory:
                out_of_memory_ = true;
                return false;
        }
    }
    return true;
}

void RecordScan::take_records_in_parallel() {
    // The lengths first, here: where the whole records of the buffer end.
    RecordProblem walk_problem;
    bool walk_ended = false;
    size_t walked = start_;
    size_t total = 0;
    size_t count = 0;
    record_marks_.clear();
    while (frame(walked, &total, &walk_problem, &walk_ended) == framed_whole) {
        if (count++ % record_mark_every == 0 && !record_marks_.push(walked)) {
            out_of_memory_ = true;
            return;
        }
        walked += total;
    }
    for (int launches = 0; start_ < walked; ++launches) {
        if (walked - start_ < parallel_least) {
            if (!take_one_by_one(walked, 0)) return;
            break;
        }
        bool relaunch = false;
        if (take_by_workers(walked, launches < most_relaunches, &relaunch)) break;
        if (!relaunch) return;
    }
    // Every whole record taken: what stopped the walk stops the scan.
    if (walk_problem.found) problem_ = walk_problem;
    if (walk_ended) ended_ = true;
    // wanted_ was set by the walk's last look, at the record that is now
    // the first not taken.
}

void RecordScan::step() {
    if (!refill(wanted_)) {
        if (read_errno_ != 0 || out_of_memory_) return;
        ended_ = true;
        if (finish_ && filled_ > start_) problem_.set(end_offset(), "the last record is cut short by the end of the file");
        return;
    }
    take_records();
}

}  // namespace runlog
