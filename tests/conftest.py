import os
import sys

# Tests run against the installed package (or a staged developer build on
# PYTHONPATH), never against the source tree, which holds no extension modules.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != os.path.join(ROOT, "python")]

# Deployment settings for the test run (test values, not the broker's): the
# identity encryption key is read once, when varnex.core.crypto loads, so it
# is set before any test module imports the package. The local test broker
# takes the values the library actually uses.
os.environ.setdefault("VARNEX_AES_KEY", "t3st-aes-k1")
os.environ.setdefault("VARNEX_LOGIN_SIGN_SUFFIX", "SuffixForLogin1")
