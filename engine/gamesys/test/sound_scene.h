#ifndef DM_GAMESYS_SOUND_SCENE_H
#define DM_GAMESYS_SOUND_SCENE_H

// The sound world of the tests, run without the sound thread on the
// capture device: the sound system started around it, messages posted to
// the sound components of "/player".

#include <gtest/gtest.h>

#include <string>

#include <avfaudio/avfaudio.h>

#include "gamesys/gamesys_ddf.h"
#include "sound_test_util.h"
#include "world_fixture.h"

namespace soundscene
{
    using gamesystest::DT;

    class SoundScene : public ::testing::Test, public gamesystest::World
    {
    protected:
        // Project settings of the scene; tests may change them before SetUp.
        std::string m_Settings = "[sound]\nmax_sound_instances = 3\nmax_component_count = 8\n";

        void SetUp() override
        {
            avf::ResetSession();
            ASSERT_EQ(dmSound::RESULT_OK, soundtest::InitCapture(16));
            Open(0, gamesystest::WorldOptions::Sound(m_Settings));
        }

        void TearDown() override
        {
            Close();
            dmSound::Finalize();
        }

        dmGameObject::HCollection LoadMain(const char* path = "/main/main.collectionc") { return World::LoadMain(path); }

        dmMessage::URL Url(const char* fragment) { return World::Url("/player", fragment); }

        // Posts a component message to the fragment as the script would.
        template <typename T>
        void Post(const char* fragment, const char* id, const T& message, uintptr_t user_data2 = 0)
        {
            World::Post("/player", fragment, id, &message, user_data2);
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
        std::string Results() { return World::Results(","); }
    };
}

#endif
