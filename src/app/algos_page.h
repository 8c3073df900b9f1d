// The page of the algorithms window: the list of running algorithms, and the
// settings of one coin or of its market's default set with the cards of the
// algorithm kind in force ("Перекидка" and "Выход" here, "Прострелы" in
// strel_card.h). Every paint reads the settings again; every control changes
// them through algoCfgEdit of the page key and saves. UI thread only.
#pragma once
#include <cstdint>
#include <string>

#include "features/algos/algo_edit.h"
#include "ui/settings_kit.h"

struct Panel;

// Draws the page in its rectangle and registers its controls.
void drawAlgos(Win& w, const RectF& page);
// Opens the page for the panel's coin, on the coin's own tab; a panel without
// a market changes nothing.
void algoPageOpen(const Panel& p);

// The numeric row of the "Перекидка" cards: label, "−", the value as a text
// field, "+". The field starts entry `entryId` with the page key's value of
// that entry at the click ("%g").
void algoNumRow(Win& w, float x, float right, float y, const std::wstring& label, const std::wstring& value,
                std::int32_t entryId, AlgoEdit minus, AlgoEdit plus);
// The same row of the "Выход" cards; the field starts with the value given.
void exitNumRow(Win& w, float x, float right, float y, const std::wstring& label, const std::wstring& value,
                std::int32_t entryId, double initial, AlgoEdit minus, AlgoEdit plus);
// The "Выход" cards of the key, from y on.
void drawExit(Win& w, const RectF& page, float y, const std::string& key);
// The card "Скорость" with "Быстрые переезды и снятия" of the shown settings.
void fastMovesCard(SCol& col, const AlgoCfg& c);

// The two card columns of an algorithm page, split at the middle with a gap
// of 12; narrower than 700 the second continues under the first.
struct AlgoColumns {
    SCol first, second;
    bool stacked = false;
    AlgoColumns(Win& w, const RectF& page, float y);
    // Call once the first column is done: a stacked second column starts
    // under it.
    SCol& secondAfterFirst();
};
// The gap under each card of the algorithm pages.
constexpr float algoCardGap = 10;
// Three options side by side from x to right at y, a third each: the one
// equal to `selected` shown selected, each running the edit of its index.
void algoOptions(Win& w, float x, float right, float y, const wchar_t* const (&labels)[3], std::int32_t selected,
                 AlgoEdit (*editOf)(std::int32_t));
// The page shows a spot market (the market table's flag of its market key).
bool algoPageSpot();
// The warning of an algorithm without its density threshold, in its colour.
void algoWarning(Win& w, const RectF& page, float& y, const std::wstring& text);
// "Включён на: " and the keys (", "-joined) of the panels whose algorithm is
// on, only those of the coin when a key is given; "нигде" when none.
std::wstring algoOnText(const std::string* onlyKey);
// "%g" of a value, and "%g" with a unit after it ("3 %", "50 $").
std::wstring algoNum(double v);
std::wstring algoNumUnit(double v, const wchar_t* unit);
