#include "settings/tg_bot_state.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/globals.h"
#include "net/hash.h"
#include "settings_state.h"

namespace {

// The older form is one SHA-256 of the salt text and the digits; the new one
// is PBKDF2-HMAC-SHA256 with the salt text as salt.
TEST(TgPin, BothFormsDeriveAsDocumented) {
    const std::string salt = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(pinHash("1234", salt, 0), hexOf(sha256(bytesOf(salt + "1234"))));
    EXPECT_EQ(pinHash("1234", salt, 3), hexOf(pbkdf2Sha256(bytesOf("1234"), bytesOf(salt), 3, 32)));
    TgPin p{salt, pinHash("1234", salt, 3), 3};
    EXPECT_EQ(pinLineValue(p), "pbkdf2-sha256 3 " + salt + " " + p.hash);
    TgPin back;
    ASSERT_TRUE(pinLineRead(pinLineValue(p), back));
    EXPECT_EQ(back.iterations, 3u);
    EXPECT_TRUE(pinMatches(back, "1234"));
    EXPECT_FALSE(pinMatches(back, "12345"));
    EXPECT_FALSE(pinMatches(TgPin{}, ""));
    EXPECT_EQ(pinLineValue(TgPin{}), "");
}

TEST(TgPin, NewPinsUseTheSlowForm) {
    const TgPin p = pinMake("9876");
    EXPECT_EQ(p.iterations, pinIterations);
    EXPECT_GE(pinIterations, 100'000u);
    EXPECT_TRUE(pinMatches(p, "9876"));
    EXPECT_NE(p.salt, pinMake("9876").salt);
}

}  // namespace

namespace {

// Puts the bot's state back after a test that changes it.
struct TgStateGuard {
    SettingsStateGuard state;
    TgState before = tgState;
    bool onBefore = tgBot.on;
    TgPin pinBefore = tgBot.pin;
    ~TgStateGuard() {
        tgState = before;
        tgBot.on = onBefore;
        tgBot.pin = pinBefore;
    }
};

}  // namespace

// A first start's state, then one with every line set; the file is replaced
// whole on each save.
TEST(TgBotFile, WritesTheEightLines) {
    TgStateGuard g;
    tgState = TgState{};
    tgBot.on = false;
    tgBot.pin = TgPin{};
    tgSave();
    EXPECT_EQ(g.state.file("tgbot.txt"),
              "on 0\nchat 0\nuser -\nnotify 1 1 1 1\nreport 0 1260 0\nhb 0 5\nroute -2\npin - -\n");
    tgBot.on = true;
    tgState.chat = 123456789012;
    tgState.user = "@trader_1";
    tgState.notify[1] = 0;
    tgState.report = 1;
    tgState.reportAt = 540;
    tgState.reportDays = 19700;
    tgState.hb = 1;
    tgState.hbEvery = 15;
    tgState.route = 3;
    const std::string salt(32, 'a'), hash(64, 'b');
    tgBot.pin = TgPin{salt, hash, 200000};
    tgSave();
    EXPECT_EQ(g.state.file("tgbot.txt"), "on 1\nchat 123456789012\nuser @trader_1\nnotify 1 0 1 1\nreport 1 540 19700\n"
                                         "hb 1 15\nroute 3\npin pbkdf2-sha256 200000 " + salt + " " + hash + "\n");
}

// A shown name from Telegram is the user's own text: blanks, tabs and line
// breaks in it must not make words or lines of their own.
TEST(TgBotFile, UserNameStaysOneWord) {
    TgStateGuard g;
    tgState.user = "Ivan Petrov\nchat 1\r\tx";
    tgSave();
    const std::string text = g.state.file("tgbot.txt");
    EXPECT_NE(text.find("\nuser Ivan_Petrov_chat_1__x\n"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
    EXPECT_EQ(text.find("\nchat 1\n"), std::string::npos);
}

// While a test watches the saves, nothing is written.
TEST(TgBotFile, HookTakesThePlaceOfTheFile) {
    TgStateGuard g;
    int saves = 0;
    tgSaveHook = [&] { ++saves; };
    tgSave();
    tgSaveHook = nullptr;
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(g.state.file("tgbot.txt"), "");
}
