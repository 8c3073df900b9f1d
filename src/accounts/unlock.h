// The user check before the key-bearing settings open: whether any exchange
// key is stored, and the verification (Windows Hello, else the Windows
// password prompt), asked at most until it succeeds once in a run. Start-up
// installs the verification and the walk over the key rows. UI thread only.
#pragma once
#include <functional>
#include <string_view>

struct UnlockHooks {
    // True when any exchange's key fields hold a value. Empty:
    // any entry of the key file counts.
    std::function<bool()> anyExchangeKey;
    // Asks the user, owned by that window; true when verified. Empty: there
    // is no way to verify, and the check is refused.
    std::function<bool(void* owner)> verifyUser;
};
UnlockHooks& unlockHooks();

bool anyExchangeKeyStored();
// True when the user is verified now or was already verified in this run;
// false when refused or cancelled (the next call asks again).
bool unlockSettings(void* owner);
// Forgets a success (tests; a new run).
void unlockReset();

// The two questions behind verifyUser.
struct UserCheck {
    // Windows Hello's answer (see helloVerify).
    std::function<int(void* owner, std::wstring_view caption)> hello;
    // The Windows password of the signed-in account; true when confirmed.
    std::function<bool(void* owner, std::wstring_view caption)> password;
};
// Hello first. Verified (0) passes; device busy, retries exhausted and
// cancelled by the user (4, 5, 6) refuse without more questions; any other
// answer (no verifier, no device, not set up, disabled by policy) means Hello
// cannot be used here, and the password decides.
bool verifyUserBy(const UserCheck& check, void* owner);
// helloVerify and confirmWinPassword.
UserCheck systemUserCheck();
// Start-up: verifyUser through systemUserCheck, anyExchangeKey over the key rows.
void installUnlockHooks();
