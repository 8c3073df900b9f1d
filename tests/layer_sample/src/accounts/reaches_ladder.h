// Sample for the layer check: an accounts header that includes a header of
// ladder/, the layer just above it. The check must refuse it too.
#pragma once
#include "ladder/panel_sample.h"
