#include "accounts/conns.h"

#include <algorithm>

#include "core/data_folder.h"
#include "core/format.h"
#include "core/symbols.h"
#include "core/texts.h"

std::string connsText(const std::vector<ConnEntry>& list) {
    std::string o;
    for (const ConnEntry& c : list) {
        if (c.market < 0 || c.market >= marketCount) continue;
        std::string name = toUtf8(c.name);
        for (char& ch : name)
            if (static_cast<unsigned char>(ch) < ' ' || ch == 0x7F) ch = ' ';
        o += std::string(marketTable[c.market].code) + " " + (c.on ? "1" : "0") + " " + std::to_string(c.rgb) + " " +
             (c.demo ? "1" : "0") + (c.autoConnect ? "1" : "0") + "x " + name + "\n";
    }
    return o;
}

bool connsSave() { return writeFileAtomic(dataDir() + L"\\conns.txt", connsText(connsList)); }

std::optional<std::wstring> firstConnName(Exch e) {
    for (const ConnEntry& c : connsList)
        if (c.market == e) return c.name;
    return std::nullopt;
}

void installConnHooks() { connNameHook = firstConnName; }

bool inMarketFilter(const SymbolInfo& s, Exch chosenMarket, std::wstring_view filter) {
    const auto conn = std::find_if(connsList.begin(), connsList.end(),
                                   [&](const ConnEntry& c) { return c.market == s.market && c.on; });
    if (conn == connsList.end()) return false;
    if (chosenMarket >= 0) return chosenMarket == s.market;
    if (filter.empty()) return true;
    const std::string want = upper(filter);
    if (upper(marketName(s.market)).find(want) != std::string::npos) return true;
    if (s.market < 0 || s.market >= marketCount) return false;
    return upper(marketTable[s.market].name).find(want) != std::string::npos;
}
