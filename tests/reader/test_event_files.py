"""TensorBoard event files: the records' checksums, the scalars of each
encoding, restarts, runs of several files and logdirs, held against
TensorBoard's own loader where it is installed (Python 3), and broken or
hostile files."""
from __future__ import absolute_import, division, print_function

import os
import random
import shutil
import struct
import sys

import numpy
import pytest

from log import runlog
from log.reader import event_files
from log.reader.event_files import EventRunReader, find_event_folders, read_event_run

from support import REAL_LOGS_MISSING, ROOT
from support import event_records as records
from support.event_records import event, record, scalar, tensor, value, version_record

FORMATS = os.path.normpath(os.path.join(ROOT, '..', 'shared', 'data', 'formats', 'tensorboard'))

needs_tensorboard = pytest.mark.skipif(sys.version_info[0] < 3,
                                       reason='TensorBoard, the oracle, runs on Python 3 only')


def formats_folder():
    """The real event files' folder, read in place; skips the test where it
    is not beside the checkout."""
    if not os.path.isdir(FORMATS):
        pytest.skip(REAL_LOGS_MISSING)
    return FORMATS


def write_file(directory, name, data):
    if not os.path.isdir(directory):
        os.makedirs(directory)
    path = os.path.join(directory, name)
    with open(path, 'wb') as stream:
        stream.write(data)
    return path


def file_name(seconds, host='host'):
    return 'events.out.tfevents.%d.%s' % (seconds, host)


def points_event(step, *values, **keywords):
    return record(event(wall_time=keywords.get('wall_time', 1000.0 + step), step=step, summary=list(values)))


def points(series):
    """{tag: [(step, wall_time, value)]} of a run's series."""
    return dict((tag, list(zip(entry.steps.tolist(), entry.wall_times.tolist(), entry.values.tolist())))
                for tag, entry in series.items())


def tensorboard_points(logdir):
    """{(run, tag): [(step, wall_time, value)]} as TensorBoard serves the
    scalars of `logdir`: its multiplexer with every scalar kept and its
    restart purging on, read through the data provider its scalars plugin
    asks."""
    pytest.importorskip('tensorboard')
    from tensorboard import context
    from tensorboard.backend.event_processing import data_provider, plugin_event_multiplexer
    from tensorboard.data import provider as data
    multiplexer = plugin_event_multiplexer.EventMultiplexer(size_guidance={'tensors': 0, 'scalars': 0},
                                                            purge_orphaned_data=True)
    multiplexer.AddRunsFromDirectory(logdir)
    multiplexer.Reload()
    served = data_provider.MultiplexerDataProvider(multiplexer, logdir)
    request = context.RequestContext()
    found = {}
    for run, tags in served.list_scalars(request, experiment_id='', plugin_name='scalars').items():
        read = served.read_scalars(request, experiment_id='', plugin_name='scalars', downsample=1 << 40,
                                   run_tag_filter=data.RunTagFilter(runs=[run], tags=list(tags)))
        for tag, datums in read[run].items():
            found[run, tag] = [(datum.step, datum.wall_time, float(datum.value)) for datum in datums]
    return found


def curvedeck_points(logdir):
    """The same of curvedeck's reader: every folder of event files a run."""
    found = {}
    for folder in find_event_folders(logdir):
        run = read_event_run(folder.path)
        assert run.warnings == []
        for tag, entry in points(run.series).items():
            found[folder.name, tag] = entry
    return found


def assert_same_as_tensorboard(logdir):
    expected = tensorboard_points(logdir)
    assert expected, 'TensorBoard found no scalars in %s' % logdir
    assert curvedeck_points(logdir) == expected


# The checksum.

def reference_crc32c(data):
    return records.crc32c(data)


@pytest.mark.parametrize('way', ['table', 'instruction', 'best'])
def test_crc32c_of_every_length_and_alignment_matches_the_bitwise_reference(way):
    generator = random.Random(7)
    data = bytes(bytearray(generator.randrange(256) for _ in range(300)))
    if way == 'instruction' and 'sse4_2' not in open('/proc/cpuinfo').read():
        with pytest.raises(ValueError):
            runlog.crc32c(data, way)
        return
    # The check value of CRC32C.
    assert runlog.crc32c(b'123456789', way) == 0xE3069283
    for start in range(9):
        for length in list(range(0, 40)) + [63, 64, 65, 255, 291 - start]:
            piece = data[start:start + length]
            assert runlog.crc32c(piece, way) == reference_crc32c(piece), (start, length)


def test_crc32c_ways_agree_on_a_large_buffer():
    data = os.urandom(1 << 20) + b'\xff' * 13
    ways = ['table', 'best'] + (['instruction'] if 'sse4_2' in open('/proc/cpuinfo').read() else [])
    assert len(set(runlog.crc32c(data, way) for way in ways)) == 1


def test_crc32c_rejects_an_unknown_way():
    with pytest.raises(ValueError, match="'fast'"):
        runlog.crc32c(b'', 'fast')


# The real event files, against TensorBoard.

@needs_tensorboard
def test_the_real_event_files_give_tensorboards_points():
    assert_same_as_tensorboard(formats_folder())


@needs_tensorboard
@pytest.mark.parametrize('run', ['keras-tf2-train-validation/train', 'keras-tf2-train-validation/validation',
                                 'lightning-fit-validate-test/version_0'])
def test_each_real_event_file_alone_gives_tensorboards_points(run, tmpdir):
    for index, path in enumerate(event_files.event_files_in(os.path.join(formats_folder(), run))):
        alone = str(tmpdir.join('alone-%d' % index))
        os.makedirs(alone)
        shutil.copy(path, alone)
        assert_same_as_tensorboard(alone)


def test_the_real_files_read_as_their_readme_says():
    folder = formats_folder()
    train = read_event_run(os.path.join(folder, 'keras-tf2-train-validation', 'train'))
    assert list(train.series) == ['epoch_loss', 'epoch_accuracy', 'epoch_lr']
    assert train.series['epoch_lr'].steps.tolist() == list(range(20))
    assert train.series['epoch_lr'].values[-1] == numpy.float32(0.000125)
    fit = read_event_run(os.path.join(folder, 'lightning-fit-validate-test', 'version_0'))
    # hp_metric once a file; epoch twice a step in the fit file.
    assert fit.series['hp_metric'].values.tolist() == [-1, -1, -1]
    assert len(fit.series['epoch'].steps) == 12
    assert fit.series['test_loss'].steps.tolist() == [8595]
    assert not [tag for tag in fit.series if tag.startswith('_hparams_')]


# Files written by tensorboardX, against TensorBoard.

def tensorboardx_writer(directory, **keywords):
    tensorboardX = pytest.importorskip('tensorboardX')
    return tensorboardX.SummaryWriter(logdir=directory, **keywords)


@needs_tensorboard
def test_a_restarted_run_in_a_second_file_keeps_what_tensorboard_keeps(tmpdir):
    run = str(tmpdir.join('run'))
    first = tensorboardx_writer(run, filename_suffix='.first')
    for step in range(10):
        first.add_scalar('loss', 1.0 / (step + 1), step, walltime=100.0 + step)
        first.add_scalar('lr', 0.1, step, walltime=100.0 + step)
    first.close()
    # The run resumed from step 5 by another writer, a second later.
    os.rename(os.path.join(run, os.listdir(run)[0]), os.path.join(run, file_name(100, 'host.first')))
    second = tensorboardx_writer(run, filename_suffix='.second')
    for step in range(5, 12):
        second.add_scalar('loss', 2.0 / (step + 1), step, walltime=200.0 + step)
    second.close()
    os.rename(os.path.join(run, [name for name in os.listdir(run) if name.endswith('.second')][0]),
              os.path.join(run, file_name(101, 'host.second')))
    assert_same_as_tensorboard(str(tmpdir))
    # Without file versions TensorBoard keeps everything; steps going back
    # stay in file order.
    assert curvedeck_points(str(tmpdir))['run', 'loss'][10][0] == 5


@needs_tensorboard
def test_keras_phase_folders_and_several_runs_are_named_as_tensorboard_names_them(tmpdir):
    for run in ('a', 'b/deeper'):
        for phase in ('train', 'validation'):
            writer = tensorboardx_writer(str(tmpdir.join(run, phase)))
            for step in range(3):
                writer.add_scalar('epoch_loss', step * 0.5 + len(phase), step, walltime=10.0 + step)
            writer.close()
    writer = tensorboardx_writer(str(tmpdir))
    writer.add_scalar('top', 1.0, 0, walltime=1.0)
    writer.close()
    assert_same_as_tensorboard(str(tmpdir))
    folders = find_event_folders(str(tmpdir))
    assert [(folder.name, folder.run, folder.phase) for folder in folders] == [
        ('.', '.', None), ('a/train', 'a', 'train'), ('a/validation', 'a', 'validation'),
        ('b/deeper/train', 'b/deeper', 'train'), ('b/deeper/validation', 'b/deeper', 'validation')]


@needs_tensorboard
def test_tensorboardx_scalars_of_many_values_in_one_file(tmpdir):
    writer = tensorboardx_writer(str(tmpdir))
    generator = random.Random(3)
    for step in range(0, 3000, 3):
        writer.add_scalar('train/loss', generator.gauss(0, 1e3), step, walltime=1e9 + step * 0.25)
        if step % 30 == 0:
            writer.add_scalars('eval', {'top1': generator.random(), 'top5': generator.random()}, step,
                               walltime=1e9 + step)
        if step % 300 == 0:
            writer.add_histogram('weights', numpy.arange(10.0) * step, step)
            writer.add_text('note', 'step %d' % step, step)
    writer.close()
    assert_same_as_tensorboard(str(tmpdir))


@needs_tensorboard
def test_the_benchmarks_generated_files_give_tensorboards_points(tmpdir):
    data = b''.join(records.scalar_file_records(['loss_a', 'loss_b', 'lr_abc'], 20000, seed=4))
    write_file(str(tmpdir), file_name(1), data)
    assert_same_as_tensorboard(str(tmpdir))


def test_the_benchmarks_generated_files_hold_every_step_of_every_tag(tmpdir):
    data = b''.join(records.scalar_file_records(['a', 'b'], 20000, crc=lambda data: runlog.crc32c(data, 'best')))
    series = read_event_run(write_file(str(tmpdir), file_name(1), data)).series
    assert series['b'].steps.tolist() == list(range(20000))
    assert series['a'].wall_times[-1] == 1.7e9 + 19999 * 0.125


# Every scalar encoding, and TensorBoard's rules, in files written byte by byte.

ENCODED_NUMBERS = [
    (records.DT_FLOAT, 1.5), (records.DT_DOUBLE, 0.1), (records.DT_INT32, -3), (records.DT_UINT8, 200),
    (records.DT_INT16, -300), (records.DT_INT8, -4), (records.DT_INT64, -2 ** 40 - 1), (records.DT_BOOL, True),
    (records.DT_UINT16, 60000), (records.DT_HALF, -0.333251953125),
]

# The field of the typed values of each type, and how one value is written.
TYPED_FIELDS = {
    records.DT_FLOAT: (5, lambda number: struct.pack('<f', number)),
    records.DT_DOUBLE: (6, lambda number: struct.pack('<d', number)),
    records.DT_INT32: (7, records.varint), records.DT_UINT8: (7, records.varint),
    records.DT_INT16: (7, records.varint), records.DT_INT8: (7, records.varint),
    records.DT_UINT16: (7, records.varint), records.DT_INT64: (10, records.varint),
    records.DT_BOOL: (11, lambda number: records.varint(int(number))),
    records.DT_HALF: (13, lambda number: records.varint(records.half_bits(number))),
    records.DT_BFLOAT16: (13, records.varint),
    records.DT_UINT32: (16, records.varint), records.DT_UINT64: (17, records.varint),
}


def encodings_file(directory):
    """A tag for each numeric type in tensor_content, in its typed field
    packed, and in its typed field one value a field."""
    data = version_record()
    for dtype, number in ENCODED_NUMBERS:
        field, encode = TYPED_FIELDS[dtype]
        content = records.pack_number(dtype, number)
        one_value = (records.key(field, records.VARINT) + encode(number) if field in (7, 10, 11, 13) else
                     records.key(field, records.FIXED32 if field == 5 else records.FIXED64) + encode(number))
        for form, proto in (('content', tensor(dtype, (), content)),
                            ('packed', tensor(dtype, (), fields=records.packed(field, encode(number)))),
                            ('unpacked', tensor(dtype, (), fields=one_value)),
                            ('shape_1x1', tensor(dtype, (1, 1), content))):
            for step in (1, 2):
                data += points_event(step, value('%s_%d' % (form, dtype), tensor_proto=proto,
                                                 plugin='scalars' if step == 1 else None))
    return write_file(directory, file_name(1), data)


@needs_tensorboard
def test_every_numeric_encoding_gives_tensorboards_numbers(tmpdir):
    encodings_file(str(tmpdir))
    assert_same_as_tensorboard(str(tmpdir))


def test_every_numeric_encoding_gives_its_number(tmpdir):
    series = read_event_run(encodings_file(str(tmpdir))).series
    assert len(series) == len(ENCODED_NUMBERS) * 4
    for dtype, number in ENCODED_NUMBERS:
        expected = float(numpy.float32(number)) if dtype == records.DT_FLOAT else float(number)
        for form in ('content', 'packed', 'unpacked', 'shape_1x1'):
            assert series['%s_%d' % (form, dtype)].values.tolist() == [expected, expected], (form, dtype)


@pytest.mark.parametrize('dtype, bits, expected', [
    # Types TensorBoard's loader cannot read: taken for what they hold.
    (records.DT_BFLOAT16, 0x3FC0, 1.5), (records.DT_BFLOAT16, 0xC2F7, -123.5),
    (records.DT_UINT32, 4000000000, 4000000000.0), (records.DT_UINT64, 2 ** 64 - 1, 2.0 ** 64),
])
def test_types_beyond_tensorboards_give_their_number(dtype, bits, expected, tmpdir):
    field, encode = TYPED_FIELDS[dtype]
    data = version_record() + points_event(
        3, value('x', tensor_proto=tensor(dtype, (), fields=records.packed(field, encode(bits))), plugin='scalars'))
    assert read_event_run(write_file(str(tmpdir), file_name(1), data)).series['x'].values.tolist() == [expected]


def float_tensor(number, dims=()):
    return tensor(records.DT_FLOAT, dims, struct.pack('<f', number))


def plugin_rules_files(directory):
    """Tags whose plugin TensorBoard decides by their first value with
    metadata in each file, and tensors that are no scalar."""
    first = write_file(directory, file_name(1), version_record() + b''.join([
        # Metadata on a later value of the same file does not count.
        points_event(1, value('late_metadata', tensor_proto=float_tensor(1.0))),
        points_event(2, value('late_metadata', tensor_proto=float_tensor(2.0), plugin='scalars')),
        # Nor does a simple_value after a value without metadata.
        points_event(1, value('late_simple', tensor_proto=float_tensor(1.0))),
        points_event(2, scalar('late_simple', 2.0)),
        # A first simple_value is a scalar whatever its metadata says.
        points_event(1, value('simple_of_other_plugin', simple_value=5.0, plugin='text')),
        points_event(2, value('simple_of_other_plugin', tensor_proto=float_tensor(6.0), plugin='text')),
        # Metadata alone names the plugin for the values after it.
        points_event(0, value('metadata_first', plugin='scalars')),
        points_event(1, value('metadata_first', tensor_proto=float_tensor(1.0))),
        points_event(0, value('hparams_first', plugin='hparams')),
        points_event(1, scalar('hparams_first', 1.0)),
        # A data class said: the scalar one, or another.
        points_event(1, value('said_scalar', tensor_proto=float_tensor(1.0), plugin='scalars', data_class=1)),
        points_event(1, value('said_tensor', tensor_proto=float_tensor(1.0), plugin='scalars', data_class=2)),
        # No metadata ever: no scalar.
        points_event(1, value('no_metadata', tensor_proto=float_tensor(1.0))),
        # A tag of another plugin, then one without values.
        points_event(1, value('image', plugin='images',
                              extra=records.bytes_field(4, records.bytes_field(4, b'\x89PNG' * 50)))),
        points_event(1, value('vector', tensor_proto=float_tensor(1.0, (2,)), plugin='histograms')),
        points_event(1, value('spread', tensor_proto=tensor(records.DT_DOUBLE, (3,), b'\0' * 24))),
    ]))
    # In a later file, the first value of a tag carries its metadata again.
    write_file(directory, file_name(2), version_record() + b''.join([
        points_event(3, value('late_metadata', tensor_proto=float_tensor(3.0), plugin='scalars')),
        points_event(3, value('no_metadata', tensor_proto=float_tensor(3.0), plugin='scalars')),
        points_event(3, value('simple_of_other_plugin', tensor_proto=float_tensor(7.0), plugin='scalars')),
    ]))
    return first


@needs_tensorboard
def test_the_plugin_of_a_tag_is_decided_as_tensorboard_decides_it(tmpdir):
    plugin_rules_files(str(tmpdir))
    assert_same_as_tensorboard(str(tmpdir))


def test_the_plugin_of_a_tag_is_named_by_its_first_metadata(tmpdir):
    plugin_rules_files(str(tmpdir))
    series = read_event_run(str(tmpdir)).series
    assert sorted(series) == ['metadata_first', 'no_metadata', 'said_scalar', 'simple_of_other_plugin']
    assert series['no_metadata'].values.tolist() == [1.0, 3.0]
    assert series['simple_of_other_plugin'].values.tolist() == [5.0, 6.0, 7.0]


def restart_files(directory, version):
    """Two tags that a restart takes back to step 4, once in the same file and
    once in a second file, and a tag that goes on."""
    head = record(event(wall_time=1.0, file_version=version)) if version else b''
    data = head + b''.join(points_event(step, scalar('a', step), scalar('b', -step)) for step in range(10))
    data += points_event(4, scalar('a', 40.0)) + points_event(12, scalar('c', 1.0))
    data += record(event(wall_time=5.0, step=2, session_start=True)) + points_event(5, scalar('a', 50.0))
    write_file(directory, file_name(1), data)
    write_file(directory, file_name(2), head + points_event(3, scalar('b', 30.0), scalar('c', 3.0)) +
               points_event(3, scalar('a', 31.0)))


@needs_tensorboard
@pytest.mark.parametrize('version', [None, 'brain.Event:1', 'brain.Event:2', 'brain.Event:x'])
def test_a_restart_purges_what_tensorboard_purges(version, tmpdir):
    restart_files(str(tmpdir), version)
    assert_same_as_tensorboard(str(tmpdir))


@pytest.mark.parametrize('version, expected_a, expected_b', [
    # Before version 2, a step below the last summary's drops the event's
    # tags from that step on; from version 2 on nothing is dropped, nor by a
    # session's start.
    (None, [0, 1, 2, 3, 4, 5, 3], [0, 1, 2, 3]),
    ('brain.Event:1', [0, 1, 2, 3, 4, 5, 3], [0, 1, 2, 3]),
    ('brain.Event:2', list(range(10)) + [4, 5, 3], list(range(10)) + [3]),
])
def test_a_restart_purges_by_the_file_version(version, expected_a, expected_b, tmpdir):
    restart_files(str(tmpdir), version)
    series = read_event_run(str(tmpdir)).series
    assert series['a'].steps.tolist() == expected_a
    assert series['b'].steps.tolist() == expected_b


def test_a_purge_reaches_points_of_an_earlier_poll(tmpdir):
    path = write_file(str(tmpdir), file_name(1),
                      b''.join(points_event(step, scalar('a', step)) for step in range(6)))
    events = EventRunReader(str(tmpdir))
    assert events.poll()
    with open(path, 'ab') as stream:
        stream.write(points_event(2, scalar('a', 20.0)) + points_event(3, scalar('a', 30.0)))
    assert events.poll()
    assert events.series['a'].steps.tolist() == [0, 1, 2, 3]
    assert events.series['a'].values.tolist() == [0, 1, 20, 30]


# Files that are cut, broken or hostile.

def three_points_file(directory):
    data = version_record() + b''.join(points_event(step, scalar('loss', step * 0.5)) for step in range(3))
    return write_file(directory, file_name(1), data), data


def test_a_record_still_being_written_is_left_for_the_next_poll(tmpdir):
    path, data = three_points_file(str(tmpdir))
    last_start = len(data) - len(points_event(2, scalar('loss', 1.0)))
    for cut in (last_start + 5, last_start + 12, len(data) - 1):
        write_file(str(tmpdir), file_name(1), data[:cut])
        events = EventRunReader(str(tmpdir))
        events.poll()
        assert events.series['loss'].steps.tolist() == [0, 1]
        assert events.warnings == []
        with open(path, 'ab') as stream:
            stream.write(data[cut:])
        assert events.poll()
        assert events.series['loss'].steps.tolist() == [0, 1, 2]


@pytest.mark.parametrize('cut, message', [
    (5, 'the last record is cut short by the end of the file'),
    (-3, "the record's length (%d bytes) runs past the end of the file"),
])
def test_a_cut_last_record_is_a_warning_when_the_file_is_read_whole(cut, message, tmpdir):
    path, data = three_points_file(str(tmpdir))
    last = points_event(2, scalar('loss', 1.0))
    offset = len(data) - len(last)
    write_file(str(tmpdir), file_name(1), data[:offset + cut] if cut > 0 else data[:cut])
    run = read_event_run(path)
    assert run.series['loss'].steps.tolist() == [0, 1]
    message = message % (len(last) - 16) if '%d' in message else message
    assert [str(warning) for warning in run.warnings] == [
        '%s: byte %d: %s; the file is read up to there' % (path, offset, message)]


@pytest.mark.parametrize('where, message', [
    (3, "the record's length fails its checksum"),
    (9, "the record's length fails its checksum"),
    (14, "the record's data fails its checksum"),
    (-2, "the record's data fails its checksum"),
])
def test_a_checksum_that_fails_stops_the_file_there_with_a_warning(where, message, tmpdir):
    path, data = three_points_file(str(tmpdir))
    second = len(version_record()) + len(points_event(0, scalar('loss', 0.0)))
    third = second + len(points_event(1, scalar('loss', 0.5)))
    broken = bytearray(data)
    broken[(second + where) if where >= 0 else (third + where)] ^= 0x10
    write_file(str(tmpdir), file_name(1), bytes(broken))
    run = read_event_run(path)
    assert run.series['loss'].steps.tolist() == [0]
    assert run.warnings == [event_files.EventWarning(path, second, message)]


@pytest.mark.parametrize('length', [2 ** 31, 2 ** 40, 2 ** 64 - 1])
def test_a_length_that_claims_gigabytes_is_never_allocated(length, tmpdir):
    path, data = three_points_file(str(tmpdir))
    header = struct.pack('<Q', length)
    huge = header + struct.pack('<I', records.masked_crc(header)) + b'\0' * 64
    write_file(str(tmpdir), file_name(1), data + huge)
    events = EventRunReader(path)
    events.poll()
    # Still being written, as far as a poll can tell...
    assert events.warnings == [] and len(events.series['loss'].steps) == 3
    # ...and broken once the file is complete.
    run = read_event_run(path)
    assert run.warnings[0].offset == len(data)
    assert 'runs past the end of the file' in run.warnings[0].message


@pytest.mark.parametrize('payload', [
    b'\x0a',                                  # a field cut short
    b'\x2a\x05\x0a\x03\x0a\x01',              # a summary whose value runs past it
    b'\x10' + b'\xff' * 11,                   # a varint of eleven bytes
    b'\x0b' * 101 + b'\x0c' * 101,            # groups deeper than any parser takes
    b'\x0f\x00',                              # wire type 7
    b'\x00\x00',                              # field number 0
    b'\x2a\x04\x0a\x02\x42\x05',              # a tensor whose length runs past it
])
def test_bytes_that_are_no_event_stop_the_file_with_a_warning(payload, tmpdir):
    path, data = three_points_file(str(tmpdir))
    write_file(str(tmpdir), file_name(1), data + record(payload) + points_event(5, scalar('loss', 1.0)))
    run = read_event_run(path)
    assert run.series['loss'].steps.tolist() == [0, 1, 2]
    assert [(warning.offset, warning.message) for warning in run.warnings] == [
        (len(data), 'the record holds no event')]


@pytest.mark.parametrize('extra', [
    records.varint_field(99, 5),                              # unknown fields of every wire type
    records.key(98, records.FIXED64) + b'\0' * 8,
    records.key(97, records.FIXED32) + b'\0' * 4,
    records.bytes_field(96, b'\xff' * 40),
    records.key(95, records.START_GROUP) + records.varint_field(1, 3) + records.key(94, records.START_GROUP) +
    records.key(94, records.END_GROUP) + records.key(95, records.END_GROUP),
    records.key(1, records.VARINT) + records.varint(7),       # a known field of another wire type
])
def test_unknown_fields_are_stepped_over(extra, tmpdir):
    data = version_record() + record(event(wall_time=2.5, step=3, summary=[scalar('x', 1.0)], extra=extra))
    series = read_event_run(write_file(str(tmpdir), file_name(1), data)).series
    assert points(series) == {'x': [(3, 2.5, 1.0)]}


def test_a_negative_step_and_several_values_in_one_event(tmpdir):
    data = version_record() + record(event(wall_time=2.0, step=-7, summary=[scalar('x', 1.0), scalar('y', 2.0)]))
    series = read_event_run(write_file(str(tmpdir), file_name(1), data)).series
    assert points(series) == {'x': [(-7, 2.0, 1.0)], 'y': [(-7, 2.0, 2.0)]}


LONG_TAG = 'a/' + 'long' * 40  # its length takes a varint of two bytes


@pytest.mark.parametrize('payload', [
    # The writers' own layout, which the reader reads first.
    event(wall_time=2.5, step=3, summary=[scalar('x', 1.5), scalar(LONG_TAG, 2.5)]),
    # The same fields in other orders and splits, which a protobuf parser reads alike.
    records.varint_field(2, 3) + event(wall_time=2.5, summary=[scalar('x', 1.5), scalar(LONG_TAG, 2.5)]),
    event(summary=[scalar('x', 1.5), scalar(LONG_TAG, 2.5)]) + event(wall_time=2.5, step=3),
    event(wall_time=2.5, step=3, summary=[scalar('x', 1.5)]) + event(summary=[scalar(LONG_TAG, 2.5)]),
    event(wall_time=2.5, step=3, summary=[value('x', simple_value=9.0) + records.float_field(2, 1.5),
                                          records.float_field(2, 2.5) + records.bytes_field(1, LONG_TAG)]),
    event(wall_time=2.5, step=3, summary=[value('x', simple_value=1.5, plugin='scalars'),
                                          value(LONG_TAG, simple_value=2.5, extra=records.varint_field(99, 1))]),
    event(wall_time=2.5, step=4, summary=[scalar('x', 1.5), scalar(LONG_TAG, 2.5)]) + records.varint_field(2, 3),
])
def test_every_layout_of_the_same_fields_gives_the_same_points(payload, tmpdir):
    data = version_record() + record(payload)
    series = read_event_run(write_file(str(tmpdir), file_name(1), data)).series
    assert points(series) == {'x': [(3, 2.5, 1.5)], LONG_TAG: [(3, 2.5, 2.5)]}


@pytest.mark.parametrize('payload', [
    event(wall_time=2.5, step=3, summary=[scalar('x', 1.5)])[:-1],            # the value cut short
    event(wall_time=2.5, step=3, summary=[scalar('x', 1.5)]) + b'\x0a',       # a field cut short after it
    event(wall_time=2.5, step=3, summary=[records.bytes_field(1, 'x') + b'\x15\x00']),
])
def test_the_writers_layout_broken_is_no_event(payload, tmpdir):
    path = write_file(str(tmpdir), file_name(1), version_record() + record(payload))
    assert [warning.message for warning in read_event_run(path).warnings] == ['the record holds no event']


def test_files_are_read_in_the_order_they_were_written(tmpdir):
    for seconds in (99, 100, 1000):
        write_file(str(tmpdir), file_name(seconds), points_event(seconds, scalar('x', seconds)))
    write_file(str(tmpdir), 'not-an-event-file', b'junk')
    assert read_event_run(str(tmpdir)).series['x'].steps.tolist() == [99, 100, 1000]


def test_a_replaced_file_is_read_again_from_the_start(tmpdir):
    path, data = three_points_file(str(tmpdir))
    events = EventRunReader(str(tmpdir))
    events.poll()
    os.remove(path)
    write_file(str(tmpdir), file_name(1), version_record() + points_event(7, scalar('loss', 7.0)))
    assert events.poll()
    assert events.series['loss'].steps.tolist() == [7]


def test_a_scan_from_an_offset_reads_the_records_after_it(tmpdir):
    path, data = three_points_file(str(tmpdir))
    reader = runlog.EventReader()
    with open(path, 'rb') as stream:
        start = len(version_record()) + len(points_event(0, scalar('loss', 0.0)))
        scan = reader.scan(stream.fileno(), start, True, 1)
    assert scan.end == len(data) and scan.problem is None and scan.purges == []
    [(tag, plugin, steps, wall_times, values)] = scan.series
    assert (tag, plugin) == ('loss', 'scalars')
    assert numpy.frombuffer(steps, dtype=numpy.int64).tolist() == [1, 2]


@pytest.mark.parametrize('arguments, error', [
    ((0, -1, True, 1), ValueError), ((0, 0, True, 0), ValueError), ((-1, 0, True, 1), OSError),
])
def test_a_scan_refuses_bad_arguments(arguments, error):
    with pytest.raises(error):
        runlog.EventReader().scan(*arguments)


# Long files, decoded by several threads over stretches of records.

def fast_record(payload):
    """record(), with the extension's CRC32C: a long file is written fast."""
    length = struct.pack('<Q', len(payload))

    def masked(data):
        crc = runlog.crc32c(data, 'table')
        return struct.pack('<I', (((crc >> 15) | (crc << 17)) + 0xA282EAD8) & 0xFFFFFFFF)
    return length + masked(length) + payload + masked(payload)


def long_file(directory, version, damage):
    """About 20 MB, more than a block of the threads' reading: four tags step
    after step, then a new tag, an image, a tensor of the scalars plugin and a
    step going back, then four more tags from step 0 again, and the same
    four from step 0 once more."""
    crc = lambda data: runlog.crc32c(data, 'table')
    first = list(records.scalar_file_records(['train/loss', 'train/lr_0', 'eval/top_1', 'eval/loss_'],
                                             70000, crc=crc))
    head = [fast_record(event(wall_time=1.0, file_version=version))] if version else []
    middle = [fast_record(event(wall_time=2.0, step=70000, summary=[scalar('late', 1.0)])),
              fast_record(event(wall_time=2.0, step=70001, summary=[value('image', plugin='images')])),
              fast_record(event(wall_time=2.0, step=70001, summary=[
                  value('tensor', tensor_proto=tensor(1, content=struct.pack('<f', 2.5)), plugin='scalars',
                        data_class=1), scalar('late', 3.0)])),
              fast_record(event(wall_time=3.0, step=100, summary=[scalar('train/loss', -1.0), scalar('late', 4.0)]))]
    second = list(records.scalar_file_records(['valid/acc1', 'valid/acc5', 'valid/loss', 'train/loss'],
                                              30000, seed=1, crc=crc))[1:]
    third = list(records.scalar_file_records(['valid/acc1', 'valid/acc5', 'valid/loss', 'train/loss'],
                                             5000, seed=2, crc=crc))[1:]
    data = bytearray(b''.join(head + first[1:] + middle + second + third))
    if damage == 'flipped':
        data[len(data) * 3 // 4] ^= 0x40
    cut = len(data) - 7 if damage == 'cut' else len(data)
    return write_file(directory, file_name(1), bytes(data[:cut]))


def scan_whole(path, threads, finish=True):
    """A whole file's EventScan, every buffer made a list."""
    with open(path, 'rb') as stream:
        scan = runlog.EventReader().scan(stream.fileno(), 0, finish, 1, threads)
    series = [(tag, plugin) + tuple(numpy.frombuffer(column, dtype=dtype).tolist() for column, dtype in
                                    zip(columns, ['<i8', '<f8', '<f8']))
              for tag, plugin, columns in ((entry[0], entry[1], entry[2:]) for entry in scan.series)]
    return scan.end, scan.problem, series, scan.purges


@pytest.mark.parametrize('version, damage', [
    ('brain.Event:2', None),
    (None, None),          # a step going back purges
    ('brain.Event:1', 'flipped'),
    ('brain.Event:2', 'cut'),
])
def test_threads_give_the_points_of_one_thread_over_stretch_and_block_ends(version, damage, tmpdir):
    path = long_file(str(tmpdir), version, damage)
    alone = scan_whole(path, 1, finish=damage != 'cut')
    assert sum(len(entry[2]) for entry in alone[2]) > 200000
    assert (alone[1] is not None) == (damage == 'flipped')
    for threads in (0, 3):
        assert scan_whole(path, threads, finish=damage != 'cut') == alone


# Records of megabytes that are no scalar, between the scalars.

def big_records_file(directory):
    """Scalars, with between them the records TensorFlow and Keras write
    that are no scalar: a graph of 3 MB, a model's config of 1 MB (a
    string tensor of the graph_keras_model plugin) and a meta graph of 2 MB;
    the scalar tensors of Keras beside them."""
    pattern = bytes(bytearray(range(256)))
    graph = records.bytes_field(4, pattern * (3 << 12))
    config = value('keras', tensor_proto=tensor(records.DT_STRING, (), fields=records.bytes_field(
        8, b'{"class_name": "Sequential"}' * (1 << 15))), plugin='graph_keras_model')
    meta_graph = records.bytes_field(9, pattern * (2 << 12))
    data = [fast_record(event(wall_time=1.0, file_version='brain.Event:2'))]
    for step in range(9):
        if step == 3:
            data.append(fast_record(event(wall_time=2.0, extra=graph)))
        if step == 5:
            data.append(fast_record(event(wall_time=3.0, step=0, summary=[config])))
        if step == 7:
            data.append(fast_record(event(wall_time=4.0, extra=meta_graph)))
        data.append(fast_record(event(wall_time=10.0 + step, step=step, summary=[
            scalar('loss', 1.0 / (step + 1)),
            records.tensor_scalar('epoch_loss', 2.0 / (step + 1), first=step == 0)])))
    path = write_file(directory, file_name(1), b''.join(data))
    assert os.path.getsize(path) > 5 << 20
    return path


def test_records_of_megabytes_that_are_no_scalar_are_passed_over(tmpdir):
    run = read_event_run(big_records_file(str(tmpdir)))
    assert run.warnings == []
    assert points(run.series) == {
        'loss': [(step, 10.0 + step, float(numpy.float32(1.0 / (step + 1)))) for step in range(9)],
        'epoch_loss': [(step, 10.0 + step, float(numpy.float32(2.0 / (step + 1))))
                       for step in range(9)]}


@needs_tensorboard
def test_records_of_megabytes_that_are_no_scalar_give_tensorboards_points(tmpdir):
    big_records_file(str(tmpdir))
    assert_same_as_tensorboard(str(tmpdir))


def test_records_inside_records_never_mislead_the_threads(tmpdir):
    """Each thread but the first guesses where its first record starts; in
    a file whose events carry whole runs of framed records in a field the
    reader steps over, most guesses land on those, and the points must
    still be the file's own."""
    crc = lambda data: runlog.crc32c(data, 'table')
    inner = b''.join(fast_record(event(wall_time=9.0, step=step, summary=[scalar('inner', -1.0)]))
                     for step in range(2000))
    outer = [fast_record(event(wall_time=1.0, file_version='brain.Event:2'))]
    for step in range(400):
        outer.append(fast_record(event(wall_time=2.0 + step, step=step, summary=[scalar('outer', step)],
                                       extra=records.bytes_field(96, inner))))
    plain = list(records.scalar_file_records(['plain'], 100000, crc=crc))[1:]
    path = write_file(str(tmpdir), file_name(1), b''.join(outer + plain + outer[1:]))
    alone = scan_whole(path, 1)
    tags = [entry[0] for entry in alone[2]]
    assert tags == ['outer', 'plain'] and alone[1] is None and alone[3] == []
    assert len(alone[2][0][2]) == 800 and len(alone[2][1][2]) == 100000
    for threads in (0, 3, 7):
        assert scan_whole(path, threads) == alone


# With the other plugin's value, events of eight values at most and of more.
@pytest.mark.parametrize('values_per_event', [3, 7, 8, 12])
def test_many_values_an_event_and_tags_of_another_plugin_over_threads(values_per_event, tmpdir):
    tags = ['tag%02d' % number for number in range(values_per_event)]
    head = [fast_record(event(wall_time=1.0, file_version='brain.Event:2')),
            fast_record(event(wall_time=1.0, step=0, summary=[value('picture', plugin='images')]))]
    body = [fast_record(event(wall_time=2.0 + step, step=step,
                              summary=[scalar(tag, step + offset) for offset, tag in enumerate(tags)] +
                              [scalar('picture', -1.0)]))
            for step in range(1, 300000 // values_per_event)]
    path = write_file(str(tmpdir), file_name(1), b''.join(head + body))
    alone = scan_whole(path, 1)
    assert [entry[:2] for entry in alone[2]] == [('picture', 'other')] + [(tag, 'scalars') for tag in tags]
    assert alone[2][0][2] == [] and alone[2][-1][2] == list(range(1, len(body) + 1))
    assert alone[2][-1][4] == [float(step + values_per_event - 1) for step in range(1, len(body) + 1)]
    for threads in (0, 3):
        assert scan_whole(path, threads) == alone


def test_tags_that_differ_in_one_byte_keep_their_own_points_over_threads(tmpdir):
    """Tags of each length from 1 to 20 bytes, each differing from the others
    of its length in one byte, logged in a new order at every step."""
    tags = []
    steps = 400
    for length in range(1, 21):
        tags.extend('x' * place + 'y' + 'x' * (length - place - 1) for place in range(length))
    shuffled = random.Random(3)
    body = [fast_record(event(wall_time=1.0, file_version='brain.Event:2'))]
    for step in range(steps):
        order = list(range(len(tags)))
        shuffled.shuffle(order)
        body.extend(fast_record(event(wall_time=2.0, step=step, summary=[scalar(tags[index], step * 1000 + index)]))
                    for index in order)
    path = write_file(str(tmpdir), file_name(1), b''.join(body))
    assert os.path.getsize(path) > 4 << 20
    for threads in (1, 0, 3):
        series = dict((entry[0], entry) for entry in scan_whole(path, threads)[2])
        assert sorted(series) == sorted(tags)
        for index, tag in enumerate(tags):
            assert series[tag][2] == list(range(steps))
            assert series[tag][4] == [float(step * 1000 + index) for step in range(steps)]


@pytest.mark.parametrize('place', [0, 8, 12, -1], ids=['length', 'length-checksum', 'payload', 'payload-checksum'])
def test_a_broken_record_amid_a_threads_stretch_stops_where_one_thread_stops(place, tmpdir):
    crc = lambda data: runlog.crc32c(data, 'table')
    blocks = list(records.scalar_file_records(['a/loss', 'a/rate'], 150000, crc=crc))
    data = bytearray(b''.join(blocks))
    # A record of the middle of the file: the lengths walked from the start to it.
    at, middle = 0, len(data) // 2
    while True:
        total = 16 + struct.unpack_from('<Q', data, at)[0]
        if at + total > middle:
            break
        at += total
    data[at + (place if place >= 0 else total - 1)] ^= 0x01
    path = write_file(str(tmpdir), file_name(1), bytes(data))
    alone = scan_whole(path, 1)
    message = 'length fails' if place in (0, 8) else 'data fails'
    assert alone[1][0] == at and message in alone[1][1] and alone[0] == at
    for threads in (0, 3):
        assert scan_whole(path, threads) == alone
