#include "app/replay_wiring.h"

#include <string>
#include <vector>

#include "app/app_tick.h"
#include "app/dialogs.h"
#include "app/openers.h"
#include "app/tool_input.h"
#include "features/replay/retro_store.h"
#include "features/replay/retro_tick.h"
#include "features/replay/rtr_recorder.h"
#include "ui/text_table.h"

void installReplayHooks() {
    TickHooks& h = tickHooks();
    h.retroTick = retroTick;
    h.retroRecordStep = [](const std::string& key, Market& m, const std::vector<Trade>& fresh) {
        retroRecordStep(key, m, fresh);
    };
    openerHooks().retroIndexRefresh = retroIndexRefresh;
    toolHooks.recordCount = [] { return static_cast<int>(retroIndex().size()); };
    toolHooks.recordFiles = [](int i) {
        const auto& index = retroIndex();
        return i >= 0 && i < static_cast<int>(index.size()) ? index[i].files : std::vector<std::wstring>{};
    };
    toolHooks.retroDelete = [](int i) {
        const auto& index = retroIndex();
        if (i < 0 || i >= static_cast<int>(index.size())) return;
        const RetroRec rec = index[i];   // the delete replaces the index
        retroDelete(nullptr, rec);
    };
    retroAsk = [](void* owner, const std::wstring& text) {
        return askWarnYesNo(owner, tr(text), tr(L"Ретроспектива"));
    };
}
