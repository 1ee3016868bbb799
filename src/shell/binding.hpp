// The binding entry points: a call's positional tuple and keyword dictionary
// bound to the parameters of one of the module's functions.
#ifndef CURVEDECK_BINDING_HPP
#define CURVEDECK_BINDING_HPP

#include <Python.h>

namespace curvedeck {

// The entries of the three functions, in the calling convention
// METH_VARARGS | METH_KEYWORDS; names and parameter lists are filled in by
// prepare_binding once the names exist.
extern PyMethodDef get_train_data_entry;
extern PyMethodDef get_test_data_entry;
extern PyMethodDef show_logs_entry;

// Records the interned parameter names that keywords are matched against.
void prepare_binding();

}  // namespace curvedeck

#endif
