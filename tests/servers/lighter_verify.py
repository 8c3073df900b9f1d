#!/usr/bin/env python3
"""An independent check of the exchange's (Lighter) signed transactions for
the test servers: the Goldilocks field, its quintic extension, the ecgfp5
group (decoding, addition, multiplication; IACR ePrint 2022/274), Poseidon2
with the exchange library's published parameters, and Schnorr verification
over ecgfp5. Written from the paper and the published parameters, apart from
the program's own signer, so that a scripted exchange can refuse what the
real one would refuse. Plain integers, no speed to speak of: a verification
takes a few milliseconds.

    verify_tx(tx_type, tx_info_text, chain_id, public_key) -> bool
    verify_auth_token(token, public_key) -> bool
    tx_digest(tx_type, tx_info_dict, chain_id) -> digest (5 field elements)

Public keys are the 40-byte encodings (bytes, or hex with or without "0x").
"""
import base64
import json

P = 2**64 - 2**32 + 1
# The group order (a prime just below 2^319).
N = 1067993516717146951041484916571792702745057740581727230159139685185762082554198619328292418486241

# ---- Poseidon2 over the Goldilocks field: width 12, rate 8, x^7, 4 + 22 + 4 rounds
EXTERNAL_ROUND_CONSTANTS = [
    [0xd70193d17ab3b7d6, 0xa2c3662a78a9162b, 0x7a9fda827556ad44, 0xe8d5501818c99643, 0x4c7a8fced4d5fd38, 0x55ab38985c0c513d,
     0x28a17bd016210b0b, 0x8f8277679ec32fa8, 0x768b3c3d68a460e9, 0x872a022eb559d941, 0xd1316dd4b3b97973, 0xa7b608e578321000],
    [0x3fa02c87b0bee026, 0x7a38f0022e13c31e, 0xc054f3c5e8d20d, 0x439f50f4bca7242f, 0x4d0938aa57cd517f, 0xb2e03ac5fb6b9a7d,
     0xe29d1f4237bedca8, 0x5b7c844bc99b848, 0x91cc0b73f34e17ed, 0x876e4427694bd755, 0x67002ae0725c612d, 0x5351f20e0b6315f],
    [0x2e3b9ef5457eb60b, 0xd9ac17618c3783dd, 0x807528ad8874bcf, 0xc78d546a455d2a0e, 0xf8b930c81e2481f0, 0x712707d8dff3b041,
     0xdcb8c0aa0b9d34c3, 0x9baddbdf2ee3a468, 0x2dd16d50c5176c78, 0x89eac5cfbc075cd3, 0x2a741dea181587f3, 0x1a4d6aa85a113d84],
    [0x4d736286a2387e34, 0x8bad5dfc4fcb3ee3, 0x84fbd03adb77c56a, 0x8d5cdd1a23ec53a2, 0x36f08f08fff28ec, 0xb717a3f4dbdfb443,
     0x58a074b5509d645c, 0xf92bf834e4b87718, 0x1541c3a0baa5ac4b, 0x22149e6783e67692, 0x9be8b5d9e112476f, 0x41e0969f62babb76],
    [0xbc585ad3b9443dbb, 0xf28dd3206975cbb1, 0xdd8815e53ca045e0, 0xde82c416b9e701ba, 0xc5cb875233afa025, 0x7212697cd897ffa9,
     0x67844790aa63cfd7, 0xdc0b9cfa97fe65c3, 0xe8fe091869a82070, 0x62902bb2e413c6d1, 0x29f9f5001fb84f57, 0xbe1014796ef5f8be],
    [0x71feb53e9bdba19c, 0x251054f592ebb71c, 0xe1a57643a4bb284b, 0xa4ba6f87a45b739b, 0x2c1fcade0b958c49, 0xbbb424cda9a3e360,
     0x2ca647354c5f3f54, 0xc9277b64d152e084, 0xdbc9ac97445eff17, 0x6f6cdf3198969f70, 0x1de29d14fa76d8f1, 0x73337458a8cc1d19],
    [0xb87e775e2fb3ab23, 0xf166a1c7a565c80b, 0xb24be06f426c747f, 0xc281e8c49482ce00, 0x51974c3b3b726c2d, 0x87444cf8caf7d619,
     0x7c362f827a580ced, 0x9567af14667647a0, 0xcbf0473cbec54e37, 0xe3209dedeff4f620, 0xd43ad94e45a4c4ee, 0x976981ee73f41768],
    [0xef707a224e207258, 0x2fc779e10e6362ee, 0x29b5ee60ad8c891f, 0x96b37b39d8bfd667, 0x877df68a8b22e733, 0x5c41746f562c8d9f,
     0xc9d76751052b71a, 0xfb3465341bf1c087, 0xa0d14dc614d15eb1, 0xdc27d17136906fa6, 0x482e163b05ec397f, 0x273a462992366ef],
]
INTERNAL_ROUND_CONSTANTS = [
    0xa571418d95897b60, 0x8f32676574fcf6d3, 0x731102d4e3fb1bbe, 0x330f08328a82d2b, 0x7f0449b6557f785d, 0x62f06210658dcbcb,
    0xd5a98af9f89c458b, 0x77ec69083a346385, 0xef7ca48bbc27f890, 0x53e9652f61eac532, 0xa71c634abff4f0cc, 0xb16f5f0d7e28ea29,
    0xc9dde31d0a003ab2, 0x2ddadf9775902533, 0xe4fa73fb16408b47, 0x90242ebc00d2ee59, 0xbb02dffd9f381982, 0xdea328364c50907c,
    0x1395d3b924857cf8, 0x7d3ead0d5aec04e6, 0xc2f12be3fed74668, 0xba3c338f8c3d285,
]
INTERNAL_DIAGONAL = [
    0xc3b6c08e23ba9300, 0xd84b5de94a324fb6, 0xd0c371c5b35b84f, 0x7964f570e7188037, 0x5daf18bbd996604b, 0x6743bc47b9595257,
    0x5528b9362c59bb70, 0xac45e25b7127b68b, 0xa2077d7dfbb606b5, 0xf3faac6faee378ae, 0xc6388b51545e883, 0xd27dbb6944917b60,
]

WIDTH, RATE, FULL_HALF, PARTIAL = 12, 8, 4, 22


def _sbox(x):
    return pow(x, 7, P)


def _external_layer(s):
    # circ(2, 3, 1, 1) on each group of four, then each element plus the sum
    # of its position over the three groups.
    t = []
    for g in range(0, WIDTH, 4):
        a, b, c, d = s[g:g + 4]
        t += [2 * a + 3 * b + c + d, a + 2 * b + 3 * c + d, a + b + 2 * c + 3 * d, 3 * a + b + c + 2 * d]
    sums = [t[i] + t[i + 4] + t[i + 8] for i in range(4)]
    return [(t[i] + sums[i % 4]) % P for i in range(WIDTH)]


def _internal_layer(s):
    total = sum(s)
    return [(s[i] * INTERNAL_DIAGONAL[i] + total) % P for i in range(WIDTH)]


def permute(state):
    s = _external_layer(list(state))
    for r in range(FULL_HALF):
        s = _external_layer([_sbox((x + c) % P) for x, c in zip(s, EXTERNAL_ROUND_CONSTANTS[r])])
    for r in range(PARTIAL):
        s[0] = _sbox((s[0] + INTERNAL_ROUND_CONSTANTS[r]) % P)
        s = _internal_layer(s)
    for r in range(FULL_HALF, 2 * FULL_HALF):
        s = _external_layer([_sbox((x + c) % P) for x, c in zip(s, EXTERNAL_ROUND_CONSTANTS[r])])
    return s


def hash_to_fp5(elements):
    """The sponge without padding: each block of 8 overwrites the rate part;
    the first five elements of the state after the last block."""
    s = [0] * WIDTH
    for at in range(0, len(elements), RATE):
        block = elements[at:at + RATE]
        s[:len(block)] = [e % P for e in block]
        s = permute(s)
    return tuple(s[:5])


# ---- the extension Fp[z]/(z^5 - 3)
ZERO5 = (0, 0, 0, 0, 0)
ONE5 = (1, 0, 0, 0, 0)


def f_add(a, b):
    return tuple((x + y) % P for x, y in zip(a, b))


def f_sub(a, b):
    return tuple((x - y) % P for x, y in zip(a, b))


def f_neg(a):
    return tuple(-x % P for x in a)


def f_mul(a, b):
    # z^5 = 3: the products from z^5 up fold back times 3.
    a0, a1, a2, a3, a4 = a
    b0, b1, b2, b3, b4 = b
    return ((a0 * b0 + 3 * (a1 * b4 + a2 * b3 + a3 * b2 + a4 * b1)) % P,
            (a0 * b1 + a1 * b0 + 3 * (a2 * b4 + a3 * b3 + a4 * b2)) % P,
            (a0 * b2 + a1 * b1 + a2 * b0 + 3 * (a3 * b4 + a4 * b3)) % P,
            (a0 * b3 + a1 * b2 + a2 * b1 + a3 * b0 + 3 * a4 * b4) % P,
            (a0 * b4 + a1 * b3 + a2 * b2 + a3 * b1 + a4 * b0) % P)


def f_pow(a, e):
    out, base = ONE5, a
    while e:
        if e & 1:
            out = f_mul(out, base)
        base = f_mul(base, base)
        e >>= 1
    return out


Q = P**5


def f_inv(a):
    return f_pow(a, Q - 2)


def f_is_square(a):
    return a == ZERO5 or f_pow(a, (Q - 1) // 2) == ONE5


def f_sqrt(a):
    """A square root, or None (Tonelli-Shanks: Q - 1 = 2^32 times odd)."""
    if a == ZERO5:
        return ZERO5
    if not f_is_square(a):
        return None
    s, q = 0, Q - 1
    while q % 2 == 0:
        s, q = s + 1, q // 2
    z = (0, 1, 0, 0, 0)
    while f_is_square(z):
        z = f_add(z, ONE5)
    m, c, t, r = s, f_pow(z, q), f_pow(a, q), f_pow(a, (q + 1) // 2)
    while t != ONE5:
        i, t2 = 0, t
        while t2 != ONE5:
            t2, i = f_mul(t2, t2), i + 1
        b = f_pow(c, 1 << (m - i - 1))
        m, c, t, r = i, f_mul(b, b), f_mul(t, f_mul(b, b)), f_mul(r, b)
    return r


def f_from_bytes(b):
    limbs = tuple(int.from_bytes(b[8 * i:8 * i + 8], "little") for i in range(5))
    return limbs if all(x < P for x in limbs) else None


def f_to_bytes(a):
    return b"".join(x.to_bytes(8, "little") for x in a)


# ---- the group: points P of odd order n on y^2 = x (x^2 + a x + b), a = 2,
# b = 263 z; the element P is written as w = y/x of P + N, N = (0, 0), which
# is -y/x of P itself; the neutral element as w = 0. None is the neutral.
A = (2, 0, 0, 0, 0)
B = (0, 263, 0, 0, 0)


def decode(w):
    if w == ZERO5:
        return None, True
    e = f_sub(f_mul(w, w), A)
    r = f_sqrt(f_sub(f_mul(e, e), f_mul((4, 0, 0, 0, 0), B)))
    if r is None:
        return None, False
    half = f_inv((2, 0, 0, 0, 0))
    x = f_mul(f_add(e, r), half)
    # The two roots' product is b, a non-square: the square one is the point
    # of odd order.
    if not f_is_square(x):
        x = f_mul(f_sub(e, r), half)
    return (x, f_neg(f_mul(w, x))), True


def encode(pt):
    if pt is None:
        return ZERO5
    x, y = pt
    return f_neg(f_mul(y, f_inv(x)))


# The arithmetic runs in Jacobian coordinates of the short Weierstrass form
# Y^2 = X^3 + A' X + B', X = x + a/3, where no step needs an inversion.
_THIRD = pow(3, P - 2, P)
_A_THIRD = tuple(c * _THIRD % P for c in A)
_AW = f_sub(B, f_mul(f_mul(A, A), (_THIRD, 0, 0, 0, 0)))


def _jacobian(pt):
    return None if pt is None else (f_add(pt[0], _A_THIRD), pt[1], ONE5)


def _affine(j):
    if j is None:
        return None
    X, Y, Z = j
    zi = f_inv(Z)
    zi2 = f_mul(zi, zi)
    return (f_sub(f_mul(X, zi2), _A_THIRD), f_mul(Y, f_mul(zi2, zi)))


def _double(j):
    if j is None:
        return None
    X, Y, Z = j
    if Y == ZERO5:
        return None
    XX, YY, ZZ = f_mul(X, X), f_mul(Y, Y), f_mul(Z, Z)
    YYYY = f_mul(YY, YY)
    t = f_add(X, YY)
    S = f_add(*(2 * [f_sub(f_sub(f_mul(t, t), XX), YYYY)]))
    M = f_add(f_mul((3, 0, 0, 0, 0), XX), f_mul(_AW, f_mul(ZZ, ZZ)))
    X3 = f_sub(f_mul(M, M), f_add(S, S))
    Y3 = f_sub(f_mul(M, f_sub(S, X3)), f_mul((8, 0, 0, 0, 0), YYYY))
    u = f_add(Y, Z)
    return (X3, Y3, f_sub(f_sub(f_mul(u, u), YY), ZZ))


def _add(j1, j2):
    if j1 is None:
        return j2
    if j2 is None:
        return j1
    (X1, Y1, Z1), (X2, Y2, Z2) = j1, j2
    Z1Z1, Z2Z2 = f_mul(Z1, Z1), f_mul(Z2, Z2)
    U1, U2 = f_mul(X1, Z2Z2), f_mul(X2, Z1Z1)
    S1, S2 = f_mul(Y1, f_mul(Z2, Z2Z2)), f_mul(Y2, f_mul(Z1, Z1Z1))
    H, R = f_sub(U2, U1), f_sub(S2, S1)
    if H == ZERO5:
        return _double(j1) if R == ZERO5 else None
    R = f_add(R, R)
    I = f_mul((4, 0, 0, 0, 0), f_mul(H, H))
    J, V = f_mul(H, I), f_mul(U1, I)
    X3 = f_sub(f_sub(f_mul(R, R), J), f_add(V, V))
    Y3 = f_sub(f_mul(R, f_sub(V, X3)), f_mul((2, 0, 0, 0, 0), f_mul(S1, J)))
    z = f_add(Z1, Z2)
    return (X3, Y3, f_mul(f_sub(f_sub(f_mul(z, z), Z1Z1), Z2Z2), H))


def add(p1, p2):
    return _affine(_add(_jacobian(p1), _jacobian(p2)))


def _mul_jacobian(j, k):
    out = None
    for bit in bin(k % N)[2:]:
        out = _double(out)
        if bit == "1":
            out = _add(out, j)
    return out


def mul(pt, k):
    return _affine(_mul_jacobian(_jacobian(pt), k))


GENERATOR = decode((4, 0, 0, 0, 0))[0]


# ---- Schnorr: R = k G, e = H(encode(R), digest) read as a number mod n,
# s = k - e x; the signature is s then e, 40 bytes each, little-endian.
def schnorr_verify(public_key, digest, sig):
    if len(sig) != 80:
        return False
    w = f_from_bytes(bytes(public_key))
    if w is None:
        return False
    pk, ok = decode(w)
    if not ok:
        return False
    s, e = int.from_bytes(sig[:40], "little"), int.from_bytes(sig[40:], "little")
    if s >= N or e >= N:
        return False
    # s G + e X in one pass over the bits of both.
    g, x = _jacobian(GENERATOR), _jacobian(pk)
    both = _add(g, x)
    acc = None
    for i in range(max(s.bit_length(), e.bit_length()) - 1, -1, -1):
        acc = _double(acc)
        pick = ((s >> i) & 1, (e >> i) & 1)
        if pick != (0, 0):
            acc = _add(acc, both if pick == (1, 1) else g if pick[0] else x)
    r = encode(_affine(acc))
    h = hash_to_fp5(list(r) + list(digest))
    return sum(x << (64 * i) for i, x in enumerate(h)) % N == e


def public_key_of(private_key):
    return f_to_bytes(encode(mul(GENERATOR, private_key)))


# ---- the exchange's transactions: chain, type, nonce, expiry, account, API
# key, then each type's fields in this order.
TX_FIELDS = {
    8: [],  # ChangePubKey: then the 5 elements of "PubKey"
    14: ["MarketIndex", "ClientOrderIndex", "BaseAmount", "Price", "IsAsk", "Type", "TimeInForce", "ReduceOnly",
         "TriggerPrice", "OrderExpiry"],
    15: ["MarketIndex", "Index"],
    17: ["MarketIndex", "Index", "BaseAmount", "Price", "TriggerPrice"],
    20: ["MarketIndex", "InitialMarginFraction", "MarginMode"],
    45: ["IntegratorAccountIndex", "MaxPerpsTakerFee", "MaxPerpsMakerFee", "MaxSpotTakerFee", "MaxSpotMakerFee",
         "ApprovalExpiry"],
}
# Attribute types whose value 0 means "not set": integrator account, taker
# fee, maker fee, skip nonce.
KNOWN_ATTRIBUTES = {1, 2, 3, 4}


def _integer(info, name):
    v = info[name]
    if isinstance(v, bool) or not isinstance(v, int) or v < 0:
        raise ValueError(name)
    return v


def tx_digest(tx_type, info, chain_id):
    """The digest the transaction is signed over; ValueError for a type or a
    field this check does not know."""
    if tx_type not in TX_FIELDS:
        raise ValueError("tx type %d" % tx_type)
    elements = [chain_id, tx_type] + [_integer(info, n) for n in ("Nonce", "ExpiredAt", "AccountIndex", "ApiKeyIndex")]
    elements += [_integer(info, n) for n in TX_FIELDS[tx_type]]
    if tx_type == 8:
        key = base64.b64decode(info["PubKey"], validate=True)
        w = f_from_bytes(key) if len(key) == 40 else None
        if w is None:
            raise ValueError("PubKey")
        elements += list(w)
    digest = hash_to_fp5(elements)
    attributes = info.get("L2TxAttributes") or {}
    set_ones = sorted((int(t), v) for t, v in attributes.items() if v != 0)
    if any(t not in KNOWN_ATTRIBUTES or not isinstance(v, int) for t, v in set_ones):
        raise ValueError("L2TxAttributes")
    if set_ones:
        pairs = set_ones + [(0, 0)] * (4 - len(set_ones))
        attr_digest = hash_to_fp5([x for pair in pairs for x in pair])
        digest = hash_to_fp5(list(digest) + list(attr_digest))
    return digest


def _key_bytes(public_key):
    if isinstance(public_key, str):
        return bytes.fromhex(public_key[2:] if public_key.startswith("0x") else public_key)
    return bytes(public_key)


def verify_tx(tx_type, tx_info_text, chain_id, public_key):
    """True when the txInfo text's "Sig" signs its own fields under the key."""
    try:
        info = json.loads(tx_info_text)
        sig = base64.b64decode(info["Sig"], validate=True)
        return schnorr_verify(_key_bytes(public_key), tx_digest(tx_type, info, chain_id), sig)
    except (ValueError, KeyError, TypeError, AttributeError):
        return False


def verify_auth_token(token, public_key):
    """"<deadline>:<account>:<API key>:<signature hex>", signed over the
    Poseidon2 hash of the text before the last ":" read as little-endian
    8-byte elements (the last one zero-filled)."""
    try:
        text, sig_hex = token.rsplit(":", 1)
        sig = bytes.fromhex(sig_hex)
        raw = text.encode()
        elements = [int.from_bytes(raw[i:i + 8], "little") for i in range(0, len(raw), 8)]
        return schnorr_verify(_key_bytes(public_key), hash_to_fp5(elements), sig)
    except (ValueError, TypeError):
        return False
