"""The loop the long fuzz runs of tools/ share: cases drawn one by one,
their outcomes counted and every finding (an error the reader must not
raise) kept with its traceback, then the report."""
from __future__ import absolute_import, division, print_function

import collections
import time
import traceback


def run_cases(run_case, cases):
    """run_case(index) for each index; (outcome counts, findings, start
    time). A finding is (index, traceback text)."""
    outcomes = collections.Counter()
    findings = []
    started = time.time()
    for index in range(cases):
        try:
            outcomes[run_case(index)] += 1
        except Exception:
            findings.append((index, traceback.format_exc()))
        if (index + 1) % max(1, cases // 10) == 0:
            print('%d cases, %d findings, %.0f s' % (index + 1, len(findings), time.time() - started))
    return outcomes, findings, started


def report(outcomes, findings, cases, started, show_findings):
    """Prints the counts of each (kind, outcome) and the first findings in
    full; the exit status, 1 on any finding."""
    width = max([len(kind) for kind, _ in outcomes] + [12])
    for (kind, outcome), count in sorted(outcomes.items()):
        print('%8d  %-*s %s' % (count, width, kind, outcome))
    for index, text in findings[:show_findings]:
        print('---- case %d\n%s' % (index, text))
    print('%d cases in %.0f s, %d findings' % (cases, time.time() - started, len(findings)))
    return 1 if findings else 0
