// Animations of JSON skeleton documents, and the value helpers the JSON
// reader shares with them.
#ifndef SPINE_SKELETON_JSON_ANIMATION_H
#define SPINE_SKELETON_JSON_ANIMATION_H

#include <stdio.h>

#include "Json.h"
#include "SkeletonReader.h"

// The state of one JSON read: the first failure sets the reader's error.
struct _spJsonRead
{
    spSkeletonJson* self;
    spSkeletonData* data;
    int failed;

    // Returns 0 so callers can return it.
    int Fail(const char* value1, const char* value2 = 0)
    {
        if (!failed)
            _spSkeletonReader_setError(self, value1, value2);
        failed = 1;
        return 0;
    }

    // "why: name".
    int FailNamed(const char* why, const char* name)
    {
        char message[256];
        snprintf(message, sizeof(message), "%s: %s", why, name ? name : "");
        return Fail(message);
    }
};

spAnimation* _spSkeletonJson_readAnimation(spSkeletonJson* self, Json* root, spSkeletonData* skeletonData);

// Colour channels from hexadecimal pairs; -1 for a missing or bad pair.
void toColor2(spColor* color, const char* value, int hasAlpha);
// The integer a JSON number names, or -1 when it is not a whole number in range.
int _spJson_toIndex(float value);

#endif
