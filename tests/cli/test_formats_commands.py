"""plot and summary on every real log of another trainer beside the checkout
(JSON lines, trainer states, trainer CSV files, TensorBoard event files,
their run folders and their logdir): each draws and summarises, exit 0; a
last line cut short is told in one warning."""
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
         'csv/ultralytics-old-padded-results.csv', 'csv/ultralytics-new-time-column-results.csv',
         'tensorboard', 'tensorboard/keras-tf2-train-validation',
         'tensorboard/keras-tf2-train-validation/train',
         'tensorboard/keras-tf2-train-validation/train/'
         'events.out.tfevents.1708622056.VINCETQ.16412.0.v2',
         'tensorboard/keras-tf2-train-validation/validation/'
         'events.out.tfevents.1708622271.VINCETQ.16412.1.v2',
         'tensorboard/lightning-fit-validate-test/version_0',
         'tensorboard/lightning-fit-validate-test/version_0/'
         'events.out.tfevents.1785441771.squirrels-iMac.local.1798.3',
         'tensorboard/lightning-fit-validate-test/version_0/'
         'events.out.tfevents.1785441960.squirrels-iMac.local.1798.4',
         'tensorboard/lightning-fit-validate-test/version_0/'
         'events.out.tfevents.1785441963.squirrels-iMac.local.1798.5']
# The runs' names where they are not the file's name: an event file is named
# after its run folder, a logdir's runs by their paths below it.
RUN_NAMES = {
    'tensorboard': ['keras-tf2-train-validation', 'lightning-fit-validate-test/version_0'],
    'tensorboard/keras-tf2-train-validation/train': ['keras-tf2-train-validation'],
}


def run_names(name):
    if name in RUN_NAMES:
        return RUN_NAMES[name]
    if 'tfevents' in name:
        folder = os.path.dirname(name)
        if os.path.basename(folder) in ('train', 'validation'):
            folder = os.path.dirname(folder)
        return [os.path.basename(folder)]
    return [os.path.basename(name).split('.')[0]]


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
    names = run_names(name)
    assert [line.split()[0] for line in out.splitlines()[1:1 + len(names)]] == names


def test_a_last_line_cut_short_is_one_warning(tmpdir):
    log = tmpdir.join('metrics.json')
    log.write_binary(b'{"iteration": 1, "loss": 2}\n{"iteration": 2, "loss": 1}\n{"iter')
    status, out, err = run_command(['summary', str(log)])
    assert status == 0
    assert err == ('warning: %s:3: the last line is cut short (no end of line, no whole JSON '
                   'object): left out\n' % log)


@pytest.mark.parametrize('name', ['jsonl/detectron2-plain-metrics.json',
                                  'jsonl/detectron2-restarts-crlf-metrics.json'])
def test_detectron2s_training_loss_is_its_total_loss(name):
    if not os.path.isdir(FORMATS):
        pytest.skip(REAL_LOGS_MISSING)
    status, out, err = run_command(['summary', os.path.join(FORMATS, name)])
    assert (status, err) == (0, '')
    assert out.splitlines()[-1] == 'last train loss: total_loss'
