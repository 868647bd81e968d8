// The sound data resource type and its streaming chunks. Main thread; the sound thread reads
// chunks under the context's mutex.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_sound_data.h"

#include <stdlib.h>
#include <string.h>

#include "dlib/array.h"
#include "dlib/log.h"
#include "dlib/mutex.h"
#include "resource/resource_chunk_cache.h"

namespace dmGameSystem
{
    // State shared by the registered types and by the records, which each point back to it.
    // m_Mutex guards the cache, the orphan list and the records' request flags, since the sound
    // thread reaches them through the read callback.
    struct SoundDataContext
    {
        dmMutex::HMutex                 m_Mutex;
        HResourceFactory                m_Factory;
        HResourceChunkCache             m_Cache;
        uint32_t                        m_CacheSize;
        uint32_t                        m_ChunkSize;
        uint32_t                        m_Users;   // registered types
        uint32_t                        m_Records; // live sound-data resources
        dmArray<SoundDataResource*>     m_Orphans;
    };

    static SoundDataContext* g_SoundDataContext = 0;

    // Tells the format from fixed positions near the start, so the first part of a streamed file
    // is enough if it has 35 bytes. out_type is written only when the result is true.
    bool TryToGetTypeFromBuffer(const void* buffer, uint32_t size, dmSound::SoundDataType* out_type)
    {
        const char* b = (const char*)buffer;
        if (size <= 2)
            return false;
        // 35 is the end of the farthest compare below, 29 + 6 bytes. A shorter buffer that starts
        // with Ogg goes on to the WAV test.
        if (size >= 35 && memcmp(b, "Ogg", 3) == 0)
        {
            // Byte 26 counts the segments of the first page; with one, the page header is 27 + 1 =
            // 28 bytes long, which puts the first packet at 28 and makes the positions below hold.
            if (b[26] != 1)
                return false;
            // A Vorbis packet starts with a type byte, so its name is one byte further on than the
            // Opus one.
            if (memcmp(b + 29, "vorbis", 6) == 0)
            {
                *out_type = dmSound::SOUND_DATA_TYPE_OGG_VORBIS;
                return true;
            }
            if (memcmp(b + 28, "Opus", 4) == 0)
            {
                *out_type = dmSound::SOUND_DATA_TYPE_OPUS;
                return true;
            }
            return false;
        }
        if (size > 10 && memcmp(b + 8, "WAV", 3) == 0)
        {
            *out_type = dmSound::SOUND_DATA_TYPE_WAV;
            return true;
        }
        return false;
    }

    // The value is read when the cache is created for the first streamed sound, so it has to be
    // set between registration and that load; before registration there is no context and the call
    // does nothing.
    void ResSoundDataSetStreamingCacheSize(uint32_t bytes)
    {
        if (g_SoundDataContext)
            g_SoundDataContext->m_CacheSize = bytes;
    }

    void ResSoundDataSetStreamingChunkSize(uint32_t bytes)
    {
        // Zero is refused because the read callback divides by the chunk size.
        if (g_SoundDataContext && bytes > 0)
            g_SoundDataContext->m_ChunkSize = bytes;
    }

    dmSound::HSoundData ResSoundDataGetSoundData(SoundDataResource* resource)
    {
        return resource->m_SoundData;
    }

    // Puts the bytes as the chunk at offset, evicting old chunks when needed.
    static void CacheChunk(SoundDataContext* context, HashValue64 path_hash, uint32_t offset, const void* bytes,
                           uint32_t size, bool pinned)
    {
        // Eviction is tried only when the chunk doesn't fit as it is. If that fails too, the chunk
        // is dropped with a log and the callers, which hold the context lock, aren't told.
        if (!ResourceChunkCacheCanFit(context->m_Cache, size) && !ResourceChunkCacheEvictMemory(context->m_Cache, size))
        {
            dmLogError("Cannot fit sound data chunk of size %u. Update the sound.stream_cache_size to larger size\n", size);
            return;
        }
        ResourceCacheChunk chunk = {(uint8_t*)bytes, offset, size};
        ResourceChunkCachePut(context->m_Cache, path_hash, pinned, &chunk);
    }

    // Drops the path's chunks (lock held). An empty cache has nothing to drop.
    static void EvictChunks(SoundDataContext* context, HashValue64 path_hash)
    {
        if (context->m_Cache && ResourceChunkCacheGetUsedMemory(context->m_Cache) > 0)
            ResourceChunkCacheEvictPathHash(context->m_Cache, path_hash);
    }

    static void FreeRecord(SoundDataResource* record)
    {
        free(record->m_Path);
        delete record;
    }

    // Serves only what is already cached. A read that finds nothing returns PARTIAL_DATA with 0
    // bytes read, so the caller has to look at out_read and ask again later. The end is told by
    // NO_DATA, when a call starts at or past m_FileSize.
    dmSound::Result SoundDataReadCallback(void* user, uint32_t offset, uint32_t size, void* out, uint32_t* out_read)
    {
        SoundDataResource* record = (SoundDataResource*)user;
        SoundDataContext* context = record->m_Context;
        DM_MUTEX_SCOPED_LOCK(context->m_Mutex);
        if (offset >= record->m_FileSize)
            return dmSound::RESULT_NO_DATA;
        const uint32_t c = context->m_ChunkSize;
        const uint32_t first_chunk = c * (offset / c);
        uint32_t copied = 0;
        ResourceCacheChunk chunk;
        // Each round copies from the chunk holding offset up to that chunk's end. With 16384-byte
        // chunks cached at 0 and 16384, a read of 10000 at 10000 takes 6384 from the first and
        // 3616 from the second, ending at offset 20000.
        while (copied < size && context->m_Cache && ResourceChunkCacheGet(context->m_Cache, record->m_PathHash, offset, &chunk))
        {
            uint32_t in_chunk = chunk.m_Offset + chunk.m_Size - offset;
            uint32_t n = size - copied < in_chunk ? size - copied : in_chunk;
            memcpy((uint8_t*)out + copied, chunk.m_Data + (offset - chunk.m_Offset), n);
            copied += n;
            offset += n;
        }
        const uint32_t last_chunk = c * (offset / c);
        // Picks the chunk to have ready next. A read of 4096 at 0 stays in chunk 0, so next is
        // 16384; one that copies from 10000 up to 16384 has reached the following chunk, so next
        // is that one, also 16384. Past the end of the file it falls back to chunk 0.
        uint32_t next = first_chunk == last_chunk ? last_chunk + c : last_chunk;
        if (next >= record->m_FileSize)
            next = 0;
        if (out_read)
            *out_read = copied;
        dmSound::Result result = copied > 0 || offset < record->m_FileSize ? dmSound::RESULT_PARTIAL_DATA : dmSound::RESULT_NO_DATA;

        bool cached = context->m_Cache && ResourceChunkCacheGet(context->m_Cache, record->m_PathHash, next, &chunk) &&
                      chunk.m_Offset == next;
        // One request per record at a time; the flag also tells destroy that the completion still
        // needs the record.
        if (!cached && !record->m_RequestInFlight && context->m_Factory)
        {
            record->m_RequestInFlight = 1;
            dmResource::PreloadData(context->m_Factory, record->m_Path, copied ? next : last_chunk, c,
                                    StreamingPreloadCallback, record);
        }
        return result;
    }

    int StreamingPreloadCallback(HResourceFactory factory, void* user, HResourceDescriptor rd, uint32_t offset,
                                 uint32_t size, uint8_t* buffer)
    {
        SoundDataResource* record = (SoundDataResource*)user;
        SoundDataContext* context = record->m_Context;
        DM_MUTEX_SCOPED_LOCK(context->m_Mutex);
        // Cleared before anything else, so an empty result stores nothing but still lets a later
        // read ask again.
        record->m_RequestInFlight = 0;
        // Destroy ran while the request was out and left the record to this call, which takes it
        // off the list and frees it. The sound data and its chunks are already gone, so the bytes
        // are not cached.
        if (record->m_Orphaned)
        {
            for (uint32_t i = 0; i < context->m_Orphans.Size(); ++i)
            {
                if (context->m_Orphans[i] == record)
                {
                    context->m_Orphans.EraseSwap(i);
                    break;
                }
            }
            FreeRecord(record);
            return 1;
        }
        if (size > 0 && context->m_Cache)
            CacheChunk(context, record->m_PathHash, offset, buffer, size, offset == 0);
        return 1;
    }

    // In-memory sound data of the bytes, or streamed sound data whose first
    // chunk they are when the resource system loaded only that part.
    static dmSound::Result NewSoundDataFromBytes(SoundDataResource* record, const void* bytes, uint32_t size, bool partial,
                                                 dmSound::SoundDataType type, dmSound::HSoundData* out)
    {
        if (!partial)
            return dmSound::NewSoundData(bytes, size, type, out, record->m_PathHash);
        SoundDataContext* context = record->m_Context;
        {
            DM_MUTEX_SCOPED_LOCK(context->m_Mutex);
            if (!context->m_Cache)
                context->m_Cache = ResourceChunkCacheCreate(context->m_CacheSize);
            CacheChunk(context, record->m_PathHash, 0, bytes, size, true);
        }
        // Outside the context lock: the mixer takes the sound lock first.
        return dmSound::NewSoundDataStreaming(SoundDataReadCallback, record, type, out, record->m_PathHash);
    }

    static ResourceResult ResSoundDataCreate(const ResourceCreateParams* params)
    {
        SoundDataContext* context = (SoundDataContext*)params->m_Context;
        dmSound::SoundDataType type;
        if (!TryToGetTypeFromBuffer(params->m_Buffer, params->m_BufferSize, &type))
        {
            dmLogError("Failed to detect sound type for: %s", params->m_Filename);
            return dmResource::RESULT_INVALID_DATA;
        }
        // Kept for the read callback, which gets only the record and needs a factory for its
        // requests.
        if (!context->m_Factory)
            context->m_Factory = params->m_Factory;

        SoundDataResource* record = new SoundDataResource();
        record->m_Path = strdup(params->m_Filename);
        record->m_PathHash = ResourceDescriptorGetNameHash(params->m_Resource);
        record->m_FileSize = params->m_FileSize;
        record->m_Context = context;

        dmSound::HSoundData sound_data = 0;
        dmSound::Result r = NewSoundDataFromBytes(record, params->m_Buffer, params->m_BufferSize, params->m_IsBufferPartial,
                                                  type, &sound_data);
        if (r != dmSound::RESULT_OK)
        {
            if (sound_data)
            {
                // The record is freed below, so the sound data must lose its pointer to it first.
                dmSound::SetSoundDataCallback(sound_data, 0, 0);
                dmSound::DeleteSoundData(sound_data);
            }
            {
                DM_MUTEX_SCOPED_LOCK(context->m_Mutex);
                EvictChunks(context, record->m_PathHash);
            }
            FreeRecord(record);
            return dmResource::RESULT_OUT_OF_RESOURCES;
        }
        record->m_SoundData = sound_data;
        record->m_Type = type;
        ++context->m_Records;
        ResourceDescriptorSetResource(params->m_Resource, record);
        // A streamed sound counts only the part loaded here; its other chunks go to the shared
        // cache.
        ResourceDescriptorSetResourceSize(params->m_Resource, params->m_IsBufferPartial ? params->m_BufferSize
                                                                                         : dmSound::GetSoundResourceSize(sound_data));
        return dmResource::RESULT_OK;
    }

    // Must run without the context lock held, as it deletes the mutex.
    static void DeleteContext(SoundDataContext* context)
    {
        for (uint32_t i = 0; i < context->m_Orphans.Size(); ++i)
            FreeRecord(context->m_Orphans[i]);
        dmMutex::Delete(context->m_Mutex);
        if (context->m_Cache)
            ResourceChunkCacheDestroy(context->m_Cache);
        // Deregistration may have cleared the global already and a new registration may have
        // filled it again, so only a match is reset.
        if (g_SoundDataContext == context)
            g_SoundDataContext = 0;
        delete context;
    }

    static ResourceResult ResSoundDataDestroy(const ResourceDestroyParams* params)
    {
        SoundDataResource* record = (SoundDataResource*)ResourceDescriptorGetResource(params->m_Resource);
        SoundDataContext* context = record->m_Context;
        // Detached first, so that the sound data no longer calls back with a record that is being
        // taken apart, and done without the context lock because the mixer takes the sound lock
        // before that one.
        dmSound::SetSoundDataCallback(record->m_SoundData, 0, 0);
        dmSound::DeleteSoundData(record->m_SoundData);
        bool last = false;
        {
            DM_MUTEX_SCOPED_LOCK(context->m_Mutex);
            EvictChunks(context, record->m_PathHash);
            // Worked out under the lock but acted on after its release, as deleting the context
            // deletes the mutex. While a type is still registered, m_Users keeps the context for
            // later loads.
            last = --context->m_Records == 0 && context->m_Users == 0;
            if (record->m_RequestInFlight)
            {
                // The request's completion still holds the record.
                record->m_Orphaned = true;
                if (context->m_Orphans.Full())
                    context->m_Orphans.OffsetCapacity(8);
                context->m_Orphans.Push(record);
                record = 0;
            }
        }
        if (record)
            FreeRecord(record);
        // The types went first (engine teardown): the last record ends the context.
        if (last)
            DeleteContext(context);
        return dmResource::RESULT_OK;
    }

    // Swaps the sound data inside the existing record, so pointers to the record held elsewhere,
    // such as Sound::m_SoundDataResource, stay valid. A buffer of unknown type is refused before
    // anything changes.
    static ResourceResult ResSoundDataRecreate(const ResourceRecreateParams* params)
    {
        SoundDataResource* record = (SoundDataResource*)ResourceDescriptorGetResource(params->m_Resource);
        dmSound::SoundDataType type;
        if (!TryToGetTypeFromBuffer(params->m_Buffer, params->m_BufferSize, &type))
        {
            dmLogError("Failed to detect sound type for: %s", params->m_Filename);
            return dmResource::RESULT_INVALID_DATA;
        }
        // A reload that again delivers only the first part stays streamed
        // rather than keeping a cut copy of the file.
        dmSound::HSoundData sound_data = 0;
        record->m_FileSize = params->m_FileSize;
        {
            DM_MUTEX_SCOPED_LOCK(record->m_Context->m_Mutex);
            // The cache is keyed by path, so chunks of the old file would otherwise be served as
            // the new one's.
            EvictChunks(record->m_Context, record->m_PathHash);
        }
        if (NewSoundDataFromBytes(record, params->m_Buffer, params->m_BufferSize, params->m_IsBufferPartial, type,
                                  &sound_data) != dmSound::RESULT_OK)
            return dmResource::RESULT_OUT_OF_RESOURCES;
        dmSound::SetSoundDataCallback(record->m_SoundData, 0, 0);
        dmSound::DeleteSoundData(record->m_SoundData);
        record->m_SoundData = sound_data;
        ResourceDescriptorSetResource(params->m_Resource, record);
        ResourceDescriptorSetResourceSize(params->m_Resource, params->m_IsBufferPartial ? params->m_BufferSize
                                                                                         : dmSound::GetSoundResourceSize(sound_data));
        return dmResource::RESULT_OK;
    }

    // Runs once for each sound type; the first call makes the context and the next one only adds
    // to m_Users.
    static ResourceResult ResourceTypeSoundData_Register(HResourceTypeContext ctx, HResourceType type)
    {
        if (!g_SoundDataContext)
        {
            g_SoundDataContext = new SoundDataContext();
            g_SoundDataContext->m_Mutex = dmMutex::New();
            // 2097152 / 16384 = 128, so the defaults leave room for about 128 full chunks, shared
            // by all streamed sounds.
            g_SoundDataContext->m_CacheSize = 2097152;
            g_SoundDataContext->m_ChunkSize = 16384;
        }
        ++g_SoundDataContext->m_Users;
        return dmResource::SetupType(ctx, type, g_SoundDataContext, 0, ResSoundDataCreate, 0, ResSoundDataDestroy,
                                     ResSoundDataRecreate);
    }

    static ResourceResult ResourceTypeSoundData_Deregister(HResourceTypeContext ctx, HResourceType type)
    {
        SoundDataContext* context = g_SoundDataContext;
        if (!context || --context->m_Users > 0)
            return dmResource::RESULT_OK;
        // From here the size setters do nothing and a new registration makes a fresh context.
        g_SoundDataContext = 0;
        // Resources still loaded keep the context until the last one goes.
        if (context->m_Records == 0)
            DeleteContext(context);
        return dmResource::RESULT_OK;
    }

    alignas(16) static uint8_t g_OggTypeStorage[128];
    alignas(16) static uint8_t g_WavTypeStorage[128];
}

// Both names are given the same functions, so they share one context, one cache and its size
// limit.
void ResourceTypeOgg()
{
    ResourceRegisterTypeCreatorDesc(dmGameSystem::g_OggTypeStorage, sizeof(dmGameSystem::g_OggTypeStorage), "oggc",
                                    dmGameSystem::ResourceTypeSoundData_Register, dmGameSystem::ResourceTypeSoundData_Deregister);
    // WAV sound data shares the type (no decoder plays it yet).
    ResourceRegisterTypeCreatorDesc(dmGameSystem::g_WavTypeStorage, sizeof(dmGameSystem::g_WavTypeStorage), "wavc",
                                    dmGameSystem::ResourceTypeSoundData_Register, dmGameSystem::ResourceTypeSoundData_Deregister);
}
