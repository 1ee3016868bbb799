#include "runlog/events_decode.hpp"

#include <cmath>

namespace runlog {

namespace {

// The fields of the messages read here, by number.
namespace fields {
// Event
const uint32_t wall_time = 1, step = 2;
// Summary.Value
const uint32_t tag = 1, simple_value = 2, node_name = 7, tensor = 8, metadata = 9;
// SummaryMetadata, and its PluginData
const uint32_t plugin_data = 1, data_class = 4, plugin_name = 1;
// TensorProto
const uint32_t dtype = 1, tensor_shape = 2, tensor_content = 4, float_val = 5, double_val = 6,
               int_val = 7, int64_val = 10, bool_val = 11, half_val = 13, uint32_val = 16,
               uint64_val = 17;
// TensorShapeProto, and its Dim
const uint32_t dim = 2, dim_size = 1;
}  // namespace fields

// The fields of the Event oneof (what), and those of the Summary.Value
// oneof (value) that hold no number: an image, a histogram, audio.
bool is_event_oneof(uint32_t field) { return field >= 3 && field <= 9; }
bool is_other_value(uint32_t field) { return field >= 3 && field <= 6; }

// The DataType numbers of the numeric types.
enum DataType {
    dt_float = 1, dt_double = 2, dt_int32 = 3, dt_uint8 = 4, dt_int16 = 5, dt_int8 = 6, dt_int64 = 9,
    dt_bool = 10, dt_bfloat16 = 14, dt_uint16 = 17, dt_half = 19, dt_uint32 = 22, dt_uint64 = 23
};

// One list of a tensor's typed values: how many it holds and the first,
// as the bits it came in.
struct TypedValues {
    uint64_t count = 0;
    uint64_t first = 0;
    void add(uint64_t bits) {
        if (count++ == 0) first = bits;
    }
};

// What a TensorProto holds, merged over its occurrences as protobuf merges
// a message that comes more than once.
struct TensorFacts {
    uint64_t dtype = 0;
    bool one_element = true;  // every dimension of size 1 (none for rank 0)
    Bytes content;
    TypedValues floats, doubles, ints, int64s, bools, halves, uint32s, uint64s;
};

// The values of a repeated number field: packed into one length-delimited
// field, or one field each.
bool add_values(const WireField& field, int wire_type, TypedValues* values) {
    if (field.type == wire_type) {
        values->add(field.number);
        return true;
    }
    if (field.type != wire_bytes) return true;  // another wire type: an unknown field
    WireCursor packed(field.bytes);
    while (!packed.at_end()) {
        uint64_t bits = 0;
        bool read = false;
        if (wire_type == wire_varint) {
            read = packed.read_varint(&bits);
        } else if (wire_type == wire_fixed32) {
            uint32_t narrow = 0;
            read = packed.read_fixed32(&narrow);
            bits = narrow;
        } else {
            read = packed.read_fixed64(&bits);
        }
        if (!read) return false;
        values->add(bits);
    }
    return true;
}

bool decode_shape(const Bytes& bytes, TensorFacts* tensor) {
    WireCursor shape(bytes);
    WireField field;
    while (shape.next(&field)) {
        if (field.field != fields::dim || field.type != wire_bytes) continue;
        // A dimension without a size has size 0.
        uint64_t size = 0;
        WireCursor dim(field.bytes);
        WireField dim_field;
        while (dim.next(&dim_field)) {
            if (dim_field.field == fields::dim_size && dim_field.type == wire_varint) size = dim_field.number;
        }
        if (dim.failed()) return false;
        if (size != 1) tensor->one_element = false;
    }
    return !shape.failed();
}

bool decode_tensor(const Bytes& bytes, TensorFacts* tensor) {
    WireCursor cursor(bytes);
    WireField field;
    while (cursor.next(&field)) {
        bool ok = true;
        switch (field.field) {
            case fields::dtype:
                if (field.type == wire_varint) tensor->dtype = field.number;
                break;
            case fields::tensor_shape:
                if (field.type == wire_bytes) ok = decode_shape(field.bytes, tensor);
                break;
            case fields::tensor_content:
                if (field.type == wire_bytes) tensor->content = field.bytes;
                break;
            case fields::float_val:
                ok = add_values(field, wire_fixed32, &tensor->floats);
                break;
            case fields::double_val:
                ok = add_values(field, wire_fixed64, &tensor->doubles);
                break;
            case fields::int_val:
                ok = add_values(field, wire_varint, &tensor->ints);
                break;
            case fields::int64_val:
                ok = add_values(field, wire_varint, &tensor->int64s);
                break;
            case fields::bool_val:
                ok = add_values(field, wire_varint, &tensor->bools);
                break;
            case fields::half_val:
                ok = add_values(field, wire_varint, &tensor->halves);
                break;
            case fields::uint32_val:
                ok = add_values(field, wire_varint, &tensor->uint32s);
                break;
            case fields::uint64_val:
                ok = add_values(field, wire_varint, &tensor->uint64s);
                break;
            default:
                break;
        }
        if (!ok) return false;
    }
    return !cursor.failed();
}

double half_to_double(uint32_t bits) {
    int exponent = static_cast<int>((bits >> 10) & 0x1f);
    double mantissa = static_cast<double>(bits & 0x3ff);
    double magnitude;
    if (exponent == 0) {
        magnitude = std::ldexp(mantissa, -24);
    } else if (exponent == 31) {
        magnitude = mantissa == 0 ? HUGE_VAL : NAN;
    } else {
        magnitude = std::ldexp(mantissa + 1024, exponent - 25);
    }
    return (bits & 0x8000) ? -magnitude : magnitude;
}

double bfloat16_to_double(uint32_t bits) { return bits_to_float((bits & 0xffff) << 16); }

uint64_t load_le(const char* data, size_t length) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    uint64_t value = 0;
    for (size_t index = length; index > 0; --index) value = value << 8 | bytes[index - 1];
    return value;
}

// The bits of the tensor's one element and its width in bytes, from
// tensor_content when it has any, from the dtype's typed values otherwise
// (exactly one of them). False when it holds no single number.
bool element_bits(const TensorFacts& tensor, size_t width, const TypedValues& typed, uint64_t* bits) {
    if (tensor.content.length > 0) {
        if (tensor.content.length != width) return false;
        *bits = load_le(tensor.content.data, width);
        return true;
    }
    if (typed.count != 1) return false;
    *bits = typed.first;
    return true;
}

// The number a tensor of one element holds, as a float64; false for any
// other tensor (strings, several elements, types of no number).
bool tensor_number(const TensorFacts& tensor, double* number) {
    if (!tensor.one_element) return false;
    uint64_t bits = 0;
    switch (tensor.dtype) {
        case dt_float:
            if (!element_bits(tensor, 4, tensor.floats, &bits)) return false;
            *number = bits_to_float(static_cast<uint32_t>(bits));
            return true;
        case dt_double:
            if (!element_bits(tensor, 8, tensor.doubles, &bits)) return false;
            *number = bits_to_double(bits);
            return true;
        case dt_int32:
            if (!element_bits(tensor, 4, tensor.ints, &bits)) return false;
            *number = static_cast<int32_t>(static_cast<uint32_t>(bits));
            return true;
        case dt_uint8:
            if (!element_bits(tensor, 1, tensor.ints, &bits)) return false;
            *number = static_cast<uint8_t>(bits);
            return true;
        case dt_int16:
            if (!element_bits(tensor, 2, tensor.ints, &bits)) return false;
            *number = static_cast<int16_t>(static_cast<uint16_t>(bits));
            return true;
        case dt_int8:
            if (!element_bits(tensor, 1, tensor.ints, &bits)) return false;
            *number = static_cast<int8_t>(static_cast<uint8_t>(bits));
            return true;
        case dt_uint16:
            if (!element_bits(tensor, 2, tensor.ints, &bits)) return false;
            *number = static_cast<uint16_t>(bits);
            return true;
        case dt_int64:
            if (!element_bits(tensor, 8, tensor.int64s, &bits)) return false;
            *number = static_cast<double>(static_cast<int64_t>(bits));
            return true;
        case dt_bool:
            if (!element_bits(tensor, 1, tensor.bools, &bits)) return false;
            *number = bits != 0 ? 1.0 : 0.0;
            return true;
        case dt_half:
            if (!element_bits(tensor, 2, tensor.halves, &bits)) return false;
            *number = half_to_double(static_cast<uint32_t>(bits & 0xffff));
            return true;
        case dt_bfloat16:
            if (!element_bits(tensor, 2, tensor.halves, &bits)) return false;
            *number = bfloat16_to_double(static_cast<uint32_t>(bits));
            return true;
        case dt_uint32:
            if (!element_bits(tensor, 4, tensor.uint32s, &bits)) return false;
            *number = static_cast<uint32_t>(bits);
            return true;
        case dt_uint64:
            if (!element_bits(tensor, 8, tensor.uint64s, &bits)) return false;
            *number = static_cast<double>(bits);
            return true;
        default:
            return false;
    }
}

bool decode_metadata(const Bytes& bytes, SummaryValue* value) {
    WireCursor metadata(bytes);
    WireField field;
    while (metadata.next(&field)) {
        if (field.field == fields::data_class && field.type == wire_varint) value->data_class = field.number;
        if (field.field != fields::plugin_data || field.type != wire_bytes) continue;
        WireCursor plugin(field.bytes);
        WireField plugin_field;
        while (plugin.next(&plugin_field)) {
            if (plugin_field.field == fields::plugin_name && plugin_field.type == wire_bytes)
                value->plugin_name = plugin_field.bytes;
        }
        if (plugin.failed()) return false;
    }
    return !metadata.failed();
}

// The way every writer of scalars lays an Event out: wall_time, step, and
// a summary that ends the record, these three and nothing else. For such
// bytes the general pass below finds the same; any other layout is left to
// it, with nothing of *header set.
bool decode_plain_event_header(const char* payload, size_t length, EventHeader* header) {
    const size_t wall_time_end = 9;
    if (length <= wall_time_end || payload[0] != '\x09' || payload[wall_time_end] != '\x10') return false;
    WireCursor cursor(payload + wall_time_end + 1, length - wall_time_end - 1);
    uint64_t step = 0;
    if (!cursor.read_varint(&step)) return false;
    const char* summary_key = cursor.position();
    uint64_t summary_length = 0;
    if (cursor.at_end() || *summary_key != '\x2a') return false;
    WireCursor summary(summary_key + 1, static_cast<size_t>(payload + length - summary_key - 1));
    if (!summary.read_varint(&summary_length)) return false;
    if (summary_length != static_cast<uint64_t>(payload + length - summary.position())) return false;
    header->wall_time = bits_to_double(load_le64(payload + 1));
    header->step = static_cast<int64_t>(step);
    header->kind = event_summary;
    header->summary_from = static_cast<size_t>(summary_key - payload);
    header->plain_values_from = static_cast<size_t>(summary.position() - payload);
    return true;
}

// Apart from the writers' layout, so that its call stays short: the
// cursor's state and loop are set up only for the other layouts.
__attribute__((noinline)) bool decode_any_event_header(const char* payload, size_t length, EventHeader* header) {
    WireCursor cursor(payload, length);
    WireField field;
    const char* field_start = cursor.position();
    while (cursor.next(&field)) {
        if (field.field == fields::wall_time && field.type == wire_fixed64) {
            header->wall_time = bits_to_double(field.number);
        } else if (field.field == fields::step && field.type == wire_varint) {
            header->step = static_cast<int64_t>(field.number);
        } else if (is_event_oneof(field.field) && field.type == wire_bytes) {
            // A summary that follows another field of the oneof starts
            // afresh; one that follows a summary merges with it.
            if (field.field == event_summary && header->kind != event_summary)
                header->summary_from = static_cast<size_t>(field_start - payload);
            if (field.field == event_file_version) header->file_version = field.bytes;
            header->kind = field.field == event_summary || field.field == event_file_version
                               ? static_cast<int>(field.field)
                               : event_other;
        }
        field_start = cursor.position();
    }
    return !cursor.failed();
}

}  // namespace

bool decode_event_header(const char* payload, size_t length, EventHeader* header) {
    return decode_plain_event_header(payload, length, header) || decode_any_event_header(payload, length, header);
}

bool decode_summary_value(const Bytes& bytes, SummaryValue* value) {
    // Both tags from one local: copying the one just stored would load it
    // back as a whole before the stores of its halves land.
    Bytes tag;
    if (read_plain_value(bytes, &tag, &value->number)) {
        value->tag = tag;
        value->point_tag = tag;
        value->simple = true;
        value->has_number = true;
        return true;
    }
    // The field of the value oneof that holds: the last one.
    uint32_t kind = 0;
    float simple_value = 0;
    Bytes node_name;
    TensorFacts tensor;
    WireCursor cursor(bytes);
    WireField field;
    while (cursor.next(&field)) {
        if (field.field == fields::tag && field.type == wire_bytes) {
            value->tag = field.bytes;
        } else if (field.field == fields::node_name && field.type == wire_bytes) {
            node_name = field.bytes;
        } else if (field.field == fields::simple_value && field.type == wire_fixed32) {
            kind = fields::simple_value;
            simple_value = bits_to_float(static_cast<uint32_t>(field.number));
        } else if (field.field == fields::tensor && field.type == wire_bytes) {
            // A tensor after another field of the oneof starts afresh.
            if (kind != fields::tensor) tensor = TensorFacts();
            kind = fields::tensor;
            if (!decode_tensor(field.bytes, &tensor)) return false;
        } else if (is_other_value(field.field) && field.type == wire_bytes) {
            kind = field.field;  // an image, a histogram, audio: never decoded
        } else if (field.field == fields::metadata && field.type == wire_bytes) {
            value->has_metadata = true;
            if (!decode_metadata(field.bytes, value)) return false;
        }
    }
    if (cursor.failed()) return false;
    value->point_tag = value->tag;
    if (kind == fields::simple_value) {
        value->simple = true;
        value->has_number = true;
        value->number = simple_value;
    } else if (kind == fields::tensor) {
        if (value->tag.length == 0) value->point_tag = node_name;
        value->has_number = tensor_number(tensor, &value->number);
    }
    return true;
}

}  // namespace runlog
