// Whole numbers from Lua, range-checked as 64-bit values before narrowing.

#include "script/script.h"

#include <inttypes.h>
#include <math.h>
#include <stdio.h>

namespace dmScript
{
    // Turns Lua numbers into 64-bit integers within a caller's bounds. ToIntegerInRange only
    // classifies, and writes out on INTEGER_OK alone; CheckIntegerInRange turns its other results
    // into Lua errors. With bounds 0 to 255, 3.5 and NaN are not whole and 300 is out of range.
    IntegerCheck ToIntegerInRange(lua_Number value, int64_t min, int64_t max, int64_t* out)
    {
        if (!isfinite(value) || value != floor(value))
            return INTEGER_NOT_WHOLE;
        // -2^63 and 2^63 are exact doubles; every whole double between converts.
        if (value < -9223372036854775808.0 || value >= 9223372036854775808.0)
            return INTEGER_OUT_OF_RANGE;
        const int64_t v = (int64_t)value;
        if (v < min || v > max)
            return INTEGER_OUT_OF_RANGE;
        *out = v;
        return INTEGER_OK;
    }

    int64_t CheckIntegerInRange(lua_State* L, int index, int64_t min, int64_t max, const char* name)
    {
        // lua_tonumber gives 0 for a value that is not a number, so the test below must raise
        // before that 0 is used.
        const lua_Number value = name ? lua_tonumber(L, index) : luaL_checknumber(L, index);
        if (name && !lua_isnumber(L, index))
            luaL_error(L, "%s: number expected, got %s", name, luaL_typename(L, index));
        int64_t v = 0;
        const IntegerCheck check = ToIntegerInRange(value, min, max, &v);
        if (check == INTEGER_OK)
            return v;
        char text[160];
        if (check == INTEGER_NOT_WHOLE)
            snprintf(text, sizeof(text), "integer expected, got %.17g", value);
        else
            snprintf(text, sizeof(text), "integer between %" PRId64 " and %" PRId64 " expected, got %.17g", min, max, value);
        // Both calls leave by a Lua error, so the return after them is never reached.
        if (name)
            luaL_error(L, "%s: %s", name, text);
        else
            luaL_argerror(L, index, text);
        return 0;
    }
}
