#include "features/algos/algo_default.h"

#include <sstream>

const AlgoCfg& defaultAlgoCfg() {
    // The defaults in the order of the text form's 38 values.
    static const AlgoCfg cfg = [] {
        AlgoCfg c;
        std::istringstream in(
            "0 0 1 0.5 1 1 1 1 100 0 0 0 0 20 0 0 2 3 0.5 1 3 0 5 0 8 0 12 0 16 0 20 0 0 5 5000 20 1 0");
        readAlgoCfg(in, c);
        return c;
    }();
    return cfg;
}
