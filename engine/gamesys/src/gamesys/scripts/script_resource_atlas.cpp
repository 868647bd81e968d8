// Atlas description tables of the resource module: checking them, building
// texture sets from them and reading texture sets back into them.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include <stdlib.h>
#include <string.h>

#include <type_traits>

// Converts a Lua table of pixel geometries and animations into a serialised TextureSet, and a
// TextureSet back into such a table. On the way in, EncodeAtlasFromLua copies the table, has
// CheckAtlasArguments validate and count it, lets MakeTextureSetFromLua fill a set, saves that to
// bytes and frees it. The counts size the arrays, so the check must come first and see the same
// table. Lua uses pixels with y downwards and numbers from 1; the set uses fractions with y
// upwards and numbers from 0. Frames are laid out as one per geometry, then each animation's run.
// PushAtlas reverses the conversion, and both ways read the texture size through g_ResourceModule.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "ddf/ddf.h"
#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "gamesys/resources/res_texture.h"
#include "gamesys/scripts/script_libs.h"
#include "gamesys/scripts/script_resource_private.h"
#include "script/script.h"

namespace dmGameSystem
{
    using dmGameSystemDDF::SpriteGeometry;
    using dmGameSystemDDF::TextureSet;
    using dmGameSystemDDF::TextureSetAnimation;

    // Lua (go module) playback 0..6 to the texture set's numbering.
    static const uint32_t GO_TO_DDF_PLAYBACK[] = {0, 1, 2, 6, 3, 4, 5};
    // Must equal the number of entries in GO_TO_DDF_PLAYBACK, since it bounds both the search
    // through that table and the range check on script values.
    static const uint32_t PLAYBACK_COUNT = 7;

    // Indexes the table without a range check, so the value must already be within 0..6;
    // CheckAtlasArguments refuses others. For example 3 becomes 6 and 4 becomes 3.
    static uint32_t GameObjectPlaybackToDDFPlayback(uint32_t playback)
    {
        return GO_TO_DDF_PLAYBACK[playback];
    }

    // Searches the same table backwards, so one table serves both directions. Its entries are a
    // permutation of 0..6, so each of those values has exactly one match: 6 gives 3 and 5 gives 6.
    static uint32_t DDFPlaybackToGameObjectPlayback(uint32_t playback)
    {
        for (uint32_t i = 0; i < PLAYBACK_COUNT; ++i)
            if (GO_TO_DDF_PLAYBACK[i] == playback)
                return i;
        dmAssert(false && "unknown playback");
        return 0;
    }

    // A number table field of the table on top: keys and values numbers.
    // Returns its length; absent gives 0.
    static uint32_t CheckNumberTable(lua_State* L, const char* name, int geometry_key, uint32_t multiple)
    {
        // The field's value stays on the stack during the walk and each successful path pops it.
        // Error paths skip the pops because luaL_error does not return.
        lua_getfield(L, -1, name);
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 1);
            return 0;
        }
        luaL_checktype(L, -1, LUA_TTABLE);
        lua_pushnil(L);
        while (lua_next(L, -2))
        {
            // lua_type is used because lua_isnumber would also accept a string such as "12".
            if (lua_type(L, -2) != LUA_TNUMBER || lua_type(L, -1) != LUA_TNUMBER)
                luaL_error(L, "Entries of the %s table for geometry [%d] must be numbers at number keys", name, geometry_key);
            lua_pop(L, 1);
        }
        const uint32_t length = (uint32_t)lua_objlen(L, -1);
        lua_pop(L, 1);
        // Values come in groups, pairs for coordinates and triples for triangles. Seven vertex
        // values with a multiple of 2 leave a remainder of 1 and are refused, which lets later
        // loops read i and i + 1 together.
        if (length % multiple)
            luaL_error(L, "Uneven number of entries in %s table for geometry [%d]", name, geometry_key);
        return length;
    }

    // Absent or of the type, else the wrong-type error.
    static void CheckOptional(lua_State* L, const char* name, int type)
    {
        lua_getfield(L, -1, name);
        if (!lua_isnil(L, -1))
        {
            // TYPE_INTEGER is not a Lua type constant; it reaches the last branch by matching
            // neither of the first two.
            if (type == LUA_TBOOLEAN)
                CheckTableBoolean(L, name);
            else if (type == LUA_TNUMBER)
                CheckTableNumber(L, name);
            else
                CheckTableInteger(L, name);
        }
        lua_pop(L, 1);
    }

    // Pseudo-type for CheckOptional: an integer.
    static const int TYPE_INTEGER = -100;

    // The larger of the given size and the largest vertex coordinate
    // (component 0 for x, 1 for y) of the geometry table on top.
    static float GeometrySize(lua_State* L, const char* name, uint32_t component)
    {
        float size = (float)GetTableInteger(L, -1, name, 0);
        lua_getfield(L, -1, "vertices");
        const uint32_t length = lua_istable(L, -1) ? (uint32_t)lua_objlen(L, -1) : 0;
        float largest = size;
        // Coordinates are interleaved, so one component is every second value. With vertices {0,
        // 0, 64, 0, 64, 32}, component 0 reads keys 1, 3 and 5 and finds 64, while component 1
        // reads keys 2, 4 and 6 and finds 32.
        for (uint32_t i = component; i < length; i += 2)
        {
            lua_rawgeti(L, -1, (int)i + 1);
            const float v = (float)lua_tonumber(L, -1);
            lua_pop(L, 1);
            largest = v > largest ? v : largest;
        }
        lua_pop(L, 1);
        return largest;
    }

    // Validates the geometry table on top of the stack; key only serves the error messages.
    // MakeGeometry divides by the width and height and does not test them again, so a size of 0
    // has to be stopped here.
    static void CheckGeometry(lua_State* L, int key)
    {
        const uint32_t vertices = CheckNumberTable(L, "vertices", key, 2);
        const uint32_t uvs = CheckNumberTable(L, "uvs", key, 2);
        const uint32_t indices = CheckNumberTable(L, "indices", key, 3);
        if (uvs != vertices)
            luaL_error(L, "Geometry [%d] has %d uv values for %d vertex values; they must be as many", key, (int)uvs, (int)vertices);
        lua_getfield(L, -1, "indices");
        // Indices count vertices from 0, even though the Lua tables holding them start at key 1.
        // Eight vertex values make four vertices, so 0 to 3 pass and 4 is refused. An absent field
        // gives a count of 0 and the loop never touches the nil.
        for (uint32_t i = 1; i <= indices; ++i)
        {
            lua_rawgeti(L, -1, (int)i);
            const lua_Number index = lua_tonumber(L, -1);
            lua_pop(L, 1);
            if (index < 0 || index >= vertices / 2)
                luaL_error(L, "Index %d of geometry [%d] is outside its %d vertices", (int)index, key, (int)(vertices / 2));
        }
        lua_pop(L, 1);
        CheckOptional(L, "width", TYPE_INTEGER);
        CheckOptional(L, "height", TYPE_INTEGER);
        CheckOptional(L, "pivot_x", LUA_TNUMBER);
        CheckOptional(L, "pivot_y", LUA_TNUMBER);
        // The given size counts only when both sides are nonzero; otherwise both are worked out by
        // GeometrySize. MakeGeometry repeats this rule, and the two must stay the same or a size
        // that was never checked would be used.
        const bool sized = GetTableInteger(L, -1, "width", 0) != 0 && GetTableInteger(L, -1, "height", 0) != 0;
        if (!sized && (GeometrySize(L, "width", 0) <= 0 || GeometrySize(L, "height", 1) <= 0))
            luaL_error(L, "Geometry [%d] has a width or height of 0; give \"width\" and \"height\" or vertices beyond 0", key);
        // Only a given size needs this test, as a derived one has already been found to be above
        // 0.
        if (sized && (GetTableInteger(L, -1, "width", 0) < 0 || GetTableInteger(L, -1, "height", 0) < 0))
            luaL_error(L, "Geometry [%d] has a negative width or height", key);
    }

    // Entries 1..count of the field of the table at index must be tables.
    static void CheckDenseEntries(lua_State* L, int index, const char* name, uint32_t count)
    {
        lua_getfield(L, index, name);
        // The count is the number of entries lua_next found under number keys, so if 1..count are
        // all present there can be no others. Keys 1, 2 and 4 give a count of 3, and the missing
        // key 3 raises the error. This is what lets the building code read entries with a plain
        // counting loop.
        for (uint32_t i = 1; i <= count; ++i)
        {
            lua_rawgeti(L, -1, (int)i);
            if (!lua_istable(L, -1))
                luaL_error(L, "The %s table must hold its %d entries at keys 1 to %d", name, (int)count, (int)count);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }

    // Frames of the animation table on top, given G geometries.
    static uint32_t CheckFrames(lua_State* L, int key, uint32_t geometries)
    {
        // An explicit frames list takes precedence; frame_start and frame_end are not looked at
        // when it is present. The result is the number of frame slots the animation will take, and
        // MakeAnimation must write exactly that many.
        lua_getfield(L, -1, "frames");
        if (!lua_isnil(L, -1))
        {
            luaL_checktype(L, -1, LUA_TTABLE);
            const uint32_t length = (uint32_t)lua_objlen(L, -1);
            if (length == 0)
                luaL_error(L, "Invalid frame interval in animation [%d], animation is empty", key);
            for (uint32_t i = 1; i <= length; ++i)
            {
                lua_rawgeti(L, -1, (int)i);
                // A value that is no number is treated as 0, so the message below has an index to
                // print; the next condition rejects it either way.
                const int64_t frame = lua_isnumber(L, -1) ? dmScript::CheckInteger<int64_t>(L, -1, "frame") : 0;
                if (!lua_isnumber(L, -1) || frame < 1 || frame > (lua_Integer)geometries)
                    luaL_error(L, "Invalid frame in animation [%d], index %d is outside of geometry bounds 1..%d", key, (int)frame,
                               (int)geometries);
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
            return length;
        }
        lua_pop(L, 1);
        const lua_Integer start = GetRequiredInteger(L, -1, "frame_start");
        const lua_Integer end = GetRequiredInteger(L, -1, "frame_end");
        // The interval is half open: frame_end is one past the last geometry used. With 4
        // geometries, start 2 and end 5 is valid and gives 3 frames, for geometries 2, 3 and 4.
        // That is why end may reach the geometry count plus 1, and a start of that value then
        // fails the interval test below.
        if (start < 1 || start > (lua_Integer)geometries + 1)
            luaL_error(L, "Invalid frame_start in animation [%d], index %d is outside of geometry bounds 1..%d", key, (int)start,
                       (int)geometries);
        if (end < 1 || end > (lua_Integer)geometries + 1)
            luaL_error(L, "Invalid frame_end in animation [%d], index %d is outside of geometry bounds 1..%d", key, (int)end,
                       (int)geometries);
        if (end <= start)
            luaL_error(L, "Invalid frame interval in animation [%d], start - end = %d", key, (int)(end - start));
        return (uint32_t)(end - start);
    }

    // Raises a Lua error on bad input and otherwise returns the totals that MakeTextureSetFromLua
    // allocates by. Geometries are walked before animations because frame numbers are checked
    // against the finished geometry count.
    AtlasCounts CheckAtlasArguments(lua_State* L, int index)
    {
        const int top = lua_gettop(L);
        AtlasCounts counts = {0, 0, 0};
        lua_getfield(L, index, "geometries");
        if (!lua_isnil(L, -1))
        {
            luaL_checktype(L, -1, LUA_TTABLE);
            lua_pushnil(L);
            // lua_next needs the key left on the stack, so only the value is popped at the end of
            // each round.
            while (lua_next(L, -2))
            {
                if (lua_type(L, -2) != LUA_TNUMBER)
                    luaL_error(L, "The geometries table must be keyed by numbers");
                luaL_checktype(L, -1, LUA_TTABLE);
                CheckGeometry(L, dmScript::CheckInteger<int32_t>(L, -2, "geometries key"));
                ++counts.m_Geometries;
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);

        lua_getfield(L, index, "animations");
        if (!lua_isnil(L, -1))
        {
            luaL_checktype(L, -1, LUA_TTABLE);
            lua_pushnil(L);
            while (lua_next(L, -2))
            {
                if (lua_type(L, -2) != LUA_TNUMBER)
                    luaL_error(L, "The animations table must be keyed by numbers");
                luaL_checktype(L, -1, LUA_TTABLE);
                const int key = dmScript::CheckInteger<int32_t>(L, -2, "animations key");
                ++counts.m_Animations;
                lua_getfield(L, -1, "id");
                const int id_type = lua_type(L, -1);
                lua_pop(L, 1);
                // A number is accepted as an id because lua_tostring turns it into text when the
                // animation is made, so 7 is stored as "7".
                if (id_type != LUA_TSTRING && id_type != LUA_TNUMBER)
                    luaL_error(L, "Invalid 'id' in animations table at index [%d], either missing or wrong type", (int)counts.m_Animations);
                GetRequiredInteger(L, -1, "width");
                GetRequiredInteger(L, -1, "height");
                CheckOptional(L, "playback", TYPE_INTEGER);
                CheckOptional(L, "fps", TYPE_INTEGER);
                CheckOptional(L, "flip_vertical", LUA_TBOOLEAN);
                CheckOptional(L, "flip_horizontal", LUA_TBOOLEAN);
                lua_getfield(L, -1, "playback");
                if (!lua_isnil(L, -1))
                {
                    const int64_t playback = dmScript::CheckInteger<int64_t>(L, -1, "playback");
                    if (playback < 0 || playback >= PLAYBACK_COUNT)
                        luaL_error(L, "Invalid playback %d in animation [%d], it must be one of the go.PLAYBACK_* constants", (int)playback, key);
                }
                lua_pop(L, 1);
                counts.m_Frames += CheckFrames(L, key, counts.m_Geometries);
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
        // Each geometry also gets a frame of its own ahead of the animation frames. Four
        // geometries with animations of 3 and 2 frames make 9 frames in total.
        counts.m_Frames += counts.m_Geometries;
        if (counts.m_Geometries == 0)
            luaL_error(L, "Atlas requires at least one entry in the 'geometries' table");
        if (counts.m_Animations == 0)
            luaL_error(L, "Atlas requires at least one entry in the 'animations' table");
        // Runs after the empty cases are refused, so both fields are known to be tables here. The
        // walks above accept any number keys; this is the step that demands 1..count.
        CheckDenseEntries(L, index, "geometries", counts.m_Geometries);
        CheckDenseEntries(L, index, "animations", counts.m_Animations);
        dmAssert(top == lua_gettop(L));
        (void)top;
        return counts;
    }

    // The element type is deduced from the array's data pointer. The trailing () zeroes the
    // elements, which the code relies on for optional fields it leaves unset, such as the flip
    // flags. A count of 0 gives a null pointer, which delete[] accepts.
    template <typename T> static void AllocArray(T& array, uint32_t count)
    {
        typedef typename std::remove_pointer<decltype(array.m_Data)>::type E;
        array.m_Data = count ? new E[count]() : 0;
        array.m_ArrayCount = count;
    }

    // Element k of the field's array is the value at key k + 1.
    template <typename T> static void MakeNumberArrayFromLuaTable(lua_State* L, const char* name, T& array)
    {
        lua_getfield(L, -1, name);
        // An absent field becomes an empty array with null data.
        const uint32_t length = lua_istable(L, -1) ? (uint32_t)lua_objlen(L, -1) : 0;
        AllocArray(array, length);
        for (uint32_t k = 0; k < length; ++k)
        {
            lua_rawgeti(L, -1, (int)k + 1);
            array.m_Data[k] = (typename std::remove_pointer<decltype(array.m_Data)>::type)lua_tonumber(L, -1);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }

    // Writes the four corners of a box as u, v pairs, turning v upside down since the inputs count
    // from the top. For u 0..0.5 and v 0..0.25 the straight order is (0, 0.75), (0, 1), (0.5, 1),
    // (0.5, 0.75). The rotated order goes round the same corners but starts one further on, at (0,
    // 1).
    static void SetQuad(float* quad, float u0, float v0, float u1, float v1, bool rotated)
    {
        const float straight[8] = {u0, 1 - v1, u0, 1 - v0, u1, 1 - v0, u1, 1 - v1};
        const float turned[8] = {u0, 1 - v0, u1, 1 - v0, u1, 1 - v1, u0, 1 - v1};
        memcpy(quad, rotated ? turned : straight, sizeof(straight));
    }

    // Fills one geometry, its name hash and its quad from the table on top of the stack. The
    // number arrays are first copied as pixels and then converted in place, so each conversion
    // loop must run exactly once.
    static void MakeGeometry(lua_State* L, float texture_width, float texture_height, SpriteGeometry* g, HashValue64* name,
                             float* quad)
    {
        MakeNumberArrayFromLuaTable(L, "vertices", g->m_Vertices);
        MakeNumberArrayFromLuaTable(L, "uvs", g->m_Uvs);
        MakeNumberArrayFromLuaTable(L, "indices", g->m_Indices);
        lua_getfield(L, -1, "id");
        *name = lua_type(L, -1) == LUA_TSTRING ? dmHashString64(lua_tostring(L, -1)) : 0;
        lua_pop(L, 1);

        float w = (float)GetTableInteger(L, -1, "width", 0);
        float h = (float)GetTableInteger(L, -1, "height", 0);
        // Same rule as in CheckGeometry: one missing side causes both to be derived. Width 100
        // without a height, and vertices reaching (64, 32), gives 100 by 32, as a given side is
        // kept when it is the larger.
        if (w == 0 || h == 0)
        {
            w = GeometrySize(L, "width", 0);
            h = GeometrySize(L, "height", 1);
        }
        g->m_Width = (uint32_t)w;
        g->m_Height = (uint32_t)h;
        // Moves the origin from the top left corner to the centre and turns y upwards. In a 64 by
        // 32 geometry, (0, 0) becomes (-0.5, 0.5) and (64, 32) becomes (0.5, -0.5).
        for (uint32_t i = 0; i + 1 < g->m_Vertices.m_ArrayCount; i += 2)
        {
            g->m_Vertices.m_Data[i] = g->m_Vertices.m_Data[i] / w - 0.5f;
            g->m_Vertices.m_Data[i + 1] = 0.5f - g->m_Vertices.m_Data[i + 1] / h;
        }
        // The pivot gets the same shift and y flip as the vertices, so the default of 0.5, 0.5 is
        // stored as 0, 0.
        g->m_PivotX = (float)GetTableNumber(L, -1, "pivot_x", 0.5) - 0.5f;
        g->m_PivotY = 0.5f - (float)GetTableNumber(L, -1, "pivot_y", 0.5);
        g->m_Rotated = GetTableBoolean(L, -1, "rotated", false);

        // The box starts inside out so that the first uv pair within 0..1 replaces both its
        // minimum and its maximum.
        float u0 = 1, v0 = 1, u1 = 0, v1 = 0;
        for (uint32_t i = 0; i + 1 < g->m_Uvs.m_ArrayCount; i += 2)
        {
            // The box collects v before the flip because SetQuad does its own; the stored uv is
            // flipped here. On a texture 128 high, a v of 32 is 0.25 in the box and 0.75 in the
            // array.
            const float u = g->m_Uvs.m_Data[i] / texture_width, v = g->m_Uvs.m_Data[i + 1] / texture_height;
            u0 = u < u0 ? u : u0;
            u1 = u > u1 ? u : u1;
            v0 = v < v0 ? v : v0;
            v1 = v > v1 ? v : v1;
            g->m_Uvs.m_Data[i] = u;
            g->m_Uvs.m_Data[i + 1] = 1 - v;
        }
        SetQuad(quad, u0, v0, u1, v1, g->m_Rotated);
    }

    // Appends the animation on top of the stack to the set and takes its frames from *next_frame
    // on. It copies quads from the first slots, so every geometry must have been made beforehand.
    static void MakeAnimation(lua_State* L, TextureSet* set, uint32_t* next_frame)
    {
        // The array count doubles as the next free slot and is raised only at the end, once the
        // entry is filled.
        TextureSetAnimation& a = set->m_Animations.m_Data[set->m_Animations.m_ArrayCount];
        lua_getfield(L, -1, "id");
        // The copy is needed because Lua owns the string and may collect it after the pop.
        // FreeTextureSet releases it with free, which matches strdup.
        a.m_Id = strdup(lua_tostring(L, -1));
        lua_pop(L, 1);
        a.m_Width = (uint32_t)GetTableInteger(L, -1, "width", 0);
        a.m_Height = (uint32_t)GetTableInteger(L, -1, "height", 0);
        a.m_Fps = 30;
        a.m_Playback = dmGameSystemDDF::PLAYBACK_ONCE_FORWARD;
        a.m_Start = *next_frame;
        float* quads = (float*)set->m_TexCoords.m_Data;
        uint32_t n = *next_frame;
        lua_getfield(L, -1, "frames");
        if (lua_istable(L, -1))
        {
            const uint32_t length = (uint32_t)lua_objlen(L, -1);
            // With 4 geometries, a first animation with frames {2, 3} fills slots 4 and 5 with
            // geometry indices 1 and 2 and copies their quads, giving a start of 4 and an end of
            // 6. The end is exclusive and becomes the next animation's start.
            for (uint32_t k = 0; k < length; ++k, ++n)
            {
                lua_rawgeti(L, -1, (int)k + 1);
                const uint32_t geometry = (uint32_t)lua_tointeger(L, -1) - 1;
                lua_pop(L, 1);
                set->m_FrameIndices.m_Data[n] = geometry;
                memcpy(quads + 8 * n, quads + 8 * geometry, 8 * sizeof(float));
            }
        }
        else
        {
            // The table is at -2 because the value of the absent frames field is still on top.
            const uint32_t s = (uint32_t)GetTableInteger(L, -2, "frame_start", 1);
            const uint32_t e = (uint32_t)GetTableInteger(L, -2, "frame_end", 1);
            // Start 2 and end 5 visit geometry indices 1, 2 and 3: both bounds drop by one for
            // counting from 0, and the end stays exclusive.
            for (uint32_t geometry = s - 1; geometry < e - 1; ++geometry, ++n)
            {
                set->m_FrameIndices.m_Data[n] = geometry;
                memcpy(quads + 8 * n, quads + 8 * geometry, 8 * sizeof(float));
            }
        }
        lua_pop(L, 1);
        a.m_End = n;
        *next_frame = n;
        lua_getfield(L, -1, "playback");
        if (lua_isnumber(L, -1))
            a.m_Playback = (dmGameSystemDDF::Playback)GameObjectPlaybackToDDFPlayback((uint32_t)lua_tointeger(L, -1));
        lua_pop(L, 1);
        lua_getfield(L, -1, "fps");
        if (lua_isnumber(L, -1))
            a.m_Fps = dmScript::CheckInteger<uint32_t>(L, -1, "fps");
        lua_pop(L, 1);
        lua_getfield(L, -1, "flip_vertical");
        if (lua_isboolean(L, -1))
            a.m_FlipVertical = lua_toboolean(L, -1);
        lua_pop(L, 1);
        lua_getfield(L, -1, "flip_horizontal");
        if (lua_isboolean(L, -1))
            a.m_FlipHorizontal = lua_toboolean(L, -1);
        lua_pop(L, 1);
        ++set->m_Animations.m_ArrayCount;
    }

    // Fills *set with memory that the caller must release with FreeTextureSet. Table structure and
    // ranges are not checked again, so counts must come from CheckAtlasArguments on this same
    // table.
    void MakeTextureSetFromLua(lua_State* L, int index, HashValue64 texture_path, dmGraphics::HTexture texture, const AtlasCounts& counts,
                               TextureSet* set)
    {
        const int top = lua_gettop(L);
        // A negative index is relative to the top and would point elsewhere once values are
        // pushed, so it is made absolute first.
        if (index < 0)
            index = top + index + 1;
        memset((void*)set, 0, sizeof(*set));
        set->m_Texture = strdup("");
        set->m_TextureHash = texture_path;
        set->m_UseGeometries = 1;
        AllocArray(set->m_Geometries, counts.m_Geometries);
        AllocArray(set->m_Animations, counts.m_Animations);
        AllocArray(set->m_ImageNameHashes, counts.m_Geometries);
        AllocArray(set->m_FrameIndices, counts.m_Frames);
        // The count is in bytes: a quad is 8 floats, so 9 frames take 72 floats or 288 bytes. The
        // memory is allocated as floats, and FreeTextureSet has to cast back to that type before
        // deleting.
        set->m_TexCoords.m_Count = counts.m_Frames * 8 * sizeof(float);
        set->m_TexCoords.m_Data = (uint8_t*)new float[counts.m_Frames * 8]();
        set->m_Animations.m_ArrayCount = 0; // counts up as they are made

        const float tw = (float)dmGraphics::GetTextureWidth(g_ResourceModule.m_GraphicsContext, texture);
        const float th = (float)dmGraphics::GetTextureHeight(g_ResourceModule.m_GraphicsContext, texture);
        lua_getfield(L, index, "geometries");
        for (uint32_t i = 0; i < counts.m_Geometries; ++i)
        {
            lua_rawgeti(L, -1, (int)i + 1);
            // A texture size of 0 is replaced by 1 to keep the uv division defined.
            MakeGeometry(L, tw > 0 ? tw : 1, th > 0 ? th : 1, &set->m_Geometries.m_Data[i], &set->m_ImageNameHashes.m_Data[i],
                         (float*)set->m_TexCoords.m_Data + 8 * i);
            // The leading frames map each geometry to itself, matching the quad just written to
            // the same slot.
            set->m_FrameIndices.m_Data[i] = i;
            lua_pop(L, 1);
        }
        lua_pop(L, 1);

        uint32_t next_frame = counts.m_Geometries;
        lua_getfield(L, index, "animations");
        for (uint32_t j = 0; j < counts.m_Animations; ++j)
        {
            lua_rawgeti(L, -1, (int)j + 1);
            MakeAnimation(L, set, &next_frame);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        dmAssert(top == lua_gettop(L));
    }

    // Only for sets built by MakeTextureSetFromLua, because each release mirrors how that code
    // allocated: delete[] for arrays, free for strings. The nested arrays and ids go first, as
    // they are reached through the outer arrays. Clearing at the end leaves null pointers and zero
    // counts, so a repeated call releases nothing twice.
    void FreeTextureSet(TextureSet* set)
    {
        for (uint32_t i = 0; i < set->m_Geometries.m_ArrayCount; ++i)
        {
            delete[] set->m_Geometries.m_Data[i].m_Vertices.m_Data;
            delete[] set->m_Geometries.m_Data[i].m_Uvs.m_Data;
            delete[] set->m_Geometries.m_Data[i].m_Indices.m_Data;
        }
        for (uint32_t i = 0; i < set->m_Animations.m_ArrayCount; ++i)
            free((void*)set->m_Animations.m_Data[i].m_Id);
        delete[] set->m_Geometries.m_Data;
        delete[] set->m_Animations.m_Data;
        delete[] set->m_ImageNameHashes.m_Data;
        delete[] set->m_FrameIndices.m_Data;
        delete[] (float*)set->m_TexCoords.m_Data;
        free((void*)set->m_Texture);
        memset((void*)set, 0, sizeof(*set));
    }

    // The fields of the atlas table and its entries.
    static const char* const ATLAS_FIELDS[] = {
        "texture",
        "geometries",
        "animations",
        "id",
        "width",
        "height",
        "pivot_x",
        "pivot_y",
        "rotated",
        "vertices",
        "uvs",
        "indices",
        "frame_start",
        "frame_end",
        "frames",
        "playback",
        "fps",
        "flip_vertical",
        "flip_horizontal",
        0,
    };

    void EncodeAtlasFromLua(lua_State* L, HResourceFactory factory, dmArray<uint8_t>* bytes)
    {
        // Read once, before the texture is resolved: no code of the script
        // runs after it, and the set is made from what was checked.
        dmScript::CopyArgumentTable(L, 2, ATLAS_FIELDS);
        // Puts the copy in the argument's place, so that the reads at index 2 below use it.
        lua_replace(L, 2);
        lua_getfield(L, 2, "texture");
        const HashValue64 texture_path = dmScript::CheckHashOrString(L, -1);
        lua_pop(L, 1);
        TextureResource* texture = (TextureResource*)CheckResource(L, factory, texture_path, "texturec");
        // The check comes before the set is built, so the errors it raises occur while there is no
        // set to free.
        const AtlasCounts counts = CheckAtlasArguments(L, 2);
        TextureSet set;
        MakeTextureSetFromLua(L, 2, texture_path, texture->m_Texture, counts, &set);
        // Serialising writes the contents into bytes, so the set can be freed straight afterwards.
        const dmDDF::Result saved = dmDDF::SaveMessageToArray(&set, TextureSet::m_DDFDescriptor, *bytes);
        dmAssert(saved == dmDDF::DDF_RESULT_OK);
        (void)saved;
        FreeTextureSet(&set);
    }

    // Leaves one new table on the stack, undoing the arithmetic of MakeGeometry. In a 64 by 32
    // geometry the stored vertex (0.5, -0.5) comes back as (64, 32). The geometry's id is not
    // among the fields written.
    static void PushGeometry(lua_State* L, const SpriteGeometry& g, float tw, float th)
    {
        // The loops below read values in pairs, so an odd count would run past the end of the
        // array.
        dmAssert(g.m_Vertices.m_ArrayCount % 2 == 0 && g.m_Uvs.m_ArrayCount % 2 == 0 && g.m_Indices.m_ArrayCount % 3 == 0);
        const float w = (float)g.m_Width, h = (float)g.m_Height;
        lua_newtable(L);
        dmScript::SetField(L, "width", w);
        dmScript::SetField(L, "height", h);
        dmScript::SetField(L, "pivot_x", g.m_PivotX + 0.5f);
        dmScript::SetField(L, "pivot_y", 1.0f - (g.m_PivotY + 0.5f));
        dmScript::SetField(L, "rotated", g.m_Rotated);
        lua_createtable(L, (int)g.m_Vertices.m_ArrayCount, 0);
        for (uint32_t i = 0; i < g.m_Vertices.m_ArrayCount; i += 2)
        {
            lua_pushnumber(L, (g.m_Vertices.m_Data[i] + 0.5f) * w);
            lua_rawseti(L, -2, (int)i + 1);
            lua_pushnumber(L, (0.5f - g.m_Vertices.m_Data[i + 1]) * h);
            lua_rawseti(L, -2, (int)i + 2);
        }
        lua_setfield(L, -2, "vertices");
        lua_createtable(L, (int)g.m_Uvs.m_ArrayCount, 0);
        for (uint32_t i = 0; i < g.m_Uvs.m_ArrayCount; i += 2)
        {
            lua_pushnumber(L, g.m_Uvs.m_Data[i] * tw);
            lua_rawseti(L, -2, (int)i + 1);
            lua_pushnumber(L, (1.0f - g.m_Uvs.m_Data[i + 1]) * th);
            lua_rawseti(L, -2, (int)i + 2);
        }
        lua_setfield(L, -2, "uvs");
        lua_createtable(L, (int)g.m_Indices.m_ArrayCount, 0);
        for (uint32_t i = 0; i < g.m_Indices.m_ArrayCount; ++i)
        {
            lua_pushnumber(L, g.m_Indices.m_Data[i]);
            lua_rawseti(L, -2, (int)i + 1);
        }
        lua_setfield(L, -2, "indices");
    }

    void PushAtlas(lua_State* L, const TextureSet* set, dmGraphics::HTexture texture)
    {
        lua_newtable(L);
        // A path hash is preferred; a set without one reports its texture as a string.
        if (set->m_TextureHash)
        {
            dmScript::PushHash(L, set->m_TextureHash);
            lua_setfield(L, -2, "texture");
        }
        else
            dmScript::SetField(L, "texture", set->m_Texture ? set->m_Texture : "");

        lua_createtable(L, (int)set->m_Animations.m_ArrayCount, 0);
        for (uint32_t k = 0; k < set->m_Animations.m_ArrayCount; ++k)
        {
            const TextureSetAnimation& a = set->m_Animations.m_Data[k];
            lua_newtable(L);
            dmScript::SetField(L, "id", a.m_Id);
            dmScript::SetField(L, "width", a.m_Width);
            dmScript::SetField(L, "height", a.m_Height);
            dmScript::SetField(L, "fps", a.m_Fps);
            // Guards the lookup that follows, which has a match only for values 0..6.
            dmAssert((uint32_t)a.m_Playback < PLAYBACK_COUNT);
            dmScript::SetField(L, "playback", DDFPlaybackToGameObjectPlayback(a.m_Playback));
            dmScript::SetField(L, "flip_horizontal", a.m_FlipHorizontal != 0);
            dmScript::SetField(L, "flip_vertical", a.m_FlipVertical != 0);
            lua_newtable(L);
            // Frames are always written as an explicit list, even if the animation was described
            // by frame_start and frame_end. Geometry indices go back to counting from 1, and list
            // keys start at 1 whatever the animation's first slot. The second bound stops at the
            // end of the index array if the animation claims more.
            for (uint32_t f = a.m_Start; f < a.m_End && f < set->m_FrameIndices.m_ArrayCount; ++f)
            {
                lua_pushnumber(L, set->m_FrameIndices.m_Data[f] + 1);
                lua_rawseti(L, -2, (int)(f - a.m_Start + 1));
            }
            lua_setfield(L, -2, "frames");
            lua_rawseti(L, -2, (int)k + 1);
        }
        lua_setfield(L, -2, "animations");

        // Without a texture the size is taken as 0, so all finite uvs come out as 0 while vertices
        // and sizes are unaffected.
        const float tw = texture ? (float)dmGraphics::GetTextureWidth(g_ResourceModule.m_GraphicsContext, texture) : 0.0f;
        const float th = texture ? (float)dmGraphics::GetTextureHeight(g_ResourceModule.m_GraphicsContext, texture) : 0.0f;
        lua_createtable(L, (int)set->m_Geometries.m_ArrayCount, 0);
        for (uint32_t k = 0; k < set->m_Geometries.m_ArrayCount; ++k)
        {
            PushGeometry(L, set->m_Geometries.m_Data[k], tw, th);
            lua_rawseti(L, -2, (int)k + 1);
        }
        lua_setfield(L, -2, "geometries");
    }
}
