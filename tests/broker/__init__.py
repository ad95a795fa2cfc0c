"""The local test broker: fake servers that speak the broker's protocols.

Written in Python independently of the library (nothing here imports varnex),
so a fault of the library cannot hide behind a fake that shares its code.
"""
from .pki import TestPKI
from .webapi import API, Reply, Request, WebApi, aes_decrypt_hex

__all__ = ["API", "Reply", "Request", "TestPKI", "WebApi", "aes_decrypt_hex"]
