// get_train_data and get_test_data: a log read with pandas, every `scale`-th
// row of some of its columns from row 1 on, converted to numbers.
#include "common/failure.hpp"
#include "plotting/plotting.hpp"
#include "plotting/vocabulary.hpp"
#include "shell/calls.hpp"

namespace curvedeck {

namespace {

// pd.read_csv(log_file, names=[...]) with the column names of the log's
// kind. The labels are given, so the header line becomes row 0.
Owned read_log(PyObject* log_file, PyObject* const* columns, Py_ssize_t column_count) {
    Owned pd = lookup_global(names.pd);
    if (!pd) return Owned();
    Owned read_csv = get_attr(pd.get(), names.read_csv);
    if (!read_csv) return Owned();
    Owned column_names = Owned::adopt(PyList_New(column_count));
    if (!column_names) return Owned();
    for (Py_ssize_t i = 0; i < column_count; ++i) {
        PyList_SET_ITEM(column_names.get(), i, Owned::incref(columns[i]).release());  // steals
    }
    PyObject* positional[] = {log_file};
    return call_with_keyword(read_csv.get(), positional, 1, names.names, column_names.get());
}

// array[slice], by the mapping protocol when the array's type has it, else
// as a position (which a slice never is), else not at all.
Owned subscript(PyObject* array, PyObject* slice) {
    PyMappingMethods* mapping = Py_TYPE(array)->tp_as_mapping;
    if (mapping != NULL && mapping->mp_subscript != NULL) {
        return Owned::adopt(mapping->mp_subscript(array, slice));
    }
    PySequenceMethods* sequence = Py_TYPE(array)->tp_as_sequence;
    if (sequence == NULL || sequence->sq_item == NULL) {
        return fail_format(PyExc_TypeError, "'%.200s' object is not subscriptable", Py_TYPE(array)->tp_name);
    }
    Py_ssize_t position = PyNumber_AsSsize_t(slice, PyExc_IndexError);
    if (position == -1 && PyErr_Occurred()) return Owned();
    return Owned::adopt(PySequence_GetItem(array, position));
}

// pd.to_numeric(frame[column].values[1::scale]), in exactly this order.
Owned sample_column(PyObject* frame, PyObject* column, PyObject* scale) {
    Owned pd = lookup_global(names.pd);
    if (!pd) return Owned();
    Owned to_numeric = get_attr(pd.get(), names.to_numeric);
    if (!to_numeric) return Owned();
    Owned series = Owned::adopt(PyObject_GetItem(frame, column));
    if (!series) return Owned();
    Owned values = get_attr(series.get(), names.values);
    if (!values) return Owned();
    Owned rows = Owned::adopt(PySlice_New(ints.slice_start, Py_None, scale));
    if (!rows) return Owned();
    Owned sampled = subscript(values.get(), rows.get());
    if (!sampled) return Owned();
    return call1(to_numeric.get(), sampled.get());
}

}  // namespace

PyObject* get_train_data(PyObject* const* arguments, int& line) {
    PyObject* log_file = arguments[0];
    PyObject* scale = arguments[1];
    PyObject* const columns[] = {names.iters, names.tm, names.lr, names.loss};
    line = 6;
    Owned result = read_log(log_file, columns, 4);
    if (!result) return NULL;
    line = 7;
    Owned iters = sample_column(result.get(), names.iters, scale);
    if (!iters) return NULL;
    line = 8;
    Owned loss = sample_column(result.get(), names.loss, scale);
    if (!loss) return NULL;
    line = 9;
    return PyTuple_Pack(2, iters.get(), loss.get());
}

PyObject* get_test_data(PyObject* const* arguments, int& line) {
    PyObject* log_file = arguments[0];
    PyObject* scale = arguments[1];
    PyObject* const columns[] = {names.iters, names.tm, names.lr, names.accuracy, names.loss};
    line = 12;
    Owned result = read_log(log_file, columns, 5);
    if (!result) return NULL;
    line = 13;
    Owned iters = sample_column(result.get(), names.iters, scale);
    if (!iters) return NULL;
    line = 14;
    Owned accuracy = sample_column(result.get(), names.accuracy, scale);
    if (!accuracy) return NULL;
    line = 15;
    Owned loss = sample_column(result.get(), names.loss, scale);
    if (!loss) return NULL;
    line = 16;
    return PyTuple_Pack(3, iters.get(), accuracy.get(), loss.get());
}

}  // namespace curvedeck
