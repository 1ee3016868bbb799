// Tables written as the CSV files of a log converter.
#ifndef RUNLOG_CSV_OUTPUT_HPP
#define RUNLOG_CSV_OUTPUT_HPP

#include "common/interpreter.hpp"

namespace runlog {

// log.runlog.write_csv(fd, names, rows)
PyObject* write_csv(PyObject* module, PyObject* args);
extern const char write_csv_doc[];

}  // namespace runlog

#endif
