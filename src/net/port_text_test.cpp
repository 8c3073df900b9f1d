/*
 * Runs readPort over one table of texts and expected results, with both edges of the range and of
 * the length limit among the rows.
 */
#include "net/port_text.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    std::string_view text;
    std::optional<int> port;
};
const Case cases[] = {
    {"plain", "443", 443},
    {"lowest", "1", 1},
    {"highest", "65535", 65535},
    {"leading zeros", "00080", 80},
    {"zero", "0", std::nullopt},
    {"past the range", "65536", std::nullopt},
    {"six digits", "000443", std::nullopt},
    {"would overflow int", "99999999999", std::nullopt},
    {"empty", "", std::nullopt},
    {"sign", "+443", std::nullopt},
    {"negative", "-1", std::nullopt},
    {"trailing letters", "8080x", std::nullopt},
    {"trailing blank", "8080 ", std::nullopt},
    {"leading blank", " 8080", std::nullopt},
};

TEST(ReadPort, DigitsOnlyInOneTo65535) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT_EQ compares the optionals whole, so an empty one matches only an empty one, and a
        // failed row lets the later rows run.
        EXPECT_EQ(readPort(c.text), c.port);
    }
}

}  // namespace
