#include "runlog/console.hpp"

#include <cmath>
#include <initializer_list>
#include <cstdint>
#include <cstring>
#include <limits>

#include "runlog/numbers.hpp"

namespace runlog {

namespace {

const int64_t microseconds_per_day = 86400LL * 1000000LL;

// Days before each month in a year without 29 February.
const int days_before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const int days_in_month[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int day_of_year(int month, int day, bool leap_year) {
    return days_before_month[month - 1] + day - 1 + (leap_year && month > 2 ? 1 : 0);
}

inline int two_digits(const char* at) { return (at[0] - '0') * 10 + (at[1] - '0'); }

template <size_t size>
inline bool starts_with(const char* begin, const char* end, const char (&text)[size]) {
    return static_cast<size_t>(end - begin) >= size - 1 && std::memcmp(begin, text, size - 1) == 0;
}

}  // namespace

int64_t Calendar::stamp(int month, int day, int64_t microsecond_of_day) {
    if (!started_ || month != month_ || day != day_) {
        bool leap_day = month == 2 && day == 29;
        if (!started_) {
            started_ = true;
            leap_year_ = leap_day;
            day_number_ = 0;
        } else {
            bool leap_year = leap_year_ || leap_day;
            int year_length = leap_year ? 366 : 365;
            int forward = day_of_year(month, day, leap_year) - day_of_year(month_, day_, leap_year);
            if (forward < 0) forward += year_length;
            // A line from another thread stamped just before midnight can
            // follow one stamped just after: one day back, not a year on.
            if (forward == year_length - 1) {
                return (day_number_ - 1) * microseconds_per_day + microsecond_of_day;
            }
            bool new_year = month < month_ || (month == month_ && day < day_);
            leap_year_ = new_year ? leap_day : leap_year;
            day_number_ += forward;
        }
        month_ = month;
        day_ = day;
    }
    return day_number_ * microseconds_per_day + microsecond_of_day;
}

namespace {

// The prefix the logging library writes before each message:
// "I0525 16:41:35.078935 23888 solver.cpp:239] ". Returns the message, or
// NULL when the line has no such prefix.
const char* read_prefix(const char* begin, const char* end, int* month, int* day,
                        int64_t* microsecond_of_day, uint64_t* thread) {
    // Severity, date, time and at least a thread id, a file and a line.
    if (end - begin < 28) return NULL;
    char severity = begin[0];
    if (severity != 'I' && severity != 'W' && severity != 'E' && severity != 'F') return NULL;
    // "MMDD hh:mm:ss.uuuuuu ", checked without a branch per character: the
    // check runs on every line of the log.
    const char* at = begin + 1;
    unsigned misfits = 0;
    for (int index : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 16, 17, 18, 19}) misfits |= !is_digit(at[index]);
    misfits |= (at[4] != ' ') | (at[7] != ':') | (at[10] != ':') | (at[13] != '.') | (at[20] != ' ');
    if (misfits) return NULL;
    *month = two_digits(at);
    *day = two_digits(at + 2);
    int hour = two_digits(at + 5);
    int minute = two_digits(at + 8);
    int second = two_digits(at + 11);
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month[*month - 1]) return NULL;
    if (hour > 23 || minute > 59 || second > 60) return NULL;
    int64_t microsecond = 0;
    for (const char* digit = at + 14; digit < at + 20; ++digit) microsecond = microsecond * 10 + (*digit - '0');
    *microsecond_of_day = ((hour * 60LL + minute) * 60LL + second) * 1000000LL + microsecond;
    // The thread id is padded with spaces to five places.
    at += 21;
    while (at < end && *at == ' ') ++at;
    at = read_count(at, end, thread);
    if (at == NULL || at == end || *at != ' ') return NULL;
    ++at;
    // "file:line] "
    const char* bracket = static_cast<const char*>(std::memchr(at, ']', end - at));
    if (bracket == NULL) return NULL;
    const char* colon = bracket;
    while (colon > at && is_digit(colon[-1])) --colon;
    if (colon == bracket || colon == at || colon[-1] != ':') return NULL;
    const char* message = bracket + 1;
    if (message == end) return message;
    if (*message != ' ') return NULL;
    return message + 1;
}

// "    Train net output #k: NAME = V (* W = X loss)" after the prefix word.
bool read_output(const char* at, const char* end, LogLine* line);
bool read_message(const char* at, const char* end, LogLine* line);

}  // namespace

bool parse_log_line(const char* begin, const char* end, LogLine* line) {
    int month = 0;
    int day = 0;
    const char* message = read_prefix(begin, end, &month, &day, &line->microsecond_of_day, &line->thread);
    if (message == NULL) return false;
    line->month = static_cast<uint8_t>(month);
    line->day = static_cast<uint8_t>(day);
    line->kind = LogLine::other;
    read_message(message, end, line);
    return true;
}

// Names are compared here, by the thread that parsed them while they are
// in its cache, so that the reader rarely has to.
void LineBatch::compare_with_previous_run(size_t run_index, size_t* previous_runs) {
    LogLine& run = lines[run_index];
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
    LogLine line;
    bool run_open = false;
    size_t previous_runs[2] = {SIZE_MAX, SIZE_MAX};
    for (const char* at = begin; at < end;) {
        const char* newline = static_cast<const char*>(std::memchr(at, '\n', end - at));
        if (newline == NULL) break;
        const char* line_end = newline > at && newline[-1] == '\r' ? newline - 1 : newline;
        bool parsed = static_cast<size_t>(newline - at) <= longest && parse_log_line(at, line_end, &line);
        at = newline + 1;
        if (!parsed) continue;
        if (!saw_log_line) {
            saw_log_line = true;
            first_log_line = line;
        }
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
    if (run_open) compare_with_previous_run(lines.size() - 1, previous_runs);
    return true;
}

void ConsoleReader::read_line(const char* begin, const char* end) {
    LogLine line;
    if (!parse_log_line(begin, end, &line)) return;
    start_clock(line);
    take_line(line);
}

size_t ConsoleReader::read_batch(const LineBatch& batch, size_t from) {
    if (!batch.saw_log_line) return 0;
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
        take_row(train ? train_ : test_, block);
        return;
    }
    // Anything else, line by line as the lines came.
    LogLine line = run;
    line.kind = train ? LogLine::train_output : LogLine::test_output;
    for (size_t index = 0; index < run.run_count; ++index) {
        line.number = index;
        line.name = outputs[index].name;
        line.name_length = static_cast<uint32_t>(outputs[index].name_length);
        line.value = outputs[index].value;
        take_line(line);
    }
}

void ConsoleReader::take_line(const LogLine& line) {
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
    }
}

namespace {

bool read_message(const char* at, const char* end, LogLine* line) {
    if (at < end && *at == ' ') {
        while (at < end && *at == ' ') ++at;
        if (starts_with(at, end, "Train net output #")) {
            if (!read_output(at + 18, end, line)) return false;
            line->kind = LogLine::train_output;
            return true;
        }
        if (starts_with(at, end, "Test net output #")) {
            if (!read_output(at + 17, end, line)) return false;
            line->kind = LogLine::test_output;
            return true;
        }
        return false;
    }
    if (starts_with(at, end, "Iteration ")) {
        at = read_count(at + 10, end, &line->number);
        if (at == NULL) return false;
        // "Iteration N, loss = V", or "Iteration N (R iter/s, Ts/100 iters), loss = V".
        if (starts_with(at, end, " (")) {
            const char* close = static_cast<const char*>(std::memchr(at, ')', end - at));
            if (close == NULL || !starts_with(close + 1, end, ", loss = ")) return false;
            if (read_double(close + 10, end, &line->value) == NULL) return false;
            line->kind = LogLine::train_iteration;
            return true;
        }
        if (starts_with(at, end, ", loss = ")) {
            if (read_double(at + 9, end, &line->value) == NULL) return false;
            line->kind = LogLine::train_iteration;
            return true;
        }
        if (starts_with(at, end, ", lr = ")) {
            if (read_double(at + 7, end, &line->value) == NULL) return false;
            line->kind = LogLine::learning_rate;
            return true;
        }
        if (starts_with(at, end, ", Testing net (#")) {
            at = read_count(at + 16, end, &line->net);
            if (at == NULL || at == end || *at != ')') return false;
            line->kind = LogLine::testing_net;
            return true;
        }
        return false;
    }
    if (starts_with(at, end, "Solving") && (end - at == 7 || at[7] == ' ')) {
        line->kind = LogLine::solving;
        return true;
    }
    return false;
}

bool read_output(const char* at, const char* end, LogLine* line) {
    at = read_count(at, end, &line->number);
    if (at == NULL || !starts_with(at, end, ": ")) return false;
    const char* name = at + 2;
    const char* space = static_cast<const char*>(std::memchr(name, ' ', end - name));
    if (space == NULL || space == name || !starts_with(space, end, " = ")) return false;
    if (read_double(space + 3, end, &line->value) == NULL) return false;
    line->name = name;
    line->name_length = static_cast<uint32_t>(space - name);
    return true;
}

}  // namespace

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
        end_block(train_, &train_block_);
        return;
    }
    if (!add_output(train_, &train_block_, line.name, line.name_length, line.value)) return;
    ++train_block_.next_output;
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
    if (!test_block_.open || line.number != test_block_.next_output) {
        end_block(test_, &test_block_);
        return;
    }
    if (test_block_.outputs == 0) {
        test_block_.started_at = calendar_.stamp(line.month, line.day, line.microsecond_of_day);
    }
    const char* name = line.name;
    size_t name_length = line.name_length;
    if (test_block_.net > 0) {
        // The outputs of test net #j > 0 are columns NAME#j.
        char suffix[24];
        int suffix_length = std::snprintf(suffix, sizeof suffix, "#%llu",
                                          static_cast<unsigned long long>(test_block_.net));
        suffixed_name_.clear();
        if (!suffixed_name_.extend(name, name_length) || !suffixed_name_.extend(suffix, suffix_length)) {
            out_of_memory();
            return;
        }
        name = suffixed_name_.data();
        name_length = suffixed_name_.size();
    }
    if (!add_output(test_, &test_block_, name, name_length, line.value)) return;
    ++test_block_.next_output;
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
}

// Adds one output to an open block; a block with every column of its table
// is a row at once. False when the block went (or memory ran out).
bool ConsoleReader::add_output(Table* table, Block* block, const char* name, size_t name_length,
                               double value) {
    if (!block->names.add(name, name_length) || !block->values.push(value)) {
        out_of_memory();
        return false;
    }
    size_t column = leading_columns + block->outputs;
    ++block->outputs;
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
        bool retired = false;
        if (!ok || !table->use_columns(columns, &retired)) {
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
