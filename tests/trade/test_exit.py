"""How a script ends that is stopped while logged in: Ctrl-C on a session
whose order link is open and that never logged out."""
import os
import signal
import subprocess
import sys

import pytest

from tests.trade.conftest import CERT_PASSWORD, PASSWORD, USER

SCRIPT = """
import sys, time
import varnex.varnex as vx
v = vx.Varnex()
print(v.login(*sys.argv[1:]).ok, flush=True)
while not v.homedeal._session_open:
    time.sleep(0.01)
print("open", flush=True)
while True:
    time.sleep(0.05)
"""


def test_ctrl_c_without_logout_prints_no_leak_list(webapi, cert, tmp_path):
    # The binding layer's list of the objects still alive at exit stays on in
    # debug and sanitized builds, where it finds reference faults.
    from varnex import _runtime
    if _runtime.leak_warnings:
        pytest.skip("this build keeps the leak check")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    # (a run started in the background of a shell ignores SIGINT, and so would
    # the script, which then never sees its Ctrl-C: it starts with the default)
    p = subprocess.Popen([sys.executable, "-c", SCRIPT, webapi.url, USER, PASSWORD, cert, CERT_PASSWORD],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=tmp_path, text=True,
                         preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        assert p.stdout.readline().startswith("The package version is")
        assert p.stdout.readline() == "True\n"
        assert p.stdout.readline() == "open\n"
        # The first Ctrl-C ends the script's loop; the open link keeps the
        # process waiting, as the link's threads are foreground; the second
        # ends the wait.
        p.send_signal(signal.SIGINT)
        seen = []
        for line in p.stderr:
            seen.append(line)
            if line.startswith("KeyboardInterrupt"):
                break
        p.send_signal(signal.SIGINT)
        _, rest = p.communicate(timeout=60)
    finally:
        p.kill()
        p.wait()
    err = "".join(seen) + rest
    assert err.count("KeyboardInterrupt") == 2
    assert "leaked" not in err
