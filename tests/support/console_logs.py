"""Console logs of training runs made up for the tests, in the layout the
training tool's logging library writes, and the real logs read in place."""
from __future__ import absolute_import, division, print_function

import os

from support import REAL_LOGS

RAW_LOGS = os.path.join(REAL_LOGS, 'raw')
RAW_RUNS = ['resumed-tiny', 'four-outputs-midnight', 'one-train-output']
PARSED_RUNS = ['mnist-lenet', 'mnist-allcnn-sgd', 'cnn-resume-tiny', 'cnn-concat-commented',
               'cnn-renamed-accuracy']

SOLVER_THREAD = 23888


def raw_log_path(run):
    return os.path.join(RAW_LOGS, run + '.log')


def parsed_log_path(run, table='train'):
    return os.path.join(REAL_LOGS, run + '.log.' + table)


def read_bytes(path):
    with open(path, 'rb') as log_file:
        return log_file.read()


def write_bytes(path, data):
    path = str(path)
    with open(path, 'wb') as log_file:
        log_file.write(data)
    return path


def line(stamp, message, thread=SOLVER_THREAD, source='solver.cpp:239', severity='I'):
    """One line: `stamp` is 'MMDD hh:mm:ss.uuuuuu'."""
    return '%s%s %5d %s] %s\n' % (severity, stamp, thread, source, message)


def console_log(*lines):
    """The bytes of a log of the given lines (strings from line() or raw
    text)."""
    return ''.join(lines).encode('utf-8')


def train_block(stamp, iteration, outputs, lr=None, new_form=False):
    """The lines a display prints: the iteration line, one output line per
    (name, value) and, unless lr is None, the learning rate line."""
    if new_form:
        head = 'Iteration %d (1.234 iter/s, 81.04s/100 iters), loss = 9.99' % iteration
    else:
        head = 'Iteration %d, loss = 9.99' % iteration
    lines = [line(stamp, head)]
    for index, (name, value) in enumerate(outputs):
        lines.append(line(stamp, '    Train net output #%d: %s = %s (* 1 = %s loss)' % (
            index, name, value, value)))
    if lr is not None:
        lines.append(line(stamp, 'Iteration %d, lr = %s' % (iteration, lr), source='sgd_solver.cpp:106'))
    return ''.join(lines)


def net_test_block(stamp, iteration, outputs, net=0):
    lines = [line(stamp, 'Iteration %d, Testing net (#%d)' % (iteration, net))]
    for index, (name, value) in enumerate(outputs):
        lines.append(line(stamp, '    Test net output #%d: %s = %s' % (index, name, value)))
    return ''.join(lines)


def solving(stamp, name='LeNet', thread=SOLVER_THREAD):
    return line(stamp, 'Solving %s' % name, thread=thread)
