// The label module: the text of label components and the inline objects of
// their laid-out text.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/scripts/script_label.h"

#include <stdint.h>
#include <string.h>

// Lets scripts change a label's text, read it back, and list the sprites and links placed inside
// its laid-out text. Writing goes through a message posted to the component's URL, while the two
// readers resolve the component and query it directly. The text setter and getter each log a
// deprecation warning on first use. Registration must come before the first call, as it computes
// the hash by which sprites are told from links.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "dlib/message.h"
#include "gameobject/gameobject_script.h"
#include "gamesys/components/comp_label.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/label_ddf.h"
#include "script/script.h"

namespace dmGameSystem
{
    // Set in ScriptLabelRegister and compared with each object's type in Label_GetLayoutObjects.
    static HashValue64 g_SpriteHash = 0;
    // One flag per deprecated function, shared by all scripts, so a call made every frame does not
    // flood the log.
    static bool g_SetTextWarned = false;
    static bool g_GetTextWarned = false;

    static void WarnDeprecated(bool* warned, const char* function, const char* replacement)
    {
        if (*warned)
            return;
        *warned = true;
        dmLogWarning("Function '%s.%s' is deprecated. Please use '%s.%s' instead.", "label", function, "go", replacement);
    }

    // Resolves argument 1 to the label component itself. Label_SetText does not use it, since it
    // only needs the URL to post to.
    static LabelComponent* CheckLabel(lua_State* L)
    {
        CheckGoInstance(L);
        LabelComponent* component = 0;
        dmScript::GetComponentFromLua(L, 1, "labelc", 0, (void**)&component, 0);
        return component;
    }

    // The payload is one block: the message struct, then the text with its zero. The text is
    // posted, not set here.
    static int Label_SetText(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        WarnDeprecated(&g_SetTextWarned, "set_text", "set");
        CheckGoInstance(L);
        size_t length = 0;
        const char* text = luaL_checklstring(L, 2, &length);
        const uint32_t offset = sizeof(dmGameSystemDDF::SetText);
        // A text of 5 bytes needs offset + 5 + 1. The limit is on this sum, so the longest text is
        // shorter than LABEL_MAX_MESSAGE_SIZE.
        const size_t size = offset + length + 1;
        if (size > LABEL_MAX_MESSAGE_SIZE)
            return DM_LUA_ERROR("The label string is too long: %u (max is message size %u)", (unsigned)size, LABEL_MAX_MESSAGE_SIZE);
        // The size check above must come first: it is what keeps the copy inside this fixed array.
        uint8_t payload[LABEL_MAX_MESSAGE_SIZE];
        dmGameSystemDDF::SetText* message = (dmGameSystemDDF::SetText*)payload;
        // The field carries the text's distance from the payload's start, not an address, because
        // an address in this stack array would mean nothing to the receiver.
        message->m_Text = (const char*)(uintptr_t)offset;
        // Lua strings end in a zero beyond their length, so length + 1 copies the terminator too.
        memcpy(payload + offset, text, length + 1);
        dmMessage::URL receiver, sender;
        dmScript::ResolveURL(L, 1, &receiver, &sender);
        const dmDDF::Descriptor* descriptor = dmGameSystemDDF::SetText::m_DDFDescriptor;
        if (PostDDF(&sender, &receiver, descriptor, payload, (uint32_t)size) != dmMessage::MESSAGE_RESULT_OK)
            return DM_LUA_ERROR("Failed to send label string as message!");
        return 0;
    }

    static int Label_GetText(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        WarnDeprecated(&g_GetTextWarned, "get_text", "get");
        const char* text = CompLabelGetText(CheckLabel(L));
        lua_pushstring(L, text ? text : "");
        return 1;
    }

    // The layout keeps the attributes of its objects in one array; an object names its slice by
    // first index and count. With first 3 and count 2, entries 3 and 4 are read. Names and values
    // are offset and length pairs into the source text.
    static void PushAttributes(lua_State* L, TextLayout* layout, const TextLayoutObject& object)
    {
        const TextLayoutObjectAttribute* attributes = TextLayoutGetObjectAttributes(layout);
        const char* source = TextLayoutGetObjectSource(layout);
        lua_newtable(L);
        for (uint32_t i = 0; i < object.m_AttributeCount; ++i)
        {
            const TextLayoutObjectAttribute& a = attributes[object.m_FirstAttribute + i];
            // An attribute without a name is stored under "value"; if several share a key, the
            // last one stays.
            if (a.m_NameLength)
                lua_pushlstring(L, source + a.m_NameOffset, a.m_NameLength);
            else
                lua_pushstring(L, "value");
            lua_pushlstring(L, source + a.m_ValueOffset, a.m_ValueLength);
            lua_rawset(L, -3);
        }
        lua_setfield(L, -2, "attributes");
    }

    static int Label_GetLayoutObjects(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        LabelComponent* component = CheckLabel(L);
        TextLayout* layout = CompLabelGetTextLayout(component);
        lua_newtable(L);
        // A label without a layout gives an empty table, not nil.
        if (!layout)
            return 1;
        const uint32_t count = TextLayoutGetObjectCount(layout);
        const TextLayoutObject* objects = TextLayoutGetObjects(layout);
        for (uint32_t i = 0; i < count; ++i)
        {
            const TextLayoutObject& object = objects[i];
            lua_newtable(L);
            // Every type other than the sprite hash is reported as "link".
            dmScript::SetField(L, "type", object.m_Type == g_SpriteHash ? "sprite" : "link");
            dmScript::PushHash(L, object.m_Id);
            lua_setfield(L, -2, "id");
            dmScript::SetField(L, "text_offset", object.m_TextStart);
            dmScript::SetField(L, "text_length", object.m_TextLength);
            dmScript::SetField(L, "width", object.m_Width);
            dmScript::SetField(L, "height", object.m_Height);
            float x = 0.0f, y = 0.0f;
            CompLabelGetLayoutObjectPosition(component, layout, &object, &x, &y);
            dmScript::SetField(L, "x", x);
            dmScript::SetField(L, "y", y);
            PushAttributes(L, layout, object);
            // Lua arrays start at 1, so object 0 is stored at index 1.
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    static const luaL_Reg LABEL_FUNCTIONS[] = {
        {"set_text", Label_SetText},
        {"get_text", Label_GetText},
        {"get_layout_objects", Label_GetLayoutObjects},
        {0, 0},
    };

    void ScriptLabelRegister(const ScriptLibContext& context)
    {
        g_SpriteHash = dmHashString64("sprite");
        RegisterScriptModule(context.m_LuaState, "label", LABEL_FUNCTIONS, 0, 0);
    }

    void ScriptLabelFinalize(const ScriptLibContext&)
    {
    }
}
