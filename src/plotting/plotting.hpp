// The bodies of the module's three functions, called by the shell's
// binding with every parameter bound, in parameter order. Each returns a
// new reference, or null with the exception pending and `line` set to the
// line of the failing step.
#ifndef CURVEDECK_PLOTTING_HPP
#define CURVEDECK_PLOTTING_HPP

#include <Python.h>

namespace curvedeck {

PyObject* get_train_data(PyObject* const* arguments, int& line);  // log_file, scale
PyObject* get_test_data(PyObject* const* arguments, int& line);   // log_file, scale
PyObject* show_logs(PyObject* const* arguments, int& line);       // train_log, test_log, scale

}  // namespace curvedeck

#endif
