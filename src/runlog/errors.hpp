// What a reader reports about input it cannot read.
#ifndef RUNLOG_ERRORS_HPP
#define RUNLOG_ERRORS_HPP

#include <cstdint>
#include <cstdio>

namespace runlog {

// A field quoted in a message: at most 40 bytes of it.
inline int quoted_length(size_t length) { return length > 40 ? 40 : static_cast<int>(length); }

// The messages that quote the log (Problem::quote), each said once for
// both kinds of log.
namespace messages {
const char* const not_a_number = "not a number: '%.*s'";
const char* const out_of_range = "number out of the range of a double: '%.*s'";
const char* const repeated_column = "the column '%.*s' is repeated";
const char* const infinite_iteration = "NumIters is not a finite number: '%.*s'";
}  // namespace messages

// The first problem found: the line it is on (0 when it is about no line)
// and a message. Messages are short, so a fixed buffer holds them. Memory
// running out stops the reading too, but is no fault of the log: the scan
// raises MemoryError for it instead of reporting a problem.
struct Problem {
    bool found = false;
    bool out_of_memory = false;
    uint64_t line = 0;
    char message[200] = {0};

    void set(uint64_t at_line, const char* text) {
        if (found) return;
        found = true;
        line = at_line;
        std::snprintf(message, sizeof message, "%s", text);
    }

    // A message that quotes a field of the log: `format` takes the field
    // as "%.*s", at most 40 bytes of it.
    void quote(uint64_t at_line, const char* format, const char* text, size_t length) {
        if (found) return;
        found = true;
        line = at_line;
        std::snprintf(message, sizeof message, format, quoted_length(length), text);
    }

    void set_out_of_memory() {
        if (found) return;
        found = true;
        out_of_memory = true;
    }
};

}  // namespace runlog

#endif
