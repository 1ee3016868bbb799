"""Event files written byte by byte: the record framing and the few protobuf
messages of an event file, encoded here in plain Python (no protobuf
package), so that the tests, the fuzzer and the benchmark can write any
encoding, a broken one too, on 2.7 as on 3.

    payload = event(wall_time=1.5, step=3, summary=[scalar('loss', 0.25)])
    data = record(payload) + record(event(session_start=True, step=0))
"""
from __future__ import absolute_import, division, print_function

import struct

CASTAGNOLI = 0x82F63B78


def _crc_table():
    table = []
    for byte in range(256):
        crc = byte
        for _ in range(8):
            crc = (crc >> 1) ^ CASTAGNOLI if crc & 1 else crc >> 1
        table.append(crc)
    return table


CRC_TABLE = _crc_table()


def crc32c(data):
    """The CRC32C of `data` (bytes), one table lookup a byte."""
    crc = 0xFFFFFFFF
    table = CRC_TABLE
    for byte in bytearray(data):
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


def masked_crc(data):
    crc = crc32c(data)
    return (((crc >> 15) | (crc << 17)) + 0xA282EAD8) & 0xFFFFFFFF


def record(payload):
    """One record: length, masked CRC32C of the length, payload, masked
    CRC32C of the payload."""
    length = struct.pack('<Q', len(payload))
    return (length + struct.pack('<I', masked_crc(length)) + payload +
            struct.pack('<I', masked_crc(payload)))


# The protobuf wire format: a key (field number and wire type) before each
# value.
VARINT, FIXED64, LENGTH_DELIMITED, START_GROUP, END_GROUP, FIXED32 = 0, 1, 2, 3, 4, 5


def varint(number):
    """A varint; negative numbers as ten bytes of two's complement, as
    int64 fields hold them."""
    number &= (1 << 64) - 1
    out = bytearray()
    while True:
        low = number & 0x7F
        number >>= 7
        if number:
            out.append(low | 0x80)
        else:
            out.append(low)
            return bytes(out)


def key(field, wire_type):
    return varint(field << 3 | wire_type)


def varint_field(field, number):
    return key(field, VARINT) + varint(number)


def double_field(field, number):
    return key(field, FIXED64) + struct.pack('<d', number)


def float_field(field, number):
    return key(field, FIXED32) + struct.pack('<f', number)


def bytes_field(field, data):
    if not isinstance(data, bytes):
        data = data.encode('utf-8')
    return key(field, LENGTH_DELIMITED) + varint(len(data)) + data


# DataType numbers of tensorflow's types.proto.
DT_FLOAT, DT_DOUBLE, DT_INT32, DT_UINT8, DT_INT16, DT_INT8, DT_STRING = 1, 2, 3, 4, 5, 6, 7
DT_INT64, DT_BOOL, DT_BFLOAT16, DT_UINT16, DT_HALF, DT_UINT32, DT_UINT64 = 9, 10, 14, 17, 19, 22, 23

# How one value of each numeric type is packed in tensor_content (float16
# by half_bits: 2.7's struct has no half floats).
CONTENT_FORMATS = {DT_FLOAT: '<f', DT_DOUBLE: '<d', DT_INT32: '<i', DT_UINT8: '<B', DT_INT16: '<h',
                   DT_INT8: '<b', DT_INT64: '<q', DT_BOOL: '<?', DT_UINT16: '<H', DT_UINT32: '<I',
                   DT_UINT64: '<Q'}


def half_bits(number):
    """The bits of a float16."""
    import numpy
    return int(numpy.array(number, dtype=numpy.float16).view(numpy.uint16))


def pack_number(dtype, number):
    """One value of a numeric type as tensor_content holds it."""
    if dtype == DT_HALF:
        return struct.pack('<H', half_bits(number))
    return struct.pack(CONTENT_FORMATS[dtype], number)


def shape(*sizes):
    """A TensorShapeProto of these dimension sizes; none for rank 0."""
    return b''.join(bytes_field(2, varint_field(1, size)) for size in sizes)


def tensor(dtype, dims=(), content=None, fields=b''):
    """A TensorProto: its dtype, shape, tensor_content and any typed value
    fields already encoded."""
    out = varint_field(1, dtype)
    if dims is not None:
        out += bytes_field(2, shape(*dims))
    if content is not None:
        out += bytes_field(4, content)
    return out + fields


def packed(field, data):
    return bytes_field(field, data)


def metadata(plugin_name, data_class=None):
    out = bytes_field(1, bytes_field(1, plugin_name))
    if data_class is not None:
        out += varint_field(4, data_class)
    return out


def value(tag, simple_value=None, tensor_proto=None, plugin=None, data_class=None, extra=b''):
    """A Summary.Value: tag, then simple_value or tensor, then metadata (a
    plugin's name, and a data class where given)."""
    out = bytes_field(1, tag)
    if simple_value is not None:
        out += float_field(2, simple_value)
    if tensor_proto is not None:
        out += bytes_field(8, tensor_proto)
    if plugin is not None:
        out += bytes_field(9, metadata(plugin, data_class))
    return out + extra


def scalar(tag, number):
    """A value as PyTorch and tensorboardX write one: simple_value."""
    return value(tag, simple_value=number)


def tensor_scalar(tag, number, first=True):
    """A value as TF2 Keras writes one: a float32 rank-0 tensor, its bytes in
    tensor_content, the scalars plugin named on the tag's first value only."""
    return value(tag, tensor_proto=tensor(DT_FLOAT, (), struct.pack('<f', number)),
                 plugin='scalars' if first else None)


def event(wall_time=None, step=None, summary=None, file_version=None, session_start=False, extra=b''):
    """An Event: wall_time, step, then file_version, summary (a list of
    encoded values) or a SessionLog START."""
    out = b''
    if wall_time is not None:
        out += double_field(1, wall_time)
    if step is not None:
        out += varint_field(2, step)
    if file_version is not None:
        out += bytes_field(3, file_version)
    if summary is not None:
        out += bytes_field(5, b''.join(bytes_field(1, entry) for entry in summary))
    if session_start:
        out += bytes_field(7, varint_field(1, 1))
    return out + extra


def version_record(wall_time=1.0):
    return record(event(wall_time=wall_time, file_version='brain.Event:2'))


def scalar_file_records(tags, steps_per_tag, first_wall_time=1.7e9, seed=0, crc=None):
    """The records of an event file of simple_value scalars, a version
    record first, then each step's value of every tag in turn (values drawn
    from `seed`), made with numpy many records at a time: the benchmark
    writes gigabytes so. `crc` is a CRC32C function of bytes (this module's
    by default; the benchmark passes the extension's). Yields bytes."""
    import numpy
    crc = crc or crc32c
    yield version_record(first_wall_time)
    generator = numpy.random.RandomState(seed)
    encoded_tags = [tag.encode('utf-8') if not isinstance(tag, bytes) else tag for tag in tags]
    widths = sorted(set(len(tag) for tag in encoded_tags))
    assert len(widths) == 1 and widths[0] < 100, 'tags of one length, under 100 bytes'
    tag_length = widths[0]
    tag_bytes = numpy.frombuffer(b''.join(encoded_tags), dtype=numpy.uint8).reshape(len(tags), tag_length)
    # A varint is 1 to 4 bytes below 2**28: the steps go in runs of one width.
    bounds = [0, 1 << 7, 1 << 14, 1 << 21, 1 << 28]
    for width in range(1, 5):
        low, high = bounds[width - 1], min(bounds[width], steps_per_tag)
        for start in range(low, high, 1 << 16):
            stop = min(high, start + (1 << 16))
            yield _scalar_block(numpy, generator, tag_bytes, numpy.arange(start, stop, dtype=numpy.int64),
                                width, first_wall_time, crc)


def _scalar_block(numpy, generator, tag_bytes, steps, width, first_wall_time, crc):
    """The records of `steps` for every tag, each step's varint `width`
    bytes long: one row of bytes a record."""
    tag_count, tag_length = tag_bytes.shape
    value_length = 2 + tag_length + 5          # tag field, simple_value field
    summary_length = 2 + value_length          # the value field
    payload_length = 9 + 1 + width + 2 + summary_length
    count = len(steps) * tag_count
    rows = numpy.zeros((count, 12 + payload_length + 4), dtype=numpy.uint8)
    length = struct.pack('<Q', payload_length)
    rows[:, 0:12] = numpy.frombuffer(length + struct.pack('<I', masked_crc(length)), dtype=numpy.uint8)
    record_steps = numpy.repeat(steps, tag_count)
    at = 12
    rows[:, at] = 0x09
    wall_times = first_wall_time + record_steps * 0.125 + numpy.tile(numpy.arange(tag_count), len(steps)) * 1e-3
    rows[:, at + 1:at + 9] = wall_times.astype('<f8').view(numpy.uint8).reshape(count, 8)
    at += 9
    rows[:, at] = 0x10
    for index in range(width):
        rows[:, at + 1 + index] = ((record_steps >> (7 * index)) & 0x7F) | (0x80 if index < width - 1 else 0)
    at += 1 + width
    rows[:, at:at + 2] = (0x2A, summary_length)
    rows[:, at + 2:at + 4] = (0x0A, value_length)
    rows[:, at + 4:at + 6] = (0x0A, tag_length)
    at += 6
    rows[:, at:at + tag_length] = numpy.tile(tag_bytes, (len(steps), 1))
    at += tag_length
    rows[:, at] = 0x15
    values = generator.standard_normal(count).astype('<f4')
    rows[:, at + 1:at + 5] = values.view(numpy.uint8).reshape(count, 4)
    footers = numpy.empty(count, dtype='<u4')
    payloads = rows[:, 12:12 + payload_length]
    for index in range(count):
        value = crc(payloads[index].tobytes())
        footers[index] = (((value >> 15) | (value << 17)) + 0xA282EAD8) & 0xFFFFFFFF
    rows[:, 12 + payload_length:] = footers.view(numpy.uint8).reshape(count, 4)
    return rows.tobytes()
