// The lowest and highest value of each bucket of a series, for the
// reduction of huge series before they are drawn.
#ifndef RUNLOG_EXTREMES_HPP
#define RUNLOG_EXTREMES_HPP

#include "common/interpreter.hpp"

namespace runlog {

// log.runlog.bucket_extremes(values, starts)
PyObject* bucket_extremes(PyObject* module, PyObject* args);
extern const char bucket_extremes_doc[];

}  // namespace runlog

#endif
