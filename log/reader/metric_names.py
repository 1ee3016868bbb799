"""What a series' name says of it, by one rule for the columns of every log:
its phase (training or evaluation), its head (the part before the last
`/`: `loss3/top-1` is metric `top-1` of head `loss3`), the metric it
measures with the phase words taken out (`val_loss`, `loss_test`, `loss`
and `loss/val` are all the metric `loss`), and its kind: lower is better
(losses, errors), higher is better (accuracies, precision, mAP...), or
neutral (drawn, with no best).

The name is cut into words at `/`, `_`, `-`, `.`, `@`, spaces and brackets,
between letters and digits (`loss1`, `mAP50`) and at a change to capitals
(`valLoss`); a word is looked up whole, lower-cased."""
from __future__ import absolute_import, division, print_function

import collections
import re

TRAINING = 'training'
EVALUATION = 'evaluation'

LOWER_IS_BETTER = 'lower'
HIGHER_IS_BETTER = 'higher'
NEUTRAL = 'neutral'

# Words that put a series in the evaluation phase, and those that say it is
# the training one (taken out of the metric's name all the same).
EVALUATION_WORDS = frozenset(['test', 'val', 'valid', 'validation', 'eval', 'evaluation'])
TRAINING_WORDS = frozenset(['train', 'training'])

LOWER_WORDS = frozenset([
    'loss', 'losses', 'error', 'err', 'errors', 'nll', 'perplexity', 'ppl', 'mse', 'mae', 'rmse',
    'msle', 'rmsle', 'mape', 'smape', 'cer', 'wer', 'ter', 'kl', 'kld', 'divergence',
    'entropy', 'xent', 'crossentropy', 'bce', 'ce', 'distance', 'hinge', 'regret', 'fid',
])
HIGHER_WORDS = frozenset([
    'accuracy', 'acc', 'accu', 'top', 'topk', 'precision', 'prec', 'recall', 'f1', 'fscore',
    'ap', 'map', 'iou', 'miou', 'dice', 'auc', 'auroc', 'roc', 'bleu', 'rouge', 'meteor', 'psnr',
    'ssim', 'r2', 'mcc', 'kappa', 'ndcg', 'mrr', 'hit', 'hits', 'correct',
])

# Separators of the words within a part of a name.
SEPARATORS = re.compile(r'([_\-.@\s()\[\]:]+)')
# A run of letters or digits; a capital after small letters starts a word.
WORD_PIECES = re.compile(r'[A-Z]+(?![a-z])|[A-Z]?[a-z]+|[0-9]+')


class MetricName(collections.namedtuple('MetricName', 'name phase head metric kind')):
    """What a series' name says: `name` as logged, `phase` TRAINING or
    EVALUATION, `head` (None without one), `metric` (the name's last part
    without its phase words), `kind` LOWER_IS_BETTER, HIGHER_IS_BETTER or
    NEUTRAL."""

    __slots__ = ()

    @property
    def key(self):
        """What series of one panel share: the same metric of the same head,
        whatever their phase and run."""
        return self.head, self.metric

    @property
    def shown(self):
        """The metric with its head, as a panel's title names it."""
        return self.metric if self.head is None else '%s/%s' % (self.head, self.metric)


def words(part):
    """The lower-cased words of one part of a name: 'valLoss_top5' ->
    ['val', 'loss', 'top', '5']."""
    found = []
    for token in SEPARATORS.split(part)[::2]:
        if not token:
            continue
        if token.lower() in EVALUATION_WORDS | TRAINING_WORDS | LOWER_WORDS | HIGHER_WORDS:
            found.append(token.lower())
            continue
        found.extend(piece.lower() for piece in WORD_PIECES.findall(token))
    return found


def kind_of(name_words):
    """Lower is better wins over higher (`top1_err` is an error)."""
    if any(word in LOWER_WORDS for word in name_words):
        return LOWER_IS_BETTER
    if any(word in HIGHER_WORDS for word in name_words):
        return HIGHER_IS_BETTER
    return NEUTRAL


def without_phase_words(part):
    """The part of a name with its phase words and their separators taken
    out: 'val_loss' -> 'loss', 'accuracy_test' -> 'accuracy',
    'valLoss' -> 'loss'; the part itself when nothing else is left."""
    if not phase_words(part):
        return part
    tokens = SEPARATORS.split(part)
    kept = []
    for index in range(0, len(tokens), 2):
        token = tokens[index]
        if token.lower() in EVALUATION_WORDS or token.lower() in TRAINING_WORDS:
            continue
        # A phase glued on in front: valLoss, testAcc.
        pieces = WORD_PIECES.findall(token)
        if len(pieces) > 1 and is_phase_word(pieces[0].lower()) and token.startswith(pieces[0]):
            rest = token[len(pieces[0]):]
            token = rest[:1].lower() + rest[1:]
        if kept and token:
            kept.append(tokens[index - 1])
        if token:
            kept.append(token)
    metric = ''.join(kept)
    # A bracket closed after a phase word that went: 'loss_val_(x)'.
    for opening, closing in ('()', '[]'):
        metric += closing * (metric.count(opening) - metric.count(closing))
    return metric or part


def is_phase_word(word):
    return word in EVALUATION_WORDS or word in TRAINING_WORDS


def phase_words(part):
    """The phase words of a part, from its words and from a phase glued on
    in front (valLoss)."""
    return [word for word in words(part) if is_phase_word(word)]


def describe(name, evaluation_log=False):
    """The MetricName of a series named `name`; `evaluation_log` when the log
    or table it comes from is an evaluation one (a test log), which makes
    every series in it an evaluation series."""
    parts = name.split('/')
    said = [word for part in parts for word in phase_words(part)]
    # A phase as the last part of a path names no metric: `Loss/train` and
    # `Accuracy/test` (as PyTorch's TensorBoard writer names them) are the
    # metric of the part before.
    while len(parts) > 1 and parts[-2] and is_phase_word(parts[-1].lower()):
        parts = parts[:-1]
    last = parts[-1] if parts[-1] else name
    head_parts = [part for part in parts[:-1] if part and not is_phase_word(part.lower())]
    evaluation = evaluation_log or any(word in EVALUATION_WORDS for word in said)
    return MetricName(name=name,
                      phase=EVALUATION if evaluation else TRAINING,
                      head='/'.join(head_parts) or None,
                      metric=without_phase_words(last),
                      kind=kind_of(words(last)))
