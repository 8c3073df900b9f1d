// Windows Hello and the wait on its dialog, with the real runtime and queue.
#include <windows.h>

#include <gtest/gtest.h>

#include "accounts/hello.h"
#include "accounts/hello_win.h"
#include "accounts/unlock.h"

namespace {

// Where the runtime class or a device is missing (as under Wine) the answer
// sends the user to the password prompt; it never says verified.
TEST(HelloWin, WithoutAVerifierThePasswordPromptFollows) {
    const int r = helloVerify(nullptr, L"Vantrel Dovarin: вход в настройки (ключи бирж)");
    EXPECT_TRUE(r == -1 || r == 1 || r == 2 || r == 3) << r;
    int passwords = 0;
    UserCheck c;
    c.hello = helloVerify;
    c.password = [&passwords](void*, std::wstring_view) {
        ++passwords;
        return true;
    };
    EXPECT_TRUE(verifyUserBy(c, nullptr));
    EXPECT_EQ(passwords, 1);
}

int dispatched = 0;
LRESULT CALLBACK countingProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APP + 1) ++dispatched;
    return DefWindowProcW(w, msg, wp, lp);
}

// The wait dispatches the program's window messages, takes the quit message
// like any other, and posts it again with its exit code once the dialog is
// done, so the message loop still ends the program.
TEST(HelloWin, TheWaitKeepsWindowsServedAndPostsTheQuitAgain) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = countingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VdHelloWaitTest";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(w);
    dispatched = 0;
    PostMessageW(w, WM_APP + 1, 0, 0);
    PostQuitMessage(7);
    int reads = 0;
    const int status = helloWait(systemHelloWait([&reads](int& s) {
        s = ++reads < 3 ? 0 : 1;
        return true;
    }));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(dispatched, 1);
    MSG m{};
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(w);
    UnregisterClassW(wc.lpszClassName, wc.hInstance);
}

}  // namespace
