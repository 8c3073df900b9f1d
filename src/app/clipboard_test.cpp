#include "app/clipboard.h"

#include <gtest/gtest.h>

#include <vector>

#include "accounts/conns.h"
#include "listed_market.h"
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

// The news window's instrument names: the first target under the point is
// copied, as its copy text when its market lists the coin, else unchanged.
TEST_F(Clipboard, NewsNamesCopyTheFirstTargetUnderThePoint) {
    ListedMarket bybit("BYF", {listedCoin("BTC", "USDC"), listedCoin("BTC", "USDT"), listedCoin("ETH", "USDT")});
    const std::vector<CopyTarget> saved = copyTargets;
    copyTargets = {
        {{10, 10, 50, 30}, "BTC", bybit.market},
        {{10, 10, 50, 30}, "ETH", bybit.market},   // drawn under the first
        {{60, 10, 100, 30}, "", bybit.market},
        {{110, 10, 150, 30}, "PEPE", bybit.market},   // not listed there
        {{160, 10, 200, 30}, "SOL", -1},               // no market
        {{210, 10, 250, 30}, "ETH", 26},               // no such market
    };
    struct Case {
        float x, y;
        const wchar_t* copied;   // empty: nothing is copied
    };
    const Case cases[] = {
        {10, 10, L"BYBIT:F:BTCUSDT"},   // left and top inclusive; the USDT pair wins
        {49.9f, 29.9f, L"BYBIT:F:BTCUSDT"},
        {50, 20, L""},   // right and bottom exclusive
        {20, 30, L""},
        {70, 20, L""},   // an empty name
        {120, 20, L"PEPE"},
        {170, 20, L"SOL"},
        {220, 20, L"ETH"},
        {5, 5, L""},
    };
    Win w;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        clipNotice = ClipNotice{};
        w.copySymbolAt(c.x, c.y);
        const std::wstring copied = c.copied;
        EXPECT_EQ(clipNotice.text, copied.empty() ? L"" : L"Скопировано: " + copied);
    }
    copyTargets = saved;
}

// A Hyperliquid futures name copies under the exchange's key prefix.
TEST_F(Clipboard, NewsNameOfHyperliquidFutures) {
    ListedMarket hl("HLF", {listedCoin("BTC", "USDC")});
    const std::vector<CopyTarget> saved = copyTargets;
    copyTargets = {{{0, 0, 40, 20}, "BTC", hl.market}};
    Win w;
    w.copySymbolAt(5, 5);
    EXPECT_EQ(clipNotice.text, L"Скопировано: HL:F:BTCUSDC");
    copyTargets = saved;
}

}  // namespace
