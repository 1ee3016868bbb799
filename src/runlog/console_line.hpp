// One line of a console log: the prefix of the logging library and the
// messages the reader cares about.
#ifndef RUNLOG_CONSOLE_LINE_HPP
#define RUNLOG_CONSOLE_LINE_HPP

#include <cstddef>
#include <cstdint>

namespace runlog {

// One line of the console log, as far as the reader cares.
struct LogLine {
    enum Kind : uint8_t {
        other,
        train_output,
        test_output,
        train_iteration,
        learning_rate,
        testing_net,
        solving,
        // Output lines #0, #1, ... of one thread in a row, gathered by the
        // thread that parsed them (see LineBatch).
        train_run,
        test_run,
        // A line of one of the kinds above whose number no double holds;
        // `name` is the number.
        number_out_of_range,
    };
    Kind kind = other;
    uint8_t month = 0;
    uint8_t day = 0;
    // The run has the names of the run of its table before it in the batch.
    bool same_names = false;
    uint32_t name_length = 0;
    int64_t microsecond_of_day = 0;
    uint64_t thread = 0;
    uint64_t number = 0;      // the iteration, or the output's #k
    uint64_t net = 0;         // the test net of a "Testing net" line
    const char* name = NULL;  // in the text of the line
    double value = 0;
    uint32_t run_first = 0;  // a run's outputs in its batch
    uint32_t run_count = 0;
    uint32_t line = 0;  // lines before it in its batch; a run's is its #0's
};

// One output of a run: its name (in the text of its line) and value.
struct RunOutput {
    const char* name;
    size_t name_length;
    double value;
};

// Reads one line (without its line end); false when it has no prefix of
// the logging library. Touches nothing but *line: threads call it at once.
bool parse_log_line(const char* begin, const char* end, LogLine* line);

}  // namespace runlog

#endif
