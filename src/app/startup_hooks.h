// Start-up wiring of the hooks through which the network layer and the
// instrument catalogue reach the daily log, the journal and each other.
// Called once on the UI thread before any exchange traffic.
#pragma once

class Journal;

void installStartupHooks(Journal& journal);
