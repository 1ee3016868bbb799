// The interpreter's header, as the sources of both extensions include it.
#ifndef CURVEDECK_INTERPRETER_HPP
#define CURVEDECK_INTERPRETER_HPP

// Python 2.7's headers still declare `register` parameters, which C++17 (the
// standard this extension needs for std::from_chars) warns about; the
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
