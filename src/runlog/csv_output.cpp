#include "runlog/csv_output.hpp"

#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "common/failure.hpp"
#include "common/owned.hpp"
#include "runlog/array.hpp"
#include "runlog/buffer_view.hpp"
#include "runlog/lock_turns.hpp"
#include "runlog/numbers.hpp"
#include "runlog/text.hpp"

namespace runlog {

namespace {

// Text is written out in pieces of about this size.
const size_t piece_size = 1 << 20;

// Writes all of [text, text + length) to fd; the errno of a failure, or 0.
int write_all(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, text, length);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        text += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

// The rows from *next_row on of `values` (row_count values of each column,
// column after column) as text, "v,v,...\r\n" each, written piece by piece
// until the last or the lock's turn; *next_row is then the first row not
// written. The errno of a failed write, or 0. Runs without the
// interpreter's lock.
int write_rows(int fd, const char* values, size_t row_count, size_t columns, char* piece, size_t* next_row,
               const LockTurns& turns) {
    size_t used = 0;
    size_t row = *next_row;
    const size_t column_bytes = row_count * sizeof(double);
    while (row < row_count) {
        const char* cell = values + row * sizeof(double);
        for (size_t column = 0; column < columns; ++column, cell += column_bytes) {
            // The buffer need not be aligned for doubles.
            double value;
            std::memcpy(&value, cell, sizeof value);
            used += write_python_float(value, piece + used);
            piece[used++] = ',';
        }
        piece[used - 1] = '\r';
        piece[used++] = '\n';
        ++row;
        if (used >= piece_size) {
            int failure = write_all(fd, piece, used);
            if (failure != 0) return failure;
            used = 0;
            if (turns.due()) break;
        }
    }
    *next_row = row;
    return write_all(fd, piece, used);
}

PyObject* os_error(int failure) {
    errno = failure;
    return PyErr_SetFromErrno(PyExc_OSError);
}

}  // namespace

const char write_csv_doc[] =
    "write_csv(fd, names, values)\n\n"
    "Writes a header of the column names and then the rows of `values` (a buffer of float64,\n"
    "column after column, as Reader.scan() hands a table over) to fd, as a log converter writes\n"
    "a table: numbers as Python's repr() of a float, every line ending in CRLF.";

PyObject* write_csv(PyObject*, PyObject* args) {
    int fd = -1;
    PyObject* names = NULL;
    PyObject* values = NULL;
    if (!PyArg_ParseTuple(args, "iOO:write_csv", &fd, &names, &values)) return NULL;
    Owned name_sequence = Owned::adopt(PySequence_Fast(names, "names must be a sequence"));
    if (!name_sequence) return NULL;
    Py_ssize_t columns = PySequence_Fast_GET_SIZE(name_sequence.get());
    if (columns == 0) return fail(PyExc_ValueError, "a table needs at least one column");
    Array<char> header;
    for (Py_ssize_t index = 0; index < columns; ++index) {
        // PySequence_Fast_GET_ITEM lends.
        PyObject* name = PySequence_Fast_GET_ITEM(name_sequence.get(), index);
        Owned holder;
        const char* text = NULL;
        Py_ssize_t length = 0;
        if (!borrow_text(name, &holder, &text, &length)) return NULL;
        if ((index > 0 && !header.push(',')) || !header.extend(text, static_cast<size_t>(length))) {
            return PyErr_NoMemory();
        }
    }
    if (!header.extend("\r\n", 2)) return PyErr_NoMemory();
    BufferView view;
    if (!view.get(values)) return NULL;
    size_t row_bytes = static_cast<size_t>(columns) * sizeof(double);
    if (view.length() % row_bytes != 0) {
        return fail(PyExc_ValueError, "values do not fill whole rows of the columns");
    }
    // A piece plus the longest row that can overrun it.
    Array<char> piece;
    if (!piece.reserve_more(piece_size + static_cast<size_t>(columns) * (python_float_room + 2))) {
        return PyErr_NoMemory();
    }
    int failure = 0;
    Py_BEGIN_ALLOW_THREADS
    failure = write_all(fd, header.data(), header.size());
    Py_END_ALLOW_THREADS
    if (failure != 0) return os_error(failure);
    size_t row_count = view.length() / row_bytes;
    LockTurns turns;
    for (size_t next_row = 0; next_row < row_count;) {
        turns.start();
        Py_BEGIN_ALLOW_THREADS
        failure = write_rows(fd, view.bytes(), row_count, static_cast<size_t>(columns), piece.data(),
                             &next_row, turns);
        turns.asking();
        Py_END_ALLOW_THREADS
        turns.taken();
        if (failure != 0) return os_error(failure);
        // Ctrl-C: the write ends with what the handler raised.
        if (PyErr_CheckSignals() != 0) return NULL;
    }
    Py_RETURN_NONE;
}

}  // namespace runlog
