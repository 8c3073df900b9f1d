// The exchange's L2 transactions as the signer builds them: each body
// reduced to field elements in the exchange's fixed order (chain, type,
// nonce, expiry of the transaction, account, API key, then the body), hashed
// with Poseidon2 to one extension element, signed, and written as the
// "txInfo" JSON object the send-transaction endpoint takes, with the
// signature (s then e, 80 bytes) in base64; and the authentication token.
// Pure functions: any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "signer/schnorr.h"

constexpr int txTypeCreateOrder = 14;
constexpr int txTypeCancelOrder = 15;
constexpr int txTypeModifyOrder = 17;
constexpr int txTypeChangePubKey = 8;
constexpr int txTypeUpdateLeverage = 20;

// Fields every transaction carries. Numbers are the exchange's integers;
// none may be negative.
struct TxHeader {
    std::int64_t accountIndex = 0;
    std::int64_t apiKeyIndex = 0;
    std::int64_t expiredAtMs = 0;  // the transaction is void after this time
    std::int64_t nonce = 0;
};

struct CreateOrderTx {
    TxHeader head;
    std::int64_t marketIndex = 0;
    std::int64_t clientOrderIndex = 0;
    std::int64_t baseAmount = 0;  // in quantity steps
    std::int64_t price = 0;       // in ticks
    std::int64_t isAsk = 0;       // 1 for a sell
    std::int64_t type = 0;
    std::int64_t timeInForce = 0;
    std::int64_t reduceOnly = 0;
    std::int64_t triggerPrice = 0;
    std::int64_t orderExpiryMs = 0;
};

struct CancelOrderTx {
    TxHeader head;
    std::int64_t marketIndex = 0;
    std::int64_t index = 0;  // the exchange's order index
};

struct ModifyOrderTx {
    TxHeader head;
    std::int64_t marketIndex = 0;
    std::int64_t index = 0;  // the exchange's order index
    std::int64_t baseAmount = 0;
    std::int64_t price = 0;
    std::int64_t triggerPrice = 0;
};

// Registers a new API public key in the slot of the header's API key. It is
// signed by the new key itself (the signer holds it), and the wallet signs
// `changePubKeyMessage` on top, which the caller adds as "L1Sig".
struct ChangePubKeyTx {
    TxHeader head;
    Gf5 pubKey;  // the encoding of the new key's point
};

struct UpdateLeverageTx {
    TxHeader head;
    std::int64_t marketIndex = 0;
    std::int64_t initialMarginFraction = 0;  // 10000 is 100 %: 10000 / leverage
    std::int64_t marginMode = 0;             // 0 cross, 1 isolated
};

// The digest that is signed; nothing when a field is negative.
std::optional<Gf5> txDigest(std::int64_t chainId, const CreateOrderTx& tx);
std::optional<Gf5> txDigest(std::int64_t chainId, const CancelOrderTx& tx);
std::optional<Gf5> txDigest(std::int64_t chainId, const ModifyOrderTx& tx);
std::optional<Gf5> txDigest(std::int64_t chainId, const ChangePubKeyTx& tx);
std::optional<Gf5> txDigest(std::int64_t chainId, const UpdateLeverageTx& tx);

// The "txInfo" text with the given signature.
std::string txInfo(const CreateOrderTx& tx, const SchnorrSig& sig);
std::string txInfo(const CancelOrderTx& tx, const SchnorrSig& sig);
std::string txInfo(const ModifyOrderTx& tx, const SchnorrSig& sig);
// With "L1Sig" empty, where the caller puts the wallet's signature.
std::string txInfo(const ChangePubKeyTx& tx, const SchnorrSig& sig);
std::string txInfo(const UpdateLeverageTx& tx, const SchnorrSig& sig);

// The text the wallet key signs (as an Ethereum personal message) to approve
// the key change: the new key in hex, then nonce, account and API key index
// each as "0x" and 16 hex digits.
std::string changePubKeyMessage(const ChangePubKeyTx& tx);

// The authentication token: "<deadline s>:<account>:<API key>", signed over
// the Poseidon2 hash of that text read as little-endian 8-byte field
// elements (the last one zero-filled), then ":" and the signature in
// lower-case hex. Nothing when a number is negative.
std::optional<std::string> authTokenText(std::int64_t deadlineS, std::int64_t accountIndex, std::int64_t apiKeyIndex);
Gf5 authTokenDigest(const std::string& text);
std::string authToken(const std::string& text, const SchnorrSig& sig);
