// The settings window's navigation: seven sections with their page entries,
// the section of the page shown, and the rectangle a settings window draws
// its page in. The entry table is built on first use. UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct NavEntry {
    std::wstring label;
    int32_t page = 0;
    int32_t subPage = 0;
};
constexpr int navSections = 7;
extern const wchar_t* const navSectionLabels[navSections];

// Entries of section n; n outside 0..6 gives section 0.
const std::vector<NavEntry>& setNavSection(int n);
// The first section with an entry for the current page (and, on pages 3 and
// 4, its sub-page); 0 when none.
int setNavCurrent();

struct ContentRect {
    float left = 0, top = 0, right = 0, bottom = 0;
};
// onePage: the algorithms or ladder-settings window, which carry one page.
ContentRect setContentRect(float width, float height, bool onePage);

// A navigation entry clicked: the open field committed, the page (and on
// pages 3 and 4 the sub-page) shown. Every page keeps its scroll offset for
// the run.
void setNavGo(const NavEntry& e);

// The clear mark of the settings search: the search text goes, and a search
// being typed is cancelled (other open fields stay). UI thread.
void navSearchClear();
