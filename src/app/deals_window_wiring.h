// Start-up's part for the deals window: its day-reset question and the
// symbol of a row for the copy on a right click.
#pragma once

void installDealsWindow();
