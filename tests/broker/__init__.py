"""The local test broker: fake servers that speak the broker's protocols on loopback.

Written from the protocol alone; nothing here imports varnex, so a fault in the
library's own frame builders or decoders cannot hide behind the fakes.
"""
