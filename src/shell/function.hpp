// The module's own function type: a callable that carries the attributes of
// an interpreted function and hands each call to its binding entry point.
#ifndef CURVEDECK_FUNCTION_HPP
#define CURVEDECK_FUNCTION_HPP

#include "common/owned.hpp"
#include "description.hpp"

namespace curvedeck {

// Makes the type ready; false with an exception pending.
bool ready_function_type();

// A new function object for the function of `row`, whose calls go to its
// binding entry point, with the module name, the globals and the code
// object; no defaults.
Owned new_function(const FunctionRow& row, PyObject* module_name, PyObject* globals, PyObject* code);

// Sets the defaults that __defaults__ reports; false with an exception
// pending. Calls never read them.
bool set_function_defaults(PyObject* function, PyObject* defaults);

}  // namespace curvedeck

#endif
