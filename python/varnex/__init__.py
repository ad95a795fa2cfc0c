"""varnex: quotes, orders and account queries of the broker, for Python trading scripts."""

__version__ = "0.1.0"
