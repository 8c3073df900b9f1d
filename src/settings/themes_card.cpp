#include "settings/themes_card.h"

ThemesCard themesCard;
