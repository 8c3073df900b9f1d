// The main window's close and the end of the Windows session: the close's
// steps with the system's own calls (hide the windows, end the message loop).
// UI thread; the window procedure's routes call them.
#include <windows.h>

#include "accounts/conns.h"
#include "app/algo_wiring.h"
#include "features/algos/algo_exit.h"
#include "app/layout_file.h"
#include "app/startup.h"
#include "app/windows.h"
#include "features/deals/deals_journal.h"
#include "features/telegram/tg_beat.h"

void endSessionSave() {
    CloseSys c;
    c.layoutSave = [] { layoutSave(); };
    c.connsSave = [] { connsSave(); };
    c.dealsSave = dealsSave;
    runSteps(endSessionSteps(c));
}

void closeMainWindow(void* hwnd) {
    CloseSys c;
    auto hide = [] {
        for (Win* w : winList) ShowWindow(static_cast<HWND>(w->hwnd), SW_HIDE);
    };
    c.algosAsk = [hwnd] { return algosAskOnClose(hwnd); };
    c.closeAlgoOrders = [](const std::string& reason) { closeAlgoOrders(reason); };
    c.hideWindows = hide;
    c.tgBeatExit = tgBeatExit;
    c.layoutSave = [] { layoutSave(); };
    c.connsSave = [] { connsSave(); };
    c.dealsSave = dealsSave;
    c.postQuit = [] { PostQuitMessage(0); };
    runSteps(closeSteps(c));
}
