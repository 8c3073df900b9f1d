/*
 * Connects the shared helpers to Windows: clipboard and repaint functions are handed to
 * copyToClipboardWith, and the answer to a modal question goes to demoResetAnswered.
 */
#include <windows.h>

#include <cstring>
#include <string>

#include "app/dialogs.h"
#include "core/panel_helpers.h"
#include "core/win_utils.h"

namespace {
bool putOnClipboard(void* hwnd, const std::wstring& text) {
    if (!OpenClipboard(static_cast<HWND>(hwnd))) return false;
    EmptyClipboard();
    bool ok = false;
    // The extra wchar_t is the terminating zero that marks the end of CF_UNICODETEXT data.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* p = GlobalLock(mem)) {
            std::memcpy(p, text.c_str(), bytes);
            GlobalUnlock(mem);
            ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
        }
        if (!ok) GlobalFree(mem);  // the clipboard owns it only after success
    }
    CloseClipboard();
    return ok;
}

void invalidateWindow(void* hwnd) {
    if (hwnd) InvalidateRect(static_cast<HWND>(hwnd), nullptr, FALSE);
}
}  // namespace

void copyToClipboard(void* hwnd, const std::string& utf8) {
    copyToClipboardWith(hwnd, utf8, putOnClipboard, invalidateWindow);
}

void demoReset() {
    const int r = MessageBoxW(GetForegroundWindow(), demoResetQuestion, L"Vantrel Dovarin", MB_YESNO | MB_ICONQUESTION);
    demoResetAnswered(r == IDYES ? Answer::Yes : Answer::No);
}

void postRouteText(const std::wstring& text) {
    HWND dlg = static_cast<HWND>(retroServerDlg.load());
    if (!dlg || !IsWindow(dlg)) return;
    // PostMessageW returns before the message is handled, so the text travels as a heap copy.
    // Ownership passes with a successful post; after a failed one it is still here.
    auto* copy = new std::wstring(text);
    if (!PostMessageW(dlg, routeTextMsg, 0, reinterpret_cast<LPARAM>(copy))) delete copy;
}
