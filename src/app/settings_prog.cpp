/*
 * Draws the "Программа" page of the settings window, one sub-page per paint. drawGeneral unfolds
 * the page's cards, sets up a column and passes it to the function that the sub-page number picks.
 * A card function first claims its height through sCardF, then places texts and controls at fixed
 * offsets from the y it gets back; the controls carry lambdas that run on a later click. The demo
 * balance and the proxy choice are copied out under their mutexes before drawing. The kept
 * versions are cached between paints, and two exported functions expire or replace that cache.
 */
#include "app/settings_prog.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "accounts/demo_acc.h"
#include "accounts/key_checks.h"
#include "app/dialogs.h"
#include "app/openers.h"
#include "app/settings_data.h"
#include "app/tool_input.h"
#include "app/windows.h"
#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/mono_clock.h"
#include "core/status_texts.h"
#include "core/update_state.h"
#include "features/telegram/tg_card.h"
#include "homeserver/update.h"
#include "net/proxies.h"
#include "settings/setting_actions.h"
#include "settings/settings_bundle.h"
#include "settings/settings_pages.h"
#include "settings/settings_values.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/text_table.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"
#include "ui/win.h"

namespace {

constexpr float columnWidth = 720;
constexpr float cardGap = 8;
constexpr ThemeColor red{0x8C2B23, -1};
// The order is the numbering: drawGeneral compares settingsPages.subPage with these values, so a
// new entry in the middle would shift the later sub-pages.
enum SubPage { demoSub, clustersSub, logsSub, updateSub, securitySub, transferSub, speedSub, telegramSub };

// The cards of this page are always open: a click on a header folds nothing.
const wchar_t* const openCards[7] = {L"Демо-счёт",        L"Логи и записи",         L"Обновление",
                                     L"Безопасность",     L"Перенос настроек",      L"Скорость и видеокарта",
                                     L"Кластеры на диске"};

// The kept versions as last read and when (uptime ms; 0: read again).
struct VersionsCache {
    std::vector<UpdVersion> list;
    std::int64_t at = 0;
};
VersionsCache versions;

// The text must fit 160 wide characters with its terminator. The arguments go through C varargs,
// so their types must match the format exactly: a double for %.2f, an int for %d.
std::wstring printed(const wchar_t* format, auto... args) {
    wchar_t b[160];
    std::swprintf(b, 160, format, args...);
    return b;
}

void hint(Win& w, const std::wstring& text, const RectF& r) { drawText(w, text, r, th::dim, smallText, alignLeading); }

// The tick shows the value passed in, and the click hands over just the name of the setting; the
// new state appears when the next paint passes the changed value.
void toggle(Win& w, const RectF& r, const wchar_t* label, bool on, SetCtl control) {
    w.checkbox(r, label, on, [control] { settingAction(control); });
}

void demoCard(SCol& col, float R) {
    float y = 0;
    if (!sCardF(col, 90, L"Демо-счёт", y, cardGap)) return;
    Win& w = col.win;
    const float L = col.x;
    double balance = 0;
    {
        // The lock covers the copy alone and is gone before demoOpenPositions below, which takes
        // the same mutex itself. Balance and count are therefore two separate readings.
        std::lock_guard lock(demoAcc.mu);
        balance = demoAcc.balance;
    }
    drawText(w, printed(L"%.2f $, позиций: %d", balance, demoOpenPositions()), {L + 12, y, R - 170, y + 28}, th::text,
             uiText, alignLeading);
    w.option({R - 160, y, R - 18, y + 28}, L"Сбросить…", false, [] { demoReset(); }, red);
    hint(w, L"Демо включается у подключения кнопкой «Демо» (Биржи → Подключения): ордера не уходят на биржу,",
         {L + 12, y + 38, R - 12, y + 58});
    hint(w, L"сделки идут по этому счёту; стакан, лента и кластеры — настоящие.", {L + 12, y + 58, R - 12, y + 78});
}

void clustersPage(SCol& col, float R) {
    Win& w = col.win;
    const float L = col.x;
    drawRetroSettings(w, L, col.y, R, RetroPage::ClustersOnly);
    float y = col.y;
    // The bottom of the drawn settings is found from the lowest click region, with col.y as the
    // floor when there is none. The loop looks at the whole list, not just at regions added by the
    // call above. With a lowest edge at 400 the hint row starts at 418.
    for (const ClickRegion& c : widgetClicks) y = std::max(y, c.rect.bottom);
    y += 18;
    hint(w, L"Запись стаканов (Ретроспектива) — в окне «Ретроспектива» → вкладка «Настройки».",
         {L, y, R - 200, y + 28});
    w.option({R - 190, y, R, y + 28}, L"Открыть Ретроспективу", false, [] { retroWinSettings(); });
}

// Creates the folder and its parents first, so there is something to open even before anything was
// written. A failure to create lands in ec, which is not read, and the open is tried either way.
void openFolder(const std::wstring& dir) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dir), ec);
    shellOpen(dir);
}

void logsCard(SCol& col, float R) {
    float y = 0;
    if (!sCardF(col, 64, L"Логи и записи", y, cardGap)) return;
    Win& w = col.win;
    const float L = col.x, mid = (L + R) / 2;
    w.option({L + 12, y, mid - 3, y + 28}, L"Папка логов", false, [] { openFolder(logsDir()); });
    w.option({mid + 3, y, R - 18, y + 28}, L"Папка записей", false, [] { openFolder(retroDir()); });
    hint(w, L"События по дням (30 дней), падения — crash-*.txt. Ключей в логах нет.", {L + 12, y + 34, R - 12, y + 60});
}

// The route chips from x: one that would pass `limit` is left out (and takes
// no click); a narrower one after it may still fit.
void routeChips(Win& w, float x, float y, float limit) {
    int chosen = -1;
    std::size_t rows = 0;
    {
        // Just the choice and the row count are copied, so the measuring and drawing below run
        // without the lock.
        std::lock_guard lock(proxyListMutex);
        chosen = updProxy;
        rows = proxyList.size();
    }
    // Moves x along as it draws: a text 60 px wide makes a chip of 86 px and puts the next one 92
    // px further. The early return comes before x moves, so a chip left out leaves no gap.
    auto chip = [&](const std::wstring& text, bool selected, std::function<void()> onClick) {
        const float width = measureText(text, uiText) + 26;
        if (x + width > limit) return;
        w.option({x, y, x + width, y + 28}, text, selected, std::move(onClick));
        x += width + 6;
    };
    chip(tr(L"напрямую"), chosen < 0, [] { setHomeDirect(); });
    for (std::size_t i = 0; i < rows; ++i) {
        // The click passes on the row's place in the proxy list, counted with the chips that did
        // not fit, so it stays a valid choice for setHomeProxy whatever was skipped.
        const auto row = static_cast<std::int32_t>(i);
        chip(tr(L"через прокси") + L" " + proxyLabel(row), chosen == row, [row] { setHomeProxy(row); });
    }
    if (rows == 0) hint(w, L"прокси не добавлены — Подключения → Прокси", {x + 6, y, limit, y + 28});
}

void updateCard(SCol& col, float R) {
    const std::int64_t now = uptimeMs();
    // The exchange clears the flag before the list is read, so a change signalled during the
    // reading is picked up by the next paint. Otherwise a list read at 12000 serves up to 17000
    // and is read again at 17001. The stored time is at least 1, because 0 means stale.
    if (updVersionsChanged.exchange(false) || versions.at == 0 || now - versions.at > 5000) {
        versions.list = updVersions();
        versions.at = std::max<std::int64_t>(now, 1);
    }
    // The roll-back row makes the card 34 px taller (166 against 132), the same 34 by which route
    // moves below, from y + 74 to y + 108. These numbers must change together.
    const bool kept = !versions.list.empty();
    float y = 0;
    if (!sCardF(col, kept ? 166 : 132, L"Обновление", y, cardGap)) return;
    Win& w = col.win;
    const float L = col.x;
    drawText(w, L"Версия " + toWide(appVersion), {L + 12, y, L + 140, y + 28}, th::text, uiBold, alignLeading);
    // Read once, so that the label and the accent of the button agree even if the state changes
    // during the paint.
    const int state = updState.load();
    const std::wstring label = state == updDownloading ? L"Загрузка " + std::to_wstring(updPct.load()) + L"%"
                               : state == updNewer     ? std::wstring(L"Обновить")
                                                       : std::wstring(L"Проверить");
    w.option({R - 150, y, R - 18, y + 28}, label, state == updNewer, [] { updCheckClick(); });
    hint(w, updStatus(), {L + 12, y + 34, R - 18, y + 66});
    float route = y + 74;
    if (kept) {
        drawText(w, L"Откат:", {L + 12, y + 68, L + 70, y + 96}, th::text, uiText, alignLeading);
        // A third of the room right of the caption, less the 4 px gap, and at most 150. With L = 0
        // and R = 500 that is 408 / 3 - 4 = 132; a full 720 px column would give 205 and is cut to
        // 150.
        const float width = std::min((R - 18 - (L + 74)) / 3 - 4, 150.0f);
        const std::size_t n = std::min<std::size_t>(3, versions.list.size());
        for (std::size_t i = 0; i < n; ++i) {
            const float x = L + 74 + static_cast<float>(i) * (width + 4);
            // A copy, because the click comes after this paint and the cached list may have been
            // replaced by then.
            const UpdVersion entry = versions.list[i];
            w.option({x, y + 68, x + width, y + 96}, L"Вернуть " + entry.label, false, [entry] {
                updRollbackClick(entry);
                progVersionsStale();
            });
        }
        route = y + 108;
    }
    drawText(w, L"Связь с сервером Вартена (обновления и поддержка):", {L + 12, route, R - 18, route + 22}, th::text,
             uiText, alignLeading);
    routeChips(w, L + 12, route + 24, R - 18);
}

void securityCard(SCol& col, float R) {
    float y = 0;
    if (!sCardF(col, 120, L"Безопасность", y, cardGap)) return;
    Win& w = col.win;
    const float L = col.x;
    toggle(w, {L + 12, y, R - 18, y + 28}, L"Вход в настройки по Windows Hello / паролю (отпечаток, лицо, PIN)",
           settings::values.hello, SetCtl::Hello);
    hint(w, L"Ключи бирж — только на этом компьютере (DPAPI), уходят только на саму биржу. Создавайте ключи без права "
            L"вывода.",
         {L + 12, y + 34, R - 18, y + 56});
    w.option({L + 12, y + 66, L + 300, y + 94}, L"Удалить все сохранённые ключи…", false, [] { deleteAllKeys(); }, red);
}

void transferCard(SCol& col, float R) {
    float y = 0;
    if (!sCardF(col, 64, L"Перенос настроек", y, cardGap)) return;
    Win& w = col.win;
    const float L = col.x, mid = (L + R) / 2;
    // The settings window, in front while its button is pressed, owns the file dialogs.
    void* owner = w.hwnd;
    // The lambda holds the window handle by value, not a reference to the window object.
    w.option({L + 12, y, mid - 3, y + 28}, L"Экспорт…", false, [owner] { settingsExport(owner); });
    w.option({mid + 3, y, R - 18, y + 28}, L"Импорт…", false, [owner] { settingsImport(owner); });
    hint(w, L"Всё, кроме ключей бирж и прокси: окна, стаканы, клавиши, темы, вочлист, скринер, алгоритмы.",
         {L + 12, y + 34, R - 12, y + 60});
}

void speedCard(SCol& col, float R) {
    float y = 0;
    if (!sCardF(col, 142, L"Скорость и видеокарта", y, cardGap)) return;
    Win& w = col.win;
    const float L = col.x;
    const settings::Values& v = settings::values;
    toggle(w, {L + 12, y, R - 18, y + 28}, L"Не перерисовывать окна при перетаскивании", v.dragfreeze,
           SetCtl::DragFreeze);
    // One sentence over two hand-broken lines; the second call continues the first.
    hint(w, L"Пока окно тянут, ни одно окно не рисуется (Windows двигает готовую картинку) — без рывков; торговля, "
            L"алгоритмы",
         {L + 36, y + 28, R - 12, y + 48});
    hint(w, L"и ответы бирж идут как всегда. Отпустили — все окна рисуются сразу. Выключено — окна рисуются и во время "
            L"перетаскивания.",
         {L + 36, y + 48, R - 12, y + 68});
    toggle(w, {L + 12, y + 76, R - 18, y + 104}, L"Окно рисует видеокарта его монитора", v.gpumon, SetCtl::GpuMonitor);
    hint(w, L"Несколько видеокарт: каждое окно рисует карта своего монитора (выключено — одна, основная).",
         {L + 12, y + 104, R - 12, y + 124});
}

}  // namespace

// Locks demoAcc.mu itself, so a caller must not hold it. An entry may stay in the map with
// quantity 0, so the map's size is not the answer; a short position counts like a long one.
// Quantities 0, -1.5 and NaN give 2.
int demoOpenPositions() {
    std::lock_guard lock(demoAcc.mu);
    int open = 0;
    for (const auto& [key, p] : demoAcc.positions)
        if (!(p.qty == 0)) ++open;   // NaN counts as open
    return open;
}

// The old list stays in place until the update card is painted again; only its age is reset.
void progVersionsStale() { versions.at = 0; }

void progVersionsSet(const std::vector<UpdVersion>& list) {
    versions.list = list;
    versions.at = std::max<std::int64_t>(uptimeMs(), 1);
    // A change flag left set would make the next paint read the list again and drop the one given
    // here.
    updVersionsChanged = false;
}

void drawGeneral(Win* w, const RectF& r) {
    if (!w) return;
    // Must run before the cards are drawn, since a header click puts the title back into this set.
    // The set is keyed by title, so the strings in openCards have to match the titles of the drawn
    // cards letter for letter.
    for (const wchar_t* title : openCards) foldedCards().erase(title);
    const float R = std::min(r.left + columnWidth, r.right);
    SCol col{*w, r.left, R, r.top};
    switch (settingsPages.subPage) {
        case demoSub: demoCard(col, R); return;
        case clustersSub: clustersPage(col, R); return;
        case logsSub: logsCard(col, R); return;
        case updateSub: updateCard(col, R); return;
        case securitySub: securityCard(col, R); return;
        case transferSub: transferCard(col, R); return;
        // The bot's cards get the whole page rectangle, not the column limited to 720 px.
        case telegramSub: drawTgBot(w, r); return;
        case speedSub:
        default: speedCard(col, R); return;
    }
}
