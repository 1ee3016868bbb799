#include "runlog/scan.hpp"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "runlog/workers.hpp"

namespace runlog {

namespace {

// A line longer than this is not a line of a log.
const size_t longest_line = 1 << 20;
// The buffer of a small read: a line of the longest and some room.
const size_t small_buffer = longest_line + (64 << 10);
// A log with this much left to read is parsed by several threads, the
// buffer then holding this much at a time.
const int64_t parallel_from = 8 << 20;
const size_t parallel_buffer = 8 << 20;
// A NUL byte this near the start means binary data, not a log.
const int64_t binary_probe = 4096;

}  // namespace

// A console log read by the workers in two buffers: while the workers read
// and parse the next stretch of the file into one, this thread takes the
// parsed lines of the other, in order.
struct Slot {
    char* buffer = NULL;
    int64_t buffer_offset = 0;  // file offset of buffer[0]
    size_t carried = 0;         // bytes of a line begun in the slot before
    bool skip_first_line = false;  // the rest of a line too long to read
    size_t piece = 0;
    size_t counts[Workers::most] = {0};
    int errnos[Workers::most] = {0};
    bool collected[Workers::most] = {false};
    LineBatch batches[Workers::most];
    pthread_barrier_t pieces_read;
    // Known once the job is done:
    size_t filled = 0;
    size_t whole_end = 0;  // end of the last whole line
    bool end_of_file = false;
    int read_failure = 0;
};

struct Parallel {
    Workers workers;
    int fd = -1;
    Slot slots[2];
    bool barriers = false;
    bool started = false;
    bool finished = false;
    int reading = -1;  // the slot the workers are busy with
    int taking = -1;   // the slot whose lines this thread takes
    size_t batch = 0;
    size_t line = 0;

    ~Parallel() {
        workers.wait();
        for (Slot& slot : slots) std::free(slot.buffer);
        if (barriers) {
            for (Slot& slot : slots) pthread_barrier_destroy(&slot.pieces_read);
        }
    }
};

namespace {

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

// How much of the slot the pieces read fill: up to the first piece that
// came short, which is the end of the file.
size_t filled_by_pieces(const Slot& slot, size_t parts, bool* end_of_file, int* failure) {
    size_t filled = slot.carried;
    *end_of_file = false;
    *failure = 0;
    for (size_t part = 0; part < parts; ++part) {
        if (slot.errnos[part] != 0) {
            *failure = slot.errnos[part];
            return filled;
        }
        filled += slot.counts[part];
        if (slot.counts[part] < slot.piece) {
            *end_of_file = true;
            return filled;
        }
    }
    return filled;
}

// Where the stretch of part `part` of [0, whole_end) starts: at the first
// line start from its share on.
size_t stretch_start(const char* buffer, size_t whole_end, size_t parts, size_t part) {
    if (part == 0) return 0;
    if (part >= parts) return whole_end;
    size_t nominal = whole_end / parts * part;
    if (nominal == 0) return 0;
    const char* newline = static_cast<const char*>(std::memchr(buffer + nominal - 1, '\n', whole_end - nominal + 1));
    return newline == NULL ? whole_end : static_cast<size_t>(newline + 1 - buffer);
}

// The job of one worker: read its piece, wait for the others, then parse
// the whole lines of its stretch.
void read_and_parse(void* context, size_t part) {
    Parallel* parallel = static_cast<Parallel*>(context);
    Slot& slot = parallel->slots[parallel->reading];
    size_t parts = parallel->workers.count();
    size_t at = slot.carried + part * slot.piece;
    ssize_t count;
    do {
        count = pread(parallel->fd, slot.buffer + at, slot.piece, slot.buffer_offset + static_cast<int64_t>(at));
    } while (count < 0 && errno == EINTR);
    slot.counts[part] = count < 0 ? 0 : static_cast<size_t>(count);
    slot.errnos[part] = count < 0 ? errno : 0;
    pthread_barrier_wait(&slot.pieces_read);
    bool end_of_file = false;
    int failure = 0;
    size_t filled = filled_by_pieces(slot, parts, &end_of_file, &failure);
    const char* last_newline = static_cast<const char*>(memrchr(slot.buffer, '\n', filled));
    size_t whole_end = last_newline == NULL ? 0 : static_cast<size_t>(last_newline + 1 - slot.buffer);
    size_t begin = stretch_start(slot.buffer, whole_end, parts, part);
    size_t end = stretch_start(slot.buffer, whole_end, parts, part + 1);
    if (part == 0 && slot.skip_first_line) {
        const char* newline = static_cast<const char*>(std::memchr(slot.buffer, '\n', end));
        begin = newline == NULL ? end : static_cast<size_t>(newline + 1 - slot.buffer);
    }
    slot.collected[part] = slot.batches[part].collect(slot.buffer + begin, slot.buffer + end, longest_line);
    if (part == 0) {
        slot.filled = filled;
        slot.whole_end = whole_end;
        // A failed read ends the log here; the scan reports it.
        slot.end_of_file = end_of_file || failure != 0;
        slot.read_failure = failure;
        if (slot.skip_first_line && last_newline == NULL) slot.whole_end = filled;
    }
}

// Sets the workers on the stretch of the file after `data`: `carried` bytes
// of a line begun before, then what the file holds from `offset` on.
void launch_slot(Parallel* parallel, int index, const char* data, size_t carried, int64_t offset,
                 bool skip_first_line) {
    Slot& slot = parallel->slots[index];
    if (carried > longest_line && std::memchr(data, '\n', carried) == NULL) {
        // Already longer than a line of a log: skipped to its end.
        offset += static_cast<int64_t>(carried);
        carried = 0;
        skip_first_line = true;
    }
    std::memmove(slot.buffer, data, carried);
    slot.carried = carried;
    slot.buffer_offset = offset - static_cast<int64_t>(carried);
    slot.skip_first_line = skip_first_line;
    slot.piece = (parallel_buffer - carried) / parallel->workers.count();
    parallel->reading = index;
    parallel->workers.launch(read_and_parse, parallel);
}

// One round of the parallel reading of a console log. Returns when rows
// must be handed over (to be called again), or when the end of the file is
// reached (finished set, the scan left at its last whole line). Runs
// without the interpreter's lock.
void read_console_in_parallel(LogState* state, Scan* scan, Parallel* parallel) {
    if (!parallel->started) {
        parallel->started = true;
        launch_slot(parallel, 0, scan->buffer + scan->start, scan->filled - scan->start,
                    scan->buffer_offset + static_cast<int64_t>(scan->filled), state->skipping_long_line);
        state->skipping_long_line = false;
    }
    size_t parts = parallel->workers.count();
    bool taken_one = false;
    for (;;) {
        if (parallel->taking >= 0) {
            Slot& slot = parallel->slots[parallel->taking];
            while (parallel->batch < parts) {
                const LineBatch& batch = slot.batches[parallel->batch];
                size_t next = state->console.read_batch(batch, parallel->line);
                bool stop = state->wants_handover() || state->problem.found;
                if (next >= batch.lines.size()) {
                    ++parallel->batch;
                    parallel->line = 0;
                } else {
                    parallel->line = next;
                }
                if (stop) return;
            }
            parallel->taking = -1;
            taken_one = true;
        }
        if (parallel->reading < 0) {
            parallel->finished = true;
            return;
        }
        parallel->workers.wait();
        int ready = parallel->reading;
        Slot& slot = parallel->slots[ready];
        parallel->reading = -1;
        for (size_t part = 0; part < parts; ++part) {
            if (!slot.collected[part]) {
                state->problem.set_out_of_memory();
                return;
            }
        }
        bool skipping = slot.skip_first_line && slot.whole_end == slot.filled &&
                        (slot.filled == 0 || slot.buffer[slot.filled - 1] != '\n');
        if (slot.read_failure != 0) {
            scan->read_errno = slot.read_failure;
            return;
        }
        if (!slot.end_of_file) {
            launch_slot(parallel, 1 - ready, slot.buffer + slot.whole_end, slot.filled - slot.whole_end,
                        slot.buffer_offset + static_cast<int64_t>(slot.filled), skipping);
        } else {
            // The scan ends after this slot's lines: leave it at them.
            scan->buffer = slot.buffer;
            scan->buffer_offset = slot.buffer_offset;
            scan->start = slot.whole_end;
            scan->filled = slot.filled;
            scan->end_of_file = true;
            state->skipping_long_line = skipping || slot.filled - slot.whole_end > longest_line;
        }
        parallel->taking = ready;
        parallel->batch = 0;
        parallel->line = 0;
        // Back to the caller with each slot taken, to hand its rows over.
        if (taken_one) return;
    }
}

}  // namespace

LogKind kind_of_log_start(const char* begin, const char* end) {
    size_t probe = end - begin < binary_probe ? static_cast<size_t>(end - begin) : static_cast<size_t>(binary_probe);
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

FileScan::FileScan(LogState* state, int fd, int64_t offset, size_t threads) : state_(state), threads_(threads) {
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
    bool in_parallel = parallel_ != NULL && state_->kind == console_log &&
                       (parallel_->started || scan_.buffer_offset + static_cast<int64_t>(scan_.filled) >= binary_probe);
    if (in_parallel) {
        read_console_in_parallel(state_, &scan_, parallel_);
    } else {
        read_lines(state_, &scan_, parallel_ != NULL);
    }
}

bool FileScan::at_end() const {
    if (parallel_ != NULL && parallel_->started && !parallel_->finished) return false;
    return scan_.end_of_file && std::memchr(scan_.buffer + scan_.start, '\n', scan_.filled - scan_.start) == NULL;
}

int64_t FileScan::end_offset() const {
    // A long line being skipped is skipped for good.
    return scan_.buffer_offset + static_cast<int64_t>(state_->skipping_long_line ? scan_.filled : scan_.start);
}

void FileScan::finish() {
    if (state_->kind == parsed_log && scan_.start < scan_.filled && !state_->skipping_long_line) {
        state_->read_line(scan_.buffer + scan_.start, scan_.buffer + scan_.filled);
    }
    if (state_->kind == console_log) state_->console.finish();
}

}  // namespace runlog
