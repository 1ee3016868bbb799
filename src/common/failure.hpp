// Raising an exception, shared by both extensions: set it and return null in
// one step, `return fail(PyExc_ValueError, "...");`, from a function that
// returns a new reference or an owner. A function that reports failure with
// false or -1 calls it and returns that.
#ifndef CURVEDECK_FAILURE_HPP
#define CURVEDECK_FAILURE_HPP

// The interpreter's header comes before any standard one, as it must.
#include "common/interpreter.hpp"

#include <cstdarg>
#include <cstddef>

#include "common/owned.hpp"

namespace curvedeck {

inline std::nullptr_t fail(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    return nullptr;
}

// The message made as PyErr_Format makes it.
inline std::nullptr_t fail_format(PyObject* type, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
#if PY_MAJOR_VERSION >= 3
    PyErr_FormatV(type, format, arguments);
#else
    // 2.7 has no PyErr_FormatV; its PyErr_Format does this.
    Owned message = Owned::adopt(PyString_FromFormatV(format, arguments));
    if (message) PyErr_SetObject(type, message.get());
#endif
    va_end(arguments);
    return nullptr;
}

}  // namespace curvedeck

namespace runlog {
using curvedeck::fail;
using curvedeck::fail_format;
}  // namespace runlog

#endif
