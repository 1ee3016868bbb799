"""python -m log plot and summary, run as a user runs them: on the real
logs, on directories, with each option, and on the errors a user meets:
missing and unreadable runs, options out of range, a write that fails.
Where a test needs only some good run, it is one of the tests' own
(written by write_parsed_run), so that it runs on any clone."""
from __future__ import division

import collections
import errno
import json
import os
import subprocess
import sys
import time

import pytest
from PIL import Image

from support.leak_check import under_address_sanitizer
from log import cli, runs
from log.curves import summary
from support.plot_support import (failing_directory, run_command, write_parsed_run,  # noqa: F401
                                  write_spiky_train_log)
from support import PACKAGE_DIR, child_environment, real_log

REAL_PAIRS = ['mnist-lenet', 'mnist-allcnn-sgd', 'cnn-resume-tiny', 'cnn-concat-commented',
              'cnn-renamed-accuracy']
RAW_LOGS = ['resumed-tiny', 'four-outputs-midnight', 'one-train-output']

# The summaries of the real pairs, checked by hand against their files:
# iterations reached, best test accuracy and its iteration, lowest test
# loss and its iteration, last training loss (its `loss` column, found by
# name, not the seconds that a positional read gives).
REAL_SUMMARIES = {
    'mnist-lenet': [5000, 0.988601, 3000, 0.0367086, 5000, 0.135182],
    'mnist-allcnn-sgd': [25000, 0.9509, 14500, 0.173291, 23450, 0.342949],
    'cnn-resume-tiny': [10000, 0.662578, 10000, 2.07875, 10000, 0.0253151],
    'cnn-concat-commented': [20000, 0.742734, 16000, 0.982577, 16000, 0.305531],
    'cnn-renamed-accuracy': [10000, 0.8558, 6000, 0.705754, 3000, 0.0404842],
}
SUMMARY_VALUES = ['iterations', 'best_accuracy', 'best_accuracy_iteration', 'lowest_test_loss',
                  'lowest_test_loss_iteration', 'last_train_loss']
IMAGE_MAGIC = {'.png': b'\x89PNG', '.jpg': b'\xff\xd8\xff', '.svg': b'<?xml', '.pdf': b'%PDF'}


def read_summary(path):
    with open(path) as summary_file:
        return json.load(summary_file, object_pairs_hook=collections.OrderedDict)


def files_in(directory):
    return sorted(os.listdir(str(directory)))


@pytest.fixture
def real_pairs(tmpdir):
    """A directory with links to the real training logs and their test logs
    (read where they are; images land here)."""
    for pair in REAL_PAIRS:
        for suffix in ('.log.train', '.log.test'):
            os.symlink(real_log(pair + suffix), str(tmpdir.join(pair + suffix)))
    return tmpdir


@pytest.fixture(scope='module')
def good_run(tmpdir_factory):
    """The training log of a run of the tests' own that reads and draws
    well, with its test log beside it, in a directory of its own."""
    return write_parsed_run(tmpdir_factory.mktemp('good-run'), 'good')


def with_good_run(arguments, good_run):
    """The arguments with GOOD_RUN (and GOOD_TEST) replaced by the paths of
    the good run, which exists only once the test runs."""
    test_log = good_run[:-len('.train')] + '.test'
    return [argument.replace('GOOD_RUN', good_run).replace('GOOD_TEST', test_log)
            for argument in arguments]


def test_the_real_pairs_in_one_figure_and_summary(real_pairs):
    arguments = ['plot'] + [pair + '.log.train' for pair in REAL_PAIRS]
    status, out, err = run_command(arguments + ['--summary', 'runs.json'], cwd=str(real_pairs))
    assert (status, err) == (0, '')
    lines = out.splitlines()
    # The image path (the first run's log with .png appended), then the table.
    assert lines[0] == 'mnist-lenet.log.train.png'
    # Under the table, the names of the series its columns report, which
    # one of the pairs names otherwise.
    assert lines[1].split()[:2] == ['run', 'iterations']
    assert len(lines) == 2 + 2 * len(REAL_PAIRS)
    assert [line.split()[0] for line in lines[2:2 + len(REAL_PAIRS)]] == REAL_PAIRS
    assert lines[2 + len(REAL_PAIRS) + REAL_PAIRS.index('cnn-renamed-accuracy')].split() == [
        'cnn-renamed-accuracy', 'best', 'accuracy:', 'accuracy_test,', 'lowest', 'test', 'loss:',
        'loss,', 'last', 'train', 'loss:', 'loss']
    assert Image.open(str(real_pairs.join(lines[0]))).format == 'PNG'
    summaries = read_summary(str(real_pairs.join('runs.json')))
    for pair, row in zip(REAL_PAIRS, summaries):
        assert row['run'] == pair
        assert [row[key] for key in SUMMARY_VALUES] == pytest.approx(REAL_SUMMARIES[pair])
        assert row['iterations_per_second'] > 0


@pytest.mark.parametrize('name', RAW_LOGS)
def test_a_raw_log_gives_what_its_converted_logs_give(tmpdir, name):
    raw = os.path.join(os.path.dirname(real_log('raw/x')), name + '.log')
    from_raw, from_csv = str(tmpdir.join('raw.json')), str(tmpdir.join('csv.json'))
    for run, summary_path in ((raw, from_raw), (raw + '.train', from_csv)):
        status, out, err = run_command(['summary', run, '--summary', summary_path])
        assert (status, err) == (0, '')
    assert read_summary(from_raw) == read_summary(from_csv)


def test_a_directory_is_every_run_in_it(tmpdir):
    # The shared raw directory: three console logs beside the CSV files made
    # from them (which stand for the same runs) and a README (no run).
    raw_dir = os.path.dirname(real_log('raw/x'))
    status, out, err = run_command(['plot', raw_dir, '--out', str(tmpdir.join('raw.svg')),
                                    '--lr', '--x', 'hours'])
    assert (status, err) == (0, '')
    assert [line.split()[0] for line in out.splitlines()[2:2 + len(RAW_LOGS)]] == sorted(RAW_LOGS)
    with open(str(tmpdir.join('raw.svg')), 'rb') as image:
        assert image.read(5) == b'<?xml'


def test_runs_that_share_a_name_are_told_apart(tmpdir, good_run):
    for directory in ('first', 'second'):
        tmpdir.mkdir(directory)
        for suffix in ('.train', '.test'):
            os.symlink(good_run[:-len('.train')] + suffix,
                       str(tmpdir.join(directory, 'run' + suffix)))
    status, out, err = run_command(['summary', 'first/run.train', 'second/run.train',
                                    'first/run.train'], cwd=str(tmpdir))
    assert (status, err) == (0, '')
    assert [line.split('  ')[0] for line in out.splitlines()[1:]] == [
        'first/run', 'second/run', 'first/run #2',
        'best accuracy: accuracy, lowest test loss: loss, last train loss: loss']


@pytest.mark.parametrize('extension', sorted(IMAGE_MAGIC))
def test_the_image_format_follows_the_extension(tmpdir, good_run, extension):
    image = str(tmpdir.join('curves' + extension))
    status, out, err = run_command(['plot', good_run, '--out', image,
                                    '--smooth', '0.9', '--logy'])
    assert (status, out.splitlines()[0], err) == (0, image, '')
    with open(image, 'rb') as image_file:
        assert image_file.read(len(IMAGE_MAGIC[extension])) == IMAGE_MAGIC[extension]
    assert files_in(tmpdir) == ['curves' + extension]  # no temporary file left


def test_summary_files_and_values_a_run_lacks(tmpdir):
    # A training log alone: no test values.
    os.symlink(real_log('mnist-lenet.log.train'), str(tmpdir.join('alone.train')))
    arguments = ['summary', 'alone.train', real_log('mnist-lenet.log.train')]
    status, out, err = run_command(arguments + ['--summary', 'runs.csv'], cwd=str(tmpdir))
    assert (status, err) == (0, '')
    assert out.splitlines()[1].split() == ['alone', '4900', '-', '-', '-', '-', '0.135182',
                                           '169.644']
    with open(str(tmpdir.join('runs.csv'))) as csv_file:
        lines = csv_file.read().splitlines()
    # The documented columns first; the others after them.
    assert lines[0].startswith('run,iterations,best_accuracy,best_accuracy_iteration,'
                               'lowest_test_loss,lowest_test_loss_iteration,last_train_loss,'
                               'iterations_per_second,')
    assert lines[1].startswith('alone,4900,,,,,0.135182,169.644')
    assert lines[2].startswith('mnist-lenet,5000,0.988601,3000,0.0367086,5000,0.135182,')
    status, out, err = run_command(arguments + ['--summary', 'runs.json'], cwd=str(tmpdir))
    rows = read_summary(str(tmpdir.join('runs.json')))
    assert rows[0]['best_accuracy'] is None and rows[0]['lowest_test_loss_iteration'] is None
    assert list(rows[0])[:len(summary.COLUMNS)] == list(summary.COLUMNS)


def test_summary_draws_nothing(good_run):
    code = ('import sys; from log import cli; '
            'status = cli.main(["summary", sys.argv[1]]); '
            'print([name for name in ("matplotlib.figure", "matplotlib.pyplot") '
            'if name in sys.modules]); sys.exit(status)')
    process = subprocess.Popen([sys.executable, '-c', code, good_run],
                               env=child_environment(None), cwd=PACKAGE_DIR,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    assert process.returncode == 0, err
    assert out.decode().splitlines()[-1] == '[]'


def write(path, data):
    with open(str(path), 'wb') as log_file:
        log_file.write(data)
    return str(path)


@pytest.mark.parametrize('make_run, message', [
    (lambda tmpdir: str(tmpdir.join('missing.log')), 'no such file'),
    (lambda tmpdir: write(tmpdir.join('empty.log'), b''), 'empty'),
    (lambda tmpdir: write(tmpdir.join('header.train'),
                          b'NumIters,Seconds,LearningRate,loss\r\n'), 'no training row'),
    (lambda tmpdir: write(tmpdir.join('binary.log'), bytes(bytearray(range(256))) * 64), ''),
    (lambda tmpdir: write(tmpdir.join('prose.txt'), b'Dear diary,\ntoday I trained.\n'), ''),
    (lambda tmpdir: str(tmpdir.mkdir('no-runs')), 'no run logs'),
], ids=['missing', 'empty', 'no-rows', 'binary', 'neither-kind', 'directory-without-runs'])
@pytest.mark.parametrize('command', ['plot', 'summary'])
def test_a_run_that_cannot_be_read_is_one_line_and_no_image(tmpdir, good_run, make_run, message,
                                                            command):
    bad_run = make_run(tmpdir)
    before = files_in(tmpdir)
    arguments = [command, good_run, bad_run] + (['--out', 'x.png'] if command == 'plot' else [])
    status, out, err = run_command(arguments, cwd=str(tmpdir))
    assert (status, out) == (1, '')
    assert err.count('\n') == 1 and err.startswith('python -m log %s: error: ' % command)
    assert bad_run in err and message in err
    assert files_in(tmpdir) == before


def without_read_override():
    """A preexec_fn: under root, the command loses the capabilities that read
    a file whatever its permission bits say (CAP_DAC_OVERRIDE and
    CAP_DAC_READ_SEARCH), so that a file of mode 0 cannot be opened."""
    if os.geteuid() != 0:
        return
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    for capability in (1, 2):
        if libc.prctl(24, capability, 0, 0, 0) != 0:  # PR_CAPBSET_DROP
            raise OSError(ctypes.get_errno(), 'prctl(PR_CAPBSET_DROP)')


CONSOLE_RUN = (b'I0101 10:00:00.000000 23888 solver.cpp:239] Iteration 0, loss = 1.5\n'
               b'I0101 10:00:00.000000 23888 solver.cpp:239]     Train net output #0: loss = 1.5\n')


# (the files of the directory, {name: bytes}, those made unreadable, what the
# one line must hold); a console log is told by its first bytes alone.
UNREADABLE_DIRECTORIES = {
    'console log': ({'run.log': CONSOLE_RUN}, ['run.log'],
                    ['no run log in it could be read', 'run.log: Permission denied']),
    'parsed log': ({'run.log.train': b'NumIters,Seconds,LearningRate,loss\n0,0,0.1,1\n'},
                   ['run.log.train'], ['run.log.train: Permission denied']),
    'two of them': ({'a.log': CONSOLE_RUN, 'b.log': CONSOLE_RUN, 'notes.txt': b'not a log\n'},
                    ['a.log', 'b.log'],
                    ['a.log: Permission denied (and 1 more file that cannot be opened)']),
}


@pytest.mark.parametrize('case', sorted(UNREADABLE_DIRECTORIES))
@pytest.mark.parametrize('command', ['plot', 'summary'])
def test_a_directory_whose_only_log_cannot_be_read_names_it_and_why(tmpdir, command, case):
    files, unreadable, told = UNREADABLE_DIRECTORIES[case]
    directory = tmpdir.mkdir('runs')
    for name, data in files.items():
        write(directory.join(name), data)
    for name in unreadable:
        directory.join(name).chmod(0)
    arguments = [command, str(directory)] + (['--no-show', '--out', 'x.png'] if command == 'plot' else [])
    status, out, err = run_command(arguments, cwd=str(tmpdir), preexec_fn=without_read_override)
    assert (status, out, err.count('\n')) == (1, '', 1), err
    assert err.startswith('python -m log %s: error: %s' % (command, directory))
    for words in told:
        assert words in err, err
    assert files_in(tmpdir) == ['runs']


@pytest.mark.parametrize('command', ['plot', 'summary'])
def test_of_several_bad_runs_the_first_on_the_command_line_is_named(tmpdir, good_run, command):
    # A missing log fails while its bytes are read, a header without rows
    # only when its table is made, after every log was read.
    missing = str(tmpdir.join('missing.log'))
    no_rows = write(tmpdir.join('header.train'), b'NumIters,Seconds,LearningRate,loss\r\n')
    for bad_runs, named in [((no_rows, missing), no_rows), ((missing, no_rows), missing)]:
        arguments = [command, good_run] + list(bad_runs)
        status, out, err = run_command(arguments, cwd=str(tmpdir))
        assert (status, out) == (1, '')
        assert err.count('\n') == 1 and named in err
        assert [path for path in bad_runs if path in err] == [named]


@pytest.mark.parametrize('option', [
    ['--smooth', '1'], ['--smooth', '-0.1'], ['--smooth', 'nan'], ['--max-points', '0'],
    ['--max-points', '3'], ['--out', 'x.gif'], ['--summary', 'x.txt'],
    ['--watch', '0'], ['--ylim', '2'], ['--ylim', 'a:2'], ['--ylim', '3:1'], ['--ylim', ':'],
    ['--xlim', '0:inf'], ['--xlim', '1:2:3'], ['--epoch-iters', '0'], ['--epoch-iters', '100'],
    ['--ylim', '0:2', '--logy'],
])
def test_options_out_of_range_are_usage_errors(tmpdir, good_run, option):
    status, out, err = run_command(['plot', good_run] + option,
                                   cwd=str(tmpdir))
    assert (status, out) == (2, '')
    assert err.startswith('usage: python -m log plot') and ('argument %s' % option[0]) in err
    assert files_in(tmpdir) == []


def test_help_says_what_each_option_does():
    status, out, err = run_command(['plot', '--help'])
    assert (status, err) == (0, '')
    for option in ('--x', '--smooth', '--lr', '--logy', '--out', '--no-show', '--max-points',
                   '--watch', '--summary', 'RUN', '--metric', '--epoch-iters', '--xlim',
                   '--ylim', '--full-y', '--label', '--title'):
        assert option in out


# Keras' CSVLogger: an epoch a row, and no Seconds.
KERAS_LOG = b'epoch,accuracy,loss,val_accuracy,val_loss\n0,0.4,1.7,0.46,1.4\n1,0.5,1.5,0.36,7.4\n'


@pytest.mark.parametrize('runs, options, missing', [
    (['KERAS'], ['--x', 'epochs'], None),
    (['GOOD_RUN'], ['--x', 'epochs', '--epoch-iters', '50'], None),
    (['KERAS', 'GOOD_RUN'], ['--x', 'epochs'], 'GOOD_RUN: no Epoch column for --x epochs '
                                               '(--epoch-iters N counts epochs from the '
                                               'iterations)'),
    (['GOOD_RUN', 'KERAS'], ['--x', 'hours'], 'KERAS: no Seconds column for --x hours'),
], ids=['own-epochs', 'counted-epochs', 'no-epochs', 'no-seconds'])
def test_an_x_axis_needs_its_column_in_every_run(tmpdir, good_run, runs, options, missing):
    keras = tmpdir.mkdir('keras').join('training.log')
    keras.write_binary(KERAS_LOG)
    arguments = [argument.replace('KERAS', str(keras)) for argument in
                 with_good_run(runs, good_run)]
    missing = missing and with_good_run([missing.replace('KERAS', str(keras))], good_run)[0]
    status, out, err = run_command(['plot'] + arguments + options + ['--out', 'x.png'],
                                   cwd=str(tmpdir))
    if missing is None:
        assert (status, err) == (0, '') and files_in(tmpdir) == ['keras', 'x.png']
    else:
        assert (status, out, err) == (1, '', 'python -m log plot: error: %s\n' % missing)
        assert files_in(tmpdir) == ['keras']


@pytest.mark.parametrize('arguments, message', [
    (['--metric', 'nope', '--metric', 'loss'], "no series matches --metric 'nope'"),
    (['--label', 'a', '--label', 'b'], '2 labels (--label) for 1 run'),
], ids=['unknown-metric', 'more-labels-than-runs'])
def test_what_the_runs_cannot_give_is_a_usage_error_of_one_line(tmpdir, good_run, arguments,
                                                                message):
    status, out, err = run_command(['plot', good_run] + arguments, cwd=str(tmpdir))
    assert (status, out, err) == (2, '', 'python -m log plot: error: %s\n' % message)
    assert files_in(tmpdir) == []


def test_labels_name_the_runs_in_the_summary_too(tmpdir, good_run):
    other = write_parsed_run(tmpdir.mkdir('other'), 'other')
    status, out, err = run_command(['plot', good_run, other, '--label', 'first', '--out',
                                    'x.png', '--summary', 'runs.json'], cwd=str(tmpdir))
    assert (status, err) == (0, '')
    # The image, the table's header, its rows, then the names of the columns used.
    assert [line.split()[0] for line in out.splitlines()[2:4]] == ['first', 'other']
    assert [row['run'] for row in read_summary(str(tmpdir.join('runs.json')))] == [
        'first', 'other']


# A failed write (support.plot_support.failing_directory).

@pytest.mark.parametrize('arguments', [
    ['plot', 'GOOD_RUN', '--out', 'curves.png'],
    ['plot', 'GOOD_RUN', '--out', 'curves.jpg', '--summary', 'runs.csv'],
    ['summary', 'GOOD_RUN', '--summary', 'runs.json'],
    # The old command, whose image goes beside the training log.
    ['run.train', 'GOOD_TEST', '--scale', '1'],
    pytest.param(['plot', 'GOOD_RUN', '--out', 'curves.html', '--summary', 'runs.csv'],
                 marks=pytest.mark.skipif(sys.version_info[0] < 3,
                                          reason='the report is Python 3 only')),
], ids=['png', 'jpg-and-summary', 'summary', 'show_logs', 'report-and-summary'])
def test_a_failed_write_is_an_error_and_leaves_nothing(failing_directory, good_run, arguments):
    directory = failing_directory.path
    arguments = with_good_run(arguments, good_run)
    with open(good_run, 'rb') as log_file:
        write(os.path.join(directory, 'run.train'), log_file.read()[:3000].rsplit(b'\n', 1)[0]
              + b'\n')
    failing_directory.fill()
    before = files_in(directory)
    status, out, err = run_command(arguments, cwd=directory,
                                   preexec_fn=failing_directory.preexec_fn)
    assert (status, out) == (1, '')
    last_line = err.splitlines()[-1]
    assert 'cannot write' in last_line
    assert os.strerror(errno.ENOSPC) in last_line or os.strerror(errno.EFBIG) in last_line
    assert files_in(directory) == before


# Huge runs.

@pytest.mark.heavy
@pytest.mark.skipif(under_address_sanitizer(),
                    reason='a sanitized reader against unsanitized drawing says nothing of speed')
def test_drawing_ten_million_points_costs_what_reading_them_does(tmpdir, capsys):
    huge = write_spiky_train_log(str(tmpdir.join('huge.train')), 10 * 1000 * 1000, 6543210)
    small = write_spiky_train_log(str(tmpdir.join('small.train')), 100 * 1000, 65432)

    def timed(function, *arguments):
        start = time.time()
        result = function(*arguments)
        return time.time() - start, result

    # The best of a few rounds each, as other work on the machine only ever
    # makes a run slower; the three take turns round after round, so that a
    # spell of such work weighs on all of them alike.
    small_times, reading_times, huge_times = [], [], []
    for attempt in range(3):
        small_times.append(timed(cli.main, ['plot', small, '--no-show'])[0])
        reading_times.append(timed(runs.read, huge)[0])
        huge_times.append(timed(cli.main, ['plot', huge, '--no-show', '--summary',
                                           str(tmpdir.join('huge.json'))])[0])
    plot_small, reading, plot_huge = min(small_times), min(reading_times), min(huge_times)
    assert os.path.exists(huge + '.png')
    # The drawing does not grow with the log: beyond what the small run
    # costs, the huge one costs its reading and the few passes over its
    # columns that come with the rows (a check of their order, the
    # reduction), which take less than half the reading. The bound leaves
    # room for the spread of the reading from one round to the next (it
    # varies by half on a busy machine); drawing the ten million points
    # themselves costs about seven times the reading, far beyond it.
    assert plot_huge - plot_small <= 2 * reading, (plot_huge, plot_small, reading)
    capsys.readouterr()
    assert read_summary(str(tmpdir.join('huge.json')))[0]['iterations'] == 9999999


@pytest.mark.parametrize('arguments', [
    ['plot', 'GOOD_RUN', '--out', 'x.png'],
    ['plot', 'GOOD_RUN', '--out', 'x.png', '--no-show'],
    ['summary', 'GOOD_RUN'],
    ['linked.train', '--no-show'],
    ['linked.train'],
], ids=['plot', 'plot-no-show', 'summary', 'old-no-show', 'old'])
def test_without_a_display_or_a_chosen_backend(tmpdir, good_run, arguments):
    # As on a headless server: no DISPLAY, no MPLBACKEND, no matplotlibrc.
    arguments = with_good_run(arguments, good_run)
    os.symlink(good_run, str(tmpdir.join('linked.train')))
    env = {'DISPLAY': None, 'MPLBACKEND': None, 'MPLCONFIGDIR': str(tmpdir.mkdir('mplconfig'))}
    status, out, err = run_command(arguments, cwd=str(tmpdir), env=env)
    assert (status, err) == (0, '')
