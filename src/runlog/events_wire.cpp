#include "runlog/events_wire.hpp"

namespace runlog {

namespace {

// Field numbers have 29 bits; groups nest at most as deep as protobuf's own
// parsers allow messages to.
const uint64_t largest_key = (uint64_t{1} << 32) - 1;
const int deepest_group = 100;

}  // namespace

bool WireCursor::read_varint(uint64_t* value) {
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

bool WireCursor::read_fixed32(uint32_t* value) {
    if (end_ - at_ < 4) return fail();
    *value = static_cast<uint32_t>(at_[0]) | static_cast<uint32_t>(at_[1]) << 8 |
             static_cast<uint32_t>(at_[2]) << 16 | static_cast<uint32_t>(at_[3]) << 24;
    at_ += 4;
    return true;
}

bool WireCursor::read_fixed64(uint64_t* value) {
    uint32_t low = 0;
    uint32_t high = 0;
    if (!read_fixed32(&low) || !read_fixed32(&high)) return false;
    *value = static_cast<uint64_t>(high) << 32 | low;
    return true;
}

bool WireCursor::next(WireField* field) {
    if (at_ == end_) return false;
    uint64_t key = 0;
    if (!read_varint(&key)) return false;
    if (key > largest_key || (key >> 3) == 0) return fail();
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

// Steps over a group and the groups inside it, to the end key of its own
// number: a stack of the open groups' numbers, no recursion.
bool WireCursor::skip_group(uint32_t field) {
    uint32_t open[deepest_group];
    int depth = 0;
    open[depth++] = field;
    while (depth > 0) {
        uint64_t key = 0;
        if (!read_varint(&key)) return false;
        if (key > largest_key || (key >> 3) == 0) return fail();
        uint32_t number = static_cast<uint32_t>(key >> 3);
        uint64_t ignored = 0;
        switch (static_cast<int>(key & 7)) {
            case wire_varint:
                if (!read_varint(&ignored)) return false;
                break;
            case wire_fixed64:
                if (!read_fixed64(&ignored)) return false;
                break;
            case wire_fixed32: {
                uint32_t bits = 0;
                if (!read_fixed32(&bits)) return false;
                break;
            }
            case wire_bytes:
                if (!read_varint(&ignored)) return false;
                if (ignored > static_cast<uint64_t>(end_ - at_)) return fail();
                at_ += ignored;
                break;
            case wire_group:
                if (depth == deepest_group) return fail();
                open[depth++] = number;
                break;
            case wire_group_end:
                if (open[depth - 1] != number) return fail();
                --depth;
                break;
            default:
                return fail();
        }
    }
    return true;
}

}  // namespace runlog
