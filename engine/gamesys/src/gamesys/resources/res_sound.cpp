// The sound resource type. Preloaded on the load thread, created on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_sound.h"

#include "ddf/ddf.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "gamesys/sound_ddf.h"
#include "resource/reference_fields.h"

namespace dmGameSystem
{
    // Decodes the description and leaves it in m_PreloadData for create, which frees it on both of
    // its paths.
    ResourceResult ResSoundPreload(const ResourcePreloadParams* params)
    {
        dmSoundDDF::SoundDesc* desc = 0;
        if (dmDDF::LoadMessage(params->m_Buffer, params->m_BufferSize, &desc) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_FORMAT_ERROR;
        // Lets the loader start on the sound data early, before create asks for it by the same
        // path.
        dmResource::PreloadHint(params->m_HintInfo, desc->m_Sound);
        *params->m_PreloadData = desc;
        return dmResource::RESULT_OK;
    }

    ResourceResult ResSoundCreate(const ResourceCreateParams* params)
    {
        dmSoundDDF::SoundDesc* desc = (dmSoundDDF::SoundDesc*)params->m_PreloadData;
        SoundDataResource* sound_data = 0;
        // Takes a counted reference that the Sound keeps until destroy releases it; on failure
        // there is only the description to free.
        dmResource::Result r = dmResource::GetReference(params->m_Factory, params->m_Filename, "sound", desc->m_Sound, (void**)&sound_data);
        if (r != dmResource::RESULT_OK)
        {
            dmDDF::FreeMessage(desc);
            return r;
        }
        Sound* sound = new Sound();
        sound->m_GroupHash = dmHashString64(desc->m_Group);
        sound->m_SoundDataResource = sound_data;
        sound->m_Gain = desc->m_Gain;
        sound->m_Pan = desc->m_Pan;
        sound->m_Speed = desc->m_Speed;
        // Only the low byte is kept, read as signed: 3 stays 3 and 255 becomes -1.
        sound->m_LoopCount = (int8_t)(desc->m_Loopcount & 0xff);
        sound->m_Looping = (desc->m_Looping & 1) != 0;
        dmSound::Result sr = dmSound::AddGroup(desc->m_Group);
        // A group failure is only logged, and the sound is still created with its group hash.
        if (sr != dmSound::RESULT_OK)
            dmLogError("Failed to create group '%s' (%d)", desc->m_Group, (int)sr);
        ResourceDescriptorSetResource(params->m_Resource, sound);
        // Freed last, since the group name and its log message read strings inside the
        // description.
        dmDDF::FreeMessage(desc);
        return dmResource::RESULT_OK;
    }

    ResourceResult ResSoundDestroy(const ResourceDestroyParams* params)
    {
        Sound* sound = (Sound*)ResourceDescriptorGetResource(params->m_Resource);
        dmResource::Release(params->m_Factory, sound->m_SoundDataResource);
        delete sound;
        return dmResource::RESULT_OK;
    }

    ResourceResult ResSoundRecreate(const ResourceRecreateParams* params)
    {
        return dmResource::RESULT_OK;
    }
}
