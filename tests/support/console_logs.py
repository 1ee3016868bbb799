"""Console logs of training runs made up for the tests, in the layout the
training tool's logging library writes, and the real logs read in place."""
from __future__ import absolute_import, division, print_function

import os

from support import real_log

RAW_RUNS = ['resumed-tiny', 'four-outputs-midnight', 'one-train-output']
PARSED_RUNS = ['mnist-lenet', 'mnist-allcnn-sgd', 'cnn-resume-tiny', 'cnn-concat-commented',
               'cnn-renamed-accuracy']

SOLVER_THREAD = 23888


def raw_log_path(run):
    """The real console log of a run (the test is skipped without them)."""
    return real_log(os.path.join('raw', run + '.log'))


def parsed_log_path(run, table='train'):
    return real_log(run + '.log.' + table)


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


def training_console_log(iterations=300, test_every=20):
    """A run's console log of some length: a training display every 100
    iterations with its learning rate, a test phase every `test_every`
    displays, and a clock that passes midnight half way."""
    start = (23 * 60 + 55) * 60
    blocks = [solving('1231 23:55:00.000000')]
    for display in range(iterations):
        clock = start + 1 + 2 * display
        day, clock = ('1231', clock) if clock < 86400 else ('0101', clock - 86400)
        stamp = '%s %02d:%02d:%02d.%06d' % (day, clock // 3600, clock // 60 % 60, clock % 60,
                                            display * 137 % 1000000)
        if display % test_every == 0:
            blocks.append(net_test_block(stamp, 100 * display, [
                ('accuracy', '%.4f' % (display / float(iterations))),
                ('loss', '%.5g' % (3.0 / (display + 1)))]))
        blocks.append(train_block(stamp, 100 * display, [('loss', '%.5g' % (2.5 / (display + 1)))],
                                  lr='%g' % (0.01 / (1 + display // 100)),
                                  new_form=display % 2 == 1))
    return console_log(*blocks)


def short_run(hour, displays, train_outputs, test_outputs, first=0, name='LeNet'):
    """The lines of a short run of the net `name`: its start at hour:00:00,
    then per display a test pass (none when test_outputs is empty) and a
    training block with its learning rate, 100 iterations apart from
    `first`, a second apart. Every output of a display has the value
    hour + display / 10, which tells the runs and their rows apart."""
    lines = [solving('0101 %02d:00:00.000000' % hour, name=name)]
    for display in range(displays):
        stamp = '0101 %02d:00:%02d.000000' % (hour, display + 1)
        value = '%g' % (hour + display / 10.0)
        iteration = first + 100 * display
        if test_outputs:
            lines.append(net_test_block(stamp, iteration, [(output, value) for output in test_outputs]))
        lines.append(train_block(stamp, iteration, [(output, value) for output in train_outputs],
                                 lr='0.1'))
    return lines


def two_runs_log():
    """A log of two runs: a net logging `loss` (test: accuracy, loss) for
    5 displays, iterations 0 to 400, then another net logging loss_c and
    loss_f in both tables for 3, iterations 0 to 200."""
    return console_log(*(short_run(1, 5, ['loss'], ['accuracy', 'loss']) +
                         short_run(2, 3, ['loss_c', 'loss_f'], ['loss_c', 'loss_f'], name='Other')))
