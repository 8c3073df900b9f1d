#include "core/hang_watch.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/step_timer.h"
#include "core/thread_guard.h"

std::uint32_t hangThreadId();  // platform file

HangWatch& hangWatch() {
    // Never destroyed: the watchdog outlives exit code.
    static auto* watch = new std::shared_ptr<HangWatch>(std::make_shared<HangWatch>());
    return **watch;
}

void HangWatch::beat() {
    heartbeat.exchange(diagTickMs());
}

bool HangWatch::check(bool inHang, std::uint64_t heartbeatRead, std::uint64_t now) {
    // A heartbeat stamped between the two reads is newer than now: fresh.
    if (now > heartbeatRead && now - heartbeatRead > hangAfterMs) {
        if (!inHang) {
            hangStart = heartbeatRead;
            stepAtHang = step.load();
            if (reportFn)
                reportFn(*this);
            else
                report();
        }
        return true;
    }
    if (inHang) {
        diagLog("Зависание прошло (" + std::to_string((now - hangStart) / 1000) + " с, шаг: " + stepAtHang + ")",
                false);
        recovered.fetch_add(1);
    }
    return false;
}

void HangWatch::start(const char* versionText) {
    version = versionText;
    uiThreadId = hangThreadId();
    beat();
    std::shared_ptr<HangWatch> self = weak_from_this().lock();
    if (!self) {
        diagLog("сторож зависаний не запущен: запись не в общем владении", true);
        return;
    }
    startDetached([self = std::move(self)] {
        // Nothing in the loop throws; the guard keeps a surprise from ending
        // the process through std::terminate.
        try {
            bool inHang = false;
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(checkEveryMs));
                if (self->stopped.load()) break;
                std::uint64_t hb = self->heartbeat.load();
                std::uint64_t now = diagTickMs();
                inHang = self->check(inHang, hb, now);
            }
        } catch (...) {
            diagLog("сторож зависаний остановлен: исключение", true);
        }
    });
}

std::string hangReportHead(const char* version, std::uint32_t uiThreadId, std::uint64_t exeBase) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "Vantrel Dovarin %s hang: the screen's thread %lu, exe base 0x%llx\r\n", version,
                  static_cast<unsigned long>(uiThreadId), static_cast<unsigned long long>(exeBase));
    return buf;
}

std::string hangThreadLine(std::uint32_t threadId, bool isUi, const std::uint64_t* frames, std::size_t count,
                           std::uint64_t exeBase) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "thread %lu%s:", static_cast<unsigned long>(threadId), isUi ? " (screen)" : "");
    std::string line = buf;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t a = frames[i];
        if (a >= exeBase && a - exeBase < 0x10000000ull)
            std::snprintf(buf, sizeof buf, " +0x%llx", static_cast<unsigned long long>(a - exeBase));
        else
            std::snprintf(buf, sizeof buf, " 0x%llx", static_cast<unsigned long long>(a));
        line += buf;
    }
    return line + "\r\n";
}

std::string hangReportName(int year, int month, int day, int hour, int minute, int second) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "hang-%04d-%02d-%02d-%02d%02d%02d.txt", year, month, day, hour, minute, second);
    return buf;
}

std::string hangLogLine(const std::string& stepAtHang) {
    return "ЗАВИСАНИЕ: окно не отвечает 5 с (шаг: " + stepAtHang +
           ") — снимок сохранён в папке логов (hang-….txt, hang.dmp)";
}
