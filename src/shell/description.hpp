// What the shell builds a module from: its vocabulary of constants, the
// modules it imports and one row per function. The plotting fills it in;
// the shell loops over it to make the code objects, the function objects,
// their bindings and the imports, and never names a function itself.
#ifndef CURVEDECK_DESCRIPTION_HPP
#define CURVEDECK_DESCRIPTION_HPP

#include <Python.h>

#include <cstddef>

#include "constants.hpp"

namespace curvedeck {

// A function's body, called with every parameter bound (borrowed values,
// in parameter order). It returns a new reference, or null with the
// exception pending and `line` set to the line of the failing step; the
// shell then adds the traceback entry.
typedef PyObject* (*Body)(PyObject* const* arguments, int& line);

const int max_parameters = 3;
const int max_locals = 12;

struct FunctionRow {
    PyObject** name;             // interned: __name__, __qualname__, code name
    const char* traceback_name;  // what the function's traceback entries carry
    int definition_line;         // reported by the initialisation and the binding
    int parameter_count;         // the first locals are the parameters
    int local_count;
    PyObject** locals[max_locals];
    PyObject** default_value;  // of the last parameter, or null for none
    Body body;
};

// __import__(module_name, ...) bound to `alias`; a submodule import passes
// the from-list ['*'] so that the submodule itself comes back.
struct ImportRow {
    PyObject** alias;
    PyObject** module_name;
    bool submodule;
    int line;
};

struct ModuleDescription {
    const TextConstant* names;
    std::size_t name_count;
    const TextConstant* texts;
    std::size_t text_count;
    const IntConstant* ints;
    std::size_t int_count;
    const ImportRow* imports;
    std::size_t import_count;
    const FunctionRow* functions;
    std::size_t function_count;
};

// Defined by the plotting.
extern const ModuleDescription module_description;

}  // namespace curvedeck

#endif
