"""The run-log reader's module seen from Python: what log_kind() tells of a
log's first bytes (and that a scan of the whole log finds the same), the
named fields of a scan's result, and running out of memory in a scan."""
from __future__ import absolute_import, division, print_function

import os
import subprocess
import sys
import textwrap

import pytest

from support import leak_check
from support.console_logs import console_log, line, net_test_block, solving, train_block
from log import runlog

STAMP = '0525 16:41:35.078935'
LOG_LINE = line(STAMP, 'Solving LeNet')
BLOCKS = console_log(solving(STAMP),
                     train_block(STAMP, 0, [('loss', 2.5)], lr=0.01),
                     net_test_block(STAMP, 0, [('accuracy', 0.5), ('loss', 2.4)]),
                     train_block(STAMP, 100, [('loss', 1.5)], lr=0.01))
HEADER = b'NumIters,Seconds,LearningRate,loss\r\n'

KINDS = [
    (b'', None),
    (b'\n\n', None),
    (HEADER + b'0,0.5,0.01,2.5\r\n', 'parsed'),
    # Comments and blank lines may come before a parsed log's header.
    (b'# made by hand\n\n   \n' + HEADER, 'parsed'),
    (b'"NumIters","Seconds"\n', 'parsed'),
    (b'\xef\xbb\xbf' + HEADER, 'parsed'),
    # Only the first line that is neither decides for a parsed log.
    (b'iterations\n' + HEADER, None),
    (console_log(LOG_LINE), 'console'),
    (BLOCKS, 'console'),
    (console_log(LOG_LINE).replace(b'\n', b'\r\n'), 'console'),
    # Other programs' messages before the training tool's.
    (b'loading data\nwarning: slow disk\n' + console_log(LOG_LINE), 'console'),
    (console_log(LOG_LINE) + HEADER, 'console'),
    (console_log(line(STAMP, '')), 'console'),
    (console_log(line(STAMP, 'x', severity='W'), line(STAMP, 'x', severity='F')), 'console'),
    (console_log(line(STAMP, 'x', severity='D')), None),
    (console_log(line('1325 16:41:35.078935', 'x')), None),
    (console_log(line('0230 16:41:35.078935', 'x')), None),
    (console_log(line('0525 24:41:35.078935', 'x')), None),
    (console_log(line('0525 16:41:35', 'x')), None),
    (console_log(line(STAMP, 'x', source='solver.cpp')), None),
    (console_log(line(STAMP, 'x', source='solver.cpp:')), None),
    (b'I0525 16:41:35.078935 solver.cpp:239] x\n', None),
    (b'I0525 16:41:35.078935 23888 solver.cpp:239]x\n', None),
    # A NUL byte near the start is binary data, whatever follows; further
    # on it is just a byte of a line.
    (b'\0' + console_log(LOG_LINE), None),
    (console_log(LOG_LINE) * 80 + b'\0\n', 'console'),
]


def ids(cases):
    return ['%d-%s' % (index, expected) for index, (data, expected) in enumerate(cases)]


@pytest.mark.parametrize('data, expected', KINDS, ids=ids(KINDS))
def test_log_kind_tells_the_kind_from_the_first_bytes(data, expected):
    assert runlog.log_kind(data) == expected


@pytest.mark.parametrize('data, expected', KINDS, ids=ids(KINDS))
def test_a_scan_of_the_whole_log_finds_the_same_kind(data, expected, tmpdir):
    path = str(tmpdir.join('run.log'))
    with open(path, 'wb') as log_file:
        log_file.write(data)
    fd = os.open(path, os.O_RDONLY)
    try:
        assert runlog.Reader().scan(fd, 0, True).kind == expected
    finally:
        os.close(fd)


# The first bytes of a file end anywhere: the bytes after the last line end
# are a line too.
@pytest.mark.parametrize('data, expected', [
    (console_log(LOG_LINE).rstrip(b'\n'), 'console'),
    (HEADER.rstrip(b'\r\n'), 'parsed'),
    (HEADER[:5], None),
])
def test_log_kind_reads_a_cut_last_line(data, expected):
    assert runlog.log_kind(data) == expected


@pytest.mark.parametrize('make', [bytearray, memoryview])
def test_log_kind_takes_any_bytes_like_object(make):
    assert runlog.log_kind(make(HEADER)) == 'parsed'


@pytest.mark.parametrize('data', [None, 42] + ([u'NumIters'] if sys.version_info[0] >= 3 else []))
def test_log_kind_wants_bytes(data):
    with pytest.raises(TypeError):
        runlog.log_kind(data)


FIELDS = ('end', 'kind', 'problem', 'train', 'test', 'train_columns', 'test_columns')


def scan_bytes(tmpdir, data):
    path = str(tmpdir.join('run.log'))
    with open(path, 'wb') as log_file:
        log_file.write(data)
    fd = os.open(path, os.O_RDONLY)
    try:
        return runlog.Reader().scan(fd, 0, True)
    finally:
        os.close(fd)


TRAIN_COLUMNS = ('NumIters', 'Seconds', 'LearningRate', 'loss')


@pytest.mark.parametrize('data, kind, problem, train_columns, test_columns', [
    (HEADER + b'0,0.5,0.01,2.5\r\n', 'parsed', None, TRAIN_COLUMNS, None),
    (HEADER + b'0,0.5,x,2.5\r\n', 'parsed', (2, "not a number: 'x'"), TRAIN_COLUMNS, None),
    (BLOCKS, 'console', None, TRAIN_COLUMNS,
     ('NumIters', 'Seconds', 'LearningRate', 'accuracy', 'loss')),
])
def test_a_scan_returns_a_scan_result_with_named_fields(tmpdir, data, kind, problem,
                                                         train_columns, test_columns):
    result = scan_bytes(tmpdir, data)
    # A tuple on Python 3; on 2.7 a structseq is a sequence of its own.
    assert type(result) is runlog.ScanResult
    assert isinstance(result, tuple) or sys.version_info[0] < 3
    assert tuple(getattr(result, name) for name in FIELDS) == tuple(result)
    assert len(result) == len(FIELDS) == runlog.ScanResult.n_fields
    end, found_kind, found_problem, train, test, found_train, found_test = result
    assert (end, found_kind, found_problem) == (len(data), kind, problem)
    assert (found_train, found_test) == (train_columns, test_columns)
    # The rows go out only when the log could be read.
    assert [len(entries) for entries in (train, test)] == [
        0 if problem else 1, 1 if test_columns else 0]


# A child process per address-space limit, each a little higher than the
# last, scans a log, until one reads it: below some limit memory runs out in
# the middle of the scan, which must then raise MemoryError, never report a
# problem of the log. Outcomes: read, MemoryError, problem or other (another
# error).
SCAN_UNDER_LIMITS = textwrap.dedent('''
    import os, resource, sys
    sys.path.insert(0, sys.argv[3])
    from log import runlog

    def address_space():
        with open('/proc/self/status') as status:
            for line in status:
                if line.startswith('VmSize:'):
                    return int(line.split()[1]) * 1024

    OUTCOMES = ['read', 'MemoryError', 'problem', 'other']
    fd = os.open(sys.argv[1], os.O_RDONLY)
    outcomes = []
    for step in range(int(sys.argv[2])):
        pid = os.fork()
        if pid == 0:
            reader = runlog.Reader()
            limit = address_space() + step * (256 << 10)
            resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
            try:
                problem = reader.scan(fd, 0, True, 1)[2]
                outcome = 'problem' if problem else 'read'
            except MemoryError:
                outcome = 'MemoryError'
            except Exception:
                outcome = 'other'
            os._exit(OUTCOMES.index(outcome))
        outcomes.append(OUTCOMES[os.waitpid(pid, 0)[1] >> 8])
        if outcomes[-1] == 'read':
            break
    print(' '.join(outcomes))
''')


def big_parsed_log():
    return HEADER + b''.join(b'%d,0.5,0.01,2.5\n' % row for row in range(150000))


def big_console_log():
    blocks = [train_block(STAMP, iteration, [('loss', 2.5), ('accuracy', 0.5)], lr=0.01)
              for iteration in range(20000)]
    return console_log(solving(STAMP), *blocks)


@pytest.mark.skipif(not sys.platform.startswith('linux'),
                    reason='an address-space limit is kept on Linux alone')
@pytest.mark.parametrize('make_log', [big_parsed_log, big_console_log])
def test_running_out_of_memory_in_a_scan_raises_memory_error(tmpdir, make_log):
    if leak_check.under_address_sanitizer():
        pytest.skip('AddressSanitizer needs more address space than any limit here leaves')
    path = str(tmpdir.join('run.log'))
    with open(path, 'wb') as log_file:
        log_file.write(make_log())
    # The child imports the package under test, not the one of its directory.
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(runlog.__file__)))
    steps = 160
    output = subprocess.check_output([sys.executable, '-c', SCAN_UNDER_LIMITS, path, str(steps),
                                      package_root])
    outcomes = output.decode('ascii').split()
    assert 'problem' not in outcomes and 'other' not in outcomes
    assert 'MemoryError' in outcomes and outcomes[-1] == 'read'


# fill_columns: the columns of a table put together into one block.

@pytest.mark.parametrize('rows', [1, 5, 2048 * 3 + 7, 700001])
def test_columns_fill_a_block_column_after_column(rows):
    # 700001 rows of four columns (22 MB) are copied by several threads.
    numpy = pytest.importorskip('numpy')
    steps = numpy.arange(rows, dtype=numpy.int64) * 3 - 5
    floats = [numpy.arange(rows, dtype=numpy.float64) + offset for offset in (0.5, -1e300, numpy.nan)]
    block = numpy.full(4 * rows, 7.0)
    assert runlog.fill_columns(block, [steps] + floats) is None
    laid_out = block.reshape(4, rows)
    assert numpy.array_equal(laid_out[0], steps.astype(numpy.float64))
    for row, column in zip(laid_out[1:], floats):
        assert numpy.array_equal(row, column) or numpy.isnan(row).all() and numpy.isnan(column).all()


def test_columns_and_a_block_off_the_alignment_of_doubles_fill_as_others():
    numpy = pytest.importorskip('numpy')
    values = numpy.arange(10, dtype=numpy.float64) / 3
    column = numpy.frombuffer(b'\0' + values.tobytes(), dtype=numpy.float64, offset=1)
    room = bytearray(8 * 20 + 1)
    runlog.fill_columns(memoryview(room)[1:], [column, values[::-1].copy()])
    laid_out = numpy.frombuffer(bytes(room[1:]), dtype=numpy.float64)
    assert list(laid_out) == list(values) + list(values[::-1])


def test_filling_columns_refuses_what_is_no_block_of_them():
    numpy = pytest.importorskip('numpy')
    column = numpy.arange(4, dtype=numpy.float64)
    block = numpy.empty(8)
    for arguments, error, message in [
            ((block, []), ValueError, 'at least one column'),
            ((numpy.empty(7), [column, column]), ValueError, 'the block must hold'),
            ((block, [column, column[:3]]), ValueError, 'column 1 must be 4 float64 or int64'),
            ((block, [column, column.astype(numpy.float32)]), ValueError, 'column 1 must be'),
            ((block, [column, numpy.arange(8.0)[::2]]), ValueError, 'contiguous'),
            ((block, [column, column.reshape(2, 2)]), ValueError, 'column 1 must be'),
            ((bytes(bytearray(64)), [column, column]), (TypeError, BufferError), ''),
            ((block, None), TypeError, 'columns must be a sequence'),
            ((block, [column, b'abcdefgh' * 4]), ValueError, 'column 1 must be')]:
        with pytest.raises(error) as raised:
            runlog.fill_columns(*arguments)
        assert message in str(raised.value), arguments
