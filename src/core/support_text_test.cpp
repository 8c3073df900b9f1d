#include "core/support_text.h"

#include <gtest/gtest.h>

TEST(LogTail, ExactLimitIsUnchangedAndOneMoreCutsAtNextLineFeed) {
    const std::string text = "first line\nsecond line\nthird\n";
    EXPECT_EQ(logTail(text, text.size()), text);
    EXPECT_EQ(logTail(text, text.size() - 1), "…(начало журнала не отправлено: 0 КБ)\nsecond line\nthird\n");
}

TEST(LogTail, NoLineFeedInTailKeepsExactlyTheLastBytes) {
    std::string text(3000, 'a');
    text += std::string(100, 'b');
    EXPECT_EQ(logTail(text, 100), "…(начало журнала не отправлено: 2 КБ)\n" + std::string(100, 'b'));
}

TEST(LogTail, ReportsCutInWholeKilobytes) {
    std::string text = std::string(5000, 'x') + "\nend";
    EXPECT_EQ(logTail(text, 4), "…(начало журнала не отправлено: 4 КБ)\nend");
}

TEST(MaskSecrets, Cases) {
    const std::string sig64 = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"query parameter", "GET /api?apikey=abc123&symbol=BTCUSDT HTTP/1.1", "GET /api?apikey=***&symbol=BTCUSDT HTTP/1.1"},
        {"capitals kept", "x?ApiKey=Secret1&y=2", "x?ApiKey=***&y=2"},
        {"key at the end", "sent token=", "sent token="},
        {"value to the end", "password=hunter2", "password=***"},
        {"empty value", "secret=&a=1", "secret=&a=1"},
        {"header", "api-key: XYZ, next", "api-key: ***, next"},
        {"bearer", "Authorization: Bearer abc.def", "Authorization: Bearer ***"},
        {"quoted json value", "{\"listenKey=abc\"}", "{\"listenKey=***\"}"},
        {"key inside a token", "mytoken=abc", "mytoken=abc"},
        {"proxy credentials", "socks5://user:pa55@10.0.0.1:1080 ok", "socks5://***@10.0.0.1:1080 ok"},
        {"no colon before @", "http://user@host:80", "http://user@host:80"},
        {"no @", "https://host.example:443/path", "https://host.example:443/path"},
        {"signature as a word", "sig " + sig64 + " done", "sig *** done"},
        // "/" is a token character: the path before it goes with the run.
        {"signature in a path", "/order/" + sig64 + "?x=1", "***?x=1"},
        {"40 digits", "id " + std::string(40, '7'), "id " + std::string(40, '7')},
        {"35 letters", std::string(35, 'q') + " end", std::string(35, 'q') + " end"},
        {"31 mixed", "abcd1234abcd1234abcd1234abcd123", "abcd1234abcd1234abcd1234abcd123"},
        {"prices pass", "цена 101.5 объём 3", "цена 101.5 объём 3"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(maskSecrets(c.in), c.out);
    }
}

TEST(LogDigest, NumbersAndTimesFoldIntoOneKind) {
    const std::string log =
        "10:00:01.100 ! Отказ биржи: цена 101.5 вне диапазона\r\n"
        "10:05:02.200 ! Отказ биржи: цена 99,25 вне диапазона\r\n"
        "10:06:00.000 ordinary line\r\n";
    EXPECT_EQ(logDigest(log, 40),
              "Строк в журнале: 3\n"
              "Признаки (сколько раз, первый — последний, пример):\n"
              "  2× 10:00:01 — 10:05:02  10:00:01.100 ! Отказ биржи: цена 101.5 вне диапазона\n");
}

TEST(LogDigest, StartsRebuildsAndOrder) {
    std::string log;
    for (int i = 0; i < 8; ++i)
        log += "09:00:0" + std::to_string(i) + ".000 === Vantrel Dovarin 0.99.1 запущен ===\n";
    log += "09:01:00.000 Стакан BTC/USDT (BNF): сделки вне стакана — пересборка\n";
    log += "09:01:01.000 Стакан ETH/USDT (BYF): ! HTTP 429 — пересборка\n";  // only a rebuild
    log += "09:01:02.000 Стакан ETH/USDT (BNF): x — пересборка\n";
    log += "09:01:03.000 без скобок — пересборка\n";
    log += "09:02:00.000 ! один\n";
    log += "09:02:01.000 HTTP 418 два\n";
    log += "09:02:02.000 HTTP 418 два\n";
    log += "\n";
    const std::string d = logDigest(log, 40);
    EXPECT_EQ(d,
              "Строк в журнале: 16\n"
              "Запуски программы: 8\n"
              "  09:00:02.000 === Vantrel Dovarin 0.99.1 запущен ===\n"
              "  09:00:03.000 === Vantrel Dovarin 0.99.1 запущен ===\n"
              "  09:00:04.000 === Vantrel Dovarin 0.99.1 запущен ===\n"
              "  09:00:05.000 === Vantrel Dovarin 0.99.1 запущен ===\n"
              "  09:00:06.000 === Vantrel Dovarin 0.99.1 запущен ===\n"
              "  09:00:07.000 === Vantrel Dovarin 0.99.1 запущен ===\n"
              "Пересборки стаканов: ? 1 BNF 2 BYF 1\n"
              "Признаки (сколько раз, первый — последний, пример):\n"
              "  2× 09:02:01 — 09:02:02  09:02:01.000 HTTP 418 два\n"
              "  1× 09:02:00  09:02:00.000 ! один\n");
}

TEST(LogDigest, ZeroKindsListsOnlyTheCount) {
    const std::string log = "10:00:00.000 ! a\n10:00:00.000 ! b1\n10:00:00.000 ! c\n";
    EXPECT_EQ(logDigest(log, 0),
              "Строк в журнале: 3\n"
              "Признаки (сколько раз, первый — последний, пример):\n"
              "  … ещё видов: 3\n");
}

TEST(LogDigest, LongLinesAreCutOnCharacterBoundaries) {
    // 13 bytes of time, then Cyrillic letters (2 bytes each): 240 falls inside one.
    std::string line = "10:00:00.000 ! ";
    for (int i = 0; i < 200; ++i) line += "ж";
    const std::string d = logDigest(line, 1);
    const auto at = d.find("  10:00:00.000");
    ASSERT_NE(at, std::string::npos);
    const std::string example = d.substr(at + 2, d.size() - at - 3);
    EXPECT_LE(example.size(), 240u);
    EXPECT_GE(example.size(), 239u);
    EXPECT_EQ((static_cast<unsigned char>(example.back()) & 0xC0), 0x80u);  // ends on a whole "ж"
    EXPECT_EQ((example.size() - 15) % 2, 0u);
}

TEST(LogDigest, LinesWithoutTimeAndCounting) {
    EXPECT_EQ(logDigest("", 5), "Строк в журнале: 0\nПризнаки (сколько раз, первый — последний, пример):\n");
    EXPECT_EQ(logDigest("a\nb", 5), "Строк в журнале: 2\nПризнаки (сколько раз, первый — последний, пример):\n");
    EXPECT_EQ(logDigest("ЗАВИСАНИЕ 5\n", 5),
              "Строк в журнале: 1\nПризнаки (сколько раз, первый — последний, пример):\n  1×   ЗАВИСАНИЕ 5\n");
}
