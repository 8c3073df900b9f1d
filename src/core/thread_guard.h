// The one wrapper around every thread body of the program: no exception
// leaves a thread; an escaped one becomes an important daily-log line
// ("<what>: поток остановлен: <reason>").
#pragma once
#include <exception>
#include <string>

#include "core/day_log.h"

template <class F>
void runGuarded(const char* what, F&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        try {
            DayLog::write(std::string(what) + ": поток остановлен: " + e.what(), true);
        } catch (...) {
        }
    } catch (...) {
        try {
            DayLog::write(std::string(what) + ": поток остановлен", true);
        } catch (...) {
        }
    }
}
