#include "features/deals/deals_view.h"

DealsView dealsView;
DealsJournal dealsJournal;
