// The module log.runlog: initialisation only calls the steps that add its
// types and functions.
#include "runlog/python.hpp"

#include "runlog/ref.hpp"

// Everything else is built hidden; the init function is the one symbol the
// interpreter looks up.
#if defined(__GNUC__)
#define RUNLOG_EXPORT __attribute__((visibility("default")))
#else
#define RUNLOG_EXPORT
#endif

namespace {

#if PY_MAJOR_VERSION >= 3
PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "log.runlog",
                          "Fast reader of training run logs.", -1, NULL,
                          NULL, NULL, NULL, NULL};
#endif

PyObject* make_module() {
#if PY_MAJOR_VERSION >= 3
    runlog::Ref module = runlog::Ref::adopt(PyModule_Create(&module_def));
#else
    runlog::Ref module = runlog::Ref::incref(
        Py_InitModule3("log.runlog", NULL, "Fast reader of training run logs."));
#endif
    if (!module) return NULL;
    return module.release();
}

}  // namespace

#if PY_MAJOR_VERSION >= 3
extern "C" RUNLOG_EXPORT PyObject* PyInit_runlog() { return make_module(); }
#else
extern "C" RUNLOG_EXPORT void initrunlog() {
    PyObject* module = make_module();
    Py_XDECREF(module);
}
#endif
