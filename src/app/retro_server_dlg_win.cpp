// The replay-from-server dialog on Win32 child controls, laid out on the
// 96-DPI grid of the shell's dialog helpers and scaled to the owner's DPI.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "app/openers.h"
#include "app/retro_server_dlg.h"
#include "app/windows.h"
#include "core/dates.h"
#include "core/format.h"
#include "features/replay/retro_server.h"
#include "ui/dialog_controls.h"
#include "ui/text_table.h"

namespace {

constexpr wchar_t dlgClass[] = L"VtlRetroSrv";
enum Ctl : int { coinId = 201, dayId = 202, fromId = 203, toId = 204, loadId = 205, probeId = 206, closeId = 207 };

// The status line of the open dialog, null while there is none. It belongs to the dialog window
// and is destroyed with it.
HWND statusCtl = nullptr;

void showStatus(const std::wstring& t) {
    if (statusCtl) SetWindowTextW(statusCtl, t.c_str());
}

// Gives -1 when nothing is selected; retroServerLoad copes with that value.
int selection(HWND dlg, int id) { return static_cast<int>(SendDlgItemMessageW(dlg, id, CB_GETCURSEL, 0, 0)); }

// The dialog keyboard handling of Windows reports Escape as IDCANCEL and Enter as IDOK, so they
// share the cases of the close and load buttons. Notifications from the boxes carry their own ids
// and end in the default case.
void command(HWND dlg, int id) {
    switch (id) {
        case closeId:
        case IDCANCEL: DestroyWindow(dlg); return;
        case IDOK:
        case loadId: {
            // Read as text and not as a list index, because the coin box also accepts a key typed
            // by hand.
            const std::wstring coin = windowText(GetDlgItem(dlg, coinId));
            showStatus(retroServerLoad(coin, selection(dlg, dayId), selection(dlg, fromId), selection(dlg, toId),
                                       nowMs() / 1000));
            return;
        }
        case probeId: {
            const std::wstring hint = retroServerProbe(windowText(GetDlgItem(dlg, coinId)));
            // An empty hint means that a probe is running, so the status line is left to the texts
            // it posts.
            if (!hint.empty()) showStatus(hint);
            return;
        }
        default: return;
    }
}

// Texts the probe posted that never reached the window go with it.
void dropPostedTexts(HWND dlg) {
    MSG m;
    // Each such message carries a heap string that would leak if the message were thrown away with
    // the window. The filter names this window and this one message, so others stay in the queue.
    while (PeekMessageW(&m, dlg, routeTextMsg, routeTextMsg, PM_REMOVE))
        delete reinterpret_cast<std::wstring*>(m.lParam);
}

}  // namespace

LRESULT CALLBACK retroServerDlgProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_COMMAND: command(hwnd, LOWORD(wp)); return 0;
        case routeTextMsg: {
            // The message hands over ownership of the string: it is shown, then deleted here, and
            // deleting null does nothing.
            auto* t = reinterpret_cast<std::wstring*>(lp);
            if (t) showStatus(tr(*t));
            delete t;
            return 0;
        }
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORSTATIC:
        // Windows paints the control's background with the brush returned here.
        case WM_CTLCOLORBTN: return reinterpret_cast<LRESULT>(darkDialogColours(msg, reinterpret_cast<HDC>(wp)));
        case WM_CLOSE: DestroyWindow(hwnd); return 0;
        case WM_DESTROY:
            // Cleared so that the next retroServerDialog builds a new window instead of raising a
            // dead handle, and so that showStatus stops writing to a destroyed control.
            retroServerDlg = nullptr;
            statusCtl = nullptr;
            dropPostedTexts(hwnd);
            return 0;
        default: break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

namespace {

// Prefers the open replay window, then the main window latest in winList. With neither, the dialog
// opens without an owner.
HWND dialogOwner() {
    if (Win* r = toolWinOf(WinKind::replayWin)) return static_cast<HWND>(r->hwnd);
    for (auto it = winList.rbegin(); it != winList.rend(); ++it)
        if ((*it)->main) return static_cast<HWND>((*it)->hwnd);
    return nullptr;
}

void addItems(HWND box, const std::vector<std::wstring>& items, int selected) {
    for (const std::wstring& s : items) SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
    // A selection needs an existing item, so it follows the adding. With no markets in use the
    // coin box simply stays empty.
    if (!items.empty()) SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void addControls(const DlgCtx& c) {
    const auto ctl = [&c](const wchar_t* cls, const std::wstring& t, DWORD style, int x, int y, int w, int h, int id) {
        return static_cast<HWND>(retroDlgCtl(c, cls, t.c_str(), style, x, y, w, h, id));
    };
    std::wstring notice = tr(L"Сервер Вартена пишет все монеты всех бирж");
    // The availability text joins the sentence only when there is one, so no stray comma is left.
    if (const std::wstring avail = retroAvailText(); !avail.empty()) notice += L", " + avail;
    notice += tr(L". Часы загружаются в папку Ретроспективы и открываются, как свои.");
    ctl(L"STATIC", notice, SS_LEFT, 16, 12, 528, 40, 0);
    ctl(L"STATIC", tr(L"Монета:"), SS_LEFT, 16, 64, 90, 22, 0);
    // An editable box, unlike the day and hour boxes, which allow only a choice from the list. The
    // height of a combo box includes its dropped-down list.
    HWND coin = ctl(L"COMBOBOX", L"", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, 110, 60, 434, 240, coinId);
    std::vector<std::wstring> coins;
    for (const std::string& k : retroCoinList()) coins.push_back(toWide(k));
    addItems(coin, coins, 0);
    ctl(L"STATIC", tr(L"День:"), SS_LEFT, 16, 102, 90, 22, 0);
    // Read once for both the day list and the preset hours, so they can't fall on different sides
    // of midnight.
    const std::int64_t now = nowMs() / 1000;
    addItems(ctl(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 110, 98, 170, 240, dayId),
             retroDayList(now), 0);
    ctl(L"STATIC", tr(L"с"), SS_LEFT, 296, 102, 20, 22, 0);
    std::vector<std::wstring> froms, tos;
    for (int h = 0; h < 24; ++h) {
        wchar_t a[8], b[8];
        std::swprintf(a, 8, L"%02d:00", h);
        // The end box runs one hour ahead of its index: index 0 reads 01:00 and index 23 reads
        // 24:00. retroServerLoad adds the same 1 back.
        std::swprintf(b, 8, L"%02d:00", h + 1);
        froms.push_back(a);
        tos.push_back(b);
    }
    const RetroHourPreset preset = retroHourPreset(now);
    addItems(ctl(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 318, 98, 90, 300, fromId), froms,
             preset.from);
    ctl(L"STATIC", tr(L"по"), SS_LEFT, 418, 102, 26, 22, 0);
    addItems(ctl(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 448, 98, 96, 300, toId), tos, preset.to);
    statusCtl = ctl(L"STATIC", L"", SS_LEFT, 16, 140, 528, 88, 0);
    ctl(L"BUTTON", tr(L"Замер 1 мин"), BS_PUSHBUTTON | WS_TABSTOP, 16, 248, 150, 32, probeId);
    ctl(L"BUTTON", tr(L"Загрузить"), BS_DEFPUSHBUTTON | WS_TABSTOP, 328, 248, 104, 32, loadId);
    ctl(L"BUTTON", tr(L"Закрыть"), BS_PUSHBUTTON | WS_TABSTOP, 440, 248, 104, 32, closeId);
}

}  // namespace

void retroServerDialog() {
    // One dialog at a time: an open one is restored and raised with its inputs kept. The
    // SetWindowPos flags leave its place and size alone.
    if (HWND open = static_cast<HWND>(retroServerDlg.load())) {
        ShowWindow(open, SW_SHOWNORMAL);
        SetWindowPos(open, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(open);
        return;
    }
    DlgCtx c;
    HWND dlg = static_cast<HWND>(darkDialogOpen(dlgClass, reinterpret_cast<void*>(retroServerDlgProc),
                                                tr(L"Ретроспектива с сервера — Vantrel Dovarin"), dialogOwner(), 560, 300, c));
    if (!dlg) return;
    winOs().darkCaption(dlg);
    retroServerDlg = dlg;
    // The controls are made while the window is still hidden, so it appears complete.
    addControls(c);
    ShowWindow(dlg, SW_SHOW);
    SetForegroundWindow(dlg);
}

// Waits until the user answers. Anything but Yes counts as No, including a box that could not be
// shown. The question is displayed as given; just the caption is translated here.
bool retroServerAsk(const std::wstring& question, const std::wstring& caption) {
    return MessageBoxW(nullptr, question.c_str(), tr(caption).c_str(), MB_YESNO | MB_ICONQUESTION | MB_TOPMOST) ==
           IDYES;
}
