// The console log that a training run prints, read line by line into its
// training and test tables.
#ifndef RUNLOG_CONSOLE_HPP
#define RUNLOG_CONSOLE_HPP

#include <cstdint>

#include "runlog/errors.hpp"
#include "runlog/tables.hpp"

namespace runlog {

// Counts the yearless dates of log lines forward: past midnight, the end of
// a month and the new year. February has 29 days only in a year whose log
// shows the 29th.
class Calendar {
  public:
    // Microseconds since the first date seen began.
    int64_t stamp(int month, int day, int64_t microsecond_of_day);

  private:
    bool started_ = false;
    int month_ = 0;
    int day_ = 0;
    bool leap_year_ = false;
    int64_t day_number_ = 0;
};

// One block of output lines (#0, #1, ...) being read: a training row, or a
// test row, which takes the blocks of every test net at one iteration.
struct Block {
    bool open = false;
    bool matches = false;  // names so far are the table's columns
    double iteration = 0;
    int64_t started_at = 0;  // stamp of its output #0 line
    double learning_rate = 0;
    uint64_t net = 0;          // test net of the lines now coming
    uint64_t next_output = 0;  // the #k expected next
    size_t outputs = 0;        // over all nets so far
    Names names;
    Array<double> values;
};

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
    };
    Kind kind = other;
    uint8_t month = 0;
    uint8_t day = 0;
    uint32_t name_length = 0;
    int64_t microsecond_of_day = 0;
    uint64_t thread = 0;
    uint64_t number = 0;  // the iteration, or the output's #k
    uint64_t net = 0;     // the test net of a "Testing net" line
    const char* name = NULL;  // in the text of the line
    double value = 0;
    uint32_t run_first = 0;  // a run's outputs in its batch
    uint32_t run_count = 0;
    // The run has the names of the run of its table before it in the batch.
    bool same_names = false;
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
    LogLine first_log_line;  // the first line with a prefix

    // Parses the whole lines of [begin, end), each ending in '\n'; lines
    // longer than `longest` are skipped. False when memory ran out.
    bool collect(const char* begin, const char* end, size_t longest);

  private:
    void compare_with_previous_run(size_t run_index, size_t* previous_runs);
};

// The columns every table of a console log starts with, before the outputs
// of its lines; the learning rate is the last of them.
const char* const leading_column_names[] = {"NumIters", "Seconds", "LearningRate"};
const size_t leading_columns = sizeof leading_column_names / sizeof leading_column_names[0];
const size_t learning_rate_column = leading_columns - 1;

class ConsoleReader {
  public:
    ConsoleReader(Table* train, Table* test, Problem* problem)
        : train_(train), test_(test), problem_(problem) {}

    // One whole line, without its line end.
    void read_line(const char* begin, const char* end);
    // The lines of a batch from line `from` on, in order. Returns where it
    // stopped: the end, or the line after one that wants a handover.
    size_t read_batch(const LineBatch& batch, size_t from);
    // At the end of a log that is no longer written: the last block is
    // taken as it is and waiting rows go out without a learning rate.
    void finish();

    // Rows can be handed over: their learning rate is known, or there will
    // be none to wait for.
    bool settled() const { return learning_rate_known_ || gave_up_waiting_; }
    // A change of columns left rows in a table's retired part.
    bool wants_handover() const { return wants_handover_; }
    void handed_over() { wants_handover_ = false; }
    bool saw_log_line() const { return saw_log_line_; }

  private:
    void take_line(const LogLine& line);
    void take_run(const LineBatch& batch, const LogLine& run);
    bool is_whole_row(const LogLine& run, const RunOutput* outputs);
    bool has_column_names(const LogLine& run, const RunOutput* outputs, const Table* table);
    void start_clock(const LogLine& line);
    void read_train_output(const LogLine& line);
    void read_test_output(const LogLine& line);
    void read_testing_net(const LogLine& line);
    void read_learning_rate(double learning_rate);
    void read_solving(const LogLine& line);
    bool add_output(Table* table, Block* block, const char* name, size_t name_length, double value);
    void end_block(Table* table, Block* block);
    bool take_row(Table* table, Block* block);
    void start_block(Block* block, double iteration, int64_t started_at);
    void out_of_memory();

    Table* train_;
    Table* test_;
    Problem* problem_;
    Calendar calendar_;
    Block train_block_;
    Block test_block_;
    Array<char> suffixed_name_;
    Array<double> row_;

    bool saw_log_line_ = false;
    bool time_zero_known_ = false;
    int64_t time_zero_ = 0;
    bool solver_thread_known_ = false;
    uint64_t solver_thread_ = 0;
    bool train_iteration_fresh_ = false;
    double train_iteration_ = 0;
    bool learning_rate_known_ = false;
    bool gave_up_waiting_ = false;
    double learning_rate_ = 0;
    bool wants_handover_ = false;
    // Whether the last run of each table in the batch being read had the
    // table's column names, and under which part: a run with the same names
    // as the one before has them too, without comparing again.
    bool last_run_matched_[2] = {false, false};
    uint64_t last_run_part_[2] = {0, 0};
};

}  // namespace runlog

#endif
