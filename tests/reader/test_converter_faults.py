"""parse writes a pair, X.train and X.test of one conversion: a fault (a full
disk, a read-only directory, SIGKILL at any moment) leaves either both old
files or both new ones, never a mix (a kill between the two renames is
completed by the next command that reads or writes the pair); its errors name the output; the
temporaries a killed parse leaves are removed by the next parse of the log;
a replaced file keeps its permission bits and a symbolic link stays one."""
from __future__ import absolute_import, division, print_function

import ctypes
import hashlib
import os
import random
import signal
import stat
import subprocess
import sys
import time

import pytest

from log import cli, files
from log.cli import outputs
from support.console_logs import (console_log, net_test_block, read_bytes, solving, train_block,
                                  training_console_log, write_bytes)
from support import PACKAGE_DIR, child_environment
from support.plot_support import finish, limit_file_size, run_command, start_command

# prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE): the capability that lets root
# write into a directory without write permission.
PR_CAPBSET_DROP = 24
CAP_DAC_OVERRIDE = 1


def pair(log):
    """The bytes of the parsed logs of `log`, (train, test)."""
    return read_bytes(log + '.train'), read_bytes(log + '.test')


def temporaries(directory):
    return sorted(name for name in os.listdir(str(directory)) if name.endswith('.tmp'))


def old_and_new(directory):
    """run.log parsed once (the old pair), then given new content: the run
    of the old pair and the log whose pair the next parse writes."""
    log = write_bytes(directory.join('run.log'), training_console_log(iterations=40, test_every=8))
    assert cli.main(['parse', log]) == 0
    write_bytes(log, training_console_log(iterations=300, test_every=1))
    return log


def new_pair_sizes(log, directory):
    """The sizes of the pair that parsing `log` writes, made in another
    directory."""
    reference = directory.mkdir('reference')
    assert run_command(['parse', log, '--out-dir', str(reference)])[0] == 0
    name = os.path.basename(log)
    return [os.path.getsize(str(reference.join(name + suffix))) for suffix in ('.train', '.test')]


def drop_permission_override():
    """Under root, the child loses the capability to write where the
    permission bits forbid it, so that a read-only directory is one."""
    if os.geteuid() == 0:
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), 'prctl(PR_CAPBSET_DROP)')


def full_disk(log, directory):
    """A file-size limit under which the new .train fits and the new .test
    does not."""
    train_size, test_size = new_pair_sizes(log, directory)
    assert train_size < test_size
    return limit_file_size((train_size + test_size) // 2), log + '.test', 'File too large'


def read_only_directory(log, directory):
    os.chmod(str(directory), 0o555)
    return drop_permission_override, log + '.train', 'Permission denied'


@pytest.mark.parametrize('fault', [full_disk, read_only_directory],
                         ids=['full-disk', 'read-only-directory'])
def test_a_failed_parse_keeps_both_old_files(tmpdir, fault):
    log = old_and_new(tmpdir)
    old = pair(log)
    preexec_fn, failed_output, reason = fault(log, tmpdir)
    try:
        status, out, err = run_command(['parse', log], preexec_fn=preexec_fn)
    finally:
        os.chmod(str(tmpdir), 0o755)
    assert (status, out) == (1, ''), err
    assert err == 'python -m log parse: error: cannot write %s: %s\n' % (failed_output, reason)
    assert pair(log) == old
    assert temporaries(tmpdir) == []


def test_out_dir_that_is_a_file_is_not_a_directory(tmpdir, capsys):
    log = write_bytes(tmpdir.join('run.log'), training_console_log(iterations=10))
    not_a_directory = write_bytes(tmpdir.join('out'), b'a file\n')
    assert cli.main(['parse', log, '--out-dir', not_a_directory]) == 1
    assert capsys.readouterr() == (
        '', 'python -m log parse: error: %s: not a directory\n' % not_a_directory)
    assert sorted(tmpdir.listdir()) == [tmpdir.join('out'), tmpdir.join('run.log')]


def test_replaced_logs_keep_their_permission_bits(tmpdir):
    log = old_and_new(tmpdir)
    os.chmod(log + '.train', 0o640)
    os.chmod(log + '.test', 0o604)
    assert cli.main(['parse', log]) == 0
    assert [stat.S_IMODE(os.stat(log + suffix).st_mode) for suffix in ('.train', '.test')] == \
        [0o640, 0o604]


def test_a_symlink_at_an_output_is_followed(tmpdir):
    log = old_and_new(tmpdir)
    kept = tmpdir.mkdir('kept')
    for suffix in ('.train', '.test'):
        os.rename(log + suffix, str(kept.join('pair' + suffix)))
        os.symlink(os.path.join('kept', 'pair' + suffix), log + suffix)
    assert cli.main(['parse', log]) == 0
    new = pair(log)
    assert [os.path.islink(log + suffix) for suffix in ('.train', '.test')] == [True, True]
    kept_pair = [read_bytes(str(kept.join('pair' + suffix))) for suffix in ('.train', '.test')]
    assert tuple(kept_pair) == new
    assert temporaries(tmpdir) == [] and temporaries(kept) == []


def test_a_parse_removes_only_its_own_stale_temporaries(tmpdir):
    log = old_and_new(tmpdir)
    own = ['.run.log.train.curvedeck-a1b2c3d4.tmp', '.run.log.test.curvedeck-Zz_09x.tmp']
    others = ['.other.log.train.curvedeck-a1b2c3d4.tmp', '.run.log.train.mine.tmp',
              '.run.log.curvedeck-a1b2c3d4.tmp', '.run.log.train.curvedeck-a.b-c.tmp']
    for name in own + others:
        write_bytes(tmpdir.join(name), b'half a file')
    assert cli.main(['parse', log]) == 0
    assert temporaries(tmpdir) == sorted(others)


def large_console_log(path, displays=60000):
    """A console log of some 35 MB: a training display and a test phase of
    three outputs at each of `displays` iterations, written in pieces."""
    with open(path, 'wb') as log_file:
        log_file.write(console_log(solving('0101 00:00:00.000000')))
        for display in range(displays):
            clock = display % 86400
            stamp = '0101 %02d:%02d:%02d.%06d' % (clock // 3600, clock // 60 % 60, clock % 60,
                                                  display * 137 % 1000000)
            log_file.write(console_log(
                train_block(stamp, 10 * display, [('loss', '%.6g' % (1.0 / (display + 1)))],
                            lr='0.01'),
                net_test_block(stamp, 10 * display, [
                    ('accuracy', '%.6f' % (display / float(displays))),
                    ('loss', '%.6g' % (2.0 / (display + 1))), ('top5', '0.5')])))
    return path


def digest(log):
    return tuple(hashlib.sha1(data).hexdigest() for data in pair(log))


def digest_as_read(log):
    """The digest of the pair as the commands read it: after they complete
    renames that a killed parse left undone."""
    outputs.files_read([log + '.train'])
    return digest(log)


def kill_during(log, directory, delay, after_first_temporary):
    """Starts a parse of the log and kills it with SIGKILL `delay` seconds
    after it started, or after its first temporary file appeared."""
    left_before = set(temporaries(directory))
    process = start_command(['parse', log])
    if after_first_temporary:
        while process.poll() is None and not set(temporaries(directory)) - left_before:
            time.sleep(0.0005)
    time.sleep(delay)
    if process.poll() is None:
        process.send_signal(signal.SIGKILL)
    finish(process)


@pytest.mark.heavy
def test_sigkill_at_random_points_never_leaves_a_mixed_pair(tmpdir):
    log = old_and_new(tmpdir)
    old_pair, old = pair(log), digest(log)
    large_console_log(log)
    reference = tmpdir.mkdir('reference')
    started = time.time()
    assert run_command(['parse', log, '--out-dir', str(reference)])[0] == 0
    duration = time.time() - started
    new = digest(str(reference.join('run.log')))
    choices = random.Random(20240601)
    for attempt in range(12):
        # Half the kills land anywhere in the run, half while it writes.
        after_first_temporary = attempt % 2 == 1
        delay = choices.uniform(0, duration / (4.0 if after_first_temporary else 1.0))
        for suffix, data in zip(('.train', '.test'), old_pair):
            write_bytes(log + suffix, data)
        kill_during(log, tmpdir, delay, after_first_temporary)
        assert digest_as_read(log) in (old, new), 'a mixed pair after a kill %.3f s in' % delay
    assert run_command(['parse', log])[0] == 0
    assert digest(log) == new
    assert temporaries(tmpdir) == []


# A parse that dies right after the first of its two renames: the one moment
# at which the files on the disk are a mixed pair.
KILLED_BETWEEN_RENAMES = """
import os, signal, sys
from log import cli, files
rename = files.Temporary.rename
def rename_then_die(temporary):
    rename(temporary)
    if temporary.target.endswith('.train'):
        os.kill(os.getpid(), signal.SIGKILL)
files.Temporary.rename = rename_then_die
cli.main(['parse', sys.argv[1]])
"""


def test_a_kill_between_the_two_renames_is_completed_by_the_next_reader_or_writer(tmpdir):
    log = old_and_new(tmpdir)
    reference = tmpdir.mkdir('reference')
    assert run_command(['parse', log, '--out-dir', str(reference)])[0] == 0
    new = digest(str(reference.join('run.log')))
    old = digest(log)

    def kill_between_renames():
        status = subprocess.call([sys.executable, '-c', KILLED_BETWEEN_RENAMES, log],
                                 cwd=PACKAGE_DIR, env=child_environment(None, pythonpath=PACKAGE_DIR))
        assert status == -signal.SIGKILL
        assert digest(log) not in (old, new)  # the files themselves are mixed

    kill_between_renames()
    assert digest_as_read(log) == new
    assert [name for name in os.listdir(str(tmpdir)) if '.curvedeck-' in name] == []

    # The next parse completes them before it writes its own pair.
    write_bytes(log, training_console_log(iterations=40, test_every=8))
    assert cli.main(['parse', log]) == 0
    assert digest(log) == old
    write_bytes(log, training_console_log(iterations=300, test_every=1))
    kill_between_renames()
    assert run_command(['summary', log + '.train'])[0] == 0
    assert digest(log) == new


# The commands that read a pair, each of which completes it before it reads
# it: (arguments, the file it writes in DIR).
READERS_OF_THE_PAIR = {
    'summary': (['summary', 'DIR/run.log.train'], None),
    'plot': (['plot', 'DIR/run.log.train', '--no-show', '--out', 'DIR/x.png'], 'x.png'),
    'export': (['export', 'DIR/run.log.train', '--out', 'DIR/x.csv'], 'x.csv'),
    'old form': (['DIR/run.log.train', 'DIR/run.log.test', '--no-show', '--scale', '1'],
                 'run.log.train.jpg'),
}


@pytest.mark.parametrize('command', sorted(READERS_OF_THE_PAIR))
def test_every_command_that_reads_the_pair_reads_it_completed(tmpdir, command):
    log = old_and_new(tmpdir)
    reference = tmpdir.mkdir('reference')
    assert run_command(['parse', log, '--out-dir', str(reference)])[0] == 0
    status = subprocess.call([sys.executable, '-c', KILLED_BETWEEN_RENAMES, log],
                             cwd=PACKAGE_DIR, env=child_environment(None, pythonpath=PACKAGE_DIR))
    assert status == -signal.SIGKILL and digest(log) != digest(str(reference.join('run.log')))
    # What the command makes of the pair left by the kill is what it makes
    # of the new pair itself: its output and the file it writes.
    arguments, written = READERS_OF_THE_PAIR[command]
    made = []
    for directory in (str(reference), str(tmpdir)):
        status, out, err = run_command([word.replace('DIR', directory) for word in arguments],
                                       cwd=directory)
        assert status == 0, err
        made.append((out.replace(directory, 'DIR'),
                     read_bytes(os.path.join(directory, written)) if written else None))
    assert made[1] == made[0]
    assert digest(log) == digest(str(reference.join('run.log')))
    assert [name for name in os.listdir(str(tmpdir)) if '.curvedeck-' in name] == []


def test_ctrl_c_between_the_two_renames_still_replaces_both(tmpdir, monkeypatch, capsys):
    log = old_and_new(tmpdir)
    rename = files.Temporary.rename

    def rename_then_interrupt(temporary):
        rename(temporary)
        if not temporary.target.endswith('.train'):
            return
        monkeypatch.setattr(files.Temporary, 'rename', rename)
        raise KeyboardInterrupt()
    monkeypatch.setattr(files.Temporary, 'rename', rename_then_interrupt)
    assert cli.main(['parse', log]) == 130
    reference = tmpdir.mkdir('reference')
    assert run_command(['parse', log, '--out-dir', str(reference)])[0] == 0
    assert digest(log) == digest(str(reference.join('run.log')))
    assert [name for name in os.listdir(str(tmpdir)) if '.curvedeck-' in name] == []
