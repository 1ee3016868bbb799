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

}  // namespace runlog

#endif
