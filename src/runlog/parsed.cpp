#include "runlog/parsed.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "runlog/numbers.hpp"

namespace runlog {

namespace {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The field that starts at `begin` and ends at the next comma or `end`,
// without the blanks around it.
const char* field_end(const char* begin, const char* end) {
    const char* comma = static_cast<const char*>(std::memchr(begin, ',', end - begin));
    return comma == NULL ? end : comma;
}

void trim(const char** begin, const char** end) {
    while (*begin < *end && is_blank(**begin)) ++*begin;
    while (*end > *begin && is_blank((*end)[-1])) --*end;
}

// A header name may be quoted, as CSV writers quote names.
void unquote(const char** begin, const char** end) {
    if (*end - *begin >= 2 && **begin == '"' && (*end)[-1] == '"') {
        ++*begin;
        --*end;
    }
}

inline bool is_iterations(const char* name, const char* name_end) {
    return name_end - name == 8 && std::memcmp(name, "NumIters", 8) == 0;
}

}  // namespace

bool is_parsed_header(const char* begin, const char* end) {
    for (const char* field = begin;;) {
        const char* stop = field_end(field, end);
        const char* name = field;
        const char* name_end = stop;
        trim(&name, &name_end);
        unquote(&name, &name_end);
        if (is_iterations(name, name_end)) return true;
        if (stop == end) return false;
        field = stop + 1;
    }
}

void ParsedReader::read_line(const char* begin, const char* end, uint64_t line_number) {
    const char* first = begin;
    while (first < end && is_blank(*first)) ++first;
    // Blank lines and rows commented out with '#' are skipped.
    if (first == end || *first == '#') return;
    // A header holds "NumIters"; a row of numbers has no 'N' at all, so
    // most lines are told from headers by one fast search.
    if (std::memchr(begin, 'N', end - begin) != NULL && is_parsed_header(begin, end)) {
        read_header(begin, end, line_number);
        return;
    }
    read_row(begin, end, line_number);
}

// Each header starts a segment (logs of several runs joined by hand); a
// segment with other columns starts a new part of the table. A name given
// twice would make a table whose columns cannot be told apart.
void ParsedReader::read_header(const char* begin, const char* end, uint64_t line_number) {
    header_.clear();
    for (const char* field = begin;;) {
        const char* stop = field_end(field, end);
        const char* name = field;
        const char* name_end = stop;
        trim(&name, &name_end);
        unquote(&name, &name_end);
        if (is_iterations(name, name_end)) iterations_column_ = header_.count();
        if (!header_.add(name, name_end - name)) {
            problem_->set_out_of_memory();
            return;
        }
        if (stop == end) break;
        field = stop + 1;
    }
    size_t repeat = 0;
    if (!header_.find_repeat(&repeat)) {
        problem_->set_out_of_memory();
        return;
    }
    if (repeat < header_.count()) {
        problem_->quote(line_number, messages::repeated_column, header_.name(repeat), header_.length(repeat));
        return;
    }
    bool retired = false;
    if (!table_->use_columns(header_, &retired)) {
        problem_->set_out_of_memory();
        return;
    }
    if (retired) wants_handover_ = true;
}

void ParsedReader::read_row(const char* begin, const char* end, uint64_t line_number) {
    size_t columns = table_->columns().count();
    row_.clear();
    if (!row_.reserve_more(columns)) {
        problem_->set_out_of_memory();
        return;
    }
    char message[sizeof problem_->message];
    for (const char* field = begin;;) {
        const char* stop = field_end(field, end);
        const char* text = field;
        const char* text_end = stop;
        trim(&text, &text_end);
        if (row_.size() == columns) {
            std::snprintf(message, sizeof message, "more fields than the %zu of the header", columns);
            problem_->set(line_number, message);
            return;
        }
        double value = std::numeric_limits<double>::quiet_NaN();
        const char* out_of_range = NULL;
        // An empty field is a missing value, but for NumIters: a row
        // without an iteration has no place on any curve.
        if (text != text_end && read_double(text, text_end, &value, &out_of_range) != text_end) {
            const char* format = out_of_range == text_end ? messages::out_of_range : messages::not_a_number;
            problem_->quote(line_number, format, text, text_end - text);
            return;
        }
        if (row_.size() == iterations_column_ && !std::isfinite(value)) {
            problem_->quote(line_number, messages::infinite_iteration, text, text_end - text);
            return;
        }
        row_.push(value);
        if (stop == end) break;
        field = stop + 1;
    }
    if (row_.size() != columns) {
        std::snprintf(message, sizeof message, "%zu fields, the header has %zu", row_.size(), columns);
        problem_->set(line_number, message);
        return;
    }
    if (!table_->add_row(row_.data())) problem_->set_out_of_memory();
}

}  // namespace runlog
