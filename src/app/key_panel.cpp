/*
 * Draws the settings panel of one connection and registers what each control does on a click.
 * drawKeyPanel lays the rows out from the top with a running y: key fields, the market's proxy,
 * three data routes, then the connection's own options. Handlers run after the paint, so they
 * carry an index, a market or a KeySpec pointer and look the current state up again. The small
 * readers take the lock of the key file or the proxy lists only for one lookup. The field being
 * edited lives in the shared setField, other unsaved key text in keyEdits.
 */
#include "app/key_panel.h"

#include <algorithm>
#include <map>
#include <vector>
#include <mutex>

#include "accounts/key_checks.h"
#include "accounts/key_file.h"
#include "app/settings_conns.h"
#include "core/format.h"
#include "core/sealed.h"
#include "net/proxies.h"
#include "settings/set_field.h"
#include "settings/set_nav.h"
#include "settings/settings_pages.h"
#include "ui/color_edit.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"
#include "ui/win.h"
#include "venues/exchange_keys.h"

namespace {

constexpr std::int32_t dangerFill = 0x8C2B23;
// The panel's fixed texts, made once: a paint passes them without a copy.
const std::wstring hideMark = L"🙈";
const std::wstring showMark = L"👁";
const std::wstring viaProxy = L"через прокси";
// The home-server link's state follows the first text.
const std::wstring serverAhead = L"биржа ограничит — сам через сервер · ";
// Must stay below serverAhead: objects in one file are initialised in the order they are defined,
// and this one copies the other.
const std::wstring serverAheadOff = serverAhead + L"выкл. — всё напрямую / через прокси";
const std::wstring storedHint = L"сохранено — введите, чтобы заменить";
const std::wstring homeServer = L"сервер Вартена";
const std::wstring relayedNow = L"сейчас через сервер Вартена: биржа ограничила";
const std::wstring fromExchange = L"с биржи";
const std::wstring rights = L"права: торговля, без вывода";
const std::wstring ordersVia = L"ордера — через него";
const std::wstring notSet = L"не задано";
const std::wstring direct = L"напрямую";
const std::wstring history = L"история за прошлые дни";
const std::wstring noProxy = L"без прокси";
const std::wstring colourLabel = L"Цвет";
const std::wstring keepOnDisk = L"Хранить ключи на диске";
const std::wstring deleteConnText = L"Удалить подключение";
const std::wstring deleteKeysText = L"Удалить ключи";
const std::wstring tradesRow = L"Тики (лента сделок)";
const std::wstring bookRow = L"Стакан";
const std::wstring sharedNote = L"Стакан и тики с биржи идут одним соединением: «через прокси» у них общий.";
const std::wstring saveText = L"Сохранить ключи";
const std::wstring proxyRow = L"Прокси";
const std::wstring checkText = L"Проверить";
const std::wstring nameRow = L"Название";
const std::wstring clustersRow = L"Кластеры";
const std::wstring pasteText = L"Вставить";
const std::wstring autoConnectText = L"Автоподключение при запуске";
const std::wstring newProxy = L"+ новый";
// Compared with NavEntry::page in toProxiesTab, so it has to match the number the proxies entry
// carries.
constexpr int pageProxies = 2;
const ThemeColor noColour{0, -1};

// An entry that exists with an empty value counts as not stored. load() is called before the lock
// is taken.
bool stored(const std::string& entry) {
    KeyFile& k = keyFile();
    k.load();
    std::lock_guard<std::mutex> lock(k.mu);
    const auto it = k.entries.find(entry);
    return it != k.entries.end() && !it->second.empty();
}

bool memoryOnly(const std::string& prefix) {
    KeyFile& k = keyFile();
    k.load();
    std::lock_guard<std::mutex> lock(k.mu);
    return k.memOnly.count(prefix) != 0;
}

// A market without an entry gives proxyRowNone; find is used so that asking adds no entry to the
// map.
std::int32_t proxyRowOf(Exch m) {
    std::lock_guard<std::mutex> lock(proxyListMutex);
    const auto it = marketProxies.find(m);
    return it == marketProxies.end() ? proxyRowNone : it->second.row;
}

// A market without an entry counts as true; only an entry with orders switched off gives false.
bool ordersViaProxy(Exch m) {
    std::lock_guard<std::mutex> lock(proxyListMutex);
    const auto it = marketProxies.find(m);
    return it == marketProxies.end() || it->second.orders;
}

int proxyCount() {
    std::lock_guard<std::mutex> lock(proxyListMutex);
    return static_cast<int>(proxyList.size());
}

// kind is 0 for the book, 1 for the ticks and anything else for the clusters, the same numbers the
// route rows of drawKeyPanel use.
bool serverFlag(Exch m, int kind) {
    std::lock_guard<std::mutex> lock(proxyListMutex);
    const auto it = serverRoutes.find(m);
    if (it == serverRoutes.end()) return false;
    return kind == 0 ? it->second.book : kind == 1 ? it->second.ticks : it->second.clusters;
}

bool anyServerRoute() {
    std::lock_guard<std::mutex> lock(proxyListMutex);
    return std::any_of(serverRoutes.begin(), serverRoutes.end(), [](const auto& r) {
        return r.second.clusters || r.second.book || r.second.ticks;
    });
}

// The flag is read before and after setDataRoute because the change may be refused.
// srvRouteChanged runs only when the book or the ticks really left the server: for kind 0 the flag
// must go from true to false. Clusters (kind 2) never trigger it.
void routeChip(Exch m, int kind, int value) {
    const bool wasOnServer = kind != 2 && serverFlag(m, kind);
    setDataRoute(m, kind, value);   // refuses "через прокси" without a proxy, in the journal
    if (wasOnServer && !serverFlag(m, kind) && srvRouteChanged) srvRouteChanged(m);
}

// "+ новый": the proxies tab, chosen as the "Биржи" section's item.
void toProxiesTab() {
    addPickerOpen = false;
    const std::vector<NavEntry>& items = setNavSection(0);
    for (std::size_t k = 0; k < items.size(); ++k)
        if (items[k].page == pageProxies) {
            // navPick holds a position in the section's list, not a page number: if the proxies
            // entry is the fourth item, 3 is stored.
            settingsPages.navPick[0] = static_cast<std::int32_t>(k);
            setNavGo(items[k]);
            return;
        }
}

// The key row's texts drawn on every paint, made wide once per row (the
// rows live as long as the program).
struct RowTexts {
    std::wstring header;
    // Same order as KeySpec::fields, so one index serves both.
    std::vector<std::wstring> labels;
};
const RowTexts& rowTexts(const KeySpec& keys) {
    static std::map<const KeySpec*, RowTexts> made;
    RowTexts& t = made[&keys];
    // An empty header marks a row not filled yet. The fixed tail keeps the header non-empty even
    // when the hint is empty, so the labels are appended once only.
    if (t.header.empty()) {
        t.header = keys.hint + L"  Ключи — только на этом компьютере (DPAPI), уходят только на биржу. Ключи без права вывода.";
        for (const KeyField& f : keys.fields) t.labels.push_back(toWide(f.label));
    }
    return t;
}

// Field `column` of the key row; the handlers find it again when they run.
void focusKey(const KeySpec* keys, int index, int column) {
    // The field open until now is committed before another replaces it, and keyEdits is read after
    // that. An entry without an edit gets an empty one here, so its field opens blank.
    fieldCommit();
    fieldOpen(fieldId::apiKey, index, column, keyEdits[keys->entry(keys->fields[column].id)]);
}

void pasteKey(Win& w, int index, int column) {
    std::wstring clip = fieldSystem.clipGet ? fieldSystem.clipGet(w.hwnd) : std::wstring();
    const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
    // Cuts blanks and line breaks off both ends: for " ab\r\n" a stops at 1 and b at 3, which
    // leaves "ab". Text of blanks only ends with a equal to b and is passed on empty.
    std::size_t a = 0, b = clip.size();
    while (a < b && blank(clip[a])) ++a;
    while (b > a && blank(clip[b - 1])) --b;
    std::wstring text = clip.substr(a, b - a);
    // The clipboard copy holds a key, so it is wiped once the trimmed part is taken; the trimmed
    // text is moved on, not copied.
    wipe(clip);
    pasteApiKey(index, column, std::move(text));
}

void label(Win& w, const std::wstring& text, float x0, float xv, float y) {
    drawText(w, text, {x0, y, xv - 6, y + 28}, th::text, uiText, alignLeading);
}

}  // namespace

// Places one chip and moves x past it. A chip that would reach into the last 150 pixels, where the
// proxy row has its orders checkbox, is neither drawn nor clickable. With right at 800 the limit
// is 650: a chip 56 wide at x 600 is left out, and x stays, so a narrower one may still fit.
void ChipRow::chip(const std::wstring& text, bool selected, std::function<void()> handler) {
    const float width = measureText(text, uiText) + 26;
    if (x + width > right - 150) return;
    w.option({x, y, x + width, y + 28}, text, selected, std::move(handler), noColour);
    x += width + 6;
}

// Gives the default view when the index or column is out of range or the market has no key row.
// The placeholder tells whether a key is stored without showing it.
KeyFieldView keyFieldView(int index, int column) {
    KeyFieldView v;
    if (index < 0 || index >= static_cast<int>(conns.size())) return v;
    const KeySpec* keys = keySpecFor(conns[index].exch);
    if (!keys || column < 0 || column >= static_cast<int>(keys->fields.size())) return v;
    const KeyField& f = keys->fields[column];
    const std::string entry = keys->entry(f.id);
    v.focused = setField.id == fieldId::apiKey && setField.row == index && setField.column == column;
    if (v.focused) {
        // While the field is edited its live text is in setField; keyEdits is used only for fields
        // without the focus.
        v.value = keyFieldText(entry, f.id, setField.text);
    } else {
        const auto it = keyEdits.find(entry);
        if (it != keyEdits.end()) v.value = keyFieldText(entry, f.id, it->second);
    }
    v.placeholder = stored(entry) ? storedHint : notSet;
    return v;
}

void drawKeyPanel(Win& w, float left, float top, float right, float bottom, int index) {
    if (index < 0 || index >= static_cast<int>(conns.size())) return;
    // This reference serves the paint only. Handlers keep the index instead, since conns may have
    // changed by the time of a click.
    const Conn& c = conns[index];
    const Exch m = c.exch;
    const KeySpec* keys = keySpecFor(m);
    const float x0 = left + 36, xv = x0 + 210, xr = right - 12;
    float y = top + 44;
    w.fillRound({left + 26, top + 40, right, bottom - 4}, 8, th::bg, 1);

    if (keys) {
        const RowTexts& texts = rowTexts(*keys);
        drawText(w, texts.header, {x0, y, xr, y + 22}, th::dim, smallText, alignLeading);
        y += 26;
        // The panel shows the first four fields at most.
        const int fields = std::min<int>(4, static_cast<int>(keys->fields.size()));
        for (int k = 0; k < fields; ++k, y += 32) {
            const KeyField& f = keys->fields[k];
            const std::string entry = keys->entry(f.id);
            label(w, texts.labels[static_cast<std::size_t>(k)], x0, xv, y);
            const KeyFieldView v = keyFieldView(index, k);
            w.button({xv, y, xr - 166, y + 28}, v.value, v.focused, v.placeholder,
                     [keys, index, k] { focusKey(keys, index, k); });
            if (isSecretField(f.id)) {
                const bool shown = keyShown.count(entry) != 0;
                w.option({xr - 160, y, xr - 128, y + 28}, shown ? hideMark : showMark, shown,
                         [keys, k] { toggleKeyShown(keys->entry(keys->fields[k].id)); }, noColour);
            }
            // The window is captured by reference, so it must outlive the clicks registered here.
            w.option({xr - 122, y, xr, y + 28}, pasteText, false, [&w, index, k] { pasteKey(w, index, k); },
                     noColour);
        }
        w.option({xv, y, xv + 170, y + 28}, saveText, true, [index] {
            // A key field may still be open when the button is pressed, so its text is committed
            // before saveKeys runs.
            fieldCommit();
            saveKeys(index);
        }, noColour);
        w.option({xv + 176, y, xv + 296, y + 28}, checkText, false, [index] { checkKeysOf(index); }, noColour);
        w.option({xv + 302, y, xv + 442, y + 28}, deleteKeysText, false, [index, keys] { deleteKeys(index, *keys); },
                 {dangerFill, -1});
        drawText(w, rights, {xv + 450, y, xr, y + 28}, th::dim, smallText, alignLeading);
        y += 36;
    }

    // The proxy of the market.
    label(w, proxyRow, x0, xv, y);
    const bool proxied = hasProxy(m);
    const std::int32_t chosen = proxyRowOf(m);
    ChipRow chips{w, xv, xr, y};
    chips.chip(noProxy, !proxied, [m] { clearMarketProxy(m); });
    const int rows = proxyCount();
    for (int r = 0; r < rows; ++r) chips.chip(proxyLabel(r), proxied && chosen == r, [m, r] { setMarketProxy(m, r); });
    chips.chip(newProxy, false, toProxiesTab);
    if (proxied)
        w.checkbox({xr - 144, y, xr, y + 28}, ordersVia, ordersViaProxy(m), [m] { toggleOrdersViaProxy(m); });
    y += 36;

    // The data routes.
    const std::wstring* const kinds[3] = {&bookRow, &tradesRow, &clustersRow};
    for (int kind = 0; kind < 3; ++kind, y += 34) {
        label(w, *kinds[kind], x0, xv, y);
        const int route = dataRoute(m, kind);
        // The second chip depends on the kind: book and ticks offer the proxy (value 1), clusters
        // the home server (value 2). A book on route 2 therefore has neither chip selected, and
        // the status text tells that it is relayed.
        const std::wstring* const texts[2] = {kind == 2 ? &fromExchange : &direct, kind == 2 ? &homeServer : &viaProxy};
        const int values[2] = {0, kind == 2 ? 2 : 1};
        float x = xv;
        for (int n = 0; n < 2; ++n) {
            const std::wstring& text = *texts[n];
            const int value = values[n];
            const float width = measureText(text, uiText) + 26;
            const RectF r{x, y, x + width, y + 28};
            auto handler = [m, kind, value] { routeChip(m, kind, value); };
            // Without a proxy the proxy chip is drawn dimmed but still takes clicks, so that
            // setDataRoute can answer with its refusal. If the route is already 1, the chip is
            // drawn as usual and selected.
            if (value == 1 && !proxied && route != 1) {
                w.fillRound(r, 5, th::btn, 0.45f);
                drawText(w, text, r, th::dim, uiText, alignCentre);
                widgetClicks.push_back({r, handler});
            } else {
                w.option(r, text, route == value, handler, noColour);
            }
            x += width + 6;
        }
        const std::wstring* status = nullptr;
        // Declared outside the branches because status may point to it until the text is drawn.
        // The ticks row leaves status null and draws none.
        std::wstring withLink;
        if (kind == 2) {
            status = &history;
        } else if (kind == 0) {
            status = route == 2 ? &relayedNow : anyServerRoute() ? &serverAhead : &serverAheadOff;
            // Compares addresses, not texts: the link's state is added only when serverAhead
            // itself was chosen and srvLinkText is set.
            if (status == &serverAhead && srvLinkText) {
                withLink = serverAhead + srvLinkText();
                status = &withLink;
            }
        }
        if (status) drawText(w, *status, {x, y, xr, y + 28}, th::dim, smallText, alignLeading);
    }
    // The last row's chips end at y - 6, so the note starts 2 pixels below them.
    drawText(w, sharedNote, {xv, y - 4, xr, y + 18}, th::dim, smallText, alignLeading);
    y += 24;

    w.checkbox({x0, y, x0 + 260, y + 28}, autoConnectText, c.autoConnect, [index] { toggleAutoConnect(index); });
    // The setting belongs to the key prefix, so it covers the whole key row at once.
    if (keys) {
        w.checkbox({x0 + 280, y, x0 + 540, y + 28}, keepOnDisk, !memoryOnly(keys->prefix),
                   [keys] { toggleKeysOnDisk(keys->prefix); });
    }
    y += 36;

    label(w, nameRow, x0, xv, y);
    // Leaves room for the colour label, the swatch and the delete button. In a narrow panel xn is
    // xr - 300, the swatch ends at xr - 208 and the button starts at xr - 190.
    const float xn = std::min(xv + 300, xr - 300);
    const bool naming = setField.id == fieldId::connName && setField.row == index;
    w.button({xv, y, xn, y + 28}, naming ? setField.text : c.name, naming, L"", [index] {
        fieldCommit();
        // The list may have shrunk since the paint, so the index is checked again and the name is
        // read at the click.
        if (index < static_cast<int>(conns.size())) fieldOpen(fieldId::connName, index, 0, conns[index].name);
    });
    drawText(w, colourLabel, {xn + 12, y, xn + 52, y + 28}, th::text, uiText, alignLeading);
    const RectF swatch{xn + 56, y + 4, xn + 92, y + 24};
    w.fillRound(swatch, 3, {c.color, -1}, 1);
    Win* host = &w;
    // The swatch is a plain filled shape, so its click area is registered by hand.
    widgetClicks.push_back({swatch, [index, host] {
                                if (index >= static_cast<int>(conns.size())) return;
                                colorEditOpen(conns[index].name, conns[index].color,
                                              [index](std::uint32_t rgb) {
                                                  // Only the low 24 bits are kept: 0xFF102030 becomes
                                                  // 0x102030.
                                                  setConnColor(index, static_cast<std::int32_t>(rgb & 0xFFFFFF));
                                              },
                                              host);
                            }});
    w.option({xr - 190, y, xr, y + 28}, deleteConnText, false, [index] { deleteConn(index); },
             {dangerFill, -1});
}
