#include "core/ui_wake.h"

#include "core/sys_os.h"

void wakeUi() {
    tickRequest.exchange(1);
    if (const uint32_t tid = uiThreadId.load()) sysos::postNull(tid);
}
