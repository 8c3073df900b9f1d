#include <gtest/gtest.h>

#include "core/sealed.h"

namespace {

TEST(SealWin, DamageAnywhereInTheSealedBytesFailsTheUnseal) {
    const Bytes secret = {'k', 'e', 'y', 0, 0xFF};
    const Bytes sealed = seal(secret, sealKeysDescription);
    ASSERT_FALSE(sealed.empty());
    EXPECT_EQ(unseal(sealed), secret);
    for (std::size_t at : {std::size_t(0), sealed.size() / 2, sealed.size() - 1}) {
        Bytes bad = sealed;
        bad[at] ^= 0x01;
        EXPECT_TRUE(unseal(bad).empty()) << "byte " << at;
    }
    EXPECT_TRUE(unseal(Bytes(sealed.begin(), sealed.end() - 1)).empty());
    EXPECT_TRUE(unseal(Bytes{}).empty());
}

TEST(SealWin, SystemCheckKnowsTheUserAndFoldsCaseBeyondAscii) {
    PasswordCheck& c = systemPasswordCheck();
    EXPECT_FALSE(c.signedInUser().empty());
    EXPECT_TRUE(c.sameName(L"\u0410\u043b\u0438\u0441\u0430", L"\u0410\u041b\u0418\u0421\u0410"));
    EXPECT_TRUE(c.sameName(L"Alice", L"aLICE"));
    EXPECT_FALSE(c.sameName(L"alice", L"alicex"));
}

}  // namespace
