#include "accounts/key_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/sealed.h"
#include "net/proxies.h"
#include "temp_data_dir.h"

namespace {

const char unreadLine[] =
    "! Не удалось расшифровать ключи API из keys.dat (другой пользователь Windows, другой компьютер или файл "
    "повреждён): они не загружены и остаются в файле без изменений\r\n";

// A fresh store in a data folder of the test's own; the hooks go back after.
struct Keys : ::testing::Test {
    std::unique_ptr<TempDataDir> dir;
    std::vector<std::string> journal;
    decltype(keyStoreJournalHook) savedJournal = keyStoreJournalHook;
    decltype(keysWriteHook) savedWrite = keysWriteHook;

    void SetUp() override {
        dayLog().close();
        dir = std::make_unique<TempDataDir>();
#ifndef _WIN32
        useTestSealer("tester");
#endif
        forget();
        keyStoreJournalHook = [this](const std::string& t) { journal.push_back(t); };
    }
    void TearDown() override {
        forget();
        keyStoreJournalHook = savedJournal;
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
        KeyStore& ks = keyStore();
        std::lock_guard<std::mutex> lock(ks.mu);
        ks.keysInMemory.clear();
        ks.entries.clear();
        ks.unread.clear();
        ks.loaded = false;
    }
    static void put(const std::string& name, const std::string& value) {
        KeyStore& ks = keyStore();
        std::lock_guard<std::mutex> lock(ks.mu);
        ks.entries[name] = value;
    }
    static std::map<std::string, std::string> reloaded() {
        forget();
        KeyStore& ks = keyStore();
        ks.load();
        std::lock_guard<std::mutex> lock(ks.mu);
        return ks.entries;
    }
    static std::string file(const wchar_t* suffix = L"") { return readFile(KeyStore::path() + suffix); }
    std::string logText() { return dir->logText(); }
    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
};

}  // namespace

// A keys.dat that does not unseal looked like "no keys": the next save wrote
// the file without them and the second one overwrote the backup as well.
TEST_F(Keys, DamagedFileIsKeptThroughSaves) {
    const std::string damaged = "not a sealed text";
    ASSERT_TRUE(writeFileAtomic(KeyStore::path(), damaged));
    keyStore().load();
    EXPECT_TRUE(keyStore().save());
    EXPECT_TRUE(keyStore().save());
    EXPECT_EQ(file(), damaged);
    EXPECT_FALSE(std::filesystem::exists(fsPath(KeyStore::path() + L".bak")));
    EXPECT_EQ(count(logText(), unreadLine), 1u);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0] + "\r\n", std::string(unreadLine).substr(2));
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
        std::filesystem::remove(fsPath(KeyStore::path()));
        std::filesystem::remove(fsPath(KeyStore::path() + L".bak"));
        put("Binance.key", "old key");
        ASSERT_TRUE(keyStore().save());
        const std::string sealed = file();

        forget();
        if (c.readingUser)
            useTestSealer(c.readingUser);
        else
            stopTestSealer();
        keyStore().load();
        {
            std::lock_guard<std::mutex> lock(keyStore().mu);
            EXPECT_TRUE(keyStore().entries.empty());
        }
        if (c.readingUser) {
            EXPECT_TRUE(keyStore().save());   // nothing new: the file stays as it was
            EXPECT_EQ(file(), sealed);
        } else {
            useTestSealer("tester");   // the service is back
        }
        put("Kraken.key", "new key");
        EXPECT_TRUE(keyStore().save());
        EXPECT_TRUE(keyStore().save());

        useTestSealer(c.readingUser ? c.readingUser : "tester");
        std::map<std::string, std::string> got = reloaded();
        EXPECT_EQ(got["Kraken.key"], "new key");
        if (!c.readingUser) EXPECT_EQ(got["Binance.key"], "old key");
        useTestSealer("tester");
        if (c.readingUser) {
            // Written by the other user: the tester's own keys still inside.
            EXPECT_TRUE(reloaded().empty());
            useTestSealer(c.readingUser);
            forget();
            keyStore().load();
            std::lock_guard<std::mutex> lock(keyStore().mu);
            ASSERT_EQ(keyStore().unread.size(), 1u);
            EXPECT_EQ(keyStore().unread[0], Bytes(sealed.begin(), sealed.end()));
        }
    }
}
#endif

// A value holding a line break was left out while the save reported success.
TEST_F(Keys, ValuesOfAnyTextReadBack) {
    const std::map<std::string, std::string> values = {
        {"Binance.key", "plain"},
        {"Binance.pem", "-----BEGIN-----\nline\r\n-----END-----\n"},
        {"Binance.esc", "\x1b" "61"},   // looks like an escaped value
        {"Binance.tab", "a\tb"},
        {"Binance.empty", ""},
    };
    for (const auto& [k, v] : values) put(k, v);
    ASSERT_TRUE(keyStore().save());
    EXPECT_EQ(reloaded(), values);
}

TEST_F(Keys, NameThatCannotBeStoredFailsTheSave) {
    put("Binance.key", "k");
    put("Bad\tname", "x");
    EXPECT_FALSE(keyStore().save());
    const std::map<std::string, std::string> got = reloaded();
    EXPECT_EQ(got.count("Bad\tname"), 0u);
    EXPECT_EQ(got.at("Binance.key"), "k");
    EXPECT_NE(logText().find("! Ключ API с недопустимым именем"), std::string::npos);
}

// Sealing and writing take long; the store's users must not wait on them.
TEST_F(Keys, SaveWritesWithTheStoreUnlocked) {
    put("Binance.key", "k");
    ASSERT_TRUE(keyStore().save());
    put("Binance.key", "k2");
    int writes = 0;
    bool locked = false;
    keysWriteHook = [&](const std::wstring& path, std::string_view bytes) {
        ++writes;
        if (keyStore().mu.try_lock())
            keyStore().mu.unlock();
        else
            locked = true;
        return writeFileAtomic(path, bytes);
    };
    EXPECT_TRUE(keyStore().save());
    keysWriteHook = nullptr;
    EXPECT_EQ(writes, 2);   // the backup, then the file
    EXPECT_FALSE(locked);
    EXPECT_EQ(reloaded().at("Binance.key"), "k2");
}

// What the proxy settings' "keys on disk" switch does through the key store.
TEST_F(Keys, KeysKeptInMemoryLeaveTheFile) {
    put("Binance.key", "k1");
    put("Kraken.key", "k2");
    ASSERT_TRUE(keyStore().save());
    forget();   // the switch loads the stored keys before the file loses them
    std::shared_ptr<KeysInMemory> keys = keyStoreKeysInMemory();
    EXPECT_TRUE(keys->keep("Binance", true));
    EXPECT_TRUE(keys->contains("Binance"));
    EXPECT_EQ(keys->names(), std::vector<std::string>{"Binance"});
    {
        std::lock_guard<std::mutex> lock(keyStore().mu);
        EXPECT_EQ(keyStore().entries.at("Binance.key"), "k1");
    }
    std::map<std::string, std::string> stored = reloaded();
    EXPECT_EQ(stored.count("Binance.key"), 0u);
    EXPECT_EQ(stored.at("Kraken.key"), "k2");
    put("Binance.key", "k1");
    EXPECT_TRUE(keys->keep("Binance", false));
    EXPECT_FALSE(keys->contains("Binance"));
    EXPECT_EQ(reloaded().at("Binance.key"), "k1");
}
