// The module's only export, initcurvedeck on 2.7 and PyInit_curvedeck on
// Python 3. It checks the host's version, makes the module and every
// constant, imports what the module description lists and binds its
// functions, in the order of the description.
#include <Python.h>

#include <cstdlib>

#include "common/failure.hpp"
#include "common/owned.hpp"
#include "constants.hpp"
#include "description.hpp"
#include "function.hpp"
#include "python.hpp"
#include "traceback.hpp"

// The interpreter version the module is built for; a build for another
// version can be made by defining these.
#ifndef CURVEDECK_BUILT_FOR_MAJOR
#define CURVEDECK_BUILT_FOR_MAJOR PY_MAJOR_VERSION
#endif
#ifndef CURVEDECK_BUILT_FOR_MINOR
#define CURVEDECK_BUILT_FOR_MINOR PY_MINOR_VERSION
#endif

// Everything else is built hidden; this is the one symbol the host looks up.
#if defined(__GNUC__)
#define CURVEDECK_EXPORT __attribute__((visibility("default")))
#else
#define CURVEDECK_EXPORT
#endif

namespace curvedeck {

namespace {

PyMethodDef no_methods[] = {{NULL, NULL, 0, NULL}};

#if CURVEDECK_PYTHON3
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "curvedeck", NULL, -1, no_methods, NULL, NULL, NULL, NULL,
};
#endif

// The module, named after the package being imported (log.curvedeck) by
// the host; a reference of the initialisation's own.
Owned create_module() {
#if CURVEDECK_PYTHON3
    return Owned::adopt(PyModule_Create(&module_definition));
#else
    return Owned::incref(Py_InitModule4("curvedeck", no_methods, NULL, NULL,
                                        PYTHON_API_VERSION));  // lends
#endif
}

// The major and minor numbers at the start of a version string ("3.13.0
// (main, ...)"); a part that is not a number reads as -1.
void parse_version(const char* version, long& major, long& minor) {
    char* end = NULL;
    major = std::strtol(version, &end, 10);
    if (end == version || *end != '.') {
        major = minor = -1;
        return;
    }
    const char* minor_start = end + 1;
    minor = std::strtol(minor_start, &end, 10);
    if (end == minor_start) minor = -1;
}

// Warns when the host's major.minor differs from the build's; the check
// fails only when the warning is turned into an exception.
bool check_version() {
    long host_major = 0;
    long host_minor = 0;
    parse_version(Py_GetVersion(), host_major, host_minor);
    if (host_major == CURVEDECK_BUILT_FOR_MAJOR && host_minor == CURVEDECK_BUILT_FOR_MINOR) {
        return true;
    }
    char built_for[16];
    char host[16];
    PyOS_snprintf(built_for, sizeof built_for, "%d.%d", CURVEDECK_BUILT_FOR_MAJOR, CURVEDECK_BUILT_FOR_MINOR);
    PyOS_snprintf(host, sizeof host, "%ld.%ld", host_major, host_minor);
    char message[200];
    PyOS_snprintf(message, sizeof message,
                  "compiletime version %s of module '%.100s' does not match runtime version %s", built_for,
                  "log.curvedeck", host);
    return PyErr_WarnEx(NULL, message, 1) == 0;
}

// __import__(name, module_dict, {}, from_list, level), with __import__
// fetched from the built-in module anew so that a replacement installed
// there is honoured.
Owned import_module(PyObject* name, PyObject* from_list) {
    Owned import = Owned::adopt(PyObject_GetAttr(shared.builtin_module, shell_names.import));
    if (!import) return Owned();
    Owned empty_from_list;
    if (from_list == NULL) {
        empty_from_list = Owned::adopt(PyList_New(0));
        if (!empty_from_list) return Owned();
        from_list = empty_from_list.get();
    }
    Owned locals = Owned::adopt(PyDict_New());
    if (!locals) return Owned();
    Owned level = Owned::adopt(new_integer(import_level));
    if (!level) return Owned();
    return Owned::adopt(PyObject_CallFunctionObjArgs(import.get(), name, shared.module_dict, locals.get(),
                                                     from_list, level.get(), NULL));
}

bool bind(PyObject* name, PyObject* value) {
    return PyDict_SetItem(shared.module_dict, name, value) == 0;  // does not steal
}

bool import_and_bind(const ImportRow& row) {
    Owned star_list;
    if (row.submodule) {
        // A non-empty from-list makes __import__ return the submodule itself.
        star_list = Owned::adopt(PyList_New(1));
        if (!star_list) return false;
        PyList_SET_ITEM(star_list.get(), 0, Owned::incref(shell_names.star).release());  // steals
    }
    Owned imported = import_module(*row.module_name, star_list.get());
    star_list.reset();
    return imported && bind(*row.alias, imported.get());
}

bool create_constants(const ModuleDescription& module) {
    return create_names(shell_name_constants, shell_name_count) &&
           create_names(module.names, module.name_count) &&
           create_texts(shell_text_constants, shell_text_count) &&
           create_texts(module.texts, module.text_count) && create_ints(module.ints, module.int_count);
}

// Room for the code objects and defaults of every function until they are
// bound.
const std::size_t max_functions = 8;

struct FunctionParts {
    Owned code;
    Owned defaults;
};

// The descriptive code object of a function and, for one with a default,
// its defaults tuple.
bool create_function_parts(const FunctionRow& row, FunctionParts& parts) {
    Owned local_names = Owned::adopt(PyTuple_New(row.local_count));
    if (!local_names) return false;
    for (int i = 0; i < row.local_count; ++i) {
        PyTuple_SET_ITEM(local_names.get(), i, Owned::incref(*row.locals[i]).release());  // steals
    }
    parts.code = new_code(*row.name, shell_texts.file_name, row.definition_line, row.parameter_count,
                          local_names.get());
    if (!parts.code) return false;
    if (row.default_value == NULL) return true;
    parts.defaults = Owned::adopt(PyTuple_Pack(1, *row.default_value));
    return static_cast<bool>(parts.defaults);
}

bool create_and_bind_function(const FunctionRow& row, const FunctionParts& parts) {
    Owned function = new_function(row, shell_names.module_name, shared.module_dict, parts.code.get());
    if (!function) return false;
    if (parts.defaults && !set_function_defaults(function.get(), parts.defaults.get())) {
        return false;
    }
    return bind(*row.name, function.get());
}

// Steps after the module and its dictionary exist; `line` is the line of
// the step under way, for the traceback entry of a failure.
bool fill_module(PyObject* module, const ModuleDescription& description, int& line) {
    line = 1;
    // PyImport_AddModule lends; the module keeps a reference of its own.
    shared.builtin_module = Owned::incref(PyImport_AddModule(builtin_module_name)).release();
    if (shared.builtin_module == NULL) return false;
    if (PyObject_SetAttrString(module, "__builtins__", shared.builtin_module) < 0) return false;
    if (!create_constants(description)) return false;
    if (description.function_count > max_functions) {
        fail(PyExc_SystemError, "too many functions in log.curvedeck");
        return false;
    }
    FunctionParts parts[max_functions];
    for (std::size_t i = 0; i < description.function_count; ++i) {
        line = description.functions[i].definition_line;
        if (!create_function_parts(description.functions[i], parts[i])) return false;
    }
    for (std::size_t i = 0; i < description.import_count; ++i) {
        line = description.imports[i].line;
        if (!import_and_bind(description.imports[i])) return false;
    }
    for (std::size_t i = 0; i < description.function_count; ++i) {
        line = description.functions[i].definition_line;
        if (!create_and_bind_function(description.functions[i], parts[i])) return false;
    }
    line = 1;
    Owned test_dict = Owned::adopt(PyDict_New());
    return test_dict && bind(shell_names.test_dict, test_dict.get());
}

// Makes the module; on success `module` holds a reference of the
// initialisation's own.
bool initialise(Owned& module, int& line) {
    line = 1;
    if (!check_version()) return false;
    if (!create_empty_objects()) return false;
    if (!ready_function_type()) return false;
    module = create_module();
    if (!module) return false;
    shared.module_dict = PyModule_GetDict(module.get());  // lends
    if (shared.module_dict == NULL) return false;
    return fill_module(module.get(), module_description, line);
}

// Runs the initialisation and, on failure, reports it: with an entry once
// the module dictionary exists, with ImportError when nothing else was
// raised before the module existed. The module is returned on success.
PyObject* initialise_module() {
    Owned module;
    int line = 1;
    if (initialise(module, line)) return module.release();
    if (!module) {
        if (!PyErr_Occurred()) return fail(PyExc_ImportError, init_traceback_name);
        return NULL;
    }
    if (shared.module_dict != NULL) add_traceback_entry(init_traceback_name, line);
    // The host keeps the half-built module if it wants it; this reference goes.
    return NULL;
}

}  // namespace

}  // namespace curvedeck

#if CURVEDECK_PYTHON3
extern "C" CURVEDECK_EXPORT PyObject* PyInit_curvedeck(void) { return curvedeck::initialise_module(); }
#else
// The module lives until the process ends: the 2.7 host holds it, and the
// initialisation's own reference is kept.
extern "C" CURVEDECK_EXPORT void initcurvedeck(void) {
    PyObject* module = curvedeck::initialise_module();
    (void)module;
}
#endif
