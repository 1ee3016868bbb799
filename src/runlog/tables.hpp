// The tables a run log is read into, kept row by row until they are handed
// to the interpreter.
#ifndef RUNLOG_TABLES_HPP
#define RUNLOG_TABLES_HPP

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "runlog/array.hpp"

namespace runlog {

// Column names, kept as one run of text with the end of each name.
class Names {
  public:
    size_t count() const { return ends_.size(); }
    const char* name(size_t index) const { return text_.data() + begin(index); }
    size_t length(size_t index) const { return ends_[index] - begin(index); }
    bool add(const char* name, size_t length) {
        return text_.extend(name, length) && ends_.push(text_.size());
    }
    bool equals(size_t index, const char* name, size_t name_length) const {
        return length(index) == name_length && std::memcmp(this->name(index), name, name_length) == 0;
    }
    bool same_as(const Names& other) const {
        if (count() != other.count()) return false;
        for (size_t index = 0; index < count(); ++index) {
            if (!equals(index, other.name(index), other.length(index))) return false;
        }
        return true;
    }
    // The place of the first name that repeats a name before it, or count()
    // when none does; false when memory ran out. The names are sorted, not
    // compared pair by pair: a hostile header holds half a million names.
    bool find_repeat(size_t* repeat) const {
        *repeat = count();
        Array<size_t> order;
        if (!order.reserve_more(count())) return false;
        for (size_t index = 0; index < count(); ++index) order.push(index);
        // By name, and one name's places in order: the first place of a
        // name leads its run, the others repeat it.
        std::sort(order.data(), order.data() + order.size(), [this](size_t left, size_t right) {
            int difference = compare(left, right);
            return difference != 0 ? difference < 0 : left < right;
        });
        for (size_t at = 1; at < order.size(); ++at) {
            if (compare(order[at - 1], order[at]) == 0 && order[at] < *repeat) *repeat = order[at];
        }
        return true;
    }
    bool copy_from(const Names& other) {
        clear();
        return text_.extend(other.text_.data(), other.text_.size()) &&
               ends_.extend(other.ends_.data(), other.ends_.size());
    }
    void clear() {
        text_.clear();
        ends_.clear();
    }

  private:
    size_t begin(size_t index) const { return index == 0 ? 0 : ends_[index - 1]; }
    int compare(size_t left, size_t right) const {
        size_t left_length = length(left);
        size_t right_length = length(right);
        size_t shorter = std::min(left_length, right_length);
        int difference = shorter == 0 ? 0 : std::memcmp(name(left), name(right), shorter);
        if (difference != 0) return difference;
        return left_length < right_length ? -1 : left_length > right_length ? 1 : 0;
    }

    Array<char> text_;
    Array<size_t> ends_;
};

// A run of rows under one list of column names. A log whose columns change
// part way (logs of two runs joined) has one part per list.
struct Part {
    Names names;
    Array<double> rows;   // row after row, names.count() values each
    uint64_t serial = 0;  // tells the parts of one table apart
    size_t row_count() const { return names.count() ? rows.size() / names.count() : 0; }
};

// One table of a run (training or test). Rows wait in `current` (and in
// `retired`, for the part before a change of columns) until the reader
// hands them over.
class Table {
  public:
    bool has_columns() const { return has_columns_; }
    const Names& columns() const { return current_.names; }
    size_t rows_read() const { return rows_read_; }
    uint64_t current_serial() const { return current_.serial; }

    // Starts a new part under `names` unless they are the current ones.
    // Returns false when memory ran out; *retired tells that the rows of the
    // part before now wait in retired() and should be handed over first.
    bool use_columns(const Names& names, bool* retired) {
        *retired = false;
        if (has_columns_ && current_.names.same_as(names)) return true;
        if (has_columns_ && !current_.rows.empty()) {
            retired_ = std::move(current_);
            current_ = Part();
            *retired = true;
        }
        if (!current_.names.copy_from(names)) return false;
        current_.serial = ++serials_;
        has_columns_ = true;
        return true;
    }

    // Room for this many more values in the current part, so that a long
    // log's rows are not moved as they grow. Untouched room costs no memory.
    void reserve(size_t values) { current_.rows.reserve_more(values); }

    bool add_row(const double* values) {
        if (!current_.rows.extend(values, current_.names.count())) return false;
        ++rows_read_;
        return true;
    }

    Part& retired() { return retired_; }
    Part& current() { return current_; }

    // Sets column `column` of every row that waits to be handed over.
    void set_waiting_column(size_t column, double value) {
        set_column(&retired_, column, value);
        set_column(&current_, column, value);
    }

  private:
    static void set_column(Part* part, size_t column, double value) {
        size_t width = part->names.count();
        if (column >= width) return;
        for (size_t cell = column; cell < part->rows.size(); cell += width) part->rows[cell] = value;
    }

    Part current_;
    Part retired_;
    uint64_t serials_ = 0;
    size_t rows_read_ = 0;
    bool has_columns_ = false;
};

}  // namespace runlog

#endif
