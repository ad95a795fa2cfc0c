from varnex.certkit.certkit import Certkit

__all__ = ["Certkit"]
