// Host stand-in of the hang report: the report head and the log line; no
// thread stacks or dumps outside Windows.
#include <pthread.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/hang_watch.h"
#include "core/step_timer.h"

std::uint32_t hangThreadId() {
    return static_cast<std::uint32_t>(std::hash<pthread_t>{}(pthread_self()));
}

void HangWatch::report() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    const std::wstring dir = logsDir();
    makeDir(dir);
    std::string name = hangReportName(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    if (std::FILE* f = openFile(dir + L"\\" + std::wstring(name.begin(), name.end()), "wb")) {
        std::string head = hangReportHead(version, uiThreadId, 0);
        std::fwrite(head.data(), 1, head.size(), f);
        std::fclose(f);
    }
    diagLog(hangLogLine(stepAtHang), true);
}
