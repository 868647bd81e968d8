// The tilemap module: cells, layers and bounds of tile map components; tile
// and layer changes go to the game object's components too, so that a
// collision object on the same grid follows.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/scripts/script_tilemap.h"

#include <stdlib.h>
#include <string.h>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "extension/extension.h"
#include "gamesys/components/comp_tilegrid.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/physics_ddf.h"
#include "gamesys/tile_ddf.h"
#include "script/script.h"

namespace dmGameSystem
{
    // What GetLayerIndex is compared with for a name that the grid lacks; TileMap_Get also uses it
    // to mark a cell outside the grid.
    static const uint32_t NO_LAYER = 0xFFFFFFFF;
    // Coordinates and masks past it are refused before any arithmetic on them.
    static const int64_t COORDINATE_LIMIT = (int64_t)1 << 53;

    // What the layer functions work on, filled by CheckTarget: the component for direct changes to
    // its cells, the URL for messages to its game object.
    struct TileMapTarget
    {
        TileGridComponent* m_Component;
        dmMessage::URL     m_URL;
        uint32_t           m_Layer;
    };

    // The component of argument 1 and the layer of argument 2.
    static void CheckTarget(lua_State* L, TileMapTarget* target)
    {
        target->m_Component = 0;
        dmScript::GetComponentFromLua(L, 1, "tilemapc", 0, (void**)&target->m_Component, &target->m_URL);
        const HashValue64 layer = dmScript::CheckHashOrString(L, 2);
        target->m_Layer = GetLayerIndex(&target->m_Component->m_Cells, layer);
        // Only logged here, because the callers answer differently: set_tile returns false, the
        // getters return nil and set_visible raises an error. Each must test m_Layer before using
        // it as an index.
        if (target->m_Layer == NO_LAYER)
            dmLogError("Could not find layer '%s'.", dmHashReverseSafe64(layer));
    }

    // The cell of the 1-based tile coordinates at arguments 3 and 4; false outside the grid.
    static bool CheckCell(lua_State* L, const TileGridCells* cells, int* cx, int* cy)
    {
        const int64_t x = dmScript::CheckIntegerInRange(L, 3, -COORDINATE_LIMIT, COORDINATE_LIMIT);
        const int64_t y = dmScript::CheckIntegerInRange(L, 4, -COORDINATE_LIMIT, COORDINATE_LIMIT);
        int min_x, min_y, w, h;
        GetTileGridBounds(cells, &min_x, &min_y, &w, &h);
        // Compared in 64 bits, so large arguments cannot wrap into the grid. With min_x -2 and w 5
        // the valid x run from -1 to 3: x = 3 gives 3 - 1 + 2 = 4, which is below 5, while x = 4
        // gives 5 and is refused.
        if (x - 1 - min_x < 0 || y - 1 - min_y < 0 || x - 1 - min_x >= w || y - 1 - min_y >= h)
            return false;
        // The narrowing to int is harmless only because the test above has bounded both values.
        GetTileGridCellCoord(cells, (int)(x - 1), (int)(y - 1), *cx, *cy);
        return true;
    }

    // To every component of the tile map's game object.
    template <typename T> static void PostToObject(lua_State* L, const dmMessage::URL& component, const T& msg)
    {
        dmMessage::URL sender;
        if (!dmScript::GetURL(L, &sender))
        {
            luaL_error(L, "tilemap.set_tile is not available from this script-type.");
            return;
        }
        // The copy keeps the socket and path of the component's URL; clearing the fragment widens
        // the address from the component to its whole object.
        dmMessage::URL receiver = component;
        receiver.m_Fragment = 0;
        const dmMessage::Result r = PostDDF(&sender, &receiver, T::m_DDFDescriptor, &msg, sizeof(msg));
        if (r != dmMessage::MESSAGE_RESULT_OK)
            dmLogError("Could not send %s to components, result: %d.", T::m_DDFDescriptor->m_Name, (int)r);
    }

    // Works through a message alone, without looking up the component as the other functions do.
    static int TileMap_ResetConstant(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        CheckGoInstance(L);
        dmMessage::URL receiver, sender;
        dmScript::ResolveURL(L, 1, &receiver, &sender);
        dmGameSystemDDF::ResetConstantTileMap msg;
        msg.m_NameHash = dmScript::CheckHashOrString(L, 2);
        PostDDF(&sender, &receiver, dmGameSystemDDF::ResetConstantTileMap::m_DDFDescriptor, &msg, sizeof(msg));
        return 0;
    }

    // Writes the cell directly, then posts the same change as a grid shape message. An unknown
    // layer or a cell outside the grid gives false, while a tile index or bitmask that is refused
    // raises an error.
    static int TileMap_SetTile(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const int top = lua_gettop(L);
        TileMapTarget target;
        CheckTarget(L, &target);
        if (target.m_Layer == NO_LAYER)
        {
            lua_pushboolean(L, 0);
            return 1;
        }
        TileGridCells* cells = &target.m_Component->m_Cells;
        const int64_t tile = dmScript::CheckInteger<int64_t>(L, 5);
        // Tiles are 1-based and the count itself is valid: with 16 tiles, 0 to 16 pass. The value
        // less one is used below, so 16 becomes index 15 and 0 becomes 0xFFFFFFFF.
        if (tile < 0 || tile > (int64_t)GetTileCount(target.m_Component))
            return DM_LUA_ERROR("tilemap.set_tile called with out-of-range tile index (%f)", (double)tile);
        int cx = 0, cy = 0;
        if (!CheckCell(L, cells, &cx, &cy))
        {
            dmLogError("Could not set the tile since the supplied tile was out of range.");
            lua_pushboolean(L, 0);
            return 1;
        }
        uint8_t mask = 0;
        // Exactly six arguments with a number last select the bitmask form. With seven arguments,
        // or any other type, arguments 6 and 7 are read as the horizontal and vertical flip.
        if (top == 6 && lua_type(L, 6) == LUA_TNUMBER)
        {
            // The rotation constants may be negative, so the sign is dropped: ROTATE_180 is -3 and
            // gives 3, the bits of H_FLIP and V_FLIP together. The range check also keeps llabs
            // away from the one value it cannot negate.
            const int64_t bits = llabs(dmScript::CheckIntegerInRange(L, 6, -COORDINATE_LIMIT, COORDINATE_LIMIT));
            if (bits & 0xF8)
                return DM_LUA_ERROR("tilemap.set_tile called with wrong tranformation bitmask (tile: %f)", (double)tile);
            mask = (uint8_t)bits;
        }
        else
        {
            // Lua truth applies, so a 0 passed here in the seven-argument form counts as true;
            // missing arguments count as false.
            mask = (uint8_t)((lua_toboolean(L, 6) ? TILE_FLIP_H : 0) | (lua_toboolean(L, 7) ? TILE_FLIP_V : 0));
        }
        SetTileGridTile(cells, target.m_Layer, cx, cy, (uint32_t)(tile - 1), mask & 7);
        dmPhysicsDDF::SetGridShapeHull msg;
        // The layer index doubles as the index of the grid shape, here and in TileMap_SetVisible.
        msg.m_Shape = target.m_Layer;
        msg.m_Row = (uint32_t)cy;
        msg.m_Column = (uint32_t)cx;
        msg.m_Hull = (uint32_t)(tile - 1);
        msg.m_FlipHorizontal = (mask & TILE_FLIP_H) ? 1 : 0;
        msg.m_FlipVertical = (mask & TILE_FLIP_V) ? 1 : 0;
        msg.m_Rotate90 = (mask & TILE_ROTATE_90) ? 1 : 0;
        PostToObject(L, target.m_URL, msg);
        lua_pushboolean(L, 1);
        return 1;
    }

    // get_tile and get_tile_info.
    static int TileMap_Get(lua_State* L, bool info)
    {
        DM_LUA_STACK_CHECK(L, 1);
        TileMapTarget target;
        CheckTarget(L, &target);
        int cx = 0, cy = 0;
        // With an unknown layer the coordinates are not checked at all, so bad ones raise no error
        // and the result is nil.
        if (target.m_Layer != NO_LAYER && !CheckCell(L, &target.m_Component->m_Cells, &cx, &cy))
        {
            dmLogError("Could not get the tile since the supplied tile was out of range.");
            // Lets a cell outside the grid share the nil return of an unknown layer.
            target.m_Layer = NO_LAYER;
        }
        if (target.m_Layer == NO_LAYER)
        {
            lua_pushnil(L);
            return 1;
        }
        const TileGridCells* cells = &target.m_Component->m_Cells;
        const uint16_t tile = GetTileGridTile(cells, target.m_Layer, cx, cy);
        if (!info)
        {
            lua_pushinteger(L, tile);
            return 1;
        }
        const uint8_t mask = GetTileTransformMask(cells, target.m_Layer, cx, cy);
        lua_newtable(L);
        dmScript::SetField(L, "index", tile);
        dmScript::SetField(L, "h_flip", (mask & TILE_FLIP_H) != 0);
        dmScript::SetField(L, "v_flip", (mask & TILE_FLIP_V) != 0);
        dmScript::SetField(L, "rotate_90", (mask & TILE_ROTATE_90) != 0);
        return 1;
    }

    static int TileMap_GetTile(lua_State* L)
    {
        return TileMap_Get(L, false);
    }

    static int TileMap_GetTileInfo(lua_State* L)
    {
        return TileMap_Get(L, true);
    }

    // Builds a table of rows, each a table of tiles, keyed by the same 1-based coordinates that
    // get_tile takes, so tiles[y][x] matches get_tile for that x and y.
    static int TileMap_GetTiles(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        TileMapTarget target;
        CheckTarget(L, &target);
        if (target.m_Layer == NO_LAYER)
        {
            lua_pushnil(L);
            return 1;
        }
        const TileGridCells* cells = &target.m_Component->m_Cells;
        int min_x, min_y, w, h;
        GetTileGridBounds(cells, &min_x, &min_y, &w, &h);
        lua_createtable(L, h, 0);
        for (int cy = 0; cy < h; ++cy)
        {
            lua_createtable(L, w, 0);
            for (int cx = 0; cx < w; ++cx)
            {
                lua_pushinteger(L, GetTileGridTile(cells, target.m_Layer, cx, cy));
                // Keys follow the bounds instead of starting at 1: with min_x -2 and w 3 they are
                // -1, 0 and 1. Lua's length operator and ipairs therefore do not suit such a
                // table.
                lua_rawseti(L, -2, min_x + 1 + cx);
            }
            lua_rawseti(L, -2, min_y + 1 + cy);
        }
        return 1;
    }

    static int TileMap_GetBounds(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 4);
        TileGridComponent* component = 0;
        dmScript::GetComponentFromLua(L, 1, "tilemapc", 0, (void**)&component, 0);
        int min_x, min_y, w, h;
        GetTileGridBounds(&component->m_Cells, &min_x, &min_y, &w, &h);
        // Adding 1 turns the grid's 0-based minimum into script coordinates; width and height are
        // counts and stay as they are. The last column is thus x + w - 1.
        lua_pushinteger(L, min_x + 1);
        lua_pushinteger(L, min_y + 1);
        lua_pushinteger(L, w);
        lua_pushinteger(L, h);
        return 4;
    }

    static int TileMap_SetVisible(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        TileMapTarget target;
        CheckTarget(L, &target);
        if (target.m_Layer == NO_LAYER)
            return DM_LUA_ERROR("Could not find layer '%s'.", dmHashReverseSafe64(dmScript::CheckHashOrString(L, 2)));
        // A missing third argument counts as false and hides the layer.
        const bool visible = lua_toboolean(L, 3) != 0;
        SetLayerVisible(&target.m_Component->m_Cells, target.m_Layer, visible);
        dmPhysicsDDF::EnableGridShapeLayer msg;
        msg.m_Shape = target.m_Layer;
        msg.m_Enable = visible ? 1 : 0;
        PostToObject(L, target.m_URL, msg);
        return 0;
    }

    static const luaL_Reg TILEMAP_FUNCTIONS[] = {
        {"reset_constant", TileMap_ResetConstant},
        {"set_tile", TileMap_SetTile},
        {"get_tile", TileMap_GetTile},
        {"get_tile_info", TileMap_GetTileInfo},
        {"get_tiles", TileMap_GetTiles},
        {"get_bounds", TileMap_GetBounds},
        {"set_visible", TileMap_SetVisible},
        {0, 0},
    };

    void ScriptTileMapRegister(const ScriptLibContext& context)
    {
        // The negative rotations let a flip be added to them: H_FLIP + ROTATE_180 is 1 - 3 = -2,
        // which set_tile reads as 2, the same as V_FLIP. The count passed below must match the
        // number of entries.
        static const ScriptConstant constants[] = {
            {"H_FLIP", 1}, {"V_FLIP", 2}, {"ROTATE_90", 4}, {"ROTATE_180", -3}, {"ROTATE_270", -7},
        };
        RegisterScriptModule(context.m_LuaState, "tilemap", TILEMAP_FUNCTIONS, constants, 5);
    }

    // Run by the extension system. Only the Lua state is filled in, which is all that
    // ScriptTileMapRegister reads from the context.
    static ExtensionResult ScriptTileMapInitialize(ExtensionParams* params)
    {
        ScriptLibContext context = {};
        context.m_LuaState = params->m_L;
        ScriptTileMapRegister(context);
        return EXTENSION_RESULT_OK;
    }
}

// Storage for the extension's descriptor, static so that it outlives the call that registers it.
static ExtensionDescBuffer g_ScriptTileMapDesc;

// Only registers the extension; the Lua module is created when ScriptTileMapInitialize runs.
void ScriptLibTileMap()
{
    ExtensionRegister(&g_ScriptTileMapDesc, sizeof(g_ScriptTileMapDesc), "ScriptTileMap", 0, 0,
                      dmGameSystem::ScriptTileMapInitialize, 0, 0, 0);
}
