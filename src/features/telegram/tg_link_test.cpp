/*
 * Covers the link code, from its digits to its expiry, and the two buttons that open a bot page.
 * Hooks stand in for the random source, the clock and the shell, so the results are exact and no
 * page is opened. These hooks, the code and the bot's name are globals, so each test puts back or
 * clears what it changed.
 */
#include "features/telegram/tg_link.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/data_folder.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "features/telegram/tg_hooks.h"
#include "settings/tg_bot_state.h"
#include "temp_data_dir.h"
#include "ui/text_table.h"

namespace {

void clearJournal() {
    std::lock_guard<std::mutex> lock(appJournal.mu);
    appJournal.entries.clear();
}

std::vector<JournalEntry> journalEntries() {
    // Returns a copy made under the lock, so the checks can read it after the mutex is released.
    std::lock_guard<std::mutex> lock(appJournal.mu);
    return {appJournal.entries.begin(), appJournal.entries.end()};
}

}  // namespace

TEST(TgLink, LinkCodeIsSixDigitsOfTheRandomValue) {
    // Covers the leading zeros, the wrap at one million and the largest 32-bit value.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "000000"}, {5, "000005"}, {999999, "999999"}, {1000000, "000000"},
        {1234567, "234567"}, {4294967295u, "967295"},
    };
    for (const auto& [r, text] : cases) EXPECT_EQ(linkCodeText(r), text) << r;

    tgHooks.random = [] { return 42000017u; };
    tgHooks.nowMs = [] { return int64_t{777}; };
    const std::string code = tgNewLinkCode();
    // The hooks are reset before the checks, so later tests get the real clock and random source
    // even when one of these fails.
    tgHooks = TgHooks{};
    // 42000017 mod 1000000 is 17, padded to six digits.
    EXPECT_EQ(code, "000017");
    EXPECT_EQ(tgLinkCode, "000017");
    EXPECT_EQ(tgLinkCodeMs, 777);
    tgLinkCode.clear();
}

TEST(TgLink, LinkCodeFromTheSystemSourceHasSixDigits) {
    // No hook is set, so the value is unpredictable and only its length and digits can be checked.
    const std::string code = tgNewLinkCode();
    tgLinkCode.clear();
    ASSERT_EQ(code.size(), 6u);
    for (char c : code) EXPECT_TRUE(c >= '0' && c <= '9') << code;
}

// A code made at 10:00:00 is taken at 10:10:00 and no longer from 10:10:00.001.
TEST(TgLink, LinkCodeLivesTenMinutes) {
    const int64_t made = 36'000'000;
    tgLinkCode = "012345";
    tgLinkCodeMs = made;
    EXPECT_TRUE(tgLinkCodeLive(made));
    // The limit itself still counts as live; one millisecond more does not.
    EXPECT_TRUE(tgLinkCodeLive(made + 600'000));
    EXPECT_FALSE(tgLinkCodeLive(made + 600'001));
    tgLinkCode.clear();
    // With no code stored, even the moment of its making is not live.
    EXPECT_FALSE(tgLinkCodeLive(made));
}

// The bot's name comes from Telegram's reply and ends up in a shell call:
// only a plain user name makes an address.
TEST(TgLink, OwnBotAddressOnlyForAPlainUserName) {
    // The name with a zero byte is built with an explicit length, since a plain literal would end
    // at that byte and pass as "bot".
    const std::pair<std::string, bool> cases[] = {
        {"my_test_bot", true},
        {"MyBot123", true},
        {"a", true},
        {std::string(32, 'b'), true},
        {std::string(33, 'b'), false},
        {"", false},
        {" my_bot", false},
        {"my bot", false},
        {"my_bot ", false},
        {"/", false},
        {"bot/../x", false},
        {"bot?start=1", false},
        {"bot#x", false},
        {"bot.example.com", false},
        {"bot%20x", false},
        {"bot\n", false},
        {std::string("bot\0x", 5), false},
        {"бот", false},
        {"bot\xC3\xA9", false},
    };
    for (const auto& [name, ok] : cases) {
        const std::string url = ownBotUrl(name);
        if (ok)
            EXPECT_EQ(url, "https://t.me/" + name);
        else
            EXPECT_TRUE(url.empty()) << name;
    }
}

TEST(TgLink, TelegramButtonsOpenTheirPages) {
    TempDataDir dir;
    std::vector<std::wstring> opened;
    // The hook holds a reference to the local list, so it must be removed before the test returns.
    shellOpenHook = [&](const std::wstring& t) { opened.push_back(t); };
    const std::string savedName = tgBotNameCopy();
    {
        // The inner block releases the mutex before the buttons are pressed.
        std::lock_guard<std::mutex> lock(tgClientMutex);
        tgBotName = "my_test_bot";
    }
    clearJournal();
    tgOpenBotFather();
    tgOpenOwnBot();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], L"https://t.me/BotFather");
    EXPECT_EQ(opened[1], L"https://t.me/my_test_bot");
    EXPECT_TRUE(journalEntries().empty());

    // An empty name, one with a quote and spaces, and one with path characters must all be
    // refused.
    for (const char* bad : {"", "x\" /c calc", "..\\..\\cmd"}) {
        {
            std::lock_guard<std::mutex> lock(tgClientMutex);
            tgBotName = bad;
        }
        // Emptied in each round, so the single entry expected below belongs to this name.
        clearJournal();
        tgOpenOwnBot();
        // Still the two pages from the valid name: a refused one adds none.
        EXPECT_EQ(opened.size(), 2u) << bad;
        const auto entries = journalEntries();
        ASSERT_EQ(entries.size(), 1u) << bad;
        EXPECT_EQ(entries[0].text, botNameRefused);
        EXPECT_TRUE(entries[0].error);
    }
    // The notice has its English row.
    EXPECT_EQ(trReplace(toWide(botNameRefused)),
              L"Telegram: the bot's name is unknown or not valid — the link was not opened");
    {
        std::lock_guard<std::mutex> lock(tgClientMutex);
        tgBotName = savedName;
    }
    shellOpenHook = nullptr;
    clearJournal();
}
