// The built-in default algorithm settings, made once on first use. UI thread.
#pragma once
#include "features/algos/algo_cfg.h"

const AlgoCfg& defaultAlgoCfg();
