#include "binding.hpp"

#include "constants.hpp"
#include "owned.hpp"
#include "plotting/plotting.hpp"
#include "traceback.hpp"

namespace curvedeck {

namespace {

const Py_ssize_t max_parameters = 3;

// Positions 0 and 1 are required in all three functions; show_logs has an
// optional third, `scale`.
const Py_ssize_t required_parameters = 2;

struct Signature {
    const char* name;             // in messages
    const char* traceback_name;
    int definition_line;          // reported by every binding failure
    Py_ssize_t parameter_count;
    const char* count_qualifier;  // when a required parameter is missing
    PyObject* parameters[max_parameters];  // interned names, in order
};

Signature get_train_data_signature = {
    "get_train_data", get_train_data_traceback_name, 5, 2, "exactly", {NULL, NULL, NULL}};
Signature get_test_data_signature = {
    "get_test_data", get_test_data_traceback_name, 11, 2, "exactly", {NULL, NULL, NULL}};
Signature show_logs_signature = {
    "show_logs", show_logs_traceback_name, 18, 3, "at least", {NULL, NULL, NULL}};

bool has_optional_scale(const Signature& signature) {
    return signature.parameter_count > required_parameters;
}

// The bound values, borrowed from the caller's tuple or owned when they come
// from the keyword dictionary (whose entries hostile keys can remove while
// the binding runs).
class BoundArguments {
  public:
    BoundArguments() : values_{NULL, NULL, NULL} {}

    void bind_borrowed(Py_ssize_t position, PyObject* value) { values_[position] = value; }

    void bind_owned(Py_ssize_t position, PyObject* value) {
        kept_[position] = Owned::incref(value);
        values_[position] = value;
    }

    bool is_bound(Py_ssize_t position) const { return values_[position] != NULL; }

    PyObject* operator[](Py_ssize_t position) const { return values_[position]; }

  private:
    PyObject* values_[max_parameters];
    Owned kept_[max_parameters];
};

bool fail_count(const Signature& signature, const char* qualifier, Py_ssize_t expected,
                Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 signature.name, qualifier, expected, expected == 1 ? "" : "s", given);
    return false;
}

bool fail_too_many_positional(const Signature& signature, Py_ssize_t given) {
    if (has_optional_scale(signature)) return fail_count(signature, "at most", 3, given);
    return fail_count(signature, "exactly", 2, given);
}

// The key's text for a message: a str's own bytes, a unicode converted with
// the default encoding, or its escaped form when that encoding fails in any
// way (a codec of the user's may raise anything or return a non-str): the
// caller must still get the binding's TypeError.
Owned keyword_text(PyObject* key) {
    if (PyString_Check(key)) return Owned::incref(key);
    Owned encoded = Owned::adopt(PyUnicode_AsEncodedString(key, NULL, NULL));
    if (encoded) return encoded;
    PyErr_Clear();
    return Owned::adopt(PyUnicode_AsUnicodeEscapeString(key));
}

bool fail_keyword(const Signature& signature, const char* format, PyObject* key) {
    Owned text = keyword_text(key);
    if (!text) return false;
    PyErr_Format(PyExc_TypeError, format, signature.name, PyString_AS_STRING(text.get()));
    return false;
}

// Whether `key` names `parameter`: the very object, or a str of the same
// length and bytes, or a unicode the host compares equal. -1 when the
// unicode comparison raised.
int names_parameter(PyObject* key, PyObject* parameter) {
    if (key == parameter) return 1;
    if (PyString_Check(key)) return _PyString_Eq(parameter, key);
    int compared = PyUnicode_Compare(parameter, key);
    if (compared == -1 && PyErr_Occurred()) return -1;
    return compared == 0;
}

enum KeywordMatch { keyword_error = -1, keyword_open = 0, keyword_duplicate, keyword_unknown };

// Finds which parameter a str or unicode key names: an open one (position
// `positional` or later), stored in *position, or one already bound from
// the tuple.
KeywordMatch match_keyword(const Signature& signature, Py_ssize_t positional, PyObject* key,
                           Py_ssize_t* position) {
    for (Py_ssize_t i = positional; i < signature.parameter_count; ++i) {
        if (key == signature.parameters[i]) {
            *position = i;
            return keyword_open;
        }
    }
    for (Py_ssize_t i = positional; i < signature.parameter_count; ++i) {
        int named = names_parameter(key, signature.parameters[i]);
        if (named < 0) return keyword_error;
        if (named) {
            *position = i;
            return keyword_open;
        }
    }
    for (Py_ssize_t i = 0; i < positional && i < signature.parameter_count; ++i) {
        int named = names_parameter(key, signature.parameters[i]);
        if (named < 0) return keyword_error;
        if (named) return keyword_duplicate;
    }
    return keyword_unknown;
}

// The full scan of the keyword dictionary, in its iteration order, run only
// when some keyword was not accounted for; stops at the first error.
bool scan_keywords(const Signature& signature, Py_ssize_t positional, PyObject* keywords,
                   BoundArguments& bound) {
    Py_ssize_t cursor = 0;
    PyObject* borrowed_key;
    PyObject* borrowed_value;
    while (PyDict_Next(keywords, &cursor, &borrowed_key, &borrowed_value)) {
        // The unicode comparison may run a codec written in Python, which
        // could change the dictionary under the scan: hold the entry.
        Owned key = Owned::incref(borrowed_key);
        Owned value = Owned::incref(borrowed_value);
        // The parameter names are str, so a key that is neither str nor
        // unicode cannot be one of them either.
        if (!PyString_Check(key.get()) && !PyUnicode_Check(key.get())) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", signature.name);
            return false;
        }
        Py_ssize_t position = 0;
        switch (match_keyword(signature, positional, key.get(), &position)) {
        case keyword_error:
            return false;
        case keyword_open:
            bound.bind_owned(position, value.get());
            break;
        case keyword_duplicate:
            return fail_keyword(signature, "%s() got multiple values for keyword argument '%s'",
                                key.get());
        case keyword_unknown:
            return fail_keyword(signature,
                                "%.200s() got an unexpected keyword argument '%.200s'",
                                key.get());
        }
    }
    return true;
}

bool bind_positional(const Signature& signature, PyObject* positional, BoundArguments& bound) {
    Py_ssize_t given = PyTuple_GET_SIZE(positional);
    if (given > signature.parameter_count) return fail_too_many_positional(signature, given);
    if (given < required_parameters) {
        const char* qualifier = has_optional_scale(signature) ? "at least" : "exactly";
        return fail_count(signature, qualifier, 2, given);
    }
    for (Py_ssize_t i = 0; i < given; ++i) bound.bind_borrowed(i, PyTuple_GET_ITEM(positional, i));
    if (given < signature.parameter_count) bound.bind_borrowed(given, ints.default_scale);
    return true;
}

bool bind_with_keywords(const Signature& signature, PyObject* positional, PyObject* keywords,
                        BoundArguments& bound) {
    Py_ssize_t given = PyTuple_GET_SIZE(positional);
    if (given > signature.parameter_count) return fail_too_many_positional(signature, given);
    for (Py_ssize_t i = 0; i < given; ++i) bound.bind_borrowed(i, PyTuple_GET_ITEM(positional, i));
    Py_ssize_t unaccounted = PyDict_Size(keywords);
    for (Py_ssize_t i = given; i < required_parameters; ++i) {
        // PyDict_GetItem lends, and an error in the lookup counts as absent.
        PyObject* value = PyDict_GetItem(keywords, signature.parameters[i]);
        if (value == NULL) return fail_count(signature, signature.count_qualifier, 2, i);
        bound.bind_owned(i, value);
        --unaccounted;
    }
    if (has_optional_scale(signature) && given <= required_parameters) {
        PyObject* scale = unaccounted > 0 ? PyDict_GetItem(keywords, names.scale) : NULL;
        if (scale != NULL) {
            bound.bind_owned(required_parameters, scale);
            --unaccounted;
        } else {
            bound.bind_borrowed(required_parameters, ints.default_scale);
        }
    }
    if (unaccounted > 0) return scan_keywords(signature, given, keywords, bound);
    return true;
}

bool bind_arguments(const Signature& signature, PyObject* positional, PyObject* keywords,
                    BoundArguments& bound) {
    bool bound_all = keywords == NULL ? bind_positional(signature, positional, bound)
                                      : bind_with_keywords(signature, positional, keywords, bound);
    if (!bound_all) add_traceback_entry(signature.traceback_name, signature.definition_line);
    return bound_all;
}

PyObject* enter_get_train_data(PyObject*, PyObject* positional, PyObject* keywords) {
    BoundArguments bound;
    if (!bind_arguments(get_train_data_signature, positional, keywords, bound)) return NULL;
    return get_train_data(bound[0], bound[1]);
}

PyObject* enter_get_test_data(PyObject*, PyObject* positional, PyObject* keywords) {
    BoundArguments bound;
    if (!bind_arguments(get_test_data_signature, positional, keywords, bound)) return NULL;
    return get_test_data(bound[0], bound[1]);
}

PyObject* enter_show_logs(PyObject*, PyObject* positional, PyObject* keywords) {
    BoundArguments bound;
    if (!bind_arguments(show_logs_signature, positional, keywords, bound)) return NULL;
    return show_logs(bound[0], bound[1], bound[2]);
}

PyCFunction as_method(PyCFunctionWithKeywords entry) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(entry));
}

}  // namespace

PyMethodDef get_train_data_entry = {"get_train_data", as_method(enter_get_train_data),
                                    METH_VARARGS | METH_KEYWORDS, NULL};
PyMethodDef get_test_data_entry = {"get_test_data", as_method(enter_get_test_data),
                                   METH_VARARGS | METH_KEYWORDS, NULL};
PyMethodDef show_logs_entry = {"show_logs", as_method(enter_show_logs),
                               METH_VARARGS | METH_KEYWORDS, NULL};

void prepare_binding() {
    PyObject* reader_parameters[] = {names.log_file, names.scale, NULL};
    PyObject* show_logs_parameters[] = {names.train_log, names.test_log, names.scale};
    for (Py_ssize_t i = 0; i < max_parameters; ++i) {
        get_train_data_signature.parameters[i] = reader_parameters[i];
        get_test_data_signature.parameters[i] = reader_parameters[i];
        show_logs_signature.parameters[i] = show_logs_parameters[i];
    }
}

}  // namespace curvedeck
