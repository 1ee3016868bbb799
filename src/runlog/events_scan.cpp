#include "runlog/events_scan.hpp"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runlog/events_crc32c.hpp"

namespace runlog {

namespace {

// Bytes read at a time: a block takes a few milliseconds, so that a scan
// notices an interrupt soon.
const size_t block_size = size_t{8} << 20;
// The length and its checksum before the payload, the payload's checksum
// after it.
const size_t header_size = 12;
const size_t footer_size = 4;

uint32_t load_le32(const char* data) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint64_t load_le64(const char* data) {
    return static_cast<uint64_t>(load_le32(data + 4)) << 32 | load_le32(data);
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

RecordScan::RecordScan(EventRun* run, int fd, int64_t offset, bool finish, uint64_t file)
    : run_(run), fd_(fd), finish_(finish), file_(file), buffer_offset_(offset), wanted_(header_size) {}

RecordScan::~RecordScan() { std::free(buffer_); }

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
    capacity_ = left < block_size ? static_cast<size_t>(left) : block_size;
    buffer_ = static_cast<char*>(std::malloc(capacity_));
    if (buffer_ == nullptr) {
        out_of_memory_ = true;
        return false;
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

void RecordScan::take_records() {
    for (;;) {
        size_t available = filled_ - start_;
        int64_t record_offset = end_offset();
        if (available < header_size) {
            wanted_ = header_size;
            return;
        }
        const char* header = buffer_ + start_;
        uint64_t length = load_le64(header);
        if (load_le32(header + 8) != masked_crc32c(header, 8)) {
            problem_.set(record_offset, "the record's length fails its checksum");
            return;
        }
        // A length longer than the rest of the file is never allocated: the
        // record is still being written, or broken.
        uint64_t file_left = static_cast<uint64_t>(file_size_ - record_offset);
        if (file_left < header_size + footer_size || length > file_left - header_size - footer_size) {
            if (finish_) {
                problem_.set(record_offset, "the record's length (%llu bytes) runs past the end of the file",
                             static_cast<unsigned long long>(length));
            }
            ended_ = true;
            return;
        }
        size_t total = header_size + static_cast<size_t>(length) + footer_size;
        if (available < total) {
            wanted_ = total;
            return;
        }
        const char* payload = header + header_size;
        if (load_le32(payload + length) != masked_crc32c(payload, static_cast<size_t>(length))) {
            problem_.set(record_offset, "the record's data fails its checksum");
            return;
        }
        if (!run_->read_event(payload, static_cast<size_t>(length), file_)) {
            if (!run_->out_of_memory()) problem_.set(record_offset, "the record holds no event");
            return;
        }
        start_ += total;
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
