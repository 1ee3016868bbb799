// The interpreter's header as the run-log reader's sources include it, and
// the headers of src/common (which both extensions use) with them. The
// shell and the plotting, built as C++11, include <Python.h> themselves.
#ifndef CURVEDECK_INTERPRETER_HPP
#define CURVEDECK_INTERPRETER_HPP

// Python 2.7's headers still declare `register` parameters, which C++17 (the
// standard the run-log reader needs for std::from_chars) warns about; the
// warning is about their code, not ours, so it is off for this include only.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wregister"
#endif
#include <Python.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#endif
