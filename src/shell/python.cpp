#include "python.hpp"

#include <frameobject.h>
#if CURVEDECK_PYTHON3
#include <opcode.h>
#endif

#include "common/failure.hpp"

namespace curvedeck {

#if CURVEDECK_PYTHON3
const char* const builtin_module_name = "builtins";
const long import_level = 0;
#else
const char* const builtin_module_name = "__builtin__";
const long import_level = -1;
#endif

EmptyObjects empty = {NULL, NULL};

namespace {

#if CURVEDECK_PYTHON3

// The body of every code object the module makes on Python 3: return None.
// From 3.11 on a code object starts with RESUME, and a frame made from it
// reports the line of the instruction it stands at, so every instruction
// is given the first line.
#if PY_VERSION_HEX >= 0x030C0000
const unsigned char return_none[] = {RESUME, 0, RETURN_CONST, 0};
#elif PY_VERSION_HEX >= 0x030B0000
const unsigned char return_none[] = {RESUME, 0, LOAD_CONST, 0, RETURN_VALUE, 0};
#else
const unsigned char return_none[] = {LOAD_CONST, 0, RETURN_VALUE, 0};
#endif

const int code_units = static_cast<int>(sizeof return_none / 2);

#if PY_VERSION_HEX >= 0x030B0000
// One location entry for all the units: no columns, line offset 0.
const int no_columns_entry = 13;
const unsigned char line_table[] = {
    static_cast<unsigned char>(0x80 | (no_columns_entry << 3) | (code_units - 1)), 0};
#elif PY_VERSION_HEX >= 0x030A0000
// (bytes covered, line offset): all of them at the first line.
const unsigned char line_table[] = {static_cast<unsigned char>(2 * code_units), 0};
#else
// An empty table puts every instruction at the first line.
const unsigned char line_table[] = {0};
#endif

#if PY_VERSION_HEX >= 0x030A0000
const Py_ssize_t line_table_size = sizeof line_table;
#else
const Py_ssize_t line_table_size = 0;
#endif

struct CodeParts {
    PyObject* body;       // return_none, as bytes
    PyObject* lines;      // line_table, as bytes
    PyObject* constants;  // (None,)
};

CodeParts code_parts = {NULL, NULL, NULL};

bool create_code_parts() {
    code_parts.body =
        PyBytes_FromStringAndSize(reinterpret_cast<const char*>(return_none), sizeof return_none);
    if (code_parts.body == NULL) return false;
    code_parts.lines = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(line_table), line_table_size);
    if (code_parts.lines == NULL) return false;
    code_parts.constants = PyTuple_Pack(1, Py_None);
    return code_parts.constants != NULL;
}

#endif

#if PY_VERSION_HEX >= 0x030C0000
// The constructor with the exception table and the qualified name.
#define code_constructor PyUnstable_Code_New
#elif PY_VERSION_HEX >= 0x030B0000
#define code_constructor PyCode_New
#endif

}  // namespace

bool create_empty_objects() {
    empty.tuple = PyTuple_New(0);
    if (empty.tuple == NULL) return false;
#if CURVEDECK_PYTHON3
    empty.code = PyBytes_FromStringAndSize("", 0);
    if (empty.code == NULL) return false;
    return create_code_parts();
#else
    empty.code = PyString_FromStringAndSize("", 0);
    return empty.code != NULL;
#endif
}

#if CURVEDECK_PYTHON3

void raise_keyword_error(KeywordError error, const char* function_name, PyObject* key) {
    if (error == multiple_values) {
        fail_format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", function_name,
                    key);
    } else {
        fail_format(PyExc_TypeError, "%.200s() got an unexpected keyword argument '%.200U'", function_name,
                    key);
    }
}

#else

namespace {

// A key's text as a str: its own bytes, the default encoding of a unicode
// key, or that key's escaped form.
Owned keyword_text(PyObject* key) {
    if (PyString_Check(key)) return Owned::incref(key);
    Owned encoded = Owned::adopt(PyUnicode_AsEncodedString(key, NULL, NULL));
    if (encoded) return encoded;
    PyErr_Clear();
    return Owned::adopt(PyUnicode_AsUnicodeEscapeString(key));
}

}  // namespace

void raise_keyword_error(KeywordError error, const char* function_name, PyObject* key) {
    Owned text = keyword_text(key);
    if (!text) return;
    const char* format = error == multiple_values ? "%s() got multiple values for keyword argument '%s'"
                                                  : "%.200s() got an unexpected keyword argument '%.200s'";
    fail_format(PyExc_TypeError, format, function_name, PyString_AS_STRING(text.get()));
}

#endif

Owned new_code(PyObject* name, PyObject* file_name, int first_line, int argument_count,
               PyObject* local_names) {
    int local_count = static_cast<int>(PyTuple_GET_SIZE(local_names));
    // A function's code keeps its locals in fast slots and makes a new
    // namespace for each call; a traceback entry's code has neither.
    int flags = local_count > 0 ? (CO_OPTIMIZED | CO_NEWLOCALS) : 0;
    PyObject* no_objects = empty.tuple;
#if PY_VERSION_HEX >= 0x030B0000
    const int stack_size = 1;
    return Owned::adopt(reinterpret_cast<PyObject*>(
        code_constructor(argument_count, 0, local_count, stack_size, flags, code_parts.body,
                         code_parts.constants, no_objects, local_names, no_objects, no_objects, file_name,
                         name, name, first_line, code_parts.lines, empty.code)));
#elif CURVEDECK_PYTHON3
    const int stack_size = 1;
    return Owned::adopt(reinterpret_cast<PyObject*>(PyCode_New(
        argument_count, 0, local_count, stack_size, flags, code_parts.body, code_parts.constants, no_objects,
        local_names, no_objects, no_objects, file_name, name, first_line, code_parts.lines)));
#else
    return Owned::adopt(reinterpret_cast<PyObject*>(
        PyCode_New(argument_count, local_count, 0, flags, empty.code, no_objects, no_objects, local_names,
                   no_objects, no_objects, file_name, name, first_line, empty.code)));
#endif
}

void set_frame_line(PyFrameObject* frame, int line) {
#if PY_VERSION_HEX >= 0x030B0000
    (void)frame;
    (void)line;
#else
    frame->f_lineno = line;
#endif
}

}  // namespace curvedeck
