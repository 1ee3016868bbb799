"""An output of a command that is one of its inputs: the same path, a
symbolic or a hard link to it, the test log X.test that a parsed X.train is
read with, a log found in a RUN directory. Each is refused before anything
is read or written: one line naming the file, exit 2, the input untouched."""
from __future__ import absolute_import, division, print_function

import os

import pytest

from log import cli
from support.console_logs import read_bytes, training_console_log, write_bytes
from support.plot_support import write_parsed_run


def console(directory, name):
    return write_bytes(os.path.join(str(directory), name),
                       training_console_log(iterations=30, test_every=5))


def linked(kind, target, link):
    """`link` made a symbolic or a hard link to `target`; returns link."""
    if kind == 'symlink':
        os.symlink(os.path.relpath(target, os.path.dirname(link)), link)
    else:
        os.link(target, link)
    return link


# Each case makes its files in a directory and returns the command line,
# the output it names and the input that output would overwrite.

def summary_same_path(directory):
    log = console(directory, 'm.csv')
    return ['summary', log, '--summary', log], log, log


def summary_link(kind):
    def make(directory):
        log = console(directory, 'run.log')
        out = linked(kind, log, os.path.join(directory, 'out.csv'))
        return ['summary', log, '--summary', out], out, log
    return make


def summary_paired_test(directory):
    train = write_parsed_run(directory)
    test = train[:-len('.train')] + '.test'
    out = linked('symlink', test, os.path.join(directory, 'out.json'))
    return ['summary', train, '--summary', out], out, test


def summary_in_a_directory(directory):
    runs = os.path.join(directory, 'runs')
    os.mkdir(runs)
    console(runs, 'b.log')
    log = console(runs, 'm.csv')
    return ['summary', runs, '--summary', log], log, log


def plot_same_path(directory):
    log = console(directory, 'run.png')
    return ['plot', log, '--no-show', '--out', log], log, log


def plot_link(kind):
    def make(directory):
        log = console(directory, 'run.log')
        out = linked(kind, log, os.path.join(directory, 'out.png'))
        return ['plot', log, '--no-show', '--out', out], out, log
    return make


def plot_default_image_linked(directory):
    log = console(directory, 'run.log')
    out = linked('symlink', log, log + '.png')
    return ['plot', log, '--no-show'], out, log


def plot_paired_test(directory):
    train = write_parsed_run(directory)
    test = train[:-len('.train')] + '.test'
    out = linked('hard link', test, os.path.join(directory, 'out.png'))
    return ['plot', train, '--no-show', '--out', out], out, test


def plot_in_a_directory(directory):
    runs = os.path.join(directory, 'runs')
    os.mkdir(runs)
    write_parsed_run(runs, name='a')
    log = console(runs, 'run.png')
    return ['plot', runs, '--no-show', '--out', log], log, log


def export_same_path(directory):
    log = console(directory, 'run.csv')
    return ['export', log, '--out', log], log, log


def export_link(kind):
    def make(directory):
        log = console(directory, 'run.log')
        out = linked(kind, log, os.path.join(directory, 'points.jsonl'))
        return ['export', log, '--out', out], out, log
    return make


def export_paired_test(directory):
    train = write_parsed_run(directory)
    test = train[:-len('.train')] + '.test'
    out = linked('symlink', test, os.path.join(directory, 'points.csv'))
    return ['export', train, '--out', out], out, test


def parse_link(kind):
    """The raw log stored as run.log.train, run.log a link to it."""
    def make(directory):
        stored = console(directory, 'run.log.train')
        log = linked(kind, stored, os.path.join(directory, 'run.log'))
        return ['parse', log], stored, stored
    return make


def parse_test_output(directory):
    log = console(directory, 'run.log')
    out = linked('symlink', log, log + '.test')
    return ['parse', log], out, log


def parse_into_another_directory(directory):
    """--out-dir DIR where DIR/run.log.train is the log given."""
    out_dir = os.path.join(directory, 'out')
    os.mkdir(out_dir)
    log = console(directory, 'run.log')
    out = linked('hard link', log, os.path.join(out_dir, 'run.log.train'))
    return ['parse', log, '--out-dir', out_dir], out, log


def show_logs_same_path(directory):
    train = write_parsed_run(directory)
    test = write_bytes(train + '.jpg', read_bytes(train[:-len('.train')] + '.test'))
    return ['show-logs', train, test, '--no-show'], test, test


def show_logs_link(kind, of_test):
    def make(directory):
        train = write_parsed_run(directory)
        target = train[:-len('.train')] + '.test' if of_test else train
        out = linked(kind, target, train + '.jpg')
        return ['show-logs', train, train[:-len('.train')] + '.test', '--no-show'], out, target
    return make


CASES = [
    ('summary-same-path', summary_same_path),
    ('summary-symlink', summary_link('symlink')),
    ('summary-hard-link', summary_link('hard link')),
    ('summary-paired-test', summary_paired_test),
    ('summary-run-directory', summary_in_a_directory),
    ('plot-same-path', plot_same_path),
    ('plot-symlink', plot_link('symlink')),
    ('plot-hard-link', plot_link('hard link')),
    ('plot-default-image-symlink', plot_default_image_linked),
    ('plot-paired-test', plot_paired_test),
    ('plot-run-directory', plot_in_a_directory),
    ('export-same-path', export_same_path),
    ('export-symlink', export_link('symlink')),
    ('export-hard-link', export_link('hard link')),
    ('export-paired-test', export_paired_test),
    ('parse-symlink', parse_link('symlink')),
    ('parse-hard-link', parse_link('hard link')),
    ('parse-test-output-symlink', parse_test_output),
    ('parse-out-dir-hard-link', parse_into_another_directory),
    ('show-logs-same-path', show_logs_same_path),
    ('show-logs-symlink-to-train', show_logs_link('symlink', of_test=False)),
    ('show-logs-hard-link-to-test', show_logs_link('hard link', of_test=True)),
]


def listing(directory):
    """Every file under the directory with its bytes (links as their
    targets' bytes)."""
    found = {}
    for parent, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(parent, name)
            found[os.path.relpath(path, directory)] = read_bytes(path)
    return found


@pytest.mark.parametrize('make', [make for _, make in CASES], ids=[name for name, _ in CASES])
def test_an_output_that_is_an_input_is_refused(tmpdir, capsys, make):
    directory = str(tmpdir)
    argv, output, overwritten = make(directory)
    before = listing(directory)
    assert cli.main(argv) == 2
    out, err = capsys.readouterr()
    assert out == ''
    assert err.count('\n') == 1 and ': error: ' in err and output in err, err
    assert listing(directory) == before
    assert read_bytes(overwritten) == before[os.path.relpath(overwritten, directory)]


def test_a_new_output_beside_its_input_is_written(tmpdir, capsys):
    log = console(tmpdir, 'run.log')
    out = str(tmpdir.join('run.csv'))
    assert cli.main(['summary', log, '--summary', out]) == 0
    assert read_bytes(out).startswith(b'run,')
