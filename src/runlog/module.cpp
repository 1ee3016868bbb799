// The module log.runlog: the fast reader of training run logs under
// log/runs.py. Initialisation only calls the steps that add its parts.
#include "common/interpreter.hpp"
#include "common/owned.hpp"
#include "runlog/column_layout.hpp"
#include "runlog/csv_output.hpp"
#include "runlog/events_reader.hpp"
#include "runlog/extremes.hpp"
#include "runlog/log_kind.hpp"
#include "runlog/reader.hpp"
#include "runlog/row_buffer.hpp"

// Everything else is built hidden; the init function is the one symbol the
// interpreter looks up.
#if defined(__GNUC__)
#define RUNLOG_EXPORT __attribute__((visibility("default")))
#else
#define RUNLOG_EXPORT
#endif

namespace {

const char module_doc[] =
    "Fast reader of training run logs: console logs, parsed (CSV) logs and TensorBoard event files.";

PyMethodDef module_functions[] = {
    {"write_csv", runlog::write_csv, METH_VARARGS, runlog::write_csv_doc},
    {"bucket_extremes", runlog::bucket_extremes, METH_VARARGS, runlog::bucket_extremes_doc},
    {"fill_columns", runlog::fill_columns, METH_VARARGS, runlog::fill_columns_doc},
    {"log_kind", runlog::log_kind, METH_VARARGS, runlog::log_kind_doc},
    {"crc32c", runlog::crc32c_function, METH_VARARGS, runlog::crc32c_doc},
    {NULL, NULL, 0, NULL},
};

#if PY_MAJOR_VERSION >= 3
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "log.runlog", module_doc, -1, module_functions, NULL, NULL, NULL, NULL};
#endif

// PyModule_AddObject steals its reference only when it succeeds.
bool add_object(PyObject* module, const char* name, runlog::Owned value) {
    if (!value) return false;
    if (PyModule_AddObject(module, name, value.get()) < 0) return false;
    value.release();
    return true;
}

// The module holds a reference to each of its types, which live for good.
bool add_type(PyObject* module, const char* name, PyTypeObject* type) {
    return add_object(module, name, runlog::Owned::incref(reinterpret_cast<PyObject*>(type)));
}

PyObject* make_module() {
    if (!runlog::ready_reader_type() || !runlog::ready_scan_result_type() ||
        !runlog::ready_row_buffer_type() || !runlog::ready_event_reader_type() ||
        !runlog::ready_event_scan_type()) {
        return NULL;
    }
#if PY_MAJOR_VERSION >= 3
    runlog::Owned module = runlog::Owned::adopt(PyModule_Create(&module_def));
#else
    // Py_InitModule3 lends the module, which sys.modules holds.
    runlog::Owned module = runlog::Owned::incref(Py_InitModule3("log.runlog", module_functions, module_doc));
#endif
    if (!module) return NULL;
    if (!add_type(module.get(), "Reader", &runlog::reader_type)) return NULL;
    if (!add_type(module.get(), "RowBuffer", &runlog::row_buffer_type)) return NULL;
    if (!add_type(module.get(), "ScanResult", &runlog::scan_result_type)) return NULL;
    if (!add_type(module.get(), "EventReader", &runlog::event_reader_type)) return NULL;
    if (!add_type(module.get(), "EventScan", &runlog::event_scan_type)) return NULL;
    return module.release();
}

}  // namespace

#if PY_MAJOR_VERSION >= 3
extern "C" RUNLOG_EXPORT PyObject* PyInit_runlog() { return make_module(); }
#else
extern "C" RUNLOG_EXPORT void initrunlog() { runlog::Owned module = runlog::Owned::adopt(make_module()); }
#endif
