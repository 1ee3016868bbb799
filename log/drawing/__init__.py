"""The drawing: matplotlib's backend chosen by one rule, the figure of a set
of runs planned and drawn from the curves, its image written whole, and
its window kept up between polls."""
from __future__ import absolute_import, division, print_function
