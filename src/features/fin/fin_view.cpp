/*
 * Keeps the PnL window's view state, routes presses to what was last painted, and stores the card
 * layout. A press runs the topmost entry under the point, with the header's entries kept apart
 * from the scrolled content. Moving to another page or day also ends a running edit. Layout
 * changes are made in memory and then queued as the full text of finblocks.txt, which start-up
 * parses back.
 */
#include "features/fin/fin_view.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "features/fin/fin_text.h"
#include "ui/text_field.h"
#include "ui/widgets.h"

FinView finView;
std::vector<ClickRegion> finClicks;
std::vector<ClickRegion> finRightClicks;

namespace {

// The last entry of list[0, count) that holds the point; a copy of its
// action runs, so the action may rebuild the list.
bool runLast(const std::vector<ClickRegion>& list, std::size_t count, float x, float y) {
    // Runs from the end, so later entries win: with a count of 3 it tries 2, 1, 0. The minimum
    // keeps a header count larger than the list within bounds.
    for (std::size_t i = std::min(count, list.size()); i-- > 0;) {
        if (!inRect(list[i].rect, x, y)) continue;
        const std::function<void()> action = list[i].handler;
        if (action) action();
        return true;
    }
    return false;
}

std::vector<std::string_view> blankWords(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

bool finPress(float x, float y, bool right) {
    const FinView& v = finView;
    // The header's entries must be the first in finClicks. With scrollTop 54, a row whose
    // rectangle covers y = 20 is left out because it lies beyond headerClicks.
    if (y < v.scrollTop) return !right && runLast(finClicks, v.headerClicks, x, y);
    const std::vector<ClickRegion>& list = right ? finRightClicks : finClicks;
    return runLast(list, list.size(), x, y);
}

// Two notches towards the user move 0 to 120; three away then give 120 - 180, held at 0. The lower
// end is not limited here.
void finWheel(int notches) { finView.scroll = std::max(0.0f, finView.scroll - 60.0f * static_cast<float>(notches)); }

void finEditStart(int field) {
    FinView& v = finView;
    // The manual field is excepted, so clicking it again falls through and starts over with an
    // empty text.
    if (field != finManualField && v.editField == field) return;
    if (v.editField != finNoField) fieldClose(v.editText);
    v.editField = field;
    v.editText.clear();
}

void finEditStop() {
    FinView& v = finView;
    fieldClose(v.editText);
    v.editField = finNoField;
    v.editText.clear();
}

void finPageSelect(int page) {
    finView.scroll = 0;
    finEditStop();
    finView.page = page;
}

void finDaySelect(const std::string& dayKey) {
    finView.selectedDay = dayKey;
    finEditStop();
}

void finDayClose() {
    finView.selectedDay.clear();
    finEditStop();
}

FinBlocks& finBlocks() {
    static FinBlocks b;
    return b;
}

std::string finBlocksText(const FinBlocks& b) {
    std::string out;
    // Ids that were folded and opened again stay in the map as false and get no line.
    for (const auto& [id, on] : b.folded)
        if (on) appendLine(out, ' ', "F", id);
    for (const auto& [view, ids] : b.order) {
        out += 'O';
        out += ' ';
        appendInt(out, view);
        for (const std::string& id : ids) {
            out += ' ';
            out += id;
        }
        out += "\r\n";
    }
    return out;
}

// Adds to what b already holds: F lines only set folds, while an O line replaces its view's list.
// "O 2 a b" gives view 2 two ids; "O zz a" is counted as unused because its view is no number.
int finBlocksParse(std::string_view text, FinBlocks& b) {
    int unused = 0;
    forEachLine(text, [&](std::string_view line) {
        const std::vector<std::string_view> w = blankWords(line);
        if (w.empty()) return;
        if (w[0] == "F" && w.size() >= 2) {
            b.folded[std::string(w[1])] = true;
            return;
        }
        int view = 0;
        if (w[0] == "O" && w.size() >= 2 && readNumber(w[1], view, true)) {
            std::vector<std::string>& ids = b.order[view];
            ids.clear();
            for (std::size_t i = 2; i < w.size(); ++i) ids.emplace_back(w[i]);
            return;
        }
        ++unused;
    });
    return unused;
}

std::wstring finBlocksPath() { return dataDir() + L"\\finblocks.txt"; }

void finBlocksLoad() {
    const std::wstring path = finBlocksPath();
    const FileHead head = loadStateFile(path);
    if (!head.opened) return;
    // Parsed into a local and then moved over the whole layout, so no earlier folds or orders
    // remain mixed in.
    FinBlocks loaded;
    const int unused = finBlocksParse(head.text, loaded);
    if (unused > 0) {
        DayLog::write("Финрез: строк finblocks.txt не прочитано: " + std::to_string(unused), false);
        keepAsideBeforeWrite(path, "строки раскладки финреза не прочитаны");
    }
    finBlocks() = std::move(loaded);
}

void finBlocksSave() { queueFileWrite(finBlocksPath(), finBlocksText(finBlocks())); }

void finBlockFold(const std::string& id) {
    // An id not seen before is inserted as false, so its first flip folds it.
    bool& on = finBlocks().folded[id];
    on = !on;
    finBlocksSave();
}

void finBlockUp(int view, int index) {
    // Looking up an unknown view adds an empty list, and there no index passes the check below.
    std::vector<std::string>& ids = finBlocks().order[view];
    if (index <= 0 || index >= static_cast<int>(ids.size())) return;
    std::swap(ids[static_cast<std::size_t>(index)], ids[static_cast<std::size_t>(index - 1)]);
    finBlocksSave();
}

void finBlockDown(int view, int index) {
    std::vector<std::string>& ids = finBlocks().order[view];
    // With 3 cards index 2 is refused, since 2 + 1 reaches the size and there is no card after it.
    if (index < 0 || index + 1 >= static_cast<int>(ids.size())) return;
    std::swap(ids[static_cast<std::size_t>(index)], ids[static_cast<std::size_t>(index + 1)]);
    finBlocksSave();
}
