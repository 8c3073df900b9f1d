#include <windows.h>

#include <gtest/gtest.h>

#include "core/ui_wake.h"

namespace {

// The flags are process-wide: cleared again whatever the assertions do.
class WakeUiWin : public ::testing::Test {
protected:
    void TearDown() override {
        uiThreadId = 0;
        tickRequest = 0;
    }
};

TEST_F(WakeUiWin, PostsAnEmptyMessageToTheUiThread) {
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);   // gives this thread a queue
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    uiThreadId = GetCurrentThreadId();
    tickRequest = 0;
    wakeUi();
    uiThreadId = 0;
    EXPECT_EQ(tickRequest.load(), 1);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_NULL));
    EXPECT_EQ(m.hwnd, nullptr);
    tickRequest = 0;
}

}  // namespace
