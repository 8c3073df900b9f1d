// The settings of one algorithm for one coin or one market, as far as their
// text form goes: 38 values in this field order (see readAlgoCfg in
// core/util.h). The owner of the algorithms gives the fields their meaning,
// the defaults and the writer.
#pragma once
#include <cstdint>

struct AlgoCfg {
    double densityUsd = 0;        // 1: density threshold, $ (0 or less: not set)
    double v2 = 0;                // 2: not kept from the file
    uint8_t f3 = 1;               // 3
    double v4 = 0.5;              // 4
    int32_t offsetTicks = 1;      // 5: offset from the density, ticks
    uint8_t f6 = 1, f7 = 1, f8 = 1;   // 6 to 8
    int32_t reactDelayMs = 100;   // 9: reaction delay, ms
    uint8_t f10 = 0;              // 10
    uint8_t f11 = 0;              // 11
    int32_t i12 = 0, i13 = 0;     // 12, 13
    double v14 = 20;              // 14
    uint8_t f15 = 0;              // 15
    int32_t i16 = 0;              // 16: 0 to 4
    int32_t i17 = 2;              // 17
    int32_t i18 = 3;              // 18: 1 to 6
    double v19 = 0.5;             // 19
    int32_t i20 = 1;              // 20
    double levelA[6] = {3, 5, 8, 12, 16, 20};   // 21, 23, ... 31: first of each pair
    double levelB[6] = {0, 0, 0, 0, 0, 0};      // 22, 24, ... 32: second of each pair
    double v33 = 0;               // 33: at least 0
    double v34 = 5;               // 34: at least 1.1
    double v35 = 5000;            // 35: at least 0
    double v36 = 20;              // 36: at least 0
    uint8_t f37 = 1;              // 37
    uint8_t fastMoves = 0;        // 38: fast moves and cancels
};
