/*
 * Turns a side character into a sign; 'b' gives 1, while 'B' and everything else give -1.
 */
#include "clock.h"

namespace {

constexpr char whyShape[] = "not an object";

int parseSide(char c) { return c == 'b' ? 1 : -1; }

}  // namespace

int alphaSide(char c) { return parseSide(c); }
