/*
 * Turns a running time into short text in whole minutes.
 */
#include "features/algos/algo_list_page.h"

#include <cstdio>

#include "core/format.h"

std::function<void()> algoHistOpen;

// The divisions round down: 7500000 ms gives 7500000 / 3600000 = 2 hours and 300000 / 60000 = 5
// minutes.
std::wstring algoRunningText(std::uint64_t ms) {
    char b[64];
    if (ms < 60000) return L"< 1 мин";
    if (ms < 3600000)
        std::snprintf(b, sizeof b, "%llu мин", static_cast<unsigned long long>(ms / 60000));
    else
        std::snprintf(b, sizeof b, "%llu ч %llu мин", static_cast<unsigned long long>(ms / 3600000),
                      static_cast<unsigned long long>(ms % 3600000 / 60000));
    return toWide(b);
}
