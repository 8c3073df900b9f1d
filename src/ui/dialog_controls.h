// Win32 child controls of the two small native dialogs (the support report
// and the replay download): placed on a 96-DPI design grid scaled to the
// dialog's DPI, in the dialog's own font. UI thread only.
#pragma once
#include <cstdint>
#include <string>

// What a dialog's control helpers capture: its DPI (96 when the system cannot
// tell), the module instance and the dialog window.
struct DlgCtx {
    int dpi = 96;
    void* instance = nullptr;
    void* parent = nullptr;
};

// a * b / c rounded half away from zero, as MulDiv; -1 when c is 0 or the
// result does not fit.
int mulDiv(int a, int b, int c);

struct CtlRect {
    int x = 0, y = 0, width = 0, height = 0;
};
// A rectangle of the design grid at the dialog's DPI.
CtlRect scaleCtl(const CtlRect& design, int dpi);

// Windows build only (dialog_controls_win.cpp). The dialog's DPI from its
// window, 96 when user32 has no per-window DPI.
int dialogDpi(void* hwnd);
// A child control of the report dialog with the given extended style, and of
// the replay dialog with WS_EX_LEFT; null when it cannot be made.
void* reportDlgCtl(const DlgCtx& ctx, const wchar_t* cls, const wchar_t* text, std::uint32_t style, int x, int y,
                   int width, int height, int id, std::uint32_t exStyle);
void* retroDlgCtl(const DlgCtx& ctx, const wchar_t* cls, const wchar_t* text, std::uint32_t style, int x, int y,
                  int width, int height, int id);
// The control's text; empty for an empty or missing control.
std::wstring windowText(void* control);

// The dark look of both dialogs: edit fields and drop-down lists draw
// #F1F3F4 on #2D2E31, labels and buttons #E8EAED on #202124. For a
// WM_CTLCOLOR… message with its device context: the colours set and the
// brush to return (an HBRUSH); null for any other message.
void* darkDialogColours(unsigned msg, void* hdc);
// Opens a dialog of the class (registered at its first use: arrow cursor,
// the program's icon (resource 1), the #202124 background): a client area
// of width x height on the 96-DPI grid at the owner's DPI, caption and
// system menu, centred over the owner (over the screen without one). The
// window, its context filled for the controls; null when it cannot be made.
void* darkDialogOpen(const wchar_t* cls, void* proc, const std::wstring& title, void* owner, int width, int height,
                     DlgCtx& ctx);
