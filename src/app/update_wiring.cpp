/*
 * Connects the updater and the report dialog to the shell's hooks, and closes the main windows
 * when an update needs the program to exit.
 */
#include "app/update_wiring.h"

#include <vector>

#include "app/app_tick.h"
#include "app/dialogs.h"
#include "app/openers.h"
#include "app/report_dialog.h"
#include "app/startup.h"
#include "app/win_proc.h"
#include "app/windows.h"
#include "homeserver/update.h"

bool closeForUpdate() {
    closeReason = "обновление";
    quitting = false;
    // The handles are collected first, because a close may change winList while it is being
    // walked.
    std::vector<Win*> mains;
    for (Win* w : winList)
        if (w->main) mains.push_back(w);
    for (Win* w : mains) {
        if (quitting) break;   // the close that went ahead saved everything and ends the program
        if (procRoutes().closeMain) procRoutes().closeMain(*w);
    }
    // Read before the reset below, which would otherwise lose the answer.
    const bool closing = quitting;
    closeReason.clear();
    quitting = false;
    return closing;
}

void installUpdates() {
    tickHooks().updTick = updTick;
    openerHooks().updCheck = updCheck;
    openerHooks().reportDialog = reportDialog;
    updHooks().closeForUpdate = closeForUpdate;
    updHooks().ask = [](const std::wstring& text, const std::wstring& caption) {
        void* owner = nullptr;
        // With several main windows the last in the list owns the question; with none the owner is
        // null.
        for (Win* w : winList)
            if (w->main) owner = w->hwnd;
        return askYesNo(owner, text, caption);
    };
}
