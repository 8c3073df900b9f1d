/*
 * Turns a settings record into an AlgoCfg by reading its values in a fixed order. The first ten
 * are required. Later values that are absent stay as the caller set them, except from rangePct on,
 * where fixed fallbacks apply. Limits come last, so they also cover values the caller supplied.
 */
#include "features/algos/algo_cfg.h"

#include <algorithm>
#include <istream>
#include <locale>

namespace {
// A failed extraction can store 0 in its target, so a local takes the value and v changes only on
// success.
bool readD(std::istream& in, double& v) {
    double x;
    if (!(in >> x)) return false;
    v = x;
    return true;
}
bool readI(std::istream& in, int32_t& v) {
    int32_t x;
    if (!(in >> x)) return false;
    v = x;
    return true;
}
// Extracting straight into a uint8_t would read one character, turning "0" into its character
// code. Any nonzero number becomes 1.
bool readF(std::istream& in, uint8_t& v) {
    int x;
    if (!(in >> x)) return false;
    v = x != 0 ? 1 : 0;
    return true;
}
}  // namespace

bool readAlgoCfg(std::istream& in, AlgoCfg& c) {
    // Settings files are "C"-locale text whatever the stream was given.
    const std::locale old = in.imbue(std::locale::classic());
    // Gives the caller's locale back on the early return too.
    struct Restore {
        std::istream& in;
        const std::locale& loc;
        ~Restore() { in.imbue(loc); }
    } restore{in, old};

    if (!(readD(in, c.minDensityUsd) && readD(in, c.spare) && readF(in, c.zoneSet) && readD(in, c.zonePct) &&
          readI(in, c.offsetTicks) && readF(in, c.placeWithoutDensity) && readF(in, c.followDensity) && readF(in, c.dropWhenGone) &&
          readI(in, c.delayMs) && readF(in, c.reverseWithPosition)))
        return false;

    // Values 11 to 20, then the pairs once value 20 is there: as far as the
    // text goes (older files end early); a failed read fails every later one.
    const bool got20 = readF(in, c.autoMode) && readI(in, c.autoSide) && readI(in, c.stopMode) && readD(in, c.stopValue) &&
                       readF(in, c.demo) && readI(in, c.kind) && readI(in, c.ladderSide) && readI(in, c.levelCount) &&
                       readD(in, c.replacePct) && readI(in, c.afterFill);
    if (got20)
        for (int i = 0; i < 6 && readD(in, c.levelPct[i]) && readD(in, c.levelUsd[i]); ++i) {
        }

    if (!readD(in, c.rangePct)) c.rangePct = 0;
    double ratio = 0, usd = 0, limit = 0;
    // These three are taken together or not at all: a ratio of 9 with nothing after it is dropped
    // in favour of 5.0.
    if (readD(in, ratio) && readD(in, usd) && readD(in, limit)) {
        c.tuneRatio = ratio;
        c.tuneUsd = usd;
        c.tuneLimit = limit;
    } else {
        c.tuneRatio = 5.0;
        c.tuneUsd = 5000.0;
        c.tuneLimit = 20;
    }
    if (!readF(in, c.countHeldCoins)) c.countHeldCoins = 1;
    if (!readF(in, c.fastMoves)) c.fastMoves = 0;

    if (!(c.tuneRatio >= 1.1)) c.tuneRatio = 1.1;   // a NaN too
    c.tuneUsd = std::max(c.tuneUsd, 0.0);
    c.tuneLimit = std::max(c.tuneLimit, 0.0);
    c.rangePct = std::max(c.rangePct, 0.0);
    c.kind = std::clamp(c.kind, 0, 4);
    c.levelCount = std::clamp(c.levelCount, 1, 6);
    if (!c.zoneSet) {
        c.zoneSet = 1;
        c.zonePct = 0.5;
    }
    c.spare = 0;
    return true;
}
