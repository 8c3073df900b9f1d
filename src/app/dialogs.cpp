#include "app/dialogs.h"

std::atomic<void*> retroServerDlg{nullptr};
