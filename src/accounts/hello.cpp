#include "accounts/hello.h"

int helloWait(const HelloWait& w) {
    std::optional<int> quitCode;
    int status = 0;
    bool ok = w.status(status);
    while (ok && status == 0) {
        if (std::optional<int> code = w.pumpMessages()) quitCode = code;
        w.sleepMs(helloPumpEveryMs);
        ok = w.status(status);
    }
    // The pump has to take every message, the quit message too, or the
    // windows freeze while the dialog is up; the message loop must still see it.
    if (quitCode) w.postQuit(*quitCode);
    return ok ? status : -1;
}
