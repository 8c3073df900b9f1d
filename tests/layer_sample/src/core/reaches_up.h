// Sample for the layer check: a core header that includes a header of app/.
// The check must refuse this tree.
#pragma once
#include "app/window_sample.h"
