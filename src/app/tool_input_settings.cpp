// Input of the settings window: the colour editor's and the theme save-as
// box's keys and typing, the page scrolls, the connection rows dragged into a
// new order, and the text-field menu. The common field rules are in
// tool_input.cpp. UI thread only.
#include <algorithm>

#include "accounts/conns.h"
#include "app/tool_input_parts.h"
#include "app/windows.h"
#include "settings/set_field.h"
#include "settings/settings_pages.h"
#include "settings/theme_files.h"
#include "settings/themes_card.h"
#include "ui/color_edit.h"
#include "ui/text_field.h"
#include "ui/text_table.h"

namespace {

constexpr int pageExchanges = 0, pageHotKeys = 1, pageAppearance = 3, themeSubPage = 3;

bool themeView() { return settingsPages.page == pageAppearance && settingsPages.subPage == themeSubPage; }

}  // namespace

namespace toolin {

bool settingsKeys(Win& w, int key) {
    if (colorEditKey(&w, key)) return true;
    // The search field typed in over the theme view keeps its keys
    // (the common field rules) from the save-as box.
    if (themeView() && setField.id == fieldId::navSearch) return false;
    if (themesCard.naming && ctrlHeld() && key == vkV) {
        std::wstring& name = themesCard.newName;
        const std::wstring clip = fieldSystem.clipGet ? fieldSystem.clipGet(w.hwnd) : std::wstring{};
        const std::size_t used = name.size(), limit = themeNameLimit;
        name += pasteFiltered(clip, {themeNameLimit, nullptr}, used < limit ? limit - used : 0);
        return true;
    }
    return themeSaveAsKey(key);
}

void settingsChar(Win& w, wchar_t c) {
    if (colorEdit.open && colorEdit.host == &w) {
        colorEditChar(c);
        return;
    }
    if (settingsPages.page == pageAppearance && setField.id == fieldId::navSearch) {
        if (editRoom(setField.text, static_cast<int>(maxFieldChars))) editChar(setField.text, c);
        return;
    }
    if (themesCard.naming) {
        // Ctrl+V and the like arrive as control characters too: never part of a name.
        if (c < 0x20 || c == 0x7F) return;
        if (static_cast<int>(themesCard.newName.size()) < themeNameLimit) themesCard.newName += c;
        return;
    }
    if (setField.id != 0 && editRoom(setField.text, static_cast<int>(maxFieldChars))) editChar(setField.text, c);
}

void settingsWheel(Win& w, int n) {
    ToolState& s = toolState;
    const int rows = wheelRows(n);
    const float pixels = wheelPixels(n);
    const SettingsPages& pg = settingsPages;
    if (pg.page == pageHotKeys) {
        const int count = toolHooks.hotKeyRows ? toolHooks.hotKeyRows() : 0;
        s.hotKeyFirst = clampInt(s.hotKeyFirst + rows, 0, std::max(0, count - 5));
    } else if (pg.page == pageExchanges) {
        const int count = static_cast<int>(conns.size());
        connsScroll = clampInt(connsScroll - n, 0, std::max(0, count - 1));
    } else if (pg.page == pageAppearance && pg.subPage == themeSubPage) {
        const int count = toolHooks.themeSlotCount ? toolHooks.themeSlotCount() : 0;
        s.themeSlotFirst = clampInt(s.themeSlotFirst + rows, 0, count);
    } else if (pg.page >= 2) {
        const int key = setPageKey();
        if (key < 0 || key >= 24) return;
        const float max = toolHooks.pageScrollMax ? std::max(0.0f, toolHooks.pageScrollMax(pg.page)) : 0.0f;
        settingsPages.pageScroll[key] = std::clamp(settingsPages.pageScroll[key] - pixels, 0.0f, max);
    }
}

void settingsPress(Win& w, Point p, bool right) {
    if (right)
        fieldMenu(w, p.x, p.y);
    else if (toolHooks.connsClick)
        toolHooks.connsClick(w, p.x, p.y);
}

void settingsMove(Win& w, Point p) {
    ToolState& s = toolState;
    if (colorEdit.open && colorEdit.host == &w && colorEdit.dragMode != 0) {
        colorEditDrag(colorEditRects(w.clientRect.right, w.clientRect.bottom), p.x, p.y);
    } else if (s.connDragRow >= 0) {
        const int n = static_cast<int>(conns.size());
        int drop = n;
        for (int r = std::max(connsScroll, 0); r < n; ++r) {
            const auto shown = static_cast<std::size_t>(r - std::max(connsScroll, 0));
            if (shown >= s.connRowTops.size()) break;
            if (p.y < s.connRowTops[shown] + 20) {
                drop = r;
                break;
            }
        }
        s.connDropIndex = drop;
    }
    w.invalidate();
}

void settingsRelease(Win& w) {
    ToolState& s = toolState;
    if (colorEdit.host == &w) colorEdit.dragMode = 0;
    if (s.connDragRow >= 0) {
        if (connsMove(s.connDragRow, s.connDropIndex) && toolHooks.connsSave) toolHooks.connsSave();
        s.connDragRow = s.connDropIndex = -1;
    }
}

}  // namespace toolin

using namespace toolin;

bool connsMove(int row, int drop) {
    const int n = static_cast<int>(conns.size());
    if (row < 0 || row >= n || drop < 0 || drop > n || drop == row || drop == row + 1) return false;
    Conn moved = std::move(conns[static_cast<std::size_t>(row)]);
    conns.erase(conns.begin() + row);
    const int at = drop > row ? drop - 1 : drop;
    conns.insert(conns.begin() + at, std::move(moved));
    return true;
}

// Fields whose text stays out of the clipboard: the exchange keys, the
// proxy password, the bot's token and PIN.
static bool secretField(int32_t id) {
    return id == fieldId::apiKey || id == fieldId::proxyPassword || id == fieldId::tgToken ||
           id == fieldId::tgPin;
}

void fieldMenu(Win& w, float x, float y) {
    // The text fields the page registered, in page coordinates: every page but
    // the connections tab scrolls.
    const float yy = settingsPages.page == pageExchanges ? y : y + setPageScroll();
    const ClickRegion* hit = nullptr;
    for (auto it = fieldClicks.rbegin(); it != fieldClicks.rend(); ++it) {
        if (inRect(it->rect, x, yy)) {
            hit = &*it;
            break;
        }
    }
    if (!hit) return;
    const ClickRegion field = *hit;   // the focus handler may redraw the list
    if (setField.id == 0 && field.handler) field.handler();
    // A secret stays out of the clipboard whichever way it is asked for: Ctrl+C
    // refuses it too.
    const bool secret = secretField(setField.id) || (editState.text == &setField.text && editState.password);
    // Only whether something would go in: the paste reads the clipboard itself.
    const std::wstring clip = fieldSystem.clipGet ? fieldSystem.clipGet(w.hwnd) : std::wstring{};
    const bool nothingToPaste = pasteFiltered(clip, setFieldRule(), 1).empty();
    const std::vector<MenuItem> items{
        {menuPaste, tr(L"Вставить") + L"\tCtrl+V", nothingToPaste},
        {menuReplace, tr(L"Заменить вставкой"), false},
        {menuCopy, tr(L"Копировать"), setField.text.empty() || secret},
        {menuClear, tr(L"Очистить"), false},
    };
    const int id = pointerOs().trackMenu(w.hwnd, items, menuRightButton);
    if (setField.id != 0) {
        switch (id) {
            case menuPaste: fieldPaste(setField.text, setFieldRule(), w.hwnd); break;
            case menuReplace:
                setField.text.clear();
                editClamp();
                fieldPaste(setField.text, setFieldRule(), w.hwnd);
                break;
            case menuCopy:
                if (!secret && !setField.text.empty() && fieldSystem.clipPut) fieldSystem.clipPut(w.hwnd, setField.text);
                break;
            case menuClear:
                setField.text.clear();
                editClamp();
                break;
            default: break;
        }
    }
    repaintAll();
}
