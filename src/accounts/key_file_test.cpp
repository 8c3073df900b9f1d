#include "accounts/key_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/sealed.h"
#include "net/proxies.h"
#include "temp_data_dir.h"
#include "venues/exchange_keys.h"

namespace {

const char unreadLine[] =
    "! Не удалось расшифровать ключи API из keys.dat (другой пользователь Windows, другой компьютер или файл "
    "повреждён): они не загружены и остаются в файле без изменений\r\n";

using Entries = std::map<std::string, std::string>;

// A fresh key file in a data folder of the test's own; the hooks go back after.
struct Keys : ::testing::Test {
    std::unique_ptr<TempDataDir> dir;
    std::vector<std::string> journal;
    decltype(keyFileJournalHook) savedJournal = keyFileJournalHook;
    decltype(keysWriteHook) savedWrite = keysWriteHook;

    void SetUp() override {
        dayLog().close();
        dir = std::make_unique<TempDataDir>();
#ifndef _WIN32
        useTestSealer("tester");
#endif
        forget();
        keyFileJournalHook = [this](const std::string& t) { journal.push_back(t); };
    }
    void TearDown() override {
        forget();
        keyFileJournalHook = savedJournal;
        keysWriteHook = savedWrite;
        setKeysInMemory(nullptr);
#ifndef _WIN32
        stopTestSealer();
#endif
        dayLog().close();
        dir.reset();
    }
    // As after a restart: nothing in memory, keys.dat not read yet.
    static void forget() {
        KeyFile& kf = keyFile();
        std::lock_guard<std::mutex> lock(kf.mu);
        kf.memOnly.clear();
        kf.entries.clear();
        kf.unread.clear();
        kf.loaded = false;
    }
    static void put(const std::string& name, const std::string& value) {
        KeyFile& kf = keyFile();
        kf.load();
        std::lock_guard<std::mutex> lock(kf.mu);
        kf.entries[name] = value;
    }
    static Entries entries() {
        std::lock_guard<std::mutex> lock(keyFile().mu);
        return keyFile().entries;
    }
    static Entries reloaded() {
        forget();
        keyFile().load();
        return entries();
    }
    static std::string file(const wchar_t* suffix = L"") { return readFile(KeyFile::path() + suffix); }
    // The plain text inside keys.dat.
    static std::string fileText() {
        const std::string f = file();
        const Bytes clear = unseal(Bytes(f.begin(), f.end()));
        return std::string(clear.begin(), clear.end());
    }
    static std::string sealedText(const std::string& text) {
        const Bytes b = seal(Bytes(text.begin(), text.end()), sealKeysDescription);
        return std::string(b.begin(), b.end());
    }
    std::string logText() { return dir->logText(); }
    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    static const KeySpec& row(const char* prefix) {
        for (const KeySpec& s : keySpecs())
            if (s.prefix == prefix) return s;
        throw std::runtime_error(prefix);
    }
};

}  // namespace

// A keys.dat that does not unseal looked like "no keys": the next save wrote
// the file without them and the second one overwrote the backup as well.
TEST_F(Keys, DamagedFileIsKeptThroughSaves) {
    const std::string damaged = "not a sealed text";
    ASSERT_TRUE(writeFileAtomic(KeyFile::path(), damaged));
    keyFile().load();
    EXPECT_TRUE(keyFile().save());
    EXPECT_TRUE(keyFile().save());
    EXPECT_EQ(file(), damaged);
    EXPECT_FALSE(std::filesystem::exists(fsPath(KeyFile::path() + L".bak")));
    EXPECT_EQ(count(logText(), unreadLine), 1u);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0] + "\r\n", std::string(unreadLine).substr(2));

    // A key typed now is stored beside the sealed text, which stays inside.
    EXPECT_TRUE(keyFile().set("BINANCE.key", "k"));
    EXPECT_EQ(reloaded(), (Entries{{"BINANCE.key", "k"}}));
    std::lock_guard<std::mutex> lock(keyFile().mu);
    ASSERT_EQ(keyFile().unread.size(), 1u);
    EXPECT_EQ(keyFile().unread[0], Bytes(damaged.begin(), damaged.end()));
}

TEST_F(Keys, ZeroByteFileIsAnEmptyStore) {
    ASSERT_TRUE(writeFileAtomic(KeyFile::path(), ""));
    keyFile().load();
    {
        std::lock_guard<std::mutex> lock(keyFile().mu);
        EXPECT_TRUE(keyFile().unread.empty());
        EXPECT_TRUE(keyFile().entries.empty());
    }
    EXPECT_TRUE(keyFile().set("KRAKEN.key", "k"));
    EXPECT_EQ(fileText(), "KRAKEN.key\tk\n");
    EXPECT_FALSE(std::filesystem::exists(fsPath(KeyFile::path() + L".bak")));   // nothing worth a copy
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(logText().find("keys.dat"), std::string::npos);
}

#ifndef _WIN32
// Another Windows user, or the data-protection service down while the file
// was read: the keys come back where the file unseals again, together with
// those typed meanwhile.
TEST_F(Keys, UnsealableKeysComeBackWithTheKeysTypedMeanwhile) {
    struct Case {
        const char* name;
        const char* readingUser;   // nullptr: the service is down
    };
    const Case cases[] = {{"another user", "someone else"}, {"service down", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useTestSealer("tester");
        forget();
        std::filesystem::remove(fsPath(KeyFile::path()));
        std::filesystem::remove(fsPath(KeyFile::path() + L".bak"));
        put("BINANCE.key", "old key");
        ASSERT_TRUE(keyFile().save());
        const std::string sealed = file();

        forget();
        if (c.readingUser)
            useTestSealer(c.readingUser);
        else
            stopTestSealer();
        keyFile().load();
        EXPECT_TRUE(entries().empty());
        if (c.readingUser) {
            EXPECT_TRUE(keyFile().save());   // nothing new: the file stays as it was
            EXPECT_EQ(file(), sealed);
        } else {
            useTestSealer("tester");   // the service is back
        }
        put("KRAKEN.key", "new key");
        EXPECT_TRUE(keyFile().save());
        EXPECT_TRUE(keyFile().save());

        useTestSealer(c.readingUser ? c.readingUser : "tester");
        Entries got = reloaded();
        EXPECT_EQ(got["KRAKEN.key"], "new key");
        if (!c.readingUser) {
            EXPECT_EQ(got["BINANCE.key"], "old key");
        }
        useTestSealer("tester");
        if (c.readingUser) {
            // Written by the other user: the tester's own keys still inside.
            EXPECT_TRUE(reloaded().empty());
            useTestSealer(c.readingUser);
            forget();
            keyFile().load();
            std::lock_guard<std::mutex> lock(keyFile().mu);
            ASSERT_EQ(keyFile().unread.size(), 1u);
            EXPECT_EQ(keyFile().unread[0], Bytes(sealed.begin(), sealed.end()));
        }
    }
}
#endif

// Values are written escaped (backslash, "\n", "\t"), so any text reads back,
// and a value that starts like an earlier version's hex form stays itself.
TEST_F(Keys, ValuesOfAnyTextReadBack) {
    const Entries values = {
        {"BINANCE.key", "plain"},
        {"BINANCE.pem", "-----BEGIN-----\nline\r\n-----END-----\n"},
        {"BINANCE.secret", "a\tb\nc\\d"},
        {"BINANCE.esc", "\x1b" "61"},
        {"BINANCE.slashes", "\\n\\t\\\\"},
        {"BINANCE.tail", "ends in \\"},
        {"HL.seed", "слово слово\tслово"},
    };
    for (const auto& [k, v] : values) put(k, v);
    ASSERT_TRUE(keyFile().save());
    EXPECT_EQ(reloaded(), values);
    const std::string text = fileText();
    EXPECT_NE(text.find("BINANCE.secret\ta\\tb\\nc\\\\d\n"), std::string::npos) << text;
    EXPECT_NE(text.find("BINANCE.esc\t\\\x1b" "61\n"), std::string::npos) << text;
    EXPECT_EQ(count(text, "\n"), values.size());
}

// The file a reader of the plain format writes or an earlier version left.
TEST_F(Keys, ForeignAndEarlierFormsRead) {
    const std::string text =
        "BYBIT.key\tk1\n"
        "BYBIT.secret\ts\\x\\\n"              // an unknown escape gives the character; a final backslash stays
        "no tab here\n"                        // skipped
        "BYBIT.key\tk2\n"                      // a later duplicate wins
        "\tnameless\n"
        "OKX.pass\t\x1b" "610962\n"            // earlier versions: ESC and hex
        "OKX.key\t\x1b" "6g\n"                 // not hex: taken as it stands
        "\x1bnext\tx\n"                        // ESC names are the file's own lines, not entries
        "GATE.key\tlast line without LF";
    ASSERT_TRUE(writeFileAtomic(KeyFile::path(), sealedText(text)));
    EXPECT_EQ(reloaded(), (Entries{{"BYBIT.key", "k2"},
                                   {"BYBIT.secret", "sx\\"},
                                   {"OKX.pass", "a\tb"},
                                   {"OKX.key", "\x1b" "6g"},
                                   {"GATE.key", "last line without LF"}}));
    EXPECT_TRUE(keyFile().set("GATE.secret", "s"));   // such a name failed every later save
}

TEST_F(Keys, EmptyValueRemovesTheEntryAtTheSameSave) {
    ASSERT_TRUE(keyFile().set("MEXC.key", "k"));
    ASSERT_TRUE(keyFile().set("MEXC.secret", "s"));
    ASSERT_TRUE(keyFile().set("MEXC.key", ""));
    EXPECT_EQ(fileText(), "MEXC.secret\ts\n");
    EXPECT_EQ(keyFile().get("MEXC.key"), "");
    EXPECT_EQ(entries().count("MEXC.key"), 0u);

    // The connectors' access does the same.
    KeyStore ks = keyFileStore();
    ks.set("MEXC.secret", "");
    ks.set("MEXC.key", "k3");
    EXPECT_EQ(ks.get("MEXC.key"), "k3");
    EXPECT_EQ(reloaded(), (Entries{{"MEXC.key", "k3"}}));
}

TEST_F(Keys, HasAndEraseGoByTheSpecsFields) {
    const KeySpec& okx = row("OKX");
    EXPECT_FALSE(keyFile().has(okx));
    put("OKX.other", "not a field of the key row");
    put("OKXX.key", "another prefix");
    EXPECT_FALSE(keyFile().has(okx));
    ASSERT_TRUE(keyFile().set("OKX.pass", "p"));
    EXPECT_TRUE(keyFile().has(okx));
    EXPECT_FALSE(keyFile().has(row("BINANCE")));
    put("OKX", "no point: not of the prefix");
    ASSERT_TRUE(keyFile().erase(okx));
    EXPECT_FALSE(keyFile().has(okx));
    EXPECT_EQ(reloaded(), (Entries{{"OKXX.key", "another prefix"}, {"OKX", "no point: not of the prefix"}}));
}

// A failed save used to leave the new secret in memory while the file kept
// the old one: the field said "refused" but the connectors used the new key.
TEST_F(Keys, FailedSaveKeepsMemoryEqualToTheFile) {
    ASSERT_TRUE(keyFile().set("BINGX.key", "old"));
    ASSERT_TRUE(keyFile().set("BINGX.secret", "s"));
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::function<bool()> change;
    };
    const Case cases[] = {
        {"write fails", [] { keysWriteHook = [](const std::wstring&, std::string_view) { return false; }; },
         [] { return keyFile().set("BINGX.key", "new"); }},
        {"write fails on erase", [] { keysWriteHook = [](const std::wstring&, std::string_view) { return false; }; },
         [] { return keyFile().erase(row("BINGX")); }},
        {"name cannot be stored", [] {}, [] { return keyFile().set("BINGX.bad\tname", "x"); }},
#ifndef _WIN32
        {"sealing fails", [] { stopTestSealer(); }, [] { return keyFile().set("BINGX.key", "new"); }},
#endif
    };
    const std::string before = fileText();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        EXPECT_FALSE(c.change());
        keysWriteHook = nullptr;
#ifndef _WIN32
        useTestSealer("tester");
#endif
        EXPECT_EQ(entries(), (Entries{{"BINGX.key", "old"}, {"BINGX.secret", "s"}}));
        EXPECT_EQ(fileText(), before);
    }
    const std::string log = logText();
    EXPECT_NE(log.find("! Ключи API не сохранены: не удалось записать keys.dat"), std::string::npos);
    EXPECT_NE(log.find("! Ключ API с недопустимым именем"), std::string::npos);
#ifndef _WIN32
    EXPECT_NE(log.find("! Ключи API не сохранены: не удалось зашифровать, keys.dat не изменён"), std::string::npos);
#endif
}

// Sealing and writing take long; the store's users must not wait on them.
TEST_F(Keys, SaveWritesWithTheStoreUnlocked) {
    put("BINANCE.key", "k");
    ASSERT_TRUE(keyFile().save());
    put("BINANCE.key", "k2");
    int writes = 0;
    bool locked = false;
    keysWriteHook = [&](const std::wstring& path, std::string_view bytes) {
        ++writes;
        if (keyFile().mu.try_lock())
            keyFile().mu.unlock();
        else
            locked = true;
        return writeFileAtomic(path, bytes);
    };
    EXPECT_TRUE(keyFile().save());
    keysWriteHook = nullptr;
    EXPECT_EQ(writes, 2);   // the backup, then the file
    EXPECT_FALSE(locked);
    EXPECT_EQ(reloaded().at("BINANCE.key"), "k2");
    EXPECT_EQ(readFile(KeyFile::path() + L".bak").empty(), false);
}

// What the proxy settings' "keys on disk" switch does through the key file.
TEST_F(Keys, MemoryOnlyPrefixIsAbsentFromTheFile) {
    put("BINANCE.key", "memory-only-key");
    put("BINANCE.secret", "memory-only-secret");
    put("KRAKEN.key", "k2");
    ASSERT_TRUE(keyFile().save());
    forget();   // the switch loads the stored keys before the file loses them
    std::shared_ptr<KeysInMemory> keys = keyFileKeysInMemory();
    EXPECT_TRUE(keys->keep("BINANCE", true));
    EXPECT_TRUE(keys->contains("BINANCE"));
    EXPECT_EQ(keys->names(), std::vector<std::string>{"BINANCE"});
    EXPECT_EQ(keyFile().get("BINANCE.key"), "memory-only-key");   // still there for the run
    EXPECT_TRUE(keyFile().set("BINANCE.key", "typed later"));
    EXPECT_EQ(fileText(), "KRAKEN.key\tk2\n");
    EXPECT_EQ(file().find("BINANCE"), std::string::npos);
    // The copy of the previous file held them: it is gone with the switch.
    EXPECT_EQ(file(L".bak").find("memory-only"), std::string::npos);
    EXPECT_TRUE(keyFile().keepInMemory("BINANCE", true));
    EXPECT_EQ(file(L".bak").find("memory-only"), std::string::npos);

    Entries stored = reloaded();   // a restart: the names come back from proxies.txt, the keys do not
    EXPECT_EQ(stored, (Entries{{"KRAKEN.key", "k2"}}));
    keys->add({"BINANCE"});
    put("BINANCE.key", "k1");
    EXPECT_TRUE(keys->keep("BINANCE", false));
    EXPECT_FALSE(keys->contains("BINANCE"));
    EXPECT_EQ(reloaded().at("BINANCE.key"), "k1");
}

// Whatever lies in keys.dat, loading and saving never crash, and nothing
// that was read is lost: what loads after a save is what loaded before.
TEST_F(Keys, CutForeignOrGarbageFilesNeverCrashNorLoseKeys) {
    std::mt19937 rng(12345);
    auto noise = [&rng](std::size_t n, const std::string& alphabet) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
        return s;
    };
    std::string bytes256;
    for (int i = 0; i < 256; ++i) bytes256 += static_cast<char>(i);
    const std::string good = sealedText("BINANCE.key\tk\nOKX.pass\ta\\tb\n");
    std::string nested = sealedText("HL.seed\tdeep\n");
    for (int depth = 0; depth < 10; ++depth) {
        std::string hex;
        for (unsigned char b : nested) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
        nested = sealedText("L" + std::to_string(depth) + ".key\tv\n\x1bsealed\t" + hex + "\n");
    }
    struct File {
        std::string name;
        std::string bytes;
        bool deep = false;   // carried texts past the read depth come up a level at each save
    };
    std::vector<File> files = {
        {"garbage bytes", noise(300, bytes256)},
        {"sealed garbage", sealedText(noise(2000, "ab.\t\n\\\x1b" "0f"))},
        {"sealed binary", sealedText(noise(500, bytes256))},
        {"sealed bad carried lines", sealedText("\x1bsealed\tzz\n\x1bsealed\t0\n\x1bsealed\t\nA.key\tv\n")},
        {"nested deeper than read", nested, true},
        {"one LF", "\n"},
    };
    for (std::size_t cut = 0; cut < good.size(); cut += 1 + good.size() / 40)
        files.push_back({"cut at " + std::to_string(cut), good.substr(0, cut)});
#ifndef _WIN32
    useTestSealer("someone else");
    files.push_back({"another user's", sealedText("BINANCE.key\tforeign\n")});
    useTestSealer("tester");
#endif
    // Many small files: written plainly, without the atomic writer's flushes.
    keysWriteHook = [](const std::wstring& path, std::string_view bytes) {
        std::ofstream out(fsPath(path), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out.flush());
    };
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        forget();
        ASSERT_TRUE(keysWriteHook(KeyFile::path(), f.bytes));
        keyFile().load();
        const Entries first = entries();
        std::vector<Bytes> unreadFirst;
        {
            std::lock_guard<std::mutex> lock(keyFile().mu);
            unreadFirst = keyFile().unread;
        }
        keyFile().get("BINANCE.key");
        for (const KeySpec& s : keySpecs()) keyFile().has(s);
        ASSERT_TRUE(keyFile().save());
        Entries firstNonEmpty;
        for (const auto& [k, v] : first)
            if (!v.empty() && k.find_first_of("\t\n") == std::string::npos && k[0] != '\x1b') firstNonEmpty[k] = v;
        const Entries after = reloaded();
        for (const auto& [k, v] : firstNonEmpty) EXPECT_EQ(after.count(k) ? after.at(k) : "(lost)", v) << k;
        if (f.deep) continue;
        EXPECT_EQ(after, firstNonEmpty);
        std::lock_guard<std::mutex> lock(keyFile().mu);
        EXPECT_EQ(keyFile().unread, unreadFirst);
    }
}

// No text of any secret reaches the day log or the journal, on any path.
TEST_F(Keys, NoSecretInAnyLogLine) {
    const std::vector<std::string> secrets = {"SECRET-one-7f3a", "SECRET-two-9c1e", "SECRET-three-22d0"};
    ASSERT_TRUE(keyFile().set("BINANCE.key", secrets[0]));
    EXPECT_FALSE(keyFile().set("BINANCE.bad\nname", secrets[1]));
    keysWriteHook = [](const std::wstring&, std::string_view) { return false; };
    EXPECT_FALSE(keyFile().set("BINANCE.secret", secrets[2]));
    keysWriteHook = nullptr;
    keyFile().keepInMemory("BINANCE", true);
    keyFile().keepInMemory("BINANCE", false);
    const std::string stored = file();
    forget();
    ASSERT_TRUE(writeFileAtomic(KeyFile::path(), "x" + stored));   // no longer unseals
    keyFile().load();
    ASSERT_TRUE(keyFile().set("KRAKEN.key", secrets[2]));
    ASSERT_FALSE(journal.empty());
    const std::string log = logText();
    ASSERT_NE(log.find("! Ключ API с недопустимым именем"), std::string::npos);
    for (const std::string& s : secrets) {
        EXPECT_EQ(log.find(s), std::string::npos) << s;
        for (const std::string& j : journal) EXPECT_EQ(j.find(s), std::string::npos) << s;
    }
}

// A keys.dat far larger than keys ever are is not read as keys; the first
// save keeps it aside rather than writing over it.
TEST_F(Keys, OversizeFileIsKeptAsideBeforeTheFirstSave) {
    const std::string big(maxKeysFileBytes + 1, 'x');
    ASSERT_TRUE(writeFileAtomic(KeyFile::path(), big));
    keyFile().load();
    EXPECT_TRUE(entries().empty());
    ASSERT_TRUE(keyFile().set("GATE.key", "k"));
    EXPECT_EQ(reloaded(), (Entries{{"GATE.key", "k"}}));
    const std::wstring kept = keptAsideAs(KeyFile::path());
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(readFile(kept), big);
    EXPECT_NE(logText().find("keys.dat: файл есть, но не читается"), std::string::npos);
}

// Key checks, workers and the UI thread use the file at once: every change
// reaches keys.dat, and a save never writes an older copy over a newer one.
TEST_F(Keys, ChangesFromSeveralThreadsAllReachTheFile) {
    keysWriteHook = [](const std::wstring& path, std::string_view bytes) {
        std::ofstream out(fsPath(path), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out.flush());
    };
    const char* prefixes[] = {"BINANCE", "OKX", "GATE", "HTX"};
    std::vector<std::thread> threads;
    for (const char* prefix : prefixes)
        threads.emplace_back([prefix] {
            for (int i = 0; i < 8; ++i) {
                const std::string name = std::string(prefix) + ".f" + std::to_string(i);
                EXPECT_TRUE(keyFile().set(name, "v" + std::to_string(i)));
                EXPECT_EQ(keyFile().get(name), "v" + std::to_string(i));
                keyFile().has(keySpecs()[0]);
            }
        });
    for (std::thread& t : threads) t.join();
    const Entries got = reloaded();
    EXPECT_EQ(got.size(), std::size(prefixes) * 8);
    EXPECT_EQ(got.at("HTX.f7"), "v7");
}
