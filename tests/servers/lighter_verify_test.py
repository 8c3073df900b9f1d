#!/usr/bin/env python3
"""The test servers' Lighter verifier (lighter_verify.py) against the
exchange library's published vectors (tests/fixtures/signer): extension
arithmetic, curve decoding, addition and multiplication, Poseidon2, Schnorr
keys and signatures, and the SDK's signed transactions and tokens, which it
accepts; and the same transactions tampered with, which it refuses."""
import base64
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import lighter_verify as lv  # noqa: E402

FIXTURES = os.path.join(HERE, "..", "fixtures", "signer")


def vectors(name):
    with open(os.path.join(FIXTURES, name), encoding="utf-8") as f:
        return json.load(f)["vectors"]


def fp5(h):
    return lv.f_from_bytes(bytes.fromhex(h))


def elements(h):
    b = bytes.fromhex(h)
    return [int.from_bytes(b[i:i + 8], "little") for i in range(0, len(b), 8)]


def hex5(a):
    return lv.f_to_bytes(a).hex()


class Arithmetic(unittest.TestCase):
    def test_extension(self):
        for v in vectors("goldilocks_quintic_ext_vectors.json")[:40]:
            a, b = fp5(v["a"]), fp5(v["b"])
            self.assertEqual(hex5(lv.f_add(a, b)), v["add"])
            self.assertEqual(hex5(lv.f_sub(a, b)), v["sub"])
            self.assertEqual(hex5(lv.f_mul(a, b)), v["mul"])
            self.assertEqual(hex5(lv.f_neg(a)), v["neg_a"])
            self.assertEqual(hex5(lv.f_inv(a) if a != lv.ZERO5 else lv.ZERO5), v["inv_a"])

    def test_curve(self):
        c = vectors("ecgfp5_curve_vectors.json")
        refused = 0
        for v in c["decode"]:
            pt, ok = lv.decode(fp5(v["w"]))
            self.assertEqual(ok, v["decodes"], v["w"])
            refused += not ok
            if ok:
                self.assertEqual(hex5(lv.encode(pt)), v["encoded_back"])
        self.assertGreaterEqual(refused, 6)
        for v in c["add"][:4]:
            a, b = lv.decode(fp5(v["a_w"]))[0], lv.decode(fp5(v["b_w"]))[0]
            self.assertEqual(hex5(lv.encode(lv.add(a, b))), v["sum_w"])
            self.assertEqual(hex5(lv.encode(lv.add(a, a))), v["a_double_w"])
        for v in c["scalar_mul"][:4]:
            pt = lv.decode(fp5(v["base_w"]))[0]
            k = int.from_bytes(bytes.fromhex(v["scalar_le"]), "little")
            self.assertEqual(hex5(lv.encode(lv.mul(pt, k))), v["out_w"])

    def test_poseidon2(self):
        p = vectors("poseidon2_goldilocks_vectors.json")
        for v in p["permute"]:
            out = lv.permute(elements(v["input"]))
            self.assertEqual(b"".join(x.to_bytes(8, "little") for x in out).hex(), v["output"])
        for v in p["hash_to_quintic"]:
            self.assertEqual(hex5(lv.hash_to_fp5(elements(v["input"]))), v["output"])


class Signatures(unittest.TestCase):
    def test_schnorr_keys_and_signatures(self):
        s = vectors("schnorr_ecgfp5_vectors.json")
        for v in s["keygen"][:3]:
            self.assertEqual(lv.public_key_of(int.from_bytes(bytes.fromhex(v["sk"]), "little")).hex(), v["pk"])
        for v in s["sign"][:3]:
            pk = lv.public_key_of(int.from_bytes(bytes.fromhex(v["sk"]), "little"))
            sig = bytes.fromhex(v["sig"])
            digest = fp5(v["hashed_msg"])
            self.assertTrue(lv.schnorr_verify(pk, digest, sig))
            self.assertFalse(lv.schnorr_verify(pk, lv.f_add(digest, lv.ONE5), sig))
            self.assertFalse(lv.schnorr_verify(pk, digest, sig[:79] + bytes([sig[79] ^ 1])))

    def test_published_transactions_pass_and_tampered_ones_fail(self):
        txs = vectors("signed_tx_vectors.json")
        pk = lv.public_key_of(int.from_bytes(bytes.fromhex(txs[0]["sk"]), "little"))
        kinds = set()
        for v in txs:
            with self.subTest(kind=v["kind"], nonce=v["nonce"]):
                info = json.loads(v["tx_info"])
                self.assertEqual(hex5(lv.tx_digest(v["tx_type"], info, v["chain_id"])), v["tx_hash"])
                self.assertTrue(lv.verify_tx(v["tx_type"], v["tx_info"], v["chain_id"], pk))
                kinds.add(v["kind"])
                # Another chain, a changed field, a changed signature, another key.
                self.assertFalse(lv.verify_tx(v["tx_type"], v["tx_info"], v["chain_id"] + 4, pk))
                changed = dict(info, Nonce=info["Nonce"] + 1)
                self.assertFalse(lv.verify_tx(v["tx_type"], json.dumps(changed), v["chain_id"], pk))
                sig = bytearray(base64.b64decode(info["Sig"]))
                sig[3] ^= 0x10
                forged = dict(info, Sig=base64.b64encode(bytes(sig)).decode())
                self.assertFalse(lv.verify_tx(v["tx_type"], json.dumps(forged), v["chain_id"], pk))
                self.assertFalse(lv.verify_tx(v["tx_type"], v["tx_info"], v["chain_id"], lv.public_key_of(7)))
        self.assertTrue({"create_order", "cancel_order", "modify_order"} <= kinds)
        # A body field of each kind is signed too.
        order = next(v for v in txs if v["kind"] == "create_order")
        info = json.loads(order["tx_info"])
        self.assertFalse(lv.verify_tx(14, json.dumps(dict(info, Price=info["Price"] + 1)), order["chain_id"], pk))
        self.assertFalse(lv.verify_tx(14, "not json", order["chain_id"], pk))
        self.assertFalse(lv.verify_tx(99, order["tx_info"], order["chain_id"], pk))

    def test_published_auth_tokens(self):
        for v in vectors("auth_token_vectors.json")[:3]:
            pk = lv.public_key_of(int.from_bytes(bytes.fromhex(v["sk"]), "little"))
            token = v["token"]
            self.assertTrue(lv.verify_auth_token(token, pk))
            head, sig = token.rsplit(":", 1)
            self.assertFalse(lv.verify_auth_token(head + "1:" + sig, pk))
            self.assertFalse(lv.verify_auth_token(token, lv.public_key_of(7)))


class SignerProgram(unittest.TestCase):
    """The program's own signer (VD_SIGNER_PROGRAM, the host build's) and this
    check agree on every transaction it makes, also the key change and the
    leverage change that no published vector covers."""

    @unittest.skipUnless(os.environ.get("VD_SIGNER_PROGRAM"), "no built signer named in VD_SIGNER_PROGRAM")
    def test_every_op_verifies(self):
        program = os.environ["VD_SIGNER_PROGRAM"]
        gen = json.loads(subprocess.run([program], input=b'{"op":"gen"}\n', capture_output=True, check=True).stdout)
        priv, pub = gen["str"], gen["str2"]
        requests = [
            {"op": "init", "key": priv, "account": 77, "apiKey": 3, "chain": 304},
            {"op": "changeKey", "pubKey": pub, "nonce": 0},
            {"op": "leverage", "market": 1, "imf": 500, "mode": 1, "nonce": 1},
            {"op": "order", "market": 1, "coi": 5, "base": 10, "price": 2000, "ask": 1, "type": 2, "tif": 0,
             "reduce": 1, "trigger": 1990, "expiry": -1, "nonce": 2},
            {"op": "modify", "market": 1, "index": 281474976710656, "base": 12, "price": 2001, "trigger": 0,
             "nonce": 3},
            {"op": "cancel", "market": 2048, "index": 281474976710656, "nonce": 4},
            {"op": "auth", "deadline": 1777000000},
        ]
        text = "".join(json.dumps(r, separators=(",", ":")) + "\n" for r in requests).encode()
        run = subprocess.run([program], input=text, capture_output=True, check=True)
        self.assertEqual(run.stderr, b"")
        replies = [json.loads(line) for line in run.stdout.decode().splitlines()]
        self.assertEqual(len(replies), len(requests))
        self.assertEqual(replies[0], {})
        for reply, want in zip(replies[1:6], (8, 20, 14, 17, 15)):
            with self.subTest(tx_type=want):
                self.assertEqual(reply["txType"], want)
                self.assertTrue(lv.verify_tx(want, reply["txInfo"], 304, pub))
                self.assertFalse(lv.verify_tx(want, reply["txInfo"], 300, pub))
        leverage = json.loads(replies[2]["txInfo"])
        self.assertFalse(lv.verify_tx(20, json.dumps(dict(leverage, MarginMode=0)), 304, pub))
        self.assertTrue(lv.verify_auth_token(replies[6]["str"], pub))

    @unittest.skipUnless(os.environ.get("VD_SIGNER_PROGRAM"), "no built signer named in VD_SIGNER_PROGRAM")
    def test_scripted_exchange_takes_the_signers_transactions_and_refuses_changed_ones(self):
        """lighter_dialect.py on a stand-in account: a real key change with
        its wallet signature, an order, a cancel and a token pass; the order
        changed, a stranger's order and a token of another key are refused,
        and a refusal costs no nonce."""
        import lighter_dialect as d
        import system_packages
        ecdsa = system_packages.module("ecdsa")
        wallet = ecdsa.SigningKey.from_secret_exponent(0x1234567, curve=ecdsa.SECP256k1)
        address = "0x" + d.keccak256(wallet.get_verifying_key().to_string())[-20:].hex()

        def personal_sign(message):
            m = message.encode()
            digest = d.keccak256(b"\x19Ethereum Signed Message:\n" + str(len(m)).encode() + m)
            rs = wallet.sign_digest_deterministic(digest, sigencode=ecdsa.util.sigencode_string)
            for v in (27, 28):
                sig = "0x" + rs.hex() + "%02x" % v
                if d.recover_address(message, sig) == address:
                    return sig
            self.fail("no recovery id")

        class Account:
            setup = {"l1_address": address}
            orders = []

        class Role:
            Refusal = RuntimeError
            placed = []

            def account(self, name):
                return Account

            def api(self, method, path, query, body, account):
                self.placed.append((path, body))
                return {"id": "11"}

        program = os.environ["VD_SIGNER_PROGRAM"]

        def sign(requests):
            text = "".join(json.dumps(r) + "\n" for r in requests).encode()
            out = subprocess.run([program], input=text, capture_output=True, check=True).stdout.decode()
            return [json.loads(line) for line in out.splitlines()]

        ours, theirs = sign([{"op": "gen"}, {"op": "gen"}])
        init = {"op": "init", "key": ours["str"], "account": 41, "apiKey": 9, "chain": d.CHAIN_ID}
        order = {"op": "order", "market": 1, "coi": 5, "base": 500, "price": 1000, "ask": 0, "type": 0, "tif": 1,
                 "reduce": 0, "trigger": 0, "expiry": -1}
        _, change, placed, cancel, token = sign([
            init, {"op": "changeKey", "pubKey": ours["str2"], "nonce": 0}, dict(order, nonce=1),
            {"op": "cancel", "market": 1, "index": 11, "nonce": 2}, {"op": "auth", "deadline": 4000000000}])
        _, stranger = sign([dict(init, key=theirs["str"]), dict(order, nonce=1)])
        role = Role()
        d.reset()
        self.addCleanup(d.reset)
        key_change = dict(json.loads(change["txInfo"]), L1Sig=personal_sign(change["msg"]))
        d._apply(role, 8, json.dumps(key_change))
        self.assertEqual(Account.setup["lighter_keys"], {"9": ours["str2"][2:]})
        tampered = dict(json.loads(placed["txInfo"]), Price=990)
        for info in (json.dumps(tampered), stranger["txInfo"]):
            with self.assertRaises(d._Fail) as refused:
                d._apply(role, 14, info)
            self.assertEqual(refused.exception.message, "invalid signature")
        d._apply(role, 14, placed["txInfo"])
        d._apply(role, 15, cancel["txInfo"])
        self.assertEqual([p for p, _ in role.placed], ["/api/order", "/api/cancel"])
        self.assertEqual(role.placed[0][1]["price"], "100.0")
        self.assertTrue(d._token_ok(Account, "41", token["str"]))
        self.assertFalse(d._token_ok(Account, "42", token["str"]))
        Account.setup["lighter_keys"]["9"] = theirs["str2"]
        self.assertFalse(d._token_ok(Account, "41", token["str"]))


if __name__ == "__main__":
    unittest.main()
