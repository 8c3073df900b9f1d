/*
 * Chooses and draws the plaques of a trading window during its paint. drawWinStatus first brings
 * the shared statusMsg up to date from the journal, then walks the layout tree, where each ladder
 * leaf gets at most one plaque by falling through mode, disconnect, stale book and message. The
 * pick has to come first because the leaves and the window plaque both read statusMsg.
 */
#include "ui/status_line.h"

#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/step_timer.h"
#include "ui/notes_window.h"
#include "ui/theme_slots.h"

namespace {

constexpr std::int32_t tradingKind = 0;

// An unset callback counts as "not a ladder", so callers need no check of their own.
bool ladderOf(const LayoutNode& leaf, const StatusSources& src, StatusLadder& out) {
    return src.ladderOf && src.ladderOf(leaf, out);
}

}  // namespace

bool statusLine(Win& w, const LayoutNode& leaf, const StatusSources& src) {
    StatusLadder p;
    if (!ladderOf(leaf, src, p)) return false;
    const RectF& r = leaf.rect;
    const float bottom = leafPlaqueBottom(r.bottom, p.positionFade, p.barFade);
    if (p.bookStale) {
        drawPlaque(w, r.left, r.right, bottom, L"На бирже нет заявок", PlaqueKind::Normal, th::plaque_text);
        return true;
    }
    const StatusMsg& m = statusMsg;
    // The empty-key test matters: a ladder without a symbol also has an empty key and would
    // otherwise match a message that belongs to the whole window.
    if (!statusActive(diagTickMs()) || m.key.empty() || m.key != p.key) return false;
    const MessagePlaque shown = messagePlaque(m.text, m.isError);
    drawPlaque(w, r.left, r.right, bottom, shown.text, shown.kind, shown.colour);
    return true;
}

void panelStatus(Win& w, const LayoutNode& leaf, const StatusSources& src) {
    StatusLadder p;
    if (!ladderOf(leaf, src, p)) return;
    const RectF& r = leaf.rect;
    const float bottom = leafPlaqueBottom(r.bottom, p.positionFade, p.barFade);
    if (p.modeAction >= 0) {
        drawPlaque(w, r.left, r.right, bottom, p.modeName, PlaqueKind::Normal, th::plaque_text);
        return;
    }
    if (p.down) {
        const std::wstring what = p.hasMarket ? p.pair : toWide(p.key);
        drawPlaque(w, r.left, r.right, bottom, L"Disconnect " + what, PlaqueKind::Error, th::plaque_text);
        return;
    }
    statusLine(w, leaf, src);
}

void statusWalk(Win& w, const LayoutNode* node, const StatusSources& src) {
    while (node) {
        if (!node->isSplit) {
            panelStatus(w, *node, src);
            return;
        }
        // Recursion goes down the A side and the loop follows B, so a long chain of B splits uses
        // no extra stack.
        statusWalk(w, node->a, src);
        node = node->b;
    }
}

void drawWinStatus(Win& w, float width, float height, const StatusSources& src) {
    Journal& journal = src.journal ? *src.journal : appJournal;
    // Picks only when the journal's counter differs from the one last seen; repainting alone does
    // not restart a message's deadline.
    if (journal.freshAdds.load() != statusMsg.seen) statusPick(journal, diagTickMs());
    const bool active = statusActive(diagTickMs());
    // Runs even without an active message, since modes, disconnects and stale books show
    // regardless of it.
    if (w.kind == tradingKind) statusWalk(w, w.shownTree(), src);
    if (!active || !statusMsg.key.empty()) return;
    Win* target = src.hoverWin ? src.hoverWin() : nullptr;
    if (!target) target = mainWin();
    if (target != &w) return;
    drawPlaque(w, 0, width, height - 8, toWide(statusMsg.text), statusMsg.isError ? PlaqueKind::Error : PlaqueKind::Normal,
               th::plaque_text);
}
