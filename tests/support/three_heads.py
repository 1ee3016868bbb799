"""A console log of a network with three heads (two auxiliary classifiers
beside the main one): three weighted training losses, and a loss, a top-1
and a top-5 accuracy of each head at every test."""
from __future__ import absolute_import, division, print_function

from support.console_logs import console_log, line, net_test_block, solving

HEADS = ('loss1', 'loss2', 'loss3')
# The weights of the heads' losses in the total, the auxiliary ones less.
WEIGHTS = {'loss1': 0.3, 'loss2': 0.3, 'loss3': 1}
TRAIN_OUTPUTS = ['%s/%s' % (head, head) for head in HEADS]
TEST_OUTPUTS = ['%s/%s' % (head, output) for head in HEADS for output in (head, 'top-1', 'top-5')]


def head_loss(head, display):
    """The loss of a head: 6.9 at first, falling, each head a little lower."""
    return (6.9 - HEADS.index(head) * 0.2) / (1 + display / 10.0)


def head_accuracy(head, display, top):
    return min(1.0, (display / 100.0) * (0.5 + 0.1 * HEADS.index(head)) * (1.3 if top == 5 else 1))


def three_heads_console_log(displays=100, test_every=10):
    """A display every 40 iterations, a test every `test_every` displays."""
    blocks = [solving('0101 10:00:00.000000', name='GoogleNet')]
    for display in range(displays):
        clock = 2 * display
        stamp = '0101 10:%02d:%02d.%06d' % (clock // 60, clock % 60, display * 137 % 1000000)
        iteration = 40 * display
        if display % test_every == 0:
            outputs = []
            for head in HEADS:
                outputs += [('%s/%s' % (head, head), '%.5g' % (1.1 * head_loss(head, display))),
                            ('%s/top-1' % head, '%.4f' % head_accuracy(head, display, 1)),
                            ('%s/top-5' % head, '%.4f' % head_accuracy(head, display, 5))]
            blocks.append(net_test_block(stamp, iteration, outputs))
        total = sum(WEIGHTS[head] * head_loss(head, display) for head in HEADS)
        lines = [line(stamp, 'Iteration %d, loss = %.5g' % (iteration, total))]
        for index, head in enumerate(HEADS):
            value = head_loss(head, display)
            lines.append(line(stamp, '    Train net output #%d: %s/%s = %.5g (* %g = %.5g loss)' % (
                index, head, head, value, WEIGHTS[head], WEIGHTS[head] * value)))
        lines.append(line(stamp, 'Iteration %d, lr = 0.01' % iteration,
                          source='sgd_solver.cpp:106'))
        blocks.append(''.join(lines))
    return console_log(*blocks)
