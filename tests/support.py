"""Helpers shared by the test modules."""
import os
import subprocess
import sys
import traceback

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REAL_LOGS = os.path.normpath(os.path.join(ROOT, '..', 'shared', 'data', 'real'))
SOURCE_FILE = 'log\\curvedeck'

# The directory that holds the package `log` under test: the in-place build
# in ROOT, or another build of the extension (the sanitizer build of
# tools/test-asan.sh) named by CURVEDECK_BUILD_DIR. Tests that copy
# log/curvedeck.so or put the package on a path take it from here.
PACKAGE_DIR = os.path.abspath(os.environ.get('CURVEDECK_BUILD_DIR') or ROOT)


def real_log(name):
    """Path of one of the real training logs, read in place."""
    return os.path.join(REAL_LOGS, name)


def at_train(line):
    """A module entry of get_train_data, as module_entries lists it."""
    return ('log.curvedeck.get_train_data', line)


def at_test(line):
    return ('log.curvedeck.get_test_data', line)


def at_show(line):
    return ('log.curvedeck.show_logs', line)


def module_entries(tb):
    """(name, line) of every traceback entry of the module, outermost first."""
    return [(name, line) for file_name, line, name, _ in traceback.extract_tb(tb)
            if file_name == SOURCE_FILE]


def entries_and_codes(tb):
    """(traceback name, line) of the module's entries, outermost first, and
    the code objects their frames rest on."""
    entries, codes = [], []
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_filename == SOURCE_FILE:
            entries.append((code.co_name, tb.tb_lineno))
            codes.append(code)
        tb = tb.tb_next
    return entries, codes


def all_entries(tb):
    """(file, line, name) of every traceback entry, outermost first."""
    return [(file_name, line, name) for file_name, line, name, _ in traceback.extract_tb(tb)]


def failure(function, *args, **kwargs):
    """Calls function, which must raise; returns (exception, module entries)."""
    try:
        function(*args, **kwargs)
    except Exception as error:  # noqa: the tests look at what was raised
        return error, module_entries(sys.exc_info()[2])
    raise AssertionError('%r did not raise' % (function,))


def write_log(directory, name, text):
    """Writes a log file and returns its path as a str."""
    path = os.path.join(str(directory), name)
    with open(path, 'wb') as log_file:
        log_file.write(text)
    return path


def run_python(code, env=None, cwd=ROOT):
    """Runs code in a fresh interpreter of this environment; returns
    (exit status, stdout, stderr)."""
    full_env = dict(os.environ)
    full_env['PYTHONPATH'] = (ROOT if PACKAGE_DIR == ROOT
                              else os.pathsep.join([PACKAGE_DIR, ROOT]))
    full_env.setdefault('MPLBACKEND', 'Agg')
    full_env.update(env or {})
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
    return process.returncode, out, err


_helper_modules = {}


def null_result_helper():
    """The test-only extension `nullresult`, built once per process into the
    build directory; its null_without_error() returns NULL with no exception."""
    if 'nullresult' not in _helper_modules:
        import imp
        import distutils.ccompiler
        import distutils.sysconfig
        out_dir = os.path.join(ROOT, 'build', 'test-helpers')
        if not os.path.isdir(out_dir):
            os.makedirs(out_dir)
        compiler = distutils.ccompiler.new_compiler()
        distutils.sysconfig.customize_compiler(compiler)
        source = os.path.join(ROOT, 'tests', 'helpers', 'nullresult.c')
        objects = compiler.compile([source], output_dir=out_dir,
                                   include_dirs=[distutils.sysconfig.get_python_inc()])
        library = os.path.join(out_dir, 'nullresult.so')
        compiler.link_shared_object(objects, library)
        _helper_modules['nullresult'] = imp.load_dynamic('nullresult', library)
    return _helper_modules['nullresult']
