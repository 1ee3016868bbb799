"""The built extension's exports, and an installation with pip into a fresh
virtual environment of the running interpreter, used from another directory
as a new user would use it."""
from __future__ import absolute_import, division, print_function

import json
import os
import shutil
import subprocess
import sys
import sysconfig
import textwrap

import pytest

from support import PACKAGE_DIR, ROOT
from support.plot_support import write_parsed_run

VERSION = '%d.%d' % sys.version_info[:2]
# The one symbol a build exports: the interpreter's entry point into it.
INIT_FUNCTION = 'PyInit_curvedeck' if sys.version_info[0] >= 3 else 'initcurvedeck'
# curvedeck.so on 2.7, curvedeck.cpython-3XY-<platform>.so on 3.x.
EXTENSION_FILE = 'curvedeck' + (sysconfig.get_config_var('EXT_SUFFIX')
                                or sysconfig.get_config_var('SO'))
# Symbols that the linker adds to every shared object.
LINKER_SYMBOLS = set(['_init', '_fini', '__bss_start', '_edata', '_end'])


def own_exports(library):
    output = subprocess.check_output(['nm', '-D', '--defined-only', library],
                                     universal_newlines=True)
    symbols = [line.split() for line in output.splitlines() if line.strip()]
    return [(fields[-2], fields[-1]) for fields in symbols if fields[-1] not in LINKER_SYMBOLS]


def test_build_under_test_exports_only_its_init_function():
    library = os.path.join(PACKAGE_DIR, 'log', EXTENSION_FILE)
    assert own_exports(library) == [('T', INIT_FUNCTION)]


def run(command, **kwargs):
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               **kwargs)
    # Text on both lines; a compiler's quotation marks are UTF-8.
    output = process.communicate()[0].decode('utf-8', 'replace')
    assert process.returncode == 0, '%s failed:\n%s' % (' '.join(command), output)
    return output


def project_copy(target):
    """The project's tree without the environments, the build products and
    the repository, which pip would otherwise copy along."""
    skipped_at_top = set(['.git', '.venv', '.envs', 'build', '.pytest_cache', '.hypothesis'])

    def ignore(directory, names):
        skipped = [name for name in names
                   if name.endswith(('.so', '.o', '.pyc')) or name == '__pycache__']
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


def user_env(home):
    """The environment of a user who has only the installed package: none of
    the test run's paths or backend, a matplotlib configuration of its own."""
    env = dict((key, value) for key, value in os.environ.items()
               if key not in ('PYTHONPATH', 'MPLBACKEND', 'DISPLAY', 'CURVEDECK_BUILD_DIR'))
    env['MPLCONFIGDIR'] = home
    return env


def fresh_environment(venv, env):
    """A new virtual environment of the running interpreter's version, made
    from the base interpreter the project's environments are made from."""
    base_python = run([os.path.join(ROOT, 'tools', 'find-pythons.sh'), VERSION]).split()[-1]
    if VERSION == '2.7':
        tools_env = dict(env, PYTHONPATH=os.path.join(ROOT, '.envs', '.tools-2.7'))
        run([base_python, '-m', 'virtualenv', '-q', '--no-periodic-update', venv], env=tools_env)
    else:
        run([base_python, '-m', 'venv', venv], env=env)
    return os.path.join(venv, 'bin')


@pytest.fixture(scope='module')
def installed(tmpdir_factory):
    """A fresh virtual environment with the project installed by a plain
    `pip install <source>`, which brings the runtime dependencies (from pip's
    cache when it has them); returns (its bin directory, its site-packages,
    the user's environment)."""
    work = tmpdir_factory.mktemp('pip-install')
    env = user_env(str(work.join('home')))
    bin_dir = fresh_environment(str(work.join('venv')), env)
    source = project_copy(str(work.join('source')))
    python = os.path.join(bin_dir, 'python')
    quiet = ['--no-python-version-warning'] if VERSION == '2.7' else []
    run([python, '-m', 'pip', 'install', '-q', '--disable-pip-version-check'] + quiet + [source],
        cwd=str(work), env=env)
    site_packages = run([python, '-c', 'import sysconfig; print(sysconfig.get_paths()["platlib"])'],
                        env=env).strip()
    return bin_dir, site_packages, env


def test_pip_installs_the_package_with_its_extension(installed):
    _, site_packages, _ = installed
    package = os.path.join(site_packages, 'log')
    sources = [name for name in os.listdir(os.path.join(ROOT, 'log')) if name.endswith('.py')]
    assert '__init__.py' in sources
    assert set(sources + [EXTENSION_FILE]) <= set(os.listdir(package))
    assert own_exports(os.path.join(package, EXTENSION_FILE)) == [('T', INIT_FUNCTION)]


def test_installed_module_imports_and_reads_outside_the_source_tree(installed, tmpdir):
    bin_dir, site_packages, env = installed
    code = textwrap.dedent('''
        import json, os
        import log.curvedeck as module
        iters, loss = module.get_train_data(%r, 10)
        print(json.dumps([os.path.realpath(module.__file__), [float(i) for i in iters]]))
        ''' % write_parsed_run(tmpdir, 'own', rows=50))
    output = run([os.path.join(bin_dir, 'python'), '-c', code], cwd=str(tmpdir), env=env)
    module_file, iters = json.loads(output.splitlines()[-1])
    assert module_file == os.path.realpath(os.path.join(site_packages, 'log', EXTENSION_FILE))
    assert iters == [0.0, 1000.0, 2000.0, 3000.0, 4000.0]


@pytest.mark.parametrize('command', [['python', '-m', 'log'], ['curvedeck']],
                         ids=['python -m log', 'console script'])
def test_installed_command_line_draws_from_another_directory(installed, tmpdir, command):
    bin_dir, _, env = installed
    write_parsed_run(tmpdir, 'own')
    program = [os.path.join(bin_dir, command[0])] + command[1:]
    output = run(program + ['own.log.train', 'own.log.test', '--no-show'],
                 cwd=str(tmpdir), env=env)
    assert output.splitlines()[-1] == 'own.log.train.jpg'
    with open(str(tmpdir.join('own.log.train.jpg')), 'rb') as image:
        assert image.read(3) == b'\xff\xd8\xff'
