// What the list of running algorithms needs of the algorithms: the running
// time as the list shows it, and the way to the algorithm history window.
// The list itself is part of the algorithms page (app/algos_page.h). UI
// thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

// "< 1 мин", "12 мин", "2 ч 5 мин" of a running time in ms.
std::wstring algoRunningText(std::uint64_t ms);
// Opens (or brings forward) the algorithm history window; installed by the
// shell, empty: nothing opens.
extern std::function<void()> algoHistOpen;
