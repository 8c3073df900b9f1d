#include "accounts/field_hooks.h"

#include "accounts/conns.h"
#include "accounts/key_file.h"
#include "settings/set_field.h"

namespace {

// A store that fails to write keeps the secret it had, in memory as on disk.
bool storeSecret(const std::string& entry, const std::string& secret) { return keyFile().set(entry, secret); }

bool connRename(int32_t row, const std::wstring& name) {
    if (row < 0 || row >= static_cast<int32_t>(conns.size())) return false;
    conns[row].name = name;
    connsSave();
    return true;
}

}  // namespace

void installFieldHooks() {
    fieldHooks.storeSecret = storeSecret;
    fieldHooks.connRename = connRename;
}
