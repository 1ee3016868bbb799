#include "calls.hpp"

#include <utility>

#include "common/failure.hpp"
#include "constants.hpp"
#include "python.hpp"

namespace curvedeck {

Owned lookup_global(PyObject* name) {
    // Lent; an error of the lookup itself counts as absent.
    PyObject* found = dict_item_or_null(shared.module_dict, name);
    if (found != NULL) return Owned::incref(found);
    Owned builtin = Owned::adopt(PyObject_GetAttr(shared.builtin_module, name));
    if (builtin) return builtin;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return Owned();
    PyErr_Clear();
    return fail_format(PyExc_NameError, "name '%.200s' is not defined", name_chars(name));
}

Owned get_attr(PyObject* object, PyObject* name) { return Owned::adopt(PyObject_GetAttr(object, name)); }

namespace {

const int max_call_arguments = 2;

// The generic call's check on what a callee returned.
PyObject* checked_result(PyObject* result) {
    if (result == NULL && !PyErr_Occurred()) {
        return fail(PyExc_SystemError, "NULL result without error in PyObject_Call");
    }
    return result;
}

// The generic call's recursion guard, `levels` deep: a bound method passes
// through two generic calls, its own and its function's.
bool enter_calls(int levels) {
    for (int entered = 0; entered < levels; ++entered) {
        if (Py_EnterRecursiveCall(" while calling a Python object")) {
            for (; entered > 0; --entered) Py_LeaveRecursiveCall();
            return false;
        }
    }
    return true;
}

void leave_calls(int levels) {
    for (int left = 0; left < levels; ++left) Py_LeaveRecursiveCall();
}

Owned new_argument_tuple(PyObject* const* arguments, int count) {
    Owned positional = Owned::adopt(PyTuple_New(count));
    if (!positional) return Owned();
    for (int i = 0; i < count; ++i) {
        PyTuple_SET_ITEM(positional.get(), i, Owned::incref(arguments[i]).release());  // steals
    }
    return positional;
}

// {keyword: value}, made for one call; no dictionary when `keyword` is null.
Owned new_keyword_dict(PyObject* keyword, PyObject* value) {
    if (keyword == NULL) return Owned();
    Owned keywords = Owned::adopt(PyDict_New());
    if (!keywords) return Owned();
    // PyDict_SetItem does not steal.
    if (PyDict_SetItem(keywords.get(), keyword, value) < 0) return Owned();
    return keywords;
}

#if CURVEDECK_PYTHON3

// A built-in that takes an argument tuple (and a keyword dictionary),
// called the way its tp_call would call it, but without the check of the
// result that the tp_call makes itself on Python 3.
PyObject* call_builtin_with_tuple(PyObject* builtin, PyObject* const* arguments, int count, PyObject* keyword,
                                  PyObject* value) {
    Owned positional = new_argument_tuple(arguments, count);
    if (!positional) return NULL;
    PyObject* self = PyCFunction_GET_SELF(builtin);
    if (keyword == NULL) return PyCFunction_GET_FUNCTION(builtin)(self, positional.get());
    Owned keywords = new_keyword_dict(keyword, value);
    if (!keywords) return NULL;
    PyCFunctionWithKeywords function = reinterpret_cast<PyCFunctionWithKeywords>(
        reinterpret_cast<void (*)(void)>(PyCFunction_GET_FUNCTION(builtin)));
    return function(self, positional.get(), keywords.get());
}

// Whether `callable` is a built-in that takes an argument tuple and can
// take this call's keyword, if any.
bool takes_argument_tuple(PyObject* callable, PyObject* keyword) {
    if (!PyCFunction_Check(callable)) return false;
    int convention = PyCFunction_GET_FLAGS(callable) & ~(METH_CLASS | METH_STATIC | METH_COEXIST);
    if (convention == (METH_VARARGS | METH_KEYWORDS)) return true;
    return convention == METH_VARARGS && keyword == NULL;
}

// Calls `callable` as the generic call would, through its vector entry
// when its type has one, else through its tp_call, but leaves the result
// unchecked: the caller applies the guard and the check of the call rules.
PyObject* call_unchecked(PyObject* callable, PyObject* const* arguments, int count, PyObject* keyword,
                         PyObject* value) {
    if (takes_argument_tuple(callable, keyword)) {
        return call_builtin_with_tuple(callable, arguments, count, keyword, value);
    }
#if PY_VERSION_HEX >= 0x03090000
    vectorcallfunc vector_entry = PyVectorcall_Function(callable);
#else
    vectorcallfunc vector_entry = _PyVectorcall_Function(callable);
#endif
    if (vector_entry != NULL) {
        // One slot in front of the arguments that the callee may borrow
        // (PY_VECTORCALL_ARGUMENTS_OFFSET), then the arguments, then the
        // keyword's value.
        PyObject* slots[max_call_arguments + 2];
        slots[0] = NULL;
        for (int i = 0; i < count; ++i) slots[i + 1] = arguments[i];
        Owned keyword_names;
        if (keyword != NULL) {
            keyword_names = Owned::adopt(PyTuple_Pack(1, keyword));
            if (!keyword_names) return NULL;
            slots[count + 1] = value;
        }
        size_t positional = static_cast<size_t>(count) | PY_VECTORCALL_ARGUMENTS_OFFSET;
        return vector_entry(callable, slots + 1, positional, keyword_names.get());
    }
    Owned positional = new_argument_tuple(arguments, count);
    if (!positional) return NULL;
    Owned keywords = new_keyword_dict(keyword, value);
    if (keyword != NULL && !keywords) return NULL;
    ternaryfunc call = Py_TYPE(callable)->tp_call;
    // An object that cannot be called gets the interpreter's own error.
    if (call == NULL) return PyObject_Call(callable, positional.get(), keywords.get());
    return call(callable, positional.get(), keywords.get());
}

Owned call_vector(PyObject* callable, PyObject* const* arguments, int count, PyObject* keyword,
                  PyObject* value) {
    assert(count <= max_call_arguments);
    if (!enter_calls(1)) return Owned();
    PyObject* result = call_unchecked(callable, arguments, count, keyword, value);
    leave_calls(1);
    return Owned::adopt(checked_result(result));
}

#else

// What calling a Python function through the generic call does, from arrays
// instead of an argument tuple and a keyword dictionary.
Owned call_python_function(PyObject* function, PyObject** arguments, int count, PyObject* keyword,
                           PyObject* value, int levels) {
    if (!enter_calls(levels)) return Owned();
    PyObject* defaults = PyFunction_GET_DEFAULTS(function);
    PyObject** default_items = NULL;
    int default_count = 0;
    if (defaults != NULL && PyTuple_Check(defaults)) {
        default_items = &PyTuple_GET_ITEM(defaults, 0);
        default_count = static_cast<int>(PyTuple_GET_SIZE(defaults));
    }
    PyObject* keyword_pair[] = {keyword, value};
    PyObject* result = PyEval_EvalCodeEx(reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function)),
                                         PyFunction_GET_GLOBALS(function), NULL, arguments, count,
                                         keyword != NULL ? keyword_pair : NULL, keyword != NULL ? 1 : 0,
                                         default_items, default_count, PyFunction_GET_CLOSURE(function));
    leave_calls(levels);
    return Owned::adopt(checked_result(result));
}

// A built-in function that takes one argument or none, called as the
// generic call would call it once it had unpacked the argument tuple.
Owned call_builtin(PyObject* builtin, PyObject* argument) {
    if (!enter_calls(1)) return Owned();
    PyObject* result = PyCFunction_GET_FUNCTION(builtin)(PyCFunction_GET_SELF(builtin), argument);
    leave_calls(1);
    return Owned::adopt(checked_result(result));
}

Owned call_generic(PyObject* callable, PyObject* const* arguments, int count, PyObject* keyword,
                   PyObject* value) {
    Owned positional = new_argument_tuple(arguments, count);
    if (!positional) return Owned();
    Owned keywords = new_keyword_dict(keyword, value);
    if (keyword != NULL && !keywords) return Owned();
    return Owned::adopt(PyObject_Call(callable, positional.get(), keywords.get()));
}

// callable(*arguments, keyword=value), with no keyword when `keyword` is
// null. Python functions, bound methods of Python functions and built-ins
// of one argument or none are called directly, without the tuple and the
// dictionary; the results and errors are those of the generic call.
Owned call_vector(PyObject* callable, PyObject* const* arguments, int count, PyObject* keyword,
                  PyObject* value) {
    PyObject* direct[max_call_arguments + 1];
    assert(count <= max_call_arguments);
    if (PyFunction_Check(callable)) {
        for (int i = 0; i < count; ++i) direct[i] = arguments[i];
        return call_python_function(callable, direct, count, keyword, value, 1);
    }
    if (PyMethod_Check(callable) && PyMethod_GET_SELF(callable) != NULL &&
        PyFunction_Check(PyMethod_GET_FUNCTION(callable))) {
        direct[0] = PyMethod_GET_SELF(callable);
        for (int i = 0; i < count; ++i) direct[i + 1] = arguments[i];
        return call_python_function(PyMethod_GET_FUNCTION(callable), direct, count + 1, keyword, value, 2);
    }
    if (PyCFunction_Check(callable) && keyword == NULL) {
        int convention = PyCFunction_GET_FLAGS(callable) & ~(METH_CLASS | METH_STATIC | METH_COEXIST);
        if (convention == METH_O && count == 1) return call_builtin(callable, arguments[0]);
        if (convention == METH_NOARGS && count == 0) return call_builtin(callable, NULL);
    }
    return call_generic(callable, arguments, count, keyword, value);
}

#endif

}  // namespace

Owned call0(PyObject* callable) { return call_vector(callable, NULL, 0, NULL, NULL); }

Owned call1(PyObject* callable, PyObject* argument) {
    PyObject* arguments[] = {argument};
    return call_vector(callable, arguments, 1, NULL, NULL);
}

Owned call2(PyObject* callable, PyObject* first, PyObject* second) {
    PyObject* arguments[] = {first, second};
    return call_vector(callable, arguments, 2, NULL, NULL);
}

Owned call_with_keyword(PyObject* callable, PyObject* const* arguments, int count, PyObject* keyword,
                        PyObject* value) {
    return call_vector(callable, arguments, count, keyword, value);
}

namespace {

bool fail_too_many(Py_ssize_t count) {
    fail_format(PyExc_ValueError, "too many values to unpack (expected %zd)", count);
    return false;
}

bool fail_too_few(Py_ssize_t received) {
    fail_format(PyExc_ValueError, "need more than %zd value%.1s to unpack", received,
                received == 1 ? "" : "s");
    return false;
}

bool unpack_exact(PyObject** items, Py_ssize_t size, Py_ssize_t count, Owned* values) {
    if (size > count) return fail_too_many(count);
    if (size < count) return fail_too_few(size);
    for (Py_ssize_t i = 0; i < count; ++i) values[i] = Owned::incref(items[i]);
    return true;
}

// The next item, or null: with an exception pending when the iterator raised
// anything but StopIteration (which PyIter_Next clears).
Owned next_item(PyObject* iterator) { return Owned::adopt(PyIter_Next(iterator)); }

}  // namespace

bool unpack(PyObject* sequence, Py_ssize_t count, Owned* values) {
    assert(count <= max_unpack_count);
    if (PyTuple_CheckExact(sequence)) {
        return unpack_exact(&PyTuple_GET_ITEM(sequence, 0), PyTuple_GET_SIZE(sequence), count, values);
    }
    if (PyList_CheckExact(sequence)) {
        PyObject** items = PySequence_Fast_ITEMS(sequence);
        return unpack_exact(items, PyList_GET_SIZE(sequence), count, values);
    }
    Owned iterator = Owned::adopt(PyObject_GetIter(sequence));
    if (!iterator) return false;
    Owned items[max_unpack_count];
    for (Py_ssize_t i = 0; i < count; ++i) {
        items[i] = next_item(iterator.get());
        if (!items[i]) return PyErr_Occurred() ? false : fail_too_few(i);
    }
    Owned extra = next_item(iterator.get());
    if (extra) return fail_too_many(count);
    if (PyErr_Occurred()) return false;
    for (Py_ssize_t i = 0; i < count; ++i) values[i] = std::move(items[i]);
    return true;
}

}  // namespace curvedeck
