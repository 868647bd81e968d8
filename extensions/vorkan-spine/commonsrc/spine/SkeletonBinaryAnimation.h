// Animation bodies of binary skeleton files.
#ifndef SPINE_SKELETON_BINARY_ANIMATION_H
#define SPINE_SKELETON_BINARY_ANIMATION_H

#include "BinaryInput.h"
#include "SkeletonReader.h"

// Declares the step that builds one named animation from binary input, with the skeleton data at
// hand.
spAnimation* _spSkeletonBinary_readAnimation(spSkeletonBinary* self, const char* name, _dataInput* input,
                                             spSkeletonData* skeletonData);

#endif
