// The signer program's request loop: one JSON request object a line in, one
// JSON reply object a line out ("gen", "init", "changeKey", "order",
// "modify", "cancel", "leverage", "auth"; any failure is a reply with a
// non-empty "err", never an exit). A session keeps only the identity of the
// last "init". It owns its key: one thread at a time uses a session.
//
// Key texts, in "gen" replies and in "init" and "changeKey" requests, are the
// form the exchange's SDK writes and reads: "0x" and the 40 little-endian
// bytes of the private scalar (or of the public key's encoding) in
// lower-case hex. Reading also takes the text without "0x" and upper-case
// digits; anything else, a scalar from the group order up, or 0, is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "signer/schnorr.h"

// A request line longer than this is refused unread.
constexpr std::size_t maxSignerRequestBytes = 64 * 1024;
// A transaction is void this long after it was signed (the SDK's default).
constexpr std::int64_t signerTxLifetimeMs = 10 * 60 * 1000 - 1000;
// An order sent with "expiry" -1 rests this long.
constexpr std::int64_t signerOrderRestMs = 28LL * 24 * 60 * 60 * 1000;

// What a session takes from outside: the wall clock in milliseconds since the
// epoch, and the system's random source (false when it fails). Tests pass
// fixed ones.
struct SignerDeps {
    std::function<std::int64_t()> nowMs;
    std::function<bool(std::uint8_t* out, std::size_t size)> random;
};
SignerDeps systemSignerDeps();

class SignerSession {
public:
    explicit SignerSession(SignerDeps deps);
    SignerSession(const SignerSession&) = delete;
    SignerSession& operator=(const SignerSession&) = delete;
    ~SignerSession();

    // The reply line (without its line feed) to one request line (without
    // its line feed).
    std::string answer(std::string_view line);

private:
    struct Identity {
        CurveScalar key;
        std::int64_t account = 0, apiKey = 0, chain = 0;
    };
    std::string answerRequest(std::string_view line);
    void forget();

    SignerDeps deps_;
    std::optional<Identity> id_;
};

// Answers every line of `in` on `out` (each reply flushed at once) until
// `in` ends; returns the program's exit code.
int signerServe(std::istream& in, std::ostream& out, SignerSession& session);

// Puts the console streams in the state the loop needs: on Windows binary
// mode, so that a reply ends in a line feed alone and no byte of a request
// reads as the end of the input.
void signerConsoleSetup();

// The key texts described above.
std::string signerKeyText(const std::uint8_t bytes[40]);
std::optional<CurveScalar> signerReadKey(std::string_view text);
std::optional<Gf5> signerReadPublicKey(std::string_view text);
