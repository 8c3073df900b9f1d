#include "features/fin/fin_view.h"

FinView finView;
