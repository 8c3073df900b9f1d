// Handles of dialog windows that helpers elsewhere post to, and the questions
// the program asks in a message box. UI thread writes the handles.
#pragma once
#include <atomic>
#include <string>

// The replay-from-server dialog, null while it is not open.
extern std::atomic<void*> retroServerDlg;
constexpr unsigned routeTextMsg = 0x8000 + 42;   // WM_APP + 42, long parameter: owned wide text

// Any thread: hands a progress text to the replay-from-server dialog.
void postRouteText(const std::wstring& text);

// A Yes / No / Cancel question owned by a window (MB_ICONQUESTION); the
// host has no one to answer and says Cancel.
enum class Reply { Yes, No, Cancel };
Reply askYesNoCancel(void* owner, const std::wstring& text, const std::wstring& caption);

// A Yes / No question (MB_ICONQUESTION) owned by a window (null: the
// foreground window); true for Yes. The host says No.
bool askYesNo(void* owner, const std::wstring& text, const std::wstring& caption);

// A Yes / No warning owned by a window (null: the active window), No being
// the default button; true for Yes. The host says No.
bool askWarnYesNo(void* owner, const std::wstring& text, const std::wstring& caption);

// An OK / Cancel question (MB_ICONQUESTION) owned by a window; true for OK.
// The host says Cancel.
bool askOkCancel(void* owner, const std::wstring& text, const std::wstring& caption);

// Asks for confirmation, then resets the demo account (demoResetAnswered).
void demoReset();
constexpr const wchar_t* demoResetQuestion =
    L"Сбросить демо-счёт: баланс 10 000 $, позиции и заявки демо — удаляются?";
