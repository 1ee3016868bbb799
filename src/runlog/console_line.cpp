#include "runlog/console_line.hpp"

#include <cstring>
#include <initializer_list>

#include "runlog/calendar.hpp"
#include "runlog/numbers.hpp"

namespace runlog {

namespace {

inline int two_digits(const char* at) { return (at[0] - '0') * 10 + (at[1] - '0'); }

template <size_t size>
inline bool starts_with(const char* begin, const char* end, const char (&text)[size]) {
    return static_cast<size_t>(end - begin) >= size - 1 && std::memcmp(begin, text, size - 1) == 0;
}

// The prefix the logging library writes before each message:
// "I0525 16:41:35.078935 23888 solver.cpp:239] ". Returns the message, or
// NULL when the line has no such prefix.
const char* read_prefix(const char* begin, const char* end, int* month, int* day, int64_t* microsecond_of_day,
                        uint64_t* thread) {
    // Severity, date, time and at least a thread id, a file and a line.
    if (end - begin < 28) return NULL;
    char severity = begin[0];
    if (severity != 'I' && severity != 'W' && severity != 'E' && severity != 'F') return NULL;
    // "MMDD hh:mm:ss.uuuuuu ", checked without a branch per character: the
    // check runs on every line of the log.
    const char* at = begin + 1;
    unsigned misfits = 0;
    for (int index : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 16, 17, 18, 19})
        misfits |= !is_digit(at[index]);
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
    for (const char* digit = at + 14; digit < at + 20; ++digit)
        microsecond = microsecond * 10 + (*digit - '0');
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

// "    Train net output #k: NAME = V (* W = X loss)" after the prefix word;
// the line is of `kind` when it is one.
bool read_output(const char* at, const char* end, LogLine::Kind kind, LogLine* line);
bool read_message(const char* at, const char* end, LogLine* line);

// The value of the message at `number`, or the line made one of a number
// that no double holds (which the reader refuses rather than pass over the
// line and so drop its row). False when there is no number at all.
bool read_value(const char* number, const char* end, LogLine::Kind kind, LogLine* line) {
    const char* out_of_range = NULL;
    if (read_double(number, end, &line->value, &out_of_range) != NULL) {
        line->kind = kind;
        return true;
    }
    if (out_of_range == NULL) return false;
    line->kind = LogLine::number_out_of_range;
    line->name = number;
    line->name_length = static_cast<uint32_t>(out_of_range - number);
    return true;
}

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

namespace {

bool read_message(const char* at, const char* end, LogLine* line) {
    if (at < end && *at == ' ') {
        while (at < end && *at == ' ') ++at;
        if (starts_with(at, end, "Train net output #")) {
            return read_output(at + 18, end, LogLine::train_output, line);
        }
        if (starts_with(at, end, "Test net output #")) {
            return read_output(at + 17, end, LogLine::test_output, line);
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
            return read_value(close + 10, end, LogLine::train_iteration, line);
        }
        if (starts_with(at, end, ", loss = ")) return read_value(at + 9, end, LogLine::train_iteration, line);
        if (starts_with(at, end, ", lr = ")) return read_value(at + 7, end, LogLine::learning_rate, line);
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

bool read_output(const char* at, const char* end, LogLine::Kind kind, LogLine* line) {
    at = read_count(at, end, &line->number);
    if (at == NULL || !starts_with(at, end, ": ")) return false;
    const char* name = at + 2;
    const char* space = static_cast<const char*>(std::memchr(name, ' ', end - name));
    if (space == NULL || space == name || !starts_with(space, end, " = ")) return false;
    line->name = name;
    line->name_length = static_cast<uint32_t>(space - name);
    return read_value(space + 3, end, kind, line);
}

}  // namespace

}  // namespace runlog
