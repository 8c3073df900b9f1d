// Program entry point. Until the application shell exists it runs the
// start-up steps that are built, in their order, and exits.
#include <windows.h>

#include <cwchar>

#include "accounts/acc.h"
#include "app/clipboard.h"
#include "app/startup_hooks.h"
#include "core/crash.h"
#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/globals.h"
#include "core/hang_watch.h"
#include "core/journal.h"
#include "core/ui_wake.h"
#include "ui/theme_slots.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR cmdLine, int) {
    touchGlobals();         // the program-wide objects are linked in
    registerThemeSlots();   // the theme registry is full before anything draws
    uiThreadId = GetCurrentThreadId();
    // FIXME: DPI awareness, timer resolution, render factories, settings import
    // and the window class come here once the shell exists.
    SetUnhandledExceptionFilter(crashFilter);
    AddVectoredExceptionHandler(1, heapCorruptionHandler);
    dataDir();   // creates the data folder
    prepareCrashReports();
    pruneOldLogs();
    const bool restarted = cmdLine && std::wcsstr(cmdLine, L"/restarted") != nullptr;
    writeStartLines(appVersion, false);
    enableWerDumps();
    if (restarted) DayLog::write("Запущен снова Windows после падения программы", true);
    RegisterApplicationRestart(L"/restarted", RESTART_NO_REBOOT | RESTART_NO_PATCH);
    installStartupHooks(appJournal);   // log routes, network hooks, proxies.txt
    installFieldClipboard();           // a failed copy or cut in a text field shows its notice
    demoAcc.journal = &appJournal;
    retroAcc.journal = &appJournal;
    liveAcc.journal = &appJournal;
    // FIXME: settings, accounts, connections and the windows open here; the
    // watchdog starts once they are open, then the message loop runs.
    hangWatch().start(appVersion);
    writeExitLine();
    // The orderly exit ends the process without running destructors.
    ExitProcess(0);
}
