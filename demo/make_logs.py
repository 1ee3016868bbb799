"""Writes the demo's sample logs: a made-up but realistic training run.

The run lasts 5000 iterations. A training row is logged every 10
iterations and a test row every 250; the learning rate starts at 0.01 and
drops tenfold at iterations 2000 and 4000. The training loss decays from
about 2.3 with noise around its trend, the test loss follows it more
smoothly with a small generalisation gap, and the accuracy rises from
chance towards 0.99. The random numbers come from a generator with a fixed
seed, so every run writes the same bytes:

    python demo/make_logs.py [OUT_DIR]      (default: the demo directory)
"""
from __future__ import print_function

import math
import os
import random
import sys

SEED = 20181101
ITERATIONS = 5000
TRAIN_EVERY = 10
TEST_EVERY = 250
BASE_RATE = 0.01
RATE_STEPS = (2000, 4000)
SECONDS_PER_ITERATION = 0.0105
SECONDS_PER_TEST = 0.9

TRAIN_HEADER = 'NumIters,Seconds,LearningRate,loss'
TEST_HEADER = 'NumIters,Seconds,LearningRate,accuracy,loss'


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


def rows(rng):
    seconds = 0.0
    train, test = [], []
    for iteration in range(0, ITERATIONS + 1, TRAIN_EVERY):
        if iteration:
            seconds += TRAIN_EVERY * SECONDS_PER_ITERATION * rng.uniform(0.9, 1.15)
        rate = learning_rate(iteration)
        trend = loss_trend(iteration)
        loss = trend * math.exp(rng.gauss(0.0, noise_scale(iteration)))
        train.append('%.1f,%.6f,%g,%.6g' % (iteration, seconds, rate, loss))
        if iteration % TEST_EVERY == 0:
            seconds += SECONDS_PER_TEST * rng.uniform(0.95, 1.05)
            test_loss = (trend * (1.0 + 0.25 * min(1.0, iteration / 2000.0)) *
                         math.exp(rng.gauss(0.0, 0.04)))
            error = min(0.9, 0.9 * (1.0 - math.exp(-test_loss * 0.28 / 0.9)))
            accuracy = min(0.9995, max(0.0, 1.0 - error + rng.gauss(0.0, 0.0015)))
            if iteration == 0:
                accuracy = 0.0982 + rng.uniform(-0.01, 0.01)
            test.append('%.1f,%.6f,%g,%.6g,%.6g' % (iteration, seconds, rate, accuracy, test_loss))
    return train, test


def write(path, header, lines):
    with open(path, 'wb') as log_file:
        log_file.write(('\n'.join([header] + lines) + '\n').encode('ascii'))


def main(argv):
    out_dir = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    train, test = rows(random.Random(SEED))
    write(os.path.join(out_dir, 'run.train'), TRAIN_HEADER, train)
    write(os.path.join(out_dir, 'run.test'), TEST_HEADER, test)
    print('wrote %d training rows and %d test rows to %s' % (len(train), len(test), out_dir))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
