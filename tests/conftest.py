import os
import sys

# The tests draw off screen unless a test chooses otherwise, whatever the
# user's own matplotlib settings say.
os.environ['MPLBACKEND'] = 'Agg'

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
