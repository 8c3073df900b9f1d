/*
 * Checks the state line and the kind name against fixed texts. One table drives the state line:
 * each case starts from cleared records and settings, applies its own setter and compares the line
 * of panel 1. The kind names are checked by changing the kind in one coin's settings, then through
 * a replayed copy of the symbol with settings under a suffixed key.
 */
#include "features/algos/algo_state.h"

#include "features/algos/algo_default.h"
#include "algo_rig.h"

namespace {

class AlgoState : public AlgoRig {
protected:
    SymbolInfo btc = coin("BNF", "BTC"), eth = coin("BYF", "ETH");
    // Makes default settings when the key is absent, so a setter can change one field right after
    // the table loop has emptied the map. Later calls return the same entry, which lets a case set
    // several fields in turn.
    AlgoCfg& cfg() {
        if (!algoCfgs.count("BNF:BTCUSDT")) algoCfgs["BNF:BTCUSDT"] = defaultAlgoCfg();
        return algoCfgs["BNF:BTCUSDT"];
    }
};

TEST_F(AlgoState, TheLineOfEachKind) {
    // The panel is made once and serves every case, as the loop clears records and settings but
    // leaves the panel in place.
    panel(1, &btc);
    struct Case {
        const char* name;
        std::function<void()> set;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"waiting", [] {}, L"ждёт плотность"},
        {"an order rests", [&] { algoFrontOrders.push_back({1, btc, 100}); }, L"заявка стоит"},
        {"in position", [] { algoPositions[1].inPosition = true; }, L"в позиции"},
        {"auto, buy", [&] { cfg().autoMode = 1; }, L"ждёт плотность · авто: покупка"},
        {"auto, side 7", [&] {
             cfg().autoMode = 1;
             cfg().autoSide = 7;
         },
         L"ждёт плотность · авто: обе"},
        {"kind 4 as kind 0", [&] { cfg().kind = 4; }, L"ждёт плотность"},
        {"exit without a price, in position", [&] {
             cfg().kind = 2;
             algoPositions[1].inPosition = true;
             algoExits[1].price = NAN;
         },
         L"жду плотность"},
        {"exit order", [&] {
             cfg().kind = 2;
             algoExits[1].price = 5;
         },
         L"заявка перед плотностью"},
        {"ladder filled in position", [&] {
             cfg().kind = 1;
             algoLadders[1].inPosition = true;
             algoLadders[1].resting.push_back({true, 1, NAN});
         },
         L"налило — выход вручную"},
        {"ladder resting", [&] {
             cfg().kind = 1;
             algoLadders[1].resting = {{true, 1, NAN}, {false, 2, NAN}};
         },
         L"лесенка стоит (2)"},
        {"demo ladder waiting", [&] {
             cfg().kind = 1;
             cfg().demo = 1;
         },
         L"ждёт цену · демо"},
        {"watch without record", [&] { cfg().kind = 3; }, L"жду плотность"},
        {"watch with an order", [&] {
             cfg().kind = 3;
             algoWatches[1].symbol = eth;
             algoWatches[1].price = 3;
         },
         L"заявка перед плотностью · ETH/USDT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing comes before the setter, otherwise a position or an order from one case would
        // change the text of the next.
        algoRuntimeClear();
        algoCfgs.clear();
        c.set();
        EXPECT_EQ(algoStateText(1), c.text);
    }
    // Panel 2 was never made and panel 3 has no market; both must give an empty line.
    EXPECT_EQ(algoStateText(2), L"");
    panel(3, nullptr);
    EXPECT_EQ(algoStateText(3), L"");
}

TEST_F(AlgoState, KindNamesComeFromTheOneTable) {
    const std::pair<int, const char*> cases[] = {{0, "Перекидка"}, {1, "Прострелы"}, {2, "Выход"}, {3, ""}, {4, ""}};
    for (const auto& [kind, name] : cases) {
        cfg().kind = kind;
        EXPECT_EQ(algoKindOf(btc), name) << kind;
    }
    // The replayed symbol must find the settings under the "#R2" key. The plain key was left at
    // kind 4, whose name is empty, so reading the wrong entry would fail.
    SymbolInfo replayed = btc;
    replayed.replay = 2;
    algoCfgs["BNF:BTCUSDT#R2"] = defaultAlgoCfg();
    algoCfgs["BNF:BTCUSDT#R2"].kind = 2;
    EXPECT_EQ(algoKindOf(replayed), "Выход");
}

}  // namespace
