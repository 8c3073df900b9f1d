// The shared set-up of the tool windows' input tests: the fake pointer
// calls, a fake clipboard, and fresh tool state and hooks for each test.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pointer_os_fake.h"
#include "ladder/instrument_search.h"
#include "app/tool_input.h"
#include "settings/set_field.h"
#include "ui/text_field.h"
#include "ui/widgets.h"


inline std::intptr_t at(int x, int y) { return static_cast<std::intptr_t>((y & 0xFFFF) << 16 | (x & 0xFFFF)); }
inline std::uintptr_t wheelBy(int delta) { return static_cast<std::uintptr_t>((delta & 0xFFFF) << 16); }

inline std::vector<std::wstring> clipPuts;
inline std::wstring clipHolds;

struct InputTest : ::testing::Test {
    PointerShell s;
    FieldSystem savedSystem = fieldSystem;
    void SetUp() override {
        toolState = ToolState{};
        searchState = SearchState{};
        toolHooks = ToolHooks{};
        setField = SetField{};
        settingsSearch.clear();
        fieldClicks.clear();
        clipPuts.clear();
        clipHolds.clear();
        fieldSystem.clipGet = [](void*) { return clipHolds; };
        fieldSystem.clipPut = [](void*, const std::wstring& t) {
            clipPuts.push_back(t);
            return true;
        };
        fieldSystem.keyHeld = [](int) { return false; };
        fieldSystem.keyToggled = [](int) { return false; };
    }
    void TearDown() override {
        fieldSystem = savedSystem;
        setField = SetField{};
        fieldClicks.clear();
        toolHooks = ToolHooks{};
        toolState = ToolState{};
        searchState = SearchState{};
        hover = {};
    }
    Win* tool(int kind) {
        Win* w = winOf(openWin(false, {0, 0, 600, 400}, false, kind, nullptr));
        w->dpi = 96;
        wheelForget(w->hwnd);   // a handle of an earlier test's window keeps no wheel rest
        return w;
    }
    bool send(Win* w, unsigned msg, std::uintptr_t wp, std::intptr_t lp = 0) {
        std::intptr_t result = -1;
        return inputWin(*w, w->hwnd, msg, wp, lp, result);
    }
    void type(Win* w, const std::wstring& text, std::uint32_t firstScan = 0) {
        for (std::size_t i = 0; i < text.size(); ++i)
            send(w, wm::charMsg, text[i], firstScan ? static_cast<std::intptr_t>((firstScan + i) << 16) : 0);
    }
};
