// The Event messages of an event file, decoded by hand: only what a
// scalar needs (wall time, step, the file version and each summary value's
// tag, number and plugin), every other field stepped over undecoded.
// Nothing here touches the interpreter.
#ifndef RUNLOG_EVENTS_DECODE_HPP
#define RUNLOG_EVENTS_DECODE_HPP

#include <cstddef>
#include <cstdint>

#include "runlog/events_wire.hpp"

namespace runlog {

// The Event fields of the `what` oneof that the reader tells apart.
enum EventKind { event_other = 0, event_file_version = 3, event_summary = 5 };

// One Event as its first pass finds it.
struct EventHeader {
    double wall_time = 0;
    int64_t step = 0;
    // The field of the `what` oneof that came last (it is the one that
    // holds), event_other for the others and for none.
    int kind = event_other;
    Bytes file_version;
    // Where the summary begins: a oneof field after a summary clears it, so
    // only the summary fields from here on count.
    size_t summary_from = 0;
    // In the writers' own layout the summary is one field that ends the
    // event: where its values begin; 0 for any other layout.
    size_t plain_values_from = 0;
};

// One Summary.Value, as far as the reader needs it.
struct SummaryValue {
    Bytes tag;
    // The tag the value's points go under: the tag, or for a tensor without
    // one the node name, as old writers named tensor summaries.
    Bytes point_tag;
    bool has_metadata = false;
    Bytes plugin_name;
    uint64_t data_class = 0;  // the metadata's DataClass, 0 for unknown
    // Whether it is a simple_value (which stands for the scalars plugin
    // whatever its metadata says).
    bool simple = false;
    // A number when it holds one: a simple_value, or a tensor of a numeric
    // type with one element.
    bool has_number = false;
    double number = 0;
};

// The first pass over an Event; false when the bytes are no message.
bool decode_event_header(const char* payload, size_t length, EventHeader* header);

// Calls visit(value) for each value of the Event's summary, in order, while
// it returns true; false when the bytes are no message (or visit said stop).
template <class Visit>
bool for_each_summary_value(const char* payload, size_t length, const EventHeader& header, Visit visit);

// One Summary.Value; false when its bytes are no message.
bool decode_summary_value(const Bytes& bytes, SummaryValue* value);
// One Summary.Value in the writers' own layout, a tag and a simple_value in
// this order and nothing else: its tag and number; false for any other
// bytes, with nothing set (decode_summary_value reads those). Inline: it is
// most of what a thread does with a value.
inline bool read_plain_value(const Bytes& bytes, Bytes* tag, double* number) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes.data);
    // A tag's length of one byte, the simple_value's key and four bytes.
    if (bytes.length < 7 || at[0] != wire_key(1, wire_bytes) || at[1] >= 0x80) return false;
    size_t tag_length = at[1];
    if (bytes.length != 2 + tag_length + 5 || at[2 + tag_length] != wire_key(2, wire_fixed32)) return false;
    tag->data = bytes.data + 2;
    tag->length = tag_length;
    *number = bits_to_float(load_le32(bytes.data + 2 + tag_length + 1));
    return true;
}

// The values of the summary bytes from `at` to `end`: values of a length
// of one byte (as nearly all are) stepped to here, every other field from
// the first that is not one read by the cursor, which reads the same.
template <class Visit>
bool for_each_value_of_summary(const char* at, const char* end, Visit visit) {
    while (end - at >= 2) {
        const unsigned char* key = reinterpret_cast<const unsigned char*>(at);
        size_t length = key[1];
        if (key[0] != wire_key(1, wire_bytes) || length >= 0x80 || static_cast<size_t>(end - at - 2) < length) break;
        Bytes entry;
        entry.data = at + 2;
        entry.length = length;
        SummaryValue value;
        if (!decode_summary_value(entry, &value)) return false;
        if (!visit(value)) return false;
        at += 2 + length;
    }
    WireCursor summary(at, static_cast<size_t>(end - at));
    WireField entry;
    while (summary.next(&entry)) {
        if (entry.key != wire_key(1, wire_bytes)) continue;
        SummaryValue value;
        if (!decode_summary_value(entry.bytes, &value)) return false;
        if (!visit(value)) return false;
    }
    return !summary.failed();
}

template <class Visit>
bool for_each_summary_value(const char* payload, size_t length, const EventHeader& header, Visit visit) {
    if (header.plain_values_from != 0)
        return for_each_value_of_summary(payload + header.plain_values_from, payload + length, visit);
    WireCursor event(payload + header.summary_from, length - header.summary_from);
    WireField field;
    while (event.next(&field)) {
        if (field.key != wire_key(event_summary, wire_bytes)) continue;
        if (!for_each_value_of_summary(field.bytes.data, field.bytes.data + field.bytes.length, visit)) return false;
    }
    return !event.failed();
}

}  // namespace runlog

#endif
