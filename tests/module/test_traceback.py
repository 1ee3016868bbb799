"""The traceback entries that failures inside the module carry, and the two
errors of the module's calls: the recursion guard and the null-result check."""
from __future__ import absolute_import, division, print_function

import inspect
import operator
import pdb
import sys
import traceback

import pandas
import pytest

import log.curvedeck as curvedeck
import matplotlib.pyplot as pyplot
from support.reader_fakes import Column
from support import (PY3, SOURCE_FILE, MissingFileError, Namespace, RecursionLimitError,
                     all_entries, failure, module_entries, nested_calls, nestings,
                     null_result_helper, on_a_large_stack, parse_error, python_frames_unlimited,
                     walk_module_entries, write_log, xrange)

if PY3:
    from io import StringIO
else:
    from StringIO import StringIO

TRAIN_LOG = ('NumIters,Seconds,LearningRate,loss\n' +
             ''.join('%d,%d.5,0.01,%d.25\n' % (100 * k, k, 30 - k) for k in range(25)))
TEST_LOG = ('NumIters,Seconds,LearningRate,accuracy,loss\n' +
            ''.join('%d,%d.5,0.01,0.%d,%d.25\n' % (1000 * k, k, k, 3 - k) for k in range(3)))


def with_word(text, line_number, field):
    lines = text.splitlines(True)
    fields = lines[line_number].split(',')
    fields[field] = 'ten'
    lines[line_number] = ','.join(fields)
    return ''.join(lines)


def raised(function, *args):
    try:
        function(*args)
    except Exception:
        return sys.exc_info()[1:]
    raise AssertionError('%r did not raise' % (function,))


def test_entry_comes_after_the_callers_and_before_pandas(tmpdir):
    missing = str(tmpdir.join('missing.train'))
    try:
        curvedeck.get_train_data(missing, 10)
    except MissingFileError:
        entries = all_entries(sys.exc_info()[2])
    else:
        raise AssertionError('no %s' % MissingFileError.__name__)
    this_file = __file__.replace('.pyc', '.py')
    assert entries[0][0] == this_file
    assert entries[1] == (SOURCE_FILE, 6, 'log.curvedeck.get_train_data')
    later = entries[2:]
    assert later and all('pandas' in file_name for file_name, _, _ in later)


@pytest.mark.parametrize('call, name, line', [
    (lambda path: curvedeck.get_test_data(path), 'log.curvedeck.get_test_data', 11),
    (lambda path: curvedeck.show_logs(), 'log.curvedeck.show_logs', 18),
    (lambda path: curvedeck.get_train_data(path + '.missing', 1),
     'log.curvedeck.get_train_data', 6),
    (lambda path: curvedeck.get_test_data(path, 0), 'log.curvedeck.get_test_data', 13),
])
def test_entry_frame_is_an_empty_frame_at_the_failing_line(tmpdir, call, name, line):
    path = write_log(tmpdir, 'run.test', TEST_LOG)
    _, tb = raised(call, path)
    [entry] = walk_module_entries(tb)
    frame, code = entry.frame, entry.code
    assert (code.co_name, code.co_filename, code.co_firstlineno) == (name, SOURCE_FILE, line)
    # The line of traceback.extract_tb, of the traceback object and of the frame.
    assert (entry.line, entry.tb.tb_lineno, frame.f_lineno) == (line, line, line)
    assert (code.co_argcount, code.co_nlocals) == (0, 0)
    assert (code.co_varnames, code.co_freevars, code.co_cellvars) == ((),) * 3
    if not PY3:
        # On 3 the rest is the version's own empty code object's.
        assert (code.co_stacksize, code.co_flags) == (0, 0)
        assert (code.co_code, code.co_lnotab) == ('', '')
        assert (code.co_consts, code.co_names) == ((),) * 2
    # What a post-mortem debugger sees: the module's globals, none of the
    # function's parameters or locals.
    assert frame.f_globals is vars(curvedeck)
    for local in ('log_file', 'scale', 'result', 'iters', 'loss', 'train_log'):
        assert local not in frame.f_locals


def entry_code(function, *args):
    return walk_module_entries(raised(function, *args)[1])[0].code


def test_failures_at_one_line_share_one_code_object(tmpdir):
    missing = str(tmpdir.join('missing.log'))
    codes = [entry_code(curvedeck.get_train_data, missing, 1) for _ in range(2)]
    assert codes[0] is codes[1]
    other = entry_code(curvedeck.get_test_data, missing, 1)
    assert other is not codes[0]
    assert (other.co_name, other.co_firstlineno) == ('log.curvedeck.get_test_data', 12)


def test_reader_failure_inside_show_logs_gives_two_entries(tmpdir):
    # scale 10 samples rows 1, 11 and 21; row 11 is line 12 of the file.
    train = write_log(tmpdir, 'bad.train', with_word(TRAIN_LOG, 11, 0))
    error, entries = failure(curvedeck.show_logs, train, str(tmpdir.join('no.test')))
    assert (type(error), str(error)) == (ValueError, parse_error('ten', 1))
    assert entries == [('log.curvedeck.show_logs', 19), ('log.curvedeck.get_train_data', 7)]


def test_test_reader_failure_inside_show_logs_gives_two_entries(tmpdir):
    train = write_log(tmpdir, 'good.train', TRAIN_LOG)
    test = write_log(tmpdir, 'bad.test', with_word(TEST_LOG, 1, 3))
    try:
        error, entries = failure(curvedeck.show_logs, train, test, 1)
    finally:
        pyplot.close('all')
    assert (type(error), str(error)) == (ValueError, parse_error('ten', 0))
    assert entries == [('log.curvedeck.show_logs', 25), ('log.curvedeck.get_test_data', 14)]


# Plain lists: iterating a NumPy array has a recursion guard of its own on
# some versions, and the module's calls must be the deepest ones here.
COLUMNS = dict((name, Column([0, 1, 2, 3])) for name in ('iters', 'accuracy', 'loss'))


def recursion_outcomes(function, args):
    """Calls function(*args) with ever more room below the recursion guard,
    from none, until it fails with something else than a RuntimeError (or
    succeeds). Returns (type, message, module entries) of each RuntimeError,
    then the final error or None. On 2.7 the room is the recursion limit
    above the current depth; on 3 it is set by nesting (support.nestings),
    on a thread of its own."""
    if PY3:
        return on_a_large_stack(lambda: _nested_outcomes(function, args))
    old_limit = sys.getrecursionlimit()
    outcomes = []
    final = None
    for limit in xrange(len(inspect.stack(0)), old_limit):
        sys.setrecursionlimit(limit)
        try:
            function(*args)
        except:  # noqa: matching a type could itself hit the low limit
            error, tb = sys.exc_info()[1:]
        else:
            error = tb = None
        finally:
            sys.setrecursionlimit(old_limit)
        if not isinstance(error, RuntimeError):
            final = error
            break
        outcomes.append((type(error), str(error), module_entries(tb)))
    assert sys.getrecursionlimit() == old_limit
    return outcomes, final


def _nested_outcomes(function, args):
    outcomes = []
    final = None
    with python_frames_unlimited():
        for depth, extra in nestings():
            try:
                nested_calls(depth, lambda: function(*args), extra)
            except Exception:  # noqa: sorted out below
                error, tb = sys.exc_info()[1:]
            else:
                error = tb = None
            if not isinstance(error, RuntimeError):
                final = error
                break
            outcomes.append((type(error), str(error), module_entries(tb)))
    return outcomes, final


@pytest.mark.parametrize('function_name, args, entered', [
    ('get_train_data', (COLUMNS, 1), [[('log.curvedeck.get_train_data', 6)]]),
    ('get_test_data', (COLUMNS, 1), [[('log.curvedeck.get_test_data', 12)]]),
    ('show_logs', (COLUMNS, 'test', 1), [
        [('log.curvedeck.show_logs', 19)],
        [('log.curvedeck.show_logs', 19), ('log.curvedeck.get_train_data', 6)],
    ]),
])
def test_call_over_the_recursion_limit(function_name, args, entered, module_globals):
    # Built-ins stand in for pandas and for os.path.split (a Python function,
    # whose frame costs the guard more than a built-in on 3.12 and later),
    # so that the module's own calls are the deepest ones a call makes.
    module_globals.set('pd', Namespace(read_csv=dict, to_numeric=list))
    module_globals.set('os', Namespace(path=Namespace(split=operator.attrgetter('rfind'))))
    function = getattr(curvedeck, function_name)
    outcomes, final = recursion_outcomes(function, args)
    assert outcomes, 'the first limit tried was not low enough'
    for error_type, message, _ in outcomes:
        assert error_type is RecursionLimitError
        assert message.startswith('maximum recursion depth exceeded')
    # The lowest limits stop the call into the module; then, one limit
    # higher each time, the module's calls fail in turn. (On 3 the guard
    # may let a call through once it has raised, for a while: the same
    # entries may come again after others.)
    with_entries = [outcome for outcome in outcomes if outcome[2]]
    if PY3:
        distinct = []
        for _, _, entries in with_entries:
            if entries not in distinct:
                distinct.append(entries)
        assert distinct == entered
    else:
        assert outcomes[-len(entered):] == with_entries
        assert [entries for _, _, entries in with_entries] == entered
    for _, message, _ in with_entries:
        assert message.endswith(' while calling a Python object')
    if function_name == 'show_logs':
        assert type(final) is AttributeError  # the split of the dict
    else:
        assert final is None
        assert function(*args) == ([1, 2, 3],) * (2 if function_name == 'get_train_data' else 3)


@pytest.mark.parametrize('function_name, text, line', [
    ('get_train_data', TRAIN_LOG, 7),
    ('get_test_data', TEST_LOG, 13),
])
def test_callee_returning_null_without_an_exception(tmpdir, function_name, text, line,
                                                    module_globals):
    helper = null_result_helper()
    module_globals.set('pd', Namespace(read_csv=pandas.read_csv,
                                       to_numeric=helper.null_without_error))
    error, entries = failure(getattr(curvedeck, function_name), write_log(tmpdir, 'run', text), 1)
    assert (type(error), str(error)) == (SystemError, 'NULL result without error in PyObject_Call')
    assert entries == [('log.curvedeck.' + function_name, line)]


def pdb_where(tb):
    """What `where` of pdb.post_mortem prints for a traceback: the lines of
    the module's entries, with pdb's absolute form of the file name."""
    output = StringIO()
    debugger = pdb.Pdb(stdin=StringIO(u'where\nquit\n'), stdout=output)
    debugger.reset()
    debugger.interaction(None, tb)
    # The debugger shows where it stopped, then the prompt, then `where`.
    shown = output.getvalue().split(debugger.prompt)[1]
    return debugger.canonic(SOURCE_FILE), [line.lstrip(u'> ') for line in shown.splitlines()
                                           if SOURCE_FILE in line]


@pytest.mark.parametrize('call, entries', [
    (lambda path: curvedeck.get_train_data(path + '.missing', 1),
     [('log.curvedeck.get_train_data', 6)]),
    (lambda path: curvedeck.get_test_data(path, 0), [('log.curvedeck.get_test_data', 13)]),
    (lambda path: curvedeck.show_logs(path + '.missing', path),
     [('log.curvedeck.show_logs', 19), ('log.curvedeck.get_train_data', 6)]),
])
def test_entry_lines_as_tracebacks_and_debuggers_show_them(tmpdir, call, entries):
    path = write_log(tmpdir, 'run.test', TEST_LOG)
    error, tb = raised(call, path)
    assert module_entries(tb) == entries
    printed = ''.join(traceback.format_exception(type(error), error, tb))
    shown = ['  File "%s", line %d, in %s\n' % (SOURCE_FILE, line, name) for name, line in entries]
    assert [line for line in printed.splitlines(True) if SOURCE_FILE in line] == shown
    file_name, where = pdb_where(tb)
    assert where == ['%s(%d)%s()' % (file_name, line, name) for name, line in entries]
