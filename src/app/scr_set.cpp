/*
 * Paints the screener template form and turns left presses into edits of the template that the
 * form's panel names. drawScrSet empties scrSetClicks and paints row by row; each widget registers
 * its rectangle and handler as it is drawn, so scrSetClick works on the regions of the last paint.
 * Handlers look the template up again through scrSetTarget, because templates can come and go
 * between a paint and a press. Typed text waits in scrSetEditText until scrFieldCommit parses it
 * into the template. Template edits end in screenersSave, while a changed panel name sets
 * layoutDirty.
 */
#include "app/scr_set.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cwchar>

#include "accounts/conns.h"
#include "app/layout_file.h"
#include "settings/setting_actions.h"
#include "core/format.h"
#include "features/screener/scr_template.h"
#include "ladder/panel.h"
#include "ui/primitives.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

std::int32_t scrSetPanel = 0;
std::int32_t scrSetDropdown = 0;
std::int32_t scrSetField = -1;
std::wstring scrSetEditText;
std::vector<ClickRegion> scrSetClicks;
std::function<void(Panel&)> scrSignalsClear;

namespace {

constexpr float x0 = 16;
constexpr float topMargin = 12;
constexpr float controlsX = x0 + 160;
constexpr float rowStep = 38;
constexpr float rowHeight = 28;
constexpr std::int32_t maxLifetimeSec = 3600;

struct Pair {
    std::int32_t futures, spot;   // -1: no such side
};
// The exchanges offered, as (futures, spot) market indexes; HTX is not offered.
constexpr Pair offeredPairs[] = {{0, 1},   {2, 3},   {4, 5},   {6, 7},   {8, 9},  {10, 11}, {12, 13},
                                 {14, 15}, {16, 17}, {18, 19}, {20, 21}, {-1, 22}, {-1, 25}};
// In minutes. 1440 has no case of its own in scrWindowLabel and gets "1 день" from the default.
constexpr std::int32_t windowPeriods[] = {1, 5, 15, 30, 60, 240, 1440};
const char* const quoteChoices[] = {"USD", "USDT", "USDC", "EUR", "BTC", "USD1"};
constexpr int highlightChoices[] = {15, 30, 60, 120, 300, 600};
constexpr int thicknessChoices[] = {1, 2, 3, 4, 6, 8, 12};

std::wstring wide(const char* s) { return toWide(s); }

// "%g" drops trailing zeros, so 2.0 shows as "2" and 3.25 as "3.25"; it keeps six significant
// digits.
std::wstring numG(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%g", v);
    return wide(b);
}

std::wstring numD(long long v) {
    char b[32];
    std::snprintf(b, sizeof b, "%lld", v);
    return wide(b);
}

std::wstring check(bool on) { return on ? L"☑" : L"☐"; }

// One enabled connection to the market is enough. The -1 of a missing side is refused before the
// search.
bool connected(std::int32_t market) {
    if (market < 0) return false;
    for (const Conn& c : conns)
        if (c.exch == market && c.enabled) return true;
    return false;
}

// Panels refer to their template by name, so a rename must reach each screener panel holding the
// old name, or it would lose its template. Signals stay, since the template behind them is the
// same one; usePanelTemplate is for a real switch.
void renamePanels(const std::string& from, const std::string& to) {
    for (auto& [id, p] : panelRegistry)
        if (p && p->kind == screenerPanel && p->scrName == from) {
            p->scrName = to;
            layoutDirty = true;
        }
}

void usePanelTemplate(Panel& p, const std::string& name) {
    p.scrName = name;
    // Signals shown so far belong to the previous template. The hook may be unset, and calling an
    // empty std::function throws, hence the test.
    if (scrSignalsClear) scrSignalsClear(p);
    layoutDirty = true;
}

// What a field shows of the template: the name, "%g" of the numbers (the
// sound threshold empty while 0), "%d" of the lifetime.
std::wstring fieldText(int id) {
    const ScrTemplate* t = scrSetTarget();
    if (!t) return {};
    switch (id) {
    case 0: return toWide(t->name);
    case 1: return numG(t->thresholdPct);
    case 2: return numG(t->minVolumeUsd);
    case 3: return t->soundFromPct > 0 ? numG(t->soundFromPct) : std::wstring();
    case 4: return numD(t->lifetimeSec);
    default: return {};
    }
}

// One paint's widgets: they draw and register their handlers as they go.
struct Form {
    Win& w;
    // Top of the row being painted. The widgets read it, and the row functions move it down.
    float y = topMargin;
    float width = 0;

    // hover is shared between windows, so its coordinates count only when it refers to this one.
    bool hot(const RectF& r) const { return hover.win == &w && inRect(r, hover.x, hover.y); }

    void label(const wchar_t* text) {
        drawText(w, text, {x0, y, x0 + 150, y + rowHeight}, th::dim, uiText, alignLeading);
    }
    void button(const RectF& r, const std::wstring& text, bool selected, std::function<void()> handler) {
        w.fillRound(r, 4, selected ? th::accent : hot(r) ? th::btn_hot : th::btn, 1);
        drawText(w, text, r, selected ? th::accent_text : th::text, uiText, alignCentre);
        scrSetClicks.push_back({r, std::move(handler)});
    }
    void field(int id, float x, float fieldWidth) {
        const std::wstring text = fieldText(id);
        const RectF r{x, y, x + fieldWidth, y + rowHeight};
        w.fillRound(r, 4, th::bg, 1);
        const RectF in{x + 8, y, x + fieldWidth - 4, y + rowHeight};
        if (scrSetField == id) {
            w.strokeRound(r, 4, th::accent, 1, nullptr);
            editText(w, in, scrSetEditText, Focus::Yes, th::text, uiText, Password::No, SelectAll::No,
                     scrSetFieldRule(id));
        } else {
            drawText(w, text, in, th::text, uiText, alignLeading);
        }
        // The commit runs before fieldText, so the new edit starts from the stored value. Pressing
        // the threshold field while it holds a typed "1,5" therefore reloads it as "1.5".
        scrSetClicks.push_back({r, [id] {
                                    scrFieldCommit();
                                    scrSetField = id;
                                    scrSetEditText = fieldText(id);
                                }});
    }
    // Call only while scrSetTarget() finds a template; drawScrSet ensures that by returning early.
    // The member pointer lets one handler serve different flags, applied to whichever template is
    // current at the press.
    void toggle(const RectF& r, const wchar_t* text, bool ScrTemplate::*flag) {
        ScrTemplate* t = scrSetTarget();
        button(r, check(t->*flag) + text, t->*flag, [flag] {
            if (ScrTemplate* u = scrSetTarget()) {
                u->*flag = !(u->*flag);
                screenersSave();
            }
        });
    }
};

// Regions go to the caller's list and not straight to scrSetClicks, so that drawOpenList can place
// them ahead of the rows' regions.
void listItem(Win& w, std::vector<ClickRegion>& list, const RectF& r, const std::wstring& text, bool selected,
              std::function<void()> handler) {
    const bool under = hover.win == &w && inRect(r, hover.x, hover.y);
    w.fill(r, selected ? th::accent : under ? th::btn_hot : th::panel, 1);
    drawText(w, text, {r.left + 10, r.top, r.right, r.bottom}, selected ? th::accent_text : th::text, uiText,
             alignLeading);
    list.push_back({r, std::move(handler)});
}

std::wstring quotesText(const ScrTemplate& t) {
    if (t.quotes.empty()) return L"Все";
    std::wstring s;
    for (const std::string& q : t.quotes) {   // a std::set keeps them sorted as text
        if (!s.empty()) s += L", ";
        s += toWide(q);
    }
    return s;
}

void templateRow(Form& f, Panel* panel) {
    float x = x0;
    for (const ScrTemplate& t : scrTemplates) {
        const float bw = scrTemplateButtonWidth(t.name);
        if (x + bw > f.width - 16) {
            x = x0;
            f.y += 32;
        }
        // The handler runs after this paint, when the template may be renamed or gone, so it holds
        // its own copy of the name.
        const std::string name = t.name;
        f.button({x, f.y, x + bw, f.y + rowHeight}, toWide(name), panel && panel->scrName == name,
                 [name] { scrTemplateSelect(name); });
        x += bw + 6;
    }
    f.button({x, f.y, x + 90, f.y + rowHeight}, L"+ Новый", false, scrTemplateNew);
    f.button({x + 96, f.y, x + 186, f.y + rowHeight}, L"Удалить", false, scrTemplateDelete);
    f.y += 44;
}

// Each connected exchange takes 100 across. Wrapping lowers f.y itself, which pushes the rows
// below down too. At width 900 the limit is 884, so seven fit, starting at 176 to 776, and the
// eighth wraps.
void marketRow(Form& f, const ScrTemplate& t) {
    float cx = controlsX;
    for (const Pair& pr : offeredPairs) {
        const bool fut = connected(pr.futures), spot = connected(pr.spot);
        if (!fut && !spot) continue;
        if (cx + 100 > f.width - 16) {
            cx = controlsX;
            f.y += 32;
        }
        f.w.fillRound({cx, f.y, cx + 96, f.y + rowHeight}, 4, th::btn, 1);
        // The futures side supplies the logo when it is connected, otherwise the spot side does.
        // Without a logo the chips are drawn all the same.
        if (ID2D1Bitmap* logo = exchLogo(f.w, fut ? pr.futures : pr.spot, Grey::No))
            if (f.w.cv) f.w.cv->bitmap(logo, {cx + 4, f.y + 5, cx + 22, f.y + 23}, 1);
        float chipX = cx + 26;
        // chip runs at once and may capture by reference, but the handler inside it runs after
        // this function has returned and takes market by value. chipX moves only when a chip is
        // drawn, so a lone spot chip takes the first slot.
        auto chip = [&](std::int32_t market, const wchar_t* letter) {
            const bool on = t.markets.count(market) != 0;
            f.button({chipX, f.y + 3, chipX + 32, f.y + 25}, check(on) + letter, on,
                     [market] { screenerMarketToggle(market); });
            chipX += 34;
        };
        if (fut) chip(pr.futures, L"F");
        if (spot) chip(pr.spot, L"S");
        cx += 100;
    }
}

// Hands back the rectangles of the two list buttons: their lists are painted after the rows, and a
// wrapped connections row shifts where the buttons end up.
void drawRows(Form& f, ScrTemplate& t, RectF& windowButton, RectF& quotesButton) {
    f.label(L"Имя шаблона");
    f.field(0, controlsX, 240);
    f.y += rowStep;

    f.label(L"Подключения");
    marketRow(f, t);
    f.y += rowStep;

    f.label(L"Окно");
    windowButton = {controlsX, f.y, x0 + 280, f.y + rowHeight};
    f.button(windowButton, scrWindowLabel(t.windowMin) + L"  ▾", scrSetDropdown == 1,
             [] { scrSetDropdown = scrSetDropdown == 1 ? 0 : 1; });
    f.y += rowStep;

    f.label(L"Порог, %");
    f.field(1, controlsX, 90);
    static const wchar_t* const arrows[] = {L"↑↓", L"↑", L"↓"};
    for (int j = 0; j < 3; ++j) {
        // The buttons start at 286, 338 and 390, and the index j is itself the stored direction.
        const float bx = x0 + 270 + 52.0f * static_cast<float>(j);
        f.button({bx, f.y, bx + 48, f.y + rowHeight}, arrows[j], t.direction == j, [j] {
            if (ScrTemplate* u = scrSetTarget()) {
                u->direction = j;
                screenersSave();
            }
        });
    }
    f.y += rowStep;

    f.label(L"Котировки");
    quotesButton = {controlsX, f.y, x0 + 360, f.y + rowHeight};
    f.button(quotesButton, quotesText(t) + L"  ▾", scrSetDropdown == 2,
             [] { scrSetDropdown = scrSetDropdown == 2 ? 0 : 2; });
    f.y += rowStep;

    f.label(L"Мин. объём, $");
    f.field(2, controlsX, 120);
    drawText(f.w, L"за окно (по росту объёма 24 ч)", {x0 + 290, f.y, f.width - 8, f.y + rowHeight}, th::dim, smallText,
             alignLeading);
    f.y += rowStep;

    f.toggle({controlsX, f.y, x0 + 280, f.y + rowHeight}, L" Звук", &ScrTemplate::sound);
    f.toggle({x0 + 286, f.y, x0 + 446, f.y + rowHeight}, L" Уведомление", &ScrTemplate::notify);
    f.toggle({x0 + 452, f.y, x0 + 612, f.y + rowHeight}, L" Подсветка", &ScrTemplate::highlight);
    f.y += rowStep;

    f.label(L"Звук от, %");
    f.field(3, controlsX, 90);
    f.toggle({x0 + 260, f.y, x0 + 400, f.y + rowHeight}, L" Мерцание", &ScrTemplate::flicker);
    drawText(f.w, L"пусто — пикают все", {x0 + 410, f.y, f.width - 8, f.y + rowHeight}, th::dim, smallText,
             alignLeading);
    f.y += rowStep;

    f.label(L"Сигнал живёт, с");
    f.field(4, controlsX, 90);
    f.y += rowStep;

    f.label(L"Подсветка, с");
    for (std::size_t k = 0; k < std::size(highlightChoices); ++k) {
        const int sec = highlightChoices[k];
        // The choices from 60 up are whole minutes, so the integer division loses nothing: 120
        // shows as "2 мин", 30 as "30 с".
        const std::wstring text = sec < 60 ? numD(sec) + L" с" : numD(sec / 60) + L" мин";
        const float bx = controlsX + 58.0f * static_cast<float>(k);
        f.button({bx, f.y, bx + 54, f.y + rowHeight}, text, t.highlightSec == sec, [sec] {
            if (ScrTemplate* u = scrSetTarget()) {
                u->highlightSec = sec;
                screenersSave();
            }
        });
    }
    f.y += rowStep;

    f.label(L"Толщина, px");
    float slot = controlsX;
    for (int px : thicknessChoices) {
        f.button({slot, f.y, slot + 40, f.y + rowHeight}, numD(px), t.frameWidth == px, [px] {
            if (ScrTemplate* u = scrSetTarget()) {
                u->frameWidth = px;
                screenersSave();
            }
        });
        slot += 44;
    }
    // After seven slots of 44, slot is 176 + 308 = 484, so this toggle runs from 492 to 634.
    f.toggle({slot + 8, f.y, slot + 8 + 142, f.y + rowHeight}, L" Градиент", &ScrTemplate::gradient);
    f.y += 44;
}

// Call after drawRows, so that the list is painted over the rows and its regions can go in front
// of theirs.
void drawOpenList(Win& w, const ScrTemplate& t, const RectF& windowButton, const RectF& quotesButton) {
    std::vector<ClickRegion> list;
    if (scrSetDropdown == 1) {
        float top = windowButton.bottom;
        for (std::int32_t m : windowPeriods) {
            listItem(w, list, {controlsX, top, x0 + 280, top + 26}, scrWindowLabel(m), t.windowMin == m, [m] {
                if (ScrTemplate* u = scrSetTarget()) {
                    u->windowMin = m;
                    screenersSave();
                }
                // Outside the template test, so the list closes even when the template has gone.
                scrSetDropdown = 0;
            });
            top += 26;
        }
    } else if (scrSetDropdown == 2) {
        float top = quotesButton.bottom;
        const float left = quotesButton.left, right = quotesButton.left + 200;
        // An empty set means every quote, so "Все" clears it. The handlers of this list leave
        // scrSetDropdown alone, which keeps it open for several choices in a row.
        listItem(w, list, {left, top, right, top + 26}, check(t.quotes.empty()) + L"  Все", t.quotes.empty(), [] {
            if (ScrTemplate* u = scrSetTarget()) {
                u->quotes.clear();
                screenersSave();
            }
        });
        top += 26;
        for (const char* q : quoteChoices) {
            const std::string quote = q;
            const bool on = t.quotes.count(quote) != 0;
            listItem(w, list, {left, top, right, top + 26}, check(on) + L"  " + toWide(quote), on, [quote] {
                if (ScrTemplate* u = scrSetTarget()) {
                    // erase returns how many it removed, so 0 means the quote was absent and is
                    // now added. Removing the last one leaves the empty set, which reads as "Все".
                    if (!u->quotes.erase(quote)) u->quotes.insert(quote);
                    screenersSave();
                }
            });
            top += 26;
        }
    }
    // The list lies over the rows below it and takes a click before them.
    scrSetClicks.insert(scrSetClicks.begin(), std::make_move_iterator(list.begin()),
                        std::make_move_iterator(list.end()));
}

}  // namespace

// Of two templates with one name the first is returned. The pointer leads into scrTemplates and
// holds only until that vector changes, so look it up anew for each action.
ScrTemplate* scrSetTarget() {
    const Panel* p = panelOf(scrSetPanel);
    if (!p) return nullptr;
    for (ScrTemplate& t : scrTemplates)
        if (t.name == p->scrName) return &t;
    return nullptr;
}

std::wstring scrWindowLabel(std::int32_t minutes) {
    switch (minutes) {
    case 1: return L"1 мин";
    case 5: return L"5 мин";
    case 15: return L"15 мин";
    case 30: return L"30 мин";
    case 60: return L"1 час";
    case 240: return L"4 часа";
    default: return L"1 день";
    }
}

float scrTemplateButtonWidth(const std::string& name) { return 7.5f * static_cast<float>(name.size()) + 24; }

void drawScrSet(Win& w) {
    scrSetClicks.clear();
    Form f{w};
    f.width = w.clientRect.right;
    drawText(w, L"Шаблоны", {x0, f.y, f.width, f.y + 26}, th::text, uiBold, alignLeading);
    f.y += 30;
    Panel* panel = panelOf(scrSetPanel);
    templateRow(f, panel);
    ScrTemplate* t = scrSetTarget();
    if (!t) {
        drawText(w, L"Шаблон не выбран", {x0, f.y, f.width, f.y + rowHeight}, th::dim, uiText, alignLeading);
        return;
    }
    // Filled by drawRows before drawOpenList reads them.
    RectF windowButton, quotesButton;
    drawRows(f, *t, windowButton, quotesButton);
    drawOpenList(w, *t, windowButton, quotesButton);
}

bool scrSetClick(float x, float y) {
    // Taken before the handler runs, to tell a press that opens the period list from a press on
    // something else while it is open. Looking only at the state afterwards would close the list
    // with the very press that opened it.
    const bool periodsOpen = scrSetDropdown == 1;
    // A handler may rebuild nothing, but it may reach the list: run a copy.
    for (const ClickRegion& c : scrSetClicks) {
        // The first region containing the point wins, which is why an open list has to sit at the
        // front.
        if (!inRect(c.rect, x, y)) continue;
        const std::function<void()> handler = c.handler;
        if (handler) handler();
        if (periodsOpen && scrSetDropdown == 1) scrSetDropdown = 0;
        return true;
    }
    // A press on nothing closes either list and also commits the field being edited.
    scrSetDropdown = 0;
    scrFieldCommit();
    return false;
}

namespace {
// No minus sign and no exponent letter, so a number entered through the field can't be negative.
bool scrNumberChar(wchar_t c) { return (c >= L'0' && c <= L'9') || c == L',' || c == L'.'; }
}  // namespace

FieldRule scrSetFieldRule(int id) { return {scrFieldLimit, id == 0 ? nullptr : scrNumberChar}; }

void screenerEditDrop() {
    fieldClose(scrSetEditText);
    scrSetField = -1;
    scrSetEditText.clear();
}

void scrFieldCommit() {
    ScrTemplate* t = scrSetTarget();
    const int id = scrSetField;
    const std::wstring typed = scrSetEditText;
    // Clears both the field index and the text, which is why they are copied above. The edit ends
    // even when there is no template to take it.
    screenerEditDrop();
    if (!t || id < 0) return;
    // The numbers through the wide C library's conversions with "," read as
    // ".": what does not begin as a number reads as 0.
    std::wstring text = typed;
    std::replace(text.begin(), text.end(), L',', L'.');
    // Conversion stops at the first character that doesn't fit: "1.5.2" gives 1.5.
    const double v = std::wcstod(text.c_str(), nullptr);
    switch (id) {
    case 0: {
        const std::string name = toUtf8(typed);
        // An empty or already used name is refused. This leaves the switch and not the function,
        // so the save below still runs.
        if (name.empty() || scrTemplate(name)) break;
        // Copied before the name is overwritten, because renamePanels finds the panels by the old
        // one.
        const std::string old = t->name;
        t->name = name;
        renamePanels(old, name);
        break;
    }
    case 1:
        // Unreadable text also arrives as 0, so it keeps the old threshold just as a typed 0 does.
        if (v > 0) t->thresholdPct = v;
        break;
    case 2:
        t->minVolumeUsd = std::max(0.0, v);
        break;
    case 3:
        // An emptied field gives 0, which fieldText shows as empty again.
        t->soundFromPct = std::max(0.0, v);
        break;
    case 4: {
        // Whole seconds only: "90,9" gives 90, and "0,4" gives 0 and is refused. The cap is
        // applied in 64 bits before narrowing, so "5000" becomes 3600 and a huge number can't wrap
        // round.
        const long long sec = std::wcstoll(text.c_str(), nullptr, 10);
        if (sec > 0) t->lifetimeSec = static_cast<std::int32_t>(std::min<long long>(sec, maxLifetimeSec));
        break;
    }
    default:
        break;
    }
    screenersSave();
}

void scrTemplateNew() {
    // Before the copy is made, so that the typed value lands in the old template and in the new
    // one.
    scrFieldCommit();
    ScrTemplate& made = scrTemplateAppend(scrSetTarget());
    const std::string name = made.name;
    screenersSave();
    if (Panel* p = panelOf(scrSetPanel)) usePanelTemplate(*p, name);
}

void scrTemplateDelete() {
    ScrTemplate* t = scrSetTarget();
    if (!t || scrTemplates.size() < 2) return;
    // A copy, since t points into the vector that is about to be erased from.
    const std::string gone = t->name;
    // Templates of one name only: deleting them all would leave no template
    // for the panels to move to.
    const bool otherLeft = std::any_of(scrTemplates.begin(), scrTemplates.end(),
                                       [&](const ScrTemplate& x) { return x.name != gone; });
    if (!otherLeft) return;
    // Templates sharing the name go together: of A, A, B only B stays. The check above guarantees
    // that front() exists afterwards.
    std::erase_if(scrTemplates, [&](const ScrTemplate& x) { return x.name == gone; });
    const std::string first = scrTemplates.front().name;
    for (auto& [id, p] : panelRegistry)
        if (p && p->kind == screenerPanel && p->scrName == gone) usePanelTemplate(*p, first);
    screenersSave();
    layoutDirty = true;
}

void scrTemplateSelect(const std::string& name) {
    // Must come before the switch: after it scrSetTarget() finds the other template, and the typed
    // text would be written there.
    scrFieldCommit();
    if (Panel* p = panelOf(scrSetPanel)) usePanelTemplate(*p, name);
}
