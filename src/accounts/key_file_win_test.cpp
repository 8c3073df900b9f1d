// The key file with the real data-protection API.
#include <gtest/gtest.h>

#include "accounts/key_file.h"
#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/sealed.h"
#include "temp_data_dir.h"

namespace {

void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void putBlock(std::string& out, std::size_t n, uint8_t seed) {
    putU32(out, static_cast<uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(seed + i * 31);
}

// A text as Windows seals it for a user whose master key this account does
// not have (another user, another computer): well formed, never unsealable here.
std::string sealedForAnotherUser() {
    std::string b;
    putU32(b, 1);                                                   // blob version
    const uint8_t provider[16] = {0xd0, 0x8c, 0x9d, 0xdf, 0x01, 0x15, 0xd1, 0x11,
                                  0x8c, 0x7a, 0x00, 0xc0, 0x4f, 0xc2, 0x97, 0xeb};
    b.append(reinterpret_cast<const char*>(provider), 16);
    putU32(b, 1);                                                   // master key version
    for (int i = 0; i < 16; ++i) b += static_cast<char>(0x5a ^ (i * 7));   // a master key this account lacks
    putU32(b, 0);                                                   // flags
    const std::u16string desc = u"VantrelDovarin keys";
    putU32(b, static_cast<uint32_t>((desc.size() + 1) * 2));
    for (char16_t c : desc) b += static_cast<char>(c & 0xFF), b += static_cast<char>(c >> 8);
    b += std::string(2, '\0');
    putU32(b, 0x6610);                                              // AES-256
    putU32(b, 256);
    putBlock(b, 32, 3);                                             // salt
    putU32(b, 0);                                                   // HMAC key
    putU32(b, 0x800e);                                              // SHA-512
    putU32(b, 512);
    putBlock(b, 32, 9);                                             // HMAC2 key
    putBlock(b, 64, 17);                                            // the sealed text
    putBlock(b, 64, 41);                                            // signature
    return b;
}

struct KeysWin : ::testing::Test {
    std::unique_ptr<TempDataDir> dir;
    std::vector<std::string> journal;
    decltype(keyFileJournalHook) savedJournal = keyFileJournalHook;

    void SetUp() override {
        dayLog().close();
        dir = std::make_unique<TempDataDir>();
        forget();
        keyFileJournalHook = [this](const std::string& t) { journal.push_back(t); };
    }
    void TearDown() override {
        forget();
        keyFileJournalHook = savedJournal;
        dayLog().close();
        dir.reset();
    }
    static void forget() {
        std::lock_guard<std::mutex> lock(keyFile().mu);
        keyFile().entries.clear();
        keyFile().unread.clear();
        keyFile().memOnly.clear();
        keyFile().loaded = false;
    }
    static std::map<std::string, std::string> reloaded() {
        forget();
        keyFile().load();
        std::lock_guard<std::mutex> lock(keyFile().mu);
        return keyFile().entries;
    }
};

TEST_F(KeysWin, EscapedValuesRoundTripThroughTheRealSeal) {
    const std::string value = "tab\there\nline\\slash";
    ASSERT_TRUE(keyFile().set("BINANCE.secret", value));
    ASSERT_TRUE(keyFile().set("BINANCE.key", "k"));
    const std::string f = readFile(KeyFile::path());
    EXPECT_EQ(f.find("BINANCE"), std::string::npos);   // sealed, not plain
    const Bytes clear = unseal(Bytes(f.begin(), f.end()));
    EXPECT_EQ(std::string(clear.begin(), clear.end()), "BINANCE.key\tk\nBINANCE.secret\ttab\\there\\nline\\\\slash\n");
    EXPECT_EQ(reloaded(), (std::map<std::string, std::string>{{"BINANCE.key", "k"}, {"BINANCE.secret", value}}));
}

// keys.dat copied from another Windows user: nothing loads, the user is told
// once, and the foreign sealed text stays inside the file through the saves.
TEST_F(KeysWin, TextSealedForAnotherUserIsCarriedThroughSaves) {
    const std::string foreign = sealedForAnotherUser();
    ASSERT_TRUE(unseal(Bytes(foreign.begin(), foreign.end())).empty());
    ASSERT_TRUE(writeFileAtomic(KeyFile::path(), foreign));
    keyFile().load();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].rfind("Не удалось расшифровать ключи API из keys.dat", 0), 0u);
    EXPECT_TRUE(keyFile().get("BINANCE.key").empty());
    EXPECT_TRUE(keyFile().save());
    EXPECT_EQ(readFile(KeyFile::path()), foreign);   // nothing new: the file as it was
    ASSERT_TRUE(keyFile().set("KRAKEN.key", "mine"));
    ASSERT_TRUE(keyFile().set("KRAKEN.secret", "s"));
    EXPECT_EQ(reloaded(), (std::map<std::string, std::string>{{"KRAKEN.key", "mine"}, {"KRAKEN.secret", "s"}}));
    std::lock_guard<std::mutex> lock(keyFile().mu);
    ASSERT_EQ(keyFile().unread.size(), 1u);
    EXPECT_EQ(keyFile().unread[0], Bytes(foreign.begin(), foreign.end()));
    EXPECT_EQ(journal.size(), 2u);   // once per run
}

}  // namespace
