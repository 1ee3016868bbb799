#include "runlog/numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace runlog {

namespace {

// Powers of ten that a double holds exactly.
const double exact_powers_of_ten[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The numbers of a log are mostly short decimals: a mantissa that a double
// holds exactly, scaled by an exact power of ten, is one correctly rounded
// operation, the same double that std::from_chars gives. Returns NULL for
// anything else, which std::from_chars then reads. The end found follows
// from_chars' grammar: digits with an optional point, then an exponent
// only when digits follow its 'e'.
const char* read_short_decimal(const char* begin, const char* end, double* value) {
    const char* at = begin;
    bool negative = at < end && *at == '-';
    if (negative) ++at;
    uint64_t mantissa = 0;
    int digits = 0;
    int scale = 0;
    for (; at < end && is_digit(*at); ++at, ++digits) mantissa = mantissa * 10 + (*at - '0');
    if (at < end && *at == '.') {
        for (++at; at < end && is_digit(*at); ++at, ++digits, --scale) mantissa = mantissa * 10 + (*at - '0');
    }
    if (digits == 0 || digits > 19) return NULL;
    if (at < end && (*at == 'e' || *at == 'E')) {
        const char* exponent_at = at + 1;
        bool exponent_negative = false;
        if (exponent_at < end && (*exponent_at == '-' || *exponent_at == '+')) {
            exponent_negative = *exponent_at == '-';
            ++exponent_at;
        }
        if (exponent_at < end && is_digit(*exponent_at)) {
            int exponent = 0;
            for (; exponent_at < end && is_digit(*exponent_at); ++exponent_at) {
                if (exponent > 1000) return NULL;
                exponent = exponent * 10 + (*exponent_at - '0');
            }
            scale += exponent_negative ? -exponent : exponent;
            at = exponent_at;
        }
    }
    if (mantissa > (uint64_t(1) << 53) || scale < -22 || scale > 22) return NULL;
    double result = static_cast<double>(mantissa);
    result = scale < 0 ? result / exact_powers_of_ten[-scale] : result * exact_powers_of_ten[scale];
    *value = negative ? -result : result;
    return at;
}

}  // namespace

const char* read_double(const char* begin, const char* end, double* value, const char** out_of_range) {
    if (out_of_range != NULL) *out_of_range = NULL;
    const char* digits = begin;
    // std::from_chars takes a minus sign but not a plus sign.
    if (digits < end && *digits == '+') ++digits;
    if (digits < end && (*digits == '-' || *digits == '+') && digits != begin) return NULL;
    const char* short_end = read_short_decimal(digits, end, value);
    if (short_end != NULL) return short_end;
    std::from_chars_result result = std::from_chars(digits, end, *value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range && out_of_range != NULL) *out_of_range = result.ptr;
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
    std::to_chars_result result =
        std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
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
