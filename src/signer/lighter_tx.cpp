#include "signer/lighter_tx.h"

#include <initializer_list>
#include <utility>
#include <vector>

#include "net/hash.h"
#include "signer/poseidon2.h"

namespace {

std::optional<Gf5> digestOf(std::int64_t chainId, int type, const TxHeader& h, std::initializer_list<std::int64_t> body,
                            const Gf5* tail = nullptr) {
    std::vector<Gf> in;
    in.reserve(11 + body.size());
    for (std::int64_t v : {chainId, std::int64_t(type), h.nonce, h.expiredAtMs, h.accountIndex, h.apiKeyIndex}) {
        if (v < 0) return std::nullopt;
        in.push_back(gfReduce(std::uint64_t(v)));
    }
    for (std::int64_t v : body) {
        if (v < 0) return std::nullopt;
        in.push_back(gfReduce(std::uint64_t(v)));
    }
    if (tail) in.insert(in.end(), tail->c.begin(), tail->c.end());
    return poseidon2HashToGf5(in);
}

void field(std::string& out, const char* name, std::int64_t v) {
    out += '"';
    out += name;
    out += "\":";
    out += std::to_string(v);
    out += ',';
}

void signatureAndAttributes(std::string& out, const TxHeader& h, const SchnorrSig& sig, const char* attributes) {
    field(out, "ExpiredAt", h.expiredAtMs);
    field(out, "Nonce", h.nonce);
    out += "\"Sig\":\"" + base64(Bytes(sig.begin(), sig.end())) + "\",\"L2TxAttributes\":";
    out += attributes;
    out += '}';
}

// The text of one transaction: account and API key, the body's fields in
// order, then any further members' text as it stands, the header's expiry and
// nonce, the signature and the attributes.
std::string infoText(const TxHeader& h, std::initializer_list<std::pair<const char*, std::int64_t>> body,
                     const SchnorrSig& sig, const char* attributes, const std::string& more = {}) {
    std::string out = "{";
    field(out, "AccountIndex", h.accountIndex);
    field(out, "ApiKeyIndex", h.apiKeyIndex);
    for (const auto& [name, v] : body) field(out, name, v);
    out += more;
    signatureAndAttributes(out, h, sig, attributes);
    return out;
}

}  // namespace

std::optional<Gf5> txDigest(std::int64_t chainId, const CreateOrderTx& t) {
    return digestOf(chainId, txTypeCreateOrder, t.head,
                    {t.marketIndex, t.clientOrderIndex, t.baseAmount, t.price, t.isAsk, t.type, t.timeInForce,
                     t.reduceOnly, t.triggerPrice, t.orderExpiryMs});
}

std::optional<Gf5> txDigest(std::int64_t chainId, const CancelOrderTx& t) {
    return digestOf(chainId, txTypeCancelOrder, t.head, {t.marketIndex, t.index});
}

std::optional<Gf5> txDigest(std::int64_t chainId, const ModifyOrderTx& t) {
    return digestOf(chainId, txTypeModifyOrder, t.head, {t.marketIndex, t.index, t.baseAmount, t.price, t.triggerPrice});
}

std::optional<Gf5> txDigest(std::int64_t chainId, const ChangePubKeyTx& t) {
    return digestOf(chainId, txTypeChangePubKey, t.head, {}, &t.pubKey);
}

std::optional<Gf5> txDigest(std::int64_t chainId, const UpdateLeverageTx& t) {
    return digestOf(chainId, txTypeUpdateLeverage, t.head, {t.marketIndex, t.initialMarginFraction, t.marginMode});
}

// No integrator: the three attribute slots stand at 0.
constexpr const char* noAttributes = "{\"1\":0,\"2\":0,\"3\":0}";

std::string txInfo(const CreateOrderTx& t, const SchnorrSig& sig) {
    return infoText(t.head,
                    {{"MarketIndex", t.marketIndex}, {"ClientOrderIndex", t.clientOrderIndex},
                     {"BaseAmount", t.baseAmount}, {"Price", t.price}, {"IsAsk", t.isAsk}, {"Type", t.type},
                     {"TimeInForce", t.timeInForce}, {"ReduceOnly", t.reduceOnly}, {"TriggerPrice", t.triggerPrice},
                     {"OrderExpiry", t.orderExpiryMs}},
                    sig, noAttributes);
}

std::string txInfo(const CancelOrderTx& t, const SchnorrSig& sig) {
    return infoText(t.head, {{"MarketIndex", t.marketIndex}, {"Index", t.index}}, sig, "null");
}

std::string txInfo(const ModifyOrderTx& t, const SchnorrSig& sig) {
    return infoText(t.head,
                    {{"MarketIndex", t.marketIndex}, {"Index", t.index}, {"BaseAmount", t.baseAmount},
                     {"Price", t.price}, {"TriggerPrice", t.triggerPrice}},
                    sig, noAttributes);
}

std::string txInfo(const ChangePubKeyTx& t, const SchnorrSig& sig) {
    std::uint8_t key[40];
    gf5ToBytes(t.pubKey, key);
    return infoText(t.head, {}, sig, "null", "\"PubKey\":\"" + base64(Bytes(key, key + 40)) + "\",\"L1Sig\":\"\",");
}

std::string txInfo(const UpdateLeverageTx& t, const SchnorrSig& sig) {
    return infoText(t.head,
                    {{"MarketIndex", t.marketIndex}, {"InitialMarginFraction", t.initialMarginFraction},
                     {"MarginMode", t.marginMode}},
                    sig, "null");
}

namespace {

std::string hex16(std::int64_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "0x0000000000000000";
    for (int i = 0; i < 16; ++i) out[17 - i] = digits[(std::uint64_t(v) >> (4 * i)) & 15];
    return out;
}

}  // namespace

std::string changePubKeyMessage(const ChangePubKeyTx& t) {
    std::uint8_t key[40];
    gf5ToBytes(t.pubKey, key);
    return "Register Lighter Account\n\npubkey: 0x" + hexOf(Bytes(key, key + 40)) + "\nnonce: " + hex16(t.head.nonce) +
           "\naccount index: " + hex16(t.head.accountIndex) + "\napi key index: " + hex16(t.head.apiKeyIndex) +
           "\nOnly sign this message for a trusted client!";
}

std::optional<std::string> authTokenText(std::int64_t deadlineS, std::int64_t accountIndex, std::int64_t apiKeyIndex) {
    if (deadlineS < 0 || accountIndex < 0 || apiKeyIndex < 0) return std::nullopt;
    return std::to_string(deadlineS) + ":" + std::to_string(accountIndex) + ":" + std::to_string(apiKeyIndex);
}

Gf5 authTokenDigest(const std::string& text) {
    std::vector<Gf> in;
    in.reserve(text.size() / 8 + 1);
    for (std::size_t at = 0; at < text.size(); at += 8) {
        std::uint64_t v = 0;
        for (std::size_t j = 0; j < 8 && at + j < text.size(); ++j) v |= std::uint64_t(std::uint8_t(text[at + j])) << (8 * j);
        in.push_back(gfReduce(v));
    }
    return poseidon2HashToGf5(in);
}

std::string authToken(const std::string& text, const SchnorrSig& sig) {
    return text + ":" + hexOf(Bytes(sig.begin(), sig.end()));
}
