// A test signer for the Lighter connector's tests, carried by the test
// programs in place of the real signer: it speaks the signer's line protocol
// (one JSON request a line on standard input, one JSON reply a line on
// standard output) and answers every op with deterministic transactions the
// scripted Lighter (tests/servers/lighter_dialect.py) checks:
//   public key of a private key  = hex(SHA-256("pub:" + private key))
//   "gen" number n (from 1)      = private key hex(SHA-256("gen:" + n))
//   a transaction's "txInfo"     = its fields as a compact JSON object, then
//                                  "Sig": hex(SHA-256(public key + "|" + the
//                                  object's text without "Sig"))
//   the token of "auth"          = "<deadline>:<account>:<api key>:" +
//                                  hex(SHA-256(public key + "|" + those three))
// Transaction types: order 14, cancel 15, modify 17, leverage 20, key change 8.
// Further ops for the tests' faults: {"op":"test","act":...} with "die"
// (exit without a reply), "bye" (reply, then exit), "split" (the reply in
// three pieces), "big" (a reply of about 10000 bytes), "garbage" (a line that
// is no JSON), "two" (the reply and one more line), "hang" (no reply for a
// minute), "echo" (the request back).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "core/json.h"
#include "net/hash.h"

namespace {

struct Identity {
    std::string key;
    long long account = -1;
    long long apiKey = -1;
    long long chain = 0;
};

std::string hexSha(const std::string& text) { return hexOf(sha256(bytesOf(text))); }
std::string pubOf(const std::string& key) { return hexSha("pub:" + key); }

void out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
void reply(const J& r) { out(r.dump() + "\n"); }
J err(const std::string& text) { return J::object({{"err", J(text)}}); }

J signedTx(const Identity& id, int type, J body) {
    const std::string sig = hexSha(pubOf(id.key) + "|" + body.dump());
    body.set("Sig", J(sig));
    return J::object({{"txType", J(type)}, {"txInfo", J(body.dump())}});
}

J head(const Identity& id) {
    return J::object({{"AccountIndex", J(id.account)}, {"ApiKeyIndex", J(id.apiKey)}});
}

J answer(const J& q, Identity& id, int& gens) {
    const std::string op = q.get("op").str();
    auto n = [&q](const char* k) { return J(q.get(k).int64()); };
    if (op == "gen") {
        const std::string key = hexSha("gen:" + std::to_string(++gens));
        return J::object({{"str", J(key)}, {"str2", J(pubOf(key))}});
    }
    if (op == "init") {
        id.key = q.get("key").str();
        id.account = q.get("account").int64(-1);
        id.apiKey = q.get("apiKey").int64(-1);
        id.chain = q.get("chain").int64();
        if (id.key.empty() || id.account < 0 || id.apiKey < 0) return err("invalid identity");
        return J::object({});
    }
    if (op == "auth") {
        if (id.key.empty()) return err("no identity");
        const std::string text = std::to_string(q.get("deadline").int64()) + ":" + std::to_string(id.account) +
                                 ":" + std::to_string(id.apiKey);
        return J::object({{"str", J(text + ":" + hexSha(pubOf(id.key) + "|" + text))}});
    }
    if (op == "test") return J::object({});
    if (id.key.empty()) return err("no identity");
    if (op == "changeKey") {
        J body = head(id);
        body.set("PubKey", J(q.get("pubKey").str())).set("Nonce", n("nonce"));
        J r = signedTx(id, 8, body);
        r.set("msg", J("Register Lighter Account\n\npubkey: 0x" + q.get("pubKey").str() +
                       "\nnonce: " + std::to_string(q.get("nonce").int64()) +
                       "\naccount index: " + std::to_string(id.account) +
                       "\napi key index: " + std::to_string(id.apiKey) +
                       "\nOnly sign this message for a trusted client!"));
        return r;
    }
    if (op == "order") {
        J body = head(id);
        body.set("MarketIndex", n("market")).set("ClientOrderIndex", n("coi")).set("BaseAmount", n("base"));
        body.set("Price", n("price")).set("IsAsk", n("ask")).set("Type", n("type")).set("TimeInForce", n("tif"));
        body.set("ReduceOnly", n("reduce")).set("TriggerPrice", n("trigger")).set("OrderExpiry", n("expiry"));
        body.set("Nonce", n("nonce"));
        return signedTx(id, 14, body);
    }
    if (op == "cancel") {
        J body = head(id);
        body.set("MarketIndex", n("market")).set("Index", n("index")).set("Nonce", n("nonce"));
        return signedTx(id, 15, body);
    }
    if (op == "modify") {
        J body = head(id);
        body.set("MarketIndex", n("market")).set("Index", n("index")).set("BaseAmount", n("base"));
        body.set("Price", n("price")).set("TriggerPrice", n("trigger")).set("Nonce", n("nonce"));
        return signedTx(id, 17, body);
    }
    if (op == "leverage") {
        J body = head(id);
        body.set("MarketIndex", n("market")).set("InitialMarginFraction", n("imf"));
        body.set("MarginMode", n("mode")).set("Nonce", n("nonce"));
        return signedTx(id, 20, body);
    }
    return err("unknown op " + op);
}

int run() {
    Identity id;
    int gens = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const J q = J::parse(line);
        const std::string act = q.get("op").str() == "test" ? q.get("act").str() : std::string();
        if (act == "die") std::_Exit(3);
        if (act == "hang") std::this_thread::sleep_for(std::chrono::seconds(60));
        if (act == "garbage") {
            out("this is no JSON\n");
            continue;
        }
        if (act == "echo") {
            out(line + "\n");
            continue;
        }
        J r = answer(q, id, gens);
        if (act == "big") r.set("pad", J(std::string(10000, 'x')));
        const std::string text = r.dump() + "\n";
        if (act == "split") {
            const std::size_t third = text.size() / 3;
            out(text.substr(0, third));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            out(text.substr(third, third));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            out(text.substr(2 * third));
        } else if (act == "two") {
            out(text + "{\"extra\":1}\n");
        } else {
            out(text);
        }
        if (act == "bye") return 0;
    }
    return 0;
}

}  // namespace

#ifdef _WIN32
int wmain() { return run(); }
#else
int main() { return run(); }
#endif
