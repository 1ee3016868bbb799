#include "runlog/events_wire.hpp"

namespace runlog {

namespace {

// Groups nest at most as deep as protobuf's own parsers allow messages to.
const int deepest_group = 100;

}  // namespace

// Steps over a group and the groups inside it, to the end key of its own
// number: a stack of the open groups' numbers, no recursion.
bool WireCursor::skip_group(uint32_t field) {
    uint32_t open[deepest_group];
    int depth = 0;
    open[depth++] = field;
    while (depth > 0) {
        uint64_t key = 0;
        if (!read_varint(&key)) return false;
        if (key > largest_wire_key || (key >> 3) == 0) return fail();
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
