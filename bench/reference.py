"""The three functions in plain Python, for the benchmark: the same global
lookups, attribute reads, argument building, calls and unpacking as the
extension module's bodies, in the same order, with the interpreter doing
the glue."""
import os

import matplotlib.pyplot as plt
import pandas as pd


def get_train_data(log_file, scale):
    result = pd.read_csv(log_file, names=['iters', 'tm', 'lr', 'loss'])
    iters = pd.to_numeric(result['iters'].values[1::scale])
    loss = pd.to_numeric(result['loss'].values[1::scale])
    return iters, loss


def get_test_data(log_file, scale):
    result = pd.read_csv(log_file, names=['iters', 'tm', 'lr', 'accuracy', 'loss'])
    iters = pd.to_numeric(result['iters'].values[1::scale])
    accuracy = pd.to_numeric(result['accuracy'].values[1::scale])
    loss = pd.to_numeric(result['loss'].values[1::scale])
    return iters, accuracy, loss


def show_logs(train_log, test_log, scale=10):
    train_iters, train_loss = get_train_data(train_log, scale)
    log_dir, log_name = os.path.split(train_log)
    fig = plt.figure()
    if os.path.exists(test_log):
        test_iters, accuracy, test_loss = get_test_data(test_log, scale)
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
