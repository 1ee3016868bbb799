/* A misbehaving built-in for the tests: it returns NULL without setting an
   exception, which the interpreter's generic call must turn into a
   SystemError. Builds for Python 2.7 and 3.x. */
#include <Python.h>

static PyObject *null_without_error(PyObject *self, PyObject *args)
{
    (void)self;
    (void)args;
    return NULL;
}

static PyMethodDef methods[] = {
    {"null_without_error", null_without_error, METH_VARARGS, NULL},
    {NULL, NULL, 0, NULL}
};

#if PY_MAJOR_VERSION >= 3
static struct PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "nullresult", NULL, -1, methods, NULL, NULL, NULL, NULL
};

PyMODINIT_FUNC PyInit_nullresult(void)
{
    return PyModule_Create(&module_definition);
}
#else
PyMODINIT_FUNC initnullresult(void)
{
    Py_InitModule("nullresult", methods);
}
#endif
