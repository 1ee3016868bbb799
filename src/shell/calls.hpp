// The operations the function bodies repeat. Each returns a new reference,
// or null with the exception pending, like the interpreter's own functions.
#ifndef CURVEDECK_CALLS_HPP
#define CURVEDECK_CALLS_HPP

#include "common/owned.hpp"

namespace curvedeck {

// The module global `name`: the module dictionary first, then __builtin__;
// NameError when neither has it. Nothing is cached between statements.
Owned lookup_global(PyObject* name);

// `object.name`, with the interpreter's own result and AttributeError.
Owned get_attr(PyObject* object, PyObject* name);

// Calls with the semantics of the interpreter's generic call: its recursion
// guard and its check for a null result without an exception.
Owned call0(PyObject* callable);
Owned call1(PyObject* callable, PyObject* argument);
Owned call2(PyObject* callable, PyObject* first, PyObject* second);

// callable(*arguments[0..count), keyword=value), count at most 2; the
// keyword dictionary, when one is needed, is made for this call alone.
Owned call_with_keyword(PyObject* callable, PyObject* const* arguments, int count, PyObject* keyword,
                        PyObject* value);

// Unpacks `sequence` into exactly `count` values, as a tuple assignment
// does: exact tuples and lists by their length, anything else by iteration.
// On success values[0..count) own the items; on failure none is set.
const Py_ssize_t max_unpack_count = 3;
bool unpack(PyObject* sequence, Py_ssize_t count, Owned* values);

}  // namespace curvedeck

#endif
