"""plot --out X.html from the command line: the report and the summary on
Python 3, and one line with exit 2 where it cannot be made (Python 2.7,
plotly missing, --watch, which rewrites an image)."""
from __future__ import absolute_import, division, print_function

import os
import sys

import pytest

from support import PACKAGE_DIR
from support.plot_support import run_command, write_parsed_run


@pytest.fixture
def logged(tmpdir):
    return write_parsed_run(tmpdir, 'run', rows=50)


def test_the_report_is_written_on_python_3_and_refused_on_2(tmpdir, logged):
    page = str(tmpdir.join('report.html'))
    status, out, err = run_command(['plot', logged, '--out', page, '--no-show'])
    if sys.version_info[0] < 3:
        assert (status, out) == (2, '')
        assert err == 'python -m log plot: error: the HTML report (--out %s) needs Python 3\n' \
            % page
        assert not os.path.exists(page)
        return
    assert (status, err) == (0, '')
    assert out.splitlines()[0] == page
    assert out.splitlines()[1].split()[:2] == ['run', 'iterations']
    with open(page, 'rb') as written:
        assert b'id="curvedeck-data"' in written.read()


@pytest.mark.skipif(sys.version_info[0] < 3, reason='the report is Python 3 only')
def test_plotly_without_its_script_is_one_line_that_says_what_to_install(tmpdir, logged):
    # A plotly package on the path before the installed one, without the
    # script the page inlines: what an interpreter without plotly finds too.
    tmpdir.mkdir('fake').mkdir('plotly').join('__init__.py').write('')
    page = str(tmpdir.join('report.html'))
    status, out, err = run_command(
        ['plot', logged, '--out', page, '--no-show'],
        env={'PYTHONPATH': os.pathsep.join([str(tmpdir.join('fake')), PACKAGE_DIR])})
    assert (status, out) == (2, '')
    assert err == "python -m log plot: error: the HTML report needs plotly: pip install " \
                  "'curvedeck[report]' (or pip install plotly)\n"
    assert not os.path.exists(page)


@pytest.mark.parametrize('arguments, message', [
    (['--watch', '1'], '--watch rewrites an image: the HTML report (--out PAGE) is written once'),
    (['--out', 'report.txt'], None),
])
def test_what_the_report_does_not_do_is_a_usage_error(tmpdir, logged, arguments, message):
    page = str(tmpdir.join('report.html'))
    if sys.version_info[0] < 3 and message is not None:
        message = 'the HTML report (--out PAGE) needs Python 3'
    status, out, err = run_command(['plot', logged, '--out', page, '--no-show'] + arguments)
    assert (status, out) == (2, '')
    if message is None:
        assert err.splitlines()[-1].endswith(
            "the format follows the extension, one of .jpeg, .jpg, .pdf, .png, .svg, or .html "
            "for the report: 'report.txt'")
    else:
        assert err == 'python -m log plot: error: %s\n' % message.replace('PAGE', page)
    assert not os.path.exists(page)
