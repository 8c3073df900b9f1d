#include "ladder/panel.h"

PanelInput panelInput;
