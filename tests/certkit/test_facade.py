"""The facade Certkit: argument binding and checks, forwarding to
Certkitcore, result checks, the package's export."""

import pytest

import varnex.certkit
import varnex.certkit.certkit
from varnex.certkit import Certkit
from varnex.certkit.certkitcore import Certkitcore
from varnex.certkit.flag import Flag

from tests.certkit.certkit_pki import PASSWORD


def test_package_exports_the_facade():
    assert varnex.certkit.Certkit is varnex.certkit.certkit.Certkit
    assert varnex.certkit.certkit.Certkitcore is Certkitcore


@pytest.fixture
def calls(monkeypatch):
    """Replaces the core's operations by recorders returning fixed results."""
    seen = []
    results = {"sign_pkcs1": "sig", "sign_pkcs7": "sig", "parse_cert": {}, "generate_key_pair": "",
               "generate_csr": "", "get_faultnumber": 0}
    for op, result in results.items():
        monkeypatch.setattr(Certkitcore, op, staticmethod(lambda *a, _op=op, _r=result, **k: (seen.append((_op, a, k)), _r)[1]))
    return seen


@pytest.mark.parametrize("call,forwarded", [
    (lambda: Certkit.sign_pkcs7("f", "p", Flag.KT_ALGOR_SHA256, "t"), ("sign_pkcs7", ("f", "p", "SHA256", "t", False))),
    (lambda: Certkit.sign_pkcs7("f", "p", "SHA1", "t", 1), ("sign_pkcs7", ("f", "p", "SHA1", "t", True))),
    (lambda: Certkit.sign_pkcs7("f", "p", "SHA1", "t", detached=None), ("sign_pkcs7", ("f", "p", "SHA1", "t", False))),
    (lambda: Certkit.sign_pkcs7("f", "p", "SHA1", "t", ""), ("sign_pkcs7", ("f", "p", "SHA1", "t", False))),
    (lambda: Certkit.sign_pkcs1(plaintext="t", hash_algorithm="h", pfx_password="p", pfx_file="f"),
     ("sign_pkcs1", ("f", "p", "h", "t"))),
    (lambda: Certkit.parse_cert(), ("parse_cert", (None, None, None))),
    (lambda: Certkit.parse_cert(pfx_file="f", pfx_password="p"), ("parse_cert", ("f", "p", None))),
    (lambda: Certkit.generate_key_pair(2048.0), ("generate_key_pair", (2048,))),
    (lambda: Certkit.generate_key_pair(True), ("generate_key_pair", (1,))),
    (lambda: Certkit.generate_key_pair(), ("generate_key_pair", (None,))),
    (lambda: Certkit.generate_csr(subject={}), ("generate_csr", (None, None, {}))),
    (lambda: Certkit.get_faultnumber(), ("get_faultnumber", ())),
])
def test_forwards_by_position_after_conversion(calls, call, forwarded):
    call()
    op, args = forwarded
    assert calls == [(op, args, {})]
    assert [type(a) for a in calls[0][1]] == [type(a) for a in args]


@pytest.mark.parametrize("call,message", [
    (lambda: Certkit.sign_pkcs1("a", "b", "c"), r"^sign_pkcs1\(\) takes exactly 4 positional arguments \(3 given\)$"),
    (lambda: Certkit.sign_pkcs7(1, 2, 3, 4, 5, 6), r"^sign_pkcs7\(\) takes at most 5 positional arguments \(6 given\)$"),
    (lambda: Certkit.sign_pkcs7("a", "b"), r"^sign_pkcs7\(\) takes at least 4 positional arguments \(2 given\)$"),
    (lambda: Certkit.parse_cert(1, 2, 3, 4), r"^parse_cert\(\) takes at most 3 positional arguments \(4 given\)$"),
    (lambda: Certkit.generate_key_pair(1, 2), r"^generate_key_pair\(\) takes at most 1 positional argument \(2 given\)$"),
    (lambda: Certkit.get_faultnumber(0), r"^get_faultnumber\(\) takes no arguments \(1 given\)$"),
    (lambda: Certkit.get_faultnumber(x=0), r"^get_faultnumber\(\) takes no keyword arguments$"),
    (lambda: Certkit.parse_cert(cert="x"), r"^parse_cert\(\) got an unexpected keyword argument 'cert'$"),
    (lambda: Certkit.parse_cert("x", pfx_file="x"), r"^parse_cert\(\) got multiple values for keyword argument 'pfx_file'$"),
    (lambda: Certkit.sign_pkcs7("f", None, "SHA256", "t"),
     r"^Argument 'pfx_password' has incorrect type \(expected str, got NoneType\)$"),
    (lambda: Certkit.sign_pkcs7("f", "p", Flag.KT_ALGOR_SHA256_SHA1, "t"),
     r"^Argument 'hash_algorithm' has incorrect type \(expected str, got int\)$"),
    (lambda: Certkit.generate_key_pair("2048"), r"^Argument 'key_length' has incorrect type \(expected int, got str\)$"),
    (lambda: Certkit.generate_csr(subject=[1]), r"^Argument 'subject' has incorrect type \(expected dict, got list\)$"),
    (lambda: Certkit.generate_csr(hash_algorithm=b"x", subject=[1]),
     r"^Argument 'hash_algorithm' has incorrect type \(expected str, got bytes\)$"),
])
def test_argument_errors_never_reach_the_core(calls, call, message):
    with pytest.raises(TypeError, match=message):
        call()
    assert calls == []


def test_result_types_are_checked(monkeypatch):
    monkeypatch.setattr(Certkitcore, "sign_pkcs1", staticmethod(lambda *a: 5))
    with pytest.raises(TypeError, match=r"^Expected str, got int$"):
        Certkit.sign_pkcs1("a", "b", "c", "d")
    monkeypatch.setattr(Certkitcore, "parse_cert", staticmethod(lambda *a: []))
    with pytest.raises(TypeError, match=r"^Expected dict, got list$"):
        Certkit.parse_cert()
    monkeypatch.setattr(Certkitcore, "get_faultnumber", staticmethod(lambda: 5010.0))
    assert Certkit.get_faultnumber() == 5010 and type(Certkit.get_faultnumber()) is int
    monkeypatch.setattr(Certkitcore, "get_faultnumber", staticmethod(lambda: "0"))
    with pytest.raises(TypeError, match=r"^Expected int, got str$"):
        Certkit.get_faultnumber()


def test_core_exceptions_pass_unchanged(monkeypatch):
    def boom(*a):
        raise KeyError("inside")

    monkeypatch.setattr(Certkitcore, "generate_csr", staticmethod(boom))
    with pytest.raises(KeyError, match="inside"):
        Certkit.generate_csr(256, "SHA256", None)


def test_real_call_through_the_facade(pki):
    Certkit.sign_pkcs7(pki.user, PASSWORD, Flag.KT_ALGOR_SHA256, "x")
    assert Certkit.get_faultnumber() == 0
    with pytest.raises(TypeError):
        Certkit.sign_pkcs7(pki.user, None, Flag.KT_ALGOR_SHA256, "x")
    assert Certkit.get_faultnumber() == 0
    assert Certkit.parse_cert(pfx_file=pki.user, pfx_password="bad") == {} and Certkit.get_faultnumber() == 5010
