"""Eight threads querying through one account client: every answer reaches
its own caller whole, and the limiter admits exactly its allowance."""
import threading

import pytest

from tests.broker.accountservice import make_rows

from .conftest import login

ACCOUNTS = [f"80000{i:02d}" for i in range(8)]


@pytest.mark.parametrize("limit,admitted", [(50, 50), (0, 80)])
def test_eight_threads_one_client(session, webapi, cert, service, limit, admitted):
    service.accounts.update(ACCOUNTS)
    for k, actno in enumerate(ACCOUNTS):
        service.set_rows("002", actno, make_rows("FPosition", k + 1, client_account=actno))
    login(session, webapi, cert, abroadledger_limit_counts=limit,
          accounts=[{"company": "F001000", "actno": a, "signid": "A123456789", "alloworder": True, "groupno": "G"}
                    for a in ACCOUNTS])
    client = session.abroadledger
    results = {a: [] for a in ACCOUNTS}
    start = threading.Barrier(8)

    def run(actno):
        start.wait()
        for _ in range(10):
            results[actno].append(client.get_position(actno))

    threads = [threading.Thread(target=run, args=(a,)) for a in ACCOUNTS]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    answered = 0
    for k, actno in enumerate(ACCOUNTS):
        assert len(results[actno]) == 10
        for r in results[actno]:
            if r.ok:
                answered += 1
                assert len(r.data) == k + 1 and {p.client_account for p in r.data} == {actno}
                assert [p.current_count for p in r.data] == list(range(1, k + 2))
            else:
                assert (r.error, r.data) == ("超過每分鐘限制!", None)
    assert answered == admitted == len(service.requests_for("002"))
    if limit:
        assert client._limmiter._Countm == limit
