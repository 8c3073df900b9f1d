/*
 * Holds the key binding of each action, keeps the bindings in two text files and turns key
 * messages into actions. A load fills the binding and latch arrays from the defaults, lays the
 * files over them and tidies the result. While the settings window captures a key, a press or
 * release goes to the capture functions, which change the bindings and queue a save. Otherwise a
 * press is looked up by chord and either runs its action through doAct, sets a held or latched
 * click mode, or arms the compression cycle that the release carries out. Clicks on a ladder then
 * ask clickModeOf which mode applies, the held one coming before the latched one.
 */
#include "app/hot_keys.h"

#include <cmath>
#include <cstdio>

#include "accounts/acc.h"
#include "app/hot_key_actions.h"
#include "app/redraw.h"
#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/mono_clock.h"
#include "core/symbols.h"
#include "ladder/panel.h"
#include "settings/hot_keys_page.h"
#include "settings/set_field.h"
#include "settings/text_lines.h"
#include "ui/edit_state.h"
#include "ui/text_field.h"

// The position of a row is its action number, which keys.txt, keymodes.txt and the numbers in the
// code below refer to, so a row can't be moved or removed without changing what saved files mean.
// For example {9, 2} in row 15 is Tab with Shift. A row whose last field is 0 can still be found
// by its key, but hotKeyPressChord doesn't run it.
const ActionDef actionDefs[actionCount] = {
    {L"Центровка стаканов", 160, 0, 1},
    {L"Отменить все лимитные заявки", 80, 0, 1},
    {L"Отменить все стоп-заявки", 103, 0, 1},
    {L"Отменить все заявки", 79, 0, 1},
    {L"Открыть/закрыть «Настройки» (клавиши)", 112, 0, 1},
    {L"Открыть/закрыть «Финрез»", 113, 0, 1},
    {L"Открыть/закрыть «Сделки»", 114, 0, 1},
    {L"Открыть «Окно» (новое окно)", 115, 0, 1},
    {L"Открыть «Вочлист»", 116, 0, 1},
    {L"Открыть/закрыть «Ленту уведомлений»", 117, 0, 1},
    {L"Открыть «Скринер»", 118, 0, 1},
    {L"Показать/скрыть «Скринеры»", 111, 0, 0},
    {L"Открыть «График» (отдельным окном)", 119, 0, 1},
    {L"Открыть «График TradingView»", 120, 0, 0},
    {L"Следующая вкладка", 9, 0, 1},
    {L"Предыдущая вкладка", 9, 2, 1},
    {L"Копировать тикер", 67, 1, 1},
    {L"Вставить тикер", 86, 0, 1},
    {L"Сбросить инструмент (стакан пустой; Ctrl+Z — вернуть)", 46, 0, 1},
    {L"(убрано)", 0, 0, 0},
    {L"Стакан под мышью на всё окно (ещё раз — обратно)", 13, 4, 1},
    {L"Выбор инструмента", 100, 0, 1},
    {L"Изменение заполненности стакана (держать + колесо)", 192, 0, 1},
    {L"Комбо-окно монеты под мышью", 96, 0, 1},
    {L"Мультизаявки", 67, 0, 0},
    {L"Лимит на покупку на best bid", 81, 0, 1},
    {L"Лимит на покупку перед best bid", 65, 0, 1},
    {L"Лимит на продажу на best ask", 87, 0, 1},
    {L"Лимит на продажу перед best ask", 83, 0, 1},
    {L"Развернуть позицию", 82, 0, 1},
    {L"Отложенная заявка (режим: клик по цене)", 78, 0, 1},
    {L"Заявка на закрытие 1 (режим: клик по цене — остаток позиции)", 164, 0, 1},
    {L"Заявка на закрытие 2 (режим: клик по цене — остаток позиции)", 88, 0, 1},
    {L"Заявка на закрытие 3 (не используется)", 0, 0, 0},
    {L"Stop loss / Take profit (режим: клик по цене)", 90, 0, 1},
    {L"Отменить лимитные заявки", 32, 0, 1},
    {L"Отменить стоп-заявки", 66, 0, 1},
    {L"Уровень (цена под мышью; ещё раз — снять)", 76, 0, 1},
    {L"Сигнальный уровень \xD83D\xDD14 (режим: клик по цене)", 75, 0, 1},
    {L"Стереть все уровни", 73, 0, 1},
    {L"Линейка в валюте (вкл/выкл)", 89, 0, 1},
    {L"Изменить сжатие", 72, 0, 1},
    {L"Сжать стакан на +10", 187, 0, 1},
    {L"Разжать стакан на −10", 189, 0, 1},
    {L"Сжать стакан на +100", 38, 0, 1},
    {L"Разжать стакан на −100", 40, 0, 1},
    {L"Синхронизировать позицию с биржей", 13, 0, 1},
    {L"Обнулить позицию в терминале (сброс)", 69, 0, 1},
    {L"Применить сжатие ко всем стаканам этой монеты", 71, 0, 1},
    {L"Рабочий объём 1", 49, 0, 1},
    {L"Рабочий объём 2", 50, 0, 1},
    {L"Рабочий объём 3", 51, 0, 1},
    {L"Рабочий объём 4", 52, 0, 1},
    {L"Рабочий объём 5", 53, 0, 1},
    {L"(убрано)", 0, 0, 0},
    {L"CLOSE: снять заявки монеты и закрыть позицию", 70, 0, 1},
    {L"БУ: Stop-Loss в безубыток", 85, 0, 1},
    {L"Полноэкранный режим программы", 0, 0, 0},
    {L"Масштаб окна: держать + колесо мыши", 162, 0, 1},
    {L"Линейка графика: держать + тянуть мышью (над стаканом Shift — центровка)", 160, 0, 1},
    {L"Пары монеты под мышью на этой бирже (⇄: USD, EUR, USDT…)", 110, 0, 1},
    {L"Алгоритм «Перекидка» вкл./выкл. на стакане под мышью", 0, 0, 1},
    {L"Комбо: стакан под мышью — не эта монета (исключить)", 35, 0, 1},
    {L"(нет в этой сборке)", 0, 0, 0},
};

HotKey hotKeys[actionCount];
std::uint8_t hotKeyLatch[actionCount];
// Empty until it is installed, so clickModeOf tests it before the call.
std::function<std::int32_t()> hotKeyHoverPanel;
KeyStates hotKeyStates;
std::function<std::int64_t()> hotKeyClock = uptimeMs;

namespace {
constexpr std::uint32_t maxVirtualKey = 255;
constexpr std::uint32_t allMods = 7;   // Ctrl | Shift | Alt
constexpr int vkEscape = 27, vkBack = 8, vkAdd = 107, vkSubtract = 109;
// Positions in actionDefs. The last two also serve the keypad plus and minus when those keys have
// no binding.
constexpr int actCompressCycle = 41, actCompressUp = 42, actCompressDown = 43;
constexpr std::int64_t unboundLogEveryMs = 2000;

std::wstring filePath(const wchar_t* name) { return dataDir() + L"\\" + name; }

void logSkipped(const char* file, std::size_t line, const char* why) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s: строка %lu пропущена (%s)", file, static_cast<unsigned long>(line), why);
    DayLog::write(buf, false);
}

// The codes that tell left from right: Shift 160 and 161, Ctrl 162 and 163, Alt 164 and 165. The
// general codes 16 to 18 don't pass, so a key goes through keyChord first.
bool isModifierKey(std::uint32_t vk) { return vk >= 160 && vk <= 165; }

// The reverse of hotKeyChord: Ctrl + C, 67 with 1 in the upper half, becomes {67, 1}.
HotKey bindingOf(KeyChord chord) {
    return {static_cast<std::uint32_t>(chord & chordKeyMask), static_cast<std::uint32_t>(chord >> 32)};
}

bool sameBinding(const HotKey& a, const HotKey& b) { return a.key == b.key && a.mods == b.mods; }

void endHeldMode() { heldMode = {}; }
}  // namespace

// Unbound actions are written too, as "26 0 0": without the line, a key the user cleared would
// come back as the default at the next load.
std::string keysText() {
    std::string o;
    for (int i = 0; i < actionCount; ++i)
        o += std::to_string(i) + " " + std::to_string(hotKeys[i].key) + " " + std::to_string(hotKeys[i].mods) +
             "\r\n";
    return o;
}

// An empty result has a meaning: a file with no lines leaves all modes held, while a missing file
// latches action 32.
std::string keyModesText() {
    std::string o;
    for (int i = 0; i < actionCount; ++i)
        if (hotKeyLatch[i] == 1) o += std::to_string(i) + "\r\n";
    return o;
}

void keysParse(std::string_view text) {
    bool seen[actionCount] = {};
    std::size_t n = 0;
    for (std::string_view line : textLines(text)) {
        // Blank lines are counted as well, so the number in the log is the line's place in the
        // file.
        ++n;
        LineWords w(line);
        if (w.atEnd()) continue;   // a blank line says nothing
        std::int32_t index = 0, key = 0, mods = 0;
        if (!nextInt(w, index) || !nextInt(w, key) || !nextInt(w, mods) || !w.atEnd()) {
            logSkipped("keys.txt", n, "нужно три числа: действие, клавиша, модификаторы");
            continue;
        }
        // The signs are tested before the casts, since a negative number would turn into a huge
        // unsigned one. Key 0 is accepted and means unbound. The index must pass here before it is
        // used on seen and hotKeys.
        if (index < 0 || index >= actionCount || key < 0 || static_cast<std::uint32_t>(key) > maxVirtualKey ||
            mods < 0 || static_cast<std::uint32_t>(mods) > allMods) {
            logSkipped("keys.txt", n, "число вне диапазона");
            continue;
        }
        // The first valid line of an action wins. A rejected line doesn't mark its action, so "5
        // 113" followed by "5 114 0" still binds action 5 to 114.
        if (seen[index]) {
            logSkipped("keys.txt", n, "действие уже задано выше");
            continue;
        }
        seen[index] = true;
        hotKeys[index] = {static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(mods)};
    }
}

void keyModesParse(const std::string* text) {
    // The file lists just the latched actions, so what it doesn't name has to be cleared first.
    for (auto& b : hotKeyLatch) b = 0;
    if (!text) {
        hotKeyLatch[32] = 1;
        return;
    }
    std::size_t n = 0;
    for (std::string_view line : textLines(*text)) {
        ++n;
        LineWords w(line);
        if (w.atEnd()) continue;
        std::int32_t a = 0;
        if (!nextInt(w, a) || !w.atEnd()) {
            logSkipped("keymodes.txt", n, "нужен номер действия");
            continue;
        }
        if (a < 0 || a >= actionCount || !isClickMode(a)) {
            logSkipped("keymodes.txt", n, "действие без режима клика");
            continue;
        }
        hotKeyLatch[a] = 1;   // a repeat changes nothing
    }
}

void hotKeysTidy() {
    // The lookup takes the lowest matching action, so a key left on one of these by a file would
    // be swallowed: 24 on key 70 would hide action 55.
    for (int a : {11, 13, 19, 24, 54, 57}) hotKeys[a] = {};
    // Both keys must match, so a user's own choice for either one is kept. Modifiers aren't
    // compared: "31 104 0" with "33 164 2" is moved as well.
    if (hotKeys[31].key == 104 && hotKeys[33].key == 164) {
        hotKeys[31] = {164, 0};
        hotKeys[33] = {};
    }
}

void hotKeysLoad() {
    // The defaults come first because keysParse touches only the actions its valid lines name.
    for (int i = 0; i < actionCount; ++i) hotKeys[i] = {actionDefs[i].defaultKey, actionDefs[i].defaultMods};
    const std::wstring keysPath = filePath(L"keys.txt");
    if (const FileHead keys = loadStateFile(keysPath); !keys.missing()) keysParse(keys.text);
    const FileHead modes = loadStateFile(filePath(L"keymodes.txt"));
    keyModesParse(modes.missing() ? nullptr : &modes.text);
    hotKeysTidy();
}

void hotKeysDefault() {
    for (int i = 0; i < actionCount; ++i) hotKeys[i] = {actionDefs[i].defaultKey, actionDefs[i].defaultMods};
    hotKeysTidy();   // as at a start without keys.txt: the retired actions keep no key
    hotKeyCapture = -1;
    hotKeyPending = 0;
    hotKeysSave();
}

bool hotKeysSave() {
    // Every binding change saves: the disk is the writer thread's business.
    queueFileWrite(filePath(L"keys.txt"), keysText());
    // Once this file exists, a load no longer takes the missing-file path, so the latch of action
    // 32 lasts only as its own line here.
    queueFileWrite(filePath(L"keymodes.txt"), keyModesText());
    return true;
}

void hotKeyUnbind(KeyChord chord) {
    const int cap = hotKeyCapture;
    if (cap < 0 || cap >= actionCount) return;
    const HotKey b = bindingOf(chord);
    for (int i = 0; i < actionCount; ++i) {
        if (i == cap || !sameBinding(hotKeys[i], b)) continue;
        // Actions 0 and 59 can both stay on left Shift. When action 25 takes that key, both of
        // them lose it.
        if ((cap == 0 && i == 59) || (cap == 59 && i == 0)) continue;   // the one pair that may share
        hotKeys[i] = {};
    }
    hotKeys[cap] = b;
    hotKeyCapture = -1;
    hotKeyPending = 0;
    hotKeysSave();
}

bool hotKeyCaptureDown(unsigned vk, std::uint32_t param) {
    if (hotKeyCapture < 0) return false;
    // Bit 30 is set when the key was already down. The repeat is still reported as taken, so that
    // it doesn't reach other key handling while the capture runs.
    if (param & (1u << 30)) return true;   // a repeat
    const KeyChord chord = keyChord(vk, param);
    // The whole chord is compared, here and for Backspace, so with a modifier held either key is
    // bound like any other.
    if (chord == KeyChord(vkEscape)) {
        hotKeyCapture = -1;
        hotKeyPending = 0;
    } else if (chord == KeyChord(vkBack)) {
        if (hotKeyCapture < actionCount) hotKeys[hotKeyCapture] = {};
        hotKeyCapture = -1;
        hotKeyPending = 0;
        hotKeysSave();
    } else if (isModifierKey(static_cast<std::uint32_t>(chord & chordKeyMask))) {
        // A modifier may be the start of a chord, so it isn't bound yet. If Ctrl is followed by C,
        // hotKeyUnbind binds Ctrl + C and clears the pending key, and the later release of Ctrl
        // binds nothing.
        hotKeyPending = chord;
    } else {
        hotKeyUnbind(chord);
    }
    return true;
}

bool hotKeyCaptureUp(unsigned vk, std::uint32_t param) {
    if (hotKeyPending == 0) return false;
    // Only the key halves are compared, because the modifier state read at the release can differ
    // from that of the press.
    const KeyChord released = keyChord(vk, param) & chordKeyMask;
    if (released != (hotKeyPending & chordKeyMask)) return false;
    hotKeyUnbind(hotKeyPending);
    // hotKeyUnbind returns before clearing this when the capture has ended meanwhile, so it is
    // cleared here too.
    hotKeyPending = 0;
    invalidateAll();
    return true;
}

bool isClickMode(int action) {
    return action == 30 || action == 31 || action == 32 || action == 34 || action == 38;
}

bool hotKeyDown(int action) {
    if (action < 0 || action >= actionCount) return false;
    unsigned key = hotKeys[action].key;
    if (key == 0) return false;
    // The side codes become the general ones, so either side counts: a mode bound to left Alt also
    // reads as down while right Alt is held.
    if (key == 164 || key == 165) key = 18;        // VK_MENU
    else if (key == 162 || key == 163) key = 17;   // VK_CONTROL
    else if (key == 160 || key == 161) key = 16;   // VK_SHIFT
    return hotKeyStates.now(key);
}

int hotKeyAction(KeyChord chord) {
    const HotKey b = bindingOf(chord);
    for (int i = 0; i < actionCount; ++i)
        if (hotKeys[i].key != 0 && sameBinding(hotKeys[i], b)) return i;
    return -1;
}

ClickMode clickModeOf(std::int32_t panelId) {
    // A held mode stores no panel and follows the mouse. Id 0 is ruled out because the hover
    // function returns 0 when no panel is under the mouse, and the two would compare equal.
    if (heldMode.action >= 0 && hotKeyHoverPanel && panelId != 0 && panelId == hotKeyHoverPanel()) return heldMode;
    if (auto it = latchedModes.find(panelId); it != latchedModes.end()) return it->second;
    return {};
}

bool closeModeOk(std::int32_t panelId, Acc& acc, const SymbolInfo& s, bool buy) {
    const int a = clickModeOf(panelId).action;
    if (a != 31 && a != 32) return false;
    const double q = acc.position(s).qty;
    // Less than half a quantity step counts as no position: with step 0.001, a quantity of -0.0004
    // is refused and -0.0005 passes. A short position is closed by a buy, a long one by a sell.
    return std::fabs(q) >= 0.5 * s.step && buy == (q < 0);
}

void hotKeyPress(Win* w, Panel* hovered, unsigned vk, std::uint32_t param) {
    if (param & (1u << 30)) return;  // a repeat
    hotKeyPressChord(w, hovered, keyChord(vk, param));
}

void hotKeyPressChord(Win* w, Panel* hovered, KeyChord chord) {
    if (fieldLive()) return;   // typing in a field never trades
    // The release of the held key may never have arrived, so its state is read again before the
    // new key is handled.
    if (heldMode.action >= 0 && !hotKeyDown(heldMode.action)) endHeldMode();
    int action = hotKeyAction(chord);
    if (action < 0) {
        const std::uint32_t key = static_cast<std::uint32_t>(chord & chordKeyMask);
        const bool mods = (chord >> 32) != 0;
        // Reached only when the lookup found nothing, so a binding on the keypad key takes
        // precedence over this fallback.
        if (!mods && key == vkAdd) action = actCompressUp;
        else if (!mods && key == vkSubtract) action = actCompressDown;
        else if (!mods && isModifierKey(key)) return;
        else {
            const std::int64_t now = hotKeyClock();
            // The sentinel is tested first because subtracting INT64_MIN would overflow. After a
            // line at 0 ms, a key at 1999 is not logged and one at 2000 is.
            if (hotKeyUnboundLogMs != noUnboundLog && now - hotKeyUnboundLogMs < unboundLogEveryMs) return;
            hotKeyUnboundLogMs = now;
            const auto& ks = hotKeyStates;
            char buf[256];
            std::snprintf(buf, sizeof buf,
                          "клавиша без действия: %s (Ctrl %d/%d, Shift %d/%d, Alt %d/%d — окно/физически)",
                          toUtf8(keyText(chord)).c_str(), ks.inView(17) ? 1 : 0, ks.now(17) ? 1 : 0,
                          ks.inView(16) ? 1 : 0, ks.now(16) ? 1 : 0, ks.inView(18) ? 1 : 0, ks.now(18) ? 1 : 0);
            DayLog::write(buf, false);
            return;
        }
    }
    if (isClickMode(action)) {
        if (!hovered || hovered->kind != ladderPanel) return;
        if (hotKeyLatch[action]) {
            auto it = latchedModes.find(hovered->id);
            // The map holds one mode for each panel: the same action again removes it, another
            // latched action replaces it.
            if (it != latchedModes.end() && it->second.action == action) latchedModes.erase(it);
            else latchedModes[hovered->id] = {action, 1, hovered->id, 0};
        } else {
            heldMode = {action, 0, 0, 0};
        }
        return;
    }
    if (action == actCompressCycle) {
        compressWheelUsed = false;   // the release cycles, unless the wheel was turned meanwhile
        return;
    }
    if (actionDefs[action].enabled) doAct(w, hovered, action);
}

void hotKeyRelease(Win* w, Panel* hovered, unsigned vk, std::uint32_t param) {
    const std::uint32_t key = static_cast<std::uint32_t>(keyChord(vk, param) & chordKeyMask);
    // Modifiers are left out of the comparison, since they may be let go before the key itself.
    if (hotKeys[actCompressCycle].key != 0 && hotKeys[actCompressCycle].key == key) {
        if (!compressWheelUsed && hovered) doAct(w, hovered, actCompressCycle);
        // Disarms the cycle until the next press, so a second release without a press does
        // nothing.
        compressWheelUsed = true;
        invalidateAll();
    }
    // Ends on the release of its own key, or on another key's release if its own is found to be up
    // by then.
    if (heldMode.action >= 0 && (hotKeys[heldMode.action].key == key || !hotKeyDown(heldMode.action))) {
        endHeldMode();
        invalidateAll();
    }
}

// After a focus change the release may go to another window, so the held mode ends now and a
// pending compression cycle is dropped. Latched modes stay.
void hotKeysFocusChange() {
    endHeldMode();
    compressWheelUsed = true;
}

std::vector<std::int32_t> hotKeyFilter() {
    const HotKeysPage& page = hotKeysPage();
    // While the search field is being edited its live text is used, otherwise the text stored on
    // the page.
    const bool typing = setField.id == fieldId::hotKeySearch;
    return hotKeyFilterFor(
        typing ? setField.text : page.search, page.expandedSection,
        [](int a) { return actionDefs[a].name; }, [](int a) { return hotKeyChord(hotKeys[a]); });
}
