// The support report's dialog on Win32 controls, laid out on the 96-DPI
// grid of the shell's dialog helpers and scaled to the owner's DPI.
#include <windows.h>

#include <string>

#include "app/report_dialog.h"
#include "app/windows.h"
#include "core/format.h"
#include "homeserver/support.h"
#include "net/proxies.h"
#include "ui/dialog_controls.h"
#include "ui/text_table.h"

// Set once the window exists and cleared in WM_DESTROY, which each way of closing passes through.
// Non-null therefore means that a dialog is open.
std::atomic<void*> reportDlg{nullptr};

namespace {

constexpr wchar_t dlgClass[] = L"VtlReport";
enum Ctl : int {
    descId = 101,
    coinId = 102,
    logBoxId = 103,
    logTextId = 104,
    periodId = 105,
    routeId = 106,
    hintId = 107,
    sendId = IDOK,        // Enter (the default button)
    cancelId = IDCANCEL,  // Esc
};

std::string utf8Of(HWND dlg, int id) { return toUtf8(windowText(GetDlgItem(dlg, id))); }

// An empty answer from repSubmit means the report was accepted, and the dialog closes. Otherwise
// the answer replaces the hint line, and the dialog stays open with its input kept.
void submit(HWND dlg) {
    const int period = static_cast<int>(SendDlgItemMessageW(dlg, periodId, CB_GETCURSEL, 0, 0));
    // Entry 0 is the direct route and entry r + 1 is proxy row r, in the order addControls fills
    // the list. With nothing selected both lists return -1; the period then falls back to 0, while
    // the route is passed on as it is.
    const int route = static_cast<int>(SendDlgItemMessageW(dlg, routeId, CB_GETCURSEL, 0, 0));
    const bool attach = SendDlgItemMessageW(dlg, logBoxId, BM_GETCHECK, 0, 0) == BST_CHECKED;
    const std::string hint = repSubmit(utf8Of(dlg, descId), utf8Of(dlg, coinId), attach, period < 0 ? 0 : period, route);
    if (!hint.empty()) {
        SetDlgItemTextW(dlg, hintId, tr(toWide(hint)).c_str());
        SetFocus(GetDlgItem(dlg, descId));
        return;
    }
    DestroyWindow(dlg);
}

LRESULT CALLBACK reportDlgProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_COMMAND:
            switch (LOWORD(wp)) {
                case sendId: submit(hwnd); return 0;
                case cancelId: DestroyWindow(hwnd); return 0;
                // The label is a static control apart from the checkbox, so a click on it has to
                // switch the box by hand. The click is reported only because the label has
                // SS_NOTIFY.
                case logTextId:
                    if (HIWORD(wp) == STN_CLICKED) {
                        const bool on = SendDlgItemMessageW(hwnd, logBoxId, BM_GETCHECK, 0, 0) == BST_CHECKED;
                        SendDlgItemMessageW(hwnd, logBoxId, BM_SETCHECK, on ? BST_UNCHECKED : BST_CHECKED, 0);
                    }
                    return 0;
                default: break;
            }
            break;
        // The result is the brush Windows paints the control's background with, so these messages
        // must return it and not 0.
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN: return reinterpret_cast<LRESULT>(darkDialogColours(msg, reinterpret_cast<HDC>(wp)));
        case WM_CLOSE: DestroyWindow(hwnd); return 0;
        case WM_DESTROY: reportDlg = nullptr; return 0;
        default: break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Searches from the end of winList, so the main window added last becomes the owner; null when
// there is none.
HWND lastMainWindow() {
    for (auto it = winList.rbegin(); it != winList.rend(); ++it)
        if ((*it)->main) return static_cast<HWND>((*it)->hwnd);
    return nullptr;
}

void addControls(const DlgCtx& c) {
    const auto ctl = [&c](const wchar_t* cls, const std::wstring& t, DWORD style, int x, int y, int w, int h, int id,
                          DWORD ex = 0) { return static_cast<HWND>(reportDlgCtl(c, cls, t.c_str(), style, x, y, w, h, id, ex)); };
    ctl(L"STATIC",
        tr(L"Что произошло? Что делали, что ожидали и что получилось, примерное время. Сообщение и журнал программы "
           L"уйдут разработчику."),
        SS_LEFT, 16, 12, 568, 40, 0);
    // ES_WANTRETURN lets Enter start a new line here; without it Enter would press the default
    // button and send the report.
    HWND desc = ctl(L"EDIT", L"", ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP, 16, 58, 568,
                    220, descId, WS_EX_CLIENTEDGE);
    SendMessageW(desc, EM_SETLIMITTEXT, 8000, 0);
    ctl(L"STATIC", tr(L"Биржа и монета (если касается):"), SS_LEFT, 16, 292, 230, 22, 0);
    HWND coin = ctl(L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, 250, 289, 334, 26, coinId, WS_EX_CLIENTEDGE);
    SendMessageW(coin, EM_SETLIMITTEXT, 60, 0);
    HWND box = ctl(L"BUTTON", L"", BS_AUTOCHECKBOX | WS_TABSTOP, 16, 328, 20, 20, logBoxId);
    SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
    ctl(L"STATIC", tr(L"Журнал (без ключей и паролей):"), SS_LEFT | SS_NOTIFY, 42, 328, 300, 22, logTextId);
    // For a drop-down list the height of 200 includes the opened list, not just the closed box.
    HWND period = ctl(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 346, 324, 238, 200, periodId);
    for (const wchar_t* name : repPeriodNames) SendMessageW(period, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(tr(name).c_str()));
    // A stored period outside 0 to 2 selects the first entry.
    SendMessageW(period, CB_SETCURSEL, static_cast<WPARAM>(repPeriod >= 0 && repPeriod <= 2 ? repPeriod : 0), 0);
    ctl(L"STATIC", tr(L"Связь с сервером:"), SS_LEFT, 16, 364, 230, 22, 0);
    HWND route = ctl(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 250, 360, 334, 200, routeId);
    SendMessageW(route, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(tr(L"напрямую").c_str()));
    int32_t rows = 0, chosen = -1;
    {
        // The lock covers just the copy of the row count and the choice; filling the list sends
        // window messages and runs after its release.
        std::lock_guard lock(proxyListMutex);
        rows = static_cast<int32_t>(proxyList.size());
        chosen = updProxy;
    }
    for (int32_t r = 0; r < rows; ++r) {
        const std::wstring item = tr(L"через прокси «" + proxyLabel(r) + L"»");
        SendMessageW(route, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    // Shifted by one for the direct entry: with 3 proxies, a choice of 1 selects entry 2, while -1
    // or 3 selects entry 0.
    SendMessageW(route, CB_SETCURSEL, static_cast<WPARAM>(chosen >= 0 && chosen < rows ? chosen + 1 : 0), 0);
    // This line has an id because submit writes its refusal text over it.
    ctl(L"STATIC",
        tr(L"После «Отправить» окно закроется; ход отправки — на пункте «Техподдержка», ответ — в «Уведомлениях»."),
        SS_LEFT, 16, 398, 568, 44, hintId);
    ctl(L"BUTTON", tr(L"Отправить"), BS_DEFPUSHBUTTON | WS_TABSTOP, 368, 456, 104, 32, sendId);
    ctl(L"BUTTON", tr(L"Отмена"), BS_PUSHBUTTON | WS_TABSTOP, 480, 456, 104, 32, cancelId);
    SetFocus(desc);
}

}  // namespace

void reportDialog() {
    // SW_SHOWNORMAL also restores a minimised dialog, and what was typed into it stays.
    if (HWND open = static_cast<HWND>(reportDlg.load())) {
        ShowWindow(open, SW_SHOWNORMAL);
        SetForegroundWindow(open);
        return;
    }
    DlgCtx c;
    HWND dlg = static_cast<HWND>(darkDialogOpen(dlgClass, reinterpret_cast<void*>(reportDlgProc),
                                                tr(L"Техподдержка — Vantrel Dovarin"), lastMainWindow(), 600, 506, c));
    // On failure reportDlg stays null, so the next call tries to open the dialog again.
    if (!dlg) return;
    winOs().darkCaption(dlg);
    reportDlg = dlg;
    addControls(c);
    ShowWindow(dlg, SW_SHOW);
    // Showing the dialog activates it, and DefWindowProcW answers activation by focusing the
    // dialog itself. The focus addControls set can be lost that way, so it is set again.
    SetFocus(GetDlgItem(dlg, descId));
}
