// Algorithm marks: which algorithm placed an order when, on which instrument
// and side, at which price (algomarks.txt), and the deal legs they explain.
// The map is filled once at start-up on the UI thread and only read after.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/symbols.h"
#include "features/deals/deal.h"

struct AlgoMark {
    std::int64_t time = 0;
    bool buy = false;
    double price = 0;
    int kind = 0;     // 0, 1 or 2
};

// Symbol key -> its marks in file order.
extern std::map<std::string, std::vector<AlgoMark>> algoMarks;

// Reads algomarks.txt of the data folder, drops marks older than 30 days
// and queues the file again with the rest. A line that does not read is
// skipped (the file as it was is kept aside before the rewrite).
void algoMarksLoad();
// The text of algomarks.txt for the marks.
std::string algoMarksText(const std::map<std::string, std::vector<AlgoMark>>& marks);
// Parses algomarks.txt into `marks`, dropping those older than 30 days
// before nowMs; returns the numbers (from 1) of the lines that did not read.
std::vector<std::size_t> algoMarksParse(const std::string& text, std::int64_t nowMs,
                                        std::map<std::string, std::vector<AlgoMark>>& marks);

// The algorithm kinds of the marks that explain leg i of the deal.
std::set<int> dealAlgos(const Deal& d, std::size_t i);

// The marks of each key sorted by price, for matching the legs of many deals
// at once (a report over thousands of them): a leg looks only at the marks
// near its price. A key's marks are sorted when first asked for, from
// algoMarks as it is then; an index is made and used within one pass.
class AlgoMarkIndex {
public:
    // What dealAlgos(d, i) gives.
    std::set<int> kinds(const Deal& d, std::size_t i) const;
    // The name of a kind as the views show it, made once per index.
    const std::string& kindName(int kind) const;

private:
    struct Key {
        std::vector<AlgoMark> marks;   // by price
        SymbolInfo symbol;
    };
    mutable std::map<std::string, Key, std::less<>> byKey_;
    mutable std::map<int, std::string> names_;
};

// Over every leg of the deal (through the index when given).
std::set<int> dealsAlgoSet(const Deal& d, const AlgoMarkIndex* index = nullptr);
// "Перекидка · Выход" for the deal's kinds; entered (when given): some entry
// leg has a mark.
std::string dealAlgoText(const Deal& d, bool* entered = nullptr, const AlgoMarkIndex* index = nullptr);
