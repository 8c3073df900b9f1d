// Window moves and resizes in the system's move loop: the drag timer keeps
// the tick running, magnet windows move as one group and snap to the nearest
// magnet window's edge when the move ends, a one-panel secondary window can
// be dropped into another trading window, and a slow drag is summed up in the
// day log. UI thread only.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "app/main_loop.h"
#include "app/redraw.h"
#include "app/win_proc.h"
#include "core/day_log.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/step_timer.h"
#include "core/format.h"
#include "core/ui_wake.h"
#include "settings/settings_values.h"

// One set of figures for the drag in progress: enterMove resets it, dragTimer and dragFrame add to
// it, and exitMove turns it into the log line.
DragStats dragStats;

namespace {

// The two tolerances of magnetNeighbours: slackPx is how far two windows may miss each other along
// the shared side, touchPx how far apart or overlapped their facing edges may be.
constexpr long slackPx = 7;
constexpr long touchPx = 8;
// A tick or frame is slow only above this value. The log text in dragLogLine spells out the same
// 33 ms, so change both together.
constexpr double slowMs = 33;
constexpr std::uint64_t logAfterMs = 300;

// A tick routine set in procRoutes() takes the place of the real one.
void runTickNow() {
    if (procRoutes().runTick)
        procRoutes().runTick();
    else
        runTick();
}

bool listed(const std::vector<WinRect>& list, const void* hwnd) {
    return std::any_of(list.begin(), list.end(), [&](const WinRect& g) { return g.hwnd == hwnd; });
}

// A magnet window that may join a group or take a snap.
bool magnetReady(ProcOs& os, const Win& w) {
    return w.magnet && w.hwnd && os.isVisible(w.hwnd) && !os.isIconic(w.hwnd) && !os.isZoomed(w.hwnd);
}

// Collects every window connected to w, directly or through others. The vector grows while the
// index walks it: if B touches w and C touches only B, C joins when B's turn comes. The listed()
// check keeps each window in once, which also ends the loop.
void buildGroup(ProcOs& os, Win& w) {
    std::vector<WinRect> group{{w.hwnd, w.moveStartRect}};
    for (std::size_t i = 0; i < group.size(); ++i) {
        // A copy, because the push_back below may reallocate the vector and leave a reference
        // dangling.
        const RectI a = group[i].rect;
        for (Win* o : winList) {
            if (!magnetReady(os, *o) || listed(group, o->hwnd)) continue;
            const RectI b = os.windowRect(o->hwnd);
            if (magnetNeighbours(a, b)) group.push_back({o->hwnd, b});
        }
    }
    // The first entry is the dragged window itself. Only its followers are kept, with their
    // rectangles from the start of the move.
    w.glued.assign(group.begin() + 1, group.end());
}

bool sameSize(const RectI& a, const RectI& b) {
    return a.right - a.left == b.right - b.left && a.bottom - a.top == b.bottom - b.top;
}

// moveStartRect has to be read before buildGroup, which starts its search from it. Clearing glued
// first means a window without the magnet carries nobody along.
void enterMove(ProcOs& os, Win& w) {
    w.moving = 1;
    dragStats = {};
    dragStats.startMs = shellTickMs();
    sizeMoveActive = true;
    w.sizedWhileMoving = 0;
    os.setTimer(w.hwnd, dragTimerId, settings::values.dragfreeze ? 10 : 33);
    w.glued.clear();
    w.moveStartRect = os.windowRect(w.hwnd);
    if (w.magnet) buildGroup(os, w);
}

// Followers are placed by the total offset from the start, not by the last step, so lost or merged
// move messages add up to no drift. If the window started at left 100 and is now at 130, a
// follower that started at 500 goes to 530.
void moveGroup(ProcOs& os, Win& w) {
    StepTimer st("перетаскивание: окна с магнитом");
    const RectI r = os.windowRect(w.hwnd);
    // Resizing by the left or top edge shifts the origin too. That is not a move, so the group
    // stays put.
    if (!sameSize(r, w.moveStartRect)) return;
    const std::int32_t dx = r.left - w.moveStartRect.left, dy = r.top - w.moveStartRect.top;
    std::vector<WinRect> to;
    to.reserve(w.glued.size());
    for (const WinRect& g : w.glued)
        to.push_back({g.hwnd, {g.rect.left + dx, g.rect.top + dy, g.rect.right + dx, g.rect.bottom + dy}});
    os.moveBatch(to);
}

// A secondary trading window with one tab of one panel.
bool onePanelWin(const Win& w) {
    if (w.kind != 0 || w.main || w.tabs.size() != 1 || !w.tree) return false;
    std::vector<std::int32_t> ids;
    collectPanelIds(w.tree, ids);
    return ids.size() == 1;
}

// With dragfreeze on, a pending tick request runs a tick at once with tickForced set. Otherwise a
// tick runs only when at least 30 ms have passed since the last one started. Both paths check
// inTick, so a timer message handled inside a tick does not start a second one.
void dragTimer(ProcOs& os) {
    bool ran = false;
    double took = 0;
    const double t0 = os.perfMs();
    // The exchange takes the request, so one request gives one forced pass. With dragfreeze off it
    // is not evaluated and the request stays pending.
    if (settings::values.dragfreeze && tickRequest.exchange(0)) {
        StepTimer st("такт при перетаскивании окна");
        tickForced = true;
        if (!inTick) {
            runTickNow();
            ran = true;
        }
        tickForced = false;
    } else if (shellTickMs() - lastTickStart < 30) {
        // Early timer calls are normal at the 10 ms period of dragfreeze, so they count as skipped
        // only at the 33 ms one.
        if (!settings::values.dragfreeze) ++dragStats.skipped;
    } else {
        StepTimer st("такт при перетаскивании окна");
        if (!inTick) {
            runTickNow();
            ran = true;
        }
    }
    if (ran && sizeMoveActive) {
        took = os.perfMs() - t0;
        ++dragStats.ticks;
        dragStats.longestTickMs = std::max(dragStats.longestTickMs, took);
        if (took > slowMs) ++dragStats.slowTicks;
    }
}

// Ends the move, even when w is null: the timer and the log need only hwnd and the shared figures.
// The window's own state is reset before the redraw and the drop hook.
void exitMove(ProcOs& os, Win* w, void* hwnd) {
    StepTimer st("конец перетаскивания окна");
    os.killTimer(hwnd, dragTimerId);
    if (sizeMoveActive) {
        sizeMoveActive = false;
        const std::uint64_t lasted = shellTickMs() - dragStats.startMs;
        if (lasted > logAfterMs) {
            std::wstring title;
            if (dragStats.frames > 0) title = os.windowText(dragStats.longestFrameWin, 120);
            DayLog::write(dragLogLine(static_cast<double>(lasted) / 1000.0, dragStats, title), false);
        }
    }
    if (w) {
        if (w->magnet && !os.isZoomed(hwnd)) {
            // The snap runs later from a posted message, when glued is already empty, so the group
            // is saved here first. With glued empty and moving at 0, the snap's own move does not
            // set off moveGroup.
            w->magnetSnapshot = w->glued;
            os.postMessage(hwnd, wm::magnetSnap, 0, 0);
        }
        w->glued.clear();
        layoutDirty = true;
        w->moving = 0;
        // A DPI change during the move only left a flag. The device is released now that the move
        // is over.
        if (w->dpiChangedWhileMoving) {
            w->dpiChangedWhileMoving = 0;
            w->releaseDevice();
        }
        w->invalidate();
    }
    if (settings::values.dragfreeze) {
        for (Win* o : winList)
            if (!os.isIconic(o->hwnd)) o->invalidate();
        wakeUi();
    }
    if (w && procRoutes().winDragDrop && onePanelWin(*w)) procRoutes().winDragDrop(*w, os.cursorPos());
}

// Finds the nearest edge among the other magnet windows, shifts the window and its saved group by
// that distance, and journals the outcome, including the reason when nothing moves.
void snap(ProcOs& os, Win& w) {
    const RectI ri = os.windowRect(w.hwnd);
    const RectL r{ri.left, ri.top, ri.right, ri.bottom};
    const bool moved = ri.left != w.moveStartRect.left || ri.top != w.moveStartRect.top;
    const long threshold = magnetThreshold(settings::values.magnetpx, w.dpi);
    MagnetBest best;
    best.text = "нет";
    int candidates = 0;
    for (Win* other : winList) {
        // Group members are no targets: they move by the same shift, so the gap to them would
        // never close.
        if (other == &w || !magnetReady(os, *other) || listed(w.magnetSnapshot, other->hwnd)) continue;
        ++candidates;
        const RectI oi = os.windowRect(other->hwnd);
        const RectL o{oi.left, oi.top, oi.right, oi.bottom};
        // Left and right edges are compared only if the windows overlap vertically, give or take
        // the threshold.
        if (r.top < o.bottom + threshold && o.top < r.bottom + threshold) {
            // Besides closing the gap, line up the nearer of the tops or bottoms. With the window
            // at 100–500 and the other at 104–520, the tops differ by 4 and the bottoms by 20, so
            // a is 4. Beyond the threshold there is no alignment.
            long a = std::labs(o.bottom - r.bottom) < std::labs(o.top - r.top) ? o.bottom - r.bottom : o.top - r.top;
            if (std::labs(a) > threshold) a = 0;
            winRectText(best, o.left - r.right, o.left - r.right, a, o);
            winRectText(best, o.right - r.left, o.right - r.left, a, o);
        }
        // The same with the axes swapped: stacked windows close the vertical gap and align left or
        // right edges.
        if (r.left < o.right + threshold && o.left < r.right + threshold) {
            long a = std::labs(o.left - r.left) <= std::labs(o.right - r.right) ? o.left - r.left : o.right - r.right;
            if (std::labs(a) > threshold) a = 0;
            winRectText(best, o.top - r.bottom, a, o.top - r.bottom, o);
            winRectText(best, o.bottom - r.top, a, o.bottom - r.top, o);
        }
    }
    // The first reason that applies wins, and null means snap. The candidate check precedes the
    // distance one, since with no candidates best.dist still holds its huge initial value.
    const char* why = nullptr;
    if (w.sizedWhileMoving)
        why = "размер менялся — не перемещение";
    else if (!moved)
        why = "окно не сдвинулось";
    else if (candidates == 0)
        why = "других окон с магнитом нет (или все склеены с этим)";
    else if (best.dist > threshold)
        why = "ближайшее дальше порога";
    else if (best.dx == 0 && best.dy == 0)
        why = "уже вплотную";
    std::string tail;
    if (!why) {
        std::vector<WinRect> to{{w.hwnd, {ri.left + static_cast<std::int32_t>(best.dx),
                                          ri.top + static_cast<std::int32_t>(best.dy),
                                          ri.right + static_cast<std::int32_t>(best.dx),
                                          ri.bottom + static_cast<std::int32_t>(best.dy)}}};
        // Rectangles are read afresh, because the saved ones date from the start of the move.
        for (const WinRect& g : w.magnetSnapshot) {
            const RectI c = os.windowRect(g.hwnd);
            to.push_back({g.hwnd, {c.left + static_cast<std::int32_t>(best.dx), c.top + static_cast<std::int32_t>(best.dy),
                                   c.right + static_cast<std::int32_t>(best.dx),
                                   c.bottom + static_cast<std::int32_t>(best.dy)}});
        }
        os.moveBatch(to);
        layoutDirty = true;
        tail = "прыжок " + std::to_string(best.dx) + "," + std::to_string(best.dy);
    } else {
        tail = std::string("без прыжка: ") + why;
    }
    // The initial value of MagnetBest::dist means no edge was ever compared, so a dash is shown.
    const std::string dist = best.dist == 0x7FFFFFFF ? "—" : std::to_string(best.dist);
    char head[160];
    std::snprintf(head, sizeof head, "Магнит: окно %ld,%ld–%ld,%ld; ближайшее с магнитом — ", r.left, r.top,
                  r.right, r.bottom);
    appJournal.add(std::string(head) + best.text + ", расстояние " + dist + ", порог " + std::to_string(threshold) +
                       " — " + tail,
                   false, true);
}

}  // namespace

// Symmetric in a and b. If a ends at 800 and b begins at 806, the gap of 6 counts as touching,
// provided their vertical ranges meet within slackPx.
bool magnetNeighbours(const RectI& a, const RectI& b) {
    const bool rows = b.bottom + slackPx >= a.top && a.bottom + slackPx >= b.top;
    const bool cols = b.right + slackPx >= a.left && a.right + slackPx >= b.left;
    if (rows && (std::labs(b.left - a.right) <= touchPx || std::labs(a.left - b.right) <= touchPx)) return true;
    return cols && (std::labs(b.top - a.bottom) <= touchPx || std::labs(a.top - b.bottom) <= touchPx);
}

// Scales the setting from 96 DPI and drops the fraction: 15 at 120 DPI gives 18. A lower or zero
// dpi counts as 96.
long magnetThreshold(std::int32_t magnetPx, float dpi) {
    return static_cast<long>(static_cast<double>(magnetPx) * std::max(dpi, 96.0f) / 96.0);
}

std::string dragLogLine(double seconds, const DragStats& s, const std::wstring& slowTitle) {
    std::string who;
    if (s.frames > 0) who = " — окно «" + (slowTitle.empty() ? std::string("без названия") : toUtf8(slowTitle)) + "»";
    const bool jerky = s.longestTickMs > slowMs || s.longestFrameMs > slowMs;
    char buf[768];
    std::snprintf(buf, sizeof buf,
                  "Перетаскивание окна: %.1f с, тактов %d (самый долгий %.0f мс, дольше 33 мс — %d, пропущено %d), "
                  "кадров %d (самый долгий %.0f мс%s, дольше 33 мс — %d)%s",
                  seconds, s.ticks, s.longestTickMs, s.slowTicks, s.skipped, s.frames, s.longestFrameMs, who.c_str(),
                  s.slowFrames, jerky ? " — окно могло дёргаться" : "");
    return buf;
}

// Frames outside a move are ignored. The window of the longest frame is remembered so that the log
// can name it.
void dragFrame(Win& w, double ms) {
    if (!sizeMoveActive) return;
    ++dragStats.frames;
    if (ms > slowMs) ++dragStats.slowFrames;
    if (ms > dragStats.longestFrameMs) {
        dragStats.longestFrameMs = ms;
        dragStats.longestFrameWin = w.hwnd;
    }
}

// The timer and snap messages are fully handled here and return 0. The rest also go on to the
// default procedure.
std::intptr_t dragMessage(ProcOs& os, Win* w, void* hwnd, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
    switch (msg) {
        case wm::timer:
            dragTimer(os);
            return 0;
        case wm::enterSizeMove:
            if (w) enterMove(os, *w);
            break;
        case wm::sizing:
            if (w) w->sizedWhileMoving = 1;
            break;
        case wm::move:
            if (w && w->moving && !w->glued.empty()) moveGroup(os, *w);
            break;
        case wm::moving:
            if (w && onePanelWin(*w) && procRoutes().winDragMoving) {
                StepTimer st("перетаскивание: место для стыковки");
                procRoutes().winDragMoving(*w, os.cursorPos());
            }
            break;
        case wm::exitSizeMove:
            exitMove(os, w, hwnd);
            break;
        case wm::magnetSnap:
            if (w) {
                // Checked again, as the window may have been maximised or lost its magnet since
                // the message was posted. The snapshot is dropped either way.
                if (w->magnet && !os.isZoomed(hwnd)) snap(os, *w);
                w->magnetSnapshot.clear();
            }
            return 0;
        default:
            break;
    }
    return os.defProc(hwnd, msg, wp, lp);
}
