/* Built-in callables for the benchmark's stubs: they take any positional
   and keyword arguments and cost next to nothing, so that a timed call of
   the module measures its glue rather than its callees. */
#include <Python.h>

/* first(*args, **kwargs): the first positional argument, or None. */
static PyObject *first(PyObject *self, PyObject *args, PyObject *kwargs)
{
    PyObject *result = PyTuple_GET_SIZE(args) > 0 ? PyTuple_GET_ITEM(args, 0) : Py_None;
    (void)self;
    (void)kwargs;
    Py_INCREF(result);
    return result;
}

static PyMethodDef methods[] = {
    {"first", (PyCFunction)(void (*)(void))first, METH_VARARGS | METH_KEYWORDS, NULL},
    {NULL, NULL, 0, NULL}
};

PyMODINIT_FUNC initstubcalls(void)
{
    Py_InitModule("stubcalls", methods);
}
