// One open order as the accounts and the socket order cache show it.
#pragma once
#include <string>

struct UOrder {
    // The exchange's id, possibly with the route prefix its connector needs to
    // cancel it ("algo:", "plan:", "tpsl:", "stop:", "price:", "coi:"); an
    // order the program keeps itself has "local" or "take" and a number, one
    // not yet acknowledged "pending" and a number, a demo order its number, a
    // replayed order "retro".
    std::string id;
    bool buy = false;
    double price = 0;   // limit price; the trigger of a stop
    double qty = 0;     // remaining, positive
    bool stop = false;
    bool whole = false;    // stop-loss on the whole position: its quantity follows it
    bool local = false;    // kept by the program, not resting on the exchange
    bool pending = false;  // sent, not yet acknowledged
    bool reduce = false;
};
