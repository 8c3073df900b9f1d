/*
 * Checks the plaque texts at the points where their rules meet: phrases that compete for one
 * error, lengths on either side of a limit, cuts next to two-byte letters, and wraps that
 * overflow. The functions are pure, so each case is one input and its expected text.
 */
#include "ui/status_plaque.h"

#include <gtest/gtest.h>

namespace {

TEST(ShortenError, PhrasesInTableOrder) {
    struct Case {
        const char* tail;
        const char* want;
    };
    const Case cases[] = {
        {"Insufficient margin", "недостаточно средств"},          // row 1 before row 4
        {"Margin is not sufficient", "недостаточно маржи"},
        {"Order price precision is over the maximum", "неверная точность"},   // row 9 before row 10
        {"Bad PRICE", "неверная цена"},
        {"BTCUSDT: Invalid key", "BTCUSDT: неверный ключ"},
        {"ABCDEFGHIJKLMNO: Invalid key", "неверный ключ"},        // 15 bytes before the colon
        {"ABCDEFGHIJKLMN: Invalid key", "ABCDEFGHIJKLMN: неверный ключ"},
        {"Too many requests", "биржа просит реже"},
        {"something new", "something new"},
    };
    for (const Case& c : cases) EXPECT_EQ(shortenError(c.tail), c.want) << c.tail;
}

TEST(ShortenError, LongUnknownTailsAreCutOnCharacterBoundaries) {
    // Exactly 60 bytes still passes whole; one more drops the text to 57 and the ellipsis.
    const std::string sixty(60, 'x');
    EXPECT_EQ(shortenError(sixty), sixty);
    const std::string ascii(61, 'x');
    EXPECT_EQ(shortenError(ascii), std::string(57, 'x') + "…");
    // 55 ASCII bytes, then two-byte Cyrillic letters: byte 57 would split "ж".
    const std::string mixed = std::string(56, 'y') + "жжжж";
    ASSERT_EQ(mixed.size(), 64u);
    // Byte 56 starts the first "ж" and byte 57 is its second half, so the cut moves back to 56 and
    // the letter goes entirely.
    EXPECT_EQ(shortenError(mixed), std::string(56, 'y') + "…");
    // 55 + 2 = 57: the cut falls just behind the first letter, which stays.
    const std::string even = std::string(55, 'y') + "жжжж";   // the cut falls between letters
    EXPECT_EQ(shortenError(even), std::string(55, 'y') + "ж" + "…");
}

TEST(PlaqueText, OnlyErrorsWithADashAreShortened) {
    // Of two dashes the last one counts, so "a" is dropped too.
    EXPECT_EQ(plaqueText("ОШИБКА BNF BTCUSDT — a — Insufficient margin", true), "недостаточно средств");
    EXPECT_EQ(plaqueText("ОШИБКА без тире: Insufficient", true), "ОШИБКА без тире: Insufficient");
    EXPECT_EQ(plaqueText("Стоп — Insufficient", true), "Стоп — Insufficient");
    EXPECT_EQ(plaqueText("ОШИБКА — Insufficient", false), "ОШИБКА — Insufficient");
}

TEST(PlaqueLines, WrapsWordsSplitsLongOnesAndStopsAtFour) {
    EXPECT_EQ(plaqueLines(L"one two three", 7), (std::vector<std::wstring>{L"one two", L"three"}));
    // Leading, doubled and trailing blanks vanish.
    EXPECT_EQ(plaqueLines(L"  a  b ", 4), (std::vector<std::wstring>{L"a b"}));
    EXPECT_EQ(plaqueLines(L"abcdefghij", 4), (std::vector<std::wstring>{L"abcd", L"efgh", L"ij"}));
    // 21 letters make six pieces; four are kept, and the ellipsis makes the last one five units
    // long.
    EXPECT_EQ(plaqueLines(L"abcdefghijklmnopqrstu", 4),
              (std::vector<std::wstring>{L"abcd", L"efgh", L"ijkl", L"mnop…"}));
    EXPECT_TRUE(plaqueLines(L"", 4).empty());
}

}  // namespace
