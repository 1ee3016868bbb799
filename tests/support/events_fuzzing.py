"""Hostile event files for the event-file reader: a small file of every
encoding (and the real ones where they are beside the checkout) cut and
flipped at every byte, payloads mutated and framed again with good
checksums (so that the decoder, not the checksum, meets them), lengths that
claim gigabytes, groups nested deeper than any parser takes, bad varints
and random bytes.

Each case is drawn from its own seed, written to a file and read whole, by
a reader following it as it is written in pieces, and by scans from random
offsets; any error but an OSError is a finding.
"""
from __future__ import absolute_import, division, print_function

import os
import random
import struct

from log import runlog
from log.reader.event_files import EventRunReader, read_event_run

from support import ROOT
from support import event_records as records
from support.event_records import event, record, scalar, tensor, value, version_record

FORMATS = os.path.normpath(os.path.join(ROOT, '..', 'shared', 'data', 'formats', 'tensorboard'))


def small_file():
    """Scalars of several encodings, a histogram, a restart: about 700 bytes."""
    parts = [version_record()]
    for step in range(4):
        parts.append(record(event(wall_time=10.0 + step, step=step, summary=[
            scalar('loss', 1.0 / (step + 1)),
            value('acc', tensor_proto=tensor(records.DT_FLOAT, (), struct.pack('<f', step * 0.25)),
                  plugin='scalars' if step == 0 else None),
            value('count', tensor_proto=tensor(records.DT_INT64, (), fields=records.packed(10, records.varint(step))),
                  plugin='scalars' if step == 0 else None)])))
    parts.append(record(event(wall_time=20.0, step=2, summary=[
        value('weights', tensor_proto=tensor(records.DT_DOUBLE, (3,), b'\x01' * 24), plugin='histograms')])))
    parts.append(record(event(wall_time=21.0, step=1, summary=[scalar('loss', 9.0)])))
    return b''.join(parts)


def seed_files():
    """(name, bytes) of the files the cases start from."""
    seeds = [('small', small_file())]
    for directory, _, names in sorted(os.walk(FORMATS)):
        for name in sorted(names):
            if 'tfevents' in name:
                with open(os.path.join(directory, name), 'rb') as stream:
                    seeds.append((name, stream.read()))
    return seeds


def records_of(data):
    """The (start, payload) of each whole record of good framing."""
    found = []
    at = 0
    while at + 12 <= len(data):
        length = struct.unpack('<Q', data[at:at + 8])[0]
        if at + 16 + length > len(data):
            break
        found.append((at, data[at + 12:at + 12 + length]))
        at += 16 + length
    return found


NASTY_PAYLOADS = [
    b'\x0b' * 150 + b'\x0c' * 150,                                  # groups nested too deep
    b'\x2a' + b'\x80' * 10 + b'\x01',                               # a length varint of eleven bytes
    b'\x2a\xff\xff\xff\xff\x0f' + b'\x0a' * 8,                      # a length that runs past the payload
    b'\x12' + b'\xff' * 9 + b'\x01',                                # a step of ten bytes, every bit set
    b'\x2a\x08\x0a\x06\x42\x04\x2a\x02\x00\x00',                    # a float_val packed in two bytes
    records.bytes_field(5, records.bytes_field(1, records.bytes_field(8, records.bytes_field(2, b'\x12\x00' * 40)))),
    records.bytes_field(5, records.bytes_field(1, b'\x42' + b'\x7f' + b'\x00' * 127)),
]


def huge_length_record(length):
    header = struct.pack('<Q', length)
    return header + struct.pack('<I', records.masked_crc(header)) + b'\0' * 20


def draw_case(rng, seeds):
    """(kind, bytes) of one case."""
    name, data = rng.choice(seeds)
    kind = rng.choice(['cut', 'flipped', 'reframed', 'huge length', 'nasty', 'random payload', 'random bytes'])
    if kind == 'cut':
        return kind, data[:rng.randrange(len(data) + 1)]
    if kind == 'flipped':
        broken = bytearray(data)
        broken[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
        return kind, bytes(broken)
    found = records_of(data)
    if kind == 'reframed':
        # Payload bytes changed and framed again: the checksums pass.
        start, payload = rng.choice(found)
        mutated = bytearray(payload)
        for _ in range(rng.randrange(1, 4)):
            if mutated and rng.random() < 0.7:
                mutated[rng.randrange(len(mutated))] = rng.randrange(256)
            else:
                at = rng.randrange(len(mutated) + 1)
                mutated[at:at + rng.randrange(3)] = bytearray(rng.randrange(256) for _ in range(rng.randrange(4)))
        return kind, data[:start] + record(bytes(mutated)) + data[start + 16 + len(payload):]
    if kind == 'huge length':
        at = rng.choice([start for start, _ in found] + [len(data)])
        return kind, data[:at] + huge_length_record(rng.choice([2 ** 31, 2 ** 40, 2 ** 63, 2 ** 64 - 1])) + data[at:]
    if kind == 'nasty':
        at = rng.choice([start for start, _ in found] + [len(data)])
        return kind, data[:at] + record(rng.choice(NASTY_PAYLOADS)) + data[at:]
    if kind == 'random payload':
        return kind, version_record() + record(os.urandom(rng.choice([1, 5, 40, 300])))
    return kind, os.urandom(rng.choice([0, 1, 11, 12, 16, 100, 4000]))


def check_run(run, size):
    for series in run.series.values():
        assert len(series.steps) == len(series.wall_times) == len(series.values)
    for warning in run.warnings:
        assert 0 <= warning.offset <= size, warning


def read_case(kind, data, path, rng):
    """Reads the case's bytes every way; returns its outcome: 'read' or
    'warned'. Raises on a finding."""
    with open(path, 'wb') as stream:
        stream.write(data)
    run = read_event_run(path)
    check_run(run, len(data))
    # Written in pieces under a reader that follows it: what it has at the
    # end is what a whole read has, but for the last record of a cut file.
    follow_path = path + '.follow'
    open(follow_path, 'wb').close()
    events = EventRunReader(follow_path)
    cuts = sorted(rng.sample(range(len(data) + 1), min(len(data) + 1, rng.randrange(1, 6))))
    previous = 0
    for cut in cuts + [len(data)]:
        with open(follow_path, 'ab') as stream:
            stream.write(data[previous:cut])
        previous = cut
        events.poll()
    events.poll(finish=True)
    followed = events.series
    assert sorted(followed) == sorted(run.series), (kind, sorted(followed), sorted(run.series))
    for tag, series in run.series.items():
        assert followed[tag].steps.tolist() == series.steps.tolist()
    # Scans from anywhere, not only from record starts.
    reader = runlog.EventReader()
    fd = os.open(path, os.O_RDONLY)
    try:
        for number in range(1, 4):
            scan = reader.scan(fd, rng.randrange(len(data) + 2), rng.random() < 0.5, number)
            assert scan.problem is None or 0 <= scan.problem[0] <= len(data)
    finally:
        os.close(fd)
    return 'warned' if run.warnings else 'read'


def run_case(seed, index, directory, seeds):
    """Runs case `index` of seed `seed` in `directory`; returns its kind and
    outcome. Raises on a finding."""
    rng = random.Random(seed * 1000003 + index)
    kind, data = draw_case(rng, seeds)
    return kind, read_case(kind, data, os.path.join(directory, 'events.out.tfevents.1.case'), rng)


def every_cut_and_flip(data):
    """The cases that cut `data` at each byte and flip a bit of each byte."""
    for at in range(len(data)):
        yield 'cut', data[:at]
    for at in range(len(data)):
        broken = bytearray(data)
        broken[at] ^= 1 << (at % 8)
        yield 'flipped', bytes(broken)
