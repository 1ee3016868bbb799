// A Reader keeps the state of one log between scans: the kind of log, the
// tables' columns, the block being read and the rows not yet handed over.
// Each scan reads from a file descriptor at an offset to the end of the
// last whole line, with the interpreter's lock released while it reads and
// parses bytes, and hands the new rows over as float64 bytearrays.
#include "runlog/reader.hpp"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "runlog/console.hpp"
#include "runlog/parsed.hpp"
#include "runlog/ref.hpp"
#include "runlog/text.hpp"

namespace runlog {

namespace {

// Bytes read at a time; a line longer than this is not a line of a log.
const size_t chunk_size = 1 << 20;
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
    int64_t buffer_offset = 0;  // file offset of buffer[0]
    size_t filled = 0;
    size_t start = 0;  // start of the first line not yet read
    bool end_of_file = false;
    int read_errno = 0;
};

// The rows handed over in one scan: a list of (names, bytearray) entries,
// and the entry that the current part's rows go to.
struct Handover {
    Ref entries;
    PyObject* last_rows = NULL;  // borrowed from entries
    uint64_t last_serial = 0;
};

// Reads whole lines from the buffer until it holds no more, then reads the
// next chunk; stops early when rows must be handed over or input is bad.
// Runs without the interpreter's lock: it touches no interpreter object.
void read_lines(State* state, Scan* scan) {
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
            state->read_line(begin, newline);
            if (state->problem.found || state->wants_handover()) return;
            continue;
        }
        if (scan->end_of_file) return;
        if (scan->start > 0) {
            std::memmove(scan->buffer, begin, end - begin);
            scan->buffer_offset += scan->start;
            scan->filled -= scan->start;
            scan->start = 0;
        }
        if (scan->filled == chunk_size) {
            // No line of a log is this long: a console log skips it, a
            // parsed log cannot be read past it.
            if (state->kind == parsed_log) {
                state->problem.set(state->line_number + 1, "line longer than 1 MiB");
                return;
            }
            state->skipping_long_line = true;
            scan->buffer_offset += scan->filled;
            scan->filled = 0;
        }
        ssize_t count;
        do {
            count = pread(scan->fd, scan->buffer + scan->filled, chunk_size - scan->filled,
                          scan->buffer_offset + scan->filled);
        } while (count < 0 && errno == EINTR);
        if (count < 0) {
            scan->read_errno = errno;
            return;
        }
        if (count == 0) {
            scan->end_of_file = true;
            return;
        }
        int64_t read_at = scan->buffer_offset + scan->filled;
        if (read_at < binary_probe) {
            size_t probe = static_cast<size_t>(binary_probe - read_at);
            if (probe > static_cast<size_t>(count)) probe = count;
            if (std::memchr(scan->buffer + scan->filled, '\0', probe) != NULL) {
                state->problem.set(0, "binary data, not a log");
                return;
            }
        }
        scan->filled += count;
        // Back to the caller, which hands over the rows of each chunk.
        return;
    }
}

// Appends a part's waiting rows to the scan's entries and empties it.
bool hand_over_part(Part* part, Handover* handover) {
    if (part->rows.empty()) return true;
    if (handover->last_rows == NULL || handover->last_serial != part->serial) {
        Ref names = make_name_tuple(part->names);
        if (!names) return false;
        Ref rows = Ref::adopt(PyByteArray_FromStringAndSize(NULL, 0));
        if (!rows) return false;
        Ref entry = Ref::adopt(PyTuple_Pack(2, names.get(), rows.get()));
        if (!entry) return false;
        if (PyList_Append(handover->entries.get(), entry.get()) < 0) return false;
        // The list holds the entry, the entry holds the bytearray.
        handover->last_rows = rows.get();
        handover->last_serial = part->serial;
    }
    size_t bytes = part->rows.size() * sizeof(double);
    Py_ssize_t old_size = PyByteArray_GET_SIZE(handover->last_rows);
    if (PyByteArray_Resize(handover->last_rows, old_size + static_cast<Py_ssize_t>(bytes)) < 0) return false;
    std::memcpy(PyByteArray_AS_STRING(handover->last_rows) + old_size, part->rows.data(), bytes);
    part->rows.clear();
    return true;
}

bool hand_over(State* state, Handover* train, Handover* test) {
    if (!state->settled()) return true;
    bool ok = hand_over_part(&state->train.retired(), train) && hand_over_part(&state->train.current(), train) &&
              hand_over_part(&state->test.retired(), test) && hand_over_part(&state->test.current(), test);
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
    return Ref::adopt(Py_BuildValue("(Ks)", static_cast<unsigned long long>(problem.line), problem.message));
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
    Buffer() : bytes_(static_cast<char*>(std::malloc(chunk_size))) {}
    ~Buffer() { std::free(bytes_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    char* get() { return bytes_; }

  private:
    char* bytes_;
};

const char scan_doc[] =
    "scan(fd, offset, finish) -> (end, kind, problem, train, test, train_columns, test_columns)\n\n"
    "Reads the log open as `fd` from `offset` (the start of a line) to the end of its last whole\n"
    "line, which is `end`. With `finish`, the log is taken as complete: a parsed log's last line\n"
    "without a line end is read, the last block of a console log is taken as it is and rows that\n"
    "wait for a learning rate go out without one. kind: None (not known yet), 'console' or\n"
    "'parsed'. problem: None or (line, message), line 0 when it is about no line. train, test:\n"
    "lists of (names, bytearray of float64 rows) with the rows new since the last scan.";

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
    Buffer buffer;
    if (buffer.get() == NULL) return PyErr_NoMemory();
    Handover train;
    Handover test;
    train.entries = Ref::adopt(PyList_New(0));
    if (!train.entries) return NULL;
    test.entries = Ref::adopt(PyList_New(0));
    if (!test.entries) return NULL;

    Scan scan;
    scan.fd = fd;
    scan.buffer = buffer.get();
    scan.buffer_offset = offset;
    while (!state->problem.found) {
        Py_BEGIN_ALLOW_THREADS
        read_lines(state, &scan);
        Py_END_ALLOW_THREADS
        if (scan.read_errno != 0) {
            errno = scan.read_errno;
            return PyErr_SetFromErrno(PyExc_OSError);
        }
        if (!hand_over(state, &train, &test)) return NULL;
        if (scan.end_of_file && scan.start == scan.filled) break;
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
        if (!hand_over(state, &train, &test)) return NULL;
    }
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
