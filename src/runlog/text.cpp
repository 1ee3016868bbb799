/*
 * Converts names between raw bytes and interpreter strings, with Owned holding each new reference
 * so that early returns release it.
 */
#include "runlog/text.hpp"

#include "common/failure.hpp"

namespace runlog {

Owned make_text(const char* text, size_t length) {
#if PY_MAJOR_VERSION >= 3
    return Owned::adopt(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), "replace"));
#else
    return Owned::adopt(PyString_FromStringAndSize(text, static_cast<Py_ssize_t>(length)));
#endif
}

Owned make_name_tuple(const Names& names) {
    Owned tuple = Owned::adopt(PyTuple_New(static_cast<Py_ssize_t>(names.count())));
    if (!tuple) return Owned();
    for (size_t index = 0; index < names.count(); ++index) {
        Owned name = make_text(names.name(index), names.length(index));
        // If a later name fails, the tuple is released with its remaining slots still NULL, which
        // tuple deallocation accepts.
        if (!name) return Owned();
        // PyTuple_SET_ITEM steals the reference.
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(index), name.release());
    }
    return tuple;
}

bool borrow_text(PyObject* object, Owned* holder, const char** text, Py_ssize_t* length) {
    if (PyUnicode_Check(object)) {
        *holder = Owned::adopt(PyUnicode_AsUTF8String(object));
        // On Python 3 a str holding a lone surrogate cannot be encoded, so false can also come
        // with a UnicodeEncodeError pending.
        if (!*holder) return false;
        object = holder->get();
    } else {
        *holder = Owned::incref(object);
    }
    // On 2.7 bytes is str itself, so a plain str passes here with its bytes unchanged.
    if (!PyBytes_Check(object)) {
        fail_format(PyExc_TypeError, "a column name must be str, not %.100s", Py_TYPE(object)->tp_name);
        return false;
    }
    *text = PyBytes_AS_STRING(object);
    *length = PyBytes_GET_SIZE(object);
    return true;
}

}  // namespace runlog
