// The bounds-checked reader of binary skeleton data. One thread per reader.

#include "BinaryInput.h"

#include <string.h>

// Keeps the first error and ignores later ones. Moving the cursor to the end makes every later
// read of one byte or more fail as well, so a caller gets zeros and may test error after a whole
// record.
void _input_fail(_dataInput* input, const char* error)
{
    if (!input->error)
        input->error = error;
    input->cursor = input->end;
}

int bytesLeft(const _dataInput* input)
{
    return (int)(input->end - input->cursor);
}

static int Need(_dataInput* input, int bytes)
{
    if (bytes < 0 || bytesLeft(input) < bytes)
    {
        _input_fail(input, "Skeleton data is truncated");
        return 0;
    }
    return 1;
}

int readByte(_dataInput* input)
{
    return Need(input, 1) ? *input->cursor++ : 0;
}

int readBoolean(_dataInput* input)
{
    return readByte(input) != 0;
}

int readInt(_dataInput* input)
{
    if (!Need(input, 4))
        return 0;
    const unsigned char* p = input->cursor;
    input->cursor += 4;
    return (int)(((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]);
}

float readFloat(_dataInput* input)
{
    int bits = readInt(input);
    float value;
    memcpy(&value, &bits, sizeof(value));
    return value;
}

// Each byte carries seven bits, lowest group first, and its high bit says that another byte
// follows. Bytes 0x96 0x01 give 22 + (1 << 7) = 150. With optimizePositive zero the sign sits in
// bit 0, so 150 decodes to 75 and 151 to -76.
int readVarint(_dataInput* input, int optimizePositive)
{
    uint32_t value = 0;
    for (int shift = 0; shift < 28; shift += 7)
    {
        int b = readByte(input);
        value |= (uint32_t)(b & 0x7F) << shift;
        if (!(b & 0x80))
            return optimizePositive ? (int)value : (int)((value >> 1) ^ (0u - (value & 1)));
    }
    // A fifth byte fills bits 28 to 31, so just its low four bits count and its high bit is not
    // examined.
    value |= (uint32_t)(readByte(input) & 0x0F) << 28;
    return optimizePositive ? (int)value : (int)((value >> 1) ^ (0u - (value & 1)));
}

char* readString(_dataInput* input)
{
    // The length is stored plus one: 0 means null, 1 an empty string, 6 a string of five bytes.
    uint32_t n = (uint32_t)readVarint(input, 1);
    if (n == 0)
        return 0;
    int length = (int)(n - 1);
    // A varint can fill all 32 bits, so a length beyond the int range is refused before anything
    // is allocated or copied.
    if (n - 1 > 0x7FFFFFFFu || !Need(input, length))
    {
        _input_fail(input, "Skeleton data is truncated");
        return 0;
    }
    char* text = SP_MALLOC(char, length + 1);
    memcpy(text, input->cursor, (size_t)length);
    text[length] = 0;
    input->cursor += length;
    return text;
}

const char* readStringRef(_dataInput* input, const spSkeletonData* data)
{
    uint32_t i = (uint32_t)readVarint(input, 1);
    if (i == 0)
        return 0;
    if (i - 1 >= (uint32_t)data->stringsCount)
    {
        _input_fail(input, "String reference out of range");
        return 0;
    }
    return data->strings[i - 1];
}

void readColor(_dataInput* input, spColor* color)
{
    color->r = readByte(input) / 255.0f;
    color->g = readByte(input) / 255.0f;
    color->b = readByte(input) / 255.0f;
    color->a = readByte(input) / 255.0f;
}

int readCount(_dataInput* input)
{
    int count = readVarint(input, 1);
    if (count < 0 || count > bytesLeft(input))
    {
        _input_fail(input, "Skeleton data is truncated");
        return 0;
    }
    return count;
}

int readIndex(_dataInput* input, int count, const char* what)
{
    int index = readVarint(input, 1);
    if (index < 0 || index >= count)
    {
        _input_fail(input, what);
        return -1;
    }
    return index;
}
