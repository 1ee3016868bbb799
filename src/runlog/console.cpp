#include "runlog/console.hpp"

#include <cstdio>
#include <cstring>
#include <limits>

namespace runlog {

namespace {

// The line ends in [begin, end).
uint32_t count_lines(const char* begin, const char* end) {
    uint32_t count = 0;
    for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != NULL;
         ++at) {
        ++count;
    }
    return count;
}

}  // namespace

void ConsoleReader::read_line(const char* begin, const char* end, uint64_t line_number) {
    LogLine line;
    if (!parse_log_line(begin, end, &line)) return;
    first_line_ = line_number;
    start_clock(line);
    take_line(line);
}

size_t ConsoleReader::read_batch(const LineBatch& batch, size_t from, uint64_t first_line) {
    if (!batch.saw_log_line) return 0;
    first_line_ = first_line;
    if (from == 0) {
        start_clock(batch.first_log_line);
        last_run_matched_[0] = last_run_matched_[1] = false;
    }
    for (size_t index = from; index < batch.lines.size(); ++index) {
        const LogLine& line = batch.lines[index];
        if (line.kind == LogLine::train_run || line.kind == LogLine::test_run) {
            take_run(batch, line);
        } else {
            take_line(line);
        }
        if (wants_handover_ || problem_->found) return index + 1;
    }
    return batch.lines.size();
}

void ConsoleReader::start_clock(const LogLine& line) {
    saw_log_line_ = true;
    if (time_zero_known_) return;
    // Until a "Solving" line says when training began, time counts from
    // the first line of the log.
    time_zero_ = calendar_.stamp(line.month, line.day, line.microsecond_of_day);
    time_zero_known_ = true;
}

// Whether a run's outputs are its table's columns by name; remembered for
// the next run, which the parsing thread may have found to have the same.
bool ConsoleReader::has_column_names(const LogLine& run, const RunOutput* outputs, const Table* table) {
    size_t which = run.kind == LogLine::train_run ? 0 : 1;
    uint64_t part = table->current_serial();
    if (run.same_names && last_run_matched_[which] && last_run_part_[which] == part) return true;
    const Names& columns = table->columns();
    bool matched = table->has_columns() && columns.count() == leading_columns + run.run_count;
    for (size_t index = 0; matched && index < run.run_count; ++index) {
        matched = columns.equals(leading_columns + index, outputs[index].name, outputs[index].name_length);
    }
    last_run_matched_[which] = matched;
    last_run_part_[which] = part;
    return matched;
}

// A run that is a whole row of its table, as its lines one by one would
// make it: the table's columns by name, a training row after its iteration
// line, a test row at the start of the first net's outputs.
bool ConsoleReader::is_whole_row(const LogLine& run, const RunOutput* outputs) {
    bool train = run.kind == LogLine::train_run;
    const Table* table = train ? train_ : test_;
    const Block& block = train ? train_block_ : test_block_;
    // Compared first, so that the next run can rely on it.
    if (!has_column_names(run, outputs, table)) return false;
    if (train) return train_iteration_fresh_;
    return block.open && block.outputs == 0 && block.net == 0 && block.next_output == 0;
}

void ConsoleReader::take_run(const LineBatch& batch, const LogLine& run) {
    if (solver_thread_known_ && run.thread != solver_thread_) {
        // Skipped without comparing: the next run cannot rely on this one.
        last_run_matched_[run.kind == LogLine::train_run ? 0 : 1] = false;
        return;
    }
    const RunOutput* outputs = batch.outputs.data() + run.run_first;
    bool train = run.kind == LogLine::train_run;
    if (is_whole_row(run, outputs)) {
        int64_t stamp = calendar_.stamp(run.month, run.day, run.microsecond_of_day);
        Block* block = train ? &train_block_ : &test_block_;
        if (train) {
            end_block(test_, &test_block_);
            end_block(train_, &train_block_);
            train_iteration_fresh_ = false;
            start_block(block, train_iteration_, stamp);
        } else {
            end_block(train_, &train_block_);
            block->started_at = stamp;
        }
        block->values.clear();
        for (size_t index = 0; index < run.run_count; ++index) {
            if (!block->values.push(outputs[index].value)) {
                out_of_memory();
                return;
            }
        }
        block->outputs = run.run_count;
        block->next_output = run.run_count;
        take_row(train ? train_ : test_, block);
        return;
    }
    // Anything else, line by line as the lines came. The outputs' names lie
    // in the text of their lines: the lines between two of them are counted
    // from one to the next.
    LogLine line = run;
    line.kind = train ? LogLine::train_output : LogLine::test_output;
    for (size_t index = 0; index < run.run_count; ++index) {
        if (index > 0) line.line += count_lines(outputs[index - 1].name, outputs[index].name);
        line.number = index;
        line.name = outputs[index].name;
        line.name_length = static_cast<uint32_t>(outputs[index].name_length);
        line.value = outputs[index].value;
        take_line(line);
        if (problem_->found) return;
    }
}

void ConsoleReader::take_line(const LogLine& line) {
    last_line_ = line.line;
    // Other threads (data prefetching, say) print between the solver's
    // lines; only the solver's own lines make rows. A new "Solving" line
    // from another thread is a new run in the same log.
    if (solver_thread_known_ && line.thread != solver_thread_ && line.kind != LogLine::solving) return;
    switch (line.kind) {
        case LogLine::train_output:
            end_block(test_, &test_block_);
            read_train_output(line);
            break;
        case LogLine::test_output:
            end_block(train_, &train_block_);
            read_test_output(line);
            break;
        case LogLine::testing_net:
            end_block(train_, &train_block_);
            read_testing_net(line);
            break;
        case LogLine::train_iteration:
            end_block(train_, &train_block_);
            end_block(test_, &test_block_);
            train_iteration_ = static_cast<double>(line.number);
            train_iteration_fresh_ = true;
            break;
        case LogLine::learning_rate:
            end_block(train_, &train_block_);
            end_block(test_, &test_block_);
            read_learning_rate(line.value);
            break;
        case LogLine::solving:
            end_block(train_, &train_block_);
            end_block(test_, &test_block_);
            read_solving(line);
            break;
        case LogLine::other:
            // Other messages of the solver ("Data layer prefetch queue
            // empty") can come inside a block; they do not end it.
            break;
        case LogLine::train_run:
        case LogLine::test_run:
            // Runs are taken by take_run.
            break;
        case LogLine::number_out_of_range:
            problem_->quote(line_number(line), messages::out_of_range, line.name, line.name_length);
            break;
    }
}

void ConsoleReader::read_train_output(const LogLine& line) {
    if (line.number == 0) {
        end_block(train_, &train_block_);
        // A block belongs to the "Iteration N, loss" line before it; output
        // lines without one are not a row.
        if (!train_iteration_fresh_) return;
        train_iteration_fresh_ = false;
        start_block(&train_block_, train_iteration_,
                    calendar_.stamp(line.month, line.day, line.microsecond_of_day));
    } else if (!train_block_.open || line.number != train_block_.next_output) {
        refuse_repeat_after_row(*train_, train_block_, line.name, line.name_length, line);
        end_block(train_, &train_block_);
        return;
    }
    add_output(train_, &train_block_, line.name, line.name_length, line.value, line);
}

void ConsoleReader::read_testing_net(const LogLine& line) {
    double iteration = static_cast<double>(line.number);
    if (line.net == 0) {
        end_block(test_, &test_block_);
        start_block(&test_block_, iteration, 0);
        return;
    }
    // The next test net at the same iteration adds to the same row.
    if (test_block_.open && test_block_.iteration == iteration && line.net == test_block_.net + 1 &&
        test_block_.outputs > 0) {
        test_block_.net = line.net;
        test_block_.next_output = 0;
        return;
    }
    end_block(test_, &test_block_);
}

void ConsoleReader::read_test_output(const LogLine& line) {
    const char* name = line.name;
    size_t name_length = line.name_length;
    if (test_block_.net > 0) {
        // The outputs of test net #j > 0 are columns NAME#j.
        char suffix[24];
        int suffix_length =
            std::snprintf(suffix, sizeof suffix, "#%llu", static_cast<unsigned long long>(test_block_.net));
        suffixed_name_.clear();
        if (!suffixed_name_.extend(name, name_length) || !suffixed_name_.extend(suffix, suffix_length)) {
            out_of_memory();
            return;
        }
        name = suffixed_name_.data();
        name_length = suffixed_name_.size();
    }
    if (!test_block_.open || line.number != test_block_.next_output) {
        refuse_repeat_after_row(*test_, test_block_, name, name_length, line);
        end_block(test_, &test_block_);
        return;
    }
    if (test_block_.outputs == 0) {
        test_block_.started_at = calendar_.stamp(line.month, line.day, line.microsecond_of_day);
    }
    add_output(test_, &test_block_, name, name_length, line.value, line);
}

// An output that goes on from the last output of a block taken as a row
// the moment it had every column of its table: one of those columns again
// is a repeat, which nothing else would show. (An output of another name
// is passed over.) One check a row, over the columns that the row's own
// lines made.
void ConsoleReader::refuse_repeat_after_row(const Table& table, const Block& block, const char* name,
                                            size_t name_length, const LogLine& line) {
    if (block.open || line.number == 0 || line.number != block.next_output) return;
    const Names& columns = table.columns();
    for (size_t index = 0; index < columns.count(); ++index) {
        if (columns.equals(index, name, name_length)) {
            problem_->quote(line_number(line), messages::repeated_column, name, name_length);
            return;
        }
    }
}

void ConsoleReader::read_learning_rate(double learning_rate) {
    if (!learning_rate_known_ && !gave_up_waiting_) {
        // Rows printed before the first learning rate take it.
        train_->set_waiting_column(learning_rate_column, learning_rate);
        test_->set_waiting_column(learning_rate_column, learning_rate);
    }
    learning_rate_ = learning_rate;
    learning_rate_known_ = true;
}

void ConsoleReader::read_solving(const LogLine& line) {
    time_zero_ = calendar_.stamp(line.month, line.day, line.microsecond_of_day);
    time_zero_known_ = true;
    solver_thread_ = line.thread;
    solver_thread_known_ = true;
    train_iteration_fresh_ = false;
}

void ConsoleReader::start_block(Block* block, double iteration, int64_t started_at) {
    block->open = true;
    block->matches = true;
    block->iteration = iteration;
    block->started_at = started_at;
    block->learning_rate = learning_rate_known_ ? learning_rate_ : std::numeric_limits<double>::quiet_NaN();
    block->net = 0;
    block->next_output = 0;
    block->outputs = 0;
    block->names.clear();
    block->values.clear();
    block->output_lines.clear();
}

// Adds one output to an open block; a block with every column of its table
// is a row at once. False when the block went (or memory ran out).
bool ConsoleReader::add_output(Table* table, Block* block, const char* name, size_t name_length, double value,
                               const LogLine& line) {
    if (!block->names.add(name, name_length) || !block->values.push(value) ||
        !block->output_lines.push(line_number(line))) {
        out_of_memory();
        return false;
    }
    size_t column = leading_columns + block->outputs;
    ++block->outputs;
    ++block->next_output;
    if (!block->matches) return true;
    const Names& columns = table->columns();
    if (!table->has_columns() || column >= columns.count() || !columns.equals(column, name, name_length)) {
        // Columns of their own: the block is a row only when a line after it
        // shows that it is whole.
        block->matches = false;
        return true;
    }
    if (column + 1 == columns.count()) {
        take_row(table, block);
        return false;
    }
    return true;
}

// A line that does not continue the block ends it. A block with the
// table's columns but not all of them is the cut-off end of a killed run
// and makes no row; a block with columns of its own starts a new part.
void ConsoleReader::end_block(Table* table, Block* block) {
    // Nothing goes on from a block after a line that ends it.
    block->next_output = 0;
    if (!block->open) return;
    if (!block->matches && block->outputs > 0) {
        take_row(table, block);
        return;
    }
    block->open = false;
}

bool ConsoleReader::take_row(Table* table, Block* block) {
    block->open = false;
    if (!block->matches) {
        Names columns;
        bool ok = true;
        for (const char* name : leading_column_names) ok = ok && columns.add(name, std::strlen(name));
        for (size_t index = 0; ok && index < block->names.count(); ++index) {
            ok = columns.add(block->names.name(index), block->names.length(index));
        }
        size_t repeat = 0;
        if (!ok || !columns.find_repeat(&repeat)) {
            out_of_memory();
            return false;
        }
        // An output named twice, or named as a leading column: the leading
        // names differ, so the repeat is an output's.
        if (repeat < columns.count()) {
            problem_->quote(block->output_lines[repeat - leading_columns], messages::repeated_column,
                            columns.name(repeat), columns.length(repeat));
            return false;
        }
        bool retired = false;
        if (!table->use_columns(columns, &retired)) {
            out_of_memory();
            return false;
        }
        if (retired) {
            // The rows of the part before must go out before any of these;
            // waiting for a learning rate ends here.
            gave_up_waiting_ = true;
            wants_handover_ = true;
        }
    }
    row_.clear();
    bool ok = row_.push(block->iteration) &&
              row_.push(static_cast<double>(block->started_at - time_zero_) / 1e6) &&
              row_.push(block->learning_rate) && row_.extend(block->values.data(), block->values.size()) &&
              table->add_row(row_.data());
    if (!ok) {
        out_of_memory();
        return false;
    }
    // A log whose first training rows come without a learning rate prints
    // none at all: their rows need not wait for one.
    if (table == train_ && !learning_rate_known_ && table->rows_read() >= 2) gave_up_waiting_ = true;
    return true;
}

void ConsoleReader::finish() {
    if (train_block_.open && !train_block_.matches) take_row(train_, &train_block_);
    if (test_block_.open && !test_block_.matches) take_row(test_, &test_block_);
    train_block_.open = test_block_.open = false;
    gave_up_waiting_ = true;
}

void ConsoleReader::out_of_memory() { problem_->set_out_of_memory(); }

}  // namespace runlog
