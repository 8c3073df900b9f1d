#include "accounts/field_hooks.h"

#include "accounts/conns.h"
#include "accounts/key_checks.h"
#include "accounts/key_file.h"
#include "core/sealed.h"
#include "settings/set_field.h"
#include "venues/exchange_keys.h"

namespace {

// A store that fails to write keeps the secret it had, in memory as on disk.
bool storeSecret(const std::string& entry, const std::string& secret) { return keyFile().set(entry, secret); }

bool connRename(int32_t row, const std::wstring& name) {
    if (row < 0 || row >= static_cast<int32_t>(conns.size())) return false;
    conns[row].name = name;
    connsSave();
    return true;
}

// Field `column` of the key row of connection `row`'s market.
std::optional<std::string> keyEntry(int32_t row, int32_t column) {
    if (row < 0 || row >= static_cast<int32_t>(conns.size())) return std::nullopt;
    const KeySpec* keys = keySpecFor(conns[row].exch);
    if (!keys || column < 0 || column >= static_cast<int32_t>(keys->fields.size())) return std::nullopt;
    return keys->entry(keys->fields[column].id);
}

void keyPending(const std::string& entry, std::wstring& text) {
    std::wstring& slot = keyEdits[entry];
    wipe(slot);
    slot = std::move(text);
}

}  // namespace

void installFieldHooks() {
    fieldHooks.storeSecret = storeSecret;
    fieldHooks.connRename = connRename;
    fieldHooks.keyEntry = keyEntry;
    fieldHooks.keyPending = keyPending;
}
