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
// The columns of a scan with this much left to read after its first
// round are reserved by estimate.
const int64_t estimate_from = int64_t{64} << 20;
// Fewer bytes of records than this are not worth waking the workers for.
const size_t parallel_least = size_t{256} << 10;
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
    StretchPlace places[Workers::most];
    // The parts of a refill, each read by its thread.
    int fd = -1;
    char* buffer = nullptr;
    int64_t read_from = 0;  // the file offset of buffer[0]
    size_t read_parts[Workers::most + 1];
    size_t read_counts[Workers::most];
    int read_errnos[Workers::most];
    EventRun* run = nullptr;

    void launch(Workers::Job job) {
        workers.launch(job, this);
        workers.wait();
    }
};

namespace {

void read_stretch(void* context, size_t part) {
    RecordWorkers* workers = static_cast<RecordWorkers*>(context);
    workers->chunks[part].read(*workers->run, workers->places[part]);
}

void copy_stretch(void* context, size_t part) {
    RecordWorkers* workers = static_cast<RecordWorkers*>(context);
    if (workers->chunks[part].placed) workers->chunks[part].copy_points(*workers->run);
}

// Reads the bytes read_parts[part] to read_parts[part + 1] of the buffer
// from the file: read_counts[part] of them, fewer where the file ended.
void read_part(void* context, size_t part) {
    RecordWorkers* workers = static_cast<RecordWorkers*>(context);
    size_t from = workers->read_parts[part];
    size_t to = workers->read_parts[part + 1];
    size_t done = 0;
    workers->read_errnos[part] = 0;
    while (from + done < to) {
        ssize_t count = pread(workers->fd, workers->buffer + from + done, to - from - done,
                              workers->read_from + static_cast<int64_t>(from + done));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            workers->read_errnos[part] = errno;
            break;
        }
        if (count == 0) break;
        done += static_cast<size_t>(count);
    }
    workers->read_counts[part] = done;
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
      scan_offset_(offset),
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
    int64_t file_left = file_size_ - buffer_offset_ - static_cast<int64_t>(filled_);
    size_t room = capacity_ - filled_;
    if (file_left >= 0 && static_cast<uint64_t>(file_left) < room) room = static_cast<size_t>(file_left);
    if (workers_ != nullptr && room >= parallel_least) {
        size_t before = filled_;
        if (!read_by_workers(room)) return false;
        read_total += filled_ - before;
    }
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

bool RecordScan::read_by_workers(size_t room) {
    size_t parts = workers_->workers.count();
    workers_->fd = fd_;
    workers_->buffer = buffer_;
    workers_->read_from = buffer_offset_;
    for (size_t part = 0; part < parts; ++part) workers_->read_parts[part] = filled_ + room / parts * part;
    workers_->read_parts[parts] = filled_ + room;
    workers_->launch(read_part);
    // The bytes join on as far as every part before was read whole; the
    // file ended where one fell short.
    for (size_t part = 0; part < parts; ++part) {
        if (workers_->read_errnos[part] != 0) {
            read_errno_ = workers_->read_errnos[part];
            return false;
        }
        filled_ += workers_->read_counts[part];
        if (workers_->read_counts[part] < workers_->read_parts[part + 1] - workers_->read_parts[part]) break;
    }
    return true;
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

bool RecordScan::take_by_workers(bool may_relaunch, bool* relaunch) {
    *relaunch = false;
    // The stretches: about as many bytes each of what the buffer holds from
    // start_ on, each but the first looking for its first record.
    size_t parts = workers_->workers.count();
    size_t span = filled_ - start_;
    StretchPlace place;
    place.buffer = buffer_;
    place.filled = filled_;
    place.buffer_offset = buffer_offset_;
    place.file_size = file_size_;
    for (size_t part = 0; part < parts; ++part) {
        place.from = start_ + span / parts * part;
        place.from_record = part == 0;
        place.until = part + 1 == parts ? filled_ : start_ + span / parts * (part + 1);
        workers_->places[part] = place;
    }
    workers_->launch(read_stretch);
    // The stretches are taken in file order while each begins where the
    // one before ended: a stretch that guessed its first record wrongly,
    // or follows one that stopped short, is read again by the next round.
    size_t covered = start_;
    for (size_t part = 0; part < parts; ++part) {
        EventChunk& chunk = workers_->chunks[part];
        // A walk that stopped before its stretch's end stopped at a record
        // not whole in the buffer or framed wrongly: the scan looks at it.
        if (part > 0 && covered < workers_->places[part - 1].until) return true;
        if (!chunk.found_start) {
            if (covered >= workers_->places[part].until) continue;  // inside a record of the one before
            return true;
        }
        if (chunk.begin != covered) return true;
        if (!run_->take_chunk(chunk)) {
            if (run_->out_of_memory()) return false;
            // Its first summary may purge: read here, all of it.
            copy_placed_points();
            if (!take_one_by_one(chunk.end, 0)) return false;
            covered = chunk.end;
            continue;
        }
        start_ = chunk.stop_at;
        switch (chunk.stop) {
            case chunk_whole:
                break;
            case chunk_unsettled:
                copy_placed_points();
                if (!take_one_by_one(chunk.end, may_relaunch ? quiet_records : 0)) return false;
                if (start_ < chunk.end) {
                    *relaunch = true;
                    return false;
                }
                break;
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
        covered = chunk.end;
    }
    return true;
}

void RecordScan::copy_placed_points() {
    size_t parts = workers_->workers.count();
    size_t placed = 0;
    for (size_t part = 0; part < parts; ++part) placed += workers_->chunks[part].placed ? 1 : 0;
    if (placed == 0) return;
    workers_->launch(copy_stretch);
    // In file order, as the run would have noted the steps one by one.
    for (size_t part = 0; part < parts; ++part) {
        EventChunk& chunk = workers_->chunks[part];
        if (!chunk.placed) continue;
        run_->note_chunk_steps(chunk);
        chunk.placed = false;
    }
}

void RecordScan::reserve_by_estimate() {
    estimated_ = true;
    int64_t read = end_offset() - scan_offset_;
    int64_t left = file_size_ - end_offset();
    if (read <= 0 || left < estimate_from) return;
    double rate = static_cast<double>(left) / static_cast<double>(read);
    for (size_t index = 0; index < run_->series_count(); ++index) {
        TagSeries& series = run_->series(index);
        if (series.steps.empty()) continue;
        // A little over, as the rest may hold a few more; memory reserved
        // and never filled costs nothing, and no room only costs the
        // copies of growing.
        double expected = static_cast<double>(series.steps.size()) * rate * 1.02 + 1024;
        series.reserve_points(static_cast<size_t>(expected));
    }
}

void RecordScan::take_records_in_parallel() {
    size_t total = 0;
    for (int launches = 0;; ++launches) {
        // The record at start_ decides, as in the scan of one thread: it
        // sets wanted_, or the problem, or the end.
        if (frame(start_, &total, &problem_, &ended_) != framed_whole) return;
        if (filled_ - start_ < parallel_least) break;
        bool relaunch = false;
        bool taken = take_by_workers(launches < most_relaunches, &relaunch);
        copy_placed_points();
        if (!taken && !relaunch) return;
        if (!estimated_) reserve_by_estimate();
    }
    while (frame(start_, &total, &problem_, &ended_) == framed_whole) {
        if (!take_record(total)) return;
    }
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
