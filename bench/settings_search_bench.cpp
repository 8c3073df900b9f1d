// The settings window's search over its 102 entries, run on every paint while
// a query is typed: a two-word query against the haystacks folded once,
// beside the same search that builds and folds every haystack per query.

#include <cstdio>
#include <string>
#include <vector>

#include "paired_timing.h"
#include "settings/set_nav.h"
#include "ui/settings_index.h"
#include "ui/shared_geometry.h"

namespace {

volatile std::size_t sink = 0;

// The search without the folded haystacks: each entry's text made and folded anew.
std::size_t searchUnfolded(const std::wstring& query) {
    const std::wstring q = searchFold(query);
    std::vector<std::wstring> words;
    std::wstring word;
    for (wchar_t c : q + L" ") {
        if (c == L' ') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    std::size_t hits = 0;
    for (const SearchEntry& e : settingsIndex()) {
        std::wstring h = e.label;
        if (e.section < navSections) {
            h += L' ';
            h += navSectionLabels[e.section];
            const auto& items = setNavSection(e.section);
            if (items.size() > 1) h += L' ' + items[static_cast<std::size_t>(e.item)].label;
        }
        const std::wstring folded = searchFold(h);
        bool all = true;
        for (const auto& w : words) all = all && folded.find(w) != std::wstring::npos;
        hits += all ? 1 : 0;
    }
    return hits;
}

}  // namespace

int main() {
    const std::wstring query = L"Шрифт стакан";
    if (searchSettings(query).size() != 2 || searchUnfolded(query) != 2) {
        std::printf("the two searches disagree on \"шрифт стакан\"\n");
        return 1;
    }
    const Paired p = timePaired([&](int) { sink = searchUnfolded(query); },
                                [&](int) { sink = searchSettings(query).size(); }, 2000);
    std::printf("search folding every entry per query %8.0f ns\n", p.base);
    std::printf("search over the folded index         %8.0f ns  ratio %5.2f  (target < 50000 ns: %s)\n", p.work,
                p.ratio, p.work < 50000 ? "met" : "MISSED");
    return 0;
}
