"""Ethereum's signing arithmetic for the test servers' dialects: Keccak-256
and the address behind a secp256k1 signature (r, s, v 27 or 28) of a digest,
on Debian's python3-pycryptodome and python3-ecdsa, imported on first use."""
import system_packages


def keccak256(data):
    mod = system_packages.module("Cryptodome.Hash.keccak", "Crypto.Hash.keccak")
    return mod.new(digest_bits=256, data=data).digest()


def eip191_digest(message):
    """The digest of a personal-sign message (text)."""
    m = message.encode()
    return keccak256(b"\x19Ethereum Signed Message:\n" + str(len(m)).encode() + m)


def recover(digest, r, s, v):
    """The "0x" address whose key signed the digest, or None."""
    curve256 = system_packages.module("ecdsa").SECP256k1
    curve, g, n = curve256.curve, curve256.generator, curve256.order
    p = curve.p()
    if not (0 < r < n and 0 < s < n and v in (27, 28)):
        return None
    y2 = (pow(r, 3, p) + 7) % p
    y = pow(y2, (p + 1) // 4, p)
    if y * y % p != y2:
        return None
    if y % 2 != v - 27:
        y = p - y
    big_r = system_packages.module("ecdsa.ellipticcurve").PointJacobi(curve, r, y, 1, n)
    e = int.from_bytes(digest, "big")
    q = (big_r * s + g * ((-e) % n)) * pow(r, -1, n)
    if not q:
        return None
    return "0x" + keccak256(q.x().to_bytes(32, "big") + q.y().to_bytes(32, "big"))[12:].hex()
