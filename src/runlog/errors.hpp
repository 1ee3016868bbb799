// What a reader reports about input it cannot read.
#ifndef RUNLOG_ERRORS_HPP
#define RUNLOG_ERRORS_HPP

#include <cstdint>
#include <cstdio>

namespace runlog {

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

    void set_out_of_memory() {
        if (found) return;
        found = true;
        out_of_memory = true;
    }
};

// A field quoted in a message: at most 40 bytes of it.
inline int quoted_length(size_t length) { return length > 40 ? 40 : static_cast<int>(length); }

}  // namespace runlog

#endif
