// The protobuf wire format, read field by field without a schema: a key
// (field number and wire type) before each value. Fields a message does not
// know are stepped over by their wire type, never decoded; groups (the old
// form of nested messages) are stepped over to their end. Nothing here
// touches the interpreter.
#ifndef RUNLOG_EVENTS_WIRE_HPP
#define RUNLOG_EVENTS_WIRE_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace runlog {

enum WireType { wire_varint = 0, wire_fixed64 = 1, wire_bytes = 2, wire_group = 3, wire_group_end = 4, wire_fixed32 = 5 };

// Whether two runs of `length` bytes hold the same: from 4 to 16 bytes, as
// tags nearly always are, by two overlapping words of each, never reading
// past either; other lengths by memcmp, a call.
inline bool bytes_equal(const char* one, const char* other, size_t length) {
    if (length >= 8 && length <= 16) {
        uint64_t one_head, other_head, one_tail, other_tail;
        std::memcpy(&one_head, one, 8);
        std::memcpy(&other_head, other, 8);
        std::memcpy(&one_tail, one + length - 8, 8);
        std::memcpy(&other_tail, other + length - 8, 8);
        return ((one_head ^ other_head) | (one_tail ^ other_tail)) == 0;
    }
    if (length >= 4 && length < 8) {
        uint32_t one_head, other_head, one_tail, other_tail;
        std::memcpy(&one_head, one, 4);
        std::memcpy(&other_head, other, 4);
        std::memcpy(&one_tail, one + length - 4, 4);
        std::memcpy(&other_tail, other + length - 4, 4);
        return ((one_head ^ other_head) | (one_tail ^ other_tail)) == 0;
    }
    return length == 0 || std::memcmp(one, other, length) == 0;
}

// A run of bytes inside a record.
struct Bytes {
    const char* data = nullptr;
    size_t length = 0;
    bool equals(const char* text, size_t text_length) const {
        return length == text_length && std::memcmp(data, text, length) == 0;
    }
};

// One field: its number and wire type, and its value: `number` holds a
// varint and the bits of a fixed32 or fixed64, `bytes` a length-delimited
// value.
struct WireField {
    uint32_t field = 0;
    int type = 0;
    // The key as it came, field << 3 | type: one comparison tells a field
    // of one number and type, where comparing the two in turn makes the
    // compiler load them as one word just after storing them apart, which
    // stalls the processor.
    uint32_t key = 0;
    uint64_t number = 0;
    Bytes bytes;
};

// The fields of one message, one after the other. next() is false at the
// end and on bytes that are no field; failed() tells the two apart.
class WireCursor {
  public:
    WireCursor(const char* data, size_t length)
        : at_(reinterpret_cast<const unsigned char*>(data)), end_(at_ + length) {}
    explicit WireCursor(const Bytes& bytes) : WireCursor(bytes.data, bytes.length) {}

    bool next(WireField* field);
    bool failed() const { return failed_; }
    // Whether every byte is read, as the values of a packed field are.
    bool at_end() const { return at_ == end_; }
    // Where the next field begins.
    const char* position() const { return reinterpret_cast<const char*>(at_); }
    bool read_varint(uint64_t* value);
    bool read_fixed32(uint32_t* value);
    bool read_fixed64(uint64_t* value);

  private:
    bool fail() {
        failed_ = true;
        return false;
    }
    bool skip_group(uint32_t field);

    const unsigned char* at_;
    const unsigned char* end_;
    bool failed_ = false;
};

// The value's bits as the types that protobuf keeps in them.
inline double bits_to_double(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline float bits_to_float(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Little-endian numbers of the record framing.
inline uint32_t load_le32(const char* data) {
    uint32_t value;
    std::memcpy(&value, data, sizeof value);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap32(value);
#endif
    return value;
}

inline uint64_t load_le64(const char* data) {
    return static_cast<uint64_t>(load_le32(data + 4)) << 32 | load_le32(data);
}

constexpr uint32_t wire_key(uint32_t field, WireType type) { return field << 3 | static_cast<uint32_t>(type); }

// Field numbers have 29 bits.
const uint64_t largest_wire_key = (uint64_t{1} << 32) - 1;

// Inline: the reader spends most of its time here.
inline bool WireCursor::read_varint(uint64_t* value) {
    // Most varints here are one byte: a tag, a length, a small step.
    if (at_ != end_ && !(*at_ & 0x80)) {
        *value = *at_++;
        return true;
    }
    uint64_t result = 0;
    for (int shift = 0; shift < 70; shift += 7) {
        if (at_ == end_) return fail();
        unsigned char byte = *at_++;
        result |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80)) {
            *value = result;
            return true;
        }
    }
    // More than ten bytes: no varint.
    return fail();
}

inline bool WireCursor::read_fixed32(uint32_t* value) {
    if (end_ - at_ < 4) return fail();
    *value = static_cast<uint32_t>(at_[0]) | static_cast<uint32_t>(at_[1]) << 8 |
             static_cast<uint32_t>(at_[2]) << 16 | static_cast<uint32_t>(at_[3]) << 24;
    at_ += 4;
    return true;
}

inline bool WireCursor::read_fixed64(uint64_t* value) {
    uint32_t low = 0;
    uint32_t high = 0;
    if (!read_fixed32(&low) || !read_fixed32(&high)) return false;
    *value = static_cast<uint64_t>(high) << 32 | low;
    return true;
}

inline bool WireCursor::next(WireField* field) {
    if (at_ == end_) return false;
    uint64_t key = 0;
    if (!read_varint(&key)) return false;
    if (key > largest_wire_key || (key >> 3) == 0) return fail();
    field->key = static_cast<uint32_t>(key);
    field->field = static_cast<uint32_t>(key >> 3);
    field->type = static_cast<int>(key & 7);
    switch (field->type) {
        case wire_varint:
            return read_varint(&field->number);
        case wire_fixed64:
            return read_fixed64(&field->number);
        case wire_fixed32: {
            uint32_t bits = 0;
            if (!read_fixed32(&bits)) return false;
            field->number = bits;
            return true;
        }
        case wire_bytes: {
            uint64_t length = 0;
            if (!read_varint(&length)) return false;
            if (length > static_cast<uint64_t>(end_ - at_)) return fail();
            field->bytes.data = reinterpret_cast<const char*>(at_);
            field->bytes.length = static_cast<size_t>(length);
            at_ += length;
            return true;
        }
        case wire_group:
            return skip_group(field->field);
        default:
            // An end of group with no group open, or wire types 6 and 7.
            return fail();
    }
}

}  // namespace runlog

#endif
