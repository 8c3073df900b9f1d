// keys.dat: the sealed bytes of the UTF-8 text "name TAB value LF" per entry.
// Two kinds of line that old files never hold: a value that starts with ESC
// is hex (a value holding a line break), and the entry name ESC "sealed"
// carries, in hex, a sealed text that did not unseal when the file was
// written. Old readers take such lines for entries nobody asks for.
// FIXME: only what the proxy settings need; the key settings and connectors
// add their fields on top of this.
#include "accounts/key_store.h"

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/journal.h"
#include "net/proxies.h"

std::function<void(const std::string& text)> keyStoreJournalHook;
std::function<bool(const std::wstring& path, std::string_view bytes)> keysWriteHook;

namespace {

bool writeKeys(const std::wstring& path, std::string_view bytes) {
    return keysWriteHook ? keysWriteHook(path, bytes) : writeFileAtomic(path, bytes);
}

const char escapeMark = '\x1b';   // no key typed or pasted into an edit box starts with ESC
const std::string unreadName = std::string(1, escapeMark) + "sealed";
// A file that nests unread texts inside unread texts this deep is damaged.
constexpr int maxUnreadDepth = 8;

const char hexDigits[] = "0123456789abcdef";

std::string hexOf(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += hexDigits[b >> 4];
        out += hexDigits[b & 15];
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool bytesOfHex(std::string_view hex, std::string& out) {
    if (hex.size() % 2) return false;
    out.clear();
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexValue(hex[i]), lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

std::string storedValue(const std::string& value) {
    if (value.find('\n') == std::string::npos && (value.empty() || value[0] != escapeMark)) return value;
    return escapeMark + hexOf(value);
}

std::string valueOfStored(const std::string& stored) {
    std::string out;
    if (!stored.empty() && stored[0] == escapeMark && bytesOfHex(std::string_view(stored).substr(1), out))
        return out;
    return stored;
}

bool storableName(const std::string& name) {
    return !name.empty() && name[0] != escapeMark && name.find_first_of("\t\n") == std::string::npos;
}

struct Unsealed {
    std::map<std::string, std::string> entries;
    std::vector<Bytes> unread;
};

// Earlier lines win over later ones: the entries of a file come before the
// unread texts it carries, which are older.
void readSealed(const Bytes& sealed, int depth, Unsealed& out) {
    const Bytes clear = depth < maxUnreadDepth ? unseal(sealed) : Bytes();
    if (clear.empty()) {
        out.unread.push_back(sealed);
        return;
    }
    const std::string text(clear.begin(), clear.end());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? text.size() : eol + 1;
        std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) continue;
        std::string name = line.substr(0, tab);
        if (name == unreadName) {
            std::string inner;
            if (bytesOfHex(std::string_view(line).substr(tab + 1), inner))
                readSealed(Bytes(inner.begin(), inner.end()), depth + 1, out);
            continue;
        }
        out.entries.emplace(std::move(name), valueOfStored(line.substr(tab + 1)));
    }
}

class StoreKeysInMemory : public KeysInMemory {
public:
    std::vector<std::string> names() override {
        KeyStore& ks = keyStore();
        std::lock_guard<std::mutex> lock(ks.mu);
        return {ks.keysInMemory.begin(), ks.keysInMemory.end()};
    }
    void add(const std::vector<std::string>& names) override {
        KeyStore& ks = keyStore();
        std::lock_guard<std::mutex> lock(ks.mu);
        ks.keysInMemory.insert(names.begin(), names.end());
    }
    bool contains(const std::string& connection) override {
        KeyStore& ks = keyStore();
        std::lock_guard<std::mutex> lock(ks.mu);
        return ks.keysInMemory.count(connection) != 0;
    }
    bool keep(const std::string& connection, bool inMemory) override {
        KeyStore& ks = keyStore();
        ks.load();   // the keys must be in memory before the file loses them
        {
            std::lock_guard<std::mutex> lock(ks.mu);
            if (inMemory)
                ks.keysInMemory.insert(connection);
            else
                ks.keysInMemory.erase(connection);
        }
        return ks.save();
    }
};

}  // namespace

KeyStore& keyStore() {
    static KeyStore* ks = new KeyStore;   // used by detached threads until exit
    return *ks;
}

std::wstring KeyStore::path() { return dataDir() + L"\\keys.dat"; }

std::string KeyStore::connectionOf(const std::string& entry) { return entry.substr(0, entry.find('.')); }

void KeyStore::load() {
    {
        std::lock_guard<std::mutex> lock(mu);
        if (loaded) return;
    }
    const FileHead file = readFileHead(path(), maxReadFileBytes);
    // Sealed keys that cannot be read now must not be replaced by the keys
    // typed in this run: the file goes aside before the first save.
    if (file.failed || file.cut) keepAsideBeforeWrite(path(), "файл есть, но не читается — ключи из него не загружены");
    const std::string& raw = file.text;
    Unsealed got;
    if (file.whole() && !raw.empty()) readSealed(Bytes(raw.begin(), raw.end()), 0, got);
    {
        std::lock_guard<std::mutex> lock(mu);
        if (loaded) return;   // another thread was quicker
        loaded = true;
        for (auto& [name, value] : got.entries) entries.emplace(name, std::move(value));   // keys typed this run win
        unread = got.unread;
    }
    if (got.unread.empty()) return;
    const std::string text =
        "Не удалось расшифровать ключи API из keys.dat (другой пользователь Windows, другой компьютер или файл "
        "повреждён): они не загружены и остаются в файле без изменений";
    DayLog::write(text, true);
    if (keyStoreJournalHook) keyStoreJournalHook(text);
}

bool KeyStore::save() {
    load();
    std::lock_guard<std::mutex> saving(saveMu_);
    std::string text;
    std::vector<Bytes> keep;
    bool badName = false;
    {
        std::lock_guard<std::mutex> lock(mu);
        for (const auto& [name, value] : entries) {
            if (keysInMemory.count(connectionOf(name))) continue;
            if (!storableName(name)) {
                badName = true;
                continue;
            }
            text += name + "\t" + storedValue(value) + "\n";
        }
        keep = unread;
    }
    if (badName) DayLog::write("Ключ API с недопустимым именем (пустое, табуляция или перевод строки) не сохранён", true);
    Bytes sealed;
    if (text.empty() && keep.size() == 1) {
        sealed = keep[0];   // nothing else to store: the file stays as it was
    } else {
        for (const Bytes& b : keep)
            text += unreadName + "\t" + hexOf(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())) +
                    "\n";
        if (!text.empty()) {
            sealed = seal(Bytes(text.begin(), text.end()), sealKeysDescription);
            if (sealed.empty()) return false;
        }
    }
    const std::string_view bytes(reinterpret_cast<const char*>(sealed.data()), sealed.size());
    const std::wstring p = path();
    const std::string old = readFile(p);
    if (old == bytes) return !badName;
    if (!old.empty()) writeKeys(p + L".bak", old);
    return writeKeys(p, bytes) && !badName;
}

std::shared_ptr<KeysInMemory> keyStoreKeysInMemory() { return std::make_shared<StoreKeysInMemory>(); }

void installKeyStoreHooks(Journal& journal) {
    keyStoreJournalHook = [&journal](const std::string& text) { journal.add(text, true, false, {}); };
    setKeysInMemory(keyStoreKeysInMemory());
}
