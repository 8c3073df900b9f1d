#include "app/clipboard.h"

#include <algorithm>

#include "accounts/conns.h"
#include "ui/win.h"
#include "core/format.h"
#include "core/step_timer.h"
#include "core/symbols.h"

ClipNotice clipNotice;

namespace {
constexpr const wchar_t* clipBusyText = L"Не удалось скопировать: буфер обмена занят";
}  // namespace

void copyToClipboardWith(void* hwnd, const std::string& utf8, ClipboardPut put, void (*invalidate)(void*)) {
    const std::wstring text = toWide(utf8);
    // The notice says what happened: another program may hold the clipboard.
    const bool ok = put(hwnd, text);
    clipNotice.text = ok ? L"Скопировано: " + text : std::wstring(clipBusyText);
    clipNotice.untilMs = diagTickMs() + clipNoticeMs;
    for (Win* w : winList) invalidate(w->hwnd);
}

bool putForField(void* hwnd, const std::wstring& text, ClipboardPut put, void (*invalidate)(void*)) {
    if (put(hwnd, text)) return true;
    clipNotice.text = clipBusyText;
    clipNotice.untilMs = diagTickMs() + clipNoticeMs;
    for (Win* w : winList) invalidate(w->hwnd);
    return false;
}

void copyCommand(const std::string& utf8) { copyToClipboard(currentWin ? currentWin->hwnd : nullptr, utf8); }

void Win::copySymbolAt(float x, float y) {
    const auto hit = std::find_if(copyTargets.begin(), copyTargets.end(), [&](const CopyTarget& t) {
        return x >= t.rect.left && x < t.rect.right && y >= t.rect.top && y < t.rect.bottom;
    });
    if (hit == copyTargets.end() || hit->coin.empty()) return;
    std::string text = hit->coin;
    if (hit->market != -1) {
        const SymbolInfo s = symbolByCoin(hit->market, hit->coin);
        if (!s.symbol.empty()) text = symbolCopyText(s);
    }
    copyToClipboard(hwnd, text);
}
