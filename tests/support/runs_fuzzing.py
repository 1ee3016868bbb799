"""Hostile input for the run-log reader: random bytes, random cuts, splices
and mutations of the real logs (of logs of the project's own where the real
ones are not beside the checkout); parsed logs with hostile headers (names
repeated, empty or too many, a second NumIters, a header alone) or hostile
numbers (NumIters inf or nan, values no double holds), console logs with
such numbers or with outputs that repeat a column, and runs appended to
other runs or to themselves. Shared by tests/reader/test_reader_fuzz.py (a
short run) and tools/fuzz_runs.py (a long one).

Each case is drawn from its own seed, written to a file and given to
runs.read, to a Follower fed in random pieces, to a Reader scanning from
random offsets and to the parse command. The only failure the reader may
report is RunLogError; anything else, or a crash, is a finding.
"""
from __future__ import absolute_import, division, print_function

import contextlib
import glob
import os
import random
import re
import sys

import numpy

from log import cli, runlog, runs
from log.reader.names import ITERATIONS

from support import REAL_LOGS, ROOT
from support.console_logs import training_console_log

REAL_FILES = sorted(glob.glob(os.path.join(REAL_LOGS, 'raw', '*.log')) +
                    glob.glob(os.path.join(REAL_LOGS, '*.train')) + glob.glob(os.path.join(REAL_LOGS, '*.test')))
# Without the real logs the cases are cut from the demo's console log, its
# parsed pair and a made-up console log: the same kinds of bytes, fewer
# layouts.
OWN_FILES = [os.path.join(ROOT, 'demo', name) for name in ('run.log', 'run.log.test', 'run.log.train')]
OWN_FILES.append('made-up.log')
SEED_FILES = REAL_FILES or OWN_FILES
_seed_data = {'made-up.log': training_console_log()}


def seed_data(path):
    if path not in _seed_data:
        with open(path, 'rb') as log_file:
            _seed_data[path] = log_file.read()
    return _seed_data[path]


def random_bytes(rng, length):
    return bytes(bytearray(rng.randrange(256) for _ in range(length)))


def random_cut(rng):
    data = seed_data(rng.choice(SEED_FILES))
    start = rng.randrange(len(data))
    length = rng.choice([50, 500, 5000, 50000, len(data)])
    return data[start:start + length] if rng.random() < 0.7 else data[:start]


# Bytes that make parsers stumble: line ends, separators, signs, digits.
NASTY = [b'\n', b'\r', b'\r\n', b',', b'#', b' ', b'=', b'-', b'+', b'.', b'e', b'E', b'9' * 30, b'nan', b'inf',
         b'\x00', b'\xff', b'#0', b'Iteration ', b'    Train net output #', b'    Test net output #',
         b', Testing net (#1)', b'NumIters', b'Solving ', b'I1231 23:59:59.999999  1 a.cpp:1] ']


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randrange(1, 12)):
        if not data:
            data.extend(rng.choice(NASTY))
            continue
        at = rng.randrange(len(data))
        action = rng.randrange(5)
        if action == 0:
            data[at] = rng.randrange(256)
        elif action == 1:
            data[at:at] = rng.choice(NASTY)
        elif action == 2:
            del data[at:at + rng.randrange(1, 40)]
        elif action == 3:
            # A line repeated or moved.
            end = data.find(b'\n', at)
            data[at:at] = data[at:end + 1 if end >= 0 else len(data)]
        else:
            data[at:at] = bytes(bytearray([rng.randrange(48, 58)])) * rng.randrange(1, 25)
    return bytes(data)


# A log this long is parsed by several threads.
PARALLEL_SIZE = 8 << 20


def big_case(rng):
    """A mutated cut of a console log repeated past the size that several
    threads parse, mutated again here and there."""
    raw = [path for path in SEED_FILES if path.endswith('.log')]
    data = seed_data(rng.choice(raw))
    start = rng.randrange(len(data))
    piece = mutate(rng, data[start:start + rng.choice([3000, 30000, 300000])])
    if not piece:
        piece = data
    big = bytearray(piece * (PARALLEL_SIZE // len(piece) + 2))
    for _ in range(rng.randrange(30)):
        at = rng.randrange(len(big))
        big[at:at + rng.randrange(1, 30)] = rng.choice(NASTY)
    return bytes(big)


# The size of the long console log the Ctrl-C tests read (the long_log
# fixture of tests/conftest.py).
LONG_LOG_SIZE = 256 << 20


def write_long_console_log(path, size):
    """A console log of at least `size` bytes, for the tests that stop a long
    scan: one made-up run's training and test blocks again and again (its
    iterations too), written a piece at a time."""
    piece = training_console_log(iterations=3000)
    with open(path, 'wb') as log_file:
        for _ in range(size // len(piece) + 1):
            log_file.write(piece)
    return path


# Numbers a log may hold that are no value of a run (each but the huge
# finite ones an error where they stand), and the names of the columns
# every table starts with.
HOSTILE_NUMBERS = ['inf', '-inf', 'nan', '-nan', ' nan ', '', '1e300', '1.7976931348623157e308', '1e309', '1e400',
                   '-1e400', '1e-400', '2e-324', '5e-324']
LEADING = ['NumIters', 'Seconds', 'LearningRate']
OUTPUT = re.compile(br'output #(\d+): (\S+) = ')


def lines_of(data):
    return data.splitlines(True)


def hostile_header(rng):
    """The names of a parsed log's header: repeated, empty, quoted, a second
    NumIters, or a great many of them."""
    names = LEADING + rng.sample(['loss', 'accuracy', 'loss_c', 'top-5', 'x'], rng.randrange(1, 4))
    rng.shuffle(names)
    trick = rng.randrange(6)
    if trick == 0:
        names.insert(rng.randrange(len(names) + 1), rng.choice(names))
    elif trick == 1:
        names.insert(rng.randrange(len(names) + 1), 'NumIters')
    elif trick == 2:
        for _ in range(rng.randrange(1, 3)):
            names.insert(rng.randrange(len(names) + 1), rng.choice(['', ' ', '""']))
    elif trick == 3:
        # Far more columns than any run has; past 1 MiB the line itself is refused.
        names += ['c%d' % index for index in range(rng.choice([300, 30000, 200000]))]
    elif trick == 4:
        names = ['"%s"' % name if rng.random() < 0.5 else name for name in names]
    return names


def hostile_parsed_log(rng):
    """A parsed log with a hostile header, or hostile numbers in its rows
    (NumIters or not, in the first, a middle or the last row), or a header
    alone."""
    names = hostile_header(rng) if rng.random() < 0.5 else list(LEADING) + ['loss']
    newline = rng.choice(['\n', '\r\n'])
    rows = []
    for row in range(rng.choice([0, 1, 3, 40])):
        rows.append(['%d' % (100 * row)] + [repr(rng.uniform(0, 3)) for _ in names[1:]])
    for _ in range(rng.randrange(3) if rows else 0):
        row = rng.choice([0, len(rows) // 2, len(rows) - 1])
        column = 0 if rng.random() < 0.5 else rng.randrange(len(names))
        rows[row][column] = rng.choice(HOSTILE_NUMBERS)
    lines = [','.join(names)] + [','.join(row) for row in rows]
    text = newline.join(lines) + (newline if rng.random() < 0.8 else '')
    bom = b'\xef\xbb\xbf' if rng.random() < 0.2 else b''
    return bom + text.encode('ascii')


def hostile_console_log(rng):
    """A console log with hostile numbers or names in its lines: an output,
    a loss or a learning rate no double holds, an output named twice or
    named as a leading column, a name of test net #0 that one of net #1
    makes too."""
    raw = [path for path in SEED_FILES if path.endswith('.log')]
    lines = lines_of(seed_data(rng.choice(raw)))
    start = rng.randrange(len(lines))
    lines = lines[start:start + rng.choice([200, 2000, len(lines)])]
    for _ in range(rng.randrange(1, 4)):
        at = rng.randrange(len(lines))
        text = lines[at]
        if b' = ' in text and rng.random() < 0.6:
            head, _, tail = text.partition(b' = ')
            value = tail.split(b' ')[0].strip()
            lines[at] = head + b' = ' + tail.replace(value, rng.choice(HOSTILE_NUMBERS).encode('ascii'), 1)
        elif re.search(OUTPUT, text):
            # The output after it under a name of the block's own.
            match = re.search(OUTPUT, text)
            name = rng.choice([b'NumIters', b'Seconds', b'loss', b'loss#1', b'accuracy', match.group(2)])
            number = str(int(match.group(1)) + 1).encode('ascii')
            lines.insert(at + 1, text[:match.start(1)] + number + b': ' + name + text[match.end(2):])
        else:
            lines.insert(at, text)
    return b''.join(lines)


def appended_runs(rng):
    """Runs joined in one log: two different console logs one after the
    other, a console log after itself (cut anywhere or at a line end), a
    parsed log with a header again part way, the same one or another's."""
    trick = rng.randrange(3)
    if trick == 0:
        raw = [path for path in SEED_FILES if path.endswith('.log')]
        first, second = seed_data(rng.choice(raw)), seed_data(rng.choice(raw))
        return first[:rng.choice([len(first), rng.randrange(len(first) + 1)])] + second
    if trick == 1:
        data = seed_data(rng.choice([path for path in SEED_FILES if path.endswith('.log')]))
        return data + data
    parsed = [path for path in SEED_FILES if not path.endswith('.log')]
    lines = lines_of(seed_data(rng.choice(parsed)))
    header = rng.choice([lines[0], lines_of(seed_data(rng.choice(parsed)))[0],
                         (','.join(hostile_header(rng)) + '\r\n').encode('ascii')])
    lines.insert(rng.randrange(1, len(lines) + 1), header)
    return b''.join(lines)


def draw_case(rng):
    """(kind, bytes) of one case."""
    if rng.random() < 0.02:
        return 'big', big_case(rng)
    kind = rng.choice(['random bytes', 'random text', 'cut', 'mutated cut', 'splice', 'hostile parsed',
                       'hostile console', 'appended runs'])
    if kind == 'hostile parsed':
        return kind, hostile_parsed_log(rng)
    if kind == 'hostile console':
        return kind, hostile_console_log(rng)
    if kind == 'appended runs':
        return kind, appended_runs(rng)
    if kind == 'random bytes':
        return kind, random_bytes(rng, rng.choice([0, 1, 10, 100, 5000]))
    if kind == 'random text':
        alphabet = b'0123456789.,#e-+ \n\rINTSabc:]'
        return kind, bytes(bytearray(rng.choice(bytearray(alphabet)) for _ in range(rng.randrange(2000))))
    if kind == 'cut':
        return kind, random_cut(rng)
    if kind == 'mutated cut':
        return kind, mutate(rng, random_cut(rng))
    return kind, random_cut(rng) + random_cut(rng)


class Discard(object):
    def write(self, text):
        pass

    def flush(self):
        pass


@contextlib.contextmanager
def quiet():
    """The parse command's output goes nowhere."""
    saved = sys.stdout, sys.stderr
    sys.stdout = sys.stderr = Discard()
    try:
        yield
    finally:
        sys.stdout, sys.stderr = saved


def check_run(run):
    """What a run read holds, whatever its log: rows, float64 columns of
    names each given once, a finite NumIters."""
    assert len(run.train) > 0
    for frame in [run.train] + ([run.test] if run.test is not None else []):
        assert all(dtype == numpy.float64 for dtype in frame.dtypes)
        assert len(set(frame.columns)) == len(frame.columns), list(frame.columns)
        if ITERATIONS in frame.columns:
            assert numpy.isfinite(frame[ITERATIONS].values).all()


def scan_result(path, finish, threads):
    """What one Reader's scan of the whole file gives, rows as bytes."""
    reader = runlog.Reader()
    fd = os.open(path, os.O_RDONLY)
    try:
        end, kind, problem, train, test, train_columns, test_columns = reader.scan(fd, 0, finish, threads)
    finally:
        os.close(fd)
    entries = [[(names, bytes(bytearray(rows))) for names, rows in table] for table in (train, test)]
    return end, kind, problem, entries, train_columns, test_columns


def run_case(seed, index, directory):
    """Runs case `index` of seed `seed` in `directory`; returns its kind
    and outcome ('read', 'RunLogError'). Raises on a finding."""
    rng = random.Random(seed * 1000003 + index)
    kind, data = draw_case(rng)
    path = os.path.join(directory, 'case.log')
    with open(path, 'wb') as log_file:
        log_file.write(data)
    if kind == 'big':
        # Several threads read it as this thread alone does.
        for finish in (False, True):
            assert scan_result(path, finish, 0) == scan_result(path, finish, 1)
    try:
        check_run(runs.read(path))
        outcome = 'read'
    except runs.RunLogError:
        outcome = 'RunLogError'
    # The same bytes written piece by piece under a Follower.
    follow_path = os.path.join(directory, 'follow.log')
    open(follow_path, 'wb').close()
    follower = runs.Follower(follow_path)
    cuts = sorted(rng.sample(range(len(data) + 1), min(len(data) + 1, rng.randrange(1, 8))))
    previous = 0
    for cut in cuts + [len(data)]:
        with open(follow_path, 'ab') as log_file:
            log_file.write(data[previous:cut])
        previous = cut
        try:
            follower.poll()
        except runs.RunLogError:
            break
    # A Reader scanning from anywhere, not only from line starts.
    reader = runlog.Reader()
    fd = os.open(path, os.O_RDONLY)
    try:
        for _ in range(3):
            reader.scan(fd, rng.randrange(len(data) + 2), rng.random() < 0.5)
    finally:
        os.close(fd)
    with quiet():
        status = cli.main(['parse', path, '--out-dir', directory])
    assert status in (0, 1)
    return kind, outcome
