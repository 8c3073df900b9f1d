// Named copies of algorithm settings (algo_presets.txt): saved from the
// algorithms page, listed in its preset menu and offered to the Telegram
// bot. UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "features/algos/algo_cfg.h"

struct AlgoPreset {
    std::string name;   // UTF-8, at most 60 bytes when saved from the page
    AlgoCfg cfg;
};
// In file order, new ones appended.
extern std::vector<AlgoPreset> algoPresets;

constexpr std::size_t maxPresetsInMenu = 200;
constexpr const char* presetNotApplied = "Пресет не применён: ";
constexpr const char* presetNoAlgorithm = "алгоритма пресета нет в этой версии";

// algo_presets.txt: per preset the name, a TAB, the 38-value text form, LF.
std::string algoPresetsText();
// Reads the text into the list (emptied first): a line needs a TAB after a
// name of at least one byte and settings that read; returns the number of
// lines left out.
std::size_t algoPresetsParse(std::string_view text, std::vector<AlgoPreset>& out);
// At start: the file into algoPresets; left-out lines are counted in one
// day-log line and the file is kept aside before its next rewrite.
void algoPresetsLoad();
// Queues algo_presets.txt whole for the file writer.
void algoPresetsSave();
// The page's "Сохранить": the settings of algoPageKey (own entry, market
// default or built-in) replace those of the preset of that name, or become a
// new preset; saved. An empty name saves nothing. Returns the saved kind
// (-1 when nothing was saved).
int32_t algoPresetSave(const std::string& name);
// The page's preset button: a menu of the first 200 presets to apply and a
// submenu "Удалить" to delete one; applying reports that it is not done.
void algoPresetMenu();
// What the menu's command does (the menu aside): 1..200 apply, above 1000
// delete preset command - 1001.
void algoPresetCommand(int32_t command);
