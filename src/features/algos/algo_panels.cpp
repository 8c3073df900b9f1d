/*
 * Ids can stay in the set after their panel is gone, so the count and the search by key both check
 * that the panel still exists.
 */
#include "features/algos/algo_panels.h"

#include "ladder/panel.h"

std::set<std::int32_t> algoOnPanels;

int countAlgoPanels() {
    int n = 0;
    for (std::int32_t id : algoOnPanels)
        if (panelRegistry.count(id)) ++n;
    return n;
}

std::int32_t algoPanelOf(const Panel& panel) {
    if (algoOnPanels.count(panel.id)) return panel.id;
    if (panel.key.empty()) return 0;
    for (std::int32_t id : algoOnPanels) {
        const Panel* p = panelOf(id);
        if (p && p->key == panel.key) return id;
    }
    return 0;
}
