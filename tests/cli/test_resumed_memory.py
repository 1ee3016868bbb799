"""The memory of a resumed run: the summary command on a log whose run was
resumed half way through holds at its peak no more than half as much again
as the tables the reader returns, the rows the resumed run replaced among
them. Measured in a fresh interpreter, by its peak resident size before
and after the command (its high-water mark, /proc/self/status's VmHWM where
there is one)."""
from __future__ import division

import json

import numpy
import pytest

from support import run_python
from support.leak_check import under_address_sanitizer
from support.plot_support import TRAIN_HEADER, digits

# A run of 1.2 million rows resumed half way: 1.8 million rows of four
# columns, about 55 MiB.
ROWS = 1200000

MEASURE = '''
import json, resource
import pandas
from log import cli, runs
from log.cli import run_paths, summary
def peak():
    # The peak of this process's own memory: ru_maxrss counts too what the
    # parent held when it forked, the test runner with its tables.
    try:
        with open('/proc/self/status') as status:
            for line in status:
                if line.startswith('VmHWM:'):
                    return int(line.split()[1]) * 1024
    except EnvironmentError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
before = peak()
status = cli.main(['summary', %(path)r])
added = peak() - before
run = runs.read(%(path)r)
tables = int(run.train.memory_usage(deep=True).sum())
print(json.dumps({'status': status, 'added': added, 'tables': tables, 'rows': len(run.train)}))
'''


def write_resumed_train_log(path, rows, resumed_at):
    """A parsed training log of a run logged from iteration 0 to rows - 1,
    then resumed from its snapshot at `resumed_at`: the rows from there to
    the end again, under a header of their own. Written without a Python
    loop, in fixed-width fields."""
    line = numpy.frombuffer(b'00000000.0,00000000.5,0.01,1.000\r\n', dtype=numpy.uint8)
    with open(path, 'wb') as log_file:
        for first in (0, resumed_at):
            iterations = numpy.arange(first, rows)
            body = numpy.empty((len(iterations), len(line)), dtype=numpy.uint8)
            body[:] = line
            body[:, 0:8] = digits(iterations, 8)
            body[:, 11:19] = body[:, 0:8]
            log_file.write(TRAIN_HEADER)
            log_file.write(body.tobytes())
    return path


@pytest.mark.skipif(under_address_sanitizer(),
                    reason='a sanitized allocator keeps freed blocks resident: its peak is no copy')
def test_a_resumed_run_peaks_at_most_half_again_its_tables(tmpdir):
    path = write_resumed_train_log(str(tmpdir.join('resumed.log.train')), ROWS, ROWS // 2)
    status, out, err = run_python(MEASURE % {'path': path})
    assert status == 0, err
    measured = json.loads(out.splitlines()[-1])
    assert (measured['status'], measured['rows']) == (0, ROWS + ROWS // 2)
    assert measured['added'] <= 1.5 * measured['tables'], measured
