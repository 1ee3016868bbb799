"""Runs given by any of their files: a console log given with its parsed
logs is one run read from the console log, X.train with X.test one run,
X.test the run beside it; a test log without a training log an
evaluation-only run, told in a warning, and one that is not there told as
missing alone. A shell's glob of a directory's files is the runs they
stand for, each once."""
from __future__ import division

import collections
import json
import os

import pytest

from log import reader
from support import real_log
from support.console_logs import training_console_log, write_bytes
from support.plot_support import run_command, write_parsed_run


@pytest.fixture(scope='module')
def runs_dir(tmpdir_factory):
    """A console log with the parsed logs made of it (run.log*), a pair of
    parsed logs (pair.log.train, pair.log.test) and a test log alone
    (lone.log.test)."""
    directory = tmpdir_factory.mktemp('runs')
    reader.convert(write_bytes(directory.join('run.log'), training_console_log(60, test_every=10)))
    write_parsed_run(directory, 'pair', rows=50)
    with open(str(directory.join('pair.log.test')), 'rb') as test_log:
        write_bytes(directory.join('lone.log.test'), test_log.read())
    return str(directory)


def read_summary(path):
    with open(path) as summary_file:
        return json.load(summary_file, object_pairs_hook=collections.OrderedDict)


def summarize(arguments, directory, command='summary'):
    """(the JSON summary's rows, standard error) of the command run in the
    directory."""
    path = os.path.join(directory, 'summary.json')
    if command == 'plot':
        arguments = arguments + ['--no-show', '--out', os.path.join(directory, 'summary.png')]
    status, out, err = run_command([command] + arguments + ['--summary', path], cwd=directory)
    assert status == 0, err
    return read_summary(path), err


LONE_WARNING = ('warning: lone.log.test: a test log without its training log '
                '(lone.log.train): read as an evaluation-only run\n')


@pytest.mark.parametrize('files, runs, read_as', [
    (['run.log', 'run.log.train', 'run.log.test'], ['run'], ['run.log']),
    (['run.log.test', 'run.log'], ['run'], ['run.log']),
    (['run.log.test'], ['run'], ['run.log.train']),
    (['pair.log.train', 'pair.log.test'], ['pair'], ['pair.log.train']),
    (['pair.log.test'], ['pair'], ['pair.log.train']),
    # The files a shell's `*` gives, sorted: each run once, in the order of
    # its first file.
    (['lone.log.test', 'pair.log.test', 'pair.log.train', 'run.log', 'run.log.test',
      'run.log.train'], ['lone', 'pair', 'run'], [None, 'pair.log.train', 'run.log']),
], ids=['console-log-and-its-parsed-logs', 'test-log-and-console-log', 'test-log',
        'pair', 'test-log-of-a-pair', 'glob'])
def test_runs_given_by_their_files(runs_dir, files, runs, read_as):
    rows, err = summarize(files, runs_dir)
    assert [row['run'] for row in rows] == runs
    assert err == (LONE_WARNING if 'lone.log.test' in files else '')
    # Each run is what its log read alone gives.
    for row, path in zip(rows, read_as):
        if path is not None:
            alone, _ = summarize([path], runs_dir)
            assert dict(row, run='x') == dict(alone[0], run='x')


@pytest.mark.parametrize('command', ['summary', 'plot'])
def test_a_test_log_alone_is_an_evaluation_only_run(runs_dir, command):
    rows, err = summarize(['lone.log.test', 'pair.log.train'], runs_dir, command)
    assert err == LONE_WARNING
    lone, pair = rows
    # Its test values are those of the pair whose test log it copies; it
    # has no training values, and got as far as its last test.
    assert lone['iterations'] == 4000
    for key in ('best_accuracy', 'best_accuracy_iteration', 'lowest_test_loss',
                'lowest_test_loss_iteration'):
        assert lone[key] == pair[key]
    assert (lone['last_train_loss'], lone['iterations_per_second']) == (None, None)
    assert [(metric['table'], metric['name']) for metric in lone['metrics']] == [
        ('test', 'accuracy'), ('test', 'loss')]


def test_a_raw_log_and_its_parsed_logs_are_one_run(tmpdir):
    raw = real_log('raw/resumed-tiny.log')
    rows, err = summarize([raw, raw + '.test', raw + '.train'], str(tmpdir))
    alone, _ = summarize([raw], str(tmpdir))
    assert (rows, err) == (alone, '')


@pytest.mark.parametrize('command', ['summary', 'plot'])
def test_a_test_log_that_is_not_there_is_told_as_missing_alone(runs_dir, command):
    arguments = [command, 'gone.log.test'] + (['--no-show'] if command == 'plot' else [])
    status, out, err = run_command(arguments, cwd=runs_dir)
    assert (status, out) == (1, '')
    assert err == 'python -m log %s: error: gone.log.test: no such file\n' % command
