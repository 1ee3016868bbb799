/*
 * Wraps the interpreter's lookups, calls and unpacking so that new references come back as owners.
 * An empty Owned, or false from the unpacking, means an exception is pending, so a caller can
 * chain steps and stop at the first failure. Objects passed in stay the caller's. The fields of
 * `shared` must be set before the lookups and call0 run.
 */
#include "calls.hpp"

#include <utility>

#include "constants.hpp"

namespace curvedeck {

// The module's dictionary is asked before the builtins, so a global hides a builtin of the same
// name. `name` must be a str object, since PyString_AS_STRING does not check.
Owned lookup_global(PyObject* name) {
    // PyDict_GetItem lends, and swallows errors of the lookup itself.
    PyObject* found = PyDict_GetItem(shared.module_dict, name);
    if (found != NULL) return Owned::incref(found);
    Owned builtin = Owned::adopt(PyObject_GetAttr(shared.builtin_module, name));
    if (builtin) return builtin;
    // A missing attribute becomes a NameError; another exception stays pending as it was raised.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return Owned();
    PyErr_Clear();
    PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", PyString_AS_STRING(name));
    return Owned();
}

Owned get_attr(PyObject* object, PyObject* name) {
    return Owned::adopt(PyObject_GetAttr(object, name));
}

Owned call0(PyObject* callable) {
    return Owned::adopt(PyObject_Call(callable, shared.empty_tuple, NULL));
}

Owned call1(PyObject* callable, PyObject* argument) {
    // The tuple takes its own reference, so the caller still owns `argument`.
    Owned arguments = Owned::adopt(PyTuple_Pack(1, argument));
    if (!arguments) return Owned();
    return Owned::adopt(PyObject_Call(callable, arguments.get(), NULL));
}

Owned call2(PyObject* callable, PyObject* first, PyObject* second) {
    Owned arguments = Owned::adopt(PyTuple_Pack(2, first, second));
    if (!arguments) return Owned();
    return Owned::adopt(PyObject_Call(callable, arguments.get(), NULL));
}

// `positional` is handed on as it is, so it has to be a tuple already.
Owned call_with_keyword(PyObject* callable, PyObject* positional, PyObject* keyword,
                        PyObject* value) {
    Owned keywords = Owned::adopt(PyDict_New());
    if (!keywords) return Owned();
    // PyDict_SetItem does not steal.
    if (PyDict_SetItem(keywords.get(), keyword, value) < 0) return Owned();
    return Owned::adopt(PyObject_Call(callable, positional, keywords.get()));
}

namespace {

bool fail_too_many(Py_ssize_t count) {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", count);
    return false;
}

// Receiving 1 gives "need more than 1 value to unpack", receiving 2 gives "2 values".
bool fail_too_few(Py_ssize_t received) {
    PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", received,
                 received == 1 ? "" : "s");
    return false;
}

// The size is checked before the first write, so a mismatch leaves `values` untouched.
bool unpack_exact(PyObject** items, Py_ssize_t size, Py_ssize_t count, Owned* values) {
    if (size > count) return fail_too_many(count);
    if (size < count) return fail_too_few(size);
    for (Py_ssize_t i = 0; i < count; ++i) values[i] = Owned::incref(items[i]);
    return true;
}

// The next item, or null: with an exception pending when the iterator raised
// anything but StopIteration (which PyIter_Next clears).
Owned next_item(PyObject* iterator) {
    return Owned::adopt(PyIter_Next(iterator));
}

}  // namespace

bool unpack(PyObject* sequence, Py_ssize_t count, Owned* values) {
    assert(count <= max_unpack_count);
    if (PyTuple_CheckExact(sequence)) {
        return unpack_exact(&PyTuple_GET_ITEM(sequence, 0), PyTuple_GET_SIZE(sequence), count,
                            values);
    }
    if (PyList_CheckExact(sequence)) {
        return unpack_exact(reinterpret_cast<PyListObject*>(sequence)->ob_item, PyList_GET_SIZE(sequence), count,
                            values);
    }
    Owned iterator = Owned::adopt(PyObject_GetIter(sequence));
    if (!iterator) return false;
    // Items wait here until the count is known to match, so a failure halfway leaves `values` as
    // it was. The array's size is why `count` may not exceed max_unpack_count.
    Owned items[max_unpack_count];
    for (Py_ssize_t i = 0; i < count; ++i) {
        items[i] = next_item(iterator.get());
        // A null item means either an error or the end; with 3 wanted and 2 delivered, `i` is 2,
        // the number received.
        if (!items[i]) return PyErr_Occurred() ? false : fail_too_few(i);
    }
    // One item past `count` is enough to tell, so an endless iterator is not drained.
    Owned extra = next_item(iterator.get());
    if (extra) return fail_too_many(count);
    if (PyErr_Occurred()) return false;
    for (Py_ssize_t i = 0; i < count; ++i) values[i] = std::move(items[i]);
    return true;
}

}  // namespace curvedeck
