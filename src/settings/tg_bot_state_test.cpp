#include "settings/tg_bot_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/globals.h"
#include "net/hash.h"
#include "settings/set_field.h"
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
    tgState.reportOn = 1;
    tgState.reportMinute = 540;
    tgState.reportDay = 19700;
    tgState.hbOn = 1;
    tgState.hbMinutes = 15;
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

namespace {

std::string tgAfterLoad(TgStateGuard& g, const std::string& bytes) {
    tgState = TgState{};
    tgBot.on = false;
    tgBot.pin = TgPin{};
    g.state.put("tgbot.txt", bytes);
    tgLoad();
    return tgBotText();
}

}  // namespace

// What the writer writes reads back to the same bytes, the PIN in its new
// form as well as in the older one (which stays as read until it is set again).
TEST(TgBotLoad, ReadsWhatTheWriterWrites) {
    TgStateGuard g;
    const std::string salt(32, 'c'), hash(64, 'd');
    for (const std::string& text : {
             std::string("on 0\nchat 0\nuser -\nnotify 1 1 1 1\nreport 0 1260 0\nhb 0 5\nroute -2\npin - -\n"),
             "on 1\nchat 123456789012\nuser @trader_1\nnotify 1 0 1 1\nreport 1 540 19700\nhb 1 15\nroute 3\n"
             "pin pbkdf2-sha256 200000 " + salt + " " + hash + "\n",
             "on 1\nchat -5\nuser Иван_П\nnotify 0 0 0 0\nreport 1 0 1\nhb 1 120\nroute -1\npin " + salt + " " + hash + "\n",
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(tgAfterLoad(g, text), text);
    }
    EXPECT_EQ(tgBot.pin.iterations, 0u);   // the older form
    // Missing file: the first start's state.
    std::filesystem::remove(g.state.dir.fs() / "tgbot.txt");
    tgState = TgState{};
    tgBot.on = false;
    tgBot.pin = TgPin{};
    tgLoad();
    EXPECT_EQ(tgBotText(), "on 0\nchat 0\nuser -\nnotify 1 1 1 1\nreport 0 1260 0\nhb 0 5\nroute -2\npin - -\n");
}

// A damaged value ends the reading: its field reads as 0, later lines keep
// their defaults; out-of-range minutes are clamped; a day-log line says so.
TEST(TgBotLoad, DamagedFilesLoadWhatTheyCan) {
    TgStateGuard g;
    const std::string pinLine = "pin pbkdf2-sha256 9 " + std::string(32, 'a') + " " + std::string(64, 'b') + "\n";
    struct Case {
        const char* name;
        std::string in;
        std::string want;
    } cases[] = {
        {"watch minutes 1 clamped", "on 1\nhb 1 1\nroute 4\n",
         "on 1\nchat 0\nuser -\nnotify 1 1 1 1\nreport 0 1260 0\nhb 1 2\nroute 4\npin - -\n"},
        {"watch minutes not a number: 0, clamped, the rest ignored", "hb 1 x\nroute 4\n" + pinLine,
         "on 0\nchat 0\nuser -\nnotify 1 1 1 1\nreport 0 1260 0\nhb 1 2\nroute -2\npin - -\n"},
        {"report minute 2000", "report 1 2000 7\n",
         "on 0\nchat 0\nuser -\nnotify 1 1 1 1\nreport 1 1439 7\nhb 0 5\nroute -2\npin - -\n"},
        {"cut line", "on 1\nchat 77\nnotify 1 0",
         "on 1\nchat 77\nuser -\nnotify 1 0 0 1\nreport 0 1260 0\nhb 0 5\nroute -2\npin - -\n"},
        {"unknown keywords, CR LF, blank lines", "future 1 2 3\r\n\r\nroute 2\r\non 1",
         "on 1\nchat 0\nuser -\nnotify 1 1 1 1\nreport 0 1260 0\nhb 0 5\nroute 2\npin - -\n"},
        {"control characters in the user name", "user a\x01\x1b[2Jb\nroute 1\n",
         "on 0\nchat 0\nuser a__[2Jb\nnotify 1 1 1 1\nreport 0 1260 0\nhb 0 5\nroute 1\npin - -\n"},
        {"damaged PIN is dropped", "route 5\npin zz\non 1\n",
         "on 0\nchat 0\nuser -\nnotify 1 1 1 1\nreport 0 1260 0\nhb 0 5\nroute 5\npin - -\n"},
        {"overflowing chat id", "chat 99999999999999999999\non 1\n",
         "on 0\nchat 0\nuser -\nnotify 1 1 1 1\nreport 0 1260 0\nhb 0 5\nroute -2\npin - -\n"},
        {"binary junk", std::string("\0\xff\xfe on 1\n", 8),
         "on 0\nchat 0\nuser -\nnotify 1 1 1 1\nreport 0 1260 0\nhb 0 5\nroute -2\npin - -\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tgAfterLoad(g, c.in), c.want);
    }
    const std::string log = g.state.dir.logText();
    EXPECT_NE(log.find("tgbot.txt: строка 1 не прочитана"), std::string::npos) << log;
    EXPECT_NE(log.find("PIN не задан"), std::string::npos) << log;
    EXPECT_NE(log.find("управляющие символы"), std::string::npos) << log;
}

// A huge file costs no more than its first part: the lines there are read.
TEST(TgBotLoad, HugeFileReadsItsStart) {
    TgStateGuard g;
    std::string big = "on 1\nroute 7\n";
    while (big.size() <= maxTgFileBytes * 3) big += "filler " + std::string(100, 'z') + "\n";
    big += "route 9\n";
    EXPECT_EQ(tgAfterLoad(g, big), "on 1\nchat 0\nuser -\nnotify 1 1 1 1\nreport 0 1260 0\nhb 0 5\nroute 7\npin - -\n");
    EXPECT_NE(g.state.dir.logText().find("tgbot.txt: файл больше"), std::string::npos);
}

// A PIN file of the older single-hash form still guards the bot after a
// restart, and the next PIN typed into its field goes to the file in the
// slow form only.
TEST(TgBotLoad, OlderPinFileIsRewrittenWhenThePinIsSetAgain) {
    TgStateGuard g;
    const std::string salt = "00112233445566778899aabbccddeeff";
    tgAfterLoad(g, "on 1\npin " + salt + " " + pinHash("4321", salt, 0) + "\n");
    EXPECT_TRUE(pinMatches(tgBot.pin, "4321"));
    EXPECT_FALSE(pinMatches(tgBot.pin, "4322"));
    setField.id = fieldId::tgPin;
    setField.text = L"8642";
    fieldCommit();
    const std::string file = g.state.file("tgbot.txt");
    EXPECT_NE(file.find("\npin pbkdf2-sha256 200000 "), std::string::npos) << file;
    EXPECT_EQ(file.find(salt), std::string::npos);
    tgAfterLoad(g, file);
    EXPECT_EQ(tgBot.pin.iterations, pinIterations);
    EXPECT_TRUE(pinMatches(tgBot.pin, "8642"));
    EXPECT_FALSE(pinMatches(tgBot.pin, "4321"));
}
