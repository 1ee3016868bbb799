"""JSON-lines logs: detectron2's metrics.json, MMEngine's vis_data/
scalars.json and mmcv's *.log.json, one flat object per line, read into a
run's training and test tables.

The iteration is under `iteration` (detectron2), `step` (MMEngine: the
global iteration of a training line) or `iter` (mmcv, counted within each
epoch: made global as (epoch - 1) x the iterations of an epoch, which the
`val` lines carry as their `iter`); `epoch` becomes the Epoch column. A
line's phase is its `mode` where the log has one (mmcv: `train`, `val`);
MMEngine's evaluation lines are those without `iter`, and their `step`
counts epochs (it is 0 in iteration-based runs): each is put at the last
training iteration logged before it, unless its step is past that line's
epoch, when it is an iteration itself. Evaluation keys in a training line
(detectron2's bbox/AP, a val_loss) go to the test table at its iteration.
A line with no iteration (mmcv's first line of run metadata) is no point,
nor is one holding nothing but its iteration and `eta_seconds` (what
detectron2 leaves at the end of an interrupted run); text values
(bbox_mAP_copypaste) are no values. None of them logs wall-clock time:
their `time` is the seconds an iteration took, a series of its own.
Lines appended by a restarted run stay in the tables, to give way under
the rule of a resumed run (resumed.py)."""
from __future__ import absolute_import, division, print_function

import json
from itertools import islice

import numpy

from log.reader.format_tables import Cells, is_evaluation_series, make_table, only
from log.reader.log_file import RunLogError, log_error, os_message
from log.reader.names import EPOCHS, LEARNING_RATE
from log.reader.records import Records, ordered_keys

# A line longer than this is no line of metrics: refused before it is parsed,
# so that its objects take no more room than a line of this length does.
MAX_LINE_BYTES = 1 << 20
CHUNK_BYTES = 4 << 20

ITERATION_KEYS = ('iteration', 'step', 'iter')
# Keys that are no series: the axes, the phase, and the time left.
NOT_SERIES = frozenset(ITERATION_KEYS + ('epoch', 'mode', 'eta_seconds'))
# The learning rate, under the name these trainers give it.
LEARNING_RATE_KEY = 'lr'
# The heads of detectron2's evaluators, whose results come in training lines.
EVALUATOR_HEADS = frozenset(['bbox', 'segm', 'keypoints', 'sem_seg', 'panoptic_seg'])
# json's own scanner, which json.loads calls for each line after checking
# its arguments, finding the encoding and stepping over white space; it
# takes text on Python 3, where UTF-8 is what json.loads finds in any line
# of an object. A line it does not take whole (a byte order mark, white
# space around the object, bytes that are no UTF-8) goes to json.loads.
SCAN_OBJECT = json.decoder.JSONDecoder().scan_once
LINES_ARE_TEXT = str is bytes


def read_json_lines(path, finish=True):
    """(training table, test table or None, warnings) of a JSON-lines log.
    A last line without its end that does not parse is being written: left
    out, and with `finish` told in a warning. Raises RunLogError naming
    the file and line of a line that is no JSON object."""
    records, warnings = scan(path, finish)
    cells, texts = records.columns()
    train, test = tables_of(cells, texts)
    return train, test, warnings


def scan(path, finish):
    """The Records of every line of the file, and the warnings."""
    records = Records()
    warnings = []
    try:
        stream = open(path, 'rb')
    except EnvironmentError as error:
        raise log_error(path, os_message(error))
    with stream:
        rest = b''
        lines_before = 0
        while True:
            try:
                data = stream.read(CHUNK_BYTES)
            except EnvironmentError as error:
                raise log_error(path, os_message(error))
            if not data:
                break
            buffer = rest + data if rest else data
            lines = buffer.split(b'\n')
            rest = lines.pop()
            if len(buffer) > MAX_LINE_BYTES:
                check_lengths(path, lines + [rest], lines_before)
            take_lines(path, lines, lines_before, records)
            lines_before += len(lines)
            records.flush()
    if rest.strip():
        try:
            take_lines(path, [rest], lines_before, records)
        except RunLogError:
            if finish:
                warnings.append('%s:%d: the last line is cut short (no end of line, no whole '
                                'JSON object): left out' % (path, lines_before + 1))
    return records, warnings


def check_lengths(path, lines, lines_before):
    for number, line in enumerate(lines, lines_before + 1):
        if len(line) > MAX_LINE_BYTES:
            raise log_error(path, 'a line longer than %d bytes: no line of metrics'
                            % MAX_LINE_BYTES, number)


def take_lines(path, lines, lines_before, records):
    """Adds the objects of `lines` to `records`: a line at a time, that is
    the reader's time; a line that fails is taken again with its checks."""
    index = 0
    while index < len(lines):
        index = take_objects(lines, index, records)
        if index < len(lines):
            take_checked(path, lines[index], lines_before + index + 1, records)
            index += 1


def take_objects(lines, index, records):
    """Adds the objects of lines[index:] to `records` (Records.add inlined)
    up to the first line that is not one; returns its index (the length
    of `lines` when there is none)."""
    scan_object = SCAN_OBJECT
    lines_are_text = LINES_ARE_TEXT
    kinds = records.kinds
    first_position = position = records.count
    try:
        for line in islice(lines, index, None):
            text = line if lines_are_text else line.decode('utf-8')
            record, end = scan_object(text, 0)
            if end != len(text):
                break
            keys = tuple(record)
            kind = kinds.get(keys)
            if kind is None:
                kind = records.kind(keys, ordered_keys(line))
            kind.values.append(tuple(record.values()))
            kind.positions.append(position)
            position += 1
    except (ValueError, TypeError, AttributeError, RuntimeError, StopIteration):
        pass
    records.count = position
    return index + position - first_position


def take_checked(path, line, number, records):
    """Adds the object of one line, else passes over a blank line; raises
    RunLogError naming the line for anything else."""
    try:
        record = json.loads(line)
    except ValueError as error:
        if not line.strip():
            return
        raise log_error(path, 'not a JSON object: %s' % json_message(error), number)
    except RuntimeError:  # RecursionError on 3
        raise log_error(path, 'JSON nested too deeply for a line of metrics', number)
    if type(record) is not dict:
        raise log_error(path, 'a JSON %s, not an object' % type(record).__name__, number)
    records.add(record, line)


def json_message(error):
    """The parser's reason without the position it adds on 2.7."""
    message = getattr(error, 'msg', None)
    if message is None:
        message = str(error).split(': line ')[0]
    return ' '.join(message.split())


def tables_of(cells, texts):
    """(training table, test table or None) of the lines' columns."""
    from log.reader.log_file import empty_frame
    from log.reader.names import ITERATIONS
    iteration_key = next((key for key in ITERATION_KEYS if key in cells), None)
    if iteration_key is None:
        return empty_frame([ITERATIONS]), None
    count = len(cells[iteration_key].values)
    epochs = cells['epoch'].values if 'epoch' in cells else None
    if 'mode' in texts:
        iterations, train_rows, test_rows = mmcv_rows(cells, texts['mode'])
    elif iteration_key == 'step' and 'iter' in cells:
        iterations, epochs, train_rows, test_rows = mmengine_rows(cells, epochs)
    else:
        iterations = cells[iteration_key].values
        train_rows = cells[iteration_key].present
        test_rows = numpy.zeros(count, dtype=bool)
    train_series, test_series = [], []
    for name, column in cells.items():
        if name in NOT_SERIES:
            continue
        if name == LEARNING_RATE_KEY:
            train_series.append((LEARNING_RATE, only(column, train_rows)))
        elif is_evaluation_key(name):
            test_series.append((name, only(column, train_rows | test_rows)))
        else:
            train_series.append((name, only(column, train_rows)))
            test_series.append((name, only(column, test_rows)))
    axes = {} if epochs is None else {EPOCHS: epochs}
    train = make_table(iterations, axes, train_series)
    test = make_table(iterations, axes, test_series)
    return train, (test if len(test.index) else None)


def is_evaluation_key(name):
    return name.split('/')[0] in EVALUATOR_HEADS or is_evaluation_series(name)


def mmcv_rows(cells, modes):
    """(iterations, training rows, test rows) of an mmcv log, whose `iter`
    counts within each epoch: the `val` lines carry the iterations of an
    epoch (without them, the most logged in an epoch stands for it)."""
    iters = cells.get('iter', Cells(numpy.full(len(modes), numpy.nan),
                                    numpy.zeros(len(modes), dtype=bool)))
    train_rows = (modes == 'train') & iters.present
    test_rows = numpy.array([mode is not None and mode != 'train' for mode in modes],
                            dtype=bool) & iters.present
    epoch = cells.get('epoch')
    if epoch is None or not epoch.present.any():
        return iters.values, train_rows, test_rows
    lengths = iters.values[test_rows & epoch.present]
    if not len(lengths):
        lengths = iters.values[train_rows & epoch.present]
    epoch_length = lengths.max() if len(lengths) else 0.0
    return (epoch.values - 1) * epoch_length + iters.values, train_rows, test_rows


def mmengine_rows(cells, epochs):
    """(iterations, epochs, training rows, test rows) of an MMEngine log:
    its evaluation lines (no `iter`) put where their epoch ended, at the
    last training line before them (see the module's docstring)."""
    steps, iters = cells['step'], cells['iter']
    count = len(steps.values)
    train_rows = iters.present & steps.present
    test_rows = ~iters.present & steps.present
    last_training = numpy.maximum.accumulate(numpy.where(train_rows, numpy.arange(count), -1))
    iterations = steps.values.copy()
    placed = test_rows & (last_training >= 0)
    if epochs is not None:
        epochs = epochs.copy()
        with numpy.errstate(invalid='ignore'):
            placed &= ~(steps.values > epochs[numpy.maximum(last_training, 0)])
        epochs[placed] = epochs[last_training[placed]]
    iterations[placed] = steps.values[last_training[placed]]
    return iterations, epochs, train_rows, test_rows
