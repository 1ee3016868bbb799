// The console log that a training run prints, read line by line into its
// training and test tables.
#ifndef RUNLOG_CONSOLE_HPP
#define RUNLOG_CONSOLE_HPP

#include <cstdint>

#include "runlog/calendar.hpp"
#include "runlog/errors.hpp"
#include "runlog/line_batches.hpp"
#include "runlog/tables.hpp"

namespace runlog {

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
    Array<uint64_t> output_lines;  // the line of each output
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

    // One whole line, without its line end; line_number counts from 1.
    void read_line(const char* begin, const char* end, uint64_t line_number);
    // The lines of a batch from line `from` on, in order; the batch's first
    // line is line `first_line` of the log. Returns where it stopped: the
    // end, or the line after one that wants a handover or is bad.
    size_t read_batch(const LineBatch& batch, size_t from, uint64_t first_line);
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
    // The place in its batch (LogLine::line) of the line read last: after a
    // problem, the line that showed it.
    uint32_t last_line() const { return last_line_; }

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
    bool add_output(Table* table, Block* block, const char* name, size_t name_length, double value,
                    const LogLine& line);
    void refuse_repeat_after_row(const Table& table, const Block& block, const char* name, size_t name_length,
                                 const LogLine& line);
    void end_block(Table* table, Block* block);
    bool take_row(Table* table, Block* block);
    void start_block(Block* block, double iteration, int64_t started_at);
    void out_of_memory();
    uint64_t line_number(const LogLine& line) const { return first_line_ + line.line; }

    Table* train_;
    Table* test_;
    Problem* problem_;
    Calendar calendar_;
    Block train_block_;
    Block test_block_;
    Array<char> suffixed_name_;
    Array<double> row_;
    // The line of the log that LogLine::line counts from: the line being
    // read, or the first line of the batch being read.
    uint64_t first_line_ = 0;
    uint32_t last_line_ = 0;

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
