// The hook members, routes and hook objects that start-up leaves empty on
// purpose, each with the part of the program that fills it (or the reason it
// stays empty). The wiring test holds this table against the real installers:
// a member neither installed nor listed fails it, and so does a listed member
// that is installed after all. Constant data.
#pragma once
#include <span>

struct UnfilledSlot {
    const char* member;   // "ProcRoutes::ladderGeometry", or a hook object's name
    const char* owner;    // who fills it
};

std::span<const UnfilledSlot> unfilledSlots();
