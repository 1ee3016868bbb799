/* Built-in callables for the benchmark's stubs: they take any positional
   and keyword arguments and cost next to nothing, so that a timed call of
   the module measures its glue rather than its callees. */
#include <Python.h>

#if defined(__has_include)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define HAVE_CALLGRIND 1
#endif
#endif

/* first(*args, **kwargs): the first positional argument, or None. */
static PyObject *first(PyObject *self, PyObject *args, PyObject *kwargs)
{
    PyObject *result = PyTuple_GET_SIZE(args) > 0 ? PyTuple_GET_ITEM(args, 0) : Py_None;
    (void)self;
    (void)kwargs;
    Py_INCREF(result);
    return result;
}

/* toggle_collect(): under callgrind with --collect-atstart=no, starts or
   stops counting, so that a profile holds the timed loop alone. Elsewhere
   it does nothing. */
static PyObject *toggle_collect(PyObject *self, PyObject *unused)
{
    (void)self;
    (void)unused;
#ifdef HAVE_CALLGRIND
    CALLGRIND_TOGGLE_COLLECT;
#endif
    Py_RETURN_NONE;
}

static PyMethodDef methods[] = {
    {"first", (PyCFunction)(void (*)(void))first, METH_VARARGS | METH_KEYWORDS, NULL},
    {"toggle_collect", toggle_collect, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL}
};

#if PY_MAJOR_VERSION >= 3
static struct PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "stubcalls", NULL, -1, methods, NULL, NULL, NULL, NULL
};

PyMODINIT_FUNC PyInit_stubcalls(void)
{
    return PyModule_Create(&definition);
}
#else
PyMODINIT_FUNC initstubcalls(void)
{
    Py_InitModule("stubcalls", methods);
}
#endif
