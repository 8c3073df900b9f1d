/*
 * Draws the settings cards for keeping clusters and recorded order books on disk: what to record,
 * how much to keep, how much is used now, and a paged list of the records. Each card asks sCardF
 * for its place in a column and, if it gets one, draws at fixed offsets from the y it receives.
 * Values are read from settings::values on each paint; the controls only register callbacks, which
 * act later, on a click. The full page has two columns, or one when it is narrow, and drawing
 * order matters there because each card moves its column down.
 */
#include "app/settings_data.h"

#include <algorithm>
#include <cwchar>
#include <string>

#include "core/data_folder.h"
#include "core/dates.h"
#include "features/clusters/cls_housekeeping.h"
#include "features/replay/rtr_recorder.h"
#include "settings/setting_actions.h"
#include "settings/settings_values.h"
#include "ui/primitives.h"
#include "ui/settings_kit.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"
#include "ui/win.h"

// The arrow buttons change this without checking the range, and the list can shrink between
// paints; recordsCard brings it back into range before using it.
int retroListPage = 0;
// May be empty; the play button checks before calling it.
std::function<void(const RetroRec&)> retroOpenHook;

namespace {

constexpr float cardGap = 8;
// Below this width the two columns are stacked into one.
constexpr float narrowWidth = 700;
constexpr int rowsPerPage = 8;
// Binary units: one ГБ on these cards is 1073741824 bytes.
constexpr double gib = 1024.0 * 1024.0 * 1024.0;
constexpr double mib = 1024.0 * 1024.0;
constexpr ThemeColor deleteRed{0x8C1D18, -1};

// The finished text has to fit 160 wide characters including the terminator. The arguments must
// match the format exactly, as swprintf cannot check them: wide strings go with %ls and need
// c_str().
std::wstring printed(const wchar_t* format, auto... args) {
    wchar_t b[160];
    std::swprintf(b, 160, format, args...);
    return b;
}

// Both callbacks name the same control and differ only in the direction flag, false for the first
// and true for the second. The control is captured by value because the callbacks run after this
// call has returned.
void stepper(SCol& col, float y, const wchar_t* label, const std::wstring& value, SetCtl control) {
    col.win.pxField(col.x, col.right, y, label, value, [control] { settingAction(control, false); },
                    [control] { settingAction(control, true); });
}

// The argument on is only the state to draw. The click passes no new value, just the control, and
// settingAction does the change.
void toggle(SCol& col, float y, const wchar_t* label, bool on, SetCtl control) {
    col.win.checkbox({col.x + 12, y, col.right - 12, y + 28}, label, on, [control] { settingAction(control); });
}

void note(SCol& col, float y, float bottom, const std::wstring& text) {
    drawText(col.win, text, {col.x + 12, y, col.right - 12, bottom}, th::dim, smallText, alignLeading);
}

void status(SCol& col, float y, float bottom, const std::wstring& text) {
    drawText(col.win, text, {col.x + 12, y, col.right - 12, bottom}, th::text, uiText, alignLeading);
}

// Takes bytes for both amounts and whole gigabytes for the limit: 1610612736 bytes with a limit of
// 5 and 5242880 bytes today read 1.50 ГБ из 5 ГБ and 5.0 МБ.
std::wstring onDisk(std::int64_t total, int limitGb, std::int64_t today) {
    return printed(L"На диске: %.2f ГБ из %d ГБ · за сегодня %.1f МБ", static_cast<double>(total) / gib, limitGb,
                   static_cast<double>(today) / mib);
}

void clustersCard(SCol& col) {
    float y = 0;
    // On false the card is left out entirely: nothing is drawn and no control is registered.
    if (!sCardF(col, 228, L"Кластеры на диске", y, cardGap)) return;
    const settings::Values& v = settings::values;
    toggle(col, y, L"Копить кластеры на диске", v.clstore, SetCtl::ClusterStore);
    stepper(col, y + 34, L"Хранить, дней", printed(L"%d", v.clDays), SetCtl::ClusterDays);
    stepper(col, y + 68, L"Не больше", printed(L"%d ГБ", v.clGb), SetCtl::ClusterGb);
    // The figures are loaded one by one, so those in a single frame need not come from the same
    // moment.
    const ClsFigures& f = clsFigures();
    status(col, y + 104, y + 128, onDisk(f.totalBytes.load(), v.clGb, f.todayBytes.load()));
    // Zero means no day is kept yet, which selects the text for an empty store.
    const std::int64_t oldest = f.oldestKeptMs.load();
    note(col, y + 128, y + 150, oldest > 0 ? L"Самый старый день: " + stampText(oldest, true) : L"Пока пусто");
    note(col, y + 150, y + 170, L"Монеты открытых стаканов, по минутам. Старше срока или сверх лимита — удаляется само.");
    note(col, y + 170, y + 190, L"Перезапуск и Ретроспектива берут кластеры отсюда; в памяти — только колонки на экране.");
    col.win.option({col.right - 132, y + 194, col.right - 12, y + 220}, L"Открыть папку", false,
                   [] { shellOpen(clustersDir()); });
}

void recordCard(SCol& col) {
    float y = 0;
    if (!sCardF(col, 230, L"Запись", y, cardGap)) return;
    Win& w = col.win;
    const settings::RetroCfg& r = settings::values.retro;
    toggle(col, y, L"Записывать стаканы (по умолчанию выключено)", r.on, SetCtl::Record);
    status(col, y + 34, y + 62, L"Что записывать");
    // The middle of the card; the two choices stop 3 short of it on either side. In a column from
    // 0 to 400 they span 12 to 197 and 203 to 388.
    const float t = (col.x + col.right) / 2;
    w.option({col.x + 12, y + 64, t - 3, y + 92}, L"Все стаканы", !r.dealsOnly, [] { recordTradesOnly(false); });
    w.option({t + 3, y + 64, col.right - 12, y + 92}, L"Только сделки", r.dealsOnly, [] { recordTradesOnly(true); });
    stepper(col, y + 102, L"До входа", printed(L"%d мин", r.beforeMin), SetCtl::RecordBefore);
    stepper(col, y + 136, L"После закрытия", printed(L"%d мин", r.afterMin), SetCtl::RecordAfter);
    // The minutes before and after matter only for deals only. In the other mode a
    // half-transparent panel covers both stepper rows, so it has to be painted after them; the
    // steppers stay clickable beneath it.
    if (r.dealsOnly) {
        note(col, y + 172, y + 192, L"Последние минуты всех стаканов — в памяти, при входе — в файл;");
        note(col, y + 192, y + 212, L"новый вход в эти минуты — тот же отрезок.");
    } else {
        // Dimmed, not disabled: the minutes still count once deals only is back.
        w.fill({col.x + 6, y + 100, col.right - 6, y + 168}, th::panel, 0.6f);
        note(col, y + 172, y + 192, L"Пишутся все открытые стаканы, пока они на экране.");
    }
}

void contentCard(SCol& col) {
    float y = 0;
    if (!sCardF(col, 156, L"Что писать", y, cardGap)) return;
    Win& w = col.win;
    const settings::RetroCfg& r = settings::values.retro;
    stepper(col, y, L"Глубина, уровней на сторону", printed(L"%d", r.depth), SetCtl::RecordDepth);
    drawText(w, L"Стакан, раз в секунду", {col.x + 12, y + 34, col.right - 140, y + 62}, th::text, uiText,
             alignLeading);
    const int rates[3] = {1, 2, 4};
    // Three buttons 36 wide at a step of 40, starting at right - 130, right - 90 and right - 50.
    // The last ends at right - 14.
    for (int k = 0; k < 3; ++k) {
        const float x = col.right - 130 + 40.0f * static_cast<float>(k);
        // A copy for each button, captured by value, so that a later click sets the rate this
        // button was drawn with.
        const int rate = rates[k];
        w.option({x, y + 35, x + 36, y + 61}, std::to_wstring(rate), r.perSecond == rate, [rate] { recordRate(rate); });
    }
    toggle(col, y + 68, L"Мои сделки, заявки и позиция", r.ownOrders, SetCtl::OwnDeals);
    note(col, y + 100, y + 120, L"Сделки ленты пишутся все, всегда.");
    note(col, y + 120, y + 140, L"Меньше уровней и реже стакан — меньше файлы,");
    note(col, y + 140, y + 160, L"но в перемотке нет дальних уровней и быстрых перестановок.");
}

void storageCard(SCol& col) {
    float y = 0;
    if (!sCardF(col, 166, L"Хранение", y, cardGap)) return;
    Win& w = col.win;
    const settings::RetroCfg& r = settings::values.retro;
    stepper(col, y, L"Хранить, дней", printed(L"%d", r.keepDays), SetCtl::RecordDays);
    stepper(col, y + 34, L"Не больше", printed(L"%d ГБ", r.maxGb), SetCtl::RecordGb);
    toggle(col, y + 68, L"Дожимать старое в фоне, когда компьютер свободен", r.squeeze, SetCtl::Squeeze);
    note(col, y + 100, y + 126, L"Старше срока или сверх лимита — удаляется само.");
    const std::wstring folder = retroDir();   // made when missing
    // The path stops 8 short of the folder button, which begins at right - 132.
    drawText(w, folder, {col.x + 12, y + 132, col.right - 140, y + 158}, th::dim, smallText, alignLeading);
    w.option({col.right - 132, y + 131, col.right - 12, y + 157}, L"Открыть папку", false,
             [] { shellOpen(retroDir()); });
}

void nowCard(SCol& col) {
    float y = 0;
    if (!sCardF(col, 114, L"Сейчас", y, cardGap)) return;
    Win& w = col.win;
    const settings::RetroCfg& r = settings::values.retro;
    // The recorder is asked for its counts only while recording is on; disk usage below is shown
    // either way, since old records remain.
    if (!r.on) {
        status(col, y, y + 24, L"Запись выключена");
    } else {
        const RecorderCounts c = recorderCounts(nowMs());
        if (r.dealsOnly)
            status(col, y, y + 24,
                   printed(L"В сделке: %d · в памяти %d стаканов (%.1f МБ)", c.writingNow, c.recorders,
                           static_cast<double>(c.heldBytes) / mib));
        else
            status(col, y, y + 24, printed(L"Пишется стаканов: %d", c.recorders));
    }
    const RetroCounters& n = retroCounters();
    // Loaded once, so the text and the bar beneath it show the same amount.
    const std::int64_t total = n.totalBytes.load();
    status(col, y + 26, y + 50, onDisk(total, r.maxGb, n.todayBytes.load()));
    const RectF bar{col.x + 12, y + 54, col.right - 12, y + 60};
    w.fillRound(bar, 3, th::bg, 1);
    const double used = static_cast<double>(total) / gib;
    // The filled part of the bar: 5 ГБ of 20 gives 0.25, and 30 of 20 is held at 1. For a limit of
    // 1 dividing changes nothing, and for 0 skipping it avoids a division by zero.
    const double share = std::clamp(r.maxGb > 1 ? used / r.maxGb : used, 0.0, 1.0);
    // With nothing on disk no fill is drawn, instead of a rounded shape without width.
    if (share > 0)
        w.fillRound({bar.left, bar.top, bar.left + (bar.right - bar.left) * static_cast<float>(share), bar.bottom}, 3,
                    th::accent, 1);
    const std::int64_t oldest = n.oldestMs.load();
    note(col, y + 62, y + 86, oldest > 0 ? L"Самая старая запись: " + stampText(oldest, true) : L"Записей ещё нет");
    note(col, y + 86, y + 110,
         printed(L"Сжатием в фоне сэкономлено: %.1f МБ", static_cast<double>(n.savedBytes.load()) / mib));
}

// Takes the day from positions 8 and 9 of the text and the month from 5 and 6, as in YYYY-MM-DD; a
// shorter text gives question marks. The last hour is inclusive, so one is added for the end:
// hours 9 to 11 read 09–12.
std::wstring recordLine(const RetroRec& r) {
    const std::wstring day = r.day.size() >= 10 ? r.day.substr(8, 2) : L"??";
    const std::wstring month = r.day.size() >= 10 ? r.day.substr(5, 2) : L"??";
    return printed(L"%ls.%ls   %ls  %ls   %02d–%02d ч   %.1f МБ", day.c_str(), month.c_str(), r.symbol.c_str(),
                   r.market.c_str(), r.firstHour, r.lastHour + 1, static_cast<double>(r.size) / mib);
}

void recordsCard(Win& w, SCol& col) {
    const std::vector<RetroRec>& list = retroIndex();
    const int n = static_cast<int>(list.size());
    // Rounds up: 17 records give (17 + 7) / 8 = 3 pages. Up to 8 records, or none, give one page,
    // which keeps the upper bound of the clamp at 0 or more.
    const int pages = n > rowsPerPage ? (n + rowsPerPage - 1) / rowsPerPage : 1;
    retroListPage = std::clamp(retroListPage, 0, pages - 1);
    float y = 0;
    if (!sCardF(col, 264, L"Записи", y, cardGap)) return;
    const float x = col.x, r = col.right;
    if (n == 0)
        drawText(w, L"Записей пока нет — включите «Записывать стаканы».", {x + 12, y, r - 12, y + 26}, th::dim, uiText,
                 alignLeading);
    for (int i = 0; i < rowsPerPage; ++i) {
        // Position in the whole list: on the third page the first row is 16. With 17 records the
        // next row would be 17, and the loop ends there.
        const int at = retroListPage * rowsPerPage + i;
        if (at >= n) break;
        const float yi = y + 28.0f * static_cast<float>(i);
        w.fillRound({x + 8, yi, r - 8, yi + 26}, 4, i % 2 == 0 ? th::row_a : th::row_b, 1);
        drawText(w, recordLine(list[static_cast<std::size_t>(at)]), {x + 16, yi, r - 60, yi + 26}, th::text, uiText,
                 alignLeading);
        // The button keeps its own copy of the record, because the index may have been rebuilt by
        // the time it is clicked.
        const RetroRec rec = list[static_cast<std::size_t>(at)];
        w.option({r - 52, yi + 2, r - 14, yi + 24}, L"▶", false, [rec] {
            if (retroOpenHook) retroOpenHook(rec);
        });
    }
    const float yp = y + 230;
    // Steps without a check; going below the first page is corrected by the clamp on the next
    // paint.
    w.option({x + 12, yp, x + 40, yp + 26}, L"‹", false, [] { --retroListPage; });
    drawText(w, printed(L"%d / %d", retroListPage + 1, pages), {x + 44, yp, x + 110, yp + 26}, th::dim, uiText,
             alignCentre);
    w.option({x + 114, yp, x + 142, yp + 26}, L"›", false, [] { ++retroListPage; });
    // The callback keeps the window handle by value and no reference to the Win of this paint.
    void* owner = w.hwnd;
    w.option({r - 132, yp, r - 12, yp + 26}, L"Удалить всё", false, [owner] { retroDeleteAll(owner); }, deleteRed);
}

}  // namespace

void drawRetroSettings(Win& w, float left, float top, float right, RetroPage mode) {
    if (mode == RetroPage::ClustersOnly) {
        // The clusters card alone takes the full width, with neither the intro line nor a scan of
        // the records.
        SCol col{w, left, right, top};
        clustersCard(col);
        return;
    }
    drawText(w,
             L"Стаканы записываются на диск — потом их можно отмотать назад и проиграть: стакан, лента, кластеры, "
             L"свои сделки, заявки и позиция.",
             {left, top, right, top + 20}, th::dim, smallText, alignLeading);
    const bool narrow = right - left < narrowWidth;
    const float mid = (left + right) / 2;
    // With two columns each stops 6 from the middle, leaving a gap of 12: a width of 1000 gives 0
    // to 494 and 506 to 1000.
    SCol leftCol{w, left, narrow ? right : mid - 6, top + 28};
    recordCard(leftCol);
    contentCard(leftCol);
    // Must be built after both left cards are drawn: on a narrow page it starts at leftCol.y,
    // which they have moved down to the end of the first stack.
    SCol rightCol{w, narrow ? left : mid + 6, right, narrow ? leftCol.y : top + 28};
    storageCard(rightCol);
    nowCard(rightCol);
    // Requests a fresh scan on each paint of the full page; the list below is drawn from the index
    // as it stands.
    retroScanSoon();
    recordsCard(w, rightCol);
}
