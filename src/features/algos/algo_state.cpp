/*
 * Puts an algorithm's settings and runtime records into words for display. The kind name comes
 * from the settings that serve a symbol. The state line starts from a general guess (in position,
 * order resting, waiting), which kinds 1, 2 and 3 replace with text from their own record maps,
 * looked up by panel id. Automatic mode is added for the other kinds, and the demo mark comes
 * last, whatever the kind.
 */
#include "features/algos/algo_state.h"

#include <algorithm>
#include <cmath>

#include "core/format.h"
#include "features/algos/algo_edit.h"
#include "features/algos/algo_runtime.h"
#include "ladder/panel.h"
#include "ui/shared_geometry.h"

std::string algoKindOf(const SymbolInfo& s) { return toUtf8(algoKindName(algoCfgFor(s).kind)); }

std::wstring algoStateText(std::int32_t panelId) {
    const Panel* p = panelOf(panelId);
    if (!p || !p->market) return {};
    // The panel's key is its coin's settings key (a replay panel's with its suffix).
    const AlgoCfg& cfg = algoCfgByKey(p->key);
    const bool inPosition = algoInPosition(panelId);
    const bool fronted = std::any_of(algoFrontOrders.begin(), algoFrontOrders.end(),
                                     [panelId](const AlgoFrontOrder& o) { return o.panelId == panelId; });
    std::wstring t = inPosition ? L"в позиции" : fronted ? L"заявка стоит" : L"ждёт плотность";
    switch (cfg.kind) {
        case 2: {
            const auto it = algoExits.find(panelId);
            // A record alone does not mean an order: its price has to be finite, and NaN reads as
            // still waiting. A position does not show for this kind.
            t = it != algoExits.end() && std::isfinite(it->second.price) ? L"заявка перед плотностью" : L"жду плотность";
            break;
        }
        case 3: {
            const auto it = algoWatches.find(panelId);
            if (it == algoWatches.end()) {
                t = L"жду плотность";
                break;
            }
            t = std::isfinite(it->second.price) ? L"заявка перед плотностью · " : L"жду плотность · ";
            t += toWide(it->second.symbol.base + "/" + it->second.symbol.quote);
            break;
        }
        case 1: {
            const auto it = algoLadders.find(panelId);
            // The position is asked first, so a filled ladder with orders still resting reads as
            // filled.
            if (inPosition)
                t = L"налило — выход вручную";
            else if (it != algoLadders.end() && !it->second.resting.empty())
                t = L"лесенка стоит (" + std::to_wstring(it->second.resting.size()) + L")";
            else
                t = L"ждёт цену";
            break;
        }
        default:
            // Kind 0 and unknown kinds land here and keep the general text. A side other than 0 or
            // 1 reads as both.
            if (cfg.autoMode)
                t += cfg.autoSide == 0 ? L" · авто: покупка" : cfg.autoSide == 1 ? L" · авто: продажа" : L" · авто: обе";
            break;
    }
    if (cfg.demo) t += L" · демо";
    return t;
}
