/*
 * Implements a garbage-collected Python type whose instances stand for the rows of a function
 * table. An instance keeps a pointer to its row, which supplies the name and drives each call, and
 * owns references to the objects its attributes report. Getters hand out new references, and the
 * setters swap the stored object through one shared helper. The type has to be made ready before
 * the first instance is created, and an instance is shown to the collector only once its fields
 * are filled in.
 */
#include "function.hpp"

#include "binding.hpp"
#include "common/failure.hpp"
#include "python.hpp"

namespace curvedeck {

namespace {

// The row is borrowed, so it must outlive the object; the Python fields are owned references. A
// field added here also needs a line in the traverse and clear functions and a starting value in
// new_function, since the allocation does not zero it.
struct FunctionObject {
    PyObject_HEAD
    const FunctionRow* row;
    PyObject* qualname;
    PyObject* module_name;
    PyObject* globals;
    PyObject* code;
    PyObject* defaults;  // None or a tuple
    PyObject* doc;       // None unless a caller sets it
    // Null until __dict__ is read or an attribute is stored; the generic attribute functions reach
    // it through tp_dictoffset.
    PyObject* dict;      // other attributes, made on first use
#if CURVEDECK_PYTHON3
    PyObject* annotations;  // an empty dict unless a caller sets another
#endif
    // Head of the interpreter's list of weak references to this object. It is not owned, so it is
    // neither visited nor cleared with the other fields.
    PyObject* weak_references;
};

PyTypeObject function_type;

FunctionObject* as_function(PyObject* object) { return reinterpret_cast<FunctionObject*>(object); }

// The positional tuple and the keyword dictionary (or none) go to the
// binding exactly as the caller gave them.
PyObject* call_function(PyObject* self, PyObject* positional, PyObject* keywords) {
    return bind_and_call(*as_function(self)->row, positional, keywords);
}

// Reports the owned references so that the collector can find cycles. One is usual: the module
// dictionary holds the function, and `globals` holds that dictionary. Py_VISIT skips null fields
// and returns early when `visit` gives a nonzero result.
int traverse_function(PyObject* self, visitproc visit, void* arg) {
    FunctionObject* function = as_function(self);
    Py_VISIT(function->qualname);
    Py_VISIT(function->module_name);
    Py_VISIT(function->globals);
    Py_VISIT(function->code);
    Py_VISIT(function->defaults);
    Py_VISIT(function->doc);
    Py_VISIT(function->dict);
#if CURVEDECK_PYTHON3
    Py_VISIT(function->annotations);
#endif
    return 0;
}

// Breaks cycles for the collector and also releases the fields on deallocation. Py_CLEAR nulls
// each field before dropping its reference, so code run by that release sees null rather than a
// dying object, and a second pass does nothing.
int clear_function(PyObject* self) {
    FunctionObject* function = as_function(self);
    Py_CLEAR(function->qualname);
    Py_CLEAR(function->module_name);
    Py_CLEAR(function->globals);
    Py_CLEAR(function->code);
    Py_CLEAR(function->defaults);
    Py_CLEAR(function->doc);
    Py_CLEAR(function->dict);
#if CURVEDECK_PYTHON3
    Py_CLEAR(function->annotations);
#endif
    return 0;
}

void dealloc_function(PyObject* self) {
    // Untracking comes first, because releasing the fields can start a collection, which must not
    // traverse an object being torn down.
    PyObject_GC_UnTrack(self);
    // Weak references are cleared while the fields are still intact, since their callbacks can run
    // Python code.
    if (as_function(self)->weak_references != NULL) PyObject_ClearWeakRefs(self);
    clear_function(self);
    PyObject_GC_Del(self);
}

// The name comes from the row, so the text stays available even after the collector has cleared
// the fields.
PyObject* repr_function(PyObject* self) {
    const char* name = name_chars(*as_function(self)->row->name);
#if CURVEDECK_PYTHON3
    return PyUnicode_FromFormat("<function %s at %p>", name, static_cast<void*>(self));
#else
    return PyString_FromFormat("<function %s at %p>", name, static_cast<void*>(self));
#endif
}

// Reads the row's interned name rather than a field. With no setter in the table, assigning
// __name__ raises AttributeError.
PyObject* get_name(PyObject* self, void*) { return Owned::incref(*as_function(self)->row->name).release(); }

// A field read back as a new reference; fields are never null while the
// object is alive, except after a collection has cleared them.
PyObject* field_or_none(PyObject* field) { return Owned::incref(field != NULL ? field : Py_None).release(); }

PyObject* get_qualname(PyObject* self, void*) { return field_or_none(as_function(self)->qualname); }

PyObject* get_code(PyObject* self, void*) { return field_or_none(as_function(self)->code); }

PyObject* get_globals(PyObject* self, void*) { return field_or_none(as_function(self)->globals); }

PyObject* get_defaults(PyObject* self, void*) { return field_or_none(as_function(self)->defaults); }

PyObject* get_doc(PyObject* self, void*) { return field_or_none(as_function(self)->doc); }

PyObject* get_module(PyObject* self, void*) { return field_or_none(as_function(self)->module_name); }

// Replaces `*field` with `value` (None when deleted). The old reference
// goes only when the function returns, with the new one in place.
int replace_field(PyObject** field, PyObject* value) {
    // Releasing the old object can run Python code that reads this same attribute, so it has to
    // wait until the field is valid again. The old value may be null, as with a dictionary not yet
    // made.
    Owned old = Owned::adopt(*field);
    *field = Owned::incref(value != NULL ? value : Py_None).release();
    return 0;
}

// Accepts a tuple, None or a deletion, the last two both storing None. Anything else, such as a
// list, raises TypeError and leaves the old value in place.
int set_defaults(PyObject* self, PyObject* value, void*) {
    if (value != NULL && value != Py_None && !PyTuple_Check(value)) {
        fail(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    return replace_field(&as_function(self)->defaults, value);
}

int set_doc(PyObject* self, PyObject* value, void*) { return replace_field(&as_function(self)->doc, value); }

int set_module(PyObject* self, PyObject* value, void*) {
    return replace_field(&as_function(self)->module_name, value);
}

// Makes the dictionary on first read and stores it, so later reads return the same object and
// changes made through it persist.
PyObject* get_dict(PyObject* self, void*) {
    FunctionObject* function = as_function(self);
    if (function->dict == NULL) {
        function->dict = PyDict_New();
        if (function->dict == NULL) return NULL;
    }
    return Owned::incref(function->dict).release();
}

// Deletion is refused along with non-dictionaries, so replace_field never gets a null here and
// cannot put None where the generic attribute functions expect a dictionary.
int set_dict(PyObject* self, PyObject* value, void*) {
    if (value == NULL || !PyDict_Check(value)) {
        fail(PyExc_TypeError, "__dict__ must be set to a dictionary");
        return -1;
    }
    return replace_field(&as_function(self)->dict, value);
}

#if CURVEDECK_PYTHON3

// Keyword-only defaults: the functions have no keyword-only parameters.
PyObject* get_kwdefaults(PyObject*, void*) { Py_RETURN_NONE; }

// Null stands for "no annotations yet": the first read stores an empty dictionary and returns that
// same one afterwards.
PyObject* get_annotations(PyObject* self, void*) {
    FunctionObject* function = as_function(self);
    if (function->annotations == NULL) {
        function->annotations = PyDict_New();
        if (function->annotations == NULL) return NULL;
    }
    return Owned::incref(function->annotations).release();
}

int set_annotations(PyObject* self, PyObject* value, void*) {
    if (value == NULL || value == Py_None) {
        // Back to null rather than None, so the next read makes a fresh empty dictionary.
        Py_CLEAR(as_function(self)->annotations);
        return 0;
    }
    if (!PyDict_Check(value)) {
        fail(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    return replace_field(&as_function(self)->annotations, value);
}

#endif

char name_doc[] = "the function's name";

// The attributes a caller reads; 2.7 also has its older func_* spellings.
PyGetSetDef function_getset[] = {
    {const_cast<char*>("__name__"), get_name, NULL, name_doc, NULL},
    {const_cast<char*>("__qualname__"), get_qualname, NULL, NULL, NULL},
    {const_cast<char*>("__module__"), get_module, set_module, NULL, NULL},
    {const_cast<char*>("__doc__"), get_doc, set_doc, NULL, NULL},
    {const_cast<char*>("__defaults__"), get_defaults, set_defaults, NULL, NULL},
    {const_cast<char*>("__code__"), get_code, NULL, NULL, NULL},
    {const_cast<char*>("__globals__"), get_globals, NULL, NULL, NULL},
    {const_cast<char*>("__dict__"), get_dict, set_dict, NULL, NULL},
#if CURVEDECK_PYTHON3
    {const_cast<char*>("__kwdefaults__"), get_kwdefaults, NULL, NULL, NULL},
    {const_cast<char*>("__annotations__"), get_annotations, set_annotations, NULL, NULL},
#else
    {const_cast<char*>("func_name"), get_name, NULL, name_doc, NULL},
    {const_cast<char*>("func_doc"), get_doc, set_doc, NULL, NULL},
    {const_cast<char*>("func_defaults"), get_defaults, set_defaults, NULL, NULL},
    {const_cast<char*>("func_code"), get_code, NULL, NULL, NULL},
    {const_cast<char*>("func_globals"), get_globals, NULL, NULL, NULL},
    {const_cast<char*>("func_dict"), get_dict, set_dict, NULL, NULL},
#endif
    {NULL, NULL, NULL, NULL, NULL},
};

}  // namespace

bool ready_function_type() {
    PyTypeObject* type = &function_type;
    // PyType_Ready sets this flag, so a repeated initialisation stops here; going on would
    // overwrite the flags of a type already in use.
    if (type->tp_flags & Py_TPFLAGS_READY) return true;
    set_static_refcount(type);
    type->tp_name = "log.curvedeck.function";
    type->tp_basicsize = sizeof(FunctionObject);
    type->tp_dealloc = dealloc_function;
    type->tp_repr = repr_function;
    type->tp_call = call_function;
    type->tp_getattro = PyObject_GenericGetAttr;
    type->tp_setattro = PyObject_GenericSetAttr;
    type->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = traverse_function;
    type->tp_clear = clear_function;
    // A nonzero offset is what makes instances weakly referenceable, and it tells the interpreter
    // where the list head lies.
    type->tp_weaklistoffset = offsetof(FunctionObject, weak_references);
    type->tp_getset = function_getset;
    type->tp_dictoffset = offsetof(FunctionObject, dict);
    return PyType_Ready(type) == 0;
}

// Each incref gives the object a reference of its own, so the caller keeps the ones it passed in.
// A failed allocation returns null with the exception pending.
Owned new_function(const FunctionRow& row, PyObject* module_name, PyObject* globals, PyObject* code) {
    FunctionObject* function = PyObject_GC_New(FunctionObject, &function_type);
    if (function == NULL) return Owned();
    function->row = &row;
    // The functions are defined at module level: the qualified name is the
    // name itself.
    function->qualname = Owned::incref(*row.name).release();
    function->module_name = Owned::incref(module_name).release();
    function->globals = Owned::incref(globals).release();
    function->code = Owned::incref(code).release();
    function->defaults = Owned::incref(Py_None).release();
    function->doc = Owned::incref(Py_None).release();
    function->dict = NULL;
#if CURVEDECK_PYTHON3
    function->annotations = NULL;
#endif
    function->weak_references = NULL;
    // Tracking must come last: from here a collection may traverse the object, and an unset field
    // would be followed as a stray pointer.
    PyObject_GC_Track(function);
    return Owned::adopt(reinterpret_cast<PyObject*>(function));
}

// Goes through the attribute's own setter, so the same type check applies: a one-item tuple is
// stored, a bare value is rejected.
bool set_function_defaults(PyObject* function, PyObject* defaults) {
    return set_defaults(function, defaults, NULL) == 0;
}

}  // namespace curvedeck
