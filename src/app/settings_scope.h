// The page-state scope of the settings windows: each settings window keeps its
// own page state (page, scroll maximum, widget, text-field and navigation
// click lists) although the settings pages draw from one global set; a scope
// swaps the window's copy in for its lifetime. UI thread only.
#pragma once
#include <cstdint>

struct Win;

class SetScope {
public:
    explicit SetScope(Win* w);
    ~SetScope();
    SetScope(const SetScope&) = delete;
    SetScope& operator=(const SetScope&) = delete;

private:
    Win* w_;
    Win* prev_;
    std::int32_t saved_;
    bool active_ = false;
    bool nested_ = false;   // inside an own-page window's scope
    std::int32_t own_ = -1;
};
