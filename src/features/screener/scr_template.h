// Screener templates as the list panels read them, and a panel's label of
// its template. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ladder/panel.h"

struct ScrTemplate {
    std::string name;
    std::int32_t direction = 0;   // 1 rise, 2 fall, otherwise both
    double thresholdPct = 3;
    std::int32_t windowMin = 1;
    // Edited by the screener settings window.
    std::set<std::int32_t> markets;     // market indexes
    std::set<std::string> quotes;       // empty: every quote
    double minVolume = 0;               // $
    bool sound = true, notify = false, highlight = true;
    std::int32_t highlightSec = 60;
    std::int32_t thicknessPx = 2;
    bool gradient = false;
    double soundPct = 0;                // 0: every signal sounds
    bool blink = false;
    std::int32_t lifetimeSec = 20;      // 1..3600
};
extern std::vector<ScrTemplate> scrTemplates;
// The template of that name, or null.
const ScrTemplate* scrTemplate(const std::string& name);
// "↑ 2.5%/15м" (compact) or "↑ 2.5% за 15 мин" of the panel's template, with
// the stopped mark while the panel's screener does not run.
std::wstring scrTemplateLabel(const Panel& panel, bool compact);

// Writes every template to screeners.txt through the hook the screener
// installs; without one nothing is written.
extern std::function<void()> screenersSaveHook;
void screenersSave();
// Adds a template "Шаблон " followed by the first number no template name uses.
ScrTemplate& scrTemplateNew();
