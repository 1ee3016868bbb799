// A Reader keeps the state of one log between scans: the kind of log, the
// tables' columns, the block being read and the rows not yet handed over.
// Each scan reads from a file descriptor at an offset to the end of the
// last whole line, with the interpreter's lock released while it reads and
// parses bytes (scan.cpp), and hands the new rows over as RowBuffers.
#include "runlog/reader.hpp"

#include <errno.h>

#include <cstring>
#include <new>
#include <utility>

#include "common/failure.hpp"
#include "common/owned.hpp"
#include "runlog/column_layout.hpp"
#include "runlog/lock_turns.hpp"
#include "runlog/struct_sequence.hpp"
#include "runlog/row_buffer.hpp"
#include "runlog/scan.hpp"
#include "runlog/text.hpp"

namespace runlog {

namespace {

struct ReaderObject {
    PyObject_HEAD
    LogState* state;  // null after a scan that raised, until the next one
};

// The rows handed over in one scan: a list of (names, RowBuffer) entries.
struct Handover {
    Owned entries;
};

// Appends a part's waiting rows to the scan's entries, laid out column by
// column (lay_out_by_columns, without the interpreter's lock): they become
// the entry's RowBuffer.
bool hand_over_part(Part* part, Handover* handover) {
    if (part->rows.empty()) return true;
    Owned names = make_name_tuple(part->names);
    if (!names) return false;
    bool laid_out = false;
    Py_BEGIN_ALLOW_THREADS
    laid_out = lay_out_by_columns(&part->rows, part->names.count());
    Py_END_ALLOW_THREADS
    if (!laid_out) {
        PyErr_NoMemory();
        return false;
    }
    Owned rows = make_row_buffer(&part->rows);
    if (!rows) return false;
    Owned entry = Owned::adopt(PyTuple_Pack(2, names.get(), rows.get()));
    if (!entry) return false;
    return PyList_Append(handover->entries.get(), entry.get()) == 0;
}

// Hands over the rows of the parts before a change of columns, and with
// `all` (at the end of a scan) the current parts' rows too, once their
// learning rates are settled.
bool hand_over(LogState* state, Handover* train, Handover* test, bool all) {
    if (!state->settled()) return true;
    bool ok = hand_over_part(&state->train.retired(), train) && hand_over_part(&state->test.retired(), test);
    if (ok && all)
        ok = hand_over_part(&state->train.current(), train) && hand_over_part(&state->test.current(), test);
    state->console.handed_over();
    state->parsed.handed_over();
    return ok;
}

Owned columns_or_none(const Table& table) {
    if (!table.has_columns()) return Owned::incref(Py_None);
    return make_name_tuple(table.columns());
}

Owned kind_or_none(const LogState& state) {
    if (state.kind == parsed_log) return make_text("parsed", 6);
    // A console log is one once a line of it is seen.
    if (state.kind == console_log && state.console.saw_log_line()) return make_text("console", 7);
    return Owned::incref(Py_None);
}

Owned problem_or_none(const Problem& problem) {
    if (!problem.found) return Owned::incref(Py_None);
    // The message quotes the log, which need not be UTF-8.
    Owned message = make_text(problem.message, std::strlen(problem.message));
    if (!message) return Owned();
    return Owned::adopt(Py_BuildValue("(KO)", static_cast<unsigned long long>(problem.line), message.get()));
}

// Marks a Reader busy for the length of a scan: another thread calling it
// meanwhile gets an error instead of sharing its state.
class BusyMark {
  public:
    explicit BusyMark(LogState* state) : state_(state) { state_->busy = true; }
    ~BusyMark() { state_->busy = false; }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

  private:
    LogState* state_;
};

// What a scan returns, a tuple with named fields; the docs say what each holds.
PyStructSequence_Field scan_result_fields[] = {
    {const_cast<char*>("end"),
     const_cast<char*>("where the next scan starts: the end of the last whole line")},
    {const_cast<char*>("kind"), const_cast<char*>("None (not known yet), 'console' or 'parsed'")},
    {const_cast<char*>("problem"),
     const_cast<char*>(
         "None, or (line, message) about input that cannot be read; line 0 when about no line")},
    {const_cast<char*>("train"),
     const_cast<char*>("the training rows new since the last scan: a list of (names, RowBuffer)")},
    {const_cast<char*>("test"), const_cast<char*>("the test rows new since the last scan, as train")},
    {const_cast<char*>("train_columns"), const_cast<char*>("the training table's column names, or None")},
    {const_cast<char*>("test_columns"), const_cast<char*>("the test table's column names, or None")},
    {NULL, NULL},
};

const int scan_result_size = sizeof scan_result_fields / sizeof scan_result_fields[0] - 1;

PyStructSequence_Desc scan_result_description = {
    const_cast<char*>("log.runlog.ScanResult"),
    const_cast<char*>("What Reader.scan() returns: (end, kind, problem, train, test, train_columns,\n"
                      "test_columns), each also a named field."),
    scan_result_fields,
    scan_result_size,
};

// The result of a scan; PyStructSequence_SET_ITEM steals each value.
Owned make_scan_result(Owned* values) {
    Owned result = Owned::adopt(PyStructSequence_New(&scan_result_type));
    if (!result) return Owned();
    for (int index = 0; index < scan_result_size; ++index) {
        PyStructSequence_SET_ITEM(result.get(), index, values[index].release());
    }
    return result;
}

const char scan_doc[] =
    "scan(fd, offset, finish[, threads]) -> ScanResult(end, kind, problem, train, test,\n"
    "train_columns, test_columns)\n\n"
    "Reads the log open as `fd` from `offset` (the start of a line) to the end of its last whole\n"
    "line, which is `end`. With `finish`, the log is taken as complete: a parsed log's last line\n"
    "without a line end is read, the last block of a console log is taken as it is and rows that\n"
    "wait for a learning rate go out without one. kind: None (not known yet), 'console' or\n"
    "'parsed'. problem: None or (line, message), line 0 when it is about no line. train, test:\n"
    "lists of (names, RowBuffer of float64 values, column after column) with the rows new since\n"
    "the last scan.\n"
    "threads: at most this many threads parse a long console log (default 0: one a core,\n"
    "up to 12; 1: this thread alone).\n\n"
    "A signal's handler that raises (Ctrl-C) ends a scan within a fraction of a second. A scan\n"
    "that raises leaves the Reader as a new one, for it went past `offset` with nothing handed\n"
    "over: the next scan reads the log from offset 0 (any other offset is a ValueError).";

// One scan of the log into `state`, as scan_doc says; null with the
// exception pending.
Owned scan_log(LogState* state, int fd, int64_t offset, bool finish, size_t threads) {
    BusyMark busy(state);
    Handover train;
    Handover test;
    train.entries = Owned::adopt(PyList_New(0));
    if (!train.entries) return Owned();
    test.entries = Owned::adopt(PyList_New(0));
    if (!test.entries) return Owned();

    FileScan file_scan(state, fd, offset, threads);
    if (!file_scan.prepare()) return Owned::adopt(PyErr_NoMemory());
    LockTurns turns;
    while (!state->problem.found && !file_scan.at_end()) {
        // The lock is taken back when rows wait to be handed over, when the
        // scan ends and at each turn for the handlers of signals, never at
        // every step: a thread that waits for it behind other threads'
        // Python code would wait at every step.
        turns.start();
        Py_BEGIN_ALLOW_THREADS
        do {
            file_scan.step();
        } while (!state->problem.found && !file_scan.at_end() && file_scan.read_errno() == 0 &&
                 !state->wants_handover() && !turns.due());
        turns.asking();
        Py_END_ALLOW_THREADS
        turns.taken();
        if (file_scan.read_errno() != 0) {
            errno = file_scan.read_errno();
            return Owned::adopt(PyErr_SetFromErrno(PyExc_OSError));
        }
        if (!hand_over(state, &train, &test, false)) return Owned();
        // Ctrl-C: the scan ends with what the handler raised; the parsing
        // threads finish their stretch and are joined with file_scan.
        if (PyErr_CheckSignals() != 0) return Owned();
    }
    long long end = file_scan.end_offset();
    if (finish && !state->problem.found) file_scan.finish();
    // Memory ran out and the reading stopped: MemoryError, with the tables
    // that lost rows dropped.
    if (state->problem.out_of_memory) return Owned::adopt(PyErr_NoMemory());
    if (!state->problem.found && !hand_over(state, &train, &test, true)) return Owned();
    Owned kind = kind_or_none(*state);
    if (!kind) return Owned();
    Owned problem = problem_or_none(state->problem);
    if (!problem) return Owned();
    Owned train_columns = columns_or_none(state->train);
    if (!train_columns) return Owned();
    Owned test_columns = columns_or_none(state->test);
    if (!test_columns) return Owned();
    Owned end_offset = Owned::adopt(PyLong_FromLongLong(end));
    if (!end_offset) return Owned();
    Owned values[] = {std::move(end_offset),    std::move(kind),         std::move(problem),
                      std::move(train.entries), std::move(test.entries), std::move(train_columns),
                      std::move(test_columns)};
    static_assert(sizeof values / sizeof values[0] == scan_result_size, "a value for each field");
    return make_scan_result(values);
}

PyObject* reader_scan(PyObject* self, PyObject* args) {
    int fd = -1;
    long long offset = 0;
    int finish = 0;
    int threads = 0;
    if (!PyArg_ParseTuple(args, "iLi|i:scan", &fd, &offset, &finish, &threads)) return NULL;
    ReaderObject* reader = reinterpret_cast<ReaderObject*>(self);
    if (reader->state != NULL && reader->state->busy) {
        return fail(PyExc_RuntimeError, "this Reader is scanning in another thread");
    }
    if (offset < 0) return fail(PyExc_ValueError, "offset must not be negative");
    if (reader->state == NULL) {
        if (offset != 0) {
            return fail(PyExc_ValueError,
                        "the last scan of this Reader raised: it reads the log again from offset 0");
        }
        reader->state = new (std::nothrow) LogState();
        if (reader->state == NULL) return PyErr_NoMemory();
    }
    Owned result =
        scan_log(reader->state, fd, offset, finish != 0, threads > 0 ? static_cast<size_t>(threads) : 0);
    if (!result) {
        // The scan went past `offset` and handed nothing over: the Reader
        // starts over, and the rows it held go at once.
        delete reader->state;
        reader->state = NULL;
    }
    return result.release();
}

PyObject* reader_new(PyTypeObject* type, PyObject* args, PyObject* keywords) {
    static const char* no_keywords[] = {NULL};
    if (!PyArg_ParseTupleAndKeywords(args, keywords, ":Reader", const_cast<char**>(no_keywords))) return NULL;
    Owned self = Owned::adopt(type->tp_alloc(type, 0));
    if (!self) return NULL;
    LogState* state = new (std::nothrow) LogState();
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
PyTypeObject scan_result_type;

bool ready_scan_result_type() {
    return ready_struct_sequence(scan_result_type, scan_result_description);
}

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
