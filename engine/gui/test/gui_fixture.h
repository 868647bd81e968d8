/*
 * Sets up a Lua script context, a GUI context and one scene before each test and takes them down
 * afterwards. Tests load a script into the scene or run a Lua chunk with the scene as instance.
 * The texture callbacks given to the scene only record what they get in the static list
 * g_Textures. For drawing, CapturedRender hands itself to RenderScene as context, and its static
 * callback copies the arrays so that they can be checked after the call.
 */
#ifndef DM_GUI_TEST_FIXTURE_H
#define DM_GUI_TEST_FIXTURE_H

#include <string.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "dlib/hash.h"
#include "gui/gui.h"
#include "script/lua_source_ddf.h"

// A script context, the GUI context and one scene, 800 x 600 reference in
// a window of the same size unless a test changes it.
class GuiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first because only names hashed after this can be turned back into text.
        dmHashEnableReverseHash(true);
        m_ScriptContext = dmScript::NewContext(dmScript::ContextParams());
        dmScript::Initialize(m_ScriptContext);
        L = dmScript::GetLuaState(m_ScriptContext);
        dmGui::NewContextParams params;
        dmGui::SetDefaultNewContextParams(&params);
        params.m_ScriptContext = m_ScriptContext;
        params.m_PhysicalWidth = 800;
        params.m_PhysicalHeight = 600;
        params.m_DefaultProjectWidth = 800;
        params.m_DefaultProjectHeight = 600;
        m_Context = dmGui::NewContext(&params);
        dmGui::SetDefaultNewSceneParams(&m_SceneParams);
        m_SceneParams.m_MaxNodes = 64;
        m_SceneParams.m_MaxAnimations = 128;
        m_SceneParams.m_NewTextureResourceCallback = FakeNewTexture;
        m_SceneParams.m_DeleteTextureResourceCallback = FakeDeleteTexture;
        m_SceneParams.m_SetTextureResourceCallback = FakeSetTexture;
        // The list is static and outlives a test, so each one starts it empty.
        g_Textures.clear();
        m_Scene = dmGui::NewScene(m_Context, &m_SceneParams);
        m_Script = 0;
    }

    // Goes against the order of SetUp: scene and script first, then the GUI context, and the
    // script context last, since the others are built on it.
    void TearDown() override
    {
        DeleteScene();
        dmGui::DeleteContext(m_Context, m_ScriptContext);
        dmScript::Finalize(m_ScriptContext);
        dmScript::DeleteContext(m_ScriptContext);
    }

    // A test may call this itself; the pointers are set to null, so the second call from TearDown
    // does nothing. The scene goes before the script it uses.
    void DeleteScene()
    {
        if (m_Scene)
        {
            dmGui::FinalScene(m_Scene);
            dmGui::DeleteScene(m_Scene);
            m_Scene = 0;
        }
        if (m_Script)
        {
            dmGui::DeleteScript(m_Script);
            m_Script = 0;
        }
    }

    // Loads the source as the scene's script.
    dmGui::Result SetScript(const std::string& source, const char* filename = "test.gui_script")
    {
        // Created once and reused, so a second call loads its source into the same script.
        if (!m_Script)
            m_Script = dmGui::NewScript(m_Context);
        dmLuaDDF::LuaSource lua;
        memset(&lua, 0, sizeof(lua));
        lua.m_Script.m_Data = (uint8_t*)source.data();
        lua.m_Script.m_Count = (uint32_t)source.size();
        lua.m_Filename = filename;
        dmGui::Result r = dmGui::SetScript(m_Script, &lua);
        dmGui::SetSceneScript(m_Scene, m_Script);
        return r;
    }

    // Runs a chunk with the scene as the running instance; true when it ran.
    bool RunInScene(const std::string& chunk)
    {
        int top = lua_gettop(L);
        bool ok = luaL_loadstring(L, chunk.c_str()) == 0;
        if (ok)
        {
            // SetInstance pops the instance, which leaves the chunk on top for PCall. The nil
            // after the run clears it again, so that later code does not see this scene.
            lua_rawgeti(L, LUA_REGISTRYINDEX, InstanceReference());
            dmScript::SetInstance(L);
            ok = dmScript::PCall(L, 0, 0) == 0;
            lua_pushnil(L);
            dmScript::SetInstance(L);
        }
        else
        {
            // Only a load error is kept here; a chunk that fails while running gives just false.
            m_LastError = lua_tostring(L, -1);
        }
        lua_settop(L, top);
        return ok;
    }

    int InstanceReference();

    // Fake texture resources: live ones in g_Textures, with their last data.
    struct FakeTexture
    {
        HashValue64          m_Id;
        uint32_t             m_Width, m_Height;
        std::vector<uint8_t> m_Data;
    };
    // Static because the callbacks are plain functions with no pointer to the fixture.
    static std::vector<FakeTexture*> g_Textures;

    static void* FakeNewTexture(dmGui::HScene, HashValue64 id, uint32_t w, uint32_t h, int32_t, int32_t, const void* data, uint32_t size)
    {
        // Copies the bytes, so they can be checked after the caller's buffer is gone. The returned
        // pointer is the key FakeDeleteTexture searches for.
        FakeTexture* t = new FakeTexture{id, w, h, std::vector<uint8_t>((const uint8_t*)data, (const uint8_t*)data + size)};
        g_Textures.push_back(t);
        return t;
    }

    static void FakeDeleteTexture(dmGui::HScene, HashValue64, void* texture)
    {
        for (size_t i = 0; i < g_Textures.size(); ++i)
        {
            if (g_Textures[i] == texture)
            {
                delete g_Textures[i];
                g_Textures.erase(g_Textures.begin() + i);
                return;
            }
        }
    }

    // Matches by id and not by pointer; with no match nothing changes.
    static void FakeSetTexture(dmGui::HScene, HashValue64 id, uint32_t w, uint32_t h, int32_t, int32_t, const void* data, uint32_t size)
    {
        for (FakeTexture* t : g_Textures)
        {
            if (t->m_Id == id)
            {
                t->m_Width = w;
                t->m_Height = h;
                t->m_Data.assign((const uint8_t*)data, (const uint8_t*)data + size);
            }
        }
    }

    dmGui::HNode Box(float x, float y, float w, float h)
    {
        return dmGui::NewNode(m_Scene, dmVMath::Point3(x, y, 0.0f), dmVMath::Vector3(w, h, 0.0f), dmGui::NODE_TYPE_BOX, 0);
    }

    dmScript::HContext     m_ScriptContext;
    lua_State*             L;
    dmGui::HContext        m_Context;
    dmGui::NewSceneParams  m_SceneParams;
    dmGui::HScene          m_Scene;
    dmGui::HScript         m_Script;
    std::string            m_LastError;
};

// The inline definition lets several test files include this header without a duplicate symbol.
inline std::vector<GuiTest::FakeTexture*> GuiTest::g_Textures;

// The scene record's first field is its instance reference.
inline int GuiTest::InstanceReference()
{
    // Breaks if a field is put before the reference in the scene record.
    return *(int*)m_Scene;
}

// What the render callback received, copied.
struct CapturedRender
{
    // The vectors run in parallel: index i means the same entry in each.
    std::vector<dmGui::RenderEntry>  m_Entries;
    std::vector<dmVMath::Matrix4>    m_Transforms;
    std::vector<float>               m_Opacities;
    std::vector<dmGui::StencilScope> m_Scopes;   // zeros for none
    // Tells an entry without a scope from one whose scope holds only zeros.
    std::vector<bool>                m_HasScope;

    static void Callback(dmGui::HScene scene, const dmGui::RenderEntry* entries, const dmVMath::Matrix4* transforms,
                         const float* opacities, const dmGui::StencilScope** scopes, uint32_t count, void* context)
    {
        CapturedRender* c = (CapturedRender*)context;
        c->m_Entries.assign(entries, entries + count);
        c->m_Transforms.assign(transforms, transforms + count);
        c->m_Opacities.assign(opacities, opacities + count);
        c->m_Scopes.clear();
        c->m_HasScope.clear();
        for (uint32_t i = 0; i < count; ++i)
        {
            dmGui::StencilScope none = {0, 0, 0, 0};
            c->m_Scopes.push_back(scopes[i] ? *scopes[i] : none);
            c->m_HasScope.push_back(scopes[i] != 0);
        }
    }

    // Passes this as the context that Callback casts back; a new callback replaces the earlier
    // capture.
    void Render(dmGui::HScene scene)
    {
        dmGui::RenderSceneParams params;
        params.m_RenderNodes = Callback;
        dmGui::RenderScene(scene, params, this);
    }

    // Index of the node's first entry, usable in the other vectors too, or -1 when the node was
    // not captured.
    int IndexOf(dmGui::HNode node) const
    {
        for (size_t i = 0; i < m_Entries.size(); ++i)
            if (m_Entries[i].m_Node == node)
                return (int)i;
        return -1;
    }
};

#endif
