#include "runlog/row_buffer.hpp"

#include <cstdlib>

#include "common/failure.hpp"

namespace runlog {

namespace {

struct RowBufferObject {
    PyObject_HEAD
    void* values;  // freed with std::free
    Py_ssize_t bytes;
};

void row_buffer_dealloc(PyObject* self) {
    std::free(reinterpret_cast<RowBufferObject*>(self)->values);
    Py_TYPE(self)->tp_free(self);
}

// The buffer protocol: one writable segment of bytes.
int get_buffer(PyObject* self, Py_buffer* view, int flags) {
    RowBufferObject* buffer = reinterpret_cast<RowBufferObject*>(self);
    return PyBuffer_FillInfo(view, self, buffer->values, buffer->bytes, 0, flags);
}

#if PY_MAJOR_VERSION < 3
// Python 2's older protocol, which numpy.frombuffer uses there.
Py_ssize_t get_segment(PyObject* self, Py_ssize_t segment, void** pointer) {
    if (segment != 0) {
        fail(PyExc_SystemError, "a RowBuffer has one segment");
        return -1;
    }
    RowBufferObject* buffer = reinterpret_cast<RowBufferObject*>(self);
    *pointer = buffer->values;
    return buffer->bytes;
}

Py_ssize_t count_segments(PyObject* self, Py_ssize_t* length) {
    if (length != NULL) *length = reinterpret_cast<RowBufferObject*>(self)->bytes;
    return 1;
}
#endif

PyBufferProcs row_buffer_procs;

Py_ssize_t row_buffer_length(PyObject* self) { return reinterpret_cast<RowBufferObject*>(self)->bytes; }

PySequenceMethods row_buffer_sequence;

const char row_buffer_doc[] =
    "The float64 values of one part of a table, column after column (the int64 steps or float64\n"
    "values of a series, of an event file), as a writable buffer of bytes. len() is its size in\n"
    "bytes. Made by Reader.scan() and EventReader.scan().";

}  // namespace

// Filled in by ready_row_buffer_type(): the slots' order and number differ
// between Python 2 and 3, so they are set by name.
PyTypeObject row_buffer_type;

bool ready_row_buffer_type() {
    PyObject* type_object = reinterpret_cast<PyObject*>(&row_buffer_type);
    // What PyVarObject_HEAD_INIT would set: the type lives for good.
    type_object->ob_refcnt = 1;
    row_buffer_procs.bf_getbuffer = get_buffer;
#if PY_MAJOR_VERSION < 3
    row_buffer_procs.bf_getreadbuffer = get_segment;
    row_buffer_procs.bf_getwritebuffer = get_segment;
    row_buffer_procs.bf_getsegcount = count_segments;
#endif
    row_buffer_sequence.sq_length = row_buffer_length;
    row_buffer_type.tp_name = "log.runlog.RowBuffer";
    row_buffer_type.tp_basicsize = sizeof(RowBufferObject);
    row_buffer_type.tp_flags = Py_TPFLAGS_DEFAULT;
#if PY_MAJOR_VERSION < 3
    row_buffer_type.tp_flags |= Py_TPFLAGS_HAVE_NEWBUFFER;
#endif
    row_buffer_type.tp_doc = row_buffer_doc;
    row_buffer_type.tp_dealloc = row_buffer_dealloc;
    row_buffer_type.tp_as_buffer = &row_buffer_procs;
    row_buffer_type.tp_as_sequence = &row_buffer_sequence;
    return PyType_Ready(&row_buffer_type) == 0;
}

namespace {

// The items go over only once the object is made: a failure leaves them
// where they were.
template <class T>
Owned make_buffer(Array<T>* items) {
    Owned self = Owned::adopt(row_buffer_type.tp_alloc(&row_buffer_type, 0));
    if (!self) return Owned();
    RowBufferObject* buffer = reinterpret_cast<RowBufferObject*>(self.get());
    size_t count = 0;
    buffer->values = items->release(&count);
    buffer->bytes = static_cast<Py_ssize_t>(count * sizeof(T));
    return self;
}

}  // namespace

Owned make_row_buffer(Array<double>* rows) { return make_buffer(rows); }

Owned make_row_buffer(Array<int64_t>* rows) { return make_buffer(rows); }

}  // namespace runlog
