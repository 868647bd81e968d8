// Bounded cursor over binary skeleton bytes. A read that would cross the end,
// or a position outside its list, records the first error and yields zeros;
// the reader tests the error at every record.
#ifndef SPINE_BINARY_INPUT_H
#define SPINE_BINARY_INPUT_H

#include "SkeletonData.h"

struct _dataInput
{
    const unsigned char* cursor;
    const unsigned char* end;
    const char* error;
};

void _input_fail(_dataInput* input, const char* error);
int readByte(_dataInput* input);
int readBoolean(_dataInput* input);
int readInt(_dataInput* input);
float readFloat(_dataInput* input);
int readVarint(_dataInput* input, int optimizePositive);
// Owned copy or null.
char* readString(_dataInput* input);
// Borrowed from the string table, or null.
const char* readStringRef(_dataInput* input, const spSkeletonData* data);
void readColor(_dataInput* input, spColor* color);
// A count of records that each take at least one byte: never more than the bytes left.
int readCount(_dataInput* input);
// A position in a list of count entries, or -1 with the error set.
int readIndex(_dataInput* input, int count, const char* what);
int bytesLeft(const _dataInput* input);

#endif
