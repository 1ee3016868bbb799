"""Every point of a set of runs as one tidy table, and that table written
as CSV, JSON lines or Parquet.

A point is one value of one series: a row of the table holds the run's
name, the series' phase by the naming rule (log.reader.metric_names:
'training' or 'evaluation'), the series' name as logged, and the step
(NumIters), epoch (Epoch), seconds (Seconds) and value of its row. The
series are the learning rate of the training table, then the outputs of
the training table and of the test table (metrics.series_of), in the order
of the log. Values are the log's own: the tables of RunCurves, without the
rows a resumed run replaced and with nothing reduced or smoothed; Seconds
as logged, not counted on over the logs of a joined run. A cell without a
number (NaN: how the tables hold a value that a row lacks) is no point;
infinities are. A log without epochs or seconds leaves those cells empty.

The points are made and written a series at a time, in chunks of at most
CHUNK_POINTS, so that a run of ten million rows costs a chunk's memory
beyond its tables. Every file is written through files.replacing: whole
under its name, or not at all."""
from __future__ import absolute_import, division, print_function

import json
import os
import sys

import numpy

from log import files
from log.curves.metrics import series_of
from log.curves.summary import csv_field
from log.reader import EPOCHS, ITERATIONS, LEARNING_RATE, SECONDS
from log.reader.metric_names import TRAINING

COLUMNS = ('run', 'phase', 'name', 'step', 'epoch', 'seconds', 'value')
# The numeric columns, and the column of the tables each comes from.
NUMBER_COLUMNS = (('step', ITERATIONS), ('epoch', EPOCHS), ('seconds', SECONDS))
CHUNK_POINTS = 1 << 18

CSV = '.csv'
JSON_LINES = '.jsonl'
PARQUET = '.parquet'
FORMATS = (CSV, JSON_LINES, PARQUET)
# The --out of export that is standard output, which gets CSV.
STANDARD_OUTPUT = '-'
PY3 = sys.version_info[0] >= 3


class ParquetUnavailable(ImportError):
    """pyarrow, which writes Parquet, cannot be imported."""


def points_format(path):
    """'.csv', '.jsonl' or '.parquet' from the path's extension, None for
    any other; '.csv' for STANDARD_OUTPUT."""
    if path == STANDARD_OUTPUT:
        return CSV
    extension = os.path.splitext(path)[1].lower()
    return extension if extension in FORMATS else None


def parquet_writer_module():
    """pyarrow's parquet module; ParquetUnavailable naming pyarrow when it
    cannot be imported (it is optional, and has no build for Python 2)."""
    try:
        import pyarrow.parquet
    except ImportError as error:
        raise ParquetUnavailable('writing Parquet needs pyarrow, which cannot be imported '
                                 '(%s): pip install pyarrow' % error)
    return pyarrow.parquet


class SeriesPoints(object):
    """The points of one series of a run: what every row of it shares (the
    run, phase and name) and, for each of its points, the step, epoch,
    seconds and value (float64 arrays; epoch and seconds NaN where the
    table has no such column)."""

    def __init__(self, run, phase, name, numbers, values):
        self.run = run
        self.phase = phase
        self.name = name
        self.numbers = numbers
        self.values = values

    def __len__(self):
        return len(self.values)

    def chunks(self):
        """The points in order, as SeriesPoints of at most CHUNK_POINTS."""
        chunk_points = CHUNK_POINTS
        for start in range(0, len(self), chunk_points):
            stop = start + chunk_points
            yield SeriesPoints(self.run, self.phase, self.name,
                               dict((name, column[start:stop])
                                    for name, column in self.numbers.items()),
                               self.values[start:stop])

    def frame(self):
        """The points as a DataFrame of COLUMNS."""
        import pandas
        count = len(self)
        columns = dict(run=[self.run] * count, phase=[self.phase] * count,
                       name=[self.name] * count, value=self.values)
        columns.update(self.numbers)
        return pandas.DataFrame(columns, columns=list(COLUMNS))


def _table_series(run):
    """(phase, column, table) of every series of a run: the training
    table's learning rate, then the outputs of its tables."""
    tables = dict(run.tables())
    found = []
    if 'train' in tables and LEARNING_RATE in tables['train'].columns:
        found.append((TRAINING, LEARNING_RATE, tables['train']))
    for series in series_of(run):
        found.append((series.described.phase, series.column, tables[series.table]))
    return found


def run_points(run):
    """The SeriesPoints of each series of a run (a RunCurves) that holds a
    point, in order."""
    found = []
    for phase, column, table in _table_series(run):
        values = numpy.asarray(table[column].values, dtype=numpy.float64)
        holding = ~numpy.isnan(values)
        if not holding.any():
            continue
        numbers = {}
        for name, table_column in NUMBER_COLUMNS:
            if table_column in table.columns:
                numbers[name] = numpy.asarray(table[table_column].values,
                                              dtype=numpy.float64)[holding]
            else:
                numbers[name] = numpy.full(int(holding.sum()), numpy.nan)
        found.append(SeriesPoints(run.name, phase, column, numbers, values[holding]))
    return found


def points_frame(runs):
    """Every point of the runs as one DataFrame of COLUMNS: what a file
    written by write_points holds (for tests and small runs; the writers
    never hold it whole)."""
    import pandas
    frames = [series.frame() for run in runs for series in run_points(run)]
    if not frames:
        return pandas.DataFrame(dict((name, []) for name in COLUMNS), columns=list(COLUMNS))
    return pandas.concat(frames, ignore_index=True)


def _encoded(text):
    """The text of a chunk as the bytes of the file: UTF-8, and on Python 3
    the bytes of a name that were no UTF-8 in the log as they were."""
    if isinstance(text, bytes):
        return text
    return text.encode('utf-8', 'surrogateescape')


def _native(text):
    """Text as the native str, the type that repr gives the numbers in (on
    Python 2 a unicode line would decode each number put in it)."""
    return text if PY3 or isinstance(text, bytes) else text.encode('utf-8')


def _texts(values, missing, infinities=True):
    """The text of each number, every digit kept (repr), as a list: `missing`
    for NaN, and for an infinity too unless `infinities`; when all of them
    are whole (the steps, mostly), without a fraction, as the summary
    writes iterations."""
    count = len(values)
    finite = numpy.isfinite(values)
    if not finite.any() and not (infinities and numpy.isinf(values).any()):
        return [missing] * count
    if finite.all() and numpy.all(numpy.floor(values) == values) and \
            numpy.all(numpy.abs(values) < 2.0 ** 53):
        return list(map(str, values.astype(numpy.int64).tolist()))
    texts = list(map(repr, values.tolist()))
    for index in numpy.flatnonzero(numpy.isnan(values) if infinities else ~finite).tolist():
        texts[index] = missing
    return texts


def _text_chunk(series, line, missing, infinities):
    """The chunk's points as lines of text: `line` holds the four numbers'
    places (%s) and the rest of the line, which every point shares."""
    columns = [_texts(series.numbers[name], missing, infinities) for name, _ in NUMBER_COLUMNS]
    columns.append(_texts(series.values, missing, infinities))
    return ''.join(map(line.__mod__, zip(*columns)))


def _csv_chunk(series):
    shared = _native(u','.join(csv_field(text) for text in (series.run, series.phase,
                                                             series.name)))
    return _text_chunk(series, shared.replace('%', '%%') + ',%s,%s,%s,%s\n', '', True)


def _json_string(text):
    """A name as a JSON string, in ASCII (a native str)."""
    if isinstance(text, bytes):
        text = text.decode('utf-8', 'replace')
    return str(json.dumps(text))


def _json_lines_chunk(series):
    """One JSON object a line; a number that is missing or not finite is
    null (JSON has no NaN nor Infinity, and not every reader takes
    Python's)."""
    shared = '{"run": %s, "phase": %s, "name": %s, ' % tuple(
        _json_string(text) for text in (series.run, series.phase, series.name))
    line = shared.replace('%', '%%') + '"step": %s, "epoch": %s, "seconds": %s, "value": %s}\n'
    return _text_chunk(series, line, 'null', False)


def _chunks(runs):
    for run in runs:
        for series in run_points(run):
            for chunk in series.chunks():
                yield chunk


def text_chunks(runs, file_format):
    """The text of a CSV or JSON-lines file of the runs' points (file_format
    CSV or JSON_LINES), a chunk at a time, as native strs: the CSV's header
    line first."""
    if file_format == CSV:
        yield ','.join(COLUMNS) + '\n'
    make_chunk = _csv_chunk if file_format == CSV else _json_lines_chunk
    for chunk in _chunks(runs):
        yield make_chunk(chunk)


def _write_parquet(descriptor, runs, parquet):
    """The points through pyarrow's ParquetWriter, a chunk at a time, with
    the run, phase and name as strings and the numbers as doubles."""
    import pyarrow
    schema = pyarrow.schema([(name, pyarrow.string()) for name in COLUMNS[:3]] +
                            [(name, pyarrow.float64()) for name in COLUMNS[3:]])
    # The descriptor stays open for files.replacing to sync and close.
    with os.fdopen(os.dup(descriptor), 'wb') as stream:
        writer = parquet.ParquetWriter(stream, schema)
        for chunk in _chunks(runs):
            writer.write_table(_parquet_table(pyarrow, schema, chunk))
        writer.close()


def _parquet_table(pyarrow, schema, series):
    count = len(series)
    shared = [pyarrow.DictionaryArray.from_arrays(
        pyarrow.array(numpy.zeros(count, dtype=numpy.int32)),
        pyarrow.array([text])).dictionary_decode()
        for text in (series.run, series.phase, series.name)]
    numbers = [pyarrow.array(series.numbers[name]) for name, _ in NUMBER_COLUMNS]
    return pyarrow.Table.from_arrays(shared + numbers + [pyarrow.array(series.values)],
                                     schema=schema)


def write_points(path, runs):
    """Writes every point of the runs (RunCurves) to path, in the format of
    its extension (see FORMATS), atomically: files.WriteError when it
    cannot, ParquetUnavailable for Parquet without pyarrow, ValueError for
    another extension."""
    file_format = points_format(path)
    if file_format is None:
        raise ValueError('no format of points for %r: one of %s' % (path, ', '.join(FORMATS)))
    parquet = parquet_writer_module() if file_format == PARQUET else None
    with files.replacing(path) as descriptor:
        if file_format == PARQUET:
            _write_parquet(descriptor, runs, parquet)
            return
        for text in text_chunks(runs, file_format):
            files.write_all(descriptor, _encoded(text))
