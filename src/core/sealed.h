// Secrets sealed for the current Windows user (DPAPI), their hex text form in
// state files ("-" for no value), and the Windows password confirmation of
// the key settings. Reentrant; the password prompt is modal on the UI thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Descriptions stored inside a sealed value.
constexpr const char* sealProxyDescription = "VantrelDovarin proxy";
constexpr const char* sealKeysDescription = "VantrelDovarin keys";

// Sealed bytes, or empty on failure. In the host build sealing is unavailable
// (always empty) unless a test switches the stand-in on (see below).
Bytes seal(const Bytes& secret, const char* description);
// The secret, or empty on failure (another user, another computer, damage).
Bytes unseal(const Bytes& sealed);

// Text form: lower-case hex of the sealed bytes; "-" for an empty secret or
// when sealing fails.
std::string sealedText(std::string_view secret, const char* description);
// As sealedText, but when sealing fails the previous field is kept (so a
// failure does not wipe the stored secret) and an important log line names
// `what`. `failed` (optional) tells the caller, e.g. for a journal entry.
std::string sealedTextOr(std::string_view secret, const char* description, std::string_view previous,
                         std::string_view what, bool* failed = nullptr);
// A field shorter than 2 characters is no value; else pairs of hex digits
// (an odd last character ignored), unsealed; empty when that fails.
std::string unsealedText(std::string_view field);

// --- Windows password confirmation ------------------------------------------
struct WinCredentials {
    std::wstring user;       // as unpacked; may hold "DOMAIN\name"
    std::wstring domain;     // may be empty
    std::wstring password;   // wiped by confirmWinPassword before it returns
};

// The system side of the confirmation; tests drive both answers through a
// fake, as Wine's logon check accepts any password.
class PasswordCheck {
public:
    virtual ~PasswordCheck() = default;
    // The credential prompt limited to the signed-in account; false when it
    // was cancelled or failed. Wipes its own buffers.
    virtual bool prompt(void* parentWindow, std::wstring_view caption, WinCredentials& out) = 0;
    // Interactive logon check; domain nullptr for none.
    virtual bool logon(const std::wstring& user, const std::wstring* domain, const std::wstring& password) = 0;
    // Name of the signed-in user (GetUserNameW); empty when unknown.
    virtual std::wstring signedInUser() = 0;
    // Account names compare case-insensitively.
    virtual bool sameName(std::wstring_view a, std::wstring_view b);
};

// The real prompt and logon in the Windows build; in the host build a check
// whose prompt is always cancelled.
PasswordCheck& systemPasswordCheck();

// True only when the user entered the password of the signed-in account and
// the system accepted it. Another account's name is refused before any logon.
bool confirmWinPassword(PasswordCheck& check, void* parentWindow, std::wstring_view caption);
bool confirmWinPassword(void* parentWindow, std::wstring_view caption);

// Overwrites a text's characters with zeros (not optimised away).
void wipe(std::wstring& s);

#ifndef _WIN32
// Host-build test stand-in of DPAPI: NOT sealing (the secret is stored in the
// clear behind a tag), only so portable code can be tested round trip. Bound
// to a pretend user name, so a value sealed for one user reads as empty for
// another. Off by default: seal then fails, as when DPAPI is unavailable.
void useTestSealer(std::string user);
void stopTestSealer();
#endif
