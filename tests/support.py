"""What tests of several subsystems share: the customer's identity and
certificate password, reading a log under <cwd>/logs, and waiting for a
condition."""
import os
import re
import time

SIGNID = "A123456789"
CERT_PASSWORD = "cert-pw-1"

_STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? ")


def log_lines(name, client=None):
    """The entries of the log file `name` under <cwd>/logs, without their time
    stamps. With a client, its log is closed first: what is queued is written,
    and every later line is written at once."""
    if client is not None and getattr(client, "logger", None) is not None:
        client.logger.close()
    path = os.path.join(os.getcwd(), "logs", name)
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [_STAMP.sub("", line.rstrip("\n")) for line in f]


# The bound of every wait for an event or a state: a fail-safe only, far
# beyond what the work needs on a loaded machine or a sanitized build (a wait
# whose condition holds returns at once).
WAIT = 30.0


def wait_until(predicate, timeout=WAIT, step=0.002):
    """Polls `predicate` until it holds; fails the test after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise TimeoutError("condition not reached in time")
        time.sleep(step)
