// The binding entry point: a call's positional tuple and keyword dictionary
// bound to the parameters of one of the module's functions, then its body.
#ifndef CURVEDECK_BINDING_HPP
#define CURVEDECK_BINDING_HPP

#include "description.hpp"

namespace curvedeck {

// Binds the arguments as the function's row describes its parameters and
// calls its body with them. Whatever fails, binding or body, leaves one
// traceback entry of the function: at its definition line for the binding,
// at the body's failing line otherwise.
PyObject* bind_and_call(const FunctionRow& function, PyObject* positional, PyObject* keywords);

}  // namespace curvedeck

#endif
