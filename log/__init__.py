"""Pictures of a training run's loss and accuracy, from its CSV logs.

The work is done by the extension module log.curvedeck.
"""
