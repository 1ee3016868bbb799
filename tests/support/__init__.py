"""Helpers shared by the test modules: what differs between Python 2.7 and
3.x, paths, the walker of the module's traceback entries, the one stand-in
namespace, the rebinding of module globals, the environment and watchdog of
child processes, and the builder of test-only extensions (which the
benchmarks' stubs use too)."""
from __future__ import absolute_import, division, print_function

import contextlib
import functools
import os
import shlex
import socket
import subprocess
import sys
import sysconfig
import threading
import traceback

PY3 = sys.version_info[0] >= 3

if PY3:
    import builtins
    from sys import intern
    text_type = str
    # The other string type, which a keyword may be but a name never is.
    other_string_type = bytes
    string_types = (str,)
    integer_types = (int,)
    xrange = range
else:
    import __builtin__ as builtins
    intern = intern  # noqa: the built-in of 2.7, named here for both lines
    text_type = unicode  # noqa: F821
    other_string_type = unicode  # noqa: F821
    string_types = (str, unicode)  # noqa: F821
    integer_types = (int, long)  # noqa: F821
    xrange = xrange  # noqa: F821

# The error of a missing file: IOError on 2.7, FileNotFoundError on 3.
MissingFileError = FileNotFoundError if PY3 else IOError  # noqa: F821
# What the recursion guard raises: RuntimeError on 2.7, RecursionError on 3.
RecursionLimitError = RecursionError if PY3 else RuntimeError  # noqa: F821

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The real training logs live beside the checkout (and in CI), never in the
# repository: a clone of the repository alone has none, and the tests that
# read them are skipped there, all with this one reason (tools/run_suites.py
# counts the skips by it).
REAL_LOGS = os.path.normpath(os.path.join(ROOT, '..', 'shared', 'data', 'real'))
REAL_LOGS_MISSING = 'real logs: not found beside the checkout'
# The real logs of other trainers, beside them (the same reason when absent).
FORMAT_LOGS = os.path.normpath(os.path.join(ROOT, '..', 'shared', 'data', 'formats'))
SOURCE_FILE = 'log\\curvedeck'

# The directory that holds the package `log` under test: the in-place build
# in ROOT, or another build of the extension (the sanitizer build of
# tools/test-asan.sh) named by CURVEDECK_BUILD_DIR. Tests that copy the
# extension or put the package on a path take it from here.
PACKAGE_DIR = os.path.abspath(os.environ.get('CURVEDECK_BUILD_DIR') or ROOT)

# The file name of an extension built for this interpreter: curvedeck.so on
# 2.7, curvedeck.cpython-313-x86_64-linux-gnu.so and the like on 3.
EXTENSION_SUFFIX = sysconfig.get_config_var('EXT_SUFFIX') or '.so'
EXTENSION_FILE = 'curvedeck' + EXTENSION_SUFFIX


def real_log(name):
    """Path of one of the real training logs, read in place. Skips the test
    that asks where the logs are not beside the checkout; call it while the
    test runs (in its body or a fixture), never while tests are collected."""
    if not os.path.isdir(REAL_LOGS):
        import pytest
        pytest.skip(REAL_LOGS_MISSING)
    return os.path.join(REAL_LOGS, name)


def format_log(name):
    """Path of one of the real logs of other trainers, read in place, as
    real_log finds the real training logs (skipped where they are absent)."""
    if not os.path.isdir(FORMAT_LOGS):
        import pytest
        pytest.skip(REAL_LOGS_MISSING)
    return os.path.join(FORMAT_LOGS, name)


def to_bytes(text):
    """A str of the tests as bytes: by Latin-1, so that '\xe9' in a text is the
    byte it is on 2.7, and by UTF-8 where Latin-1 has no byte for a character."""
    if isinstance(text, bytes):
        return text
    try:
        return text.encode('latin-1')
    except UnicodeEncodeError:
        return text.encode('utf-8')


def readable(data):
    """Output of a process for an assertion message, whatever its bytes."""
    return data.decode('utf-8', 'replace') if isinstance(data, bytes) else data


def other_string(text):
    """An ASCII text as the other string type: unicode on 2.7, bytes on 3."""
    return text.encode('ascii') if PY3 else text.decode('ascii')


def to_text(data):
    """Bytes as the native str: bytes themselves on 2.7, decoded on 3."""
    return data.decode('latin-1') if PY3 and isinstance(data, bytes) else data


@contextlib.contextmanager
def default_encoding(name):
    """Python 2.7 only (3 has no default encoding to replace): `name` as the
    default encoding for a block, the previous one put back before anything
    else runs, since pytest itself cannot work under most of them."""
    import ctypes
    setter = getattr(ctypes.pythonapi, 'PyUnicodeUCS4_SetDefaultEncoding', None)
    if setter is None:
        setter = ctypes.pythonapi.PyUnicodeUCS2_SetDefaultEncoding
    setter.argtypes = [ctypes.c_char_p]
    setter.restype = ctypes.c_int
    previous = sys.getdefaultencoding()
    if setter(name) != 0:
        raise RuntimeError('cannot set the default encoding to %s' % name)
    try:
        yield
    finally:
        assert setter(previous) == 0


# The module's traceback entries --------------------------------------------

def at_train(line):
    """A module entry of get_train_data, as module_entries lists it."""
    return ('log.curvedeck.get_train_data', line)


def at_test(line):
    return ('log.curvedeck.get_test_data', line)


def at_show(line):
    return ('log.curvedeck.show_logs', line)


class Entry(object):
    """One traceback entry: what traceback.extract_tb shows of it (file, line,
    name), and the traceback object it came from."""

    def __init__(self, file_name, line, name, tb):
        self.file_name = file_name
        self.line = line
        self.name = name
        self.tb = tb

    @property
    def code(self):
        return self.tb.tb_frame.f_code

    @property
    def frame(self):
        return self.tb.tb_frame


def walk_entries(tb):
    """Every entry of a traceback, outermost first. The line is the one that
    traceback.extract_tb, the printed traceback and pdb show: on 3.11 and
    later it comes from the code object's positions, not from tb_lineno."""
    tbs = []
    while tb is not None:
        tbs.append(tb)
        tb = tb.tb_next
    summaries = traceback.extract_tb(tbs[0]) if tbs else []
    assert len(summaries) == len(tbs)
    return [Entry(summary[0], summary[1], summary[2], one_tb)
            for summary, one_tb in zip(summaries, tbs)]


def walk_module_entries(tb):
    """The entries of the module (file "log\\curvedeck"), outermost first."""
    return [entry for entry in walk_entries(tb) if entry.file_name == SOURCE_FILE]


def module_entries(tb):
    """(name, line) of every traceback entry of the module, outermost first."""
    return [(entry.name, entry.line) for entry in walk_module_entries(tb)]


def entries_and_codes(tb):
    """(traceback name, line) of the module's entries, outermost first, and
    the code objects their frames rest on."""
    entries = walk_module_entries(tb)
    return [(entry.name, entry.line) for entry in entries], [entry.code for entry in entries]


def all_entries(tb):
    """(file, line, name) of every traceback entry, outermost first."""
    return [(entry.file_name, entry.line, entry.name) for entry in walk_entries(tb)]


def failure(function, *args, **kwargs):
    """Calls function, which must raise; returns (exception, module entries)."""
    try:
        function(*args, **kwargs)
    except Exception as error:  # noqa: the tests look at what was raised
        return error, module_entries(sys.exc_info()[2])
    raise AssertionError('%r did not raise' % (function,))


# Calls ---------------------------------------------------------------------------

def _c_api_call():
    import ctypes
    call = ctypes.pythonapi.PyObject_Call
    call.argtypes = [ctypes.py_object] * 3
    call.restype = ctypes.py_object
    return call


def call_with_dict(function, args, keywords):
    """function(*args, **keywords), handing over the very dict: through
    PyObject_Call, as C code calls, and as 2.7's own f(**d) did for a
    callable that is not a Python function. Python 3's f(**d) copies the
    dictionary first (DICT_MERGE), comparing its keys as it goes."""
    return _c_api_call()(function, tuple(args), keywords)


# Stand-ins and module globals ------------------------------------------------

class Namespace(object):
    """An object with the given attributes, and nothing that runs code."""

    def __init__(self, **attributes):
        self.__dict__.update(attributes)

    def __repr__(self):
        return 'Namespace(%s)' % ', '.join(sorted(vars(self)))


# Marks a name as unbound, in a rebinding or a saved state.
ABSENT = type('Absent', (object,), {'__repr__': lambda self: 'ABSENT'})()


def module_namespace():
    import log.curvedeck
    return vars(log.curvedeck)


def builtin_namespace():
    return vars(builtins)


class Rebinding(object):
    """Rebinds names in namespaces (the module's dictionary unless another is
    given) and puts every one back as it was on undo(), in reverse order,
    whatever happened meanwhile. A value of ABSENT removes the name. Used as
    a context manager, or through the `module_globals` fixture."""

    def __init__(self):
        self._saved = []
        self._orders = []

    def set(self, name, value, namespace=None):
        namespace = module_namespace() if namespace is None else namespace
        if not any(touched is namespace for touched, _ in self._orders):
            self._orders.append((namespace, list(namespace)))
        self._saved.append((namespace, name, namespace.get(name, ABSENT)))
        if value is ABSENT:
            namespace.pop(name, None)
        else:
            namespace[name] = value

    def remove(self, name, namespace=None):
        self.set(name, ABSENT, namespace)

    def update(self, replacements, namespace=None):
        for name, value in replacements.items():
            self.set(name, value, namespace)

    def set_builtin(self, name, value):
        self.set(name, value, builtin_namespace())

    def undo(self):
        while self._saved:
            namespace, name, value = self._saved.pop()
            if value is ABSENT:
                namespace.pop(name, None)
            else:
                namespace[name] = value
        # A name removed and bound again goes to the end of its dictionary;
        # the dictionaries get their order back too (the module's is part
        # of what its import makes).
        while self._orders:
            namespace, order = self._orders.pop()
            known = set(order)
            wanted = ([name for name in order if name in namespace]
                      + [name for name in namespace if name not in known])
            if list(namespace) != wanted:
                items = [(name, namespace[name]) for name in wanted]
                namespace.clear()
                namespace.update(items)

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.undo()


@contextlib.contextmanager
def rebound(replacements, namespace=None):
    """The module's globals (or another namespace's) rebound for a block."""
    with Rebinding() as rebinding:
        rebinding.update(replacements, namespace)
        yield rebinding


# pandas' own words ---------------------------------------------------------------

def parse_error(word, position):
    """The message of pandas' to_numeric for a word it cannot parse at a
    position: pandas words (and quotes) it differently from one release to
    the next, and the module passes on whatever it says."""
    import numpy
    import pandas
    try:
        pandas.to_numeric(numpy.array(['0'] * position + [word], dtype=object))
    except ValueError as error:
        return str(error)
    raise AssertionError('pandas parsed %r' % (word,))


def read_csv_error(path):
    """The type of exception pandas' read_csv raises for a log it cannot
    read at all (a directory: its ParserError in 0.24, IsADirectoryError in
    later releases)."""
    import pandas
    try:
        pandas.read_csv(path, names=['iters'])
    except Exception as error:  # noqa: whatever pandas raises
        return type(error)
    raise AssertionError('pandas read %r' % (path,))


# The recursion guard on Python 3 -----------------------------------------------
#
# Python 3 refuses a recursion limit below the depth in use, and from 3.12 on
# the guard of C calls (Py_EnterRecursiveCall) counts against a budget of its
# own that no limit changes. What reaches the guard on every 3.x is depth:
# calls that enter the interpreter from C (one or two units of the budget
# each, by version), then 0 or 1 levels of a C recursion of one unit (the
# repr of a list), so that the budget left can be set unit by unit.

class _CallInRepr(object):
    def __init__(self, call):
        self.call = call

    def __repr__(self):
        self.call()
        return 'called'


def nested_calls(depth, call, extra=0):
    """call() under `depth` nested calls that each enter the interpreter
    from C (through functools.partial), then `extra` lists around an object
    whose repr makes the call. Raises what the call raised."""
    if depth > 0:
        return functools.partial(nested_calls, depth - 1, call, extra)()
    holder = _CallInRepr(call)
    for _ in range(extra):
        holder = [holder]
    repr(holder)


def _largest_fitting(fits):
    """The largest n >= 0 for which fits(n) holds (fits(0) must), for a
    fits that holds up to some n and never after."""
    low, high = 0, 16
    while fits(high):
        low, high = high, high * 2
    while high - low > 1:
        middle = (low + high) // 2
        if fits(middle):
            low = middle
        else:
            high = middle
    return low


def nestings(margin=16):
    """(depth, extra) of nested_calls, from some under which no callee is
    reached on this thread, each using one unit of the guard's budget less
    than the one before: what a call made under them meets at the guard,
    from nothing left to `margin` nested calls' worth."""
    def fits(depth, extra):
        try:
            nested_calls(depth, lambda: None, extra)
        except RecursionLimitError:
            return False
        return True

    depth = max(0, _largest_fitting(lambda depth: fits(depth, 0)) - margin)
    # A few beyond the deepest that reaches the probe's callee: a callee of
    # another kind may cost less.
    deepest_extra = _largest_fitting(lambda extra: fits(depth, extra)) + 8
    return [(depth, extra) for extra in range(deepest_extra, -1, -1)]


@contextlib.contextmanager
def python_frames_unlimited():
    """From 3.12 on Python frames count against a limit of their own: it is
    raised out of the way, so that only the guard's budget ends the nesting."""
    previous = sys.getrecursionlimit()
    if sys.version_info >= (3, 12):
        sys.setrecursionlimit(10 ** 6)
    try:
        yield
    finally:
        sys.setrecursionlimit(previous)


def on_a_large_stack(work, stack_bytes=512 * 1024 * 1024):
    """work() on a thread of its own, whose stack holds nested calls as deep
    as the guard allows (and whose guard budget is whole); returns its result
    or raises what it raised."""
    outcome = {}

    def run():
        try:
            outcome['result'] = work()
        except BaseException as error:  # noqa: handed to the caller
            outcome['error'] = error

    previous = threading.stack_size(stack_bytes)
    try:
        thread = threading.Thread(target=run)
        thread.start()
    finally:
        threading.stack_size(previous)
    thread.join()
    if 'error' in outcome:
        raise outcome['error']
    return outcome.get('result')


# Files and processes -----------------------------------------------------------

def write_log(directory, name, text):
    """Writes a log file (text or bytes) and returns its path as a str."""
    path = os.path.join(str(directory), name)
    with open(path, 'wb') as log_file:
        log_file.write(to_bytes(text))
    return path


def child_environment(settings=None, pythonpath=None):
    """The environment of a child interpreter: this one's, with the package
    under test on the path (or `pythonpath`), drawing off screen, then
    `settings`, in which a value of None removes the variable."""
    env = dict(os.environ)
    env['PYTHONPATH'] = pythonpath or (ROOT if PACKAGE_DIR == ROOT
                                       else os.pathsep.join([PACKAGE_DIR, ROOT]))
    env['MPLBACKEND'] = 'Agg'
    for name, value in (settings or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def communicate_in_time(process, timeout):
    """process.communicate(), killing the process if it has not ended within
    `timeout` seconds (2.7's communicate has no timeout of its own): the
    test then fails on what the process printed, instead of hanging."""
    watchdog = threading.Timer(timeout, process.kill)
    watchdog.start()
    try:
        return process.communicate()
    finally:
        watchdog.cancel()


def run_python(code, env=None, cwd=ROOT):
    """Runs code in a fresh interpreter of this environment; returns
    (exit status, stdout, stderr), the outputs as native str."""
    full_env = child_environment(env)
    if PACKAGE_DIR != ROOT:
        # `python -c` puts the working directory ahead of PYTHONPATH, and the
        # working directory is often ROOT, whose log/ holds the in-place
        # build: the entries of PYTHONPATH go first here, in their order.
        # The code then runs as it was given, under the name <string>.
        code = ('__import__("sys").path[0:0] = %r; '
                'exec(compile(%r, "<string>", "exec"))'
                % (full_env.get('PYTHONPATH', '').split(os.pathsep), code))
    process = subprocess.Popen([sys.executable, '-c', code], cwd=cwd, env=full_env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    return process.returncode, to_text(out), to_text(err)


def load_source(name, path):
    """The Python module in the file `path`, loaded under `name`."""
    if not PY3:
        import imp
        return imp.load_source(name, path)
    import importlib.util
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def load_extension(name, path):
    """The extension module in the file `path`, loaded under `name`."""
    if not PY3:
        import imp
        return imp.load_dynamic(name, path)
    import importlib.machinery
    import importlib.util
    loader = importlib.machinery.ExtensionFileLoader(name, path)
    found = importlib.util.spec_from_file_location(name, path, loader=loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


_helper_modules = {}


def helper_extension(name, source, out_dir, flags=()):
    """The extension module `name` compiled from the one C file `source`
    into `out_dir` (under ROOT/build), with this interpreter's compiler and
    `flags`; built once per process and loaded. Serves the tests' helpers
    and the benchmarks' stubs."""
    if name not in _helper_modules:
        if not os.path.isdir(out_dir):
            os.makedirs(out_dir)
        # The interpreter's version in the name: 2.7's extensions all end in
        # .so, and several interpreters share the build directory.
        library = os.path.join(out_dir, '%s%d%d%s' % ((name,) + sys.version_info[:2]
                                                      + (EXTENSION_SUFFIX,)))
        compiler = shlex.split(sysconfig.get_config_var('CC') or 'cc')
        # Built beside its final name and renamed: another process may be
        # loading the library at the same moment.
        building = '%s.%d' % (library, os.getpid())
        command = (compiler + ['-shared', '-fPIC', '-Wall', '-Werror'] + list(flags)
                   + ['-I', sysconfig.get_paths()['include'], source, '-o', building])
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = process.communicate()[0]
        if process.returncode != 0:
            raise RuntimeError('%s failed:\n%s' % (' '.join(command), readable(output)))
        os.rename(building, library)
        _helper_modules[name] = load_extension(name, library)
    return _helper_modules[name]


def null_result_helper():
    """The test-only extension `nullresult`; its null_without_error()
    returns NULL with no exception."""
    return helper_extension('nullresult', os.path.join(ROOT, 'tests', 'support', 'nullresult.c'),
                            os.path.join(ROOT, 'build', 'test-helpers'))


def free_port():
    """A port of 127.0.0.1 that nothing listens on now, for a server a test
    or a benchmark starts."""
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    port = listener.getsockname()[1]
    listener.close()
    return port
