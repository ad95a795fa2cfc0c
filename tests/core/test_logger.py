import os
import re
import threading

import pytest

from varnex.core.logger import BackgroundLogger

LINE = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} (.*)")


def entries(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    matched = [LINE.fullmatch(line) for line in lines]
    assert all(matched), lines
    return [m.group(1) for m in matched]


def test_one_file_per_name_under_logs(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    feed = BackgroundLogger(os.getcwd() + "/logs", log_file_name="homefeed.txt")
    deal = BackgroundLogger(os.getcwd() + "/logs", log_file_name="homedeal.txt")
    feed.log("start -OK")
    deal.log("order -Exception 逾時")
    feed.log(ValueError("bad frame"))
    feed.close()
    deal.close()
    assert sorted(os.listdir(tmp_path / "logs")) == ["homedeal.txt", "homefeed.txt"]
    assert entries(tmp_path / "logs" / "homefeed.txt") == ["start -OK", "bad frame"]
    assert entries(tmp_path / "logs" / "homedeal.txt") == ["order -Exception 逾時"]


def test_a_new_logger_appends(tmp_path):
    for text in ("first", "second"):
        logger = BackgroundLogger(str(tmp_path), log_file_name="varnex.txt")
        logger.log(text)
        logger.close()
    assert entries(tmp_path / "varnex.txt") == ["first", "second"]


def test_lines_from_several_threads_stay_whole(tmp_path):
    logger = BackgroundLogger(str(tmp_path / "logs"), log_file_name="x.txt")
    start = threading.Barrier(8)

    def work(n):
        start.wait()
        for i in range(300):
            logger.log(f"thread {n} line {i} " + "x" * (i % 50))

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    logger.close()
    got = entries(tmp_path / "logs" / "x.txt")
    assert sorted(got) == sorted(f"thread {n} line {i} " + "x" * (i % 50) for n in range(8) for i in range(300))
    for n in range(8):  # each thread's lines keep their order
        mine = [int(e.split()[3]) for e in got if e.startswith(f"thread {n} ")]
        assert mine == list(range(300))


def test_log_and_close_never_fail(tmp_path):
    class Unprintable:
        def __str__(self):
            raise RuntimeError("no text")

    logger = BackgroundLogger(str(tmp_path), log_file_name="x.txt")
    logger.log(Unprintable())
    logger.log("bad \udc80 surrogate")
    logger.log(None)
    logger.close()
    logger.close()
    logger.log("after close")
    logger.close()
    got = entries(tmp_path / "x.txt")
    assert got[0].startswith("<unprintable") and got[1:] == ["bad \\udc80 surrogate", "None", "after close"]

    os.remove(tmp_path / "x.txt")
    os.rmdir(tmp_path)
    logger.log("the directory is gone")  # dropped, not raised


def test_a_directory_that_cannot_be_made_is_an_error(tmp_path):
    (tmp_path / "file").write_text("")
    with pytest.raises(OSError):
        BackgroundLogger(str(tmp_path / "file" / "logs"), log_file_name="x.txt")
