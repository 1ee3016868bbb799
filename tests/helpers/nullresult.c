/* A misbehaving built-in for the tests: it returns NULL without setting an
   exception, which the interpreter's generic call must turn into a
   SystemError. */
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

PyMODINIT_FUNC initnullresult(void)
{
    Py_InitModule("nullresult", methods);
}
