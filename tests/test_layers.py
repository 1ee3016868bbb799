"""The package's layers import one way only: the command line uses the
drawing, the drawing the curves, the curves the reader, never the other
way. Checked twice: what importing a layer brings along in a fresh
interpreter, and every import statement in each layer's sources (those
inside functions too, which an import alone does not run)."""
from __future__ import absolute_import, division, print_function

import ast
import glob
import json
import os

import pytest

from support import PACKAGE_DIR, run_python

# Each layer, with the packages it must never import; log.files and the
# extensions sit below every layer.
LAYERS = [
    ('log.reader', ['log.curves', 'log.drawing', 'log.cli', 'matplotlib', 'log.curvedeck']),
    ('log.curves', ['log.drawing', 'log.cli', 'matplotlib', 'log.curvedeck']),
    ('log.drawing', ['log.cli', 'log.curvedeck']),
]

LOADED = '''
import json, sys
import %s
print(json.dumps(sorted(sys.modules)))
'''


def above(name, forbidden):
    return any(name == prefix or name.startswith(prefix + '.') for prefix in forbidden)


def layer_modules(layer):
    """The module names of a layer's sources, and their paths."""
    directory = os.path.join(PACKAGE_DIR, *layer.split('.'))
    for path in sorted(glob.glob(os.path.join(directory, '*.py'))):
        stem = os.path.splitext(os.path.basename(path))[0]
        yield (layer if stem == '__init__' else '%s.%s' % (layer, stem)), path


def imported_names(path):
    """Every module an import statement of the file names."""
    with open(path) as source:
        tree = ast.parse(source.read(), path)
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                yield alias.name
        elif isinstance(node, ast.ImportFrom) and node.module:
            yield node.module
            for alias in node.names:
                yield '%s.%s' % (node.module, alias.name)


@pytest.mark.parametrize('layer, forbidden', LAYERS, ids=[layer for layer, _ in LAYERS])
def test_importing_a_layer_brings_nothing_above_it(layer, forbidden):
    modules = [name for name, _ in layer_modules(layer)]
    status, out, err = run_python(LOADED % ', '.join(modules), env={'MPLBACKEND': 'Agg'})
    assert status == 0, err
    loaded = json.loads(out.splitlines()[-1])
    assert [name for name in loaded if above(name, forbidden)] == []
    # Reading a log's bytes needs no pandas, and drawing no pyplot until a
    # window is asked for.
    if layer == 'log.reader':
        assert 'pandas' not in loaded
    assert 'matplotlib.pyplot' not in loaded


@pytest.mark.parametrize('layer, forbidden', LAYERS, ids=[layer for layer, _ in LAYERS])
def test_no_source_of_a_layer_imports_above_it(layer, forbidden):
    found = [(module, name) for module, path in layer_modules(layer)
             for name in imported_names(path) if above(name, forbidden)]
    assert found == []


def test_the_checks_see_an_import_from_above(tmpdir):
    # The same walk over a source that breaks the rule inside a function.
    source = tmpdir.join('bad.py')
    source.write('def f():\n    from log.cli import errors\n    import matplotlib.pyplot\n')
    names = list(imported_names(str(source)))
    assert [name for name in names if above(name, LAYERS[0][1])] == [
        'log.cli', 'log.cli.errors', 'matplotlib.pyplot']


def test_runs_is_the_reader():
    from log import reader, runs
    assert runs is reader
    assert runs.read is reader.read and runs.Follower is reader.Follower
