#include "accounts/unlock.h"

#include <mutex>

#include "accounts/hello.h"
#include "accounts/key_file.h"
#include "core/sealed.h"
#include "ui/text_table.h"
#include "venues/exchange_keys.h"

namespace {
bool verified = false;
}  // namespace

UnlockHooks& unlockHooks() {
    static UnlockHooks hooks;
    return hooks;
}

bool anyExchangeKeyStored() {
    if (unlockHooks().anyExchangeKey) return unlockHooks().anyExchangeKey();
    KeyFile& kf = keyFile();
    kf.load();
    std::lock_guard lock(kf.mu);
    for (const auto& [name, secret] : kf.entries)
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

bool verifyUserBy(const UserCheck& check, void* owner) {
    const int r = check.hello ? check.hello(owner, tr(L"Vantrel Dovarin: вход в настройки (ключи бирж)")) : -1;
    if (r == 0) return true;
    if (r == 4 || r == 5 || r == 6) return false;
    return check.password && check.password(owner, tr(L"Вход в настройки: пароль учётной записи Windows"));
}

UserCheck systemUserCheck() {
    UserCheck c;
    c.hello = helloVerify;
    c.password = [](void* owner, std::wstring_view caption) { return confirmWinPassword(owner, caption); };
    return c;
}

void installUnlockHooks() {
    unlockHooks().verifyUser = [](void* owner) { return verifyUserBy(systemUserCheck(), owner); };
    unlockHooks().anyExchangeKey = [] {
        for (const KeySpec& s : keySpecs())
            if (keyFile().has(s)) return true;
        return false;
    };
}
