/*
 * Answers Python's question about a log's kind from its first bytes: the argument is viewed as a
 * buffer, kind_of_log_start classifies that range, and the result becomes a text or None.
 */
#include "runlog/log_kind.hpp"

#include "common/owned.hpp"
#include "runlog/buffer_view.hpp"
#include "runlog/scan.hpp"
#include "runlog/text.hpp"

namespace runlog {

const char log_kind_doc[] =
    "log_kind(data) -> 'console', 'parsed' or None\n\n"
    "The kind of log whose first bytes (say the first 64 KiB of the file) are `data`, as\n"
    "Reader.scan() would find it. 'parsed' when the first line that is not blank or a # comment\n"
    "is a parsed log's header (a field NumIters). Otherwise 'console' when a line is a line of\n"
    "the logging library: a severity letter (I, W, E or F), the date as mmdd, the time as\n"
    "hh:mm:ss.uuuuuu, the thread id, file:line] and the message. None for anything else, and for\n"
    "binary data (a NUL byte in the first 4 KiB). Lines end in LF or CRLF; the bytes after the\n"
    "last line end count as a line, and a UTF-8 byte order mark before the first is passed over.";

PyObject* log_kind(PyObject*, PyObject* args) {
    PyObject* data = NULL;
    if (!PyArg_ParseTuple(args, "O:log_kind", &data)) return NULL;
    // Stays in scope until the function returns, because the classification reads through the
    // pointers it gives.
    BufferView bytes;
    if (!bytes.get(data)) return NULL;
    LogKind kind = kind_of_log_start(bytes.bytes(), bytes.bytes() + bytes.length());
    // The number is the length of the text and must change with it; release() hands the reference
    // over to the caller.
    if (kind == parsed_log) return make_text("parsed", 6).release();
    if (kind == console_log) return make_text("console", 7).release();
    Py_RETURN_NONE;
}

}  // namespace runlog
