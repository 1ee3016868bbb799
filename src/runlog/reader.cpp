// A Reader keeps the state of one log between scans: the kind of log, the
// tables' columns, the block being read and the rows not yet handed over.
// Each scan reads from a file descriptor at an offset to the end of the
// last whole line, with the interpreter's lock released while it reads and
// parses bytes, and hands the new rows over as float64 bytearrays.
#include "runlog/reader.hpp"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "runlog/console.hpp"
#include "runlog/parsed.hpp"
#include "runlog/ref.hpp"
#include "runlog/row_buffer.hpp"
#include "runlog/text.hpp"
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

enum Kind { undecided, console_log, parsed_log };

struct State {
    Problem problem;
    Table train;
    Table test;
    ConsoleReader console{&train, &test, &problem};
    ParsedReader parsed{&train, &problem};
    Kind kind = undecided;
    uint64_t line_number = 0;
    bool skipping_long_line = false;
    bool busy = false;

    bool settled() const { return kind != console_log || console.settled(); }
    bool wants_handover() const { return console.wants_handover() || parsed.wants_handover(); }

    void read_line(const char* begin, const char* end) {
        ++line_number;
        if (end > begin && end[-1] == '\r') --end;
        if (line_number == 1 && end - begin >= 3 && std::memcmp(begin, "\xef\xbb\xbf", 3) == 0) begin += 3;
        if (kind == undecided) {
            const char* first = begin;
            while (first < end && (*first == ' ' || *first == '\t')) ++first;
            // Blank lines and comments can come before a parsed log's header.
            if (first == end || *first == '#') return;
            kind = is_parsed_header(begin, end) ? parsed_log : console_log;
        }
        if (kind == parsed_log) {
            parsed.read_line(begin, end, line_number);
        } else {
            console.read_line(begin, end);
        }
    }
};

struct ReaderObject {
    PyObject_HEAD
    State* state;
};

// Where one scan is in the file and in its buffer.
struct Scan {
    int fd = -1;
    char* buffer = NULL;
    size_t capacity = 0;
    int64_t buffer_offset = 0;  // file offset of buffer[0]
    size_t filled = 0;
    size_t start = 0;  // start of the first line not yet read
    bool end_of_file = false;
    int read_errno = 0;
};

// The rows handed over in one scan: a list of (names, RowBuffer) entries.
struct Handover {
    Ref entries;
};

// Reads into the buffer after what it holds, at most `room` bytes; false
// when the read failed (errno in the scan) or hit binary data.
bool read_more(State* state, Scan* scan, size_t at, size_t room, size_t* count_read) {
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
bool skip_long_line(State* state, Scan* scan) {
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
void read_lines(State* state, Scan* scan, bool parallel) {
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
        slot.end_of_file = end_of_file || failure != 0;
        // A failed read ends the log here; the scan reports it.
        if (failure != 0) slot.errnos[0] = failure;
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
void read_console_in_parallel(State* state, Scan* scan, Parallel* parallel) {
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
                state->problem.set(0, "out of memory");
                return;
            }
        }
        bool skipping = slot.skip_first_line && slot.whole_end == slot.filled &&
                        (slot.filled == 0 || slot.buffer[slot.filled - 1] != '\n');
        if (slot.errnos[0] != 0) {
            scan->read_errno = slot.errnos[0];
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

// Appends a part's waiting rows to the scan's entries, without a copy: the
// part's rows become the entry's RowBuffer.
bool hand_over_part(Part* part, Handover* handover) {
    if (part->rows.empty()) return true;
    Ref names = make_name_tuple(part->names);
    if (!names) return false;
    Ref rows = make_row_buffer(&part->rows);
    if (!rows) return false;
    Ref entry = Ref::adopt(PyTuple_Pack(2, names.get(), rows.get()));
    if (!entry) return false;
    return PyList_Append(handover->entries.get(), entry.get()) == 0;
}

// Hands over the rows of the parts before a change of columns, and with
// `all` (at the end of a scan) the current parts' rows too, once their
// learning rates are settled.
bool hand_over(State* state, Handover* train, Handover* test, bool all) {
    if (!state->settled()) return true;
    bool ok = hand_over_part(&state->train.retired(), train) && hand_over_part(&state->test.retired(), test);
    if (ok && all) ok = hand_over_part(&state->train.current(), train) && hand_over_part(&state->test.current(), test);
    state->console.handed_over();
    state->parsed.handed_over();
    return ok;
}

Ref columns_or_none(const Table& table) {
    if (!table.has_columns()) return Ref::incref(Py_None);
    return make_name_tuple(table.columns());
}

Ref kind_or_none(const State& state) {
    if (state.kind == parsed_log) return make_text("parsed", 6);
    // A console log is one once a line of it is seen.
    if (state.kind == console_log && state.console.saw_log_line()) return make_text("console", 7);
    return Ref::incref(Py_None);
}

Ref problem_or_none(const Problem& problem) {
    if (!problem.found) return Ref::incref(Py_None);
    // The message quotes the log, which need not be UTF-8.
    Ref message = make_text(problem.message, std::strlen(problem.message));
    if (!message) return Ref();
    return Ref::adopt(Py_BuildValue("(KO)", static_cast<unsigned long long>(problem.line), message.get()));
}

// Marks a Reader busy for the length of a scan: another thread calling it
// meanwhile gets an error instead of sharing its state.
class BusyMark {
  public:
    explicit BusyMark(State* state) : state_(state) { state_->busy = true; }
    ~BusyMark() { state_->busy = false; }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

  private:
    State* state_;
};

class Buffer {
  public:
    explicit Buffer(size_t size) : bytes_(static_cast<char*>(std::malloc(size))) {}
    ~Buffer() { std::free(bytes_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    char* get() { return bytes_; }

  private:
    char* bytes_;
};

// Owns the workers of one scan, when it has them; joins their threads on
// the way out.
class ParallelOwner {
  public:
    explicit ParallelOwner(bool wanted) : parallel_(wanted ? new (std::nothrow) Parallel() : NULL) {}
    ~ParallelOwner() { delete parallel_; }

    // Buffers, barriers and threads; false when memory ran out. Without
    // threads (the system refusing them), there is no parallel reading.
    bool ready(int fd) {
        if (parallel_ == NULL) return false;
        parallel_->fd = fd;
        for (Slot& slot : parallel_->slots) {
            slot.buffer = static_cast<char*>(std::malloc(parallel_buffer));
            if (slot.buffer == NULL) return false;
        }
        long processors = sysconf(_SC_NPROCESSORS_ONLN);
        parallel_->workers.start(processors > 1 ? static_cast<size_t>(processors) : 1);
        unsigned parts = static_cast<unsigned>(parallel_->workers.count());
        if (parts == 0) {
            delete parallel_;
            parallel_ = NULL;
            return true;
        }
        for (Slot& slot : parallel_->slots) pthread_barrier_init(&slot.pieces_read, NULL, parts);
        parallel_->barriers = true;
        return true;
    }
    ParallelOwner(const ParallelOwner&) = delete;
    ParallelOwner& operator=(const ParallelOwner&) = delete;
    Parallel* get() { return parallel_; }
    Parallel* operator->() { return parallel_; }
    explicit operator bool() const { return parallel_ != NULL; }

  private:
    Parallel* parallel_;
};

const char scan_doc[] =
    "scan(fd, offset, finish) -> (end, kind, problem, train, test, train_columns, test_columns)\n\n"
    "Reads the log open as `fd` from `offset` (the start of a line) to the end of its last whole\n"
    "line, which is `end`. With `finish`, the log is taken as complete: a parsed log's last line\n"
    "without a line end is read, the last block of a console log is taken as it is and rows that\n"
    "wait for a learning rate go out without one. kind: None (not known yet), 'console' or\n"
    "'parsed'. problem: None or (line, message), line 0 when it is about no line. train, test:\n"
    "lists of (names, RowBuffer of float64 rows) with the rows new since the last scan.";

PyObject* reader_scan(PyObject* self, PyObject* args) {
    int fd = -1;
    long long offset = 0;
    int finish = 0;
    if (!PyArg_ParseTuple(args, "iLi:scan", &fd, &offset, &finish)) return NULL;
    State* state = reinterpret_cast<ReaderObject*>(self)->state;
    if (state->busy) {
        PyErr_SetString(PyExc_RuntimeError, "this Reader is scanning in another thread");
        return NULL;
    }
    if (offset < 0) {
        PyErr_SetString(PyExc_ValueError, "offset must not be negative");
        return NULL;
    }
    BusyMark busy(state);
    Handover train;
    Handover test;
    train.entries = Ref::adopt(PyList_New(0));
    if (!train.entries) return NULL;
    test.entries = Ref::adopt(PyList_New(0));
    if (!test.entries) return NULL;

    // Much left to read: several threads read it, once it shows to be a
    // console log.
    struct stat status;
    bool big = fstat(fd, &status) == 0 && status.st_size - offset >= parallel_from;
    Buffer buffer(small_buffer);
    if (buffer.get() == NULL) return PyErr_NoMemory();
    ParallelOwner parallel(big);
    if (big && !parallel.ready(fd)) return PyErr_NoMemory();
    if (big) {
        // A table takes about a tenth of its log: room for an eighth each,
        // which only the rows written fill.
        size_t room = static_cast<size_t>(status.st_size - offset) / 8 / sizeof(double);
        state->train.reserve(room);
        state->test.reserve(room);
    }
    Scan scan;
    scan.fd = fd;
    scan.buffer = buffer.get();
    scan.capacity = small_buffer;
    scan.buffer_offset = offset;
    while (!state->problem.found) {
        // The first bytes, where binary data shows, are read here.
        bool in_parallel = parallel && state->kind == console_log &&
                           (parallel->started || scan.buffer_offset + static_cast<int64_t>(scan.filled) >= binary_probe);
        Py_BEGIN_ALLOW_THREADS
        if (in_parallel) {
            read_console_in_parallel(state, &scan, parallel.get());
        } else {
            read_lines(state, &scan, big);
        }
        Py_END_ALLOW_THREADS
        if (scan.read_errno != 0) {
            errno = scan.read_errno;
            return PyErr_SetFromErrno(PyExc_OSError);
        }
        if (!hand_over(state, &train, &test, false)) return NULL;
        if (in_parallel && !parallel->finished) continue;
        if (scan.end_of_file && std::memchr(scan.buffer + scan.start, '\n', scan.filled - scan.start) == NULL) break;
    }
    // The end of the last whole line: the next scan starts there. A long
    // line being skipped is skipped for good.
    long long end = scan.buffer_offset + static_cast<long long>(state->skipping_long_line ? scan.filled : scan.start);
    if (finish && !state->problem.found) {
        if (state->kind == parsed_log && scan.start < scan.filled && !state->skipping_long_line) {
            state->read_line(scan.buffer + scan.start, scan.buffer + scan.filled);
        }
        if (state->kind == console_log) state->console.finish();
    }
    if (!state->problem.found && !hand_over(state, &train, &test, true)) return NULL;
    Ref kind = kind_or_none(*state);
    if (!kind) return NULL;
    Ref problem = problem_or_none(state->problem);
    if (!problem) return NULL;
    Ref train_columns = columns_or_none(state->train);
    if (!train_columns) return NULL;
    Ref test_columns = columns_or_none(state->test);
    if (!test_columns) return NULL;
    return Py_BuildValue("(LOOOOOO)", end, kind.get(), problem.get(), train.entries.get(), test.entries.get(),
                         train_columns.get(), test_columns.get());
}

PyObject* reader_new(PyTypeObject* type, PyObject* args, PyObject* keywords) {
    static const char* no_keywords[] = {NULL};
    if (!PyArg_ParseTupleAndKeywords(args, keywords, ":Reader", const_cast<char**>(no_keywords))) return NULL;
    Ref self = Ref::adopt(type->tp_alloc(type, 0));
    if (!self) return NULL;
    State* state = new (std::nothrow) State();
    if (state == NULL) return PyErr_NoMemory();
    reinterpret_cast<ReaderObject*>(self.get())->state = state;
    return self.release();
}

void reader_dealloc(PyObject* self) {
    delete reinterpret_cast<ReaderObject*>(self)->state;
    Py_TYPE(self)->tp_free(self);
}

PyMethodDef reader_methods[] = {
    {"scan", reader_scan, METH_VARARGS, scan_doc},
    {NULL, NULL, 0, NULL},
};

const char reader_doc[] =
    "Reader()\n\n"
    "The state of one log file read from where it stopped: its kind, its tables' columns and the\n"
    "rows not yet handed over. See scan().";

}  // namespace

// Filled in by ready_reader_type(): the slots' order and number differ
// between Python 2 and 3, so they are set by name.
PyTypeObject reader_type;

bool ready_reader_type() {
    PyObject* type_object = reinterpret_cast<PyObject*>(&reader_type);
    // What PyVarObject_HEAD_INIT would set: the type lives for good.
    type_object->ob_refcnt = 1;
    reader_type.tp_name = "log.runlog.Reader";
    reader_type.tp_basicsize = sizeof(ReaderObject);
    reader_type.tp_flags = Py_TPFLAGS_DEFAULT;
    reader_type.tp_doc = reader_doc;
    reader_type.tp_new = reader_new;
    reader_type.tp_dealloc = reader_dealloc;
    reader_type.tp_methods = reader_methods;
    return PyType_Ready(&reader_type) == 0;
}

}  // namespace runlog
