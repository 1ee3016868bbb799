#include "runlog/events_crc32c.hpp"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#define RUNLOG_CRC32C_INSTRUCTION 1
#endif

namespace runlog {

namespace {

// The polynomial, bits reversed: the CRC runs from the low bit up.
const uint32_t castagnoli = 0x82f63b78u;

// tables[0] is the CRC of each byte; tables[k][b] the CRC of byte b
// followed by k zero bytes, so that eight bytes take eight lookups and no
// chain of shifts between them.
struct CrcTables {
    uint32_t entries[8][256];
};

constexpr CrcTables make_tables() {
    CrcTables tables{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ castagnoli : crc >> 1;
        tables.entries[0][byte] = crc;
    }
    for (int table = 1; table < 8; ++table) {
        for (uint32_t byte = 0; byte < 256; ++byte) {
            uint32_t previous = tables.entries[table - 1][byte];
            tables.entries[table][byte] = (previous >> 8) ^ tables.entries[0][previous & 0xff];
        }
    }
    return tables;
}

constexpr CrcTables crc_tables = make_tables();

inline uint32_t load_le32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

uint32_t crc32c_by_table(const char* data, size_t length) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    const uint32_t(*table)[256] = crc_tables.entries;
    uint32_t crc = 0xffffffffu;
    while (length >= 8) {
        uint32_t low = load_le32(bytes) ^ crc;
        uint32_t high = load_le32(bytes + 4);
        crc = table[7][low & 0xff] ^ table[6][(low >> 8) & 0xff] ^ table[5][(low >> 16) & 0xff] ^
              table[4][low >> 24] ^ table[3][high & 0xff] ^ table[2][(high >> 8) & 0xff] ^
              table[1][(high >> 16) & 0xff] ^ table[0][high >> 24];
        bytes += 8;
        length -= 8;
    }
    while (length > 0) {
        crc = (crc >> 8) ^ table[0][(crc ^ *bytes) & 0xff];
        ++bytes;
        --length;
    }
    return crc ^ 0xffffffffu;
}

#if defined(RUNLOG_CRC32C_INSTRUCTION)

namespace {

// Built for SSE 4.2 whatever the flags of the rest of the build, and called
// only where the processor says it has it.
__attribute__((target("sse4.2"), always_inline)) inline uint32_t crc32c_with_instruction(const char* data,
                                                                                       size_t length) {
    uint32_t crc = 0xffffffffu;
#if defined(__x86_64__)
    uint64_t wide = crc;
    while (length >= 8) {
        uint64_t word;
        std::memcpy(&word, data, 8);
        wide = _mm_crc32_u64(wide, word);
        data += 8;
        length -= 8;
    }
    crc = static_cast<uint32_t>(wide);
#endif
    while (length >= 4) {
        uint32_t word;
        std::memcpy(&word, data, 4);
        crc = _mm_crc32_u32(crc, word);
        data += 4;
        length -= 4;
    }
    while (length > 0) {
        crc = _mm_crc32_u8(crc, static_cast<unsigned char>(*data));
        ++data;
        --length;
    }
    return crc ^ 0xffffffffu;
}

}  // namespace

__attribute__((target("sse4.2"))) uint32_t crc32c_by_instruction(const char* data, size_t length) {
    return crc32c_with_instruction(data, length);
}

// One call for both: the two chains of crc32 instructions run side by side.
__attribute__((target("sse4.2"))) void crc32c_two_by_instruction(const char* first, size_t first_length,
                                                                 const char* second, size_t second_length,
                                                                 uint32_t* first_crc, uint32_t* second_crc) {
    *first_crc = crc32c_with_instruction(first, first_length);
    *second_crc = crc32c_with_instruction(second, second_length);
}

bool crc32c_instruction_available() {
    // Called by a static initializer too, which may run before libgcc's
    // own has looked at the processor.
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2");
}

#else

uint32_t crc32c_by_instruction(const char* data, size_t length) { return crc32c_by_table(data, length); }

void crc32c_two_by_instruction(const char* first, size_t first_length, const char* second, size_t second_length,
                               uint32_t* first_crc, uint32_t* second_crc) {
    *first_crc = crc32c_by_table(first, first_length);
    *second_crc = crc32c_by_table(second, second_length);
}

bool crc32c_instruction_available() { return false; }

#endif

const bool crc32c_by_instruction_here = crc32c_instruction_available();

}  // namespace runlog
