#include "binding.hpp"

#include "common/failure.hpp"
#include "common/owned.hpp"
#include "python.hpp"
#include "traceback.hpp"

namespace curvedeck {

namespace {

// The parameters of one function as the binding sees them: all can be
// given by position or by keyword, and only the last may have a default.
struct Parameters {
    explicit Parameters(const FunctionRow& function)
        : count(function.parameter_count),
          required(function.default_value != NULL ? count - 1 : count),
          default_value(function.default_value != NULL ? *function.default_value : NULL),
          row(function) {}

    PyObject* name(Py_ssize_t position) const { return *row.locals[position]; }
    bool has_default() const { return default_value != NULL; }
    // For messages only, so a binding that succeeds never asks for it.
    const char* function_name() const { return name_chars(*row.name); }

    Py_ssize_t count;
    Py_ssize_t required;
    PyObject* default_value;
    const FunctionRow& row;
};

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

    PyObject* const* values() const { return values_; }

  private:
    PyObject* values_[max_parameters];
    Owned kept_[max_parameters];
};

bool fail_count(const Parameters& parameters, const char* qualifier, Py_ssize_t expected, Py_ssize_t given) {
    fail_format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                parameters.function_name(), qualifier, expected, expected == 1 ? "" : "s", given);
    return false;
}

bool fail_too_many_positional(const Parameters& parameters, Py_ssize_t given) {
    const char* qualifier = parameters.has_default() ? "at most" : "exactly";
    return fail_count(parameters, qualifier, parameters.count, given);
}

// A required parameter that nothing bound; `bound` of them came before it.
bool fail_missing(const Parameters& parameters, Py_ssize_t bound) {
    const char* qualifier = parameters.has_default() ? "at least" : "exactly";
    return fail_count(parameters, qualifier, parameters.required, bound);
}

bool fail_keyword(const Parameters& parameters, KeywordError error, PyObject* key) {
    raise_keyword_error(error, parameters.function_name(), key);
    return false;
}

// Whether `key` names `parameter`: the very object, or text of the same
// characters, or (2.7) a unicode the host compares equal. -1 when the
// unicode comparison raised.
int names_parameter(PyObject* key, PyObject* parameter) {
    if (key == parameter) return 1;
    if (is_text(key)) return same_text(parameter, key);
#if CURVEDECK_PYTHON3
    return 0;
#else
    int compared = PyUnicode_Compare(parameter, key);
    if (compared == -1 && PyErr_Occurred()) return -1;
    return compared == 0;
#endif
}

enum KeywordMatch { keyword_error = -1, keyword_open = 0, keyword_duplicate, keyword_unknown };

// Finds which parameter a key names: an open one (position `positional` or
// later), stored in *position, or one already bound from the tuple.
KeywordMatch match_keyword(const Parameters& parameters, Py_ssize_t positional, PyObject* key,
                           Py_ssize_t* position) {
    for (Py_ssize_t i = positional; i < parameters.count; ++i) {
        if (key == parameters.name(i)) {
            *position = i;
            return keyword_open;
        }
    }
    for (Py_ssize_t i = positional; i < parameters.count; ++i) {
        int named = names_parameter(key, parameters.name(i));
        if (named < 0) return keyword_error;
        if (named) {
            *position = i;
            return keyword_open;
        }
    }
    for (Py_ssize_t i = 0; i < positional && i < parameters.count; ++i) {
        int named = names_parameter(key, parameters.name(i));
        if (named < 0) return keyword_error;
        if (named) return keyword_duplicate;
    }
    return keyword_unknown;
}

// The full scan of the keyword dictionary, in its iteration order, run only
// when some keyword was not accounted for; stops at the first error.
bool scan_keywords(const Parameters& parameters, Py_ssize_t positional, PyObject* keywords,
                   BoundArguments& bound) {
    Py_ssize_t cursor = 0;
    PyObject* borrowed_key;
    PyObject* borrowed_value;
    while (PyDict_Next(keywords, &cursor, &borrowed_key, &borrowed_value)) {
        // A 2.7 unicode comparison may run a codec written in Python, which
        // could change the dictionary under the scan: hold the entry.
        Owned key = Owned::incref(borrowed_key);
        Owned value = Owned::incref(borrowed_value);
        // The parameter names are text, so a key of another type cannot be
        // one of them either.
        if (!is_keyword_type(key.get())) {
            fail_format(PyExc_TypeError, "%.200s() keywords must be strings", parameters.function_name());
            return false;
        }
        Py_ssize_t position = 0;
        switch (match_keyword(parameters, positional, key.get(), &position)) {
            case keyword_error:
                return false;
            case keyword_open:
                bound.bind_owned(position, value.get());
                break;
            case keyword_duplicate:
                return fail_keyword(parameters, multiple_values, key.get());
            case keyword_unknown:
                return fail_keyword(parameters, unexpected_keyword, key.get());
        }
    }
    return true;
}

// The common call without keywords: one size test and a read per value.
bool bind_positional(const Parameters& parameters, PyObject* positional, BoundArguments& bound) {
    Py_ssize_t given = PyTuple_GET_SIZE(positional);
    if (given > parameters.count) return fail_too_many_positional(parameters, given);
    if (given < parameters.required) return fail_missing(parameters, given);
    for (Py_ssize_t i = 0; i < given; ++i) bound.bind_borrowed(i, PyTuple_GET_ITEM(positional, i));
    if (given < parameters.count) bound.bind_borrowed(given, parameters.default_value);
    return true;
}

// With keywords: the required parameters are looked up by their interned
// names, and the full scan runs only when a keyword is left over.
bool bind_with_keywords(const Parameters& parameters, PyObject* positional, PyObject* keywords,
                        BoundArguments& bound) {
    Py_ssize_t given = PyTuple_GET_SIZE(positional);
    if (given > parameters.count) return fail_too_many_positional(parameters, given);
    for (Py_ssize_t i = 0; i < given; ++i) bound.bind_borrowed(i, PyTuple_GET_ITEM(positional, i));
    Py_ssize_t unaccounted = PyDict_Size(keywords);
    for (Py_ssize_t i = given; i < parameters.required; ++i) {
        // Lent; an error in the lookup counts as absent.
        PyObject* value = dict_item_or_null(keywords, parameters.name(i));
        if (value == NULL) return fail_missing(parameters, i);
        bound.bind_owned(i, value);
        --unaccounted;
    }
    Py_ssize_t optional = parameters.required;
    if (parameters.has_default() && given <= optional) {
        PyObject* value = unaccounted > 0 ? dict_item_or_null(keywords, parameters.name(optional)) : NULL;
        if (value != NULL) {
            bound.bind_owned(optional, value);
            --unaccounted;
        } else {
            bound.bind_borrowed(optional, parameters.default_value);
        }
    }
    if (unaccounted > 0) return scan_keywords(parameters, given, keywords, bound);
    return true;
}

}  // namespace

PyObject* bind_and_call(const FunctionRow& function, PyObject* positional, PyObject* keywords) {
    Parameters parameters(function);
    BoundArguments bound;
    bool bound_all = keywords == NULL ? bind_positional(parameters, positional, bound)
                                      : bind_with_keywords(parameters, positional, keywords, bound);
    if (!bound_all) {
        add_traceback_entry(function.traceback_name, function.definition_line);
        return NULL;
    }
    int line = 0;
    PyObject* result = function.body(bound.values(), line);
    if (result == NULL) add_traceback_entry(function.traceback_name, line);
    return result;
}

}  // namespace curvedeck
