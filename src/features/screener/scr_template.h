// Screener templates: the one ordered list the screener panels name by
// template name, its file screeners.txt, the list operations that need no
// window, a panel's label of its template, and two small text routines
// (a word-wrap step, an append without repeats). UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ladder/panel.h"

struct ScrTemplate {
    std::string name = "Шаблон 1";      // unique; panels name their template by it
    std::int32_t direction = 0;         // 0 both ways, 1 rise only, 2 fall only
    double thresholdPct = 3;            // change that signals, % (> 0)
    std::int32_t windowMin = 1;
    std::set<std::int32_t> markets;     // market indexes watched
    std::set<std::string> quotes;       // quote currencies allowed; empty: every quote
    std::int32_t marketKind = 0;        // always 0 (spot and futures): reading resets it
    double minVolumeUsd = 0;            // dollar volume of the move at least
    bool sound = true, notify = false, highlight = true;
    std::int32_t highlightSec = 60;     // ladder frame, s
    std::int32_t frameWidth = 2;        // ladder frame, px
    bool gradient = false;
    double soundFromPct = 0;            // only |change| >= this beeps; 0: every signal
    bool flicker = false;               // the list's strong rows blink
    std::int32_t lifetimeSec = 20;      // 1..3600 after the last confirmation
    // Values without a control or an effect here, kept so that the file keeps
    // them (the suffix is their column).
    std::int32_t reserved18 = 0;
    double reserved19 = 400;
    std::int32_t reserved20 = 2;
    double reserved21 = 0;
    std::int32_t reserved22 = 600;
    std::int32_t reserved27 = 3;
    std::int32_t reserved28 = 30;
    double reserved29 = 300;
    double reserved23 = 5;
    double reserved25 = 5;
    double reserved30 = 0;
    double reserved26 = 5000;
    std::set<std::string> reserved24;
};
extern std::vector<ScrTemplate> scrTemplates;
// The template of that name, or null (a linear search).
const ScrTemplate* scrTemplate(const std::string& name);
// "↑ 2.5%/15м" (compact) or "↑ 2.5% за 15 мин" of the panel's template, with
// the stopped mark while the panel's screener does not run.
std::wstring scrTemplateLabel(const Panel& panel, bool compact);

// screeners.txt: one template per line, fields split by TAB, LF ended.
std::string screenersText(const std::vector<ScrTemplate>& list);
// Appends one template per line of 10 or more fields, each value held to the
// limits of its column; the numbers (from 1) of the shorter lines, which are
// left out, go to `skipped`.
void screenersParse(std::string_view text, std::vector<ScrTemplate>& list, std::vector<std::size_t>* skipped = nullptr);
// Reads screeners.txt into the list at start; a missing file leaves it as it is.
void screenersLoad();
// Rewrites screeners.txt from the list (through the file writer), or calls
// screenersSaveHook instead when one is set (tests count the saves).
void screenersSave();
extern std::function<void()> screenersSaveHook;

// Appends a copy of `from` (the defaults when null) named "Шаблон N": N
// counts from the number of templates plus one up to the first number no
// template has. The list is not saved.
ScrTemplate& scrTemplateAppend(const ScrTemplate* from);
// The "Звук" and "Уведомление" switches of the template at that position,
// saved; a position without a template changes nothing.
void scrSoundToggle(std::size_t position);
void scrNotifyToggle(std::size_t position);

// One word-wrap step at `width` characters (at least 1): the line goes to
// `lines` when a blank and the word would make it longer than the width, a
// word longer than the width is cut into lines of the width, and the rest
// of the word is added to the line (after one blank when the line is not
// empty); the word is left empty.
void wrapWord(std::wstring& word, std::wstring& line, int width, std::vector<std::wstring>& lines);
// Appends the text unless it is empty or the list holds it already.
void addUnique(std::vector<std::wstring>& list, const std::wstring& text);
