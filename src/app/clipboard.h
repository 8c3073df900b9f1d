// The clipboard and its notice: copies a text and tells the user, on every
// open window, whether it worked. UI thread only.
#pragma once
#include <cstdint>
#include <string>

struct ClipNotice {
    std::wstring text;
    std::uint64_t untilMs = 0;    // drawn while the tick has not passed it
};
extern ClipNotice clipNotice;
constexpr std::uint64_t clipNoticeMs = 1500;

// Puts the UTF-8 text on the clipboard as Unicode text and shows the notice
// "Скопировано: …", or the failure notice when the clipboard is held by
// another program; every open window is invalidated so the notice is drawn.
void copyToClipboard(void* hwnd, const std::string& utf8);
// The same with the clipboard and the window repaint passed in.
using ClipboardPut = bool (*)(void* hwnd, const std::wstring& text);
void copyToClipboardWith(void* hwnd, const std::string& utf8, ClipboardPut put,
                         void (*invalidate)(void* hwnd));
// The text fields' copy and cut: true when the clipboard holds the text;
// otherwise the failure notice is shown (a cut then keeps its selection).
bool putForField(void* hwnd, const std::wstring& text, ClipboardPut put, void (*invalidate)(void* hwnd));
// Makes putForField the text fields' clipboard put (ui/text_field.h).
void installFieldClipboard();
// The three copy commands of the menus.
void copyCommand(const std::string& utf8);
