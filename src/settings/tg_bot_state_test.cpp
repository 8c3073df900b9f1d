#include "settings/tg_bot_state.h"

#include <gtest/gtest.h>

#include "net/hash.h"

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
