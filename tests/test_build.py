"""The built extension's exports, and an installation with pip into a fresh
virtual environment."""
import distutils.sysconfig
import json
import os
import shutil
import subprocess
import textwrap

import pytest

from support import PACKAGE_DIR, ROOT, real_log

# Symbols that the linker adds to every shared object.
LINKER_SYMBOLS = set(['_init', '_fini', '__bss_start', '_edata', '_end'])


def own_exports(library):
    output = subprocess.check_output(['nm', '-D', '--defined-only', library])
    symbols = [line.split() for line in output.splitlines() if line.strip()]
    return [(fields[-2], fields[-1]) for fields in symbols if fields[-1] not in LINKER_SYMBOLS]


def test_build_under_test_exports_only_its_init_function():
    library = os.path.join(PACKAGE_DIR, 'log', 'curvedeck.so')
    assert own_exports(library) == [('T', 'initcurvedeck')]


def run(command, **kwargs):
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               **kwargs)
    output = process.communicate()[0]
    assert process.returncode == 0, '%s failed:\n%s' % (' '.join(command), output)
    return output


def project_copy(target):
    """The project's tree without the environment, the build products and
    the repository, which pip would otherwise copy along."""
    skipped_at_top = set(['.git', '.venv', 'build', '.pytest_cache', '.hypothesis'])

    def ignore(directory, names):
        skipped = [name for name in names if name.endswith(('.so', '.o', '.pyc'))]
        if os.path.abspath(directory) == ROOT:
            skipped += [name for name in names if name in skipped_at_top]
        return skipped

    try:
        shutil.copytree(ROOT, target, ignore=ignore)
    except shutil.Error as error:
        # Others work in the same tree: a file that vanished while it was
        # copied is no fault of the project.
        remaining = [entry for entry in error.args[0] if os.path.exists(entry[0])]
        if remaining:
            raise shutil.Error(remaining)
    return target


@pytest.fixture(scope='module')
def installed(tmpdir_factory):
    """A fresh virtual environment with the project installed by pip;
    returns (its python, its site-packages)."""
    work = tmpdir_factory.mktemp('pip-install')
    base_python = run([os.path.join(ROOT, 'tools', 'find-python2.sh')]).strip().splitlines()[-1]
    venv = str(work.join('venv'))
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, '.venv', '.tools'))
    run([base_python, '-m', 'virtualenv', '-q', '--no-periodic-update', venv], env=env)
    source = project_copy(str(work.join('source')))
    python = os.path.join(venv, 'bin', 'python')
    clean_env = dict((key, value) for key, value in os.environ.items() if key != 'PYTHONPATH')
    run([python, '-m', 'pip', 'install', '-q', '--disable-pip-version-check', '--no-deps',
         '--no-build-isolation', '--no-index', source], cwd=str(work), env=clean_env)
    site_packages = run([python, '-c', 'from distutils.sysconfig import get_python_lib as lib; '
                                       'print(lib())'], env=clean_env).strip()
    return python, site_packages


def test_pip_installs_the_package_with_its_extension(installed):
    _, site_packages = installed
    package = os.path.join(site_packages, 'log')
    sources = [name for name in os.listdir(os.path.join(ROOT, 'log')) if name.endswith('.py')]
    assert '__init__.py' in sources
    installed_files = os.listdir(package)
    assert set(sources + ['curvedeck.so']) <= set(installed_files)
    assert own_exports(os.path.join(package, 'curvedeck.so')) == [('T', 'initcurvedeck')]


def test_installed_module_imports_and_reads_outside_the_source_tree(installed, tmpdir):
    python, site_packages = installed
    # pandas and matplotlib come from the project's environment.
    env = dict(os.environ, PYTHONPATH=distutils.sysconfig.get_python_lib(), MPLBACKEND='Agg')
    code = textwrap.dedent('''
        import json, os
        import log.curvedeck as module
        iters, loss = module.get_train_data(%r, 10)
        print(json.dumps([os.path.realpath(module.__file__), list(iters)]))
        ''' % real_log('mnist-lenet.log.train'))
    output = run([python, '-c', code], cwd=str(tmpdir), env=env)
    module_file, iters = json.loads(output.splitlines()[-1])
    assert module_file == os.path.realpath(os.path.join(site_packages, 'log', 'curvedeck.so'))
    assert iters == [0.0, 1000.0, 2000.0, 3000.0, 4000.0]
    assert not module_file.startswith(ROOT)
