// The update offer as the shell shows it: on the user's request, while an
// offer is stored, the modal offer window (class "VtlUpdAsk") with what is
// new; its answer starts the download. And the hand-over of a downloaded
// version to the installation. Called by the main loop on every pass; UI
// thread only.
#pragma once
#include <functional>
#include <string>

struct LoopSys;

// What the offer window shows.
struct UpdAskView {
    void* owner = nullptr;   // the last main window, null without one
    std::wstring caption;    // tr("Vantrel Dovarin — обновление")
    std::wstring label;      // "Доступна версия " + name + " (у вас 0.99.1)"
    std::wstring notes;      // the notes shown (updNotesShown)
    std::wstring question;   // "Обновить сейчас? Программа перезапустится, окна и настройки сохранятся."
};
// The window shown and answered: 1 update now, 2 later or closed, 0 when the
// window could not be made.
using UpdAskWindow = std::function<int(const UpdAskView&)>;
// The message box in its place (Yes: true).
using UpdAskBox = std::function<bool(const UpdAskView&)>;

// The release notes to show for the offered version: the sections of the
// versions newer than this one, else the offered version's section, else
// everything (also when the notes name no version).
std::string updNotesShown(const std::string& notes, const std::string& offeredName);

void updateAsk(const UpdAskWindow& window, const UpdAskBox& box);

// The Windows side (update_ask_win.cpp): the window with its own loop
// (updateAskLoop) on the main loop's system calls, and the message box. The
// host build's twins make no window and say No.
int updAskWindow(LoopSys& sys, const UpdAskView& view);
bool updAskBox(const UpdAskView& view);
