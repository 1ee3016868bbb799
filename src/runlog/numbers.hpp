// Numbers in text: read with std::from_chars, written as Python's repr of a
// float writes them, which is what the CSV files of a training run hold.
#ifndef RUNLOG_NUMBERS_HPP
#define RUNLOG_NUMBERS_HPP

#include <cstddef>
#include <cstdint>

namespace runlog {

// Reads the number at the start of [begin, end): decimal or exponent
// notation, an optional sign (a leading '+' too, as Python's float()
// takes), "nan" and "inf". Returns the end of the number, or NULL when
// there is none or when no double holds it (1e400, 1e-400): a printer of
// doubles never writes such a number, so it is no value of a log. Then
// *out_of_range, where given, is the end of that number, else NULL.
const char* read_double(const char* begin, const char* end, double* value, const char** out_of_range = NULL);

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Reads the unsigned decimal integer at the start of [begin, end); NULL when
// there is none or it does not fit. Inline: every line has a few.
inline const char* read_count(const char* begin, const char* end, uint64_t* value) {
    // Up to 19 digits always fit in 64 bits; a longer number is refused
    // rather than checked digit by digit.
    const char* at = begin;
    const char* last = end - begin > 19 ? begin + 19 : end;
    uint64_t count = 0;
    for (; at < last && is_digit(*at); ++at) count = count * 10 + static_cast<uint64_t>(*at - '0');
    if (at == begin || (at < end && is_digit(*at))) return NULL;
    *value = count;
    return at;
}

// Room that write_python_float needs.
const size_t python_float_room = 32;

// Writes `value` as Python's repr() does (shortest round trip; fixed
// notation with ".0" from 1e-4 up to 1e16, exponent notation with at least
// two exponent digits outside). Returns the number of characters written.
size_t write_python_float(double value, char* out);

}  // namespace runlog

#endif
