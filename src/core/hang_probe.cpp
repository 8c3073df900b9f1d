// Test helper: blocks its UI thread for 7.5 s inside a timed step, so that
// the hang watchdog writes its report, then beats again until it has logged the recovery.
#include <windows.h>

#include "core/day_log.h"
#include "core/globals.h"
#include "core/hang_watch.h"
#include "core/step_timer.h"

int wmain() {
    DayLog::write("проба зависания", false);
    hangWatch().start(appVersion);
    {
        static const char step[] = "проба: зависание";
        StepTimer t(step);
        Sleep(7500);
    }
    // Writing the report and the dump may take many seconds under an emulator
    // on a busy machine: keep beating until the watchdog has seen the thread
    // back, or two minutes.
    for (int i = 0; i < 1200 && hangWatch().recovered.load() == 0; ++i) {
        hangWatch().beat();
        Sleep(100);
    }
    return 0;
}
