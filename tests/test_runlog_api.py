"""The run-log reader's module seen from Python: running out of memory in
a scan."""
from __future__ import absolute_import, division, print_function

import os
import subprocess
import sys
import textwrap

import pytest

import leak_check
from console_logs import console_log, solving, train_block
from log import runlog

STAMP = '0525 16:41:35.078935'
HEADER = b'NumIters,Seconds,LearningRate,loss\r\n'


# A child process per address-space limit, each a little higher than the
# last, scans a log, until one reads it: below some limit memory runs out in
# the middle of the scan, which must then raise MemoryError, never report a
# problem of the log. Outcomes: read, MemoryError, problem or other (another
# error).
SCAN_UNDER_LIMITS = textwrap.dedent('''
    import os, resource, sys
    sys.path.insert(0, sys.argv[3])
    from log import runlog

    def address_space():
        with open('/proc/self/status') as status:
            for line in status:
                if line.startswith('VmSize:'):
                    return int(line.split()[1]) * 1024

    OUTCOMES = ['read', 'MemoryError', 'problem', 'other']
    fd = os.open(sys.argv[1], os.O_RDONLY)
    outcomes = []
    for step in range(int(sys.argv[2])):
        pid = os.fork()
        if pid == 0:
            reader = runlog.Reader()
            limit = address_space() + step * (256 << 10)
            resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
            try:
                problem = reader.scan(fd, 0, True, 1)[2]
                outcome = 'problem' if problem else 'read'
            except MemoryError:
                outcome = 'MemoryError'
            except Exception:
                outcome = 'other'
            os._exit(OUTCOMES.index(outcome))
        outcomes.append(OUTCOMES[os.waitpid(pid, 0)[1] >> 8])
        if outcomes[-1] == 'read':
            break
    print(' '.join(outcomes))
''')


def big_parsed_log():
    return HEADER + b''.join(b'%d,0.5,0.01,2.5\n' % row for row in range(150000))


def big_console_log():
    blocks = [train_block(STAMP, iteration, [('loss', 2.5), ('accuracy', 0.5)], lr=0.01)
              for iteration in range(20000)]
    return console_log(solving(STAMP), *blocks)


@pytest.mark.skipif(not sys.platform.startswith('linux'),
                    reason='an address-space limit is kept on Linux alone')
@pytest.mark.parametrize('make_log', [big_parsed_log, big_console_log])
def test_running_out_of_memory_in_a_scan_raises_memory_error(tmpdir, make_log):
    if leak_check.under_address_sanitizer():
        pytest.skip('AddressSanitizer needs more address space than any limit here leaves')
    path = str(tmpdir.join('run.log'))
    with open(path, 'wb') as log_file:
        log_file.write(make_log())
    # The child imports the package under test, not the one of its directory.
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(runlog.__file__)))
    steps = 160
    output = subprocess.check_output([sys.executable, '-c', SCAN_UNDER_LIMITS, path, str(steps),
                                      package_root])
    outcomes = output.decode('ascii').split()
    assert 'problem' not in outcomes and 'other' not in outcomes
    assert 'MemoryError' in outcomes and outcomes[-1] == 'read'
