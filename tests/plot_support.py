"""Logs for the tests of the curves command: tables built in the tests,
and big parsed logs written fast."""
from __future__ import division

import numpy
import pandas

from log import curves

TRAIN_HEADER = b'NumIters,Seconds,LearningRate,loss\r\n'


def table(iterations, seconds=None, learning_rate=0.01, **outputs):
    """A DataFrame as the reader returns it: NumIters, Seconds,
    LearningRate, then the outputs by name (in the order of their names)."""
    iterations = numpy.asarray(iterations, dtype=float)
    columns = [('NumIters', iterations),
               ('Seconds', iterations / 10.0 if seconds is None else seconds),
               ('LearningRate', numpy.broadcast_to(learning_rate, iterations.shape))]
    columns += sorted(outputs.items())
    return pandas.DataFrame(dict((name, numpy.asarray(values, dtype=float))
                                 for name, values in columns),
                            columns=[name for name, values in columns])


def run(name, train, test=None):
    return curves.RunTables(name, train, test)


def digits(values, width):
    """The decimal digits of non-negative integers, `width` of them each,
    as ASCII bytes: a (len(values), width) uint8 array."""
    result = numpy.empty((len(values), width), dtype=numpy.uint8)
    remaining = numpy.array(values, dtype=numpy.int64)
    for position in range(width - 1, -1, -1):
        result[:, position] = remaining % 10 + ord('0')
        remaining //= 10
    return result


def write_spiky_train_log(path, rows, spike_row, seed=0):
    """A parsed training log of `rows` rows written without a Python loop:
    iteration k, Seconds k + 0.5, a learning rate of 0.01 and a loss of
    1.0xx (noise) but 5.000 at spike_row. Fixed-width fields, CRLF lines."""
    random = numpy.random.RandomState(seed)
    iterations = numpy.arange(rows)
    line = numpy.frombuffer(b'00000000.0,00000000.5,0.01,1.000\r\n', dtype=numpy.uint8)
    body = numpy.empty((rows, len(line)), dtype=numpy.uint8)
    body[:] = line
    body[:, 0:8] = digits(iterations, 8)
    body[:, 11:19] = body[:, 0:8]
    body[:, 30:32] = digits(random.randint(0, 100, rows), 2)
    body[spike_row, 27:32] = numpy.frombuffer(b'5.000', dtype=numpy.uint8)
    with open(path, 'wb') as log_file:
        log_file.write(TRAIN_HEADER)
        log_file.write(body.tobytes())
    return path
