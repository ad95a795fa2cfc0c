"""Runs the local test broker's web API until interrupted.

    python -m tests.broker [--tls] [--checkmode N]     (from the repository root)

Prints the login URL, the user, and the deployment settings the library needs.
"""
import argparse
import os
import secrets
import signal
import string
import sys
import threading

from . import AccountService, TestPKI, WebApi


def main(argv=None):
    parser = argparse.ArgumentParser(prog="broker")
    parser.add_argument("--tls", action="store_true", help="serve https with a test CA")
    parser.add_argument("--checkmode", default="1", help="checkmode of the login reply")
    args = parser.parse_args(argv)
    alphabet = string.ascii_letters + string.digits
    aes_key = os.environ.get("VARNEX_AES_KEY") or "".join(secrets.choice(alphabet) for _ in range(11))
    suffix = os.environ.get("VARNEX_LOGIN_SIGN_SUFFIX") or "".join(secrets.choice(alphabet) for _ in range(15))
    pki = TestPKI()
    api = WebApi(tls=args.tls, aes_key=aes_key, sign_suffix=suffix, pki=pki)
    password = secrets.token_urlsafe(12)
    cert_password = secrets.token_urlsafe(12)
    api.add_user("demo", password, signid="A123456789", checkmode=args.checkmode)
    AccountService().mount(api)  # "/WS_GetJson", the account service
    pfx = pki.issue("A123456789", cert_password)
    api.start()
    print(f"url            {api.url}")
    print(f"userid         demo")
    print(f"password       {password}")
    print(f"certificate    {pfx}")
    print(f"cert password  {cert_password}")
    print(f"VARNEX_AES_KEY={aes_key}")
    print(f"VARNEX_LOGIN_SIGN_SUFFIX={suffix}")
    if api.ca_pem_path:
        print(f"https CA       {api.ca_pem_path}")
    sys.stdout.flush()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    try:
        stop.wait()
    except KeyboardInterrupt:
        pass
    api.stop()


if __name__ == "__main__":
    main()
