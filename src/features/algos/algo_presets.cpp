/*
 * Keeps named settings in one list and mirrors it to a text file: loading parses the file into the
 * list, and saving or deleting a preset queues the whole list for writing. The menu makes its
 * command numbers from list positions and algoPresetCommand turns them back into positions, so the
 * list must not change between the two.
 */
#include "features/algos/algo_presets.h"

#include <sstream>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "features/algos/algo_edit.h"
#include "settings/set_field.h"
#include "settings/text_lines.h"
#include "ui/shared_geometry.h"
#include "ui/text_table.h"

std::vector<AlgoPreset> algoPresets;

namespace {

std::wstring presetsPath() { return dataDir() + L"\\algo_presets.txt"; }

std::wstring presetLabel(const AlgoPreset& p) {
    return toWide(p.name) + L"  ·  " + tr(algoKindName(p.cfg.kind));
}

}  // namespace

std::string algoPresetsText() {
    std::string o;
    for (const AlgoPreset& p : algoPresets) o += p.name + "\t" + algoCfgToText(p.cfg) + "\n";
    return o;
}

std::size_t algoPresetsParse(std::string_view text, std::vector<AlgoPreset>& out) {
    out.clear();
    std::size_t bad = 0;
    for (std::string_view line : textLines(text)) {
        if (line.empty()) continue;
        const std::size_t tab = line.find('\t');
        AlgoPreset p;
        // Fresh defaults for each line, so no value carries over from the line before.
        p.cfg = algoEntryDefaults();
        std::istringstream in{std::string(tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1))};
        // A tab at position 0 means an empty name. A name that repeats is not rejected here.
        if (tab == std::string_view::npos || tab == 0 || !readAlgoCfg(in, p.cfg)) {
            ++bad;
            continue;
        }
        p.name = std::string(line.substr(0, tab));
        out.push_back(std::move(p));
    }
    return bad;
}

void algoPresetsLoad() {
    const std::size_t bad = algoPresetsParse(loadStateFile(presetsPath()).text, algoPresets);
    if (!bad) return;
    DayLog::write("algo_presets.txt: пропущено строк: " + std::to_string(bad) + " (нет имени или значений)", true);
    // The next save writes only what is in the list, so the skipped lines would otherwise be lost
    // with it.
    keepAsideBeforeWrite(presetsPath(), "строки пропущены");
}

void algoPresetsSave() { queueFileWrite(presetsPath(), algoPresetsText()); }

int32_t algoPresetSave(const std::string& name) {
    if (name.empty()) return -1;
    const AlgoCfg cfg = algoCfgByKey(algoPageKey());
    bool replaced = false;
    // Names are compared exactly, and a replaced preset keeps its place in the list.
    for (AlgoPreset& p : algoPresets)
        if (p.name == name) {
            p.cfg = cfg;
            replaced = true;
            break;
        }
    if (!replaced) algoPresets.push_back({name, cfg});
    algoPresetsSave();
    return cfg.kind;
}

void algoPresetCommand(int32_t command) {
    // Command 0, which is also used when no menu hook is installed, matches neither branch and
    // does nothing.
    if (command >= 1 && command <= static_cast<int32_t>(maxPresetsInMenu)) {
        const bool known = command <= static_cast<int32_t>(algoPresets.size());
        appJournal.add(std::string(presetNotApplied) + (known ? presetNoAlgorithm : ""), true);
        return;
    }
    // 1001 deletes index 0 and 1003 index 2; a number past the end of the list is ignored.
    if (command > 1000 && command - 1001 < static_cast<int32_t>(algoPresets.size())) {
        algoPresets.erase(algoPresets.begin() + (command - 1001));
        algoPresetsSave();
    }
}

void algoPresetMenu() {
    fieldCommit();
    std::vector<AlgoMenuItem> items;
    AlgoMenuItem remove{0, tr(L"Удалить"), {}};
    for (std::size_t i = 0; i < algoPresets.size() && i < maxPresetsInMenu; ++i) {
        const std::wstring label = presetLabel(algoPresets[i]);
        const auto n = static_cast<int32_t>(i);
        // The first preset gets 1 to apply and 1001 to delete. The cap of 200 keeps the two ranges
        // apart, and 0 is left for the separator and the submenu's head.
        items.push_back({n + 1, tr(L"Применить: ") + label, {}});
        remove.sub.push_back({n + 1001, label, {}});
    }
    items.push_back({0, L"", {}});
    items.push_back(std::move(remove));
    algoPresetCommand(algoMenuHook ? algoMenuHook(items, MenuButton::Left) : 0);
}
