#include "ui/dialog_controls.h"

#include <climits>
#include <cstdlib>

int mulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    const long long n = static_cast<long long>(a) * b;
    long long q = n / c;
    const long long r = n % c;
    // Half away from zero: compare twice the remainder with the divisor.
    if (std::llabs(r) * 2 >= std::llabs(static_cast<long long>(c))) q += ((n < 0) != (c < 0)) ? -1 : 1;
    if (q > INT_MAX || q < INT_MIN) return -1;
    return static_cast<int>(q);
}

CtlRect scaleCtl(const CtlRect& d, int dpi) {
    return {mulDiv(d.x, dpi, 96), mulDiv(d.y, dpi, 96), mulDiv(d.width, dpi, 96), mulDiv(d.height, dpi, 96)};
}
