#include "runlog/scan.hpp"

#include <errno.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "runlog/parallel_scan.hpp"

namespace runlog {

namespace {

// The buffer of a small read: a line of the longest and some room.
const size_t small_buffer = longest_line + (64 << 10);
// A log with this much left to read is parsed by several threads, the
// buffer then holding parallel_buffer at a time.
const int64_t parallel_from = 8 << 20;
// A NUL byte this near the start means binary data, not a log.
const int64_t binary_probe = 4096;

// Reads into the buffer after what it holds, at most `room` bytes; false
// when the read failed (errno in the scan) or hit binary data.
bool read_more(LogState* state, Scan* scan, size_t at, size_t room, size_t* count_read) {
    ssize_t count;
    do {
        count = pread(scan->fd, scan->buffer + at, room, scan->buffer_offset + static_cast<int64_t>(at));
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        scan->read_errno = errno;
        return false;
    }
    *count_read = static_cast<size_t>(count);
    int64_t read_at = scan->buffer_offset + static_cast<int64_t>(at);
    if (read_at < binary_probe && count > 0) {
        size_t probe = static_cast<size_t>(binary_probe - read_at);
        if (probe > *count_read) probe = *count_read;
        if (std::memchr(scan->buffer + at, '\0', probe) != NULL) {
            state->problem.set(0, "binary data, not a log");
            return false;
        }
    }
    return true;
}

// Moves the line not yet read to the front of the buffer.
void compact(Scan* scan) {
    if (scan->start == 0) return;
    std::memmove(scan->buffer, scan->buffer + scan->start, scan->filled - scan->start);
    scan->buffer_offset += static_cast<int64_t>(scan->start);
    scan->filled -= scan->start;
    scan->start = 0;
}

// A line longer than any line of a log: a console log skips it, a parsed
// log cannot be read past it. False for the parsed log.
bool skip_long_line(LogState* state, Scan* scan) {
    if (state->kind == parsed_log) {
        state->problem.set(state->line_number + 1, "line longer than 1 MiB");
        return false;
    }
    state->skipping_long_line = true;
    scan->buffer_offset += static_cast<int64_t>(scan->filled);
    scan->filled = scan->start = 0;
    return true;
}

// Reads whole lines from the buffer until it holds no more, then reads the
// next chunk; stops early when rows must be handed over, input is bad, or
// (with `parallel`) a console log is recognised, which the workers read.
// Runs without the interpreter's lock: it touches no interpreter object.
void read_lines(LogState* state, Scan* scan, bool parallel) {
    for (;;) {
        const char* begin = scan->buffer + scan->start;
        const char* end = scan->buffer + scan->filled;
        const char* newline = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
        if (newline != NULL) {
            scan->start = newline + 1 - scan->buffer;
            if (state->skipping_long_line) {
                state->skipping_long_line = false;
                ++state->line_number;
                continue;
            }
            if (static_cast<size_t>(newline - begin) > longest_line) {
                if (state->kind == parsed_log) {
                    state->problem.set(state->line_number + 1, "line longer than 1 MiB");
                    return;
                }
                ++state->line_number;
                continue;
            }
            state->read_line(begin, newline);
            if (state->problem.found || state->wants_handover()) return;
            if (parallel && state->kind == console_log) return;
            continue;
        }
        if (scan->end_of_file) return;
        compact(scan);
        if (scan->filled > longest_line && !skip_long_line(state, scan)) return;
        size_t count = 0;
        if (!read_more(state, scan, scan->filled, scan->capacity - scan->filled, &count)) return;
        if (count == 0) scan->end_of_file = true;
        scan->filled += count;
        // Back to the caller, which hands over the rows of each chunk.
        return;
    }
}

}  // namespace

LogKind kind_of_log_start(const char* begin, const char* end) {
    size_t probe =
        end - begin < binary_probe ? static_cast<size_t>(end - begin) : static_cast<size_t>(binary_probe);
    if (std::memchr(begin, '\0', probe) != NULL) return undecided;
    LogKind kind = undecided;
    for (const char* line = begin; line < end;) {
        const char* newline = static_cast<const char*>(std::memchr(line, '\n', end - line));
        const char* line_end = newline != NULL ? newline : end;
        const char* next = newline != NULL ? newline + 1 : end;
        // The reader never looks at a line this long.
        if (static_cast<size_t>(line_end - line) <= longest_line) {
            trim_line(line == begin, &line, &line_end);
            if (kind == undecided) kind = kind_of_first_line(line, line_end);
            if (kind == parsed_log) return parsed_log;
            LogLine log_line;
            if (kind == console_log && parse_log_line(line, line_end, &log_line)) return console_log;
        }
        line = next;
    }
    return undecided;
}

FileScan::FileScan(LogState* state, int fd, int64_t offset, size_t threads)
    : state_(state), threads_(threads) {
    scan_.fd = fd;
    scan_.buffer_offset = offset;
}

FileScan::~FileScan() {
    delete parallel_;
    std::free(small_buffer_);
}

bool FileScan::prepare() {
    small_buffer_ = static_cast<char*>(std::malloc(small_buffer));
    if (small_buffer_ == NULL) return false;
    scan_.buffer = small_buffer_;
    scan_.capacity = small_buffer;
    // Much left to read: several threads read it, once it shows to be a
    // console log.
    struct stat status;
    bool big = fstat(scan_.fd, &status) == 0 && status.st_size - scan_.buffer_offset >= parallel_from;
    if (!big || threads_ == 1) return true;
    parallel_ = new (std::nothrow) Parallel();
    if (parallel_ == NULL) return false;
    parallel_->fd = scan_.fd;
    for (Slot& slot : parallel_->slots) {
        slot.buffer = static_cast<char*>(std::malloc(parallel_buffer));
        if (slot.buffer == NULL) return false;
    }
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    size_t wanted = processors > 1 ? static_cast<size_t>(processors) : 1;
    if (threads_ > 0 && threads_ < wanted) wanted = threads_;
    parallel_->workers.start(wanted);
    unsigned parts = static_cast<unsigned>(parallel_->workers.count());
    if (parts == 0) {
        // The system refused threads: this thread reads it all.
        delete parallel_;
        parallel_ = NULL;
    } else {
        for (Slot& slot : parallel_->slots) pthread_barrier_init(&slot.pieces_read, NULL, parts);
        parallel_->barriers = true;
    }
    // A table takes about a tenth of its log: room for an eighth each,
    // which only the rows written fill.
    size_t room = static_cast<size_t>(status.st_size - scan_.buffer_offset) / 8 / sizeof(double);
    state_->train.reserve(room);
    state_->test.reserve(room);
    return true;
}

void FileScan::step() {
    // The first bytes, where binary data shows, are read by read_lines.
    bool in_parallel =
        parallel_ != NULL && state_->kind == console_log &&
        (parallel_->started || scan_.buffer_offset + static_cast<int64_t>(scan_.filled) >= binary_probe);
    if (in_parallel) {
        read_console_in_parallel(state_, &scan_, parallel_);
    } else {
        read_lines(state_, &scan_, parallel_ != NULL);
    }
}

bool FileScan::at_end() const {
    if (parallel_ != NULL && parallel_->started && !parallel_->finished) return false;
    return scan_.end_of_file &&
           std::memchr(scan_.buffer + scan_.start, '\n', scan_.filled - scan_.start) == NULL;
}

int64_t FileScan::end_offset() const {
    // A long line being skipped is skipped for good.
    return scan_.buffer_offset +
           static_cast<int64_t>(state_->skipping_long_line ? scan_.filled : scan_.start);
}

void FileScan::finish() {
    if (state_->kind == parsed_log && scan_.start < scan_.filled && !state_->skipping_long_line) {
        state_->read_line(scan_.buffer + scan_.start, scan_.buffer + scan_.filled);
    }
    if (state_->kind == console_log) state_->console.finish();
}

}  // namespace runlog
