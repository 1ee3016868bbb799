// What differs between the Python 2.7 and the Python 3 interpreters, said
// once: the text type, the integer type, the built-in module, the import
// level, code objects and frame lines. Everything else in the shell is
// written once for both.
#ifndef CURVEDECK_PYTHON_HPP
#define CURVEDECK_PYTHON_HPP

#include <Python.h>
#include <frameobject.h>

#include "common/owned.hpp"

#if PY_MAJOR_VERSION >= 3
#define CURVEDECK_PYTHON3 1
#else
#define CURVEDECK_PYTHON3 0
#endif

namespace curvedeck {

// The module that holds the built-in names: __builtin__ or builtins.
extern const char* const builtin_module_name;

// The level that __import__ gets: -1 on 2.7 (the package first, then
// absolute), 0 on Python 3, which has no implicit relative import.
extern const long import_level;

// The interpreter's text type: str on both lines (bytes on 2.7, unicode on
// Python 3). New references, or null with the exception pending.
inline PyObject* new_interned_text(const char* text) {
#if CURVEDECK_PYTHON3
    return PyUnicode_InternFromString(text);
#else
    return PyString_InternFromString(text);
#endif
}

inline PyObject* new_text(const char* text, Py_ssize_t length) {
#if CURVEDECK_PYTHON3
    return PyUnicode_FromStringAndSize(text, length);
#else
    return PyString_FromStringAndSize(text, length);
#endif
}

inline PyObject* new_integer(long value) {
#if CURVEDECK_PYTHON3
    return PyLong_FromLong(value);
#else
    return PyInt_FromLong(value);
#endif
}

inline bool is_text(PyObject* object) {
#if CURVEDECK_PYTHON3
    return PyUnicode_Check(object);
#else
    return PyString_Check(object);
#endif
}

// The characters of one of the module's own names, for a message. The
// names are plain ASCII, so this cannot fail for them.
inline const char* name_chars(PyObject* name) {
#if CURVEDECK_PYTHON3
    return PyUnicode_AsUTF8(name);
#else
    return PyString_AS_STRING(name);
#endif
}

// Whether a keyword dictionary's key can name a parameter at all: a str
// (or a subclass) on both lines, and a unicode on 2.7 too.
inline bool is_keyword_type(PyObject* key) {
#if CURVEDECK_PYTHON3
    return PyUnicode_Check(key);
#else
    return PyString_Check(key) || PyUnicode_Check(key);
#endif
}

// Whether a key that is text (a str, or a subclass) holds the same
// characters as `name`, compared by content alone: a subclass's own __eq__
// is not consulted.
inline bool same_text(PyObject* name, PyObject* key) {
#if CURVEDECK_PYTHON3
    return PyUnicode_Compare(name, key) == 0;
#else
    return _PyString_Eq(name, key) != 0;
#endif
}

// The binding's two errors that quote a keyword: TypeError "%s() got
// multiple values for keyword argument '%s'" and "%.200s() got an
// unexpected keyword argument '%.200s'". On Python 3 the key is quoted as
// it is, whatever characters it holds; on 2.7 a unicode key is encoded with
// the default codec, or escaped when that fails in any way (a user's codec
// may raise anything or return a non-str): the TypeError is raised all the
// same, unless even escaping the key fails.
enum KeywordError { multiple_values, unexpected_keyword };

void raise_keyword_error(KeywordError error, const char* function_name, PyObject* key);

// A code object that holds no code of its own, only what describes a
// function (`argument_count` parameters first among `local_names`) or a
// traceback entry (no locals): its name, file name and first line. On
// Python 3 its code returns None, so that running it cannot go past its
// end, and every instruction belongs to `first_line`.
Owned new_code(PyObject* name, PyObject* file_name, int first_line, int argument_count,
               PyObject* local_names);

// Sets the line that a frame reports where the frame keeps one of its own
// (2.7 to 3.10); from 3.11 on the line comes from the code object.
void set_frame_line(PyFrameObject* frame, int line);

// dict[key] as a borrowed reference, or null when the key is absent or
// when looking it up raised (a key whose __eq__ or __hash__ fails): such an
// error counts as absence and is cleared without a word, where Python 3.13's
// PyDict_GetItem would print it.
inline PyObject* dict_item_or_null(PyObject* dict, PyObject* key) {
#if CURVEDECK_PYTHON3
    PyObject* item = PyDict_GetItemWithError(dict, key);
    if (item == NULL && PyErr_Occurred()) PyErr_Clear();
    return item;
#else
    return PyDict_GetItem(dict, key);
#endif
}

// The reference count of a statically allocated type before it is readied.
inline void set_static_refcount(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x03090000
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(type), 1);
#else
    Py_REFCNT(type) = 1;
#endif
}

// Shared empty objects that code objects are made from: the empty tuple,
// and the empty code string (bytes on both lines).
struct EmptyObjects {
    PyObject* tuple;
    PyObject* code;
};

extern EmptyObjects empty;

// Makes the empty objects; false with an exception pending.
bool create_empty_objects();

}  // namespace curvedeck

#endif
