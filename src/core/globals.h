// Program-wide objects that start with values of their own, built by the
// static initialiser before the entry point runs. Their owners read and write
// them on the UI thread unless stated.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

// The program's version: written here once, for every text that names it
// (a macro so that wide literals can be joined with it).
#define VD_VERSION_TEXT "0.99.1"
constexpr const char* appVersion = VD_VERSION_TEXT;
// The code of a version text of up to three dotted numbers: major x 10000 +
// minor x 100 + patch ("0.99.1" is 9901).
constexpr int versionCodeOf(const char* text) {
    int parts[3] = {0, 0, 0};
    int n = 0;
    for (const char* c = text; *c && n < 3; ++c) {
        if (*c == '.') {
            ++n;
        } else if (*c >= '0' && *c <= '9') {
            parts[n] = parts[n] * 10 + (*c - '0');
        }
    }
    return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

// Interface font face.
extern std::wstring uiFontFace;            // "Verdana"

// Chart drawing state: selected drawing, drawing colour, line width.
struct ChartDrawState {
    int selected = -1;
    std::int32_t colour = 0x2962FF;
    float width = 2.0f;
};
extern ChartDrawState chartDraw;

// Screener data store settings.
struct ScrStoreCfg {
    int windowMin = 15;
    bool (*marketFilter)(int exch) = nullptr;  // every market but HTX futures and spot
};
extern ScrStoreCfg scrStoreCfg;
// True for the markets 0 to 25 but HTX futures and spot (23, 24).
bool notHtxMarket(int exch);

// Symbol search of the connections window.
struct ConnSearch {
    std::wstring filter = L"All";
    int selMarket = -1, selRow = -1;
};
extern ConnSearch connSearch;

extern std::string algoRunMarker;          // one byte 01: no value
extern std::wstring retroSearchMarker;     // U+0001: no value

// Telegram bot state file lines, with their start values.
struct TgState {
    int notify[4] = {1, 1, 1, 1};
    int report = 0, reportAt = 1260, reportDays = 0;
    int hb = 0, hbEvery = 5;
    int route = -2;
    // The linked Telegram user: id (0: none) and shown name.
    std::int64_t chat = 0;
    std::string user;
};
extern TgState tgState;

// The Telegram send queue and its own condition variable.
struct TgQueue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> texts;
};
extern TgQueue tgQueue;

// Index of the item being edited or dragged: -1 for none.
extern int editTabTitle, editFinDay, editSettingsField, editColour;

// Makes sure the globals' translation unit is linked into the program.
void touchGlobals();

class Journal;
// The event journal of the program.
extern Journal appJournal;
