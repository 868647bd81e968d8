#ifndef DM_SPINE_MODEL_SCENE_H
#define DM_SPINE_MODEL_SCENE_H

// The sprite world over the spine test pack with the spine resource and
// component types registered, the script libraries and create_spinescene,
// and the collection "/main/arms.collectionc": "/arm" and "/other" (a
// spine model each, the arm skeleton playing "swing") and "/runner" (a
// script that calls the globals test_update(self, dt) and
// test_message(self, message_id, message, sender)). The Lua global
// play_anim(url, animation, playback, options, callback) plays through
// CompSpineModelPlayAnimation as the spine module does.

#include <gtest/gtest.h>

#include <string>

#include "comp_spine_model.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/scripts/script_libs.h"
#include "spine_resource_script.h"
#include "world_fixture.h"

void ResourceTypeSpineJsonExt();
void ResourceTypeSpineSkelExt();
void ResourceTypeSpineModelExt();
void ResourceTypeSpineSceneExt();
void ComponentTypeSpineModelExt();

namespace spinescene
{
    // The sprite world over the spine test pack with the spine types.
    inline gamesystest::WorldOptions SpineOptions(const char* settings)
    {
        const gamesystest::WorldOptions o = {.m_Settings = settings, .m_Pack = VK_SPINE_PACK};
        return o.With({ResourceTypeSpineJsonExt, ResourceTypeSpineSkelExt, ResourceTypeSpineModelExt, ResourceTypeSpineSceneExt,
                       ComponentTypeSpineModelExt});
    }

    inline float OptionalNumber(lua_State* L, int table, const char* name, float fallback)
    {
        lua_getfield(L, table, name);
        const float v = lua_isnil(L, -1) ? fallback : (float)luaL_checknumber(L, -1);
        lua_pop(L, 1);
        return v;
    }

    inline int PlayAnim(lua_State* L)
    {
        void* component = 0;
        dmScript::GetComponentFromLua(L, 1, "spinemodelc", 0, &component, 0);
        if (!component)
            return luaL_error(L, "no spine model");
        dmSpine::SpinePlayRecord play;
        memset((void*)&play, 0, sizeof(play));
        play.m_AnimationId = dmScript::CheckHashOrString(L, 2);
        play.m_Playback = (uint32_t)luaL_checkinteger(L, 3);
        play.m_PlaybackRate = 1.0f;
        play.m_Track = 1;
        play.m_MixBlend = dmGameSystemDDF::MIX_BLEND_REPLACE;
        play.m_Alpha = 1.0f;
        if (lua_istable(L, 4))
        {
            play.m_BlendDuration = OptionalNumber(L, 4, "blend_duration", 0.0f);
            play.m_Offset = OptionalNumber(L, 4, "offset", 0.0f);
            play.m_PlaybackRate = OptionalNumber(L, 4, "playback_rate", 1.0f);
            play.m_Track = (int32_t)OptionalNumber(L, 4, "track", 1.0f);
            play.m_MixBlend = (dmGameSystemDDF::MixBlend)(int32_t)OptionalNumber(L, 4, "mix_blend", 2.0f);
            play.m_Alpha = OptionalNumber(L, 4, "alpha", 1.0f);
        }
        dmScript::LuaCallbackInfo* callback = lua_isfunction(L, 5) ? dmScript::CreateCallback(L, 5) : 0;
        dmMessage::URL sender;
        dmScript::GetURL(L, &sender);
        const bool ok = dmSpine::CompSpineModelPlayAnimation((dmSpine::SpineModelComponent*)component, &play, &sender, callback, L);
        if (!ok && callback)
            dmScript::DestroyCallback(callback);
        lua_pushboolean(L, ok);
        return 1;
    }

    struct SpineScene : gamesystest::World
    {
        dmGameSystem::ScriptLibContext m_LibContext = {};

        explicit SpineScene(dmPlatform::HWindow window, const char* settings = "", bool load = true)
        : World(window, SpineOptions(settings))
        {
            m_LibContext = LibContext(window);
            EXPECT_TRUE(dmGameSystem::InitializeScriptLibs(m_LibContext));
            dmSpine::RegisterResourceScript(L, m_Factory);
            lua_register(L, "play_anim", PlayAnim);
            if (load)
                LoadMain("/main/arms.collectionc");
        }

        ~SpineScene()
        {
            Lua("test_update = nil test_message = nil");
            lua_gc(L, LUA_GCCOLLECT, 0);
            dmSpine::FinalizeResourceScript();
            dmGameSystem::FinalizeScriptLibs(m_LibContext);
        }

        void Lua(const std::string& code) { EXPECT_EQ("", gamesystest::RunChunk(L, code)) << code; }

        // A global as text (tostring), "nil" when unset.
        std::string Global(const std::string& name) { return gamesystest::RunChunk(L, "return tostring(" + name + ")"); }

        void Frame(float dt = 1.0f / 60.0f)
        {
            dmGameSystem::UpdateScriptLibs(m_LibContext);
            Step(dt);
        }

        // Frames (at most max_frames) until the script has set the global.
        bool FramesUntil(const std::string& name, uint32_t max_frames = 200)
        {
            uint32_t frames = 0;
            while (Global(name) == "nil" && frames++ < max_frames)
                Frame();
            return Global(name) != "nil";
        }

        dmSpine::SpineModelComponent* Model(const char* id, dmSpine::SpineModelWorld** world = 0)
        {
            return (dmSpine::SpineModelComponent*)Component(id, "spinemodel", (void**)world);
        }
    };
}

#endif
