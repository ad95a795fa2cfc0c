"""varnex: quotes, orders and account queries of the broker, for Python trading scripts."""

__version__ = "0.1.0"

# The binding layer's process-wide settings, before any other module of ours.
from varnex import _runtime  # noqa: E402,F401
