// The user check before the key-bearing settings open: whether any exchange
// key is stored, and the verification (Windows Hello, else the Windows
// password prompt), asked at most until it succeeds once in a run. The
// verification and the walk over the key specs are installed by the accounts
// at start-up. UI thread only.
#pragma once
#include <functional>

struct UnlockHooks {
    // True when any exchange's key fields hold a value. Empty:
    // any entry of the key store counts.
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
