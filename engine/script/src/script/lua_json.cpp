// The JSON codec of json.decode and json.encode. Main thread (Lua).

#include "script/lua_json.h"

#include "script/numconv.h"
#include "script/strbuf.h"

#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"
#include "dlib/json_writer.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

extern "C"
{
#include <lua.h>
#include <lauxlib.h>
}

namespace dmScript
{
    // Depth starts at 0 and is tested with >=, so 1000 nested tables pass and the next one raises.
    // This also ends the recursion for a table that contains itself.
    static const int ENCODE_MAX_DEPTH = 1000;
    // The decoder counts a level before testing with >, so it too accepts exactly 1000 levels.
    static const int DECODE_MAX_DEPTH = 1000;
    // An array is refused only when its highest index exceeds both SPARSE_SAFE and this many times
    // its element count.
    static const int SPARSE_RATIO = 2;
    static const int SPARSE_SAFE = 10;

    // Settings for one encode or decode call. The error buffer is borrowed from the caller and
    // must stay valid until the protected call has returned.
    struct json_config_t
    {
        bool     m_EncodeEmptyTableAsObject;
        bool     m_DecodeNullAsUserdata;
        char*    m_ErrorBuffer;
        uint32_t m_ErrorBufferSize;
    };

    // An absent key gives the fallback. Otherwise Lua truthiness applies, so 0 and the empty
    // string count as true.
    static bool OptionFlag(lua_State* L, int options_index, const char* name, bool fallback)
    {
        lua_getfield(L, options_index, name);
        bool value = lua_isnil(L, -1) ? fallback : lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return value;
    }

    // An options_index of 0, or a value there that is not a table, leaves the defaults. Reading
    // options can raise through a metamethod, so both entry points call this before they allocate
    // anything.
    static void json_initialize_config(lua_State* L, int options_index, char* error_buffer, uint32_t error_buffer_size,
                                       json_config_t* config)
    {
        config->m_EncodeEmptyTableAsObject = true;
        config->m_DecodeNullAsUserdata = false;
        config->m_ErrorBuffer = error_buffer;
        config->m_ErrorBufferSize = error_buffer_size;
        if (options_index != 0 && lua_istable(L, options_index))
        {
            config->m_DecodeNullAsUserdata = OptionFlag(L, options_index, "decode_null_as_userdata", false);
            config->m_EncodeEmptyTableAsObject = OptionFlag(L, options_index, "encode_empty_table_as_object", true);
        }
    }

    // Formats the message into the error buffer and raises it. The codec runs
    // in a protected section whose caller frees the codec's buffers and then
    // raises the text again or reports it.
    static int VorkanError(lua_State* L, json_config_t* config, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Never returns, because lua_error jumps to the enclosing lua_pcall; callers therefore need no
    // return after it. Text longer than the buffer is cut, and Lua keeps its own copy of what is
    // left.
    static int VorkanError(lua_State* L, json_config_t* config, const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        vsnprintf(config->m_ErrorBuffer, config->m_ErrorBufferSize, format, args);
        va_end(args);
        lua_pushstring(L, config->m_ErrorBuffer);
        return lua_error(L);
    }

    // -- Encoding --

    struct Encoder
    {
        lua_State*     m_L;
        json_config_t* m_Config;
        strbuf_t*      m_Buffer;
    };

    static void json_append_data(Encoder* e, int depth);

    // The value at index must already be a string. lua_tolstring would convert a number in place,
    // and doing that to a key would break a running lua_next.
    static void json_append_string(Encoder* e, int index)
    {
        size_t length = 0;
        const char* text = lua_tolstring(e->m_L, index, &length);
        strbuf_t* s = e->m_Buffer;
        // Room for the worst case is made first because WriteQuoted writes straight into the
        // storage. m_Data is read only afterwards, so growth cannot leave a stale pointer.
        strbuf_ensure_empty_length(s, dmJson::MaxQuotedLength(length));
        s->m_Length += dmJson::WriteQuoted(s->m_Data + s->m_Length, text, length,
                                           dmJson::QUOTE_ESCAPE_SLASH_AND_DEL | dmJson::QUOTE_COPY_INVALID_UTF8, 0);
    }

    static void json_append_number(Encoder* e, double value)
    {
        // JSON has no spelling for these values. The check covers numeric object keys as well,
        // since they are written through here too.
        if (isnan(value) || isinf(value))
            VorkanError(e->m_L, e->m_Config, "Cannot serialise %s: %s", "number", "must not be NaN or Infinity");
        char text[NUMCONV_BUFFER_SIZE];
        int length = numconv_g_fmt(text, value);
        strbuf_append_mem(e->m_Buffer, text, (size_t)length);
    }

    // Writes the printed form of the function, userdata or thread at index.
    static void json_append_metadata_string(Encoder* e, int index)
    {
        lua_State* l = e->m_L;
        int top = lua_gettop(l);
        lua_getglobal(l, "tostring");
        // The index has to be absolute, as tostring has just been pushed and a negative index
        // would now point elsewhere.
        lua_pushvalue(l, index);
        // Protected so that a failing __tostring puts its error text into the output instead of
        // ending the whole encoding. A result that is not a string becomes an empty JSON string.
        lua_pcall(l, 1, 1, 0);  // the result or the error text
        if (lua_type(l, -1) == LUA_TSTRING)
            json_append_string(e, -1);
        else
            strbuf_append_mem(e->m_Buffer, "\"\"", 2);
        lua_pop(l, 1);
        dmAssertMsg(top == lua_gettop(l), "top == lua_gettop(l)");
    }

    // > 0: array with that many elements; 0: an empty table; -1: an object.
    static double lua_array_length(Encoder* e, int index)
    {
        lua_State* L = e->m_L;
        double max = 0;
        double items = 0;
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            if (lua_type(L, -2) == LUA_TNUMBER)
            {
                double k = lua_tonumber(L, -2);
                // One key that is not a positive whole number, such as 0, 1.5 or "x", makes the
                // whole table an object.
                if (k >= 1 && floor(k) == k)
                {
                    if (k > max)
                        max = k;
                    items += 1;
                    lua_pop(L, 1);
                    continue;
                }
            }
            // Leaving the traversal early means both the key and the value are still on the stack
            // and must go.
            lua_pop(L, 2);
            return -1;
        }
        // A single element at index 11 fails, since 11 > 2 and 11 > 10. A single element at index
        // 10 passes, and so do 6 elements with highest index 12, since 12 is not above 12. What
        // passes is at most 10 or twice the element count, which bounds the nulls written for
        // holes.
        if (max > items * SPARSE_RATIO && max > SPARSE_SAFE)
            VorkanError(L, e->m_Config, "Cannot serialise %s: %s", "table", "excessively sparse array");
        return max;
    }

    static void json_append_array(Encoder* e, int index, int depth, int length)
    {
        lua_State* L = e->m_L;
        strbuf_append_char(e->m_Buffer, '[');
        for (int i = 1; i <= length; ++i)
        {
            if (i > 1)
                strbuf_append_char(e->m_Buffer, ',');
            // Raw access, so no metamethod runs. A hole reads as nil and is written as null:
            // elements at 1 and 3 give [1,null,3].
            lua_rawgeti(L, index, i);
            json_append_data(e, depth + 1);
            lua_pop(L, 1);
        }
        strbuf_append_char(e->m_Buffer, ']');
    }

    // Members come out in lua_next order, which Lua leaves unspecified. A table mixing list and
    // named entries also ends up here, its numeric keys written as quoted strings.
    static void json_append_object(Encoder* e, int index, int depth)
    {
        lua_State* L = e->m_L;
        strbuf_t* s = e->m_Buffer;
        strbuf_append_char(s, '{');
        bool first = true;
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            if (!first)
                strbuf_append_char(s, ',');
            first = false;
            int key_type = lua_type(L, -2);
            if (key_type == LUA_TSTRING)
            {
                json_append_string(e, -2);
            }
            else if (key_type == LUA_TNUMBER)
            {
                strbuf_append_char(s, '"');
                // The number is formatted from its value rather than with lua_tolstring, which
                // would turn the key on the stack into a string and confuse the next lua_next.
                json_append_number(e, lua_tonumber(L, -2));
                strbuf_append_char(s, '"');
            }
            else
            {
                VorkanError(L, e->m_Config, "Cannot serialise %s: %s", lua_typename(L, key_type), "table key must be a number or string");
            }
            strbuf_append_char(s, ':');
            // The value is on top of the stack here, where json_append_data expects it. That call
            // leaves the stack as it found it, so the pop below uncovers the key for lua_next.
            json_append_data(e, depth + 1);
            lua_pop(L, 1);
        }
        strbuf_append_char(s, '}');
    }

    // Encodes the value on top of the stack.
    static void json_append_data(Encoder* e, int depth)
    {
        lua_State* L = e->m_L;
        strbuf_t* s = e->m_Buffer;
        int type = lua_type(L, -1);
        switch (type)
        {
            case LUA_TNIL:
                strbuf_append_mem(s, "null", 4);
                break;
            case LUA_TBOOLEAN:
                if (lua_toboolean(L, -1))
                    strbuf_append_mem(s, "true", 4);
                else
                    strbuf_append_mem(s, "false", 5);
                break;
            case LUA_TNUMBER:
                json_append_number(e, lua_tonumber(L, -1));
                break;
            case LUA_TSTRING:
                json_append_string(e, -1);
                break;
            case LUA_TLIGHTUSERDATA:
                // A null light userdata is what the decoder can be told to push for null, so it is
                // written back as null. Other light userdata raise.
                if (lua_touserdata(L, -1) != 0)
                    VorkanError(L, e->m_Config, "Cannot serialise %s: %s", "userdata", "type not supported");
                strbuf_append_mem(s, "null", 4);
                break;
            case LUA_TFUNCTION:
            case LUA_TUSERDATA:
            case LUA_TTHREAD:
                // Passes the top as an absolute index because the callee pushes values before it
                // reads this one.
                json_append_metadata_string(e, lua_gettop(L));
                break;
            case LUA_TTABLE:
            {
                // Each open table keeps values on the Lua stack while its children are encoded, so
                // room has to be asked for at every level and not just once.
                if (depth >= ENCODE_MAX_DEPTH || !lua_checkstack(L, 3))
                    VorkanError(L, e->m_Config, "Cannot serialise, excessive nesting (%d)", depth + 1);
                int index = lua_gettop(L);
                double length = lua_array_length(e, index);
                if (length > 0)
                    json_append_array(e, index, depth, (int)length);
                else if (length == 0)
                    strbuf_append_mem(s, e->m_Config->m_EncodeEmptyTableAsObject ? "{}" : "[]", 2);
                else
                    json_append_object(e, index, depth);
                break;
            }
            default:
                VorkanError(L, e->m_Config, "Cannot serialise %s: %s", lua_typename(L, type), "type not supported");
        }
    }

    // Protected section of the encoder: arguments (encoder, value).
    static int EncodeProtected(lua_State* L)
    {
        Encoder* e = (Encoder*)lua_touserdata(L, 1);
        // The encoder and its buffer both switch to the state this call runs on, so errors are
        // raised inside the protected section. The value is the second argument and thus on top of
        // the stack.
        e->m_L = L;
        e->m_Buffer->m_L = L;
        json_append_data(e, 0);
        return 0;
    }

    // Returns 1 with the text and its length in the out parameters, and pushes nothing. Failures
    // leave through a Lua error, in which case the out parameters are not written.
    int lua_json_encode(lua_State* L, int value_index, int options_index, char** out_text, size_t* out_length)
    {
        char error[JSON_ERROR_BUFFER_SIZE];
        json_config_t config;
        json_initialize_config(L, options_index, error, sizeof(error), &config);

        strbuf_t buffer;
        if (!strbuf_init(&buffer, L, 0))
            return luaL_error(L, "Out of memory");
        Encoder encoder = {L, &config, &buffer};
        lua_pushcfunction(L, EncodeProtected);
        lua_pushlightuserdata(L, &encoder);
        // Two values have been pushed by now, so value_index must be absolute; a negative one
        // would pick the wrong slot.
        lua_pushvalue(L, value_index);
        if (lua_pcall(L, 2, 0, 0) != 0)
        {
            // Freed before raising, because luaL_error does not come back. The message is copied
            // out before it is popped, since Lua may collect the string afterwards.
            strbuf_free(&buffer);
            dmStrlCpy(error, lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "Out of memory", sizeof(error));
            lua_pop(L, 1);
            return luaL_error(L, "%s", error);
        }
        *out_text = strbuf_take(&buffer, out_length);
        return 1;
    }

    // -- Decoding --

    enum json_token_type_t
    {
        T_OBJ_BEGIN,
        T_OBJ_END,
        T_ARR_BEGIN,
        T_ARR_END,
        T_STRING,
        T_NUMBER,
        T_BOOLEAN,
        T_NULL,
        T_COLON,
        T_COMMA,
        T_END,
        T_WHITESPACE,
        T_ERROR,
        T_UNKNOWN,
    };

    // Indexed by json_token_type_t, so the order must match the enum. The names reach users in
    // parse errors.
    static const char* json_token_type_name[] =
    {
        "T_OBJ_BEGIN", "T_OBJ_END", "T_ARR_BEGIN", "T_ARR_END", "T_STRING", "T_NUMBER", "T_BOOLEAN", "T_NULL",
        "T_COLON", "T_COMMA", "T_END", "T_WHITESPACE", "T_ERROR", "T_UNKNOWN",
    };

    // Which fields hold a value depends on m_Type; the others may be left unset or stale from an
    // earlier token.
    struct json_token_t
    {
        json_token_type_t m_Type;
        size_t            m_Index;  // offset of the token in the text
        // Valid until the next string or number is read, as both reuse the scratch buffer. The
        // parser therefore pushes a string to Lua before it asks for another token.
        const char*       m_String;  // T_STRING: the decoded bytes in the scratch buffer
        size_t            m_StringLength;
        double            m_Number;
        bool              m_Boolean;
        const char*       m_Error;  // T_ERROR
    };

    // State of one decode: a cursor m_Ptr that moves from m_Text towards m_End. The end is
    // explicit, so the text needs no terminating NUL and each look ahead must be checked against
    // it.
    struct Decoder
    {
        lua_State*     m_L;
        json_config_t* m_Config;
        const char*    m_Text;
        const char*    m_Ptr;
        const char*    m_End;
        char*          m_Scratch;  // length + 1 bytes: decoded strings never grow
        int            m_Depth;
    };

    // Only records the failure; the cursor stays where it is and the parser raises when it meets
    // the token. The error pointer is stored without copying, so it must be a string that lives
    // on, such as a literal.
    static inline void SetError(json_token_t* token, const Decoder* d, const char* start, const char* error)
    {
        token->m_Type = T_ERROR;
        token->m_Index = (size_t)(start - d->m_Text);
        token->m_Error = error;
    }

    // Does not look at what follows the word. For "truex" the first token is true, and the x then
    // fails as an invalid token at character 5.
    static inline bool Remains(const Decoder* d, const char* p, const char* word, size_t length)
    {
        return (size_t)(d->m_End - p) >= length && memcmp(p, word, length) == 0;
    }

    static inline int HexValue(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The four hex digits at p (bounded by end) as a code unit, or -1.
    static int DecodeHex4(const char* p, const char* end)
    {
        if (end - p < 4)
            return -1;
        int value = 0;
        for (int i = 0; i < 4; ++i)
        {
            int h = HexValue(p[i]);
            if (h < 0)
                return -1;
            // Each digit shifts the earlier ones up by four bits: 00e9 becomes 0xe9. Four digits
            // reach 0xffff at most, so the int cannot overflow.
            value = (value << 4) | h;
        }
        return value;
    }

    // Writes one to four bytes without a terminating NUL and returns how many. U+20AC, for
    // instance, becomes e2 82 ac. The codepoint must not exceed 0x10ffff, which holds for anything
    // a surrogate pair can express.
    static int EncodeUtf8(char* out, uint32_t codepoint)
    {
        if (codepoint < 0x80)
        {
            out[0] = (char)codepoint;
            return 1;
        }
        if (codepoint < 0x800)
        {
            out[0] = (char)(0xc0 | (codepoint >> 6));
            out[1] = (char)(0x80 | (codepoint & 0x3f));
            return 2;
        }
        if (codepoint < 0x10000)
        {
            out[0] = (char)(0xe0 | (codepoint >> 12));
            out[1] = (char)(0x80 | ((codepoint >> 6) & 0x3f));
            out[2] = (char)(0x80 | (codepoint & 0x3f));
            return 3;
        }
        out[0] = (char)(0xf0 | (codepoint >> 18));
        out[1] = (char)(0x80 | ((codepoint >> 12) & 0x3f));
        out[2] = (char)(0x80 | ((codepoint >> 6) & 0x3f));
        out[3] = (char)(0x80 | (codepoint & 0x3f));
        return 4;
    }

    // p is at the "u" of an escape; writes the UTF-8 bytes to out and
    // returns the escape's length behind the backslash, or 0 when invalid.
    static int DecodeUnicodeEscape(const char* p, const char* end, char* out, int* out_length)
    {
        int unit = DecodeHex4(p + 1, end);
        // A low surrogate cannot come first; it only has meaning behind a high one.
        if (unit < 0 || (unit >= 0xdc00 && unit <= 0xdfff))
            return 0;
        if (unit < 0xd800 || unit > 0xdbff)
        {
            *out_length = EncodeUtf8(out, (uint32_t)unit);
            return 5;
        }
        if (end - p < 7 || p[5] != '\\' || p[6] != 'u')
            return 0;
        int low = DecodeHex4(p + 7, end);
        // Also catches the -1 that DecodeHex4 returns for bad or missing digits.
        if (low < 0xdc00 || low > 0xdfff)
            return 0;
        // Each half carries ten bits. For d83d de00 this is 0x10000 + (0x3d << 10) + 0x200 =
        // 0x1f600.
        uint32_t codepoint = 0x10000 + (((uint32_t)unit - 0xd800) << 10) + ((uint32_t)low - 0xdc00);
        *out_length = EncodeUtf8(out, codepoint);
        // The first u with its four digits, then a backslash, a u and four more digits: 5 + 6.
        return 11;
    }

    // Alternates between copying a run of plain bytes and decoding one escape, until the closing
    // quote. Errors are reported at the opening quote, not at the offending byte.
    static void json_next_string_token(Decoder* d, json_token_t* token)
    {
        const char* start = d->m_Ptr;
        const char* p = start + 1;
        const char* end = d->m_End;
        char* out = d->m_Scratch;
        for (;;)
        {
            const char* run = p;
            // A raw NUL ends the run like the end of the text does. Other control characters, such
            // as a bare newline, are copied as they are.
            while (p < end && *p != '"' && *p != '\\' && *p != 0)
                ++p;
            memcpy(out, run, (size_t)(p - run));
            out += p - run;
            if (p >= end || *p == 0)
            {
                SetError(token, d, start, "unexpected end of string");
                return;
            }
            if (*p == '"')
                break;
            // a backslash
            if (end - p < 2 || p[1] == 0)
            {
                SetError(token, d, start, "unexpected end of string");
                return;
            }
            char c = p[1];
            switch (c)
            {
                case '"': case '\\': case '/': *out++ = c; p += 2; break;
                case 'b': *out++ = '\b'; p += 2; break;
                case 'f': *out++ = '\f'; p += 2; break;
                case 'n': *out++ = '\n'; p += 2; break;
                case 'r': *out++ = '\r'; p += 2; break;
                case 't': *out++ = '\t'; p += 2; break;
                case 'u':
                {
                    int length = 0;
                    int consumed = DecodeUnicodeEscape(p + 1, end, out, &length);
                    if (!consumed)
                    {
                        SetError(token, d, start, "invalid unicode escape code");
                        return;
                    }
                    out += length;
                    // Skips the backslash as well as what the escape consumed: 6 bytes for a
                    // single unit, 12 for a pair.
                    p += 1 + consumed;
                    break;
                }
                default:
                    SetError(token, d, start, "invalid escape code");
                    return;
            }
        }
        token->m_Type = T_STRING;
        token->m_Index = (size_t)(start - d->m_Text);
        token->m_String = d->m_Scratch;
        token->m_StringLength = (size_t)(out - d->m_Scratch);
        d->m_Ptr = p + 1;
    }

    // Wider than JSON's number grammar on purpose: it only limits what is copied, and the
    // conversion decides how much of that is a number.
    static inline bool IsNumberChar(char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' || c == '-';
    }

    // Text that only strtod reads as a number: a sign, "inf" or "nan".
    static bool json_is_invalid_number(const Decoder* d, const char* p)
    {
        // Reading *p needs no bound here, as json_next_token has already ruled out the end of the
        // text.
        if (*p == '+')
            return true;
        if (d->m_End - p >= 3 && (strncasecmp(p, "inf", 3) == 0 || strncasecmp(p, "nan", 3) == 0))
            return true;
        return false;
    }

    // Reads the number at the cursor with strtod, on a bounded copy of the
    // characters that can belong to it.
    static void json_next_number_token(Decoder* d, json_token_t* token)
    {
        const char* start = d->m_Ptr;
        const char* p = start;
        while (p < d->m_End && IsNumberChar(*p))
            ++p;
        size_t length = (size_t)(p - start);
        memcpy(d->m_Scratch, start, length);
        d->m_Scratch[length] = 0;
        char* number_end = 0;
        double value = numconv_strtod(d->m_Scratch, &number_end);
        // Nothing was converted, as for a lone minus sign.
        if (number_end == d->m_Scratch)
        {
            SetError(token, d, start, "invalid number");
            return;
        }
        token->m_Type = T_NUMBER;
        token->m_Index = (size_t)(start - d->m_Text);
        token->m_Number = value;
        // Carries the stopping point in the copy over to the text. With "12abc" the copy holds all
        // five characters, but the cursor moves on by two and the next token starts at the a.
        d->m_Ptr = start + (number_end - d->m_Scratch);
    }

    static void json_next_token(Decoder* d, json_token_t* token)
    {
        const char* p = d->m_Ptr;
        const char* end = d->m_End;
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
        d->m_Ptr = p;
        token->m_Index = (size_t)(p - d->m_Text);
        // A NUL byte counts as the end, so anything behind it is ignored. The cursor does not move
        // past the end, so asking again gives T_END again.
        if (p >= end || *p == 0)
        {
            token->m_Type = T_END;
            return;
        }
        switch (*p)
        {
            case '{': token->m_Type = T_OBJ_BEGIN; d->m_Ptr = p + 1; return;
            case '}': token->m_Type = T_OBJ_END; d->m_Ptr = p + 1; return;
            case '[': token->m_Type = T_ARR_BEGIN; d->m_Ptr = p + 1; return;
            case ']': token->m_Type = T_ARR_END; d->m_Ptr = p + 1; return;
            case ':': token->m_Type = T_COLON; d->m_Ptr = p + 1; return;
            case ',': token->m_Type = T_COMMA; d->m_Ptr = p + 1; return;
            case '"': json_next_string_token(d, token); return;
            default: break;
        }
        if (*p == '-' || (*p >= '0' && *p <= '9'))
        {
            json_next_number_token(d, token);
            return;
        }
        if (Remains(d, p, "true", 4))
        {
            token->m_Type = T_BOOLEAN;
            token->m_Boolean = true;
            d->m_Ptr = p + 4;
            return;
        }
        if (Remains(d, p, "false", 5))
        {
            token->m_Type = T_BOOLEAN;
            token->m_Boolean = false;
            d->m_Ptr = p + 5;
            return;
        }
        if (Remains(d, p, "null", 4))
        {
            token->m_Type = T_NULL;
            d->m_Ptr = p + 4;
            return;
        }
        // Comes after the three words so that it sees only leftovers. A leading dot is not
        // covered: .5 is an invalid token, while +.5 goes on to the number reader.
        if (json_is_invalid_number(d, p))
        {
            json_next_number_token(d, token);
            return;
        }
        SetError(token, d, p, "invalid token");
    }

    // Does not return. Positions are counted from 1: for [1,] the bracket has index 3, and the
    // message reads "Expected value but found T_ARR_END at character 4".
    static void json_throw_parse_error(Decoder* d, const char* expected, const json_token_t* token)
    {
        const char* found = token->m_Type == T_ERROR ? token->m_Error : json_token_type_name[token->m_Type];
        VorkanError(d->m_L, d->m_Config, "Expected %s but found %s at character %d", expected, found, (int)token->m_Index + 1);
    }

    static void json_process_value(Decoder* d, json_token_t* token);

    // Each caller lowers m_Depth again on its normal exits. After an error the count no longer
    // matters, because the whole decode is abandoned.
    static void json_enter_structure(Decoder* d, const json_token_t* token, int stack_room)
    {
        ++d->m_Depth;
        if (d->m_Depth > DECODE_MAX_DEPTH || !lua_checkstack(d->m_L, stack_room))
            VorkanError(d->m_L, d->m_Config, "Found too many nested data structures (%d) at character %d", d->m_Depth,
                        (int)token->m_Index + 1);
    }

    static void json_parse_object_context(Decoder* d, const json_token_t* open)
    {
        lua_State* L = d->m_L;
        // Three slots: the table, the pending key and its value.
        json_enter_structure(d, open, 3);
        lua_newtable(L);
        json_token_t token;
        json_next_token(d, &token);
        if (token.m_Type == T_OBJ_END)
        {
            --d->m_Depth;
            return;
        }
        for (;;)
        {
            if (token.m_Type != T_STRING)
                json_throw_parse_error(d, "object key string", &token);
            // Must happen before the next token is read, since the value may overwrite the scratch
            // buffer that holds the key.
            lua_pushlstring(L, token.m_String, token.m_StringLength);
            json_next_token(d, &token);
            if (token.m_Type != T_COLON)
                json_throw_parse_error(d, "colon", &token);
            json_next_token(d, &token);
            json_process_value(d, &token);
            // A null member is dropped along with its key. Storing nil instead would erase an
            // earlier member of the same name: {"a":1,"a":null} keeps a = 1. Between non-null
            // duplicates the last one wins.
            if (lua_isnil(L, -1))
                lua_pop(L, 2);
            else
                lua_rawset(L, -3);
            json_next_token(d, &token);
            if (token.m_Type == T_OBJ_END)
                break;
            if (token.m_Type != T_COMMA)
                json_throw_parse_error(d, "comma or object end", &token);
            // After a comma a key is required, so {"a":1,} fails at character 8 instead of ending
            // the object.
            json_next_token(d, &token);
        }
        --d->m_Depth;
    }

    static void json_parse_array_context(Decoder* d, const json_token_t* open)
    {
        lua_State* L = d->m_L;
        json_enter_structure(d, open, 2);
        lua_newtable(L);
        json_token_t token;
        json_next_token(d, &token);
        if (token.m_Type == T_ARR_END)
        {
            --d->m_Depth;
            return;
        }
        for (int i = 1;; ++i)
        {
            json_process_value(d, &token);
            // Null stores nothing, but i still advances, so later elements keep their positions:
            // [1,null,3] fills indices 1 and 3.
            if (lua_isnil(L, -1))
                lua_pop(L, 1);
            else
                lua_rawseti(L, -2, i);
            json_next_token(d, &token);
            if (token.m_Type == T_ARR_END)
                break;
            if (token.m_Type != T_COMMA)
                json_throw_parse_error(d, "comma or array end", &token);
            json_next_token(d, &token);
        }
        --d->m_Depth;
    }

    // Pushes the value that starts with token.
    static void json_process_value(Decoder* d, json_token_t* token)
    {
        lua_State* L = d->m_L;
        switch (token->m_Type)
        {
            case T_STRING:
                lua_pushlstring(L, token->m_String, token->m_StringLength);
                break;
            case T_NUMBER:
                lua_pushnumber(L, token->m_Number);
                break;
            case T_BOOLEAN:
                lua_pushboolean(L, token->m_Boolean);
                break;
            case T_OBJ_BEGIN:
                json_parse_object_context(d, token);
                break;
            case T_ARR_BEGIN:
                json_parse_array_context(d, token);
                break;
            case T_NULL:
                // Unlike nil, a null light userdata can be stored in a table, so the key or array
                // slot survives and encodes back as null.
                if (d->m_Config->m_DecodeNullAsUserdata)
                    lua_pushlightuserdata(L, 0);
                else
                    lua_pushnil(L);
                break;
            default:
                // Reached by closing brackets, commas, colons, read errors and the end of the
                // text. Empty input therefore fails with T_END at character 1.
                json_throw_parse_error(d, "value", token);
        }
    }

    // Protected section of the decoder: argument (decoder); one result.
    static int DecodeProtected(lua_State* L)
    {
        Decoder* d = (Decoder*)lua_touserdata(L, 1);
        d->m_L = L;
        // A NUL this early points to wide characters, as in [ stored as 5b 00. Without the test
        // the tokenizer would take the NUL for the end of the text. Single-byte input skips it.
        if (d->m_End - d->m_Text >= 2 && (d->m_Text[0] == 0 || d->m_Text[1] == 0))
            VorkanError(L, d->m_Config, "JSON parser does not support UTF-16 or UTF-32");
        json_token_t token;
        json_next_token(d, &token);
        json_process_value(d, &token);
        // Exactly one value is allowed; only whitespace may follow it before the end.
        json_next_token(d, &token);
        if (token.m_Type != T_END)
            json_throw_parse_error(d, "the end", &token);
        return 1;
    }

    // Returns 1 with the value pushed, or 0 with the stack unchanged and the message in the
    // caller's buffer. With raise set, a failure becomes a Lua error instead of a 0.
    int lua_json_decode(lua_State* L, const char* text, size_t length, int options_index, bool raise,
                        char* error_buffer, uint32_t error_buffer_size)
    {
        char local_error[JSON_ERROR_BUFFER_SIZE];
        if (!error_buffer)
        {
            error_buffer = local_error;
            error_buffer_size = sizeof(local_error);
        }
        json_config_t config;
        json_initialize_config(L, options_index, error_buffer, error_buffer_size, &config);

        Decoder decoder = {L, &config, text, text, text + length, 0, 0};
        decoder.m_Scratch = (char*)malloc(length + 1);
        int status;
        if (!decoder.m_Scratch)
        {
            dmStrlCpy(error_buffer, "Out of memory", error_buffer_size);
            status = LUA_ERRMEM;
        }
        else
        {
            lua_pushcfunction(L, DecodeProtected);
            lua_pushlightuserdata(L, &decoder);
            status = lua_pcall(L, 1, 1, 0);
            // Runs for success and failure alike, because lua_pcall returns in both cases. The
            // decoded strings are already Lua's own copies.
            free(decoder.m_Scratch);
            if (status != 0)
            {
                // Needed even though VorkanError has filled the buffer, as errors raised by Lua
                // itself have not. The copy has to come before the pop.
                dmStrlCpy(error_buffer, lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "Out of memory", error_buffer_size);
                lua_pop(L, 1);
            }
        }
        if (status == 0)
            return 1;
        if (raise)
        {
            char message[JSON_ERROR_BUFFER_SIZE];
            dmStrlCpy(message, error_buffer, sizeof(message));
            // The text is passed as an argument and not as the format, so a percent sign in it is
            // not interpreted.
            luaL_error(L, "%s", message);
        }
        return 0;
    }
}
