#include "signer/signer_loop.h"

#include <algorithm>
#include <chrono>
#include <istream>
#include <limits>
#include <ostream>
#include <new>

#include "core/json.h"
#include "net/hash.h"
#include "signer/lighter_tx.h"

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
// Widths and limits of the exchange's transaction fields (its SDK's).
constexpr std::int64_t maxAccountIndex = (std::int64_t(1) << 48) - 2;
constexpr std::int64_t maxApiKeyIndex = 254;
constexpr std::int64_t maxChainId = 0xFFFFFFFFLL;
constexpr std::int64_t maxPerpsMarket = 254;
constexpr std::int64_t minSpotMarket = 2048, maxSpotMarket = 4094;
constexpr std::int64_t maxClientOrderIndex = (std::int64_t(1) << 48) - 1;
constexpr std::int64_t maxOrderIndex = (std::int64_t(1) << 60) - 1;
constexpr std::int64_t maxBaseAmount = (std::int64_t(1) << 48) - 1;
constexpr std::int64_t maxPrice = 0xFFFFFFFFLL;
constexpr std::int64_t maxOrderType = 6;    // limit, market, stop(-limit), take-profit(-limit), TWAP
constexpr std::int64_t maxTimeInForce = 2;  // immediate-or-cancel, good-till-time, post-only
constexpr std::int64_t maxTimestamp = (std::int64_t(1) << 48) - 1;
constexpr std::int64_t marginFractionTick = 10000;

std::string errReply(std::string_view why) { return "{\"err\":" + jsonQuote(why) + "}"; }

// A failed step: the text of its "err" reply.
struct Refusal {
    std::string why;
};

// The request's fields, each read once and refused with the field's name.
class Fields {
public:
    explicit Fields(const J& req) : req_(req) {}

    std::int64_t integer(const char* name, std::int64_t lo, std::int64_t hi) const {
        const J& v = req_.get(name);
        if (!req_.has(name)) throw Refusal{std::string("нет поля \"") + name + "\""};
        // Only a JSON integer written out: no text, fraction or exponent.
        bool plain = v.kind == J::numKind && !v.text.empty();
        for (std::size_t i = 0; plain && i < v.text.size(); ++i)
            plain = (v.text[i] >= '0' && v.text[i] <= '9') || (i == 0 && v.text[i] == '-' && v.text.size() > 1);
        if (!plain) throw Refusal{std::string("поле \"") + name + "\" не целое число"};
        long long out = 0;
        const NumRead r = v.readInt64(out);
        if (!r.ok || out < lo || out > hi) throw Refusal{std::string("поле \"") + name + "\" вне диапазона"};
        return out;
    }

    std::int64_t market() const {
        const std::int64_t m = integer("market", 0, maxSpotMarket);
        if (m > maxPerpsMarket && m < minSpotMarket) throw Refusal{"поле \"market\" вне диапазона"};
        return m;
    }

    const std::string& text(const char* name) const {
        const J& v = req_.get(name);
        if (!req_.has(name)) throw Refusal{std::string("нет поля \"") + name + "\""};
        if (v.kind != J::strKind) throw Refusal{std::string("поле \"") + name + "\" не текст"};
        return v.text;
    }

private:
    const J& req_;
};

// One hex digit's value, or -1, without a branch on the digit: key texts are
// secret.
int hexDigit(unsigned char c) {
    const int d = int(c) - '0';
    const int l = int(c | 0x20) - 'a';
    const int isDigit = -(int(d >= 0) & int(d < 10));
    const int isLetter = -(int(l >= 0) & int(l < 6));
    return (d & isDigit) | ((l + 10) & isLetter) | ~(isDigit | isLetter);
}

// The 40 bytes of a key text; false for any other text.
bool readKeyBytes(std::string_view text, std::uint8_t out[40]) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.size() != 80) return false;
    int bad = 0;
    for (std::size_t i = 0; i < 40; ++i) {
        const int hi = hexDigit(std::uint8_t(text[2 * i])), lo = hexDigit(std::uint8_t(text[2 * i + 1]));
        bad |= (hi | lo) & 0x100;  // -1 has every bit set
        out[i] = std::uint8_t((hi << 4) | (lo & 15));
    }
    return bad == 0;
}

void wipe(CurveScalar& s) {
    volatile std::uint64_t* w = s.w.data();
    for (std::size_t i = 0; i < s.w.size(); ++i) w[i] = 0;
}

std::int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

SignerDeps systemSignerDeps() { return SignerDeps{wallClockMs, systemRandom}; }

std::string signerKeyText(const std::uint8_t bytes[40]) {
    // Digits by arithmetic, not by a table: the bytes may be a private key.
    std::string out(82, '0');
    out[1] = 'x';
    for (std::size_t i = 0; i < 80; ++i) {
        const int n = (bytes[i / 2] >> (i % 2 ? 0 : 4)) & 15;
        out[2 + i] = char('0' + n + (('a' - '0' - 10) & -int(n > 9)));
    }
    return out;
}

std::optional<CurveScalar> signerReadKey(std::string_view text) {
    std::uint8_t b[40];
    const bool ok = readKeyBytes(text, b);
    const auto key = scalarFromBytes(b);
    std::fill(b, b + 40, 0);
    if (!ok || !key || scalarIsZero(*key)) return std::nullopt;
    return key;
}

std::optional<Gf5> signerReadPublicKey(std::string_view text) {
    std::uint8_t b[40];
    if (!readKeyBytes(text, b)) return std::nullopt;
    const auto w = gf5FromBytes(b);
    // The zero encoding (the neutral element) is how a slot's key is revoked.
    if (!w || !curveDecode(*w)) return std::nullopt;
    return w;
}

SignerSession::SignerSession(SignerDeps deps) : deps_(std::move(deps)) {}

SignerSession::~SignerSession() { forget(); }

void SignerSession::forget() {
    if (id_) wipe(id_->key);
    id_.reset();
}

std::string SignerSession::answer(std::string_view line) {
    try {
        return answerRequest(line);
    } catch (const Refusal& r) {
        return errReply(r.why);
    } catch (const std::bad_alloc&) {
        return errReply("подписчику не хватило памяти");
    } catch (...) {
        return errReply("сбой подписчика");
    }
}

std::string SignerSession::answerRequest(std::string_view line) {
    if (line.size() > maxSignerRequestBytes) throw Refusal{"запрос длиннее 65536 байт"};
    // In brackets, a line of one object parses to an array of one; trailing
    // text, a second value or a cut object does not.
    std::string wrapped;
    wrapped.reserve(line.size() + 2);
    wrapped += '[';
    wrapped += line;
    wrapped += ']';
    J all = J::parse(wrapped);
    std::fill(wrapped.begin(), wrapped.end(), '\0');  // it may hold a key
    struct Wipe {  // and so may the parsed request: its texts are cleared before they are freed
        J& j;
        ~Wipe() {
            for (J& item : j.items)
                for (auto& [k, v] : item.entries) std::fill(v.text.begin(), v.text.end(), '\0');
        }
    } clearTexts{all};
    if (all.kind != J::arrKind || all.size() != 1 || all.at(0).kind != J::objKind)
        throw Refusal{"запрос не JSON-объект в одной строке"};
    const J& req = all.at(0);
    const J& opField = req.get("op");
    if (opField.kind != J::strKind) throw Refusal{"в запросе нет операции \"op\""};
    const std::string& op = opField.text;
    const Fields f(req);

    if (op == "gen") {
        std::uint8_t seed[64];
        std::optional<CurveScalar> key;
        if (deps_.random(seed, sizeof seed)) key = schnorrKeyFromSeed(seed);
        std::fill(seed, seed + 64, 0);
        if (!key) throw Refusal{"нет случайных чисел системы"};
        std::uint8_t priv[40], pub[40];
        scalarToBytes(*key, priv);
        gf5ToBytes(schnorrPublicKey(*key), pub);
        wipe(*key);
        std::string reply = "{\"str\":\"" + signerKeyText(priv) + "\",\"str2\":\"" + signerKeyText(pub) + "\"}";
        std::fill(priv, priv + 40, 0);
        return reply;
    }
    if (op == "init") {
        // A refused "init" leaves no identity: the caller meant to replace
        // the last one, so nothing may be signed with it any more.
        forget();
        Identity id{CurveScalar{}, f.integer("account", 0, maxAccountIndex), f.integer("apiKey", 0, maxApiKeyIndex),
                    f.integer("chain", 0, maxChainId)};
        auto key = signerReadKey(f.text("key"));
        if (!key) throw Refusal{"поле \"key\" не закрытый ключ Lighter (0x и 80 шестнадцатеричных цифр скаляра)"};
        id_ = id;
        id_->key = *key;
        wipe(*key);
        return "{}";
    }
    if (op == "auth") {
        if (!id_) throw Refusal{"нет ключа: сначала \"init\""};
        const auto text = authTokenText(f.integer("deadline", 0, maxTimestamp), id_->account, id_->apiKey);
        if (!text) throw Refusal{"поле \"deadline\" вне диапазона"};
        std::uint8_t fresh[32];
        if (!deps_.random(fresh, sizeof fresh)) throw Refusal{"нет случайных чисел системы"};
        const Gf5 digest = authTokenDigest(*text);
        const SchnorrSig sig = schnorrSign(id_->key, digest, schnorrNonce(id_->key, digest, fresh));
        return "{\"str\":" + jsonQuote(authToken(*text, sig)) + "}";
    }

    // The signing ops: header, body, digest, signature, reply.
    auto header = [&](std::int64_t nonce) {
        if (!id_) throw Refusal{"нет ключа: сначала \"init\""};
        const std::int64_t now = deps_.nowMs();
        if (now < 0 || now > maxTimestamp - signerTxLifetimeMs) throw Refusal{"часы системы вне диапазона"};
        return TxHeader{id_->account, id_->apiKey, now + signerTxLifetimeMs, nonce};
    };
    auto signedReply = [&](int type, const auto& tx, const char* extra) {
        const auto digest = txDigest(id_->chain, tx);
        if (!digest) throw Refusal{"поле транзакции вне диапазона"};
        std::uint8_t fresh[32];
        if (!deps_.random(fresh, sizeof fresh)) throw Refusal{"нет случайных чисел системы"};
        const SchnorrSig sig = schnorrSign(id_->key, *digest, schnorrNonce(id_->key, *digest, fresh));
        std::string reply = "{\"txType\":" + std::to_string(type) + ",\"txInfo\":";
        jsonQuoteTo(reply, txInfo(tx, sig));
        reply += extra;
        reply += '}';
        return reply;
    };

    if (op == "order") {
        CreateOrderTx t;
        t.marketIndex = f.market();
        t.clientOrderIndex = f.integer("coi", 0, maxClientOrderIndex);
        t.baseAmount = f.integer("base", 0, maxBaseAmount);
        t.price = f.integer("price", 1, maxPrice);
        t.isAsk = f.integer("ask", 0, 1);
        t.type = f.integer("type", 0, maxOrderType);
        t.timeInForce = f.integer("tif", 0, maxTimeInForce);
        t.reduceOnly = f.integer("reduce", 0, 1);
        t.triggerPrice = f.integer("trigger", 0, maxPrice);
        const std::int64_t expiry = f.integer("expiry", -1, maxTimestamp);
        t.head = header(f.integer("nonce", 0, int64Max));
        // -1 asks for an order that rests for the exchange's longest time.
        t.orderExpiryMs = expiry == -1 ? t.head.expiredAtMs - signerTxLifetimeMs + signerOrderRestMs : expiry;
        return signedReply(txTypeCreateOrder, t, "");
    }
    if (op == "modify") {
        ModifyOrderTx t;
        t.marketIndex = f.market();
        t.index = f.integer("index", 0, maxOrderIndex);
        t.baseAmount = f.integer("base", 0, maxBaseAmount);
        t.price = f.integer("price", 1, maxPrice);
        t.triggerPrice = f.integer("trigger", 0, maxPrice);
        t.head = header(f.integer("nonce", 0, int64Max));
        return signedReply(txTypeModifyOrder, t, "");
    }
    if (op == "cancel") {
        CancelOrderTx t;
        t.marketIndex = f.market();
        t.index = f.integer("index", 0, maxOrderIndex);
        t.head = header(f.integer("nonce", 0, int64Max));
        return signedReply(txTypeCancelOrder, t, "");
    }
    if (op == "leverage") {
        UpdateLeverageTx t;
        t.marketIndex = f.market();
        t.initialMarginFraction = f.integer("imf", 1, marginFractionTick);
        t.marginMode = f.integer("mode", 0, 1);
        t.head = header(f.integer("nonce", 0, int64Max));
        return signedReply(txTypeUpdateLeverage, t, "");
    }
    if (op == "changeKey") {
        ChangePubKeyTx t;
        const auto pub = signerReadPublicKey(f.text("pubKey"));
        if (!pub) throw Refusal{"поле \"pubKey\" не открытый ключ Lighter (0x и 80 шестнадцатеричных цифр точки кривой)"};
        t.pubKey = *pub;
        t.head = header(f.integer("nonce", 0, int64Max));
        const std::string msg = ",\"msg\":" + jsonQuote(changePubKeyMessage(t));
        return signedReply(txTypeChangePubKey, t, msg.c_str());
    }
    throw Refusal{"неизвестная операция " + jsonQuote(op.substr(0, 40))};
}

int signerServe(std::istream& in, std::ostream& out, SignerSession& session) {
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string reply = session.answer(line);
        std::fill(line.begin(), line.end(), '\0');
        out << reply << '\n';
        out.flush();
        if (!out) return 1;
    }
    return 0;
}
