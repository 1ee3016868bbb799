"""The library calls that show_logs makes, written out directly: what the
picture costs without the module. Each frame is dropped once its columns
are sampled, as it is when a reader returns."""
import os

import matplotlib.pyplot as plt
import pandas as pd


def run(train_log, test_log, scale=10):
    frame = pd.read_csv(train_log, names=['iters', 'tm', 'lr', 'loss'])
    train_iters = pd.to_numeric(frame['iters'].values[1::scale])
    train_loss = pd.to_numeric(frame['loss'].values[1::scale])
    del frame
    log_dir, log_name = os.path.split(train_log)
    fig = plt.figure()
    if os.path.exists(test_log):
        frame = pd.read_csv(test_log, names=['iters', 'tm', 'lr', 'accuracy', 'loss'])
        test_iters = pd.to_numeric(frame['iters'].values[1::scale])
        accuracy = pd.to_numeric(frame['accuracy'].values[1::scale])
        test_loss = pd.to_numeric(frame['loss'].values[1::scale])
        del frame
        sp = fig.add_subplot(211)
        sp.set_title('{} iters vs. loss'.format(scale))
        sp.plot(train_iters, train_loss, label='train_loss')
        sp.plot(test_iters, test_loss, label='test loss')
        sp.legend(loc='best')
        sp = fig.add_subplot(212)
        sp.set_title('{} iters vs. accuracy'.format(scale))
        sp.plot(test_iters, accuracy)
    else:
        sp = fig.add_subplot(111)
        sp.set_title('{} iters vs. loss'.format(scale))
        sp.plot(train_iters, train_loss, label='loss')
        sp.legend(loc='best')
    plt.savefig(os.path.join(log_dir, log_name + '.jpg'))
    plt.show()
