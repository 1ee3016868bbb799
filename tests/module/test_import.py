"""What importing log.curvedeck leaves behind, and how a failing import
fails. The failures and the other versions run in fresh interpreters."""
from __future__ import absolute_import, division, print_function

import inspect
import json
import os
import shutil
import subprocess
import sys
import textwrap

import matplotlib.pyplot
import pandas
import pytest

import log.curvedeck as curvedeck
from support import (EXTENSION_FILE, PACKAGE_DIR, PY3, ROOT, SOURCE_FILE, builtins, intern,
                     readable, run_python)

FUNCTION_NAMES = ['get_train_data', 'get_test_data', 'show_logs']

# The module's own bindings, in the order the import makes them.
BINDINGS = ['__builtins__', 'pd', 'plt', 'os', 'get_train_data', 'get_test_data', 'show_logs',
            '__test__']


# What the interpreter itself puts in an extension module's dictionary.
if PY3:
    HOST_ENTRIES = ['__name__', '__doc__', '__package__', '__loader__', '__spec__']
else:
    HOST_ENTRIES = ['__name__', '__doc__', '__package__']


def test_module_dictionary():
    namespace = vars(curvedeck)
    assert namespace['__builtins__'] is builtins
    assert namespace['pd'] is pandas
    assert namespace['plt'] is matplotlib.pyplot
    assert namespace['os'] is os
    assert namespace['__test__'] == {} and type(namespace['__test__']) is dict
    assert namespace['__name__'] == 'log.curvedeck' and namespace['__doc__'] is None
    for name in FUNCTION_NAMES:
        assert callable(namespace[name])
    assert set(namespace) == set(HOST_ENTRIES + ['__file__'] + BINDINGS)
    if PY3:
        # The dictionary keeps the order in which the import bound them.
        assert [name for name in namespace if name in BINDINGS] == BINDINGS


CODE_FIELDS = {
    'get_train_data': (5, 2, ('log_file', 'scale', 'result', 'iters', 'loss')),
    'get_test_data': (11, 2, ('log_file', 'scale', 'result', 'iters', 'accuracy', 'loss')),
    'show_logs': (18, 3, ('train_log', 'test_log', 'scale', 'train_iters', 'train_loss',
                          'log_dir', 'log_name', 'fig', 'test_iters', 'accuracy', 'test_loss',
                          'sp')),
}


@pytest.mark.parametrize('name', FUNCTION_NAMES)
def test_function_attributes(name):
    function = getattr(curvedeck, name)
    assert function.__name__ == name and function.__qualname__ == name
    assert function.__module__ == 'log.curvedeck'
    assert function.__doc__ is None
    assert function.__defaults__ == ((10,) if name == 'show_logs' else None)
    if name == 'show_logs':
        assert type(function.__defaults__[0]) is int
    assert function.__globals__ is vars(curvedeck)
    assert function.__code__.co_name == name
    assert type(function.__dict__) is dict
    if PY3:
        assert function.__kwdefaults__ is None
        assert function.__annotations__ == {} and type(function.__annotations__) is dict
        assert [attribute for attribute in dir(function) if attribute.startswith('func_')] == []
    else:
        assert function.func_name == function.__name__
        assert function.func_doc is None
        assert function.func_defaults is function.__defaults__
        assert function.func_code is function.__code__
        assert function.func_globals is function.__globals__


@pytest.mark.skipif(not PY3, reason='inspect.signature is new in Python 3')
@pytest.mark.parametrize('name, signature', [
    ('get_train_data', '(log_file, scale)'),
    ('get_test_data', '(log_file, scale)'),
    ('show_logs', '(train_log, test_log, scale=10)'),
])
def test_signature(name, signature):
    assert str(inspect.signature(getattr(curvedeck, name))) == signature


@pytest.mark.parametrize('name', FUNCTION_NAMES)
def test_code_object(name):
    code = getattr(curvedeck, name).__code__
    first_line, argument_count, local_names = CODE_FIELDS[name]
    assert code.co_name == name
    assert code.co_filename == SOURCE_FILE == 'log\\curvedeck'
    assert code.co_firstlineno == first_line
    assert code.co_argcount == argument_count
    assert code.co_varnames == local_names
    assert code.co_nlocals == len(local_names)
    assert (code.co_freevars, code.co_cellvars) == ((),) * 2
    if PY3:
        # The rest is the version's own code constructor's business.
        assert code.co_kwonlyargcount == 0
        assert getattr(code, 'co_posonlyargcount', 0) == 0
    else:
        assert (code.co_code, code.co_lnotab) == ('', '')
        assert (code.co_consts, code.co_names) == ((),) * 2
        assert (code.co_stacksize, code.co_flags) == (0, 3)
    # The names are the interned ones that the binding matches by identity.
    for local_name in code.co_varnames + (code.co_name,):
        assert type(local_name) is str and intern(local_name) is local_name


def run_json(code, **kwargs):
    """Runs code in a fresh interpreter; it prints one JSON document last."""
    status, out, err = run_python(textwrap.dedent(code), **kwargs)
    assert status == 0, err
    return json.loads(out.splitlines()[-1])


def test_imports_made_by_the_initialisation():
    calls = run_json('''
        import json, sys
        try:
            import builtins
        except ImportError:
            import __builtin__ as builtins
        BINDINGS = %r
        real_import = builtins.__import__
        calls = []

        def recording_import(*args, **kwargs):
            result = real_import(*args, **kwargs)
            namespace = args[1] if len(args) > 1 else kwargs.get('globals')
            if isinstance(namespace, dict) and namespace.get('__name__') == 'log.curvedeck':
                calls.append((args, kwargs, [b for b in BINDINGS if b in namespace], result,
                              list(args[3])))
            return result

        builtins.__import__ = recording_import
        import log.curvedeck as module
        builtins.__import__ = real_import
        namespace = vars(module)
        print(json.dumps([dict(
            name=args[0], argument_count=len(args), keywords=sorted(kwargs),
            globals_is_module_dict=args[1] is namespace,
            locals_type=type(args[2]).__name__, locals_empty=args[2] == {},
            locals_distinct=[args[2] is other[0][2] for other in calls].count(True) == 1,
            from_list_type=type(args[3]).__name__, from_list=from_list,
            level=args[4], level_type=type(args[4]).__name__, bound_before=bound,
            bound_as=[alias for alias in ('pd', 'plt', 'os') if namespace[alias] is result])
            for args, kwargs, bound, result, from_list in calls]))
        ''' % (BINDINGS,))
    # Python 3 has no implicit relative import: level 0, absolute.
    common = dict(argument_count=5, keywords=[], globals_is_module_dict=True, locals_type='dict',
                  locals_empty=True, locals_distinct=True, from_list_type='list',
                  level=0 if PY3 else -1, level_type='int')
    expected = [
        dict(common, name='pandas', from_list=[], bound_before=['__builtins__'], bound_as=['pd']),
        dict(common, name='matplotlib.pyplot', from_list=['*'],
             bound_before=['__builtins__', 'pd'], bound_as=['plt']),
        dict(common, name='os', from_list=[], bound_before=['__builtins__', 'pd', 'plt'],
             bound_as=['os']),
    ]
    assert calls == expected


FAILED_IMPORT = '''
    import json, sys, traceback
    %s
    try:
        import log.curvedeck
    except BaseException as error:
        tb = sys.exc_info()[2]
        entries = [(name, line) for file_name, line, name, _ in traceback.extract_tb(tb)
                   if file_name == 'log\\\\curvedeck']
        while tb is not None and tb.tb_frame.f_code.co_filename != 'log\\\\curvedeck':
            tb = tb.tb_next
        bound = sorted(tb.tb_frame.f_globals) if tb is not None else None
        print(json.dumps(dict(type=type(error).__name__, message=str(error), entries=entries,
                              bound=bound)))
    else:
        print(json.dumps(dict(type=None)))
    '''

BLOCK_IMPORT = '''
    try:
        from importlib.util import spec_from_loader
    except ImportError:
        spec_from_loader = None  # Python 2.7: find_module is asked instead

    class Broken(object):
        """Makes the import of one module fail as a broken installation does
        (find_module and load_module for 2.7, find_spec and create_module
        for 3)."""
        def find_module(self, name, path=None):
            return self if name == %(name)r else None
        def load_module(self, name):
            raise ImportError(name + ' is broken')
        def find_spec(self, name, path=None, target=None):
            return spec_from_loader(name, self) if name == %(name)r else None
        def create_module(self, found):
            raise ImportError(found.name + ' is broken')
        def exec_module(self, module):
            raise AssertionError('never reached')
    sys.meta_path.insert(0, Broken())
    '''

MISSING_PANDAS = ("ModuleNotFoundError", "No module named 'pandas'") if PY3 else (
    'ImportError', 'No module named pandas')


@pytest.mark.parametrize('setup, error, line, bound', [
    # pandas not installed at all: the interpreter's own ImportError.
    ("sys.path[:] = [p for p in sys.path if 'site-packages' not in p]", MISSING_PANDAS, 1,
     ['__builtins__']),
    (BLOCK_IMPORT % dict(name='pandas'), ('ImportError', 'pandas is broken'), 1,
     ['__builtins__']),
    (BLOCK_IMPORT % dict(name='matplotlib.pyplot'),
     ('ImportError', 'matplotlib.pyplot is broken'), 2, ['__builtins__', 'pd']),
    # os itself is already loaded; on 2.7 its lookup inside the package
    # comes first, on 3 there is none.
    (BLOCK_IMPORT % dict(name='log.os'), None if PY3 else ('ImportError', 'log.os is broken'), 3,
     ['__builtins__', 'pd', 'plt']),
])
def test_failing_import_of_a_dependency(setup, error, line, bound):
    result = run_json(FAILED_IMPORT % textwrap.dedent(setup).replace('\n', '\n    '))
    if error is None:
        assert result == dict(type=None)
        return
    assert (result['type'], result['message']) == error
    assert result['entries'] == [['init log.curvedeck', line]]
    assert result['bound'] == sorted(HOST_ENTRIES + bound)


def copy_package(directory):
    package = os.path.join(str(directory), 'log')
    os.mkdir(package)
    for name in ('__init__.py', EXTENSION_FILE):
        shutil.copy(os.path.join(PACKAGE_DIR, 'log', name), package)
    return package


@pytest.mark.parametrize('files, alias, module_name', [
    ({'os.py': ''}, 'os', 'log.os'),
    ({'pandas.py': ''}, 'pd', 'log.pandas'),
    ({'matplotlib/__init__.py': '', 'matplotlib/pyplot.py': ''}, 'plt', 'log.matplotlib.pyplot'),
])
def test_module_inside_the_package(tmpdir, files, alias, module_name):
    # On 2.7 the implicit relative import finds it first; on 3 the import
    # is absolute, and the module of that name outside the package is bound.
    package = copy_package(tmpdir)
    for name, text in files.items():
        path = os.path.join(package, name)
        if not os.path.isdir(os.path.dirname(path)):
            os.makedirs(os.path.dirname(path))
        with open(path, 'w') as module_file:
            module_file.write(text)
    result = run_json('''
        import json, os
        import log.curvedeck as module
        bound = getattr(module, %r)
        print(json.dumps([os.path.abspath(module.__file__), bound.__name__,
                          os.path.abspath(bound.__file__)]))
        ''' % alias, env={'PYTHONPATH': str(tmpdir)}, cwd=str(tmpdir))
    assert result[0].startswith(package)
    if PY3:
        assert result[1] == module_name[len('log.'):]
        assert not result[2].startswith(package)
    else:
        assert result[1] == module_name
        assert result[2].startswith(package)


RUNTIME_VERSION = '%d.%d' % sys.version_info[:2]
# Another version to build for: the one before this (2.6 for 2.7). On 3.10
# and later also 3.1, which the first three characters of the version
# string would take for this one.
OTHER_VERSIONS = ['%d.%d' % (sys.version_info[0], sys.version_info[1] - 1)]
if sys.version_info >= (3, 10):
    OTHER_VERSIONS.append('3.1')


@pytest.fixture(scope='session', params=OTHER_VERSIONS)
def built_for_another_version(request, tmpdir_factory):
    """(version, the package with the extension built as if for it)."""
    version = request.param
    build = tmpdir_factory.mktemp('built-for-' + version)
    library = build.join('lib')
    env = dict(os.environ, CURVEDECK_BUILT_FOR=version)
    process = subprocess.Popen(
        [sys.executable, 'setup.py', '-q', 'build_ext', '--build-lib', str(library),
         '--build-temp', str(build.join('temp'))],
        cwd=ROOT, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = process.communicate()[0]
    assert process.returncode == 0, readable(output)
    shutil.copy(os.path.join(ROOT, 'log', '__init__.py'), str(library.join('log')))
    assert library.join('log', EXTENSION_FILE).check()
    return version, str(library)


def version_warning(version):
    return ("compiletime version %s of module 'log.curvedeck' does not match "
            "runtime version %s" % (version, RUNTIME_VERSION))

RECORD_WARNINGS = '''
    import json, os, warnings
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter('always')
        import log.curvedeck as module
    mismatches = [(w.category.__name__, str(w.message)) for w in caught
                  if 'compiletime' in str(w.message)]
    print(json.dumps(dict(file=os.path.abspath(module.__file__), mismatches=mismatches,
                          functions=[callable(getattr(module, name)) for name in
                                     ('get_train_data', 'get_test_data', 'show_logs')])))
    '''


def test_no_version_warning_on_the_version_built_for(tmpdir):
    result = run_json(RECORD_WARNINGS, cwd=str(tmpdir))
    assert result['file'].startswith(os.path.join(PACKAGE_DIR, 'log'))
    assert result['mismatches'] == []


@pytest.mark.heavy
def test_version_mismatch_warns_and_the_import_goes_on(built_for_another_version):
    version, package_dir = built_for_another_version
    result = run_json(RECORD_WARNINGS, env={'PYTHONPATH': package_dir}, cwd=package_dir)
    assert result['file'].startswith(os.path.join(package_dir, 'log'))
    assert result['mismatches'] == [['RuntimeWarning', version_warning(version)]]
    assert result['functions'] == [True, True, True]


@pytest.mark.heavy
def test_version_mismatch_as_an_error_fails_the_import(built_for_another_version):
    version, package_dir = built_for_another_version
    result = run_json('''
        import json, sys, traceback, warnings
        warnings.simplefilter('error')
        try:
            import log.curvedeck
        except RuntimeWarning as error:
            print(json.dumps(dict(message=str(error),
                                  entries=[tuple(entry) for entry in
                                           traceback.extract_tb(sys.exc_info()[2])],
                                  loaded='log.curvedeck' in sys.modules and
                                         sys.modules['log.curvedeck'] is not None)))
        else:
            print(json.dumps(dict(message=None)))
        ''', env={'PYTHONPATH': package_dir}, cwd=package_dir)
    assert result['message'] == version_warning(version)
    assert [entry for entry in result['entries'] if 'curvedeck' in entry[2]] == []
    assert result['loaded'] is False
