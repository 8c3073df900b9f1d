#include "ui/notes_window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "core/dates.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "settings/settings_values.h"
#include "ui/primitives.h"
#include "ui/status_plaque.h"
#include "ui/text_formats.h"
#include "ui/text_table.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

bool notesErrorsOnly = false;
std::int32_t notesScroll = 0;

void drawNotes(Win& w) { drawNotes(w, appJournal); }

void drawNotes(Win& w, Journal& journal) {
    const float L = 0, T = 0, R = w.clientRect.right, B = w.clientRect.bottom;
    tabClicks.clear();
    tabButton(w, {L + 14, T + 10, L + 100, T + 38}, L"Все", notesErrorsOnly ? Selected::No : Selected::Yes, [] {
        notesErrorsOnly = false;
        notesScroll = 0;
    });
    tabButton(w, {L + 106, T + 10, L + 192, T + 38}, L"Ошибки", notesErrorsOnly ? Selected::Yes : Selected::No, [] {
        notesErrorsOnly = true;
        notesScroll = 0;
    });
    tabButton(w, {R - 204, T + 10, R - 14, T + 38}, L"Открыть папку логов", Selected::No, [] { openLogsFolder(); });

    std::vector<JournalEntry> all;
    {
        std::lock_guard<std::mutex> lock(journal.mu);
        all.assign(journal.entries.begin(), journal.entries.end());
    }
    std::vector<const JournalEntry*> list;
    list.reserve(all.size());
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (!notesErrorsOnly || it->error) list.push_back(&*it);

    const float y0 = T + notesListTop;
    const float fit = std::trunc((B - y0 - 8) / notesRowHeight);
    const std::int64_t rows = fit >= 1 ? static_cast<std::int64_t>(std::min(fit, 100000.0f)) : 1;
    const auto n = static_cast<std::int64_t>(list.size());
    if (n - rows > 0) notesScroll = static_cast<std::int32_t>(std::max<std::int64_t>(std::min<std::int64_t>(notesScroll, n - rows), 0));
    else notesScroll = 0;

    if (n == 0) {
        drawText(w, notesErrorsOnly ? L"Ошибок нет." : L"Событий пока нет.", {L + 14, y0, R - 14, y0 + 24}, th::dim,
                 uiText, alignLeading);
        return;
    }
    for (std::int64_t k = 0; k < rows; ++k) {
        const std::int64_t i = notesScroll + k;
        if (i >= n) break;
        const JournalEntry& e = *list[static_cast<std::size_t>(i)];
        const float y = y0 + notesRowHeight * static_cast<float>(k);
        if (k % 2 == 1) w.fill({L + 10, y, R - 10, y + notesRowHeight}, th::panel, 1);
        drawText(w, clockText(e.time * 1000, false), {L + 14, y, L + 84, y + notesRowHeight}, th::dim, smallText,
                 alignLeading);
        drawText(w, toWide(e.text), {L + 88, y, R - 14, y + notesRowHeight}, e.error ? th::red : th::text, uiText,
                 alignLeading);
    }
}

void notesWheel(int notches) {
    const std::int64_t next = static_cast<std::int64_t>(notesScroll) - 3 * static_cast<std::int64_t>(notches);
    notesScroll = static_cast<std::int32_t>(std::clamp<std::int64_t>(next, 0, std::numeric_limits<std::int32_t>::max()));
}

namespace {
float plaqueScale() { return (settings::values.plqfs[2] + 2) / 12.5f; }
}  // namespace

std::size_t plaqueLineChars(float left, float right) {
    const float cw = 7.2f * plaqueScale();
    const float q = std::trunc((right - left - 8 - 16) / cw);
    return q > 4 ? static_cast<std::size_t>(std::min(q, 100000.0f)) : 4;
}

RectF plaqueBox(float left, float right, float bottom, std::size_t lines, std::size_t longest) {
    const float s = plaqueScale();
    const float cw = 7.2f * s, lh = 18 * s;
    const float aw = right - left - 8;
    const float bw = std::min(cw * static_cast<float>(longest) + 24, aw);
    const float cx = (left + right) / 2;
    return {cx - bw / 2, bottom - 4 - (static_cast<float>(lines) * lh + 8), cx + bw / 2, bottom - 4};
}

void drawPlaque(Win& w, float left, float right, float bottom, const std::wstring& text, PlaqueKind kind,
                ThemeColor textColour) {
    const std::vector<std::wstring> lines = plaqueLines(text, plaqueLineChars(left, right));
    if (lines.empty()) return;
    std::size_t longest = 0;
    for (const std::wstring& l : lines) longest = std::max(longest, utf16Length(l));
    const RectF box = plaqueBox(left, right, bottom, lines.size(), longest);
    w.fillRound(box, 6, kind == PlaqueKind::Error ? th::plaque_err : th::plaque_bg, 0.88f);
    const float lh = 18 * plaqueScale();
    TextFormat* f = uiFont(settings::values.plqfs[2] + 2, true);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const float top = box.top + 4 + static_cast<float>(i) * lh;
        drawText(w, lines[i], {box.left + 8, top, box.right - 8, top + lh}, textColour, f, alignCentre);
    }
}

StatusMsg statusMsg;

void statusPick(Journal& journal, std::uint64_t now) {
    StatusMsg m;
    m.seen = journal.freshAdds.load();
    {
        std::lock_guard<std::mutex> lock(journal.mu);
        for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it) {
            if (it->quiet) continue;
            m.text = it->text;
            m.isError = it->error != 0;
            m.key = it->key;
            m.time = it->time;
            break;
        }
    }
    m.until = now + (m.isError ? statusErrorShowMs : statusShowMs);
    statusMsg = std::move(m);
}

bool statusActive(std::uint64_t now) { return now < statusMsg.until && !statusMsg.text.empty(); }

MessagePlaque messagePlaque(const std::string& text, bool isError) {
    static const std::string screener = "Скринер ";
    if (text.compare(0, screener.size(), screener) == 0) {
        const std::size_t blank = text.rfind(' ');
        const std::string last = text.substr(blank + 1);
        return {toWide(last), PlaqueKind::Normal, !last.empty() && last[0] == '-' ? th::plaque_scr_dn : th::plaque_scr_up};
    }
    if (!isError) return {toWide(text), PlaqueKind::Normal, th::plaque_text};
    return {toWide(plaqueText(text, true)), PlaqueKind::Error, th::plaque_text};
}

float leafPlaqueBottom(float leafBottom, float positionFade, float barFade) {
    const float line = std::max(std::round(1.55f * settings::values.plqfs[0]), 22.0f);
    return leafBottom - 14 - line * positionFade - 26 * barFade;
}
