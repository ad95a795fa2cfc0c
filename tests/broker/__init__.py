"""The local test broker: fake servers that speak the broker's protocols on loopback.

Written from the protocol alone; nothing here imports varnex, so a fault in the
library's own frame builders or decoders cannot hide behind the fakes.
"""
from .accountservice import AccountService
from .pki import TestPKI
from .webapi import API, Reply, Request, WebApi, aes_decrypt_hex

__all__ = ["API", "AccountService", "Reply", "Request", "TestPKI", "WebApi", "aes_decrypt_hex"]
