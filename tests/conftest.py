import os
import sys

# Tests run against the installed package (or a staged developer build on
# PYTHONPATH), never against the source tree, which holds no extension modules.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != os.path.join(ROOT, "python")]
