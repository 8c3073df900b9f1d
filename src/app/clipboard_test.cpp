#include "app/clipboard.h"

#include <gtest/gtest.h>

#include <vector>

#include "ui/win.h"
#include "core/step_timer.h"

namespace {

std::wstring putText;
bool putOk(void*, const std::wstring& t) {
    putText = t;
    return true;
}
bool putBusy(void*, const std::wstring&) { return false; }
std::vector<void*> repainted;
void recordRepaint(void* h) { repainted.push_back(h); }

// The open windows, the notice and the diagnostic tick are process-wide: a
// fixed tick while the test runs, and all three back as they were after it.
class Clipboard : public ::testing::Test {
protected:
    void SetUp() override {
        savedWindows_ = winList;
        savedNotice_ = clipNotice;
        diagHooks().tickMs = [] { return std::uint64_t{100000}; };
        repainted.clear();
    }
    void TearDown() override {
        winList = savedWindows_;
        clipNotice = savedNotice_;
        diagHooks() = DiagHooks{};
        repainted.clear();
    }

private:
    std::vector<Win*> savedWindows_;
    ClipNotice savedNotice_;
};

TEST_F(Clipboard, CopiedNoticeAndEveryWindowRepainted) {
    Win a, b;
    a.hwnd = reinterpret_cast<void*>(1);
    b.hwnd = reinterpret_cast<void*>(2);
    winList = {&a, &b};
    repainted.clear();
    copyToClipboardWith(nullptr, "BNF:BTCUSDT", putOk, recordRepaint);
    EXPECT_EQ(putText, L"BNF:BTCUSDT");
    EXPECT_EQ(clipNotice.text, L"Скопировано: BNF:BTCUSDT");
    EXPECT_EQ(clipNotice.untilMs, 101500u);
    EXPECT_EQ(repainted, (std::vector<void*>{a.hwnd, b.hwnd}));
}

TEST_F(Clipboard, BusyClipboardIsNotReportedAsCopied) {
    Win a;
    winList = {&a};
    repainted.clear();
    copyToClipboardWith(nullptr, "ETH", putBusy, recordRepaint);
    EXPECT_EQ(clipNotice.text, L"Не удалось скопировать: буфер обмена занят");
    EXPECT_EQ(clipNotice.untilMs, 101500u);
    EXPECT_EQ(repainted.size(), 1u);  // the failure is drawn as well
}

TEST_F(Clipboard, AFieldCopyShowsOnlyItsFailure) {
    Win a;
    winList = {&a};
    clipNotice = ClipNotice{};
    EXPECT_TRUE(putForField(nullptr, L"12", putOk, recordRepaint));
    EXPECT_EQ(putText, L"12");
    EXPECT_EQ(clipNotice.text, L"");
    EXPECT_TRUE(repainted.empty());
    EXPECT_FALSE(putForField(nullptr, L"34", putBusy, recordRepaint));
    EXPECT_EQ(clipNotice.text, L"Не удалось скопировать: буфер обмена занят");
    EXPECT_EQ(repainted.size(), 1u);
}

}  // namespace
