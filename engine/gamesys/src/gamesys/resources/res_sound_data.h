#ifndef DM_GAMESYS_RES_SOUND_DATA_H
#define DM_GAMESYS_RES_SOUND_DATA_H

// Sound data ("oggc", "wavc"): the encoded file in a sound-data slot, in
// memory, or streamed in chunks through a shared chunk cache when the
// resource system loaded only its first part.

#include <stdint.h>

#include "resource/resource.h"
#include "sound/sound.h"

namespace dmGameSystem
{
    struct SoundDataContext;

    struct SoundDataResource
    {
        dmSound::HSoundData    m_SoundData;
        dmSound::SoundDataType m_Type;
        SoundDataContext*      m_Context;
        char*                  m_Path;
        HashValue64            m_PathHash;
        uint32_t               m_FileSize : 31;
        uint32_t               m_RequestInFlight : 1;
        // Destroyed while a chunk request was in flight: the request's
        // completion (or the type's teardown) frees the record.
        bool                   m_Orphaned;
    };

    // The kind of sound file from its first bytes; false when not recognised.
    bool TryToGetTypeFromBuffer(const void* buffer, uint32_t size, dmSound::SoundDataType* out_type);

    void ResSoundDataSetStreamingCacheSize(uint32_t bytes);
    void ResSoundDataSetStreamingChunkSize(uint32_t bytes);
    dmSound::HSoundData ResSoundDataGetSoundData(SoundDataResource* resource);

    // The read callback of streamed sound data (mixing thread).
    dmSound::Result SoundDataReadCallback(void* context, uint32_t offset, uint32_t size, void* out, uint32_t* out_read);
    // The completion of a chunk request.
    int StreamingPreloadCallback(HResourceFactory factory, void* context, HResourceDescriptor rd, uint32_t offset,
                                 uint32_t size, uint8_t* buffer);
}

#endif
