"""python -m log export: every point of the runs written as CSV, JSON lines
or Parquet and read back as the runs' points, the cells a log lacks left
empty, and the errors a user meets: another extension, Parquet without
pyarrow, a write that fails (an output over an input is in
test_outputs_over_inputs.py)."""
from __future__ import absolute_import, division, print_function

import errno
import json
import os
import sys

import numpy
import pandas
import pytest

from log import cli
from log.cli import run_paths
from log.curves import points
from support import PACKAGE_DIR
from support.plot_support import (failing_directory, read_points_csv,  # noqa: F401 (a fixture)
                                  read_points_json_lines, run_command)

# A parsed run of the tests' own: Seconds and no Epoch; a NaN cell (no
# point) and an infinite loss (a point).
TRAIN_LOG = (b'NumIters,Seconds,LearningRate,loss\r\n0.0,0.05,0.01,2.5\r\n100.0,0.45,0.01,nan\r\n'
             b'200.0,0.85,0.01,inf\r\n300.0,1.25,0.001,0.625\r\n')
TEST_LOG = (b'NumIters,Seconds,LearningRate,accuracy,loss\r\n0.0,0.1,0.01,0.1,3\r\n'
            b'200.0,0.9,0.01,0.35,1.5\r\n')
# Keras' CSVLogger: an epoch a row, and no Seconds.
KERAS_LOG = (b'epoch,accuracy,loss,val_accuracy,val_loss\n0,0.41,1.7,0.46,1.44\n'
             b'1,0.4645233154296875,1.5,0.358,7.4\n2,0.49,1.4375,0.53,1.2\n')


def have_pyarrow():
    try:
        points.parquet_writer_module()
    except points.ParquetUnavailable:
        return False
    return True


@pytest.fixture
def two_runs(tmpdir):
    """The RUN arguments of the parsed run and the Keras run."""
    tmpdir.join('parsed.log.train').write_binary(TRAIN_LOG)
    tmpdir.join('parsed.log.test').write_binary(TEST_LOG)
    tmpdir.mkdir('keras').join('training.log').write_binary(KERAS_LOG)
    return [str(tmpdir.join('parsed.log.train')), str(tmpdir.join('keras', 'training.log'))]


def expected_points(run_arguments):
    """The points of the runs, read as the command reads them."""
    runs = run_paths.read_runs(run_paths.find_run_paths(run_arguments), 'the last one is exported')
    return points.points_frame(runs)


def skip_without_pyarrow(extension):
    if extension == points.PARQUET and not have_pyarrow():
        pytest.skip('no pyarrow in this environment (none is made for Python 2)')


def nulls_for_infinities(frame):
    for name in ('step', 'epoch', 'seconds', 'value'):
        frame[name] = numpy.where(numpy.isfinite(frame[name]), frame[name], numpy.nan)
    return frame


# (extension, the reader of such a file, what becomes of an infinite value).
FORMATS = [('.csv', read_points_csv, lambda frame: frame),
           ('.jsonl', read_points_json_lines, nulls_for_infinities),
           ('.parquet', pandas.read_parquet, lambda frame: frame)]


@pytest.mark.parametrize('extension, read, written', FORMATS,
                         ids=[extension for extension, _, _ in FORMATS])
def test_each_format_reads_back_as_the_points_of_the_runs(tmpdir, capsys, monkeypatch,
                                                          two_runs, extension, read, written):
    skip_without_pyarrow(extension)
    # Chunks smaller than a series, so that one series spans several.
    monkeypatch.setattr(points, 'CHUNK_POINTS', 2)
    out = str(tmpdir.join('points' + extension))
    assert cli.main(['export'] + two_runs + ['--out', out]) == 0
    assert capsys.readouterr() == (out + '\n', '')
    expected = written(expected_points(two_runs))
    back = read(out)
    assert list(back.columns) == list(points.COLUMNS)
    assert [list(map(str, back[name])) for name in ('run', 'phase', 'name')] == \
        [list(expected[name]) for name in ('run', 'phase', 'name')]
    for name in ('step', 'epoch', 'seconds', 'value'):
        numpy.testing.assert_array_equal(back[name].values.astype(float), expected[name].values)


def test_the_points_are_the_logs_values_with_the_cells_a_log_lacks_empty(tmpdir, two_runs):
    out = str(tmpdir.join('points.csv'))
    status, stdout, err = run_command(['export'] + two_runs + ['--out', out])
    assert (status, err) == (0, '')
    with open(out) as table:
        lines = table.read().splitlines()
    assert lines[0] == 'run,phase,name,step,epoch,seconds,value'
    # The learning rate, then the losses: no point for the NaN, the
    # infinity as it is; no epochs in a parsed log, no seconds in Keras'.
    assert lines[1:5] == ['parsed,training,LearningRate,0,,0.05,0.01',
                          'parsed,training,LearningRate,100,,0.45,0.01',
                          'parsed,training,LearningRate,200,,0.85,0.01',
                          'parsed,training,LearningRate,300,,1.25,0.001']
    assert lines[5:8] == ['parsed,training,loss,0,,0.05,2.5', 'parsed,training,loss,200,,0.85,inf',
                          'parsed,training,loss,300,,1.25,0.625']
    assert 'parsed,evaluation,accuracy,200,,0.9,0.35' in lines
    assert 'training,training,accuracy,1,1,,0.4645233154296875' in lines
    assert 'training,evaluation,val_loss,2,2,,1.2' in lines
    assert len(lines) == 1 + 4 + 3 + 2 * 2 + 4 * 3
    out = str(tmpdir.join('points.jsonl'))
    status, stdout, err = run_command(['export'] + two_runs + ['--out', out])
    assert (status, err) == (0, '')
    with open(out) as table:
        rows = [json.loads(line) for line in table]
    assert rows[4:6] == [
        {'run': 'parsed', 'phase': 'training', 'name': 'loss', 'step': 0, 'epoch': None,
         'seconds': 0.05, 'value': 2.5},
        {'run': 'parsed', 'phase': 'training', 'name': 'loss', 'step': 200, 'epoch': None,
         'seconds': 0.85, 'value': None}]
    assert rows[-1] == {'run': 'training', 'phase': 'evaluation', 'name': 'val_loss', 'step': 2,
                        'epoch': 2, 'seconds': None, 'value': 1.2}


def test_out_dash_writes_the_csv_to_standard_output(tmpdir, two_runs):
    status, out, err = run_command(['export'] + two_runs + ['--out', 'points.csv'],
                                   cwd=str(tmpdir))
    assert (status, out, err) == (0, 'points.csv\n', '')
    before = sorted(os.listdir(str(tmpdir)))
    status, out, err = run_command(['export'] + two_runs + ['--out', '-'], cwd=str(tmpdir))
    assert (status, err) == (0, '')
    assert out == tmpdir.join('points.csv').read()
    assert sorted(os.listdir(str(tmpdir))) == before


@pytest.mark.parametrize('arguments, message', [
    (['--out', 'points.txt'], "argument --out: the format follows the extension, one of .csv, "
                              ".jsonl, .parquet: 'points.txt'"),
    (['--out', 'points'], "argument --out: the format follows the extension, one of .csv, "
                          ".jsonl, .parquet: 'points'"),
    # In argparse's own words, which Python 2 puts otherwise.
    ([], 'the following arguments are required: --out' if sys.version_info[0] >= 3
     else 'argument --out is required'),
], ids=['txt', 'no-extension', 'no-out'])
def test_an_output_of_no_format_is_a_usage_error(tmpdir, two_runs, arguments, message):
    before = sorted(os.listdir(str(tmpdir)))
    status, out, err = run_command(['export'] + two_runs + arguments, cwd=str(tmpdir))
    assert (status, out) == (2, '')
    assert err.splitlines()[-1] == 'python -m log export: error: %s' % message
    assert sorted(os.listdir(str(tmpdir))) == before


def test_parquet_without_pyarrow_is_one_line_and_exit_2(tmpdir, two_runs):
    # A pyarrow that cannot be imported comes first on the child's path.
    blocked = tmpdir.mkdir('blocked').mkdir('pyarrow')
    blocked.join('__init__.py').write('raise ImportError("pyarrow is not built here")\n')
    before = sorted(os.listdir(str(tmpdir)))
    path = os.pathsep.join([str(tmpdir.join('blocked')), PACKAGE_DIR])
    status, out, err = run_command(['export'] + two_runs + ['--out', 'points.parquet'],
                                   cwd=str(tmpdir), env={'PYTHONPATH': path})
    assert (status, out) == (2, '')
    assert err == ('python -m log export: error: writing Parquet needs pyarrow, which cannot be '
                   'imported (pyarrow is not built here): pip install pyarrow\n')
    assert sorted(os.listdir(str(tmpdir))) == before


@pytest.mark.parametrize('extension', [extension for extension, _, _ in FORMATS])
def test_a_failed_write_is_an_error_and_leaves_nothing(failing_directory, extension):
    skip_without_pyarrow(extension)
    directory = failing_directory.path
    with open(os.path.join(directory, 'run.log.train'), 'wb') as log_file:
        log_file.write(TRAIN_LOG)
    failing_directory.fill()
    before = sorted(os.listdir(directory))
    status, out, err = run_command(['export', 'run.log.train', '--out', 'points' + extension],
                                   cwd=directory, preexec_fn=failing_directory.preexec_fn)
    assert (status, out) == (1, '')
    assert err.count('\n') == 1 and 'cannot write points%s' % extension in err
    assert os.strerror(errno.ENOSPC) in err or os.strerror(errno.EFBIG) in err
    assert sorted(os.listdir(directory)) == before
