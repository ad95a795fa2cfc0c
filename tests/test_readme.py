"""The README's session runs as it stands against the local broker of one command.

`python -m tests.broker` starts in a subprocess, as a user starts it; the
README's session block runs in another, in a fresh working directory, with
the environment lines the broker printed. Both run on loopback only.
"""
import os
import re
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MARK = "<!-- the session: tests/test_readme.py runs this block -->"


def session_code() -> str:
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    found = re.search(re.escape(MARK) + r"\n```python\n(.*?)\n```\n", text, re.S)
    assert found, "the README has lost its marked session block"
    return found.group(1) + "\n"


def start_broker(env_file):
    """The broker subprocess and the environment lines it printed (read up to its last line of set-up)."""
    proc = subprocess.Popen([sys.executable, "-m", "tests.broker", "--env", str(env_file)], cwd=ROOT,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, encoding="utf-8")
    printed = []
    assert proc.stdout is not None
    for line in proc.stdout:
        printed.append(line)
        if line.startswith("# the broker runs until"):
            break
    else:
        proc.wait()
        raise AssertionError("the broker ended before it was ready:\n" + "".join(printed))
    return proc, printed


def exports(lines) -> dict:
    env = {}
    for line in lines:
        m = re.match(r"export (\w+)=(.*)$", line.rstrip("\n"))
        if m:
            env[m.group(1)] = m.group(2)
    return env


def test_readme_session_runs_against_the_local_broker(tmp_path):
    env_file = tmp_path / "broker.env"
    proc, printed = start_broker(env_file)
    try:
        broker_env = exports(printed)
        for name in ("VARNEX_AES_KEY", "VARNEX_LOGIN_SIGN_SUFFIX", "BROKER_URL", "BROKER_USERID",
                     "BROKER_PASSWORD", "BROKER_CERT", "BROKER_CERT_PASSWORD", "BROKER_ACCOUNT"):
            assert broker_env.get(name), f"the broker did not print {name}"
        # The file holds the same lines (plain tokens: nothing to unquote).
        assert exports(env_file.read_text(encoding="utf-8").splitlines()) == broker_env
        assert os.path.isfile(broker_env["BROKER_CERT"])

        work = tmp_path / "work"
        work.mkdir()
        (work / "session.py").write_text(session_code(), encoding="utf-8")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("VARNEX_", "BROKER_"))}
        env.update(broker_env)
        run = subprocess.run([sys.executable, "session.py"], cwd=work, env=env, capture_output=True, text=True,
                             encoding="utf-8", timeout=120)
    finally:
        proc.terminate()
        rest, _ = proc.communicate(timeout=30)
    out = run.stdout
    assert run.returncode == 0, out + run.stderr
    assert "subscribe: (True, '')" in out
    assert re.search(r"^trade TXFG6 \d+ at [\d.]+$", out, re.M), out
    assert re.search(r"^book: True [\d.]+ [\d.]+$", out, re.M), out
    assert re.search(r"^bars: True \[\('\d{6}', ", out, re.M), out
    assert re.search(r"^order: True \S+$", out, re.M), out
    assert re.search(r"^reply \S+ 委託成功 open 2 filled 0$", out, re.M), out
    assert re.search(r"^fill \S+ 1 at 22000", out, re.M), out
    assert re.search(r"^margin: True ", out, re.M), out
    assert "login failed" not in out
    # The session's logs are in its working directory; the broker stops cleanly on SIGTERM and removes its files.
    assert {"varnex.txt", "homefeed.txt", "homedeal.txt", "homeledger.txt"} <= set(os.listdir(work / "logs"))
    assert proc.returncode == 0, rest
    assert not os.path.exists(broker_env["BROKER_CERT"])


def test_readme_session_type_checks_strictly(tmp_path):
    # The block as a user's script under mypy --strict, against the package's stubs.
    pytest.importorskip("mypy")
    import varnex
    (tmp_path / "session.py").write_text(session_code(), encoding="utf-8")
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(varnex.__file__)))
    env = dict(os.environ, PYTHONPATH=package_parent)
    r = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
                        "--config-file", os.devnull, "session.py"],
                       capture_output=True, text=True, env=env, cwd=tmp_path)
    assert r.returncode == 0, r.stdout + r.stderr
