#include "settings/themes_card.h"

ThemesCard themesCard;

void themeNameCancel() {
    themesCard.newName.clear();
    themesCard.naming = false;
}
