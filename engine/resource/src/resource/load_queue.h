#ifndef DM_RESOURCE_LOAD_QUEUE_H
#define DM_RESOURCE_LOAD_QUEUE_H

// The load queue of the preloader: files read on the "AsyncLoad" thread. Main thread interface.

#include <stdint.h>

#include "dlib/array.h"
#include "resource/resource.h"

// What a preload function is told about the request whose file it parses.
struct ResourcePreloadHintInfo
{
    ResourcePreloader* m_Preloader;
    int32_t            m_Parent;
};

// The preloader's file reads: a ring of 16 requests served by the
// "AsyncLoad" thread, which also runs the types' preload functions.
namespace dmLoadQueue
{
    enum Result : int32_t
    {
        RESULT_OK      = 0,
        RESULT_PENDING = -1,
    };

    const uint32_t QUEUE_SLOTS = 16;

    struct PreloadInfo
    {
        ResourcePreloadHintInfo m_HintInfo;
        HResourceType           m_Type;
        FResourcePreload        m_Function;
        void*                   m_Context;
    };

    struct LoadResult
    {
        int32_t m_LoadResult;
        int32_t m_PreloadResult;
        void*   m_PreloadData;
        bool    m_IsBufferOwnershipTransferred;
    };

    struct Request
    {
        const char*   m_Name;
        const char*   m_CanonicalPath;
        PreloadInfo   m_PreloadInfo;
        uint32_t      m_ResourceSize;
        uint32_t      m_BufferSize;
        dmArray<char> m_Buffer;
        LoadResult    m_Result;
    };

    struct Queue;
    typedef Queue* HQueue;
    typedef Request* HRequest;

    HQueue   CreateQueue(HResourceFactory factory);
    void     DeleteQueue(HQueue queue);
    // Null when all slots are in use.
    HRequest BeginLoad(HQueue queue, const char* name, const char* canonical_path, const PreloadInfo* info);
    // RESULT_PENDING while the request is still loading.
    Result   EndLoad(HQueue queue, HRequest request, void** buffer, uint32_t* buffer_size,
                     uint32_t* resource_size, LoadResult* load_result);
    void     FreeLoad(HQueue queue, HRequest request);

    // Reads one request's file and runs its preload function (load thread).
    void     DoLoadResource(HResourceFactory factory, Request* request, dmArray<char>* buffer, LoadResult* result);
}

#endif
