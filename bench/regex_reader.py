"""The obvious console-log reader in plain Python, the reference that the
bench measures log.runs against: one regular expression a kind of line,
tried line by line, the same rows as runs.read for ordinary logs.

    python bench/regex_reader.py RAW_LOG     prints the row counts
"""
from __future__ import absolute_import, division, print_function

import datetime
import re
import sys

PREFIX = re.compile(br'^[IWEF](\d\d)(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{6}) +(\d+) [^\]]+\] (.*)$')
TRAIN_ITERATION = re.compile(br'^Iteration (\d+)(?: \([^)]*\))?, loss = ')
LEARNING_RATE = re.compile(br'^Iteration (\d+), lr = ([-+.\deEnaif]+)')
TESTING = re.compile(br'^Iteration (\d+), Testing net \(#(\d+)\)')
OUTPUT = re.compile(br'^ +(Train|Test) net output #(\d+): (\S+) = ([-+.\deEnaif]+)')
SOLVING = re.compile(br'^Solving')


def line_time(match, year=2000):
    month, day, hour, minute, second, microsecond = [int(match.group(index)) for index in range(1, 7)]
    return datetime.datetime(year, month, day, hour, minute, second, microsecond)


def read(path):
    """(train_rows, test_rows): lists of [NumIters, Seconds, LearningRate,
    outputs...]."""
    tables = {b'Train': [], b'Test': []}
    widths = {}
    rows = {b'Train': None, b'Test': None}
    start = None
    year = 2000
    last_month = None
    learning_rate = float('nan')
    iteration = {b'Train': None, b'Test': None}
    with open(path, 'rb') as log:
        for text in log:
            match = PREFIX.match(text.rstrip(b'\r\n'))
            if match is None:
                continue
            month = int(match.group(1))
            if last_month is not None and month < last_month:
                year += 1
            last_month = month
            message = match.group(8)
            output = OUTPUT.match(message)
            if output is not None:
                table, number, value = output.group(1), int(output.group(2)), float(output.group(4))
                if number == 0:
                    seconds = (line_time(match, year) - start).total_seconds() if start else 0.0
                    rows[table] = [float(iteration[table]), seconds, learning_rate, value]
                elif rows[table] is not None:
                    rows[table].append(value)
                if rows[table] is not None and len(rows[table]) == widths.get(table):
                    tables[table].append(rows[table])
                    rows[table] = None
                continue
            for table in (b'Train', b'Test'):
                if rows[table] is not None and table not in widths:
                    widths[table] = len(rows[table])
                    tables[table].append(rows[table])
                rows[table] = None
            found = TRAIN_ITERATION.match(message)
            if found is not None:
                iteration[b'Train'] = int(found.group(1))
                continue
            found = LEARNING_RATE.match(message)
            if found is not None:
                if learning_rate != learning_rate:
                    for table in tables.values():
                        for row in table:
                            row[2] = float(found.group(2))
                learning_rate = float(found.group(2))
                continue
            found = TESTING.match(message)
            if found is not None:
                iteration[b'Test'] = int(found.group(1))
                continue
            if SOLVING.match(message):
                start = line_time(match, year)
    return tables[b'Train'], tables[b'Test']


if __name__ == '__main__':
    train, test = read(sys.argv[1])
    print('%d training rows, %d test rows' % (len(train), len(test)))
