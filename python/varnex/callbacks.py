"""The shapes of callbacks that a plain `Callable` cannot state, for type
checkers."""
from typing import Protocol


class ErrorCallback(Protocol):
    """An `on_error` that takes its one argument by position or by the name
    `error`: `Homeledger.get_margin` passes the text as `error=...`, so a
    callback set there names its parameter `error` (as the entry object's
    relays do)."""

    def __call__(self, error: str) -> object: ...
