"""The tests' signing key of update offers (secp256k1, its private half in
tests/fixtures/upd_sign.key): the scripted home server signs the offers of
its update role with it, the host tests sign theirs with the same key, and
scripts/test.sh gives the test builds its public half as their built-in
update key. It signs test offers only: no build outside the tests knows it.

    python3 upd_sign.py public    prints the public key (SEC1, uncompressed, hex)

sign(code, name, sha256, size, zsize) gives the offer's "sig": the 64 bytes
r || s, as hex, of the ECDSA signature over the SHA-256 of
"vd-update\\n" + code + "\\n" + name + "\\n" + sha256 + "\\n" + size + "\\n" + zsize + "\\n"
(the numbers in decimal).
"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import system_packages  # noqa: E402

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "upd_sign.key")) as _f:
    PRIVATE = _f.read().strip()
PUBLIC = ("047607bc52848bb1bc0c5344b40ef7e2925e6d364462566c497c09ea8d9b91859041b76d504177814b65bfc25a2393913c"
          "76c910281cbdb4c1cc6a1617d1e6547b")


def signed_text(code, name, sha256, size, zsize):
    return "vd-update\n%d\n%s\n%s\n%d\n%d\n" % (int(code), name, sha256, int(size), int(zsize))


def _key():
    ecdsa = system_packages.module("ecdsa")
    return ecdsa.SigningKey.from_string(bytes.fromhex(PRIVATE), curve=ecdsa.SECP256k1)


def sign(code, name, sha256, size, zsize):
    ecdsa = system_packages.module("ecdsa")
    text = signed_text(code, name, sha256, size, zsize).encode()
    sig = _key().sign_deterministic(text, hashfunc=hashlib.sha256, sigencode=ecdsa.util.sigencode_string)
    return sig.hex()


def public():
    key = _key().get_verifying_key().to_string("uncompressed").hex()
    if key != PUBLIC:
        raise SystemExit("upd_sign.py: PUBLIC is not the public half of PRIVATE")
    return key


if __name__ == "__main__":
    if sys.argv[1:] == ["public"]:
        print(public())
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
