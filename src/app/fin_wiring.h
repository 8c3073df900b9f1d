// Start-up's part for the PnL reads, the day records and the limit-order
// list and window: the opener, tick, title-bar, route, painting and tool
// hooks they fill. UI thread, once.
#pragma once

void installFinWiring();
