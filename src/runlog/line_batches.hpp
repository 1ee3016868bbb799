// The lines of a stretch of a console log, parsed by one of the threads
// that read a long log.
#ifndef RUNLOG_LINE_BATCHES_HPP
#define RUNLOG_LINE_BATCHES_HPP

#include <cstddef>

#include "runlog/array.hpp"
#include "runlog/console_line.hpp"

namespace runlog {

// The lines of one stretch of a log that matter, parsed by one thread for
// the reader to take in order.
struct LineBatch {
    // Every line of a kind other than `other`; output lines #0, #1, ... of
    // one table and thread in a row become one run, their outputs in
    // `outputs`, which the reader takes as a row at once when they are its
    // table's columns.
    Array<LogLine> lines;
    Array<RunOutput> outputs;
    bool saw_log_line = false;
    LogLine first_log_line;    // the first line with a prefix
    const char* begin = NULL;  // the stretch, which LogLine::line counts in
    size_t line_count = 0;     // every line of the stretch, for the reader to count on

    // Parses the whole lines of [begin, end), each ending in '\n'; lines
    // longer than `longest` are skipped, but counted. False when memory ran
    // out.
    bool collect(const char* begin, const char* end, size_t longest);

  private:
    void compare_with_previous_run(size_t run_index, size_t* previous_runs);
};

}  // namespace runlog

#endif
