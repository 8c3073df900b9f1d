#include "app/dialogs.h"

#include <windows.h>

#include <string>

#include "accounts/demo_acc.h"

void demoReset() {
    const int r = MessageBoxW(GetForegroundWindow(), demoResetQuestion, L"Vantrel Dovarin", MB_YESNO | MB_ICONQUESTION);
    demoResetAnswered(r == IDYES ? Answer::Yes : Answer::No);
}

Reply askYesNoCancel(void* owner, const std::wstring& text, const std::wstring& caption) {
    const int r = MessageBoxW(static_cast<HWND>(owner), text.c_str(), caption.c_str(), MB_YESNOCANCEL | MB_ICONQUESTION);
    return r == IDYES ? Reply::Yes : r == IDNO ? Reply::No : Reply::Cancel;
}

bool askYesNo(void* owner, const std::wstring& text, const std::wstring& caption) {
    HWND box = owner ? static_cast<HWND>(owner) : GetForegroundWindow();
    return MessageBoxW(box, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

bool askWarnYesNo(void* owner, const std::wstring& text, const std::wstring& caption) {
    HWND box = owner ? static_cast<HWND>(owner) : GetActiveWindow();
    return MessageBoxW(box, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

bool askOkCancel(void* owner, const std::wstring& text, const std::wstring& caption) {
    HWND box = owner ? static_cast<HWND>(owner) : GetForegroundWindow();
    return MessageBoxW(box, text.c_str(), caption.c_str(), MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

void postRouteText(const std::wstring& text) {
    HWND dlg = static_cast<HWND>(retroServerDlg.load());
    if (!dlg || !IsWindow(dlg)) return;
    auto* copy = new std::wstring(text);
    if (!PostMessageW(dlg, routeTextMsg, 0, reinterpret_cast<LPARAM>(copy))) delete copy;
}
