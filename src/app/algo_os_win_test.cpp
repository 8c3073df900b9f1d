// The close's message pump as Windows runs it: every pending message but a
// close or the quit reaches its window, so a second close posted while the
// first waits for the exchanges starts nothing.
#include "app/algo_wiring.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<UINT> seen;

LRESULT CALLBACK recordingProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_CLOSE || msg == WM_APP + 7) seen.push_back(msg);
    return DefWindowProcW(h, msg, wp, lp);
}

TEST(AlgoExitPump, ClosesAndTheQuitAreDroppedOtherMessagesDispatched) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = recordingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VdAlgoPumpTest";
    RegisterClassW(&wc);
    HWND h = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(h, nullptr);
    seen.clear();
    PostMessageW(h, WM_CLOSE, 0, 0);
    PostMessageW(h, WM_APP + 7, 0, 0);
    PostQuitMessage(0);
    algoExitPump();
    EXPECT_EQ(seen, std::vector<UINT>{WM_APP + 7});
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));   // nothing left behind, no quit
    EXPECT_TRUE(IsWindow(h));
    DestroyWindow(h);
}

}  // namespace
