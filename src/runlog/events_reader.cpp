// An EventReader keeps what one run's event files have shown so far: each
// tag's plugin and its points not yet handed over. A scan reads one file
// from an offset to the end of its last whole record, a block at a time
// (events_scan.cpp) without the interpreter's lock, which it takes back now
// and then (lock_turns.hpp), and hands the new points over as RowBuffers,
// three a tag.
#include "runlog/events_reader.hpp"

#include <errno.h>

#include <cstring>
#include <new>
#include <utility>

#include "common/failure.hpp"
#include "common/owned.hpp"
#include "runlog/struct_sequence.hpp"
#include "runlog/buffer_view.hpp"
#include "runlog/events_crc32c.hpp"
#include "runlog/events_run.hpp"
#include "runlog/events_scan.hpp"
#include "runlog/lock_turns.hpp"
#include "runlog/row_buffer.hpp"
#include "runlog/text.hpp"

namespace runlog {

namespace {

struct EventReaderObject {
    PyObject_HEAD
    EventRun* run;
    bool busy;
    // A scan stopped half way (an interrupt, a failed read, no memory): the
    // points it took are in the run but its end was never told, so another
    // scan would take them twice.
    bool broken;
};

// Marks a reader busy for the length of a scan: another thread calling it
// meanwhile gets an error instead of sharing its state.
class BusyMark {
  public:
    explicit BusyMark(EventReaderObject* reader) : reader_(reader) { reader_->busy = true; }
    ~BusyMark() { reader_->busy = false; }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

  private:
    EventReaderObject* reader_;
};

Owned tag_text(TagSeries& series) { return make_text(series.tag.data(), series.tag.size()); }

Owned plugin_or_none(TagPlugin plugin) {
    if (plugin == plugin_scalars) return make_text("scalars", 7);
    if (plugin == plugin_other) return make_text("other", 5);
    return Owned::incref(Py_None);
}

// One tag's news: (tag, plugin, steps, wall_times, values), the points
// taken over from the series without a copy.
Owned hand_over_series(TagSeries& series) {
    Owned tag = tag_text(series);
    if (!tag) return Owned();
    Owned plugin = plugin_or_none(series.plugin);
    if (!plugin) return Owned();
    Owned steps = make_row_buffer(&series.steps);
    if (!steps) return Owned();
    Owned wall_times = make_row_buffer(&series.wall_times);
    if (!wall_times) return Owned();
    Owned values = make_row_buffer(&series.values);
    if (!values) return Owned();
    return Owned::adopt(PyTuple_Pack(5, tag.get(), plugin.get(), steps.get(), wall_times.get(), values.get()));
}

// The purges that reach points handed over before, as (tag, step), then
// every tag with news.
bool hand_over(EventRun* run, PyObject* series_list, PyObject* purge_list) {
    Array<PurgeMark>& marks = run->marks();
    for (size_t index = 0; index < marks.size(); ++index) {
        Owned tag = tag_text(run->series(marks[index].series));
        if (!tag) return false;
        Owned purge = Owned::adopt(Py_BuildValue("(OL)", tag.get(), static_cast<long long>(marks[index].step)));
        if (!purge) return false;
        if (PyList_Append(purge_list, purge.get()) < 0) return false;
    }
    marks.clear();
    for (size_t index = 0; index < run->series_count(); ++index) {
        TagSeries& series = run->series(index);
        if (!series.waiting()) continue;
        bool had_points = !series.steps.empty();
        int64_t highest = series.waiting_highest;
        Owned entry = hand_over_series(series);
        if (!entry) return false;
        if (PyList_Append(series_list, entry.get()) < 0) return false;
        if (had_points) {
            if (!series.handed_any || highest > series.handed_highest) series.handed_highest = highest;
            series.handed_any = true;
        }
        series.plugin_told = true;
        series.drop_waiting();
    }
    return true;
}

Owned problem_or_none(const RecordProblem& problem) {
    if (!problem.found) return Owned::incref(Py_None);
    Owned message = make_text(problem.message, std::strlen(problem.message));
    if (!message) return Owned();
    return Owned::adopt(Py_BuildValue("(LO)", static_cast<long long>(problem.offset), message.get()));
}

PyStructSequence_Field event_scan_fields[] = {
    {const_cast<char*>("end"),
     const_cast<char*>("where the next scan of the file starts: the end of the last whole record")},
    {const_cast<char*>("problem"),
     const_cast<char*>("None, or (offset, message) about the record at that offset, where the reading stopped")},
    {const_cast<char*>("series"),
     const_cast<char*>("the tags with news: a list of (tag, plugin, steps, wall_times, values)")},
    {const_cast<char*>("purges"),
     const_cast<char*>("a list of (tag, step): drop the points handed over before of that tag at step and above")},
    {NULL, NULL},
};

const int event_scan_size = sizeof event_scan_fields / sizeof event_scan_fields[0] - 1;

PyStructSequence_Desc event_scan_description = {
    const_cast<char*>("log.runlog.EventScan"),
    const_cast<char*>("What EventReader.scan() returns: (end, problem, series, purges), each also a\n"
                      "named field."),
    event_scan_fields,
    event_scan_size,
};

// PyStructSequence_SET_ITEM steals each value; it cannot fail.
void fill_event_scan(PyObject* result, Owned* values) {
    for (int index = 0; index < event_scan_size; ++index) {
        PyStructSequence_SET_ITEM(result, index, values[index].release());
    }
}

const char scan_doc[] =
    "scan(fd, offset, finish, file[, threads]) -> EventScan(end, problem, series, purges)\n\n"
    "Reads the event file open as `fd` from `offset` (the start of a record) to the end of its\n"
    "last whole record, which is `end`; `file` numbers the run's files (from 1), so that the\n"
    "first value of each tag in a file is known. A record cut short by the end of the file is\n"
    "left for the next scan, or with `finish` (the file is complete) a problem. problem: None\n"
    "or (offset, message) about the record at that offset, a checksum that fails or bytes that\n"
    "are no event; the reading stopped there. series: a list of (tag, plugin, steps,\n"
    "wall_times, values) for the tags with news: plugin 'scalars', 'other' or None (not known\n"
    "yet); steps a RowBuffer of int64, wall_times and values of float64, the points new since\n"
    "the last scan. purges: a list of (tag, step), points of earlier scans that a restart\n"
    "drops, the tag's points at that step and above. threads: at most this many threads\n"
    "decode a long file (default 0: one a core, 1: this thread alone); the points are the\n"
    "same whatever their number.";

PyObject* event_reader_scan(PyObject* self, PyObject* args) {
    int fd = -1;
    long long offset = 0;
    int finish = 0;
    unsigned long long file = 0;
    int threads = 0;
    if (!PyArg_ParseTuple(args, "iLiK|i:scan", &fd, &offset, &finish, &file, &threads)) return NULL;
    EventReaderObject* reader = reinterpret_cast<EventReaderObject*>(self);
    if (reader->busy) return fail(PyExc_RuntimeError, "this EventReader is scanning in another thread");
    if (reader->broken) return fail(PyExc_RuntimeError, "this EventReader stopped in the middle of a scan");
    if (offset < 0) return fail(PyExc_ValueError, "offset must not be negative");
    if (file == 0) return fail(PyExc_ValueError, "files are numbered from 1");
    if (threads < 0) return fail(PyExc_ValueError, "threads must not be negative");
    BusyMark busy(reader);
    Owned series = Owned::adopt(PyList_New(0));
    if (!series) return NULL;
    Owned purges = Owned::adopt(PyList_New(0));
    if (!purges) return NULL;

    // Broken until the scan has ended as it should.
    reader->broken = true;
    RecordScan scan(reader->run, fd, offset, finish != 0, file, static_cast<size_t>(threads));
    bool prepared = scan.prepare();
    LockTurns turns;
    while (prepared && !scan.at_end()) {
        // The lock is taken back at each turn, for the handlers of signals,
        // not after every block: a thread that waits for it behind another
        // thread's Python code (the imports of a command) would wait at
        // every block.
        turns.start();
        Py_BEGIN_ALLOW_THREADS
        do {
            scan.step();
        } while (!scan.at_end() && !turns.due());
        turns.asking();
        Py_END_ALLOW_THREADS
        turns.taken();
        if (PyErr_CheckSignals() < 0) return NULL;
    }
    if (scan.out_of_memory()) return PyErr_NoMemory();
    if (scan.read_errno() != 0) {
        errno = scan.read_errno();
        return PyErr_SetFromErrno(PyExc_OSError);
    }
    // Everything that can fail before the points leave the run: once handed
    // over they are the result's alone.
    Owned problem = problem_or_none(scan.problem());
    if (!problem) return NULL;
    Owned end = Owned::adopt(PyLong_FromLongLong(scan.end_offset()));
    if (!end) return NULL;
    Owned result = Owned::adopt(PyStructSequence_New(&event_scan_type));
    if (!result) return NULL;
    if (!hand_over(reader->run, series.get(), purges.get())) return NULL;
    reader->broken = false;
    Owned values[] = {std::move(end), std::move(problem), std::move(series), std::move(purges)};
    static_assert(sizeof values / sizeof values[0] == event_scan_size, "a value for each field");
    fill_event_scan(result.get(), values);
    return result.release();
}

PyObject* event_reader_new(PyTypeObject* type, PyObject* args, PyObject* keywords) {
    static const char* no_keywords[] = {NULL};
    if (!PyArg_ParseTupleAndKeywords(args, keywords, ":EventReader", const_cast<char**>(no_keywords)))
        return NULL;
    Owned self = Owned::adopt(type->tp_alloc(type, 0));
    if (!self) return NULL;
    EventRun* run = new (std::nothrow) EventRun();
    if (run == NULL) return PyErr_NoMemory();
    EventReaderObject* reader = reinterpret_cast<EventReaderObject*>(self.get());
    reader->run = run;
    reader->busy = false;
    reader->broken = false;
    return self.release();
}

void event_reader_dealloc(PyObject* self) {
    delete reinterpret_cast<EventReaderObject*>(self)->run;
    Py_TYPE(self)->tp_free(self);
}

PyMethodDef event_reader_methods[] = {
    {"scan", event_reader_scan, METH_VARARGS, scan_doc},
    {NULL, NULL, 0, NULL},
};

const char event_reader_doc[] =
    "EventReader()\n\n"
    "The scalars of one run's event files, read file after file in the order they were\n"
    "written, each from where it stopped: a tag's plugin is named by its first value with\n"
    "metadata, and a step below the last summary's purges, as TensorBoard's loader does.\n"
    "See scan().";

}  // namespace

const char crc32c_doc[] =
    "crc32c(data, way) -> int\n\n"
    "The CRC32C of the bytes of `data` (unmasked), as the event-file reader checks its records:\n"
    "way 'table' by lookup tables, 'instruction' by the processor's crc32 instruction\n"
    "(ValueError where it has none), 'best' the way the reader takes.";

PyObject* crc32c_function(PyObject*, PyObject* args) {
    PyObject* data = NULL;
    const char* way = NULL;
    if (!PyArg_ParseTuple(args, "Os:crc32c", &data, &way)) return NULL;
    BufferView bytes;
    if (!bytes.get(data)) return NULL;
    uint32_t crc = 0;
    if (std::strcmp(way, "table") == 0) {
        crc = crc32c_by_table(bytes.bytes(), bytes.length());
    } else if (std::strcmp(way, "instruction") == 0) {
        if (!crc32c_instruction_available())
            return fail(PyExc_ValueError, "this processor has no CRC32C instruction");
        crc = crc32c_by_instruction(bytes.bytes(), bytes.length());
    } else if (std::strcmp(way, "best") == 0) {
        crc = crc32c(bytes.bytes(), bytes.length());
    } else {
        return fail_format(PyExc_ValueError, "way must be 'table', 'instruction' or 'best', not '%s'", way);
    }
    return PyLong_FromUnsignedLong(crc);
}

// Filled in by ready_event_reader_type(): the slots' order and number
// differ between Python 2 and 3, so they are set by name.
PyTypeObject event_reader_type;
PyTypeObject event_scan_type;

bool ready_event_scan_type() {
    return ready_struct_sequence(event_scan_type, event_scan_description);
}

bool ready_event_reader_type() {
    PyObject* type_object = reinterpret_cast<PyObject*>(&event_reader_type);
    // What PyVarObject_HEAD_INIT would set: the type lives for good.
    type_object->ob_refcnt = 1;
    event_reader_type.tp_name = "log.runlog.EventReader";
    event_reader_type.tp_basicsize = sizeof(EventReaderObject);
    event_reader_type.tp_flags = Py_TPFLAGS_DEFAULT;
    event_reader_type.tp_doc = event_reader_doc;
    event_reader_type.tp_new = event_reader_new;
    event_reader_type.tp_dealloc = event_reader_dealloc;
    event_reader_type.tp_methods = event_reader_methods;
    return PyType_Ready(&event_reader_type) == 0;
}

}  // namespace runlog
