#include "runlog/numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace runlog {

const char* read_double(const char* begin, const char* end, double* value) {
    const char* digits = begin;
    // std::from_chars takes a minus sign but not a plus sign.
    if (digits < end && *digits == '+') ++digits;
    if (digits < end && (*digits == '-' || *digits == '+') && digits != begin) return NULL;
    std::from_chars_result result = std::from_chars(digits, end, *value, std::chars_format::general);
    if (result.ec != std::errc()) return NULL;
    return result.ptr;
}

const char* read_count(const char* begin, const char* end, uint64_t* value) {
    std::from_chars_result result = std::from_chars(begin, end, *value, 10);
    if (result.ec != std::errc()) return NULL;
    return result.ptr;
}

size_t write_python_float(double value, char* out) {
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return 3;
    }
    if (std::isinf(value)) {
        if (value < 0) {
            std::memcpy(out, "-inf", 4);
            return 4;
        }
        std::memcpy(out, "inf", 3);
        return 3;
    }
    // The shortest digits that read back as the same double, in exponent
    // form "[-]d[.ddd]e[+-]xx"; they are laid out again below as Python does.
    char scientific[python_float_room];
    std::to_chars_result result = std::to_chars(scientific, scientific + sizeof scientific, value,
                                                std::chars_format::scientific);
    const char* cursor = scientific;
    char* written = out;
    if (*cursor == '-') *written++ = *cursor++;
    char digits[20];
    size_t digit_count = 0;
    for (; cursor < result.ptr && *cursor != 'e'; ++cursor) {
        if (*cursor != '.') digits[digit_count++] = *cursor;
    }
    int exponent = 0;
    std::from_chars(cursor + 1 + (cursor[1] == '+'), result.ptr, exponent);
    // The decimal point falls after `point` digits.
    int point = exponent + 1;
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            *written++ = '0';
            *written++ = '.';
            for (int zero = 0; zero < -point; ++zero) *written++ = '0';
            std::memcpy(written, digits, digit_count);
            written += digit_count;
        } else if (static_cast<size_t>(point) >= digit_count) {
            std::memcpy(written, digits, digit_count);
            written += digit_count;
            for (size_t zero = digit_count; zero < static_cast<size_t>(point); ++zero) *written++ = '0';
            *written++ = '.';
            *written++ = '0';
        } else {
            std::memcpy(written, digits, point);
            written += point;
            *written++ = '.';
            std::memcpy(written, digits + point, digit_count - point);
            written += digit_count - point;
        }
        return written - out;
    }
    *written++ = digits[0];
    if (digit_count > 1) {
        *written++ = '.';
        std::memcpy(written, digits + 1, digit_count - 1);
        written += digit_count - 1;
    }
    *written++ = 'e';
    *written++ = exponent < 0 ? '-' : '+';
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) *written++ = '0';
    std::to_chars_result exponent_end = std::to_chars(written, out + python_float_room, magnitude);
    return exponent_end.ptr - out;
}

}  // namespace runlog
