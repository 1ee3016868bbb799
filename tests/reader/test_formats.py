"""The logs of other trainers read as runs: every real file of the JSON-lines,
trainer-state and CSV kinds beside the checkout, its series checked against
the file itself and its quirks by hand; the kinds found from names and first
lines; hostile input as one line naming the file."""
from __future__ import absolute_import, division, print_function

import json
import os

import numpy
import pytest

from log import reader
from log.curves.columns import output_columns
from log.reader import json_lines
from log.reader.finding import format_kind, runs_in_directory
from support import REAL_LOGS_MISSING, ROOT

FORMATS = os.path.normpath(os.path.join(ROOT, '..', 'shared', 'data', 'formats'))


def real_file(name):
    """A real file of ../shared/data/formats, read in place; skips the test
    where it is not beside the checkout."""
    if not os.path.isdir(FORMATS):
        pytest.skip(REAL_LOGS_MISSING)
    return os.path.join(FORMATS, name)


def write(tmpdir, name, data):
    path = tmpdir.join(name)
    path.dirpath().ensure(dir=True)
    path.write_binary(data if isinstance(data, bytes) else data.encode('utf-8'))
    return str(path)


def values(table, column):
    found = table[column].values
    return list(found[~numpy.isnan(found)])


def json_values(path, key, keep=lambda record: True):
    """The numbers logged under `key`, in file order, from the file itself."""
    found = []
    with open(path, 'rb') as stream:
        for line in stream:
            if line.strip():
                record = json.loads(line.decode('utf-8'))
                if key in record and keep(record) and not isinstance(record[key], str):
                    found.append(float(record[key]))
    return found


def csv_values(path, column):
    with open(path, 'rb') as stream:
        lines = stream.read().decode('utf-8').splitlines()
    header = [name.strip() for name in lines[0].split(',')]
    index = header.index(column)
    cells = [line.split(',')[index].strip() for line in lines[1:] if line.strip()]
    return [float(cell) for cell in cells if cell]


def is_train(record):
    return record.get('mode', 'train') == 'train' and ('iter' in record or 'mode' in record
                                                         or 'iteration' in record)


# file, its kind, (file key, table, column) whose values, in order, are the
# file's; every row kept (the tables hold superseded rows until asked not to).
REAL_FILES = [
    ('jsonl/detectron2-plain-metrics.json', 'json-lines',
     [('total_loss', 'train', 'total_loss'), ('lr', 'train', 'LearningRate')]),
    ('jsonl/mmengine-epoch-val-scalars.json', 'json-lines',
     [('loss', 'train', 'loss'), ('accuracy/top1', 'test', 'accuracy/top1'),
      ('epoch', 'train', 'Epoch')]),
    ('jsonl/mmengine-restarts-scalars.json', 'json-lines',
     [('loss', 'train', 'loss'), ('coco/bbox_mAP_50', 'test', 'coco/bbox_mAP_50')]),
    ('jsonl/mmcv-plain.log.json', 'json-lines',
     [('bbox_mAP', 'test', 'bbox_mAP'), ('bbox_mAP_s', 'test', 'bbox_mAP_s')]),
    ('trainer-state/hf-plain-trainer_state.json', 'trainer-state', []),
    ('trainer-state/hf-eval-accuracy-crlf-trainer_state.json', 'trainer-state', []),
    ('csv/keras-csvlogger-plain-training.log', 'trainer-csv',
     [('loss', 'train', 'loss'), ('val_accuracy', 'test', 'val_accuracy'),
      ('epoch', 'train', 'NumIters')]),
    ('csv/keras-csvlogger-old-acc-names-crlf-training.log', 'trainer-csv',
     [('acc', 'train', 'acc'), ('val_loss', 'test', 'val_loss')]),
    ('csv/lightning-sparse-test-row-metrics.csv', 'trainer-csv',
     [('train_loss', 'train', 'train_loss'), ('val_accuracy', 'test', 'val_accuracy')]),
    ('csv/lightning-lr-rows-metrics.csv', 'trainer-csv',
     [('lr-Adam', 'train', 'LearningRate'), ('train/nll_loss', 'train', 'train/nll_loss'),
      ('val/rmse_loss', 'test', 'val/rmse_loss')]),
    ('csv/ultralytics-old-padded-results.csv', 'trainer-csv',
     [('train/box_loss', 'train', 'train/box_loss'), ('lr/pg2', 'train', 'lr/pg2'),
      ('metrics/mAP50(B)', 'test', 'metrics/mAP50(B)'), ('epoch', 'test', 'NumIters')]),
    ('csv/ultralytics-new-time-column-results.csv', 'trainer-csv',
     [('time', 'train', 'Seconds'), ('val/cls_loss', 'test', 'val/cls_loss')]),
]


@pytest.mark.parametrize('name, kind, checks', REAL_FILES, ids=[row[0] for row in REAL_FILES])
def test_every_real_file_reads_as_its_kind_with_the_values_it_holds(name, kind, checks):
    path = real_file(name)
    assert format_kind(path) == kind
    run = reader.read(path)
    assert len(run.train.index) > 0 and run.test is not None and len(run.test.index) > 0 or (
        name.startswith('jsonl/detectron2'))
    for table in (run.train, run.test):
        if table is not None:
            assert list(table.columns)[0] == reader.ITERATIONS
            assert reader.EPOCHS not in output_columns(table)
    for key, table, column in checks:
        if name.endswith('.csv') or name.endswith('.log'):
            expected = csv_values(path, key)
        else:
            keep = (is_train if table == 'train' else lambda record: not is_train(record))
            expected = json_values(path, key, keep)
        assert values(getattr(run, table), column) == pytest.approx(expected), (key, table)


def test_trainer_states_give_every_training_and_evaluation_entry():
    for name in ('hf-plain-trainer_state.json', 'hf-eval-accuracy-crlf-trainer_state.json'):
        path = real_file('trainer-state/' + name)
        with open(path, 'rb') as stream:
            history = json.loads(stream.read().decode('utf-8'))['log_history']
        training = [entry for entry in history if 'loss' in entry]
        evaluation = [entry for entry in history if 'eval_loss' in entry]
        run = reader.read(path)
        assert list(run.train[reader.ITERATIONS]) == [entry['step'] for entry in training]
        assert list(run.train['loss']) == [entry['loss'] for entry in training]
        assert list(run.train[reader.LEARNING_RATE]) == [entry['learning_rate'] for entry in training]
        assert list(run.train[reader.EPOCHS]) == [entry['epoch'] for entry in training]
        assert list(run.test[reader.ITERATIONS]) == [entry['step'] for entry in evaluation]
        assert list(run.test['eval_loss']) == [entry['eval_loss'] for entry in evaluation]


def test_detectron2_restarts_leave_the_last_run_and_no_point_of_eta_seconds_alone():
    path = real_file('jsonl/detectron2-restarts-crlf-metrics.json')
    every_row = reader.read(path)
    # Line 15 holds only eta_seconds at iteration 225: no point.
    assert 224 in list(every_row.train[reader.ITERATIONS])
    assert 225 not in list(every_row.train[reader.ITERATIONS])
    assert 'eta_seconds' not in every_row.train.columns
    kept = reader.read(path, keep_superseded=False)
    assert list(kept.train[reader.ITERATIONS]) == [9.0] + [19.0 + 20 * k for k in range(100)]
    assert kept.train['total_loss'].values[-1] == json_values(path, 'total_loss')[-1]


def test_mmcv_iterations_count_on_across_epochs_and_the_metadata_line_is_no_point():
    run = reader.read(real_file('jsonl/mmcv-plain.log.json'))
    train, test = run.train, run.test
    assert 'seed' not in train.columns and 'env_info' not in train.columns
    assert 'bbox_mAP_copypaste' not in test.columns
    # 938 iterations an epoch, as the val lines say.
    assert list(test[reader.ITERATIONS]) == [938.0 * epoch for epoch in range(1, 13)]
    second_epoch = train[train[reader.EPOCHS] == 2][reader.ITERATIONS].values
    assert second_epoch[0] == 938 + 50 and second_epoch[-1] == 938 + 900
    assert reader.LEARNING_RATE not in test.columns


def test_mmengine_evaluation_lines_go_where_their_epoch_ended():
    run = reader.read(real_file('jsonl/mmengine-epoch-val-scalars.json'))
    test = run.test
    # Validation step k (the epoch) goes to the last training step of epoch k.
    assert list(test[reader.EPOCHS]) == [float(epoch) for epoch in range(1, 60)]
    assert list(test[reader.ITERATIONS]) == [69.0 * epoch for epoch in range(1, 60)]
    restarts = reader.read(real_file('jsonl/mmengine-restarts-scalars.json'),
                           keep_superseded=False)
    # Step 0 of the iteration-based runs: where their validation came.
    assert list(restarts.test[reader.ITERATIONS]) == [500.0, 1000.0, 1500.0]
    assert list(restarts.train[reader.ITERATIONS])[:2] == [1.0, 50.0]
    assert restarts.train[reader.ITERATIONS].values[-1] == 1500


def test_lightning_rows_that_share_a_step_are_one_row():
    lr_rows = reader.read(real_file('csv/lightning-lr-rows-metrics.csv'))
    assert len(lr_rows.train.index) == 108
    assert not lr_rows.train[[reader.LEARNING_RATE, 'train/nll_loss', reader.EPOCHS]].isnull().values.any()
    sparse = reader.read(real_file('csv/lightning-sparse-test-row-metrics.csv'))
    last = sparse.test.iloc[-1]
    assert last[reader.ITERATIONS] == 8595 and last[reader.EPOCHS] == 5
    assert not numpy.isnan(last[['val_loss', 'val_accuracy', 'test_loss']].values.astype(float)).any()
    assert list(sparse.test[reader.ITERATIONS]) == [1718.0, 3437.0, 5156.0, 6875.0, 8594.0, 8595.0]


def test_ultralytics_padded_cells_and_epochs_as_logged():
    old = reader.read(real_file('csv/ultralytics-old-padded-results.csv'))
    assert list(old.train[reader.ITERATIONS]) == [float(epoch) for epoch in range(25)]
    assert 'val/box_loss' in old.test.columns and 'train/box_loss' in old.train.columns
    assert reader.SECONDS not in old.train.columns
    new = reader.read(real_file('csv/ultralytics-new-time-column-results.csv'))
    assert list(new.train[reader.ITERATIONS]) == [float(epoch) for epoch in range(1, 51)]
    assert new.train[reader.SECONDS].values[0] == 84.3061


@pytest.mark.parametrize('text, train, test', [
    # NA cells, another separator.
    ('epoch;loss;val_loss\n0;1.5;NA\n1;1.2;1.4\n', [[0, 1.5], [1, 1.2]], [[1, 1.4]]),
    # A second run appended under the first header starts again at epoch 0.
    ('epoch,loss,val_loss\n0,2,3\n1,1,2\n0,5,6\n1,4,5\n2,3,4\n',
     [[0, 5], [1, 4], [2, 3]], [[0, 6], [1, 5], [2, 4]]),
    # An appended run with its own header again; CRLF; lr as LearningRate.
    ('epoch,loss,lr\r\n0,2,0.1\r\n1,1,0.1\r\nepoch,loss,lr\r\n0,5,0.01\r\n',
     [[0, 0.01, 5]], None),
], ids=['na-separator', 'append-mode', 'header-again-crlf'])
def test_keras_csv_quirks(tmpdir, text, train, test):
    path = write(tmpdir, 'training.log', text)
    run = reader.read(path, keep_superseded=False)
    assert run.train.drop(columns=[reader.EPOCHS]).values.tolist() == train
    if test is None:
        assert run.test is None
    else:
        assert run.test.drop(columns=[reader.EPOCHS]).values.tolist() == test


def test_trainer_state_summary_entry_is_no_point_and_a_shared_step_is_in_both_tables(tmpdir):
    path = write(tmpdir, 'trainer_state.json', """{
  "global_step": 20,
  "log_history": [
    {"loss": 2.0, "learning_rate": 0.1, "epoch": 0.5, "step": 10},
    {"loss": 1.0, "learning_rate": 0.05, "epoch": 1.0, "step": 20},
    {"eval_loss": 1.5, "eval_accuracy": 0.7, "epoch": 1.0, "step": 20},
    {"train_loss": 1.5, "train_runtime": 12.0, "total_flos": 1e12, "epoch": 1.0, "step": 20}
  ]
}
""")
    run = reader.read(path)
    assert run.train.values.tolist() == [[10, 0.1, 0.5, 2.0], [20, 0.05, 1.0, 1.0]]
    assert list(run.train.columns) == [reader.ITERATIONS, reader.LEARNING_RATE, reader.EPOCHS,
                                       'loss']
    assert run.test.values.tolist() == [[20, 1.0, 1.5, 0.7]]
    assert 'train_loss' not in run.train.columns and 'train_runtime' not in run.train.columns


def state(steps):
    return json.dumps({'global_step': steps[-1], 'log_history': [
        {'loss': 1.0 / step, 'step': step} for step in steps]})


def test_an_output_folder_of_checkpoints_is_one_run_read_from_its_newest_state(tmpdir):
    write(tmpdir, 'out/checkpoint-500/trainer_state.json', state([100, 500]))
    write(tmpdir, 'out/checkpoint-1000/trainer_state.json', state([100, 500, 1000]))
    write(tmpdir, 'out/checkpoint-900/trainer_state.json', state([100, 900]))
    folder = str(tmpdir.join('out'))
    assert format_kind(folder) == 'trainer-state'
    run = reader.read(folder)
    assert list(run.train[reader.ITERATIONS]) == [100, 500, 1000]
    assert run.name == 'out'
    assert runs_in_directory(str(tmpdir)) == [folder]


@pytest.mark.parametrize('name, text, kind', [
    ('metrics.json', 'anything', 'json-lines'),
    ('scalars.json', '', 'json-lines'),
    ('20201016_090445.log.json', '', 'json-lines'),
    ('trainer_state.json', '', 'trainer-state'),
    ('metrics.csv', '', 'trainer-csv'),
    ('results.csv', '', 'trainer-csv'),
    ('my.jsonl', '{"iteration": 1, "loss": 2}\n', 'json-lines'),
    ('state.json', '{\n  "best_metric": null,\n  "log_history": []\n}\n', 'trainer-state'),
    ('doc.json', '{\n  "a": 1\n}\n', None),
    ('run.txt', 'epoch\tloss\n0\t1\n', 'trainer-csv'),
    ('run.txt', 'acc,epoch,loss\n', 'trainer-csv'),
    ('run.txt', 'NumIters,Seconds,LearningRate,loss\n0,0,0.1,1\n', None),
    ('run.txt', 'epochs of training\n', None),
], ids=lambda value: repr(value)[:30])
def test_the_kind_is_found_from_the_fixed_name_or_the_first_line(tmpdir, name, text, kind):
    assert format_kind(write(tmpdir, name, text)) == kind


def test_a_directory_gives_the_logs_in_it_and_those_of_fixed_names_below(tmpdir):
    write(tmpdir, 'runs/a.jsonl', '{"iteration": 1, "loss": 2}\n')
    write(tmpdir, 'runs/version_0/metrics.csv', 'epoch,step,loss\n0,1,2\n')
    write(tmpdir, 'runs/exp/vis_data/scalars.json', '{"step": 1, "iter": 1, "loss": 2}\n')
    write(tmpdir, 'runs/notes.txt', 'nothing\n')
    found = runs_in_directory(str(tmpdir.join('runs')))
    assert [os.path.relpath(path, str(tmpdir)) for path in found] == [
        os.path.join('runs', 'a.jsonl'), os.path.join('runs', 'exp', 'vis_data', 'scalars.json'),
        os.path.join('runs', 'version_0', 'metrics.csv')]
    assert [reader.run_name(path) for path in found] == ['a', 'exp', 'version_0']


def test_json_lines_accepts_nan_and_infinity_and_evaluation_keys_of_a_training_line(tmpdir):
    path = write(tmpdir, 'metrics.json',
                 '{"iteration": 19, "total_loss": NaN, "lr": 0.1}\n'
                 '{"iteration": 39, "total_loss": Infinity, "bbox/AP": 40.5, "lr": 0.1}\n'
                 '{"iteration": 39, "segm/AP": 30.5}\n')
    run = reader.read(path)
    assert run.train[reader.ITERATIONS].tolist() == [19, 39]
    assert numpy.isnan(run.train['total_loss'].values[0])
    assert run.train['total_loss'].values[1] == numpy.inf
    assert 'bbox/AP' not in run.train.columns
    assert run.test.fillna(-1).values.tolist() == [[39, 40.5, -1], [39, -1, 30.5]]


def test_json_lines_takes_every_line_that_json_takes(tmpdir):
    path = write(tmpdir, 'metrics.json',
                 b'{"iteration": 1, "loss": 1.5}\r\n'                                # a CRLF end
                 b'  {"iteration": 2, "loss": 2.5}  \n'                               # white space around
                 b'{"iteration": 3, "loss": 3.5, "note": "\xc3\xa9t\xc3\xa9"}\t\n'  # text, no value
                 b'{"iteration": 4, "loss": 4.5}\n')
    run = reader.read(path)
    assert run.train.values.tolist() == [[1, 1.5], [2, 2.5], [3, 3.5], [4, 4.5]]


@pytest.mark.parametrize('name, data, message', [
    ('metrics.json', b'{"iteration": 1, "loss": 2}\n{"iteration": 2, "lo\n{"iteration": 3}\n',
     'metrics.json:2: not a JSON object'),
    ('metrics.json', b'{"iteration": 1}\n' + b'[' * 100000 + b'\n',
     'metrics.json:2: JSON nested too deeply'),
    ('metrics.json', b'{"iteration": 1}\n[1, 2]\n', 'metrics.json:2: a JSON list, not an object'),
    ('metrics.json', b'{"iteration": 1}\n{"iteration": 2} {"iteration": 3}\n', 'metrics.json:2: not a JSON object'),
    ('metrics.json', b'iteration 1 loss 2\n', 'metrics.json:1: not a JSON object'),
    ('metrics.json', b'{"iteration": 1, "loss": "\xff"}\n', 'metrics.json:1: not a JSON object'),
    ('metrics.csv', b'epoch,step,loss,loss\n0,1,2,3\n', "metrics.csv:1: the column 'loss' is named twice"),
    ('metrics.csv', b'epoch,step,loss\n0,1,2,3,4\n', 'metrics.csv:2: 5 cells under a header of 3'),
    ('results.csv', b'a,b\n1,2\n', 'results.csv:1: no epoch nor step column'),
    ('trainer_state.json', b'{\n  "log_history": [\n    {"loss": 1, "step": ', 'not a trainer state, no JSON: '),
    ('trainer_state.json', b'{"log_history": {}}', 'no log_history list'),
    ('trainer_state.json', b'[' * 100000, 'trainer_state.json: not a trainer state: JSON nested'),
], ids=lambda value: repr(value)[:40])
def test_hostile_input_is_one_line_naming_the_file(tmpdir, name, data, message):
    path = write(tmpdir, name, data)
    with pytest.raises(reader.RunLogError) as raised:
        reader.read(path)
    text = str(raised.value)
    assert '\n' not in text and text.startswith(path) and message in text, text


def test_a_huge_line_is_refused_before_it_is_parsed(tmpdir, monkeypatch):
    monkeypatch.setattr(json_lines, 'MAX_LINE_BYTES', 1000)
    monkeypatch.setattr(json_lines, 'CHUNK_BYTES', 300)
    huge = b'{"iteration": 2, "loss": [' + b'1,' * 2000 + b'1]}\n'
    path = write(tmpdir, 'metrics.json', b'{"iteration": 1, "loss": 2}\n' + huge)
    with pytest.raises(reader.RunLogError) as raised:
        reader.read(path)
    assert str(raised.value) == path + ':2: a line longer than 1000 bytes: no line of metrics'


def test_a_last_line_cut_short_is_left_out_with_a_warning(tmpdir):
    path = write(tmpdir, 'metrics.json', b'{"iteration": 1, "loss": 2}\r\n{"iteration": 2, "lo')
    run = reader.read(path)
    assert run.train.values.tolist() == [[1, 2]]
    assert run.warnings == ['%s:2: the last line is cut short (no end of line, no whole JSON '
                            'object): left out' % path]


def test_a_follower_reads_another_trainers_log_again_when_it_changed(tmpdir):
    path = write(tmpdir, 'metrics.json', '{"iteration": 1, "loss": 2}\n{"iteration": 2, "lo')
    follower = reader.Follower(path)
    first = follower.poll()
    assert first.restarted and first.train.values.tolist() == [[1, 2]]
    assert len(follower.poll().train.index) == 0
    with open(path, 'ab') as stream:
        stream.write(b'ss": 1}\n{"iteration": 1, "loss": 5}\n')
    later = follower.poll()
    assert later.restarted and later.train.values.tolist() == [[1, 5]]
