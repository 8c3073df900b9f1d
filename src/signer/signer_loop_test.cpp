// The signer's request loop as a function: published transactions come out
// of whole requests byte for byte around their signatures, every kind of bad
// request gets an "err" reply, and only the last "init" identity signs.
#include "signer/signer_loop.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/json.h"
#include "signer/lighter_tx.h"
#include "signer_vectors.h"

namespace {

using namespace signervectors;

// Eighty hex digits without "0x", so each "init" made with it also exercises the short form that
// reading accepts.
const char* const vectorKey = "0b8e0f63c24d8baacd9d29ad4e9a4b73c4a8d2bb8b16dc4fa9d7c2e1d3a8b1f0e8d3a4c5b6e7f001";

// A clock the test sets and a random source that counts.
struct Rig {
    // The session reads the clock through a lambda at each call, so a test may set this after
    // construction. Expected expiry times below are computed from it, and it never advances by
    // itself.
    std::int64_t now = 1777809308005;
    bool randomWorks = true;
    std::uint8_t next = 1;
    // The lambdas hold `this`, so a Rig has to stay where it was built; the session's deleted copy
    // constructor already keeps it from being copied or moved. The session is declared last
    // because its callbacks read the members above it.
    SignerSession session{SignerDeps{[this] { return now; },
                                     [this](std::uint8_t* out, std::size_t n) {
                                         // The bytes count up across calls, so two draws differ.
                                         // They are written even when the source reports failure:
                                         // the session has to go by the returned false, not by
                                         // what is in the buffer.
                                         for (std::size_t i = 0; i < n; ++i) out[i] = next++;
                                         return randomWorks;
                                     }}};
    // The protocol is one reply a line, so a raw line feed inside a reply would reach the reader
    // as two replies.
    J ask(const std::string& line) {
        const std::string reply = session.answer(line);
        EXPECT_EQ(reply.find('\n'), std::string::npos);
        return J::parse(reply);
    }
    // The key goes into the JSON text as it is, so it may hold no quote or backslash. A failed
    // ASSERT leaves only this helper: the test is marked failed, but its body goes on.
    void init(const std::string& key, std::int64_t account, std::int64_t apiKey, std::int64_t chain) {
        const J r = ask(R"({"op":"init","key":")" + key + R"(","account":)" + std::to_string(account) +
                        R"(,"apiKey":)" + std::to_string(apiKey) + R"(,"chain":)" + std::to_string(chain) + "}");
        ASSERT_EQ(r.kind, J::objKind);
        ASSERT_FALSE(r.has("err")) << r.get("err").str();
    }
};

// Rebuilds each usable published transaction as a request and compares the reply in two parts.
// Everything around the signature must match byte for byte; the signature itself depends on the
// random source, so it is verified against the published hash instead of compared.
TEST(SignerLoop, PublishedTransactionsFromWholeRequests) {
    const J list = vectors("signed_tx_vectors.json");
    // One public key serves the whole list although each "init" takes the vector's own "sk", so a
    // vector signed with another key would fail the verification below.
    const Gf5 pk = schnorrPublicKey(scalarHex(vectorKey));
    int done = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const J& v = list.at(i);
        const J& f = v.get("fields");
        const std::string kind = v.get("kind").str();
        // The requests built here have no field for an integrator or for skipping a nonce, so a
        // vector that uses either could not come out the same.
        if (f.get("integrator_account_index").int64() != 0 || f.get("skip_nonce").int64() != 0) continue;
        std::string req;
        const std::string nonce = std::to_string(v.get("nonce").int64());
        if (kind == "create_order") {
            // Flags are rewritten as 1 or 0 because the request wants whole numbers there; the
            // other fields go in with the text the vector gives them.
            req = R"({"op":"order","market":)" + f.get("market_index").str() + R"(,"coi":)" +
                  f.get("client_order_index").str() + R"(,"base":)" + f.get("base_amount").str() + R"(,"price":)" +
                  f.get("price").str() + R"(,"ask":)" + (f.get("is_ask").truthy() ? "1" : "0") + R"(,"type":)" +
                  f.get("order_type").str() + R"(,"tif":)" + f.get("time_in_force").str() + R"(,"reduce":)" +
                  (f.get("reduce_only").truthy() ? "1" : "0") + R"(,"trigger":)" + f.get("trigger_price").str() +
                  R"(,"expiry":)" + f.get("order_expiry").str() + R"(,"nonce":)" + nonce + "}";
        } else if (kind == "cancel_order") {
            req = R"({"op":"cancel","market":)" + f.get("market_index").str() + R"(,"index":)" + f.get("index").str() +
                  R"(,"nonce":)" + nonce + "}";
        } else if (kind == "modify_order") {
            req = R"({"op":"modify","market":)" + f.get("market_index").str() + R"(,"index":)" + f.get("index").str() +
                  R"(,"base":)" + f.get("base_amount").str() + R"(,"price":)" + f.get("price").str() +
                  R"(,"trigger":)" + f.get("trigger_price").str() + R"(,"nonce":)" + nonce + "}";
        } else {
            continue;
        }
        SCOPED_TRACE(req);
        Rig rig;
        // The session adds the lifetime to its clock, so the clock is set back by as much. With a
        // published expiry of 1777809907005 the clock reads 1777809308005, and adding 599000 gives
        // the published value again.
        rig.now = v.get("expired_at").int64() - signerTxLifetimeMs;
        rig.init(v.get("sk").str(), v.get("account_index").int64(), v.get("api_key_index").int64(),
                 v.get("chain_id").int64());
        const J r = rig.ask(req);
        ASSERT_FALSE(r.has("err")) << r.get("err").str();
        EXPECT_EQ(r.get("txType").int64(), v.get("tx_type").int64());
        const SplitSig ours = splitSig(r.get("txInfo").str());
        const SplitSig theirs = splitSig(v.get("tx_info").str());
        EXPECT_EQ(ours.rest, theirs.rest);
        // Verifying with the published hash, not one computed here, also shows that the session
        // hashed the same field values in the same order as the published signer.
        EXPECT_TRUE(schnorrVerify(pk, gf5Hex(v.get("tx_hash").str()), ours.sig));
        ++done;
    }
    // Without this floor the test would pass on an empty list, or on one where each vector was
    // skipped.
    EXPECT_GE(done, 3);
}

// The same split as for transactions: the readable front of the token must equal the published
// one, and the signature at its end is verified. The chain is fixed at 304 because the digest of a
// token is taken from its text alone.
TEST(SignerLoop, PublishedAuthTokenTexts) {
    const J list = vectors("auth_token_vectors.json");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const J& v = list.at(i);
        SCOPED_TRACE(v.get("token").str());
        Rig rig;
        rig.init(v.get("sk").str(), v.get("account_index").int64(), v.get("api_key_index").int64(), 304);
        const J r = rig.ask(R"({"op":"auth","deadline":)" + std::to_string(v.get("deadline").int64()) + "}");
        const std::string token = r.get("str").str(), theirs = v.get("token").str();
        ASSERT_EQ(token.size(), theirs.size());
        // The signature is the last 160 characters, 80 bytes at two hex digits each. The equal
        // sizes asserted above let one cut position serve both tokens.
        const std::size_t cut = token.size() - 160;
        EXPECT_EQ(token.substr(0, cut), theirs.substr(0, cut));
        SchnorrSig sig{};
        const Bytes b = hexBytes(token.substr(cut));
        ASSERT_EQ(b.size(), 80u);
        std::copy(b.begin(), b.end(), sig.begin());
        // The signed text stops before the colon that joins it to the signature, hence `cut - 1`.
        // For a front of "1777000000:12:3:" the cut is 16 and the first 15 characters are signed.
        EXPECT_TRUE(schnorrVerify(schnorrPublicKey(scalarHex(v.get("sk").str())),
                                  authTokenDigest(token.substr(0, cut - 1)), sig));
    }
}

// Follows a key through its whole use: generated, read back, made the session's identity, then
// used to sign. The expected transactions are built by hand from the same values, so a field the
// session drops or swaps changes the digest and fails the verification.
TEST(SignerLoop, GeneratedKeySignsKeyChangeAndLeverage) {
    Rig rig;
    const J gen = rig.ask(R"({"op":"gen"})");
    const std::string priv = gen.get("str").str(), pub = gen.get("str2").str();
    // Two characters of "0x" and 40 bytes at two digits each make 82.
    ASSERT_EQ(priv.size(), 82u);
    ASSERT_EQ(pub.size(), 82u);
    EXPECT_EQ(priv.substr(0, 2), "0x");
    const auto key = signerReadKey(priv);
    ASSERT_TRUE(key.has_value());
    std::uint8_t pubBytes[40];
    gf5ToBytes(schnorrPublicKey(*key), pubBytes);
    // The public text must belong to the private one, so it is derived again from the key just
    // read. The next check closes the circle: writing the read key gives the same lower-case text.
    EXPECT_EQ(pub, "0x" + hexOf(Bytes(pubBytes, pubBytes + 40)));
    EXPECT_EQ(priv, "0x" + hexScalar(*key));
    // A second key is another key.
    EXPECT_NE(rig.ask(R"({"op":"gen"})").get("str").str(), priv);

    rig.init(priv, 77, 3, 304);
    // The session registers its own public key here, so `t.pubKey` below is both the new key in
    // the transaction and the key that verifies its signature. Nonce 0 is the lowest accepted
    // value.
    const J ck = rig.ask(R"({"op":"changeKey","pubKey":")" + pub + R"(","nonce":0})");
    ASSERT_FALSE(ck.has("err")) << ck.get("err").str();
    EXPECT_EQ(ck.get("txType").int64(), txTypeChangePubKey);
    const J info = J::parse(ck.get("txInfo").str());
    // The key travels in two forms: hex in the request, base64 of the same 40 bytes in the
    // transaction.
    EXPECT_EQ(info.get("PubKey").str(), base64(Bytes(pubBytes, pubBytes + 40)));
    EXPECT_EQ(info.get("L1Sig").str(), "");
    EXPECT_EQ(info.get("ExpiredAt").int64(), rig.now + signerTxLifetimeMs);
    ChangePubKeyTx t;
    // The expiry can be given exactly because the clock stands still between the request and this
    // line.
    t.head = TxHeader{77, 3, rig.now + signerTxLifetimeMs, 0};
    t.pubKey = *signerReadPublicKey(pub);
    EXPECT_EQ(ck.get("msg").str(), changePubKeyMessage(t));
    // The chain enters the digest but is not in the header, so it must be the 304 given to "init".
    EXPECT_TRUE(schnorrVerify(t.pubKey, *txDigest(304, t), splitSig(ck.get("txInfo").str()).sig));

    const J lev = rig.ask(R"({"op":"leverage","market":1,"imf":2000,"mode":1,"nonce":9})");
    ASSERT_FALSE(lev.has("err")) << lev.get("err").str();
    EXPECT_EQ(lev.get("txType").int64(), txTypeUpdateLeverage);
    UpdateLeverageTx l;
    l.head = TxHeader{77, 3, rig.now + signerTxLifetimeMs, 9};
    l.marketIndex = 1;
    l.initialMarginFraction = 2000;
    l.marginMode = 1;
    const SplitSig ls = splitSig(lev.get("txInfo").str());
    EXPECT_TRUE(schnorrVerify(t.pubKey, *txDigest(304, l), ls.sig));
    // Writing the expected transaction around the reply's own signature lets the whole text be
    // compared, not only the signed values.
    EXPECT_EQ(lev.get("txInfo").str(), txInfo(l, ls.sig));
}

TEST(SignerLoop, OrderExpiryMinusOneRestsTwentyEightDays) {
    Rig rig;
    rig.init(vectorKey, 1, 0, 304);
    // Market 2048 is accepted, while 255 and 4095 are refused in the bad-request table below: the
    // valid market numbers are not one unbroken range.
    const J r = rig.ask(
        R"({"op":"order","market":2048,"coi":1,"base":5,"price":7,"ask":0,"type":0,"tif":1,"reduce":0,"trigger":0,"expiry":-1,"nonce":4})");
    ASSERT_FALSE(r.has("err")) << r.get("err").str();
    // The rest period counts from the signing time, not from the transaction's expiry:
    // 1777809308005 + 2419200000 = 1780228508005.
    EXPECT_EQ(J::parse(r.get("txInfo").str()).get("OrderExpiry").int64(), rig.now + signerOrderRestMs);
}

// An "order" request with one field set to another value text, or left out
// when the text is empty.
std::string orderWith(const std::string& name, const std::string& value) {
    // These defaults form an order the session accepts, so a refusal can only come from the one
    // field a case changes. A name not in this list changes nothing and gives the valid order
    // back.
    const std::pair<const char*, const char*> fields[] = {
        {"market", "0"}, {"coi", "1"},     {"base", "5"},    {"price", "7"},  {"ask", "0"},   {"type", "0"},
        {"tif", "1"},    {"reduce", "0"},  {"trigger", "0"}, {"expiry", "0"}, {"nonce", "4"},
    };
    std::string out = R"({"op":"order")";
    for (const auto& [n, v] : fields) {
        const bool it = name == n;
        if (it && value.empty()) continue;
        // The value goes in as raw JSON, so the caller picks its type as well: `5` is a number,
        // `"5"` with its quotes a text, `null` a null.
        out += ",\"" + std::string(n) + "\":" + (it ? value : std::string(v));
    }
    return out + "}";
}

// Each case runs in a fresh session that already holds a valid identity. Otherwise a signing
// request could be refused for the missing "init", and the check it is meant for would not be
// reached.
TEST(SignerLoop, BadRequestsGetAnErrReply) {
    struct Case {
        const char* name;
        std::string line;
        const char* err;  // a part of the "err" text
    };
    // The key comes last and its quote is left open, so that a case only appends the key text and
    // closes the object.
    const std::string badKey = R"({"op":"init","account":1,"apiKey":0,"chain":304,"key":")";
    // Several numbers sit exactly on the first refused value: 4294967296 is 2^32 for the price,
    // 281474976710656 is 2^48 for the base amount, 1152921504606846976 is 2^60 for an order index,
    // and 10001 is one above the full margin fraction. For the account even 2^48 - 1 is refused.
    // The expected text names the field, so a refusal for another reason fails the case.
    const Case cases[] = {
        {"empty line", "", "не JSON-объект"},
        {"not JSON", "hello", "не JSON-объект"},
        {"array", "[1]", "не JSON-объект"},
        {"cut object", R"({"op":"gen")", "не JSON-объект"},
        {"trailing text", R"({"op":"gen"} x)", "не JSON-объект"},
        {"two objects", R"({"op":"gen"}{"op":"gen"})", "не JSON-объект"},
        {"two values", R"({"op":"gen"},1)", "не JSON-объект"},
        {"too long", R"({"op":"gen","pad":")" + std::string(maxSignerRequestBytes, 'a') + R"("})", "длиннее"},
        {"no op", R"({"market":1})", "нет операции"},
        {"op not text", R"({"op":1})", "нет операции"},
        {"unknown op", R"({"op":"sell"})", "неизвестная операция \"sell\""},
        {"missing field", orderWith("price", ""), "нет поля \"price\""},
        {"fraction", orderWith("base", "1.5"), "\"base\" не целое"},
        {"exponent", orderWith("base", "1e3"), "\"base\" не целое"},
        {"number as text", orderWith("base", "\"5\""), "\"base\" не целое"},
        {"null", orderWith("base", "null"), "\"base\" не целое"},
        {"beyond 64 bits", orderWith("nonce", "99999999999999999999"), "\"nonce\" вне диапазона"},
        {"negative nonce", orderWith("nonce", "-1"), "\"nonce\" вне диапазона"},
        {"market between ranges", orderWith("market", "255"), "\"market\" вне диапазона"},
        {"market too high", orderWith("market", "4095"), "\"market\" вне диапазона"},
        {"ask 2", orderWith("ask", "2"), "\"ask\" вне диапазона"},
        {"price 0", orderWith("price", "0"), "\"price\" вне диапазона"},
        {"price beyond 32 bits", orderWith("price", "4294967296"), "\"price\" вне диапазона"},
        {"expiry -2", orderWith("expiry", "-2"), "\"expiry\" вне диапазона"},
        {"base beyond 48 bits", orderWith("base", "281474976710656"), "\"base\" вне диапазона"},
        {"order index too high", R"({"op":"cancel","market":0,"index":1152921504606846976,"nonce":1})",
         "\"index\" вне диапазона"},
        {"leverage imf 0", R"({"op":"leverage","market":0,"imf":0,"mode":0,"nonce":1})", "\"imf\" вне"},
        {"leverage imf above 100 %", R"({"op":"leverage","market":0,"imf":10001,"mode":0,"nonce":1})", "\"imf\" вне"},
        {"leverage mode 2", R"({"op":"leverage","market":0,"imf":100,"mode":2,"nonce":1})", "\"mode\" вне"},
        {"pubKey not text", R"({"op":"changeKey","pubKey":5,"nonce":1})", "\"pubKey\" не текст"},
        {"pubKey not a point (a published refused encoding)", R"({"op":"changeKey","pubKey":"0xe44b0bc4331927bcbb359652c87774d9dc6f1737312f71762516b2bca4efeeadacdb757780e03146","nonce":1})",
         "\"pubKey\" не открытый ключ"},
        {"pubKey short", R"({"op":"changeKey","pubKey":"0x00","nonce":1})", "\"pubKey\" не открытый ключ"},
        {"deadline negative", R"({"op":"auth","deadline":-5})", "\"deadline\" вне"},
        {"key short", badKey + "0x1234\"}", "\"key\" не закрытый ключ"},
        {"key not hex", badKey + std::string(79, '0') + "g\"}", "\"key\" не закрытый ключ"},
        {"key zero", badKey + std::string(80, '0') + "\"}", "\"key\" не закрытый ключ"},
        {"key is the group order", badKey + hexScalar(scalarOrder()) + "\"}", "\"key\" не закрытый ключ"},
        {"account too high", R"({"op":"init","key":")" + std::string(vectorKey) +
                                 R"(","account":281474976710655,"apiKey":0,"chain":304})",
         "\"account\" вне"},
        {"api key 255", R"({"op":"init","key":")" + std::string(vectorKey) + R"(","account":1,"apiKey":255,"chain":304})",
         "\"apiKey\" вне"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.init(vectorKey, 1, 0, 304);
        const std::string& line = c.line;
        const std::string reply = rig.session.answer(line);
        const J r = J::parse(reply);
        ASSERT_EQ(r.kind, J::objKind) << reply;
        EXPECT_NE(r.get("err").str().find(c.err), std::string::npos) << reply;
        EXPECT_FALSE(r.has("txInfo"));
        // A refused key is never written back.
        if (line.find("\"key\"") != std::string::npos) {
            // Skips the 7 characters of `"key":"` and looks for the next 20 in the reply, enough
            // to notice a partly quoted key. It also covers the two requests whose key is good but
            // whose account or API key number is not.
            EXPECT_EQ(reply.find(line.substr(line.find("\"key\":\"") + 7, 20)), std::string::npos) << reply;
        }
    }
}

// The identity is replaced as a whole. After a second "init" the key and both numbers must be the
// new ones, and a failed "init" must not bring the earlier identity back.
TEST(SignerLoop, OnlyTheLastInitSigns) {
    Rig rig;
    const std::string cancel = R"({"op":"cancel","market":0,"index":5,"nonce":1})";
    EXPECT_NE(rig.ask(cancel).get("err").str().find("сначала \"init\""), std::string::npos);
    EXPECT_NE(rig.ask(R"({"op":"auth","deadline":5})").get("err").str().find("сначала"), std::string::npos);
    rig.init(vectorKey, 1, 0, 304);
    // The text is little-endian, so the final 07 is the top byte: the scalar is 7 * 2^312, not 7,
    // and still below the group order.
    const std::string second = "0x" + std::string(78, '0') + "07";
    rig.init(second, 2, 1, 304);
    const J r = rig.ask(cancel);
    ASSERT_FALSE(r.has("err"));
    const J info = J::parse(r.get("txInfo").str());
    EXPECT_EQ(info.get("AccountIndex").int64(), 2);
    EXPECT_EQ(info.get("ApiKeyIndex").int64(), 1);
    CancelOrderTx t;
    t.head = TxHeader{2, 1, rig.now + signerTxLifetimeMs, 1};
    t.index = 5;
    EXPECT_TRUE(schnorrVerify(schnorrPublicKey(*signerReadKey(second)), *txDigest(304, t),
                              splitSig(r.get("txInfo").str()).sig));
    // A refused "init" leaves no identity at all.
    EXPECT_TRUE(rig.ask(R"({"op":"init","key":"0x12","account":1,"apiKey":0,"chain":304})").has("err"));
    EXPECT_NE(rig.ask(cancel).get("err").str().find("сначала"), std::string::npos);
}

TEST(SignerLoop, FailedRandomSourceSignsNothing) {
    Rig rig;
    // The identity is set while the source still works, so that the signing requests below fail
    // for want of random bytes and not for want of an "init".
    rig.init(vectorKey, 1, 0, 304);
    rig.randomWorks = false;
    for (const char* line : {R"({"op":"gen"})", R"({"op":"auth","deadline":5})",
                             R"({"op":"cancel","market":0,"index":5,"nonce":1})"})
        EXPECT_NE(rig.ask(line).get("err").str().find("случайных"), std::string::npos) << line;
}

TEST(SignerLoop, ServeAnswersEveryLine) {
    Rig rig;
    // Four lines, each with its own ending: a carriage return before the line feed, an empty line,
    // a line that is not JSON, and a last line without a line feed.
    std::istringstream in("{\"op\":\"gen\"}\r\n\nnot json\n{\"op\":\"gen\"}");
    std::ostringstream out;
    EXPECT_EQ(signerServe(in, out, rig.session), 0);
    std::istringstream replies(out.str());
    std::string line;
    std::vector<J> got;
    while (std::getline(replies, line)) got.push_back(J::parse(line));
    // The empty line must be answered too. A caller that pairs replies with requests by counting
    // lines would otherwise be one off from there on.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(got[0].has("str"));
    EXPECT_TRUE(got[1].has("err"));
    EXPECT_TRUE(got[2].has("err"));
    EXPECT_TRUE(got[3].has("str"));
    EXPECT_EQ(out.str().back(), '\n');
}

}  // namespace
