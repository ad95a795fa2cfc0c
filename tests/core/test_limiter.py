"""Limiter: fixed windows on the monotonic clock, trace lines on sys.stdout."""
import threading
import time

import pytest

from varnex.core.limiter import Limiter


def lines(capsys):
    return capsys.readouterr().out.splitlines()


def test_no_limit_passes_everything_silently(capsys):
    lim = Limiter(0, 1000)
    assert all(lim.check_count_by_minute() for _ in range(100))
    assert all(lim._check_at(t) for t in (0.0, 5.0, -1e9))
    assert lines(capsys) == [] and lim._Countm == 0 and lim._start_time is None


def test_window_sequence(capsys):
    lim = Limiter(2, 1000)
    assert (lim._Countm_MAX, lim._minute_MAX, lim._Countm, lim._start_time) == (2, 1000, 0, None)
    steps = [
        (100.0, True, "ms : 0 count = 1"),          # the first call opens the window
        (100.0, True, "ms : 0.0 count = 2"),        # same clock reading: a real zero
        (350.5, False, "ms : 250.5 count = 2"),     # refused, the window stays
        (1099.0, False, "ms : 999.0 count = 2"),    # 999 ms after the start: still inside
        (1099.5, True, "ms : 0 count = 1"),         # 999.5 ms after: a new window
        (1100.0, True, "ms : 0.5 count = 2"),
    ]
    for now, allowed, line in steps:
        assert lim._check_at(now) is allowed
        assert lines(capsys) == [line]
    assert lim._Countm == 2 and lim._start_time == 1099.5


def test_refusals_do_not_extend_the_window_and_windows_abut(capsys):
    lim = Limiter(3, 1000)
    passed = [lim._check_at(t) for t in (0.0, 900.0, 950.0, 960.0, 990.0, 999.0)]
    assert passed == [True, True, True, False, False, False]
    # right after the window ran out a full allowance is available again
    assert [lim._check_at(t) for t in (1000.0, 1000.1, 1000.2, 1000.3)] == [True, True, True, False]
    out = lines(capsys)
    assert out[6] == "ms : 0 count = 1" and out[-1] == "ms : 0.2999999999999545 count = 3"


def test_negative_maximum_refuses_everything(capsys):
    lim = Limiter(-1, 1000)
    assert [lim._check_at(t) for t in (0.0, 10.0, 5000.0)] == [False, False, False]
    assert lines(capsys) == ["ms : 0 count = 0"] * 3


def test_real_clock_is_monotonic_and_lines_reach_sys_stdout(capsys):
    lim = Limiter(2, 1000)
    before = time.monotonic() * 1000.0
    assert lim.check_count_by_minute()
    after = time.monotonic() * 1000.0
    # the window is kept on the monotonic clock, not on the wall clock
    assert before <= lim._start_time <= after
    time.sleep(0.01)
    assert lim.check_count_by_minute()
    assert not lim.check_count_by_minute()
    first, second, third = lines(capsys)
    assert first == "ms : 0 count = 1"
    elapsed = float(second.split()[2])
    assert 9.0 <= elapsed < 500.0 and second.endswith(" count = 2") and "." in second.split()[2]
    assert third.endswith(" count = 2")


def test_a_derived_limiter_receives_the_trace(capsys):
    class Quiet(Limiter):
        def __init__(self):
            super().__init__(1, 60000)
            self.seen = []

        def onTracem(self, message):
            self.seen.append(message)

    lim = Quiet()
    assert lim.check_count_by_minute() and not lim.check_count_by_minute()
    assert lim.seen[0] == "ms : 0 count = 1" and lim.seen[1].endswith(" count = 1")
    assert lines(capsys) == []


def test_concurrent_checks_never_pass_more_than_the_maximum(capsys):
    lim = Limiter(100, 60000)
    results = []
    barrier = threading.Barrier(8)

    def worker():
        barrier.wait()
        results.extend(lim.check_count_by_minute() for _ in range(50))

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results.count(True) == 100 and len(results) == 400
    capsys.readouterr()


@pytest.mark.parametrize("args,kwargs", [((), {}), ((1,), {}), ((1, 2, 3), {}), ((), {"countm_max": 1}),
                                         (("1", 1000), {}), ((None, 1000), {})])
def test_constructor_arguments(args, kwargs):
    with pytest.raises(TypeError):
        Limiter(*args, **kwargs)
    assert Limiter(countm_max=1, minute_MAX=1000)._minute_MAX == 1000
