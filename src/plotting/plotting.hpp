// The bodies of the module's three functions, called by their binding entry
// points with every parameter bound. Each returns a new reference, or null
// with the exception pending and its own traceback entry added.
#ifndef CURVEDECK_PLOTTING_HPP
#define CURVEDECK_PLOTTING_HPP

#include <Python.h>

namespace curvedeck {

PyObject* get_train_data(PyObject* log_file, PyObject* scale);
PyObject* get_test_data(PyObject* log_file, PyObject* scale);
PyObject* show_logs(PyObject* train_log, PyObject* test_log, PyObject* scale);

}  // namespace curvedeck

#endif
