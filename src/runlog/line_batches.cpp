/*
 * Turns a stretch of console text into line records in one pass, folding output lines numbered
 * from 0 upwards into runs. While a run is open it is the last record, and its outputs are the
 * tail of the output array. A run is closed by comparing its names with those of the run before it
 * of the same kind.
 */
#include "runlog/line_batches.hpp"

#include <cstdint>
#include <cstring>

namespace runlog {

// Names are compared here, by the thread that parsed them while they are
// in its cache, so that the reader rarely has to.
void LineBatch::compare_with_previous_run(size_t run_index, size_t* previous_runs) {
    LogLine& run = lines[run_index];
    // Slot 0 holds the last train run and slot 1 the last test run, so alternating tables are each
    // compared with their own kind. SIZE_MAX means none yet; then, or when the counts differ,
    // same_names keeps the false it was opened with.
    size_t* previous = &previous_runs[run.kind == LogLine::train_run ? 0 : 1];
    if (*previous != SIZE_MAX && lines[*previous].run_count == run.run_count) {
        const RunOutput* these = outputs.data() + run.run_first;
        const RunOutput* those = outputs.data() + lines[*previous].run_first;
        bool same = true;
        for (size_t index = 0; same && index < run.run_count; ++index) {
            same = these[index].name_length == those[index].name_length &&
                   std::memcmp(these[index].name, those[index].name, these[index].name_length) == 0;
        }
        run.same_names = same;
    }
    *previous = run_index;
}

bool LineBatch::collect(const char* begin, const char* end, size_t longest) {
    lines.clear();
    outputs.clear();
    saw_log_line = false;
    this->begin = begin;
    line_count = 0;
    LogLine line;
    bool run_open = false;
    size_t previous_runs[2] = {SIZE_MAX, SIZE_MAX};
    // A stretch is at most a slot of the parallel reading: its line numbers
    // fit in 32 bits.
    uint32_t line_index = 0;
    for (const char* at = begin; at < end; ++line_index) {
        const char* newline = static_cast<const char*>(std::memchr(at, '\n', end - at));
        // Text after the last newline is neither parsed nor counted.
        if (newline == NULL) break;
        const char* line_end = newline > at && newline[-1] == '\r' ? newline - 1 : newline;
        bool parsed = static_cast<size_t>(newline - at) <= longest && parse_log_line(at, line_end, &line);
        at = newline + 1;
        if (!parsed) continue;
        line.line = line_index;
        if (!saw_log_line) {
            saw_log_line = true;
            first_log_line = line;
        }
        // An `other` line does not close an open run, though it may just have become
        // first_log_line.
        if (line.kind == LogLine::other) continue;
        if (line.kind != LogLine::train_output && line.kind != LogLine::test_output) {
            if (run_open) compare_with_previous_run(lines.size() - 1, previous_runs);
            run_open = false;
            if (!lines.push(line)) return false;
            continue;
        }
        LogLine::Kind run_kind = line.kind == LogLine::train_output ? LogLine::train_run : LogLine::test_run;
        RunOutput output = {line.name, line.name_length, line.value};
        if (run_open) {
            LogLine& run = lines[lines.size() - 1];
            // The number must be the next one: after #0 and #1 run_count is 2, so only #2 joins. A
            // #3 closes the run and, not being 0, is stored below as a single output line.
            if (run.kind == run_kind && run.thread == line.thread && line.number == run.run_count) {
                if (!outputs.push(output)) return false;
                ++run.run_count;
                continue;
            }
            compare_with_previous_run(lines.size() - 1, previous_runs);
            run_open = false;
        }
        if (line.number == 0) {
            line.kind = run_kind;
            line.run_first = static_cast<uint32_t>(outputs.size());
            line.run_count = 1;
            line.same_names = false;
            if (!outputs.push(output)) return false;
            run_open = true;
        }
        if (!lines.push(line)) return false;
    }
    // A run that reaches the end of the stretch is still open here.
    if (run_open) compare_with_previous_run(lines.size() - 1, previous_runs);
    line_count = line_index;
    return true;
}

}  // namespace runlog
