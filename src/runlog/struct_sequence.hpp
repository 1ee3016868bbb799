// Readying a named-tuple type (a struct sequence) of the run-log reader's
// results, on both lines of the interpreter.
#ifndef CURVEDECK_RUNLOG_STRUCT_SEQUENCE_HPP
#define CURVEDECK_RUNLOG_STRUCT_SEQUENCE_HPP

#include "common/interpreter.hpp"
// Python.h includes it only from Python 3 on.
#include <structseq.h>

namespace runlog {

// Readies `type` from `description` once; false with the exception set.
inline bool ready_struct_sequence(PyTypeObject& type, PyStructSequence_Desc& description) {
    if (type.tp_flags & Py_TPFLAGS_READY) return true;
#if PY_MAJOR_VERSION >= 3
    return PyStructSequence_InitType2(&type, &description) == 0;
#else
    // 2.7's version reports a failure only by the exception it leaves.
    PyStructSequence_InitType(&type, &description);
    return !PyErr_Occurred();
#endif
}

}  // namespace runlog

#endif
