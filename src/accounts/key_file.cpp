// keys.dat: the sealed bytes of the UTF-8 text "name TAB value LF" per entry,
// in name order. In a value a backslash is written as two, a line feed as
// backslash "n", a tab as backslash "t", and a leading ESC as backslash ESC.
// Two kinds of line beyond that: the entry name ESC "sealed" carries, in
// hex, a sealed text that did not unseal when the file was written; and
// files of earlier versions hold values that start with ESC followed by the
// value in hex (still read). Readers that do not know these lines take them
// for entries nobody asks for.
#include "accounts/key_file.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/journal.h"
#include "net/proxies.h"
#include "venues/exchange_keys.h"

std::function<void(const std::string& text)> keyFileJournalHook;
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

// Plain texts of secrets are overwritten before their memory goes back.
template <class Buf>
void wipeBytes(Buf& b) {
    volatile char* p = reinterpret_cast<volatile char*>(b.data());
    for (std::size_t i = 0; i < b.size(); ++i) p[i] = 0;
    b.clear();
}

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

void appendEscaped(std::string& out, const std::string& value) {
    if (!value.empty() && value[0] == escapeMark) out += '\\';   // not an earlier version's hex value
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
}

std::string valueOfStored(std::string_view stored) {
    std::string out;
    if (!stored.empty() && stored[0] == escapeMark && bytesOfHex(stored.substr(1), out)) return out;
    out.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] != '\\' || i + 1 == stored.size()) {
            out += stored[i];
            continue;
        }
        const char next = stored[++i];
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    return out;
}

bool storableName(const std::string& name) {
    return !name.empty() && name[0] != escapeMark && name.find_first_of("\t\n") == std::string::npos;
}

struct Unsealed {
    std::map<std::string, std::string> entries;
    std::vector<Bytes> unread;
};

// Within one text a later line wins; the entries of a text win over those of
// the unread texts it carries, which are older.
void readSealed(const Bytes& sealed, int depth, Unsealed& out) {
    Bytes clear = depth < maxUnreadDepth ? unseal(sealed) : Bytes();
    if (clear.empty()) {
        out.unread.push_back(sealed);
        return;
    }
    const std::string_view text(reinterpret_cast<const char*>(clear.data()), clear.size());
    std::map<std::string, std::string> own;
    std::vector<Bytes> carried;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t eol = std::min(text.find('\n', pos), text.size());
        const std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos || tab == 0) continue;
        const std::string name(line.substr(0, tab));
        if (name == unreadName) {
            std::string inner;
            if (bytesOfHex(line.substr(tab + 1), inner)) carried.emplace_back(inner.begin(), inner.end());
            continue;
        }
        // No entry of ours starts with ESC; storing such a name would fail every later save.
        if (name[0] == escapeMark) continue;
        own[name] = valueOfStored(line.substr(tab + 1));
    }
    wipeBytes(clear);
    for (auto& [name, value] : own) out.entries.emplace(name, std::move(value));
    for (const Bytes& b : carried) readSealed(b, depth + 1, out);
}

class FileKeysInMemory : public KeysInMemory {
public:
    std::vector<std::string> names() override {
        KeyFile& kf = keyFile();
        std::lock_guard<std::mutex> lock(kf.mu);
        return {kf.memOnly.begin(), kf.memOnly.end()};
    }
    void add(const std::vector<std::string>& names) override {
        KeyFile& kf = keyFile();
        std::lock_guard<std::mutex> lock(kf.mu);
        kf.memOnly.insert(names.begin(), names.end());
    }
    bool contains(const std::string& prefix) override {
        KeyFile& kf = keyFile();
        std::lock_guard<std::mutex> lock(kf.mu);
        return kf.memOnly.count(prefix) != 0;
    }
    bool keep(const std::string& prefix, bool inMemory) override { return keyFile().keepInMemory(prefix, inMemory); }
};

}  // namespace

KeyFile& keyFile() {
    static KeyFile* kf = new KeyFile;   // used by detached threads until exit
    return *kf;
}

KeyStore keyFileStore() {
    KeyStore ks;
    ks.get = [](const std::string& name) { return keyFile().get(name); };
    ks.set = [](const std::string& name, const std::string& value) { keyFile().set(name, value); };
    return ks;
}

std::wstring KeyFile::path() { return dataDir() + L"\\keys.dat"; }

std::string KeyFile::prefixOf(const std::string& entry) { return entry.substr(0, entry.find('.')); }

void KeyFile::load() {
    {
        std::lock_guard<std::mutex> lock(mu);
        if (loaded) return;
    }
    FileHead file = readFileHead(path(), maxKeysFileBytes);
    // Sealed keys that cannot be read now must not be replaced by the keys
    // typed in this run: the file goes aside before the first save.
    if (file.failed || file.cut) keepAsideBeforeWrite(path(), "файл есть, но не читается — ключи из него не загружены");
    Unsealed got;
    if (file.whole() && !file.text.empty()) readSealed(Bytes(file.text.begin(), file.text.end()), 0, got);
    {
        std::lock_guard<std::mutex> lock(mu);
        if (loaded) return;   // another thread was quicker
        loaded = true;
        for (auto& [name, value] : got.entries) entries.emplace(name, std::move(value));   // keys typed this run win
        unread = got.unread;
    }
    for (auto& [name, value] : got.entries) wipeBytes(value);
    if (got.unread.empty()) return;
    const std::string text =
        "Не удалось расшифровать ключи API из keys.dat (другой пользователь Windows, другой компьютер или файл "
        "повреждён): они не загружены и остаются в файле без изменений";
    DayLog::write(text, true);
    if (keyFileJournalHook) keyFileJournalHook(text);
}

bool KeyFile::save() { return write(Backup::Previous); }

bool KeyFile::write(Backup backup) {
    load();
    std::lock_guard<std::mutex> saving(saveMu_);
    std::string text;
    std::vector<Bytes> keep;
    bool badName = false;
    {
        std::lock_guard<std::mutex> lock(mu);
        for (const auto& [name, value] : entries) {
            if (value.empty() || memOnly.count(prefixOf(name))) continue;
            if (!storableName(name)) {
                badName = true;
                continue;
            }
            text += name;
            text += '\t';
            appendEscaped(text, value);
            text += '\n';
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
            wipeBytes(text);
            if (sealed.empty()) {
                DayLog::write("Ключи API не сохранены: не удалось зашифровать, keys.dat не изменён", true);
                return false;
            }
        }
    }
    const std::string_view bytes(reinterpret_cast<const char*>(sealed.data()), sealed.size());
    const std::wstring p = path();
    const FileHead previous = readFileHead(p, maxKeysFileBytes);
    const std::string& old = previous.text;
    const bool same = (previous.whole() && old == bytes) || (previous.missing() && bytes.empty());
    // Keys the user no longer wants on disk must not stay in the copy either.
    if (backup == Backup::New && !previous.missing()) {
        std::error_code ec;
        if (!writeKeys(p + L".bak", bytes)) std::filesystem::remove(fsPath(p + L".bak"), ec);
    }
    if (same) return !badName;
    if (backup == Backup::Previous && previous.whole() && !old.empty()) writeKeys(p + L".bak", old);
    if (!writeKeys(p, bytes)) {
        DayLog::write("Ключи API не сохранены: не удалось записать keys.dat", true);
        return false;
    }
    return !badName;
}

std::string KeyFile::get(const std::string& name) {
    load();
    std::lock_guard<std::mutex> lock(mu);
    const auto it = entries.find(name);
    return it == entries.end() ? std::string() : it->second;
}

bool KeyFile::set(const std::string& name, const std::string& value) {
    load();
    std::optional<std::string> before;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (const auto it = entries.find(name); it != entries.end()) before = it->second;
        if (value.empty())
            entries.erase(name);
        else
            entries[name] = value;
    }
    if (save()) return true;
    std::lock_guard<std::mutex> lock(mu);
    if (before)
        entries[name] = *before;
    else
        entries.erase(name);
    return false;
}

bool KeyFile::has(const KeySpec& row) {
    load();
    std::lock_guard<std::mutex> lock(mu);
    for (const KeyField& f : row.fields) {
        const auto it = entries.find(row.entry(f.id));
        if (it != entries.end() && !it->second.empty()) return true;
    }
    return false;
}

bool KeyFile::erase(const KeySpec& row) {
    load();
    const std::string head = row.prefix + ".";
    std::map<std::string, std::string> removed;
    {
        std::lock_guard<std::mutex> lock(mu);
        for (auto it = entries.lower_bound(head); it != entries.end() && it->first.compare(0, head.size(), head) == 0;)
            removed.insert(entries.extract(it++));
    }
    if (save()) return true;
    std::lock_guard<std::mutex> lock(mu);
    for (auto& [name, value] : removed) entries.emplace(name, std::move(value));
    return false;
}

bool KeyFile::keepInMemory(const std::string& prefix, bool inMemory) {
    load();   // the keys must be in memory before the file loses them
    {
        std::lock_guard<std::mutex> lock(mu);
        if (inMemory)
            memOnly.insert(prefix);
        else
            memOnly.erase(prefix);
    }
    return write(inMemory ? Backup::New : Backup::Previous);
}

std::shared_ptr<KeysInMemory> keyFileKeysInMemory() { return std::make_shared<FileKeysInMemory>(); }

void installKeyFileHooks(Journal& journal) {
    keyFileJournalHook = [&journal](const std::string& text) { journal.add(text, true, false, {}); };
    setKeysInMemory(keyFileKeysInMemory());
}
