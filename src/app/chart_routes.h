// The shell's side of the chart panels: their painter, the procedure's
// routes that read a chart's published view, the chart's part of the paint
// hash and the double click of trading windows. UI thread; start-up installs
// them with the other shell routes.
#pragma once

// Sets the chart routes and hooks that are still empty.
void installChartRoutes();
