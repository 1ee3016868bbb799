"""The JSON-lines reader against a bare loop of json.loads over the lines of
the same log: a detectron2-like metrics.json of --megabytes (200 by
default) generated in a temporary folder, each timed --repeat times, the
best kept.

    python bench/formats_bench.py [--megabytes 200] [--repeat 3]
"""
from __future__ import absolute_import, division, print_function

import argparse
import json
import os
import random
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from log.reader.json_lines import read_json_lines  # noqa: E402

KEYS = ['data_time', 'eta_seconds', 'fast_rcnn/cls_accuracy', 'fast_rcnn/false_negative',
        'fast_rcnn/fg_cls_accuracy', 'loss_box_reg', 'loss_cls', 'loss_rpn_cls', 'loss_rpn_loc',
        'lr', 'rank_data_time', 'roi_head/num_bg_samples', 'roi_head/num_fg_samples',
        'rpn/num_neg_anchors', 'rpn/num_pos_anchors', 'time', 'total_loss']


def write_log(path, megabytes):
    """A metrics.json of about `megabytes`, a line every 20 iterations."""
    randoms = random.Random(16)
    size, iteration = 0, 19
    with open(path, 'w') as stream:
        while size < megabytes * 1e6:
            record = dict((key, randoms.random()) for key in KEYS)
            record['iteration'] = iteration
            line = json.dumps(record) + '\n'
            stream.write(line)
            size += len(line)
            iteration += 20


def bare_loop(path):
    loads = json.loads
    with open(path, 'rb') as stream:
        for line in stream:
            loads(line)


def best_of(repeat, work, *args):
    best = float('inf')
    for _ in range(repeat):
        start = time.time()
        work(*args)
        best = min(best, time.time() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--megabytes', type=float, default=200.0)
    parser.add_argument('--repeat', type=int, default=3)
    options = parser.parse_args()
    folder = tempfile.mkdtemp(prefix='formats-bench-')
    try:
        path = os.path.join(folder, 'metrics.json')
        write_log(path, options.megabytes)
        megabytes = os.path.getsize(path) / 1e6
        bare = best_of(options.repeat, bare_loop, path)
        reader = best_of(options.repeat, read_json_lines, path)
    finally:
        shutil.rmtree(folder)
    print('Python %s, a JSON-lines log of %.0f MB' % (sys.version.split()[0], megabytes))
    print('  bare json.loads loop  %7.2f s  %6.1f MB/s' % (bare, megabytes / bare))
    print('  curvedeck reader      %7.2f s  %6.1f MB/s  (%.2f x the bare loop)'
          % (reader, megabytes / reader, reader / bare))


if __name__ == '__main__':
    main()
