#include "core/status_texts.h"

#include <gtest/gtest.h>

#include "core/update_state.h"

namespace {

// The texts and the offer are process-wide: each goes back to what it was
// after a test, whatever its assertions do.
class StatusTextsTest : public ::testing::Test {
protected:
    void SetUp() override {
        retro_ = retroStatus();
        tg_ = tgStatus();
        upd_ = updStatus();
        offer_ = updOfferCopy();
        state_ = updState.load();
    }
    void TearDown() override {
        setRetroStatus(retro_);
        setTgStatus(tg_);
        setUpdStatus(upd_);
        setUpdOffer(offer_);
        updState = state_;
    }

private:
    std::wstring retro_, tg_, upd_;
    UpdOffer offer_;
    int32_t state_ = 0;
};
using StatusTexts = StatusTextsTest;
using UpdateLead = StatusTextsTest;

TEST_F(StatusTexts, CopiesUnderTheirMutexAndTelegramStartsOff) {
    EXPECT_EQ(tgStatus(), L"выключен");
    setRetroStatus(L"загрузка 5%");
    setTgStatus(L"работает");
    setUpdStatus(L"есть обновление");
    EXPECT_EQ(retroStatus(), L"загрузка 5%");
    EXPECT_EQ(tgStatus(), L"работает");
    EXPECT_EQ(updStatus(), L"есть обновление");
}

TEST_F(UpdateLead, Cases) {
    struct Case {
        int state, code, want;
    } cases[] = {{3, 10100, 1}, {4, 10301, 4}, {5, 100, 1}, {3, 9902, 1}, {3, 9901, 0}, {3, 9800, 0},
                 {2, 10301, 0}, {6, 10301, 0}, {3, 102, 2}, {3, 99, 0}};
    for (const auto& c : cases) {
        updState = c.state;
        UpdOffer o;
        o.code = c.code;
        setUpdOffer(o);
        EXPECT_EQ(updateLead(), c.want) << c.state << " " << c.code;
    }
}

}  // namespace
