#include "app/lad_panels.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "accounts/fast_model.h"
#include "accounts/live_acc.h"
#include "app/layout_file.h"
#include "app/panel_menu.h"
#include "core/market.h"
#include "ladder/coin_params.h"
#include "ladder/ladder_click.h"
#include "ladder/panel.h"
#include "settings/lad_dlg.h"
#include "settings/settings_values.h"
#include "ui/input_box.h"

namespace {

class RegistryPanels final : public LadPanels {
public:
    std::vector<LadPanelInfo> panels() override {
        std::vector<LadPanelInfo> out;
        for (const auto& [id, p] : panelRegistry) {
            if (!p) continue;
            LadPanelInfo i;
            i.id = id;
            i.key = p->key;
            i.hasMarket = p->market != nullptr;
            if (p->market) {
                std::lock_guard lock(p->market->mu);
                i.market = p->market->info.market;
            }
            i.ladder = p->kind == ladderPanel;
            i.replay = p->retro || p->key.find("#R") != std::string::npos;
            std::copy(std::begin(p->volumes), std::end(p->volumes), i.vols.begin());
            i.dyn = p->avgMode;
            i.clusterMin = p->clusterMinutes;
            out.push_back(std::move(i));
        }
        return out;
    }
    void setVols(int32_t id, const Vols& v) override {
        if (Panel* p = panelOf(id)) std::copy(v.begin(), v.end(), p->volumes);
    }
    void setDyn(int32_t id, int32_t mode) override {
        if (Panel* p = panelOf(id)) p->avgMode = std::clamp(mode, 0, 3);
    }
    void setClusterMin(int32_t id, int32_t minutes) override {
        Panel* p = panelOf(id);
        if (!p) return;
        p->clusterMinutes = minutes;
        if (panelMenuHooks.clusterTrim) panelMenuHooks.clusterTrim(*p);
    }
    void storeParams(int32_t id) override {
        if (const Panel* p = panelOf(id)) p->storeParams();
    }
    // Markets whose private stream reports orders.
    bool fastSupported(Exch market) override {
        return market >= 0 && market < marketCount && fastModel().ordersOk[market].load();
    }
    // The "_fast" flag changed (the ladder settings wrote it): start afresh.
    void fastReset(Exch market) override { fastModel().reset(market); }
    void liveStopRange(double pct, bool keep) override {
        if (!liveAcc) return;
        liveAcc->stopPct = std::isnan(pct) ? 0 : std::clamp(pct, 0.0, 10.0);
        liveAcc->stopKeep = keep;
    }
};

}  // namespace

void installLadPanels() {
    static RegistryPanels host;
    setLadPanels(&host);
    // The six-field form of a ladder and its compression and working-volume
    // boxes, the leverage and the replay time.
    inputBoxCommit = [](const InputBox& box) {
        if (box.kind == 8 && panelInputCommit(box)) layoutDirty = true;
        if (panelInputApply(box)) layoutDirty = true;
    };
}
