// Telling a log's kind from its first bytes, the way the reader does.
#ifndef RUNLOG_LOG_KIND_HPP
#define RUNLOG_LOG_KIND_HPP

#include "common/interpreter.hpp"

namespace runlog {

// log.runlog.log_kind(data)
PyObject* log_kind(PyObject* module, PyObject* args);
extern const char log_kind_doc[];

}  // namespace runlog

#endif
