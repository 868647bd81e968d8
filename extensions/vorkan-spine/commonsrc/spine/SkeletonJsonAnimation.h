// Animations of JSON skeleton documents, and the value helpers the JSON
// reader shares with them.
#ifndef SPINE_SKELETON_JSON_ANIMATION_H
#define SPINE_SKELETON_JSON_ANIMATION_H

#include "Json.h"
#include "SkeletonReader.h"

spAnimation* _spSkeletonJson_readAnimation(spSkeletonJson* self, Json* root, spSkeletonData* skeletonData);

// Colour channels from hexadecimal pairs; -1 for a missing or bad pair.
void toColor2(spColor* color, const char* value, int hasAlpha);
// The integer a JSON number names, or -1 when it is not a whole number in range.
int _spJson_toIndex(float value);

#endif
