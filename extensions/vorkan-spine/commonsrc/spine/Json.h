// The skeleton reader's own JSON document tree: parse once, walk by
// case-insensitive key lookups, free.
#ifndef SPINE_JSON_H
#define SPINE_JSON_H

enum
{
    Json_False = 0,
    Json_True = 1,
    Json_NULL = 2,
    Json_Number = 3,
    Json_String = 4,
    Json_Array = 5,
    Json_Object = 6
};

struct Json
{
    Json* next;
    Json* child;
    int type;
    int size;
    const char* valueString;
    int valueInt;
    float valueFloat;
    const char* name;
};

// Nesting deeper than this fails the parse instead of exhausting the stack.
enum { JSON_MAX_DEPTH = 256 };

Json* Json_create(const char* text);
void Json_dispose(Json* node);
const char* Json_getError();
Json* Json_getItem(Json* object, const char* name);
Json* Json_getItemAtIndex(Json* object, int index);
const char* Json_getString(Json* object, const char* name, const char* defaultValue);
float Json_getFloat(Json* object, const char* name, float defaultValue);
int Json_getInt(Json* object, const char* name, int defaultValue);

#endif
