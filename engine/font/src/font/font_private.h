#ifndef DM_FONT_PRIVATE_H
#define DM_FONT_PRIVATE_H

#include "font/font.h"

// Type, path copy (null when it cannot be made) and path hash.
void FontInitRecord(Font* font, const char* path, FontType type);

#endif
