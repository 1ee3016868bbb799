"""Logs that no training run writes, read by the run-log reader: a table's
column named twice, iterations that are no finite number, numbers no double
holds. Each is one RunLogError naming the file and the line, never a table
that numpy or pandas trips over later, never a row dropped without a word;
the same line whether one thread or several read a long log."""
from __future__ import absolute_import, division, print_function

import math

import pytest

from log import runs

from support.console_logs import write_bytes

HEADER = b'NumIters,Seconds,LearningRate,loss\n'


def read_error(path):
    with pytest.raises(runs.RunLogError) as caught:
        runs.read(path)
    return str(caught.value)


# Parsed logs: the header's names and the rows' NumIters.

PARSED_CASES = [
    ('repeated output', b'NumIters,Seconds,LearningRate,loss,loss\n1,1,0.1,2,3\n',
     ":1: the column 'loss' is repeated"),
    ('repeated NumIters', b'NumIters,Seconds,NumIters,loss\n1,1,2,3\n', ":1: the column 'NumIters' is repeated"),
    # Quoted and unquoted, the same name; the first repeat is the one named.
    ('quoted repeat', b'"accuracy",NumIters,b,accuracy,b\n', ":1: the column 'accuracy' is repeated"),
    ('empty names', b'NumIters,,x,\n1,2,3,4\n', ":1: the column '' is repeated"),
    ('repeat in a later header',
     HEADER + b'0,1,0.1,2\n# joined by hand\nNumIters,loss,Seconds,loss\n10,1,2,3\n',
     ":4: the column 'loss' is repeated"),
    ('inf first', HEADER + b'inf,1,0.1,2\n1,1,0.1,2\n', ":2: NumIters is not a finite number: 'inf'"),
    ('nan in the middle', HEADER + b'0,1,0.1,2\n1,1,0.1,2\n nan ,1,0.1,2\n3,1,0.1,2\n',
     ":4: NumIters is not a finite number: 'nan'"),
    ('-inf last, no line end', HEADER + b'0,1,0.1,2\n-inf,1,0.1,2',
     ":3: NumIters is not a finite number: '-inf'"),
    ('missing NumIters', HEADER + b'0,1,0.1,2\n,1,0.1,2\n', ":3: NumIters is not a finite number: ''"),
    ('NumIters not first', b'loss,NumIters\n1,0\n2,Infinity\n',
     ":3: NumIters is not a finite number: 'Infinity'"),
    ('too large', HEADER + b'0,1,0.1,2\n1,1,0.1,1e309\n', ":3: number out of the range of a double: '1e309'"),
    ('too large iteration', HEADER + b'1e400,1,0.1,2\n', ":2: number out of the range of a double: '1e400'"),
    ('too small', HEADER + b'0,1,-1e-400,2\n', ":2: number out of the range of a double: '-1e-400'"),
]


@pytest.mark.parametrize('case, data, message', PARSED_CASES, ids=[case[0] for case in PARSED_CASES])
def test_hostile_parsed_logs_give_one_error_naming_the_line(tmpdir, case, data, message):
    path = write_bytes(tmpdir.join('a.train'), data)
    assert read_error(path) == path + message


def test_values_a_trainer_prints_stay_and_a_huge_iteration_is_still_one(tmpdir):
    # A diverging loss prints as inf or nan; an iteration may be any finite
    # number. Neither is an error, in a training log or in its test log.
    path = write_bytes(tmpdir.join('a.train'), HEADER + b'0,1,0.1,inf\n1e300,2,0.1,-nan\n')
    write_bytes(tmpdir.join('a.test'), HEADER + b'0,1,0.1,-inf\n1e300,2,0.1,1e-300\n')
    read = runs.read(path)
    assert read.train['NumIters'].tolist() == [0.0, 1e300]
    assert read.train['loss'].iloc[0] == float('inf') and math.isnan(read.train['loss'].iloc[1])
    assert read.test['loss'].tolist() == [float('-inf'), 1e-300]
    write_bytes(tmpdir.join('a.test'), HEADER + b'0,1,0.1,2\ninf,2,0.1,1\n')
    assert read_error(path) == str(tmpdir.join('a.test')) + ":3: NumIters is not a finite number: 'inf'"
