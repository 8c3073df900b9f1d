// The replay window's video box: the set-up of a video of a recording, the
// progress of a running one, and the bar of the finished one.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/data_folder.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/texts.h"
#include "features/replay/retro_window.h"
#include "ui/edit_state.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/replay_range.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

namespace {

// Local time without the year, such as "05.03 14:07:09", and with milliseconds cut off. This is
// the text the user then edits in the two time fields.
std::wstring fieldTime(std::int64_t ms) {
    std::tm t{};
    localFields(ms / 1000, t);
    wchar_t b[64];
    std::swprintf(b, 64, L"%02d.%02d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_hour, t.tm_min, t.tm_sec);
    return b;
}

// Draws the button and registers its click in one step. A region registered earlier wins, so
// callers must put the box's regions to the front with clicksFirst once all are drawn.
void boxButton(Win* w, const RectF& r, const std::wstring& text, bool highlighted, std::function<void()> onClick) {
    w->fillRound(r, 5, highlighted ? th::accent : retroHot(w, r) ? th::btn_hot : th::btn, 1);
    drawText(*w, text, r, highlighted ? th::accent_text : th::text, uiText, alignCentre);
    tabClicks.push_back({r, std::move(onClick)});
}

// A row of options: the label in the first 110 px, then equal buttons.
void optionRow(Win* w, float left, float right, float y, const std::wstring& label, const std::vector<std::wstring>& options,
               int chosen, const std::function<void(int)>& pick) {
    drawText(*w, label, {left, y, left + 110, y + 28}, th::text, uiText, alignLeading);
    const int n = static_cast<int>(options.size());
    // Equal widths after the label and the 4 px gaps: a row 532 px wide with 3 options gives (532
    // - 110 - 8) / 3 = 138 px each.
    const float bw = (right - left - 110 - 4 * (n - 1)) / n;
    for (int i = 0; i < n; ++i) {
        const float x = left + 110 + i * (bw + 4);
        // `pick` is copied, because the click comes after this function has returned and the
        // reference is gone.
        boxButton(w, {x, y, x + bw, y + 28}, options[i], i == chosen, [pick, i] { pick(i); });
    }
}

// Moves the regions registered since `from` before all others: the box is
// drawn last and takes its clicks first.
void clicksFirst(std::size_t from, const RectF* swallow) {
    // With regions A B C D and `from` 2, the order becomes C D A B.
    std::rotate(tabClicks.begin(), tabClicks.begin() + static_cast<std::ptrdiff_t>(from), tabClicks.end());
    // Goes right behind the box's own regions (C D swallow A B), so a click that misses its
    // buttons ends here and does not reach the window beneath.
    if (swallow) tabClicks.insert(tabClicks.begin() + static_cast<std::ptrdiff_t>(tabClicks.size() - from), {*swallow, [] {}});
}

// Shown while vidDonePath() is not empty, so hiding the bar means clearing that path. The folder
// button keeps its own copy of it for the later click.
void doneBar(Win* w, float width, float height) {
    const std::wstring& path = vidDonePath();
    const float L = 14, R = width - 14;
    const RectF bar{L, height - 62, R, height - 34};
    w->fillRound(bar, 5, th::rw_done, 1);
    drawText(*w, L"🎬 Готово: " + path, {L + 10, bar.top, R - 250, bar.bottom}, th::text, smallText, alignLeading);
    boxButton(w, {R - 240, bar.top + 2, R - 110, bar.bottom - 2}, L"Открыть папку", false, [p = path] {
        if (retroWinHooks().showInFolder) retroWinHooks().showInFolder(p);
    });
    boxButton(w, {R - 104, bar.top + 2, R - 4, bar.bottom - 2}, L"Скрыть", false, [] { vidDonePath().clear(); });
}

}  // namespace

// Fills the request anew for this recording but leaves speed, squeeze, size and the custom step
// text as last chosen. A deal index out of range becomes the last deal; with no deals, or a
// summary not yet there, it is -1.
void retroVideoOpen(const RetroRec& rec, int dealIdx) {
    VidReq& q = vidReq();
    RetroInfo s;
    const int n = retroWinInfo(rec, s) ? static_cast<int>(s.deals.size()) : 0;
    q.rec = rec;
    q.fromMs = q.toMs = q.chatId = 0;
    q.caption.clear();
    q.pickDeal = true;
    q.dealIdx = dealIdx >= 0 && dealIdx < n ? dealIdx : n - 1;
    // These numbers are positions in the first option row of the box: 0 the deal, 1 the whole
    // recording, 2 a stretch by time.
    q.what = q.dealIdx >= 0 ? 0 : 1;
    // Left empty so that drawRetroVideo puts in a default stretch once the time option is chosen.
    fieldSetText(rwVideo.text[0], L"");
    fieldSetText(rwVideo.text[1], L"");
    rwVideo.field = 0;
    rwVideo.replaceOnKey = false;
    rwVideo.open = true;
}

// Opens the box on a given stretch of time if a recording on this computer covers it, else leaves
// an error in the journal. An invalid stretch does nothing.
void retroVideoSegment(const std::string& key, std::int64_t fromMs, std::int64_t toMs, bool valid) {
    if (!valid) return;
    std::int64_t start = fromMs;
    const RetroRec* found = retroStretchRec(key, fromMs, toMs, start);
    if (found) {
        const RetroRec r = *found;   // the index may be replaced while the box opens
        retroVideoOpen(r, -1);
        VidReq& q = vidReq();
        // Has to follow retroVideoOpen, which picks the deal or the whole recording and empties
        // both time fields.
        q.what = 2;
        fieldSetText(rwVideo.text[0], fieldTime(fromMs));
        fieldSetText(rwVideo.text[1], fieldTime(toMs));
        return;
    }
    appJournal.add("Ретроспектива: этого отрезка нет на компьютере", true);
}

// Draws one of three states: the progress of a running job, the set-up box, or the bar of a
// finished video. A running job comes before the set-up box even if that is still open. The
// request is put in order on each draw, so the rows below can rely on it.
void drawRetroVideo(Win* w) {
    const RetroWinHooks& h = retroWinHooks();
    const float width = w->clientRect.right, height = w->clientRect.bottom;
    RetroVidJob job;
    const bool running = h.vidJob && h.vidJob(job);
    rwVideoBusy = running || rwVideo.open;
    // Marks where the regions of this box begin; it must be taken before the first button is
    // drawn.
    const std::size_t from = tabClicks.size();
    if (!running && !rwVideo.open) {
        if (!vidDonePath().empty()) {
            doneBar(w, width, height);
            clicksFirst(from, nullptr);
        }
        return;
    }
    const RectF whole{0, 0, width, height};
    w->fill(whole, ThemeColor{0x000000, -1}, 0.35f);
    VidReq& q = vidReq();
    RetroInfo s;
    const bool ready = retroWinInfo(q.rec, s);
    const int n = ready ? static_cast<int>(s.deals.size()) : 0;
    // Keeps the choice inside the list: with 3 deals an index of 5 becomes 2, with none it becomes
    // -1, and the deal option then gives way to the whole recording.
    if (q.dealIdx >= n) q.dealIdx = n - 1;
    const bool dealValid = q.dealIdx >= 0 && q.dealIdx < n;
    if (!dealValid && q.what == 0) q.what = 1;
    // At most 560 px wide, with 14 px left free on either side in a narrow window.
    const float bw = std::min(560.0f, width - 28);
    const float left = (width - bw) / 2, right = left + bw, top = 70;
    // The row for a time stretch adds 34 px, and so does the row for a custom squeeze. A new row
    // needs its height added here as well.
    float boxH = running ? 120 : q.what == 2 ? 334 : 300;
    if (!running && q.comp == 6) boxH += 34;
    const RectF box{left, top, right, top + boxH};
    w->fillRound(box, 8, th::panel, 1);
    w->strokeRound(box, 8, th::rw_vid_edge, 1, nullptr);
    const float L = left + 14, R = right - 14;
    float y = top + 14;
    if (running) {
        const std::size_t slash = job.path.find_last_of(L'\\');
        drawText(*w, L"🎬 Видео готовится: " + (slash == std::wstring::npos ? job.path : job.path.substr(slash + 1)),
                 {L, y, R, y + 24}, th::text, uiBold, alignLeading);
        y += 32;
        const RectF track{L, y, R, y + 10};
        // The divisor is at least 1, so a job without length does not divide by zero. From 0 to
        // 200000 ms, position 50000 gives 0.25; the clamp holds a position outside the stretch at
        // either end.
        const double p = std::clamp(static_cast<double>(job.posMs - job.startMs) /
                                        static_cast<double>(std::max<std::int64_t>(job.endMs - job.startMs, 1)),
                                    0.0, 1.0);
        w->fillRound(track, 4, th::bg, 1);
        w->fillRound({L, y, L + static_cast<float>(p) * (R - L), y + 10}, 4, th::rw_vid_bar, 1);
        y += 20;
        wchar_t b[256];
        // Rounded down, so 99.9 shows as 99 and 100 appears only at the very end.
        std::swprintf(b, 256, L"%d %%  ·  кадров %lld, в видео %lld  ·  %ls", static_cast<int>(std::floor(100 * p)),
                      job.framesDrawn, job.framesWritten, hmsText(job.posMs, true).c_str());
        drawText(*w, b, {L, y, R - 120, y + 28}, th::text, uiText, alignLeading);
        boxButton(w, {R - 110, y, R, y + 28}, L"Отмена", false, [] {
            if (retroWinHooks().vidCancel) retroWinHooks().vidCancel();
        });
        // Swallows clicks on the whole window, so only Cancel works while the video is made.
        clicksFirst(from, &whole);
        return;
    }
    // The title.
    std::wstring title = L"🎬 Видео: " + (ready && !s.base.empty() ? toWide(s.base + "/" + s.quote) : q.rec.symbol);
    if (dealValid) {
        const RetroDeal& d = s.deals[q.dealIdx];
        title += L" · " + hmsText(d.entryMs, true) + L" – " + hmsText(d.exitMs, true) + L" (сделка)";
    }
    drawText(*w, title, {L, y, R, y + 24}, th::text, uiBold, alignLeading);
    y += 34;
    optionRow(w, L, R, y, L"Что", {L"Сделка ± 2 мин", L"Вся запись", L"По времени"}, q.what,
              [](int i) { vidReq().what = i; });
    y += 34;
    if (q.what == 2) {
        // Empty fields start as the deal's stretch, else the first 5 minutes.
        std::int64_t a = s.first, b = std::min(s.last, s.first + 300000);
        if (dealValid) {
            // Two minutes before the entry and after the exit, cut to what the recording holds.
            a = std::max(s.first, s.deals[q.dealIdx].entryMs - 120000);
            b = std::min(s.last, s.deals[q.dealIdx].exitMs + 120000);
        }
        // A field that has the focus is not refilled, or the user could never empty it to type
        // another time. Focus 1 belongs to text[0], 2 to text[1] and 3 to text[2].
        if (rwVideo.text[0].empty() && rwVideo.field != 1) fieldSetText(rwVideo.text[0], fieldTime(a));
        if (rwVideo.text[1].empty() && rwVideo.field != 2) fieldSetText(rwVideo.text[1], fieldTime(b));
        drawText(*w, L"Отрезок", {L, y, L + 110, y + 28}, th::text, uiText, alignLeading);
        const float mid = (L + 110 + R) / 2;
        drawText(*w, L"—", {mid - 20, y, mid + 20, y + 28}, th::dim, uiText, alignCentre);
        const RectF halves[2] = {{L + 110, y, mid - 20, y + 28}, {mid + 20, y, R, y + 28}};
        const wchar_t* labels[2] = {L"с", L"до"};
        for (int i = 0; i < 2; ++i) {
            const bool focused = rwVideo.field == i + 1;
            // Drawn without text: it gives the background and takes the click, and the label and
            // the edited text are drawn over it.
            boxButton(w, halves[i], L"", focused, [i] {
                rwVideo.field = i + 1;
                rwVideo.replaceOnKey = true;
            });
            const RectF& hr = halves[i];
            const ThemeColor ink = focused ? th::accent_text : th::text;
            drawText(*w, labels[i], {hr.left + 10, hr.top, hr.left + 34, hr.bottom}, ink, uiText, alignLeading);
            editText(*w, {hr.left + 34, hr.top, hr.right - 6, hr.bottom}, rwVideo.text[i],
                     focused ? Focus::Yes : Focus::No, ink, uiText, Password::No, SelectAll::No);
        }
        y += 34;
    }
    // Choosing by time needs no deal, so the hint is left out there.
    if (!dealValid && q.what != 2) {
        drawText(*w, L"Сделок в записи нет: нужна галочка «Мои сделки, заявки и позиция» (Ретроспектива → ⚙ Настройки).",
                 {L, y, R, y + 22}, th::dim, smallText, alignLeading);
        y += 28;
    }
    if (q.what == 0 && q.pickDeal && dealValid) {
        const RetroDeal& d = s.deals[q.dealIdx];
        drawText(*w, L"Сделка", {L, y, L + 110, y + 28}, th::text, uiText, alignLeading);
        boxButton(w, {L + 110, y, L + 142, y + 28}, L"‹", false, [n] {
            VidReq& r = vidReq();
            // Adding n - 1 in place of taking 1 off keeps the number from going negative: with 3
            // deals, 0 goes to 2. `n` is at least 1 here because a valid deal was required.
            r.dealIdx = (r.dealIdx + n - 1) % n;
        });
        boxButton(w, {R - 32, y, R, y + 28}, L"›", false, [n] {
            VidReq& r = vidReq();
            r.dealIdx = (r.dealIdx + 1) % n;
        });
        wchar_t b[256];
        std::swprintf(b, 256, L"%d из %d · %ls – %ls · %ls %ls", q.dealIdx + 1, n, hmsText(d.entryMs, true).c_str(),
                      hmsText(d.exitMs, true).c_str(), d.isLong ? L"лонг" : L"шорт", retroPlainNumber(d.largest).c_str());
        drawText(*w, b, {L + 146, y, R - 36, y + 28}, th::text, uiText, alignCentre);
        y += 34;
    }
    optionRow(w, L, R, y, L"Скорость", {L"x0.5", L"x1", L"x2", L"x4"}, q.speed, [](int i) { vidReq().speed = i; });
    y += 34;
    optionRow(w, L, R, y, L"Сжатие", {L"как есть", L"x1", L"x2", L"x5", L"x10", L"x20", L"своё"}, q.comp,
              [](int i) { vidReq().comp = i; });
    y += 34;
    // 6 is the place of the last squeeze option. The box height above tests the same number, so a
    // change to that list touches both.
    if (q.comp == 6) {
        drawText(*w, L"Строка =", {L, y, L + 110, y + 28}, th::text, uiText, alignLeading);
        const bool focused = rwVideo.field == 3;
        boxButton(w, {L + 110, y, L + 230, y + 28}, L"", focused, [] {
            rwVideo.field = 3;
            rwVideo.replaceOnKey = true;
        });
        const ThemeColor ink = focused ? th::accent_text : th::text;
        drawText(*w, L"x", {L + 120, y, L + 132, y + 28}, ink, uiText, alignLeading);
        editText(*w, {L + 132, y, L + 224, y + 28}, rwVideo.text[2], focused ? Focus::Yes : Focus::No, ink, uiText,
                 Password::No, SelectAll::No);
        drawText(*w, L"шагов цены (печатайте число)", {L + 240, y, R, y + 28}, th::dim, smallText, alignLeading);
        y += 34;
    }
    optionRow(w, L, R, y, L"Размер", {L"как окно стакана", L"1280×720", L"1920×1080"}, q.size,
              [](int i) { vidReq().size = i; });
    y += 34;
    drawText(*w, L"Куда: " + videosDir(), {L, y, R, y + 22}, th::dim, smallText, alignLeading);
    y += 28;
    // Keeps the buttons 14 px above the bottom edge; `y` takes over only if the rows should reach
    // further down.
    const float by = std::max(y, box.bottom - 14 - 28);
    // Only calls the hook and does not close the box itself.
    boxButton(w, {R - 120 - 110, by, R - 120, by + 28}, L"Начать", true, [] {
        if (retroWinHooks().vidStart) retroWinHooks().vidStart();
    });
    boxButton(w, {R - 110, by, R, by + 28}, L"Отмена", false, [] {
        rwVideo.open = false;
        rwVideo.field = 0;
    });
    // Must come after the last button, since it moves everything registered since `from`.
    clicksFirst(from, &whole);
}
