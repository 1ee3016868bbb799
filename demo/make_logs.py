"""Writes the demo's sample run: a made-up but realistic training run, as
the console log that the training tool prints, and its parsed logs.

The run lasts 5000 iterations. The training loss is displayed every 10
iterations and the net is tested every 250; the learning rate starts at
0.01 and drops tenfold at iterations 2000 and 4000. The training loss
decays from about 2.3 with noise around its trend, the test loss follows it
more smoothly with a small generalisation gap, and the accuracy rises from
chance towards 0.99. The random numbers come from a generator with a fixed
seed, so every run writes the same bytes:

    python demo/make_logs.py [OUT_DIR]      (default: the demo directory)

writes OUT_DIR/run.log, the console log, then OUT_DIR/run.log.train and
OUT_DIR/run.log.test, the CSV files that the project's log converter
(log.reader.convert, `curvedeck parse`) makes of it. The converter is the
C++ reader, so the package must be built (`make build`).
"""
from __future__ import print_function

import datetime
import math
import os
import random
import sys

DEMO_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(DEMO_DIR))

from log import files, reader  # noqa: E402 (needs the path above)

SEED = 20181101
ITERATIONS = 5000
TRAIN_EVERY = 10
TEST_EVERY = 250
BASE_RATE = 0.01
RATE_STEPS = (2000, 4000)
SECONDS_PER_ITERATION = 0.0105
SECONDS_PER_TEST = 0.9

CONSOLE_LOG = 'run.log'
STARTED = datetime.datetime(2018, 11, 1, 9, 30, 0)
SOLVER_THREAD = 4127
# The thread that prefetches the test data: the reader skips its lines.
PREFETCH_THREAD = 4139
NET_NAME = 'LeNet'

SOLVER_PARAMETERS = '''\
test_iter: 100
test_interval: %d
base_lr: %g
display: %d
max_iter: %d
lr_policy: "multistep"
gamma: 0.1
momentum: 0.9
weight_decay: 0.0005
%s
snapshot: %d
snapshot_prefix: "snapshots/lenet"
solver_mode: GPU
device_id: 0
net: "lenet_train_test.prototxt"
''' % (TEST_EVERY, BASE_RATE, TRAIN_EVERY, ITERATIONS,
       '\n'.join('stepvalue: %d' % step for step in RATE_STEPS), ITERATIONS)


def learning_rate(iteration):
    drops = sum(1 for step in RATE_STEPS if iteration >= step)
    return BASE_RATE * 0.1 ** drops


def loss_trend(iteration):
    """The loss a smooth run would have: a fast fall from ln(10), a slow
    tail, and a further settling after each drop of the learning rate."""
    fast = 1.9 * math.exp(-iteration / 300.0)
    slow = 0.35 * math.exp(-iteration / 1500.0)
    settled = 0.035
    for step in RATE_STEPS:
        if iteration >= step:
            settled -= 0.008 * (1.0 - math.exp(-(iteration - step) / 120.0))
    return fast + slow + settled


def noise_scale(iteration):
    """Mini-batch noise, relative to the trend: small while the loss is
    high, larger near convergence, damped by each drop of the rate."""
    growing = 0.06 + 0.24 * (1.0 - math.exp(-iteration / 600.0))
    return growing * (learning_rate(iteration) / BASE_RATE) ** 0.2


def microseconds(seconds):
    return int(seconds * 1e6 + 0.5)


class Console(object):
    """The console log being written: its lines, and the clock of the run in
    microseconds since training started."""

    def __init__(self):
        self.lines = []
        self.clock = 0

    def stamp(self):
        when = STARTED + datetime.timedelta(microseconds=self.clock)
        return when.strftime('%m%d %H:%M:%S.%f')

    def line(self, source, message, thread=SOLVER_THREAD):
        self.lines.append('I%s %5d %s] %s' % (self.stamp(), thread, source, message))

    def text(self, text):
        self.lines.extend(text.splitlines())

    def data(self):
        return ('\n'.join(self.lines) + '\n').encode('ascii')


def start(console):
    console.line('trainer.cpp:185', 'Using GPUs 0')
    console.line('solver.cpp:48', 'Initializing solver from parameters: ')
    console.text(SOLVER_PARAMETERS)
    console.line('solver.cpp:91', 'Creating training net from net file: lenet_train_test.prototxt')
    console.line('solver.cpp:181', 'Creating test net (#0) specified by net file: '
                                   'lenet_train_test.prototxt')
    console.line('solver.cpp:226', 'Solver scaffolding done.')
    console.line('trainer.cpp:213', 'Starting Optimization')
    console.line('solver.cpp:280', 'Solving %s' % NET_NAME)
    console.line('solver.cpp:281', 'Learning Rate Policy: multistep')


def test_pass(console, iteration, seconds, accuracy, loss):
    """A pass over the test set that takes `seconds`: its outputs are printed
    when it ends."""
    console.line('solver.cpp:338', 'Iteration %d, Testing net (#0)' % iteration)
    console.clock += microseconds(seconds) // 2
    console.line('data_layer.cpp:73', 'Restarting data prefetching from start.',
                 thread=PREFETCH_THREAD)
    console.clock += microseconds(seconds) - microseconds(seconds) // 2
    console.line('solver.cpp:406', '    Test net output #0: accuracy = %.6g' % accuracy)
    console.line('solver.cpp:406', '    Test net output #1: loss = %.6g (* 1 = %.6g loss)'
                 % (loss, loss))


def display(console, iteration, step_seconds, loss, rate):
    """What the solver prints every TRAIN_EVERY iterations."""
    speed = TRAIN_EVERY / step_seconds if step_seconds else 0.0
    console.line('solver.cpp:228', 'Iteration %d (%.4g iter/s, %.4gs/%d iters), loss = %.6g'
                 % (iteration, speed, step_seconds, TRAIN_EVERY, loss))
    console.line('solver.cpp:244', '    Train net output #0: loss = %.6g (* 1 = %.6g loss)'
                 % (loss, loss))
    console.line('sgd_solver.cpp:106', 'Iteration %d, lr = %g' % (iteration, rate))


def finish(console):
    console.line('solver.cpp:454', 'Snapshotting to binary proto file '
                                   'snapshots/lenet_iter_%d.weights' % ITERATIONS)
    console.line('solver.cpp:320', 'Optimization Done.')
    console.line('trainer.cpp:259', 'Optimization Done.')


def console_log(rng):
    """The bytes of the run's console log. The random numbers are drawn in
    a fixed order, iteration by iteration: the time of the training step,
    its loss, then for a test pass its time, its loss and its accuracy."""
    console = Console()
    start(console)
    for iteration in range(0, ITERATIONS + 1, TRAIN_EVERY):
        step_seconds = 0.0
        if iteration:
            step_seconds = TRAIN_EVERY * SECONDS_PER_ITERATION * rng.uniform(0.9, 1.15)
            console.clock += microseconds(step_seconds)
        rate = learning_rate(iteration)
        trend = loss_trend(iteration)
        loss = trend * math.exp(rng.gauss(0.0, noise_scale(iteration)))
        if iteration % TEST_EVERY == 0:
            # The solver tests before it displays the iteration's loss.
            test_seconds = SECONDS_PER_TEST * rng.uniform(0.95, 1.05)
            test_loss = (trend * (1.0 + 0.25 * min(1.0, iteration / 2000.0)) *
                         math.exp(rng.gauss(0.0, 0.04)))
            error = min(0.9, 0.9 * (1.0 - math.exp(-test_loss * 0.28 / 0.9)))
            accuracy = min(0.9995, max(0.0, 1.0 - error + rng.gauss(0.0, 0.0015)))
            if iteration == 0:
                accuracy = 0.0982 + rng.uniform(-0.01, 0.01)
            test_pass(console, iteration, test_seconds, accuracy, test_loss)
        display(console, iteration, step_seconds, loss, rate)
    finish(console)
    return console.data()


def main(argv):
    out_dir = argv[1] if len(argv) > 1 else DEMO_DIR
    path = os.path.join(out_dir, CONSOLE_LOG)
    files.write_atomically(path, console_log(random.Random(SEED)))
    parsed = reader.convert(path)
    print('wrote %s and its parsed logs %s' % (
        path, ', '.join(os.path.basename(name) for name in parsed)))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
