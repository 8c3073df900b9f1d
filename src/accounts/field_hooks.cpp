#include "accounts/field_hooks.h"

#include <mutex>
#include <optional>

#include "accounts/conns.h"
#include "accounts/key_store.h"
#include "settings/set_field.h"

namespace {

// A store that fails to write keeps the secret it had, in memory as on disk.
bool storeSecret(const std::string& entry, const std::string& secret) {
    KeyStore& ks = keyStore();
    ks.load();
    std::optional<std::string> before;
    {
        std::lock_guard<std::mutex> lk(ks.mu);
        if (const auto it = ks.entries.find(entry); it != ks.entries.end()) before = it->second;
        ks.entries[entry] = secret;
    }
    if (ks.save()) return true;
    std::lock_guard<std::mutex> lk(ks.mu);
    if (before) ks.entries[entry] = *before;
    else ks.entries.erase(entry);
    return false;
}

bool connRename(int32_t row, const std::wstring& name) {
    if (row < 0 || row >= static_cast<int32_t>(connsList.size())) return false;
    connsList[row].name = name;
    connsSave();
    return true;
}

}  // namespace

void installFieldHooks() {
    fieldHooks.storeSecret = storeSecret;
    fieldHooks.connRename = connRename;
}
