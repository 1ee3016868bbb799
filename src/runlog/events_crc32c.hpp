// CRC32C (the Castagnoli polynomial), the checksum of event-file records:
// with the processor's crc32 instruction where it has one (SSE 4.2), by
// tables eight bytes at a time otherwise. Nothing here touches the
// interpreter.
#ifndef RUNLOG_EVENTS_CRC32C_HPP
#define RUNLOG_EVENTS_CRC32C_HPP

#include <cstddef>
#include <cstdint>

namespace runlog {

// The CRC32C of `length` bytes, the fastest way this processor has.
uint32_t crc32c(const char* data, size_t length);

// Each way alone, so that the tests can hold one against the other. The
// instruction's may be called only where crc32c_instruction_available().
uint32_t crc32c_by_table(const char* data, size_t length);
uint32_t crc32c_by_instruction(const char* data, size_t length);
bool crc32c_instruction_available();

// The checksum as a record stores it: rotated and offset, so that a CRC of
// bytes that hold CRCs is not trivially related to them.
inline uint32_t masked_crc32c(const char* data, size_t length) {
    uint32_t crc = crc32c(data, length);
    return ((crc >> 15) | (crc << 17)) + 0xa282ead8u;
}

}  // namespace runlog

#endif
