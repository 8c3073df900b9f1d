// The update offer's window of class "VtlUpdAsk": placed at the owner's
// centre on its monitor's work area, sized and laid out at the system's DPI,
// run modally by the shell's own offer loop (updateAskLoop).
#include <windows.h>

#include <algorithm>

#include "app/main_loop.h"
#include "app/update_ask.h"
#include "ui/text_table.h"

namespace {

constexpr wchar_t askClass[] = L"VtlUpdAsk";
// updAskWindow also returns 2, the value of laterId, when its loop ends without an answer.
constexpr int updateId = 1, laterId = 2;

// The two buttons and the close answer it; the static texts lie on the
// window colour.
LRESULT CALLBACK updateAskProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // A message taken here skips DefWindowProcW. For WM_CLOSE the default would destroy the window
    // while updAskWindow still uses its handle.
    if (updateAskAnswer(msg, wp)) return 0;
    // A read-only EDIT sends this message too, so the notes field gets the same colour as the
    // labels. The text background and the returned brush must match, or the text stands in a box
    // of another colour. The brush belongs to the system and is not deleted.
    if (msg == WM_CTLCOLORSTATIC) {
        SetBkColor(reinterpret_cast<HDC>(wp), GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

bool registerAskClass(HINSTANCE inst) {
    static bool done = false;
    if (done) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = updateAskProc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(inst, MAKEINTRESOURCEW(1));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = askClass;
    // A class that already exists counts as success. After any other failure done stays false, so
    // the next offer tries again.
    done = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    return done;
}

int systemDpi() {
    using DpiFn = UINT(WINAPI*)();
    // Looked up at run time because older Windows has no GetDpiForSystem, and a direct import
    // would keep the program from loading there. The static keeps the result of the one lookup;
    // without the function the screen's LOGPIXELSX is used.
    static const auto fn = reinterpret_cast<DpiFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForSystem")));
    if (fn) return static_cast<int>(fn());
    HDC dc = GetDC(nullptr);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc) ReleaseDC(nullptr, dc);
    return dpi > 0 ? dpi : 96;
}

// The edit field's text: every "\n" a "\r\n", every "\r" of the text gone.
std::wstring editText(const std::wstring& s) {
    std::wstring out;
    for (const wchar_t c : s) {
        // Dropping "\r" first keeps a text that already has "\r\n" from becoming "\r\r\n".
        if (c == L'\r') continue;
        if (c == L'\n') out += L'\r';
        out += c;
    }
    return out;
}

}  // namespace

int updAskWindow(LoopSys& sys, const UpdAskView& v) {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    // 0 tells the caller that no window was shown; an offer that ran does not return it.
    if (!registerAskClass(inst)) return 0;
    HWND owner = static_cast<HWND>(v.owner);
    POINT centre{};
    RECT orc;
    if (owner && GetWindowRect(owner, &orc)) {
        centre = {(orc.left + orc.right) / 2, (orc.top + orc.bottom) / 2};
    } else {
        GetCursorPos(&centre);
    }
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST), &mi);
    const RECT work = mi.rcWork;
    // 1.0 at 96 DPI; at 144 DPI it is 1.5, so px(640) gives 960.
    const double scale = systemDpi() / 96.0;
    const auto px = [scale](int v) { return static_cast<int>(v * scale); };
    const int width = std::min(px(640), static_cast<int>(work.right - work.left - 20 * scale));
    // At most 70% of the work area's height: with 1040 pixels that is 728, so 620 holds at 96 DPI,
    // while at 144 DPI the wanted 930 is cut to 728.
    const int height = std::min(px(620), static_cast<int>((work.bottom - work.top) * 0.7));
    // The inner min keeps the right edge on the work area and the outer max then the left one, so
    // the left edge wins if both cannot fit. Work areas of monitors left of or above the primary
    // have negative coordinates.
    const int x = std::max<int>(work.left, std::min<int>(work.right - width, centre.x - width / 2));
    const int y = std::max<int>(work.top, std::min<int>(work.bottom - height, centre.y - height / 2));

    HWND w = CreateWindowExW(WS_EX_TOPMOST | WS_EX_DLGMODALFRAME, askClass, v.caption.c_str(),
                             WS_POPUP | WS_CAPTION | WS_SYSMENU, x, y, width, height, owner, nullptr, inst, nullptr);
    if (!w) return 0;
    RECT client;
    GetClientRect(w, &client);
    // The controls are laid out in the client area, since width and height include the caption and
    // frame.
    const int cw = client.right, ch = client.bottom, m = px(12);
    HFONT head = CreateFontW(-px(15), 0, 0, 0, FW_SEMIBOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
    HFONT body = CreateFontW(-px(14), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
    // For a child window the menu parameter carries the control's id, hence the cast. The control
    // does not own its font, so both fonts must outlive the window.
    const auto control = [&](DWORD ex, const wchar_t* cls, const std::wstring& text, DWORD style, int cx, int cy,
                             int cwidth, int cheight, int id, HFONT font) {
        HWND c = CreateWindowExW(ex, cls, text.c_str(), style | WS_CHILD | WS_VISIBLE, cx, cy, cwidth, cheight, w,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), inst, nullptr);
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        return c;
    };
    control(0, L"STATIC", v.label, SS_LEFT, m, m, cw - 2 * m, px(22), 0, head);
    // At 96 DPI with a client height of 580 the field spans 40 to 488, the question starts at 504
    // and the buttons fill 538 to 568, leaving the 12 pixel margin.
    HWND notes = control(WS_EX_CLIENTEDGE, L"EDIT", editText(tr(L"Что нового:") + L"\n" + v.notes),
                         ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL, m, m + px(28), cw - 2 * m,
                         std::max(px(60), ch - px(132)), 0, body);
    control(0, L"STATIC", v.question, SS_LEFT, m, ch - px(76), cw - 2 * m, px(34), 0, body);
    const int bw = px(140), bh = px(30), by = ch - px(42);
    HWND update = control(0, L"BUTTON", tr(L"Обновить"), BS_DEFPUSHBUTTON | WS_TABSTOP, cw - m - bw - px(8) - bw, by,
                          bw, bh, updateId, body);
    control(0, L"BUTTON", tr(L"Позже"), BS_PUSHBUTTON | WS_TABSTOP, cw - m - bw, by, bw, bh, laterId, body);
    SendMessageW(notes, EM_SETSEL, 0, 0);

    ShowWindow(w, SW_SHOW);
    SetFocus(update);
    // Disabling the owner makes the offer modal to it.
    if (owner) EnableWindow(owner, FALSE);
    updateAskResult = 0;
    const int answer = updateAskLoop(sys, w);
    // Enabled before the window is destroyed: Windows cannot activate a disabled owner and would
    // bring another window forward.
    if (owner) EnableWindow(owner, TRUE);
    DestroyWindow(w);
    DeleteObject(head);
    DeleteObject(body);
    if (owner) SetForegroundWindow(owner);
    return answer == 0 ? 2 : answer;
}

bool updAskBox(const UpdAskView& v) {
    const std::wstring text = v.label + L"\n\n" + v.notes + L"\n\n" + v.question;
    // Closing a failed box counts as a refusal too, since anything but IDYES gives false.
    return MessageBoxW(static_cast<HWND>(v.owner), text.c_str(), v.caption.c_str(), MB_ICONINFORMATION | MB_YESNO) ==
           IDYES;
}
