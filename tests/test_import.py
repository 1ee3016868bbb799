"""What importing log.curvedeck leaves behind, and how a failing import
fails. The failures and the other versions run in fresh interpreters."""
import json
import os
import shutil
import subprocess
import sys
import textwrap

import __builtin__
import matplotlib.pyplot
import pandas
import pytest

import log.curvedeck as curvedeck
from support import PACKAGE_DIR, ROOT, SOURCE_FILE, run_python

FUNCTION_NAMES = ['get_train_data', 'get_test_data', 'show_logs']

# The module's own bindings, in the order the import makes them.
BINDINGS = ['__builtins__', 'pd', 'plt', 'os', 'get_train_data', 'get_test_data', 'show_logs',
            '__test__']


def test_module_dictionary():
    namespace = vars(curvedeck)
    assert namespace['__builtins__'] is __builtin__
    assert namespace['pd'] is pandas
    assert namespace['plt'] is matplotlib.pyplot
    assert namespace['os'] is os
    assert namespace['__test__'] == {} and type(namespace['__test__']) is dict
    assert namespace['__name__'] == 'log.curvedeck' and namespace['__doc__'] is None
    for name in FUNCTION_NAMES:
        assert callable(namespace[name])
    host_entries = set(['__name__', '__doc__', '__file__', '__package__'])
    assert set(namespace) == host_entries | set(BINDINGS)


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
    assert function.func_name == function.__name__
    assert function.func_doc is None
    assert function.func_defaults is function.__defaults__
    assert function.func_code is function.__code__
    assert function.func_globals is function.__globals__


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
    assert (code.co_code, code.co_lnotab) == ('', '')
    assert (code.co_consts, code.co_names, code.co_freevars, code.co_cellvars) == ((),) * 4
    assert (code.co_stacksize, code.co_flags) == (0, 3)
    # The names are the interned ones that the binding matches by identity.
    for local_name in code.co_varnames + (code.co_name,):
        assert intern(local_name) is local_name


def run_json(code, **kwargs):
    """Runs code in a fresh interpreter; it prints one JSON document last."""
    status, out, err = run_python(textwrap.dedent(code), **kwargs)
    assert status == 0, err
    return json.loads(out.splitlines()[-1])


def test_imports_made_by_the_initialisation():
    calls = run_json('''
        import __builtin__, json, sys
        BINDINGS = %r
        real_import = __builtin__.__import__
        calls = []

        def recording_import(*args, **kwargs):
            result = real_import(*args, **kwargs)
            namespace = args[1] if len(args) > 1 else kwargs.get('globals')
            if isinstance(namespace, dict) and namespace.get('__name__') == 'log.curvedeck':
                calls.append((args, kwargs, [b for b in BINDINGS if b in namespace], result,
                              list(args[3])))
            return result

        __builtin__.__import__ = recording_import
        import log.curvedeck as module
        __builtin__.__import__ = real_import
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
    common = dict(argument_count=5, keywords=[], globals_is_module_dict=True, locals_type='dict',
                  locals_empty=True, locals_distinct=True, from_list_type='list', level=-1,
                  level_type='int')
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
    class Broken(object):
        """Makes the import of one module fail as a broken installation does."""
        def find_module(self, name, path=None):
            return self if name == %r else None
        def load_module(self, name):
            raise ImportError(name + ' is broken')
    sys.meta_path.insert(0, Broken())
    '''


@pytest.mark.parametrize('setup, message, line, bound', [
    # pandas not installed at all: the interpreter's own ImportError.
    ("sys.path[:] = [p for p in sys.path if 'site-packages' not in p]",
     'No module named pandas', 1, ['__builtins__']),
    (BLOCK_IMPORT % 'pandas', 'pandas is broken', 1, ['__builtins__']),
    (BLOCK_IMPORT % 'matplotlib.pyplot', 'matplotlib.pyplot is broken', 2,
     ['__builtins__', 'pd']),
    # os itself is already loaded; its lookup inside the package comes first.
    (BLOCK_IMPORT % 'log.os', 'log.os is broken', 3, ['__builtins__', 'pd', 'plt']),
])
def test_failing_import_of_a_dependency(setup, message, line, bound):
    result = run_json(FAILED_IMPORT % textwrap.dedent(setup).replace('\n', '\n    '))
    assert (result['type'], result['message']) == ('ImportError', message)
    assert result['entries'] == [['init log.curvedeck', line]]
    host_entries = ['__doc__', '__name__', '__package__']
    assert result['bound'] == sorted(host_entries + bound)


def copy_package(directory):
    package = os.path.join(str(directory), 'log')
    os.mkdir(package)
    for name in ('__init__.py', 'curvedeck.so'):
        shutil.copy(os.path.join(PACKAGE_DIR, 'log', name), package)
    return package


@pytest.mark.parametrize('files, alias, module_name', [
    ({'os.py': ''}, 'os', 'log.os'),
    ({'pandas.py': ''}, 'pd', 'log.pandas'),
    ({'matplotlib/__init__.py': '', 'matplotlib/pyplot.py': ''}, 'plt', 'log.matplotlib.pyplot'),
])
def test_module_inside_the_package_wins(tmpdir, files, alias, module_name):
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
    assert result[1] == module_name
    assert result[2].startswith(package)


@pytest.fixture(scope='session')
def built_for_2_6(tmpdir_factory):
    """The package with the extension built as if for Python 2.6."""
    build = tmpdir_factory.mktemp('built-for-2.6')
    library = build.join('lib')
    env = dict(os.environ, CURVEDECK_BUILT_FOR='2.6')
    process = subprocess.Popen(
        [sys.executable, 'setup.py', '-q', 'build_ext', '--build-lib', str(library),
         '--build-temp', str(build.join('temp'))],
        cwd=ROOT, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = process.communicate()[0]
    assert process.returncode == 0, output
    shutil.copy(os.path.join(ROOT, 'log', '__init__.py'), str(library.join('log')))
    assert library.join('log', 'curvedeck.so').check()
    return str(library)


VERSION_WARNING = ("compiletime version 2.6 of module 'log.curvedeck' does not match "
                   "runtime version 2.7")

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


def test_version_mismatch_warns_and_the_import_goes_on(built_for_2_6):
    result = run_json(RECORD_WARNINGS, env={'PYTHONPATH': built_for_2_6}, cwd=built_for_2_6)
    assert result['file'].startswith(os.path.join(built_for_2_6, 'log'))
    assert result['mismatches'] == [['RuntimeWarning', VERSION_WARNING]]
    assert result['functions'] == [True, True, True]


def test_version_mismatch_as_an_error_fails_the_import(built_for_2_6):
    result = run_json('''
        import json, sys, traceback, warnings
        warnings.simplefilter('error')
        try:
            import log.curvedeck
        except RuntimeWarning as error:
            print(json.dumps(dict(message=str(error),
                                  entries=traceback.extract_tb(sys.exc_info()[2]),
                                  loaded='log.curvedeck' in sys.modules and
                                         sys.modules['log.curvedeck'] is not None)))
        else:
            print(json.dumps(dict(message=None)))
        ''', env={'PYTHONPATH': built_for_2_6}, cwd=built_for_2_6)
    assert result['message'] == VERSION_WARNING
    assert [entry for entry in result['entries'] if 'curvedeck' in entry[2]] == []
    assert result['loaded'] is False
