#ifndef DM_GAMESYS_MODULE_SCENE_H
#define DM_GAMESYS_MODULE_SCENE_H

// A packed scene for the component script modules: the modules registered
// as the engine host does, a runner game object whose script runs Lua text
// in its own instance, and a "probe" socket whose messages tests read.

#include <string>
#include <vector>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/message.h"
#include "gamesys/scripts/script_libs.h"
#include "gamesys/scripts/script_tilemap.h"
#include "world_fixture.h"

void ResourceTypeTileMap();
void ComponentTypeTileMap();

namespace modulescene
{
    using gamesystest::DT;

    struct Posted
    {
        HashValue64          m_Id;
        HashValue64          m_Path;
        HashValue64          m_Fragment;
        uintptr_t            m_UserData1;
        uintptr_t            m_UserData2;
        std::vector<uint8_t> m_Data;

        template <typename T> const T& As() const { return *(const T*)m_Data.data(); }
    };

    inline int Report(lua_State* L)
    {
        lua_getglobal(L, "results");
        lua_pushvalue(L, 1);
        lua_rawseti(L, -2, (int)lua_objlen(L, -2) + 1);
        lua_pop(L, 1);
        return 0;
    }

    // The sprite world with the tile map types, updated without drawing.
    inline gamesystest::WorldOptions ModuleOptions(const char* pack)
    {
        gamesystest::WorldOptions o = gamesystest::WorldOptions().With({ResourceTypeTileMap, ComponentTypeTileMap});
        o.m_Pack = pack;
        o.m_Draw = false;
        o.m_PostUpdateRegister = true;
        return o;
    }

    struct ModuleScene : gamesystest::World
    {
        dmMessage::HSocket             m_Probe = 0;
        dmGameSystem::ScriptLibContext m_LibContext = {};

        explicit ModuleScene(dmPlatform::HWindow window, const char* pack = VK_GAMESYS_PACK)
        : World(window, ModuleOptions(pack))
        {
            lua_newtable(L);
            lua_setglobal(L, "results");
            lua_register(L, "report", Report);
            m_LibContext = LibContext(window);
            EXPECT_TRUE(dmGameSystem::InitializeScriptLibs(m_LibContext));
            dmGameSystem::ScriptTileMapRegister(m_LibContext);
            EXPECT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::NewSocket("probe", &m_Probe));
            LoadMain("/modules/main.collectionc");
        }

        ~ModuleScene()
        {
            dmGameSystem::FinalizeScriptLibs(m_LibContext);
            dmMessage::DeleteSocket(m_Probe);
        }

        void Update() { Step(DT); }

        // Runs the code in the runner's instance (as a function of self);
        // the error text, or "".
        std::string Run(const std::string& code)
        {
            lua_pushstring(L, code.c_str());
            lua_setglobal(L, "test_code");
            lua_pushstring(L, "not run");
            lua_setglobal(L, "test_error");
            dmMessage::URL runner;
            dmMessage::ResetURL(&runner);
            runner.m_Socket = dmGameObject::GetMessageSocket(m_Collection);
            runner.m_Path = dmHashString64("/runner");
            runner.m_Fragment = dmHashString64("script");
            EXPECT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::Post(&runner, &runner, dmHashString64("run"), 0, 0, 0, 0, 0, 0));
            Update();
            lua_getglobal(L, "test_error");
            std::string error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
            lua_pop(L, 1);
            return error;
        }

        // What the scripts reported, joined by ", ", and cleared.
        std::string Results() { return World::Results(", ", true); }

        // A global's value as text.
        std::string Global(const char* name)
        {
            lua_getglobal(L, name);
            std::string out = lua_tostring(L, -1) ? lua_tostring(L, -1) : (lua_isnil(L, -1) ? "nil" : luaL_typename(L, -1));
            lua_pop(L, 1);
            return out;
        }

        // The messages sent to the probe socket since the last call.
        std::vector<Posted> Probed()
        {
            std::vector<Posted> out;
            dmMessage::Dispatch(m_Probe, [](dmMessage::Message* m, void* user) {
                Posted p = {m->m_Id, m->m_Receiver.m_Path, m->m_Receiver.m_Fragment, m->m_UserData1, m->m_UserData2,
                            std::vector<uint8_t>((const uint8_t*)m->m_Data, (const uint8_t*)m->m_Data + m->m_DataSize)};
                ((std::vector<Posted>*)user)->push_back(p);
            }, &out);
            return out;
        }
    };
}

#endif
