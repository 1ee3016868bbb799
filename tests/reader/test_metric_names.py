"""The naming rule of series: phase, head, metric and kind from a name, for
the names the real logs and other trainers' logs use."""
from __future__ import absolute_import, division, print_function

import io
import os
import re

import pytest

import support
from log.reader import metric_names
from log.reader.metric_names import EVALUATION, HIGHER_IS_BETTER, LOWER_IS_BETTER, NEUTRAL, TRAINING

T, E = TRAINING, EVALUATION
LOWER, HIGHER = LOWER_IS_BETTER, HIGHER_IS_BETTER


@pytest.mark.parametrize('name, phase, head, metric, kind', [
    # The console logs' and parsed logs' own.
    ('loss', T, None, 'loss', LOWER),
    ('accuracy', T, None, 'accuracy', HIGHER),
    ('accuracy_test', E, None, 'accuracy', HIGHER),
    ('accuracy_train', T, None, 'accuracy', HIGHER),
    ('accuracy@1', T, None, 'accuracy@1', HIGHER),
    ('loss/loss', T, 'loss', 'loss', LOWER),
    ('loss_c', T, None, 'loss_c', LOWER),
    ('accuracy_f', T, None, 'accuracy_f', HIGHER),
    ('LearningRate', T, None, 'LearningRate', NEUTRAL),
    # Heads of a network with auxiliary classifiers.
    ('loss1/loss1', T, 'loss1', 'loss1', LOWER),
    ('loss3/top-1', T, 'loss3', 'top-1', HIGHER),
    ('loss2/top-5', T, 'loss2', 'top-5', HIGHER),
    # Other trainers: Keras, Lightning, Ultralytics, Hugging Face, detectron2, MMEngine.
    ('val_loss', E, None, 'loss', LOWER),
    ('val_acc', E, None, 'acc', HIGHER),
    ('train_loss_step', T, None, 'loss_step', LOWER),
    ('test_acc_top1', E, None, 'acc_top1', HIGHER),
    ('val/box_loss', E, None, 'box_loss', LOWER),
    ('train/box_loss', T, None, 'box_loss', LOWER),
    ('metrics/mAP50-95(B)', T, 'metrics', 'mAP50-95(B)', HIGHER),
    ('metrics/recall(B)', T, 'metrics', 'recall(B)', HIGHER),
    ('eval_loss', E, None, 'loss', LOWER),
    ('eval_runtime', E, None, 'runtime', NEUTRAL),
    ('fast_rcnn/cls_accuracy', T, 'fast_rcnn', 'cls_accuracy', HIGHER),
    ('coco/bbox_mAP_75', T, 'coco', 'bbox_mAP_75', HIGHER),
    ('bbox_mAP', T, None, 'bbox_mAP', HIGHER),
    ('accuracy/top1', T, 'accuracy', 'top1', HIGHER),
    ('data_time', T, None, 'data_time', NEUTRAL),
    ('lr', T, None, 'lr', NEUTRAL),
    # Spelt otherwise.
    ('valLoss', E, None, 'loss', LOWER),
    ('Validation Loss', E, None, 'Loss', LOWER),
    ('loss (val)', E, None, 'loss', LOWER),
    ('top1_err', T, None, 'top1_err', LOWER),
    ('perplexity', T, None, 'perplexity', LOWER),
    ('test/f1', E, None, 'f1', HIGHER),
    # The phase as the last part of a path, as PyTorch's TensorBoard writer
    # names its tags: the metric is the part before.
    ('Loss/train', T, None, 'Loss', LOWER),
    ('Loss/test', E, None, 'Loss', LOWER),
    ('Accuracy/val', E, None, 'Accuracy', HIGHER),
    ('loss3/top-1/validation', E, 'loss3', 'top-1', HIGHER),
    # Words inside words are no phase and no kind.
    ('latest_glossary', T, None, 'latest_glossary', NEUTRAL),
    ('interval', T, None, 'interval', NEUTRAL),
])
def test_what_a_name_says(name, phase, head, metric, kind):
    described = metric_names.describe(name)
    assert (described.name, described.phase, described.head, described.metric,
            described.kind) == (name, phase, head, metric, kind)


def test_every_series_of_an_evaluation_log_is_evaluation():
    described = metric_names.describe('accuracy', evaluation_log=True)
    assert (described.phase, described.key) == (EVALUATION, (None, 'accuracy'))


def test_the_phases_of_one_metric_share_a_key_and_heads_do_not():
    keys = {name: metric_names.describe(name).key
            for name in ['accuracy', 'accuracy_test', 'accuracy_train', 'val_accuracy',
                         'accuracy/train', 'accuracy/test', 'loss1/top-1', 'loss3/top-1']}
    assert len(set(keys[name] for name in ['accuracy', 'accuracy_test', 'accuracy_train',
                                           'val_accuracy', 'accuracy/train',
                                           'accuracy/test'])) == 1
    assert keys['loss1/top-1'] != keys['loss3/top-1']
    assert metric_names.describe('loss3/top-1').shown == 'loss3/top-1'


def readme_naming_table():
    """The rows of the README's table of the naming rule: (name, in a test
    log, phase, head, metric, kind), a row of several names one per name."""
    with io.open(os.path.join(support.ROOT, 'README.md'), encoding='utf-8') as readme:
        text = readme.read()
    table = text[text.index('| name | phase | head | metric | kind |'):].split('\n\n')[0]
    rows = []
    for line in table.splitlines()[2:]:
        cells = [cell.strip() for cell in line.strip().strip('|').split('|')]
        names = re.findall(r'`([^`]+)`', cells[0])
        in_test_log = cells[0].endswith('in X.test')
        columns = [[value.strip() for value in cell.split(', ')] for cell in cells[1:]]
        for index, name in enumerate(names):
            phase, head, metric, kind = [values[index] if len(values) > 1 else values[0]
                                         for values in columns]
            rows.append((name, in_test_log, phase, None if head == '-' else head, metric, kind))
    return rows


def test_the_readme_shows_the_rule_as_it_is():
    rows = readme_naming_table()
    assert len(rows) >= 15
    for name, in_test_log, phase, head, metric, kind in rows:
        described = metric_names.describe(name, evaluation_log=in_test_log)
        assert (described.phase, described.head, described.metric, described.kind) == (
            phase, head, metric, kind), name
