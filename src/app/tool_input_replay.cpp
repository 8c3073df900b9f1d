// Input of the replay window: its time keys and typing, the hour grid (a
// range dragged, an hour opened), the lists' scrolls and the recordings'
// menu. UI thread only.
#include <algorithm>

#include "app/tool_input_parts.h"
#include "app/windows.h"
#include "ui/replay_range.h"
#include "ui/text_table.h"
#include "ui/text_field.h"

namespace toolin {

bool replayKeys(void* hwnd, int key) {
    if (key == vk::escape) {
        if (toolHooks.replayKey && toolHooks.replayKey(key)) return true;
        winOs().destroy(hwnd);
        return true;
    }
    return toolHooks.replayKey && toolHooks.replayKey(key);
}

void replayChar(wchar_t c) {
    if (toolHooks.replayChar) toolHooks.replayChar(c);
}

void replayWheel(Win& w, int n) {
    ToolState& s = toolState;
    const int rows = wheelRows(n);
    if (s.replayView == 2) {
        const float max = toolHooks.replayScrollMax ? std::max(0.0f, toolHooks.replayScrollMax()) : 0.0f;
        s.replayScroll = std::clamp(s.replayScroll - wheelPixels(n), 0.0f, max);
    } else if (hover.win == &w && inRect(s.recordsList, hover.x, hover.y)) {
        s.recordsScroll = std::max(s.recordsScroll + rows, 0);
    } else {
        s.otherScroll = std::max(s.otherScroll + rows, 0);
    }
}

void replayPress(Win& w, void* hwnd, Point p, bool right) {
    ToolState& s = toolState;
    if (right) {
        retroRecordMenu(w, p.x, p.y);
        return;
    }
    if (toolHooks.replayGridPress && toolHooks.replayGridPress(p.x, p.y)) {
        pointerOs().captureMouse(hwnd);
    } else if (s.replayView == 2 && !clickWidget(p.x, p.y + s.replayScroll)) {
        clickTab(p.x, p.y);
    } else if (s.replayView != 2) {
        clickTab(p.x, p.y);
    }
}

bool replayDouble(Point p) { return toolHooks.replayGridDouble && toolHooks.replayGridDouble(p.x, p.y); }

bool replayMove(Win& w, Point p) {
    if (!rwDragRange(p.x, p.y)) return false;
    hover = {&w, p.x, p.y};
    repaintAll();
    return true;
}

void replayRelease() { rwDrag = {}; }   // the range stays as the drag left it

}  // namespace toolin

using namespace toolin;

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
