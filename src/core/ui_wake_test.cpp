#include "core/ui_wake.h"

#include <gtest/gtest.h>

namespace {

// The flags are process-wide: each test starts with them clear and leaves
// them clear, whatever its assertions do.
class WakeUi : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        tickRequest = 0;
        uiThreadId = 0;
    }
};

TEST_F(WakeUi, RaisesTheTickFlag) {
    wakeUi();
    EXPECT_EQ(tickRequest.load(), 1);
}

}  // namespace
