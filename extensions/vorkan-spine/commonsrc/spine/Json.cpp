// The JSON reader of skeleton files. One thread per document.

#include "Json.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "Support.h"

// Parses JSON text into a linked tree of Json nodes and looks up values in it. Each parse step
// takes a position in the text and returns the position after what it consumed, or null on
// failure, which its callers pass straight up. Values are chosen by their first character, and
// lists call back into the value parser for their members. This pointer records where parsing
// failed; it points into the caller's text, so it is of use only while that text exists.
static const char* g_Error = 0;

static const char* SkipSpace(const char* in)
{
    // The cast keeps bytes above 127, as found in UTF-8 text, from being negative and passing as
    // space. A null position passes through unchanged.
    while (in && *in && (unsigned char)*in <= 32)
        ++in;
    return in;
}

static const char* Fail(const char* at)
{
    g_Error = at;
    return 0;
}

// Stops at the first character that is not a hex digit, including the terminator, and writes out
// only on success.
static int ParseHex4(const char* in, unsigned* out)
{
    unsigned value = 0;
    for (int i = 0; i < 4; ++i)
    {
        char c = in[i];
        value <<= 4;
        if (c >= '0' && c <= '9') value |= (unsigned)(c - '0');
        else if (c >= 'a' && c <= 'f') value |= (unsigned)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') value |= (unsigned)(c - 'A' + 10);
        else return 0;
    }
    *out = value;
    return 1;
}

// Writes one to four bytes and returns the new end; 0x20AC becomes E2 82 AC.
static char* PutUtf8(char* out, unsigned code)
{
    if (code < 0x80)
        *out++ = (char)code;
    else if (code < 0x800)
    {
        *out++ = (char)(0xC0 | (code >> 6));
        *out++ = (char)(0x80 | (code & 0x3F));
    }
    else if (code < 0x10000)
    {
        *out++ = (char)(0xE0 | (code >> 12));
        *out++ = (char)(0x80 | ((code >> 6) & 0x3F));
        *out++ = (char)(0x80 | (code & 0x3F));
    }
    else
    {
        *out++ = (char)(0xF0 | (code >> 18));
        *out++ = (char)(0x80 | ((code >> 12) & 0x3F));
        *out++ = (char)(0x80 | ((code >> 6) & 0x3F));
        *out++ = (char)(0x80 | (code & 0x3F));
    }
    return out;
}

// Parses a quoted string at in; the decoded text never outgrows the source.
static const char* ParseString(const char* in, char** result)
{
    const char* start = in + 1;
    const char* end = start;
    while (*end && *end != '"')
    {
        // Skips the escaped character so that an escaped quote does not end the string.
        if (*end == '\\' && end[1])
            ++end;
        ++end;
    }
    if (*end != '"')
        return Fail(in);
    // The raw length is enough: a six-character escape yields at most three bytes, and a
    // twelve-character pair yields four.
    char* text = SP_MALLOC(char, end - start + 1);
    char* out = text;
    for (const char* p = start; p < end; ++p)
    {
        if (*p != '\\')
        {
            *out++ = *p;
            continue;
        }
        ++p;
        switch (*p)
        {
        case 'b': *out++ = '\b'; break;
        case 'f': *out++ = '\f'; break;
        case 'n': *out++ = '\n'; break;
        case 'r': *out++ = '\r'; break;
        case 't': *out++ = '\t'; break;
        case 'u':
        {
            unsigned code, low;
            // The four digits must lie before the closing quote. The buffer is not yet attached to
            // a node, so it is freed here.
            if (end - p < 5 || !ParseHex4(p + 1, &code))
            {
                SP_FREE(text);
                return Fail(p - 1);
            }
            p += 4;
            if (code >= 0xD800 && code < 0xDC00 && end - p >= 7 && p[1] == '\\' && p[2] == 'u' &&
                ParseHex4(p + 3, &low) && low >= 0xDC00 && low < 0xE000)
            {
                // Joins a surrogate pair into one code point: D83D and DE00 give 0x10000 + 0xF400
                // + 0x200 = 0x1F600.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                // Leaves p on the last digit, since the loop advances it once more.
                p += 6;
            }
            out = PutUtf8(out, code);
            break;
        }
        // A quote, backslash, slash or unknown escape stands for itself.
        default: *out++ = *p; break;
        }
    }
    *out = 0;
    *result = text;
    return end + 1;
}

// Checks the form by hand first, because strtod would also accept words such as inf.
static const char* ParseNumber(Json* item, const char* in)
{
    const char* p = in;
    if (*p == '-')
        ++p;
    if (*p < '0' || *p > '9')
        return Fail(in);
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.')
    {
        ++p;
        if (*p < '0' || *p > '9')
            return Fail(in);
        while (*p >= '0' && *p <= '9') ++p;
    }
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (*p < '0' || *p > '9')
            return Fail(in);
        while (*p >= '0' && *p <= '9') ++p;
    }
    double value = strtod(in, 0);
    item->type = Json_Number;
    item->valueFloat = (float)value;
    // The integer part, saturated to the int range (NaN cannot occur here).
    double whole = trunc(value);
    // The range is tested before the cast, which is undefined for values that do not fit: 3e9
    // gives 2147483647, and -2.7 gives -2.
    item->valueInt = whole >= 2147483647.0 ? 2147483647 : whole <= -2147483648.0 ? (-2147483647 - 1) : (int)whole;
    return p;
}

static const char* ParseValue(Json* item, const char* in, int depth);

// Parses the members of an array (close ']') or object (close '}').
static const char* ParseList(Json* item, const char* in, int depth, char close)
{
    int object = close == '}';
    item->type = object ? Json_Object : Json_Array;
    // The root is at depth 0, so 256 nested lists parse and the next one fails.
    if (depth >= JSON_MAX_DEPTH)
        return Fail(in);
    in = SkipSpace(in + 1);
    if (*in == close)
        return in + 1;
    Json* last = 0;
    for (;;)
    {
        Json* child = SP_NEW(Json);
        // The child is linked in before it is parsed, so a failure further on still leaves it
        // reachable for Json_dispose.
        if (last)
            last->next = child;
        else
            item->child = child;
        last = child;
        ++item->size;
        if (object)
        {
            if (*in != '"')
                return Fail(in);
            char* name = 0;
            in = ParseString(in, &name);
            if (!in)
                return 0;
            child->name = name;
            in = SkipSpace(in);
            if (*in != ':')
                return Fail(in);
            in = SkipSpace(in + 1);
        }
        in = ParseValue(child, in, depth + 1);
        if (!in)
            return 0;
        in = SkipSpace(in);
        if (*in == ',')
        {
            in = SkipSpace(in + 1);
            // After a comma the loop expects another member, so a trailing comma fails.
            continue;
        }
        if (*in == close)
            return in + 1;
        return Fail(in);
    }
}

static const char* ParseValue(Json* item, const char* in, int depth)
{
    switch (*in)
    {
    case 'n':
        if (!strncmp(in, "null", 4)) { item->type = Json_NULL; return in + 4; }
        break;
    case 'f':
        // Booleans also set valueInt, which lets Json_getInt read them as 0 or 1.
        if (!strncmp(in, "false", 5)) { item->type = Json_False; item->valueInt = 0; return in + 5; }
        break;
    case 't':
        if (!strncmp(in, "true", 4)) { item->type = Json_True; item->valueInt = 1; return in + 4; }
        break;
    case '"':
    {
        char* text = 0;
        in = ParseString(in, &text);
        if (in)
        {
            item->type = Json_String;
            item->valueString = text;
        }
        return in;
    }
    case '[': return ParseList(item, in, depth, ']');
    case '{': return ParseList(item, in, depth, '}');
    default:
        if (*in == '-' || (*in >= '0' && *in <= '9'))
            return ParseNumber(item, in);
        break;
    }
    return Fail(in);
}

Json* Json_create(const char* text)
{
    g_Error = 0;
    if (!text)
        return 0;
    Json* root = SP_NEW(Json);
    if (!ParseValue(root, SkipSpace(text), 0))
    {
        // Frees whatever part of the tree was built; the error position stays available.
        Json_dispose(root);
        return 0;
    }
    return root;
}

// Frees the node together with the siblings that follow it, and accepts null. It does not unlink
// the node from a parent.
void Json_dispose(Json* node)
{
    // Siblings in a loop, children by recursion (bounded by the parse depth).
    while (node)
    {
        Json* next = node->next;
        Json_dispose(node->child);
        SP_FREE(node->valueString);
        SP_FREE(node->name);
        SP_FREE(node);
        node = next;
    }
}

const char* Json_getError()
{
    return g_Error;
}

// Walks the children in order, ignoring case, so the first of several equal keys wins. A null name
// matches a child without a name, such as an array element.
Json* Json_getItem(Json* object, const char* name)
{
    for (Json* c = object ? object->child : 0; c; c = c->next)
    {
        if (!name || !c->name)
        {
            if (!name && !c->name)
                return c;
            continue;
        }
        if (!strcasecmp(c->name, name))
            return c;
    }
    return 0;
}

Json* Json_getItemAtIndex(Json* object, int index)
{
    Json* c = object ? object->child : 0;
    // An index past the end gives null; a negative one gives the first child.
    while (c && index-- > 0)
        c = c->next;
    return c;
}

const char* Json_getString(Json* object, const char* name, const char* defaultValue)
{
    Json* item = Json_getItem(object, name);
    // The default stands in for a missing key only. A key that is present returns its valueString
    // whatever its type, and the two getters below treat their own fields the same way.
    return item ? item->valueString : defaultValue;
}

float Json_getFloat(Json* object, const char* name, float defaultValue)
{
    Json* item = Json_getItem(object, name);
    return item ? item->valueFloat : defaultValue;
}

int Json_getInt(Json* object, const char* name, int defaultValue)
{
    Json* item = Json_getItem(object, name);
    return item ? item->valueInt : defaultValue;
}
