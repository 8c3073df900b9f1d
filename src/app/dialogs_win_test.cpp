// The program's message boxes as Windows shows them: which buttons a
// question offers, and what each answer returns.
#include "app/dialogs.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const wchar_t* boxTitle = L"Vantrel Dovarin — вопрос теста";

BOOL CALLBACK collectButton(HWND h, LPARAM lp) {
    wchar_t cls[32] = {};
    GetClassNameW(h, cls, 32);
    if (lstrcmpiW(cls, L"Button") == 0 && (GetWindowLongW(h, GWL_STYLE) & WS_VISIBLE))
        reinterpret_cast<std::vector<int>*>(lp)->push_back(GetDlgCtrlID(h));
    return TRUE;
}

// Waits for the box of boxTitle to show (its set-up has hidden the buttons
// it does not offer), notes its buttons and presses `answer`.
struct BoxAnswer {
    std::vector<int> buttons;
    bool found = false;
    std::thread thread;

    explicit BoxAnswer(int answer) {
        thread = std::thread([this, answer] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < end) {
                HWND box = FindWindowW(L"#32770", boxTitle);
                if (box && IsWindowVisible(box)) {
                    EnumChildWindows(box, collectButton, reinterpret_cast<LPARAM>(&buttons));
                    found = true;
                    PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~BoxAnswer() {
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

// The question of deleting a connection offers Yes and No, nothing else.
TEST(Dialogs, AYesNoQuestionOffersYesAndNoOnly) {
    for (const int answer : {IDYES, IDNO}) {
        bool yes = false;
        std::vector<int> buttons;
        bool found = false;
        {
            BoxAnswer box(answer);
            yes = askYesNo(nullptr, L"Удалить подключение «Binance main»? Ключи биржи остаются сохранёнными.",
                           boxTitle);
            box.thread.join();
            buttons = box.buttons;
            found = box.found;
        }
        ASSERT_TRUE(found) << "no message box appeared";
        std::sort(buttons.begin(), buttons.end());
        EXPECT_EQ(buttons, (std::vector<int>{IDYES, IDNO}));
        EXPECT_EQ(yes, answer == IDYES);
    }
}
