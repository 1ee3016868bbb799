// Text between the reader and the interpreter: names become str on either
// line of Python, and str or bytes give their bytes back.
#ifndef RUNLOG_TEXT_HPP
#define RUNLOG_TEXT_HPP

#include "common/interpreter.hpp"
#include "common/owned.hpp"
#include "runlog/tables.hpp"

namespace runlog {

// A new str from UTF-8 bytes (undecodable bytes replaced on Python 3).
Owned make_text(const char* text, size_t length);

// A new tuple of str, one for each name.
Owned make_name_tuple(const Names& names);

// The bytes of a str (UTF-8 on Python 3), unicode (UTF-8 on Python 2) or
// bytes object, lent for as long as `holder` lives. False with a TypeError
// pending for anything else.
bool borrow_text(PyObject* object, Owned* holder, const char** text, Py_ssize_t* length);

}  // namespace runlog

#endif
