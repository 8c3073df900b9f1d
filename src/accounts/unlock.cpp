#include "accounts/unlock.h"

#include <mutex>

#include "accounts/key_store.h"

namespace {
bool verified = false;
}  // namespace

UnlockHooks& unlockHooks() {
    static UnlockHooks hooks;
    return hooks;
}

bool anyExchangeKeyStored() {
    if (unlockHooks().anyExchangeKey) return unlockHooks().anyExchangeKey();
    KeyStore& ks = keyStore();
    std::lock_guard lock(ks.mu);
    for (const auto& [name, secret] : ks.entries)
        if (!secret.empty()) return true;
    return false;
}

bool unlockSettings(void* owner) {
    if (verified) return true;
    if (!unlockHooks().verifyUser) return false;
    verified = unlockHooks().verifyUser(owner);
    return verified;
}

void unlockReset() { verified = false; }
