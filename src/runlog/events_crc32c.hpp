// CRC32C (the Castagnoli polynomial), the checksum of event-file records:
// with the processor's crc32 instruction where it has one (SSE 4.2), by
// tables eight bytes at a time otherwise. Nothing here touches the
// interpreter.
#ifndef RUNLOG_EVENTS_CRC32C_HPP
#define RUNLOG_EVENTS_CRC32C_HPP

#include <cstddef>
#include <cstdint>

namespace runlog {

// Each way alone, so that the tests can hold one against the other. The
// instruction's may be called only where crc32c_instruction_available().
uint32_t crc32c_by_table(const char* data, size_t length);
uint32_t crc32c_by_instruction(const char* data, size_t length);
bool crc32c_instruction_available();

// Whether this processor has the instruction, found once as the module
// loads: the readers check two CRCs a record, so the choice is a load and
// a branch here rather than a call and a guarded static.
extern const bool crc32c_by_instruction_here;

// The CRC32C of `length` bytes, the fastest way this processor has.
inline uint32_t crc32c(const char* data, size_t length) {
    return crc32c_by_instruction_here ? crc32c_by_instruction(data, length) : crc32c_by_table(data, length);
}

// The CRC32C of two runs of bytes, a record's length and its payload, in
// one call; only where crc32c_by_instruction_here, by tables otherwise.
void crc32c_two_by_instruction(const char* first, size_t first_length, const char* second, size_t second_length,
                               uint32_t* first_crc, uint32_t* second_crc);

inline void crc32c_two(const char* first, size_t first_length, const char* second, size_t second_length,
                       uint32_t* first_crc, uint32_t* second_crc) {
    if (crc32c_by_instruction_here) {
        crc32c_two_by_instruction(first, first_length, second, second_length, first_crc, second_crc);
        return;
    }
    *first_crc = crc32c_by_table(first, first_length);
    *second_crc = crc32c_by_table(second, second_length);
}

// The checksum as a record stores it: rotated and offset, so that a CRC of
// bytes that hold CRCs is not trivially related to them.
inline uint32_t mask_crc32c(uint32_t crc) { return ((crc >> 15) | (crc << 17)) + 0xa282ead8u; }

inline uint32_t masked_crc32c(const char* data, size_t length) { return mask_crc32c(crc32c(data, length)); }

}  // namespace runlog

#endif
