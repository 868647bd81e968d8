#ifndef DM_GAMESYS_SOUND_SCENE_H
#define DM_GAMESYS_SOUND_SCENE_H

// A packed scene with sound components, run without the sound thread on
// the capture device: factory over the test archive (with a job context
// for streamed reads), script context, register with the script and sound
// component types, and the main collection.

#include <gtest/gtest.h>

#include <string>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include <avfaudio/avfaudio.h>

#include "ddf/ddf.h"
#include "dlib/configfile.h"
#include "dlib/hash.h"
#include "dlib/job_thread.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_script.h"
#include "gamesys/gamesys_ddf.h"
#include "gamesys/resources/res_sound.h"
#include "script/script.h"
#include "sound_test_util.h"
#include "captured_log.h"

void ResourceTypeCollection();
void ResourceTypeGameObject();
void ResourceTypeScript();
void ResourceTypeLua();
void ResourceTypeOgg();
void ComponentTypeScript();
void ComponentTypeSound();

namespace soundscene
{
    const float DT = 1.0f / 60.0f;

    class SoundScene : public ::testing::Test
    {
    protected:
        // Project settings of the scene; tests may change them before SetUp.
        std::string m_Settings = "[sound]\nmax_sound_instances = 3\nmax_component_count = 8\n";

        void SetUp() override
        {
            dmHashEnableReverseHash(true);
            static bool once = false;
            if (!once)
            {
                once = true;
                dmDDF::RegisterAllTypes();
                ResourceTypeCollection();
                ResourceTypeGameObject();
                ResourceTypeScript();
                ResourceTypeLua();
                ResourceTypeOgg();
                ComponentTypeScript();
                ComponentTypeSound();
            }
            avf::ResetSession();
            ASSERT_EQ(dmSound::RESULT_OK, soundtest::InitCapture(16));
            ASSERT_EQ(dmConfigFile::RESULT_OK, dmConfigFile::LoadFromBuffer("test", m_Settings.c_str(),
                                                                            (uint32_t)m_Settings.size(), 0, 0, &m_Config));

            JobSystemParams job_params = {"soundtest", 0};
            m_Jobs = JobSystemCreate(&job_params);
            dmResource::NewFactoryParams factory_params;
            dmResource::SetDefaultNewFactoryParams(&factory_params);
            factory_params.m_JobContext = m_Jobs;
            m_Factory = dmResource::NewFactory(&factory_params, (std::string("archive:") + VK_GAMESYS_PACK).c_str());
            ASSERT_TRUE(m_Factory);

            dmScript::ContextParams script_params;
            script_params.m_ResourceFactory = m_Factory;
            m_Script = dmScript::NewContext(script_params);
            dmScript::Initialize(m_Script);
            L = dmScript::GetLuaState(m_Script);
            m_ScriptContexts.SetCapacity(1);
            m_ScriptContexts.Push(m_Script);

            m_Register = dmGameObject::NewRegister();
            ASSERT_EQ(dmGameObject::RESULT_OK, dmGameObject::Initialize(m_Register, m_Script));
            m_Contexts.SetCapacity(5, 8);
            m_Contexts.Put(dmHashString64("collectionc"), m_Register);
            m_Contexts.Put(dmHashString64("goc"), m_Register);
            m_Contexts.Put(dmHashString64("scriptc"), m_Script);
            m_Contexts.Put(dmHashString64("luac"), &m_ScriptContexts);
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterTypes(m_Factory, &m_Contexts));
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(m_Factory, "soundc", 0, dmGameSystem::ResSoundPreload,
                                                                      dmGameSystem::ResSoundCreate, 0, dmGameSystem::ResSoundDestroy,
                                                                      dmGameSystem::ResSoundRecreate));

            m_CreateCtx.m_Config = m_Config;
            m_CreateCtx.m_Factory = m_Factory;
            m_CreateCtx.m_Register = m_Register;
            m_CreateCtx.m_Script = m_Script;
            ASSERT_EQ(dmGameObject::RESULT_OK, dmGameObject::CreateRegisteredComponentTypes(&m_CreateCtx));
            dmGameObject::SortComponentTypes(m_Register);

            lua_newtable(L);
            lua_setglobal(L, "results");
        }

        void TearDown() override
        {
            if (m_CollectionResource)
                dmResource::Release(m_Factory, m_CollectionResource);
            dmGameObject::PostUpdate(m_Register);
            dmGameObject::DeleteCollections(m_Register);
            dmResource::DeregisterTypes(m_Factory, &m_Contexts);
            dmGameObject::DestroyRegisteredComponentTypes(&m_CreateCtx);
            dmGameObject::DeleteRegister(m_Register);
            dmScript::Finalize(m_Script);
            dmScript::DeleteContext(m_Script);
            dmResource::DeleteFactory(m_Factory);
            JobSystemDestroy(m_Jobs);
            dmConfigFile::Delete(m_Config);
            dmSound::Finalize();
        }

        dmGameObject::HCollection LoadMain(const char* path = "/main/main.collectionc")
        {
            CapturedLog log;
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, path, &m_CollectionResource)) << log.Text();
            m_Collection = *(dmGameObject::HCollection*)m_CollectionResource;
            dmGameObject::Init(m_Collection);
            return m_Collection;
        }

        // One frame: the collection's passes, the mixer and the job completions.
        void Step(float dt = DT)
        {
            dmGameObject::UpdateContext context;
            context.m_DT = dt;
            dmGameObject::Update(m_Collection, &context);
            dmSound::Update();
            JobSystemUpdate(m_Jobs, 0);
            dmGameObject::PostUpdate(m_Collection);
            dmGameObject::PostUpdate(m_Register);
        }

        void Steps(int count, float dt = DT)
        {
            for (int i = 0; i < count; ++i)
                Step(dt);
        }

        dmMessage::URL Url(const char* fragment)
        {
            dmMessage::URL url;
            memset(&url, 0, sizeof(url));
            url.m_Socket = dmGameObject::GetMessageSocket(m_Collection);
            url.m_Path = dmHashString64("/player");
            url.m_Fragment = fragment ? dmHashString64(fragment) : 0;
            return url;
        }

        // Posts a component message to the fragment as the script would.
        template <typename T>
        void Post(const char* fragment, const char* id, const T& message, uintptr_t user_data2 = 0)
        {
            dmMessage::URL sender = Url("script");
            dmMessage::URL receiver = Url(fragment);
            ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK,
                      dmMessage::Post(&sender, &receiver, dmHashString64(id), 0, user_data2,
                                      (uintptr_t)T::m_DDFDescriptor, &message, sizeof(T), 0));
        }

        dmGameSystemDDF::PlaySound PlayMessage(uint32_t play_id = 0xFFFFFFFFu, float delay = 0.0f)
        {
            dmGameSystemDDF::PlaySound play;
            memset(&play, 0, sizeof(play));
            play.m_Gain = 1.0f;
            play.m_Speed = 1.0f;
            play.m_PlayId = play_id;
            play.m_Delay = delay;
            return play;
        }

        // The global "results" of the scene's script, joined by commas.
        std::string Results()
        {
            const int top = lua_gettop(L);
            luaL_loadstring(L, "return table.concat(results, ',')");
            lua_pcall(L, 0, 1, 0);
            std::string out = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
            lua_settop(L, top);
            return out;
        }

        HConfigFile                            m_Config = 0;
        JobContext*                            m_Jobs = 0;
        HResourceFactory                       m_Factory = 0;
        dmScript::HContext                     m_Script = 0;
        lua_State*                             L = 0;
        dmArray<dmScript::HContext>            m_ScriptContexts;
        dmGameObject::HRegister                m_Register = 0;
        dmHashTable64<void*>                   m_Contexts;
        dmGameObject::ComponentTypeCreateCtx   m_CreateCtx = {};
        void*                                  m_CollectionResource = 0;
        dmGameObject::HCollection              m_Collection = 0;
    };
}

#endif
