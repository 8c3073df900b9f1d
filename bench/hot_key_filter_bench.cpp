// The rows of the hot-keys page for a two-word query over the 64 actions,
// found again on every paint and every click of the page while a query is
// typed, beside the least such a search does in the same run: one substring
// test per name already lowered, without the bindings' key names. Target: the
// filter under 20 us. Times are the thread's CPU time.
#include <cstdio>
#include <string>
#include <vector>

#include "app/hot_keys.h"
#include "paired_timing.h"
#include "settings/hot_keys_page.h"

namespace {

volatile std::size_t sink = 0;

std::wstring lowered(std::wstring s) {
    for (auto& c : s) {
        if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
        else if (c >= 0x410 && c <= 0x42F) c += 0x20;
        else if (c == 0x401) c = 0x451;
    }
    return s;
}

}  // namespace

int main() {
    for (int a = 0; a < actionCount; ++a) hotKeys[a] = {actionDefs[a].defaultKey, actionDefs[a].defaultMods};
    const std::wstring query = L"Отменить все";
    hotKeysPage().search = query;
    const std::vector<std::int32_t> want{-3, 1, 2, 3};
    if (hotKeyFilter() != want) {
        std::printf("the filter does not find the three \"отменить все\" actions\n");
        return 1;
    }
    std::vector<std::wstring> names;
    for (int e : hotKeyLayout)
        if (e >= 0) names.push_back(lowered(actionDefs[e].name));
    const std::wstring q = lowered(query);
    const Paired p = timePaired(
        [&](int) {
            std::size_t hits = 0;
            for (const std::wstring& n : names) hits += n.find(q) != std::wstring::npos;
            sink = hits;
        },
        [&](int) { sink = hotKeyFilter().size(); }, 2000);
    std::printf("substring test of the lowered names  %8.0f ns\n", p.base);
    std::printf("hot-key rows for a two-word query    %8.0f ns  ratio %5.2f  (target < 20000 ns: %s)\n", p.work,
                p.ratio, p.work < 20000 ? "met" : "MISSED");
    return 0;
}
