#include "app/tool_input.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "accounts/conns.h"
#include "app/clipboard.h"
#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "app/settings_scope.h"
#include "app/shell_files.h"
#include "app/windows.h"
#include "core/chords.h"
#include "ladder/panel.h"
#include "app/panel_menu.h"
#include "settings/deals_head.h"
#include "settings/set_field.h"
#include "settings/settings_file.h"
#include "settings/settings_pages.h"
#include "settings/theme_files.h"
#include "settings/themes_card.h"
#include "ui/color_edit.h"
#include "ui/input_box.h"
#include "ui/text_field.h"
#include "ui/replay_range.h"
#include "ui/text_table.h"
#include "ui/widgets.h"

ToolState toolState;
ToolHooks toolHooks;
std::vector<DrawnField> drawnFields;
FinClicks finClicks;
std::vector<RecordRow> recordRows;

namespace {

constexpr int pageExchanges = 0, pageHotKeys = 1, pageAppearance = 3, themeSubPage = 3;

struct Point {
    float x = 0, y = 0;
};

// Client pixels of a mouse message's lParam (signed words) in DIPs.
Point dipsOf(const Win& w, std::intptr_t lp) {
    const auto x = static_cast<std::int16_t>(lp & 0xFFFF), y = static_cast<std::int16_t>((lp >> 16) & 0xFFFF);
    const float scale = w.dpi > 0 ? 96.0f / w.dpi : 1.0f;
    return {x * scale, y * scale};
}

void repaintAll() {
    for (Win* w : winList) w->invalidate();
}

bool numberChar(wchar_t c) { return (c >= L'0' && c <= L'9') || c == L',' || c == L'.'; }

// The clipboard's text without control characters.
std::wstring clipTyped(void* hwnd) {
    const std::wstring clip = fieldSystem.clipGet ? fieldSystem.clipGet(hwnd) : std::wstring{};
    std::wstring out;
    for (wchar_t c : clip)
        if (c > 31) out += c;
    return out;
}

bool ctrlHeld() { return fieldSystem.keyHeld && fieldSystem.keyHeld(vk::control); }

double typedNumber(const std::wstring& text) {
    std::string s;
    for (wchar_t c : text) s += c == L',' ? '.' : static_cast<char>(c);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    return end && *end == 0 && !s.empty() ? v : NAN;
}

int clampInt(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

bool themeView() { return settingsPages.page == pageAppearance && settingsPages.subPage == themeSubPage; }

// The topmost (last drawn) region of a list under the point runs; false: none.
bool clickTopmost(const std::vector<ClickRegion>& list, float x, float y) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (!inRect(it->rect, x, y)) continue;
        const std::function<void()> run = it->handler;   // the handler may redraw the list
        if (run) run();
        return true;
    }
    return false;
}

// Common rules of the keys of every tool window, in order.
void commonKeys(Win& w, void* hwnd, int key, std::uint32_t keyData) {
    if (toolHooks.captureKey && toolHooks.captureKey(key, keyData)) return;
    if (setField.id != 0) {
        if (ctrlHeld() && key == vkV) {
            editInsert(setField.text, clipTyped(hwnd));
        } else if (key == vk::enter) {
            fieldCommit();
        } else if (key == vk::escape) {
            // The stored value was never touched: closing the field shows it again.
            if (setField.id == fieldId::navSearch) settingsSearch.clear();
            setField = SetField{};
        } else if (key == vk::back) {
            editBackspace(setField.text);
        }
        return;
    }
    if (key == vk::escape) {
        if (toolHooks.closeExchangesList && toolHooks.closeExchangesList()) return;
        if (!settingsSearch.empty()) {
            settingsSearch.clear();
            return;
        }
        pointerOs().postClose(hwnd);
        return;
    }
    if (key == vkF1 && (keyChord(static_cast<unsigned>(key), keyData) & ~chordKeyMask) == 0) pointerOs().postClose(hwnd);
}

// Keys of one kind; true when the kind took the key (the common rules are skipped).
bool kindKeys(Win& w, void* hwnd, int key, std::uint32_t keyData, bool repeat) {
    ToolState& s = toolState;
    switch (w.kind) {
        case searchWin:
        case 3:
            if (repeat && key != vk::back && key != vk::del && (key < vk::left || key > vk::down)) return true;
            return toolHooks.searchKeys && toolHooks.searchKeys(w, key, repeat);
        case screenerSetWin:
            if (s.scrField >= 0) {
                if (key == vk::enter) {
                    if (toolHooks.screenerApply) toolHooks.screenerApply();
                    s.scrField = -1;
                } else if (key == vk::escape) {
                    s.scrField = -1;
                    s.scrText.clear();
                } else if (key == vk::back) {
                    if (!s.scrText.empty()) s.scrText.pop_back();
                }
                return true;
            }
            if (key == vk::escape) {
                winOs().destroy(hwnd);
                return true;
            }
            return false;
        case finWin:
            if (s.finField >= 0) {
                if (key == vk::escape) {
                    s.finField = -1;
                    s.finText.clear();
                } else if (key == vk::back) {
                    if (!s.finText.empty()) s.finText.pop_back();
                } else if (key == vk::enter) {
                    if (s.finField == 2) {
                        const double v = typedNumber(s.finText);
                        if (!std::isnan(v)) {
                            finGoal = std::max(v, 0.0);
                            finGoalSave();
                        }
                    } else if (s.finField == 0 && !s.finText.empty() && toolHooks.finDayValue) {
                        toolHooks.finDayValue(s.finText);
                    }
                    s.finField = -1;
                    s.finText.clear();
                }
                return true;
            }
            if (key == vk::escape) {
                winOs().destroy(hwnd);
                return true;
            }
            return false;
        case dealsWin:
            if (key == vk::back && (s.dealsTyping || !s.dealsFilter.empty())) {
                s.dealsTyping = true;
                if (!s.dealsFilter.empty()) s.dealsFilter.pop_back();
                dealsScroll = 0;
                return true;
            }
            if (key == vk::escape && (s.dealsTyping || !s.dealsFilter.empty())) {
                s.dealsFilter.clear();
                s.dealsTyping = false;
                dealsScroll = 0;
                return true;
            }
            if (key == vk::enter && s.dealsTyping) {
                s.dealsTyping = false;
                return true;
            }
            return false;
        case replayWin:
            if (key == vk::escape) {
                if (toolHooks.replayKey && toolHooks.replayKey(key)) return true;
                winOs().destroy(hwnd);
                return true;
            }
            return toolHooks.replayKey && toolHooks.replayKey(key);
        case settingsWin:
            if (colorEditKey(&w, key)) return true;
            // The search field typed in over the theme view keeps its keys
            // (the common field rules) from the save-as box.
            if (themeView() && setField.id == fieldId::navSearch) return false;
            return themeSaveAsKey(key);
        default:
            return false;
    }
}

void typeChar(Win& w, wchar_t c, std::uint32_t keyData) {
    ToolState& s = toolState;
    switch (w.kind) {
        case settingsWin:
            if (colorEdit.open && colorEdit.host == &w) {
                colorEditChar(c);
                return;
            }
            if (settingsPages.page == pageAppearance && setField.id == fieldId::navSearch) {
                if (editRoom(setField.text, static_cast<int>(maxFieldChars))) editChar(setField.text, c);
                return;
            }
            if (themesCard.naming) {
                if (static_cast<int>(themesCard.newName.size()) < themeNameLimit) themesCard.newName += c;
                return;
            }
            if (setField.id != 0 && editRoom(setField.text, static_cast<int>(maxFieldChars))) editChar(setField.text, c);
            return;
        case searchWin:
        case 3: {
            std::wstring& text = s.activeSearch == 0 ? s.search : s.search2;
            int& caret = s.activeSearch == 0 ? s.caret : s.caret2;
            if (s.activeSearch == 0 && c > 127) c = latinKey(c, keyData);
            const int n = static_cast<int>(text.size());
            const int at = caret < 0 || caret > n ? n : caret;
            text.insert(static_cast<std::size_t>(at), 1, c);
            caret = at + 1 >= static_cast<int>(text.size()) ? -1 : at + 1;
            s.resultScroll = 0;
            s.resultSel = -1;
            return;
        }
        case screenerSetWin:
            if (s.scrField < 0 || static_cast<int>(s.scrText.size()) >= scrFieldLimit) return;
            if (s.scrField == 0 || numberChar(c)) s.scrText += c;
            return;
        case finWin: {
            if (s.finField < 0 || static_cast<int>(s.finText.size()) >= finFieldLimit) return;
            const bool minus = c == L'-' && s.finField == 0 && s.finText.empty();
            if (numberChar(c) || minus) s.finText += c;
            return;
        }
        case dealsWin:
            if (static_cast<int>(s.dealsFilter.size()) < dealsFilterLimit) s.dealsFilter += c;
            s.dealsTyping = true;
            dealsScroll = 0;
            return;
        case replayWin:
            if (toolHooks.replayChar) toolHooks.replayChar(c);
            return;
        default:
            if (setField.id != 0 && editRoom(setField.text, static_cast<int>(maxFieldChars))) editChar(setField.text, c);
            return;
    }
}

void wheel(Win& w, int n) {
    ToolState& s = toolState;
    const int rows = -3 * n;
    const float pixels = 60.0f * static_cast<float>(n);
    switch (w.kind) {
        case settingsWin: {
            const SettingsPages& pg = settingsPages;
            if (pg.page == pageHotKeys) {
                const int count = toolHooks.hotKeyRows ? toolHooks.hotKeyRows() : 0;
                s.hotKeyFirst = clampInt(s.hotKeyFirst + rows, 0, std::max(0, count - 5));
            } else if (pg.page == pageExchanges) {
                const int count = static_cast<int>(connsList.size());
                s.connFirst = clampInt(s.connFirst - n, 0, std::max(0, count - 1));
            } else if (pg.page == pageAppearance && pg.subPage == themeSubPage) {
                const int count = toolHooks.themeSlotCount ? toolHooks.themeSlotCount() : 0;
                s.themeSlotFirst = clampInt(s.themeSlotFirst + rows, 0, count);
            } else if (pg.page >= 2) {
                const int key = setPageKey();
                if (key < 0 || key >= 24) break;
                const float max = toolHooks.pageScrollMax ? std::max(0.0f, toolHooks.pageScrollMax(pg.page)) : 0.0f;
                settingsPages.pageScroll[key] = std::clamp(settingsPages.pageScroll[key] - pixels, 0.0f, max);
            }
            break;
        }
        case finWin: s.finScroll = std::max(s.finScroll - pixels, 0.0f); break;
        case dealsWin: dealsScroll = std::max(dealsScroll + static_cast<float>(rows), 0.0f); break;
        case noticesWin: s.noticesScroll = std::max(s.noticesScroll + rows, 0); break;
        case screenerHistWin: s.scrHistScroll = std::max(s.scrHistScroll + rows, 0); break;
        case limitsWin: s.limitsScroll = std::max(s.limitsScroll + rows, 0); break;
        case algoHistWin: s.algoHistScroll = std::max(s.algoHistScroll + rows, 0); break;
        case newsWin: s.newsScroll = std::max(s.newsScroll + rows, 0); break;
        case replayWin:
            if (s.replayView == 2) {
                const float max = toolHooks.replayScrollMax ? std::max(0.0f, toolHooks.replayScrollMax()) : 0.0f;
                s.replayScroll = std::clamp(s.replayScroll - pixels, 0.0f, max);
            } else if (hover.win == &w && inRect(s.recordsList, hover.x, hover.y)) {
                s.recordsScroll = std::max(s.recordsScroll + rows, 0);
            } else {
                s.otherScroll = std::max(s.otherScroll + rows, 0);
            }
            break;
        case searchWin:
        case 3:
            if (hover.win == &w && inRect(s.filterList, hover.x, hover.y))
                s.filterScroll = std::max(s.filterScroll - n, 0);
            else if (hover.win == &w && hover.x < s.listLeft + s.listWidth)
                s.leftScroll = std::max(s.leftScroll + rows, 0);
            else
                s.resultScroll = std::max(s.resultScroll + rows, 0);
            break;
        default: break;
    }
}

void press(Win& w, void* hwnd, Point p, bool right, PointL screen) {
    ToolState& s = toolState;
    switch (w.kind) {
        case settingsWin:
            if (right)
                fieldMenu(w, p.x, p.y);
            else if (toolHooks.connsClick)
                toolHooks.connsClick(p.x, p.y);
            break;
        case screenerSetWin: {
            const bool wasOpen = s.scrDropOpen;
            bool hit = false;
            for (const ClickRegion& c : tabClicks) {
                if (!inRect(c.rect, p.x, p.y)) continue;
                const std::function<void()> run = c.handler;
                if (run) run();
                hit = true;
                break;
            }
            if (hit && wasOpen && s.scrDropOpen) s.scrDropOpen = false;
            if (!hit) {
                s.scrDropOpen = false;
                if (s.scrField >= 0 && toolHooks.screenerApply) toolHooks.screenerApply();
                s.scrField = -1;
            }
            break;
        }
        case dealsWin:
            if (!right && p.y < dealsHeadHeight) {
                const auto& e = dealsHead.edges;
                for (int i = 0; i < settings::dealColumns; ++i) {
                    const int id = settings::values.dcolsOrder[static_cast<std::size_t>(i)];
                    if (id < 0 || id >= settings::dealColumns) continue;
                    const float left = e[static_cast<std::size_t>(i)], rightEdge = e[static_cast<std::size_t>(i) + 1];
                    if (std::fabs(p.x - rightEdge) <= dealsEdgeGrab) {
                        dealsHead = {1, id, p.x, dealsHead.edges};
                        s.dealsStartWidth = rightEdge - left;
                        pointerOs().captureMouse(hwnd);
                        break;
                    }
                    if (left <= p.x && p.x < rightEdge) {
                        dealsHead = {2, id, p.x, dealsHead.edges};
                        pointerOs().captureMouse(hwnd);
                        break;
                    }
                }
            } else {
                clickTab(p.x, p.y);
            }
            break;
        case finWin: {
            const FinClicks& f = finClicks;
            if (p.y < f.bodyTop) {
                if (!right) clickTopmost(f.header, p.x, p.y);
            } else {
                clickTopmost(right ? f.second : f.body, p.x, p.y);
            }
            break;
        }
        case screenerHistWin:
        case limitsWin:
        case algoHistWin:
        case newsWin:
            if (!right) {
                clickTab(p.x, p.y);
            } else if (toolHooks.rowTicker) {
                const std::string key = toolHooks.rowTicker(w.kind, p.x, p.y);
                if (!key.empty()) copyToClipboard(hwnd, key);
            }
            break;
        case replayWin:
            if (right) {
                retroRecordMenu(w, p.x, p.y);
                break;
            }
            if (toolHooks.replayGridPress && toolHooks.replayGridPress(p.x, p.y)) {
                pointerOs().captureMouse(hwnd);
            } else if (s.replayView == 2 && !clickWidget(p.x, p.y + s.replayScroll)) {
                clickTab(p.x, p.y);
            } else if (s.replayView != 2) {
                clickTab(p.x, p.y);
            }
            break;
        case searchWin:
        case 3:
            if (toolHooks.searchClick) toolHooks.searchClick(w, p.x, p.y, right);
            if (!s.symbolDrag.key.empty()) {
                // Held so the moves over other windows and the release come here.
                s.symbolDrag.press = screen;
                pointerOs().captureMouse(hwnd);
            }
            break;
        default:
            clickTab(p.x, p.y);
            break;
    }
    repaintAll();
}

void symbolDragMove(PointL screen) {
    SymbolDrag& d = toolState.symbolDrag;
    if (!d.started) {
        if (std::labs(screen.x - d.press.x) <= symbolDragSlack && std::labs(screen.y - d.press.y) <= symbolDragSlack)
            return;
        d.started = true;
    }
    d.target = 0;
    PointerOs& os = pointerOs();
    Win* t = winOf(os.rootWindowAt(screen));
    if (!t || t->kind != tradingWin) return;
    const PointL c = os.screenToClient(t->hwnd, screen);
    const float scale = t->dpi > 0 ? 96.0f / t->dpi : 1.0f;
    if (const Panel* p = activePanel(leafAt(t->shownTree(), c.x * scale, c.y * scale))) d.target = p->id;
}

void symbolDragEnd() {
    SymbolDrag d = toolState.symbolDrag;
    toolState.symbolDrag = {};
    if (d.key.empty()) return;
    if (d.started) {
        Panel* p = panelOf(d.target);
        if (p && (!panelMenuHooks.panelLeaveOk || panelMenuHooks.panelLeaveOk(*p, d.key))) {
            panelSetSymbol(*p, d.key);
            layoutDirty = true;
        }
    } else if (toolHooks.openSymbolFromSearch) {
        toolHooks.openSymbolFromSearch(d.key);
    }
}

bool cursorFor(Win& w, unsigned hitTest) {
    ToolState& s = toolState;
    PointerOs& os = pointerOs();
    if (!s.symbolDrag.key.empty() && s.symbolDrag.started) {
        os.setCursor(s.symbolDrag.target ? CursorShape::Hand : CursorShape::No);
        return true;
    }
    if (hitTest != hit::client) return false;
    const PointL c = os.screenToClient(w.hwnd, os.cursorPos());
    const float scale = w.dpi > 0 ? 96.0f / w.dpi : 1.0f;
    const float x = static_cast<float>(c.x) * scale, y = static_cast<float>(c.y) * scale;
    if (w.kind == dealsWin) {
        bool edge = dealsHead.mode == 1;
        if (!edge && y >= 0 && y < dealsHeadHeight)
            for (std::size_t i = 1; i < dealsHead.edges.size(); ++i)
                if (std::fabs(x - dealsHead.edges[i]) <= dealsEdgeGrab) edge = true;
        if (!edge) return false;
        os.setCursor(CursorShape::SizeWE);
        return true;
    }
    if (w.kind == searchWin || w.kind == 3) {
        const float divider = s.listLeft + s.listWidth;
        const float filterEdge = s.filterTop + s.filterRatio * s.filterHeight;
        if (s.dividerDrag == 1 || std::fabs(x - divider) <= dividerGrab) {
            os.setCursor(CursorShape::SizeWE);
            return true;
        }
        if (s.dividerDrag == 2 || (x < divider && std::fabs(y - filterEdge) <= dividerGrab)) {
            os.setCursor(CursorShape::SizeNS);
            return true;
        }
    }
    return false;
}

}  // namespace

void retroRecordMenu(Win& w, float x, float y) {
    int index = -1;
    for (const RecordRow& r : recordRows)
        if (inRect(r.rect, x, y)) {
            index = r.index;
            break;
        }
    const int count = toolHooks.recordCount ? toolHooks.recordCount() : 0;
    if (index < 0 || index >= count) return;
    const std::vector<MenuItem> items{{menuOpenFolder, tr(L"Открыть папку"), false},
                                      {menuDeleteRecord, tr(L"Удалить запись"), false}};
    const int id = pointerOs().trackMenu(w.hwnd, items, menuNoNotify);
    if (id == menuOpenFolder) {
        const std::vector<std::wstring> files = toolHooks.recordFiles ? toolHooks.recordFiles(index) : std::vector<std::wstring>{};
        if (!files.empty()) pointerOs().showInFolder(files.front());
    } else if (id == menuDeleteRecord && toolHooks.retroDelete) {
        toolHooks.retroDelete(index);
    }
}

bool connsMove(int row, int drop) {
    const int n = static_cast<int>(connsList.size());
    if (row < 0 || row >= n || drop < 0 || drop > n || drop == row || drop == row + 1) return false;
    ConnEntry moved = std::move(connsList[static_cast<std::size_t>(row)]);
    connsList.erase(connsList.begin() + row);
    const int at = drop > row ? drop - 1 : drop;
    connsList.insert(connsList.begin() + at, std::move(moved));
    return true;
}

void fieldMenu(Win& w, float x, float y) {
    const float scroll = setPageScroll();
    const DrawnField* hit = nullptr;
    for (auto it = drawnFields.rbegin(); it != drawnFields.rend(); ++it) {
        const float yy = it->scrolled && settingsPages.page >= 2 ? y + scroll : y;
        if (inRect(it->rect, x, yy)) {
            hit = &*it;
            break;
        }
    }
    if (!hit) return;
    const DrawnField field = *hit;   // the focus handler may redraw the list
    if (setField.id == 0 && field.focus) field.focus();
    // A secret stays out of the clipboard whichever way it is asked for: Ctrl+C
    // refuses it too.
    const bool secret = field.password || (editState.text == &setField.text && editState.password);
    const std::wstring clip = clipTyped(w.hwnd);
    const std::vector<MenuItem> items{
        {menuPaste, tr(L"Вставить") + L"\tCtrl+V", clip.empty()},
        {menuReplace, tr(L"Заменить вставкой"), false},
        {menuCopy, tr(L"Копировать"), setField.text.empty() || secret},
        {menuClear, tr(L"Очистить"), false},
    };
    const int id = pointerOs().trackMenu(w.hwnd, items, menuRightButton);
    if (setField.id != 0) {
        switch (id) {
            case menuPaste: editInsert(setField.text, clip); break;
            case menuReplace:
                setField.text.clear();
                editClamp();
                editInsert(setField.text, clip);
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

bool inputWin(Win& w, void* hwnd, unsigned msg, std::uintptr_t wp, std::intptr_t lp, std::intptr_t& result) {
    result = 0;
    if (!isOpenWindow(&w) || w.kind == tradingWin) return false;
    SetScope scope(&w);
    ToolState& s = toolState;
    const auto keyData = static_cast<std::uint32_t>(lp);
    const int key = static_cast<int>(wp);
    switch (msg) {
        case wm::lButtonDown:
        case wm::lButtonDblClk: {
            const Point p = dipsOf(w, lp);
            if (editClick(&w, p.x, p.y)) return true;
            if (msg == wm::lButtonDblClk) {
                return w.kind == replayWin && toolHooks.replayGridDouble && toolHooks.replayGridDouble(p.x, p.y);
            }
            press(w, hwnd, p, false, pointerOs().cursorPos());
            return true;
        }
        case wm::rButtonDown:
            press(w, hwnd, dipsOf(w, lp), true, pointerOs().cursorPos());
            return true;
        case wm::sysKeyDown:
            if (key == vkF4) return false;   // Alt+F4 closes the window
            [[fallthrough]];
        case wm::keyDown: {
            if (msg == wm::keyDown && editKey(&w, key)) return true;
            const bool repeat = (keyData & (1u << 30)) != 0;
            if (!kindKeys(w, hwnd, key, keyData, repeat)) commonKeys(w, hwnd, key, keyData);
            if (isOpenWindow(&w)) w.invalidate();
            return true;
        }
        case wm::keyUp:
        case wm::sysKeyUp:
            if (toolHooks.captureRelease) toolHooks.captureRelease(key);
            return msg == wm::sysKeyUp;
        case wm::charMsg: {
            const auto c = static_cast<wchar_t>(wp);
            if (c < 32 || c == 127) return true;
            typeChar(w, c, keyData);
            w.invalidate();
            return true;
        }
        case wm::sysChar: return true;
        case wm::mouseMove: {
            const Point p = dipsOf(w, lp);
            if (fieldCaretAt(&w, p.x)) return true;
            if (w.kind == replayWin && rwDragRange(p.x, p.y)) {
                hover = {&w, p.x, p.y};
                repaintAll();
                return true;
            }
            if (w.kind == dealsWin && dealsHead.mode == 1) {
                const int id = dealsHead.column;
                if (id >= 0 && id < settings::dealColumns)
                    settings::values.dcolsWidth[static_cast<std::size_t>(id)] =
                        std::clamp(s.dealsStartWidth + (p.x - dealsHead.pressX), dealsMinWidth, dealsMaxWidth);
            }
            if (w.kind >= screenerSetWin) {
                hover = {&w, p.x, p.y};
                w.invalidate();
            } else if (w.kind == settingsWin) {
                if (colorEdit.open && colorEdit.host == &w && colorEdit.dragMode != 0) {
                    colorEditDrag(colorEditRects(w.clientRect.right, w.clientRect.bottom), p.x, p.y);
                } else if (s.connDragRow >= 0) {
                    const int n = static_cast<int>(connsList.size());
                    int drop = n;
                    for (int r = std::max(s.connFirst, 0); r < n; ++r) {
                        const auto shown = static_cast<std::size_t>(r - std::max(s.connFirst, 0));
                        if (shown >= s.connRowTops.size()) break;
                        if (p.y < s.connRowTops[shown] + 20) {
                            drop = r;
                            break;
                        }
                    }
                    s.connDropIndex = drop;
                }
                w.invalidate();
            } else if (w.kind == searchWin || w.kind == 3) {
                if (s.dividerDrag == 1) s.listWidth = std::max(p.x - s.listLeft, minListWidth);
                if (s.dividerDrag == 2 && s.filterHeight > 0)
                    s.filterRatio = std::clamp((p.y - 3 - s.filterTop) / s.filterHeight, 0.1f, 0.8f);
                if (!s.symbolDrag.key.empty()) symbolDragMove(pointerOs().cursorPos());
                w.invalidate();
            }
            return true;
        }
        case wm::lButtonUp: {
            const Point p = dipsOf(w, lp);
            if (editState.dragSelect) {
                editState.dragSelect = false;
                pointerOs().releaseMouse();
                w.invalidate();
                return true;
            }
            if (w.kind == replayWin) rwDrag = {};   // the range stays as the drag left it
            if (w.kind == dealsWin) dealsHeadDrop(p.x);
            if (colorEdit.host == &w) colorEdit.dragMode = 0;
            if (s.connDragRow >= 0) {
                if (connsMove(s.connDragRow, s.connDropIndex) && toolHooks.connsSave) toolHooks.connsSave();
                s.connDragRow = s.connDropIndex = -1;
            }
            if (s.dividerDrag != 0) {
                s.dividerDrag = 0;
                settingsSave();
            }
            if (!s.symbolDrag.key.empty()) symbolDragEnd();
            pointerOs().releaseMouse();
            repaintAll();
            return true;
        }
        case wm::mouseWheel: {
            const int n = static_cast<std::int16_t>((wp >> 16) & 0xFFFF) / 120;
            wheel(w, n);
            repaintAll();
            return true;
        }
        case wm::setCursor:
            return cursorFor(w, static_cast<unsigned>(lp & 0xFFFF));
        default:
            return false;
    }
}
