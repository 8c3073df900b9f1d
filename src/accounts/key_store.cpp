// keys.dat: the sealed bytes of the UTF-8 text "name TAB value LF" per entry.
// FIXME: only what the proxy settings need; the key settings and connectors
// add their fields on top of this.
#include "accounts/key_store.h"

#include "core/data_folder.h"
#include "core/sealed.h"

KeyStore& keyStore() {
    static KeyStore* ks = new KeyStore;   // used by detached threads until exit
    return *ks;
}

std::wstring KeyStore::path() { return dataDir() + L"\\keys.dat"; }

std::string KeyStore::connectionOf(const std::string& entry) { return entry.substr(0, entry.find('.')); }

void KeyStore::load() {
    if (loaded) return;
    loaded = true;
    std::string raw = readFile(path());
    if (raw.empty()) return;
    Bytes clear = unseal(Bytes(raw.begin(), raw.end()));
    std::string text(clear.begin(), clear.end());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? text.size() : eol + 1;
        std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) continue;
        entries.emplace(line.substr(0, tab), line.substr(tab + 1));   // keys typed this run win
    }
}

bool KeyStore::save() {
    std::string text;
    for (const auto& [name, value] : entries) {
        if (keysInMemory.count(connectionOf(name))) continue;
        if (name.find_first_of("\t\n") != std::string::npos || value.find('\n') != std::string::npos) continue;
        text += name + "\t" + value + "\n";
    }
    Bytes sealed;
    if (!text.empty()) {
        sealed = seal(Bytes(text.begin(), text.end()), sealKeysDescription);
        if (sealed.empty()) return false;
    }
    const std::wstring p = path();
    std::string old = readFile(p);
    if (!old.empty()) writeFileAtomic(p + L".bak", old);
    return writeFileAtomic(p, std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()));
}
