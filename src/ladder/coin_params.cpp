#include "ladder/coin_params.h"

#include <cmath>
#include <string>

#include "ladder/panel.h"
#include "settings/state_files.h"
#include "ui/input_box.h"

namespace {
bool replayPanel(const Panel& p) { return p.retro || p.key.find("#R") != std::string::npos; }
}  // namespace

void Panel::storeParams() const {
    if (key.empty()) return;
    PanelMemo& m = panelMemos[key];
    for (int i = 0; i < 5; ++i) m.vols[i] = volumes[i];
    m.volIdx = volumeIndex;
    m.dyn = avgMode;
    // Rewritten on every store, also when nothing changed: the file then
    // always holds what the panels show.
    marketsSave();
}

void Panel::storeParamsIfKeyed() const {
    if (!key.empty() && !replayPanel(*this)) storeParams();
}

bool panelInputCommit(const InputBox& committed) {
    // Work on a copy of a closed box: what the commit sets off may open
    // another box. Enter and the confirm button close it before they call.
    const InputBox box = committed;
    if (&committed == &inputBox) inputBoxClose();
    Panel* p = panelOf(box.panelId);
    if (!p || p->key.empty()) return false;
    const std::string key = p->key;
    // The live account's copy follows through stopPctHook.
    stopPctCommit(key, panelInputNumber(box.fields[0]));
    for (int i = 0; i < 5; ++i) {
        const double v = panelInputNumber(box.fields[i + 1]);
        if (v > 0 && std::isfinite(v)) p->volumes[i] = v;
    }
    p->storeParamsIfKeyed();
    for (const auto& [id, other] : panelRegistry) {
        if (!other || other.get() == p || other->key != key) continue;
        for (int i = 0; i < 5; ++i) other->volumes[i] = p->volumes[i];
    }
    return true;
}
