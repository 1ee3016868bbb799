// initcurvedeck: the module's only export. It checks the host's version,
// makes the module and every constant, imports pandas, matplotlib.pyplot
// and os, and binds the three functions.
#include <Python.h>

#include "binding.hpp"
#include "constants.hpp"
#include "function.hpp"
#include "owned.hpp"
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

// Warns when the host's major.minor differs from the build's. Only the first
// and third characters are compared; the check fails only when the warning
// is turned into an exception.
bool check_version() {
    char built_for[4];
    char host[4];
    PyOS_snprintf(built_for, sizeof built_for, "%d.%d", CURVEDECK_BUILT_FOR_MAJOR,
                  CURVEDECK_BUILT_FOR_MINOR);
    PyOS_snprintf(host, sizeof host, "%s", Py_GetVersion());
    if (built_for[0] == host[0] && built_for[2] == host[2]) return true;
    char message[200];
    PyOS_snprintf(message, sizeof message,
                  "compiletime version %s of module '%.100s' does not match runtime version %s",
                  built_for, "log.curvedeck", host);
    return PyErr_WarnEx(NULL, message, 1) == 0;
}

// __import__(name, module_dict, {}, from_list, -1), with __import__ fetched
// from __builtin__ anew so that a replacement installed there is honoured.
// Level -1 looks inside the package `log` first, then takes the name as
// absolute.
Owned import_module(PyObject* name, PyObject* from_list) {
    Owned import = Owned::adopt(PyObject_GetAttr(shared.builtin_module, names.import));
    if (!import) return Owned();
    Owned empty_from_list;
    if (from_list == NULL) {
        empty_from_list = Owned::adopt(PyList_New(0));
        if (!empty_from_list) return Owned();
        from_list = empty_from_list.get();
    }
    Owned locals = Owned::adopt(PyDict_New());
    if (!locals) return Owned();
    Owned level = Owned::adopt(PyInt_FromLong(-1));
    if (!level) return Owned();
    return Owned::adopt(PyObject_CallFunctionObjArgs(import.get(), name, shared.module_dict,
                                                     locals.get(), from_list, level.get(),
                                                     NULL));
}

bool bind(PyObject* name, PyObject* value) {
    return PyDict_SetItem(shared.module_dict, name, value) == 0;  // does not steal
}

bool import_and_bind(PyObject* alias, PyObject* name, PyObject* from_list) {
    Owned imported = import_module(name, from_list);
    return imported && bind(alias, imported.get());
}

// The descriptive code object of a function: no executable code, only its
// parameters and locals (the first `argument_count` being the parameters)
// and the line of its definition.
Owned new_function_code(PyObject* name, int first_line, int argument_count,
                        PyObject* local_names) {
    const int optimised_new_locals = CO_OPTIMIZED | CO_NEWLOCALS;
    PyObject* empty = shared.empty_tuple;
    int local_count = static_cast<int>(PyTuple_GET_SIZE(local_names));
    return Owned::adopt(reinterpret_cast<PyObject*>(
        PyCode_New(argument_count, local_count, 0, optimised_new_locals, shared.empty_str, empty,
                   empty, local_names, empty, empty, texts.file_name, name, first_line,
                   shared.empty_str)));
}

struct FunctionCodes {
    Owned get_train_data;
    Owned get_test_data;
    Owned show_logs;
    Owned show_logs_defaults;
};

bool create_codes(FunctionCodes& codes, int& line) {
    line = 5;
    Owned train_locals = Owned::adopt(PyTuple_Pack(5, names.log_file, names.scale, names.result,
                                                   names.iters, names.loss));
    if (!train_locals) return false;
    codes.get_train_data = new_function_code(names.get_train_data, 5, 2, train_locals.get());
    if (!codes.get_train_data) return false;
    line = 11;
    Owned test_locals = Owned::adopt(PyTuple_Pack(6, names.log_file, names.scale, names.result,
                                                  names.iters, names.accuracy, names.loss));
    if (!test_locals) return false;
    codes.get_test_data = new_function_code(names.get_test_data, 11, 2, test_locals.get());
    if (!codes.get_test_data) return false;
    line = 18;
    Owned show_locals = Owned::adopt(PyTuple_Pack(
        12, names.train_log, names.test_log, names.scale, names.train_iters, names.train_loss,
        names.log_dir, names.log_name, names.fig, names.test_iters, names.accuracy,
        names.test_loss, names.sp));
    if (!show_locals) return false;
    codes.show_logs = new_function_code(names.show_logs, 18, 3, show_locals.get());
    if (!codes.show_logs) return false;
    codes.show_logs_defaults = Owned::adopt(PyTuple_Pack(1, ints.default_scale));
    return static_cast<bool>(codes.show_logs_defaults);
}

bool create_and_bind_function(PyMethodDef* entry, PyObject* name, PyObject* code,
                              PyObject* defaults) {
    Owned function = new_function(entry, name, names.module_name, shared.module_dict, code);
    if (!function) return false;
    if (defaults != NULL && !set_function_defaults(function.get(), defaults)) return false;
    return bind(name, function.get());
}

// Fills the module once it exists and its dictionary has been fetched. The
// code objects and the defaults tuple live as long as the function objects
// that hold them.
bool fill_module(PyObject* module, int& line) {
    line = 1;
    shared.builtin_module = PyImport_AddModule("__builtin__");  // lends
    if (shared.builtin_module == NULL) return false;
    Py_INCREF(shared.builtin_module);
    if (PyObject_SetAttrString(module, "__builtins__", shared.builtin_module) < 0) return false;
    if (!create_constants()) return false;
    prepare_binding();
    FunctionCodes codes;
    if (!create_codes(codes, line)) return false;
    line = 1;
    if (!import_and_bind(names.pd, names.pandas, NULL)) return false;
    line = 2;
    // A non-empty from-list makes __import__ return the submodule itself.
    Owned star_list = Owned::adopt(PyList_New(1));
    if (!star_list) return false;
    Py_INCREF(names.star);
    PyList_SET_ITEM(star_list.get(), 0, names.star);  // steals
    if (!import_and_bind(names.plt, names.matplotlib_pyplot, star_list.get())) return false;
    star_list.reset();
    line = 3;
    if (!import_and_bind(names.os, names.os, NULL)) return false;
    line = 5;
    if (!create_and_bind_function(&get_train_data_entry, names.get_train_data,
                                  codes.get_train_data.get(), NULL)) {
        return false;
    }
    line = 11;
    if (!create_and_bind_function(&get_test_data_entry, names.get_test_data,
                                  codes.get_test_data.get(), NULL)) {
        return false;
    }
    line = 18;
    if (!create_and_bind_function(&show_logs_entry, names.show_logs, codes.show_logs.get(),
                                  codes.show_logs_defaults.get())) {
        return false;
    }
    line = 1;
    Owned test_dict = Owned::adopt(PyDict_New());
    return test_dict && bind(names.test_dict, test_dict.get());
}

// Makes the module; on success `module` holds a reference of the
// initialisation's own, kept for the life of the process.
bool initialise(Owned& module, int& line) {
    line = 1;
    if (!check_version()) return false;
    if (!create_empty_objects()) return false;
    if (!ready_function_type()) return false;
    // Py_InitModule4 lends; the host names the module after the package
    // being imported, log.curvedeck.
    module = Owned::incref(Py_InitModule4("curvedeck", no_methods, NULL, NULL,
                                          PYTHON_API_VERSION));
    if (!module) return false;
    shared.module_dict = PyModule_GetDict(module.get());  // lends
    if (shared.module_dict == NULL) return false;
    return fill_module(module.get(), line);
}

}  // namespace

}  // namespace curvedeck

extern "C" CURVEDECK_EXPORT void initcurvedeck(void) {
    using namespace curvedeck;
    Owned module;
    int line = 1;
    if (initialise(module, line)) {
        module.release();  // the module lives until the process ends
        return;
    }
    if (!module) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, init_traceback_name);
        return;
    }
    if (shared.module_dict != NULL) add_traceback_entry(init_traceback_name, line);
    // The host keeps the half-built module if it wants it; this reference goes.
}
