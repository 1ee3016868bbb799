// The interpreter's header, as every source of the run-log reader includes it.
#ifndef RUNLOG_PYTHON_HPP
#define RUNLOG_PYTHON_HPP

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
