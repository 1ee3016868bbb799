"""plot and summary on every real log of another trainer beside the checkout
(JSON lines, trainer states, trainer CSV files): each draws and
summarises, exit 0; a last line cut short is told in one warning."""
from __future__ import division

import os

import pytest

from support import REAL_LOGS_MISSING, ROOT
from support.plot_support import run_command

FORMATS = os.path.normpath(os.path.join(ROOT, '..', 'shared', 'data', 'formats'))
FILES = ['jsonl/detectron2-plain-metrics.json', 'jsonl/detectron2-restarts-crlf-metrics.json',
         'jsonl/mmengine-epoch-val-scalars.json', 'jsonl/mmengine-restarts-scalars.json',
         'jsonl/mmcv-plain.log.json', 'trainer-state/hf-plain-trainer_state.json',
         'trainer-state/hf-eval-accuracy-crlf-trainer_state.json',
         'csv/keras-csvlogger-plain-training.log',
         'csv/keras-csvlogger-old-acc-names-crlf-training.log',
         'csv/lightning-sparse-test-row-metrics.csv', 'csv/lightning-lr-rows-metrics.csv',
         'csv/ultralytics-old-padded-results.csv', 'csv/ultralytics-new-time-column-results.csv']


@pytest.mark.heavy
@pytest.mark.parametrize('name', FILES)
def test_plot_and_summary_of_every_real_file(tmpdir, name):
    if not os.path.isdir(FORMATS):
        pytest.skip(REAL_LOGS_MISSING)
    path = os.path.join(FORMATS, name)
    image = str(tmpdir.join('curves.png'))
    status, out, err = run_command(['plot', path, '--no-show', '--out', image])
    assert (status, err) == (0, '')
    with open(image, 'rb') as stream:
        assert stream.read(8) == b'\x89PNG\r\n\x1a\n'
    status, out, err = run_command(['summary', path])
    assert (status, err) == (0, '')
    assert out.splitlines()[1].split()[0] == os.path.basename(path).split('.')[0]


def test_a_last_line_cut_short_is_one_warning(tmpdir):
    log = tmpdir.join('metrics.json')
    log.write_binary(b'{"iteration": 1, "loss": 2}\n{"iteration": 2, "loss": 1}\n{"iter')
    status, out, err = run_command(['summary', str(log)])
    assert status == 0
    assert err == ('warning: %s:3: the last line is cut short (no end of line, no whole JSON '
                   'object): left out\n' % log)
