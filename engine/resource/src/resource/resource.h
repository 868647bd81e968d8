/*
 * Gives the engine one handle-based interface for loading, sharing, reloading and releasing typed
 * resources. A caller fills NewFactoryParams, creates a factory and registers types; after that it
 * asks for resources by path or path hash. Each type supplies functions that take a const
 * parameter record and leave their object in a ResourceDescriptor, which also carries the size,
 * the reference count and the version. The factory handle ties the calls together, so it must
 * exist before types are registered and outlive the calls that take it, DeregisterTypes included.
 * Streaming types, preloaders and PreloadData work with part of a file or spread the loading over
 * time.
 */
#ifndef DM_RESOURCE_H
#define DM_RESOURCE_H

// The resource factory's interface: types, descriptors, loading and reloading. Main thread.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/hash_types.h"
#include "dlib/hashtable.h"
#include "dlib/mutex.h"

// The resource factory: reference-counted, typed resources named by their
// canonical path, created by the functions of their type from file bytes
// read through the mounts.

struct JobContext;
namespace dmHttpCache { struct Cache; }
namespace dmResourceMounts { struct ResourceMountsContext; }
namespace dmResourceProvider { struct Archive; }

namespace dmResource
{
    // The fixed int32_t base lets any 32-bit value be held without undefined behaviour, which is
    // why ResultToString has to cope with values that have no name here. Success is 0 and the
    // other values are negative.
    enum Result : int32_t
    {
        RESULT_OK                      = 0,
        RESULT_INVALID_DATA            = -1,
        RESULT_DDF_ERROR               = -2,
        RESULT_RESOURCE_NOT_FOUND      = -3,
        RESULT_MISSING_FILE_EXTENSION  = -4,
        RESULT_ALREADY_REGISTERED      = -5,
        RESULT_INVAL                   = -6,
        RESULT_UNKNOWN_RESOURCE_TYPE   = -7,
        RESULT_OUT_OF_MEMORY           = -8,
        RESULT_IO_ERROR                = -9,
        RESULT_NOT_LOADED              = -10,
        RESULT_OUT_OF_RESOURCES        = -11,
        RESULT_STREAMBUFFER_TOO_SMALL  = -12,
        RESULT_FORMAT_ERROR            = -13,
        RESULT_CONSTANT_ERROR          = -14,
        RESULT_NOT_SUPPORTED           = -15,
        RESULT_RESOURCE_LOOP_ERROR     = -16,
        // Negative like the errors, so a test for result != RESULT_OK catches it too. Code that
        // polls for completion must compare with this value before it treats the result as a
        // failure.
        RESULT_PENDING                 = -17,
        RESULT_INVALID_FILE_EXTENSION  = -18,
        RESULT_VERSION_MISMATCH        = -19,
        RESULT_SIGNATURE_MISMATCH      = -20,
        RESULT_UNKNOWN_ERROR           = -21,
        RESULT_TOO_MANY_COMPONENTS     = -22,
    };

    // The printed name; "RESULT_UNDEFINED" for -18 and unnamed values.
    const char* ResultToString(Result result);
}

// Brings the enum to global scope for the function types below; the enumerators themselves still
// need the dmResource:: prefix.
typedef dmResource::Result ResourceResult;

// Only declared here, so users of this header can pass the pointer around but cannot read or
// allocate the struct.
struct ResourceFactory;
typedef ResourceFactory* HResourceFactory;

struct ResourcePreloader;
struct ResourcePreloadHintInfo;
typedef ResourcePreloadHintInfo* HResourcePreloadHintInfo;

// Declared ahead of their definitions because the parameter records below already use both
// handles.
struct ResourceType;
struct ResourceDescriptor;
typedef ResourceType* HResourceType;
typedef ResourceDescriptor* HResourceDescriptor;

// Argument records of the type functions.
struct ResourcePreloadParams
{
    HResourceFactory         m_Factory;
    void*                    m_Context;
    const char*              m_Filename;
    const void*              m_Buffer;
    // Bytes present in m_Buffer, while m_FileSize describes the file. When m_IsBufferPartial is
    // set the buffer holds only part of the file, so reads must be bounded by this value and not
    // by m_FileSize.
    uint32_t                 m_BufferSize;
    // 30 bits, so that the size and two flags share one 32-bit word. The largest value is
    // 1073741823; a file of exactly 1 GiB (1073741824) would be stored as 0. The create and
    // recreate records have one flag and 31 bits, up to 2147483647.
    uint32_t                 m_FileSize : 30;
    uint32_t                 m_IsBufferPartial : 1;
    uint32_t                 m_IsBufferOwnershipTransferrable : 1;
    // The handle that PreloadHint takes. No other record carries one, so hints are given from
    // within a preload function.
    HResourcePreloadHintInfo m_HintInfo;
    HResourceType            m_Type;
    // The record is const, so the preload function answers through pointers: its own data here and
    // the buffer decision in m_IsBufferTransferred. The create and post-create records carry a
    // plain void* of the same name.
    void**                   m_PreloadData;
    bool*                    m_IsBufferTransferred;
};

struct ResourceCreateParams
{
    HResourceFactory    m_Factory;
    void*               m_Context;
    const char*         m_Filename;
    const void*         m_Buffer;
    uint32_t            m_BufferSize;
    uint32_t            m_FileSize : 31;
    uint32_t            m_IsBufferPartial : 1;
    void*               m_PreloadData;
    // There is no output pointer for the created object in this record. The create function hands
    // it over through this descriptor, with ResourceDescriptorSetResource.
    HResourceDescriptor m_Resource;
    HResourceType       m_Type;
};

// Has no buffer, so whatever this step needs from the file bytes must already be in m_PreloadData
// or in the object held by m_Resource.
struct ResourcePostCreateParams
{
    HResourceFactory    m_Factory;
    void*               m_Context;
    const char*         m_Filename;
    void*               m_PreloadData;
    HResourceDescriptor m_Resource;
    HResourceType       m_Type;
};

struct ResourceDestroyParams
{
    HResourceFactory    m_Factory;
    void*               m_Context;
    HResourceDescriptor m_Resource;
    HResourceType       m_Type;
};

// Has no m_PreloadData, so a recreate function cannot count on results of the preload step. It
// works from the buffer or m_Message and from the existing descriptor.
struct ResourceRecreateParams
{
    HResourceFactory    m_Factory;
    void*               m_Context;
    HashValue64         m_NameHash;
    const char*         m_Filename;
    const void*         m_Buffer;
    uint32_t            m_BufferSize;
    uint32_t            m_FileSize : 31;
    uint32_t            m_IsBufferPartial : 1;
    const void*         m_Message;
    HResourceDescriptor m_Resource;
    HResourceType       m_Type;
};

// Has no factory field. A callback that needs the factory must reach it through m_UserData.
struct ResourceReloadedParams
{
    void*               m_UserData;
    const char*         m_Filename;
    HashValue64         m_FilenameHash;
    HResourceDescriptor m_Resource;
    HResourceType       m_Type;
};

typedef ResourceResult (*FResourcePreload)(const ResourcePreloadParams* params);
typedef ResourceResult (*FResourceCreate)(const ResourceCreateParams* params);
typedef ResourceResult (*FResourcePostCreate)(const ResourcePostCreateParams* params);
typedef ResourceResult (*FResourceDestroy)(const ResourceDestroyParams* params);
typedef ResourceResult (*FResourceRecreate)(const ResourceRecreateParams* params);
// Returns nothing, so a listener is told of a reload but cannot refuse it.
typedef void (*FResourceReloadedCallback)(const ResourceReloadedParams* params);

// A registered resource type: a slot of the factory's type table.
struct ResourceType
{
    HashValue64         m_NameHash;
    // A pointer and not an inline array: the text must stay valid for as long as the type is in
    // use.
    const char*         m_Extension;
    void*               m_Context;
    FResourcePreload    m_PreloadFunction;
    FResourceCreate     m_CreateFunction;
    FResourcePostCreate m_PostCreateFunction;
    FResourceDestroy    m_DestroyFunction;
    FResourceRecreate   m_RecreateFunction;
    // RESOURCE_PRELOAD_SIZE_NOT_STREAMING marks a type that does not stream. The marker is not 0,
    // so filling a slot with zero bytes does not describe a non-streaming type.
    uint32_t            m_PreloadSize;
    // Eight bits give indices 0 to 255, so at most 256 types can have distinct ones.
    uint8_t             m_Index;
};

// Preload size of a type that is not streaming.
const uint32_t RESOURCE_PRELOAD_SIZE_NOT_STREAMING = 0xFFFFFFFF;

void        ResourceTypeReset(HResourceType type);
HashValue64 ResourceTypeGetNameHash(HResourceType type);
void*       ResourceTypeGetContext(HResourceType type);
// A preload_size of 0xFFFFFFFF is the not-streaming marker, so it cannot be used as a real size
// here.
void        ResourceTypeSetStreaming(HResourceType type, uint32_t preload_size);
bool        ResourceTypeIsStreaming(HResourceType type);
uint32_t    ResourceTypeGetPreloadSize(HResourceType type);

// A loaded resource: the value of the factory's resource table.
struct ResourceDescriptor
{
    HashValue64   m_NameHash;
    void*         m_Resource;
    // A second object pointer, so one descriptor can refer to two objects at the same time.
    void*         m_PrevResource;
    uint32_t      m_ResourceSize;
    // A bare pointer to a slot of the type table, so that slot must neither move nor be reused
    // while the descriptor exists.
    HResourceType m_Type;
    uint32_t      m_ResourceSizeOnDisk;
    uint32_t      m_ReferenceCount;
    // Holds 0 to 65535, and 65535 + 1 stores as 0. Compare two versions for equality, not for
    // which is larger.
    uint16_t      m_Version;
};

HashValue64 ResourceDescriptorGetNameHash(HResourceDescriptor rd);
void*       ResourceDescriptorGetResource(HResourceDescriptor rd);
void        ResourceDescriptorSetResource(HResourceDescriptor rd, void* resource);
void*       ResourceDescriptorGetPrevResource(HResourceDescriptor rd);
void        ResourceDescriptorSetPrevResource(HResourceDescriptor rd, void* resource);
void        ResourceDescriptorSetResourceSize(HResourceDescriptor rd, uint32_t size);
uint32_t    ResourceDescriptorGetResourceSize(HResourceDescriptor rd);
HResourceType ResourceDescriptorGetType(HResourceDescriptor rd);
uint16_t    ResourceDescriptorGetVersion(HResourceDescriptor rd);

// Type creators: records in static storage linked into one list, run by
// dmResource::RegisterTypes once the factory exists.
struct ResourceTypeContext
{
    // Lets a type creator reach the factory while it fills its slot through SetupType.
    HResourceFactory                m_Factory;
    dmHashTable64<void*>*           m_Contexts;
};
typedef ResourceTypeContext* HResourceTypeContext;

typedef ResourceResult (*FResourceTypeCreate)(HResourceTypeContext ctx, HResourceType type);
typedef ResourceResult (*FResourceTypeDestroy)(HResourceTypeContext ctx, HResourceType type);

struct ResourceTypeCreatorDesc
{
    const char*              m_Name;
    FResourceTypeCreate      m_CreateFunction;
    FResourceTypeDestroy     m_DestroyFunction;
    // The link is inside the record, so a record can be in one list only and must stay in memory
    // while the list is used.
    ResourceTypeCreatorDesc* m_Next;
};

extern ResourceTypeCreatorDesc* g_ResourceTypeCreatorDescFirst;

// The storage arrives untyped with its size. It must be aligned for ResourceTypeCreatorDesc and
// large enough for it, which is four pointers, or 32 bytes where a pointer takes 8.
void ResourceRegisterTypeCreatorDesc(void* desc, uint32_t size, const char* extension,
                                     FResourceTypeCreate create_fn, FResourceTypeDestroy destroy_fn);
void* ResourceTypeContextGetContextByHash(HResourceTypeContext ctx, HashValue64 name_hash);

// Callback of a streamed read (dmResource::PreloadData); the result is not used.
typedef int (*FPreloadDataCallback)(HResourceFactory factory, void* user_data, HResourceDescriptor rd,
                                    uint32_t offset, uint32_t size, uint8_t* buffer);

namespace dmResource
{
    typedef HResourceFactory HFactory;
    typedef ResourcePreloader* HPreloader;

    // The settings key that sizes the resource table.
    extern const char* MAX_RESOURCES_KEY;

    // A bit mask for m_Flags; a further flag would take the next bit, 1 << 1.
    const uint32_t RESOURCE_FACTORY_FLAGS_RELOAD_SUPPORT = 1 << 0;

    // The members have no initialisers, so a local instance starts with indeterminate values. Call
    // SetDefaultNewFactoryParams first and then override single fields; the other order risks
    // losing them.
    struct NewFactoryParams
    {
        uint32_t              m_MaxResources;
        uint32_t              m_Flags;
        const void*           m_BuiltinsIndex;
        uint32_t              m_BuiltinsIndexSize;
        const void*           m_BuiltinsData;
        uint32_t              m_BuiltinsDataSize;
        const void*           m_BuiltinsManifest;
        uint32_t              m_BuiltinsManifestSize;
        dmHttpCache::Cache*   m_HttpCache;
        JobContext*           m_JobContext;
    };

    void     SetDefaultNewFactoryParams(NewFactoryParams* params);
    HFactory NewFactory(NewFactoryParams* params, const char* uri);
    void     DeleteFactory(HFactory factory);
    void     UpdateFactory(HFactory factory);
    void     ReleaseBuiltinsArchive(HFactory factory);

    dmResourceMounts::ResourceMountsContext* GetMountsContext(HFactory factory);
    dmResourceProvider::Archive*             GetBaseArchive(HFactory factory);
    // Despite the name, this returns the job context and not a thread handle.
    JobContext*                              GetJobThread(HFactory factory);
    dmMutex::HMutex                          GetLoadMutex(HFactory factory);

    // Canonical paths: "/" + path with every run of '/' collapsed; the
    // length is returned.
    const uint32_t RESOURCE_PATH_MAX = 1024;
    // For example "main//ball.go" becomes "/main/ball.go" and 13 is returned. A path that already
    // starts with '/' keeps a single one, so applying this to a canonical path changes nothing.
    uint32_t    GetCanonicalPath(const char* path, char* buf, uint32_t buf_size);
    uint32_t    GetCanonicalPathFromBase(const char* base_dir, const char* path, char* buf, uint32_t buf_size);
    HashValue64 GetCanonicalPathHash(const char* path);
    // The text after the last '.', or null.
    const char* GetExtFromPath(const char* path);

    // Gets nested inside type functions (a chain of references: an object
    // naming a factory whose prototype names another) stop at this depth
    // with RESULT_RESOURCE_LOOP_ERROR. A get through the game-object types
    // takes about 2 KiB of stack in a release build and 8 KiB under ASan:
    // a chain at the bound fits in 1 MiB, half the stack the program gives
    // its threads.
    const uint32_t MAX_GET_DEPTH = 128;

    // Types.
    Result RegisterType(HFactory factory, const char* extension, void* context,
                        FResourcePreload preload_function, FResourceCreate create_function,
                        FResourcePostCreate post_create_function, FResourceDestroy destroy_function,
                        FResourceRecreate recreate_function);
    // For use in a FResourceTypeCreate function, which is given both ctx and type. The slot is
    // already chosen there, so no extension is passed, unlike in RegisterType.
    Result SetupType(HResourceTypeContext ctx, HResourceType type, void* context,
                     FResourcePreload preload_function, FResourceCreate create_function,
                     FResourcePostCreate post_create_function, FResourceDestroy destroy_function,
                     FResourceRecreate recreate_function);
    Result RegisterTypes(HFactory factory, dmHashTable64<void*>* contexts);
    // The destroy functions of the creators also receive a context with this table, so the table
    // must still be alive here, and the factory must not be deleted yet.
    Result DeregisterTypes(HFactory factory, dmHashTable64<void*>* contexts);
    Result GetTypeFromExtension(HFactory factory, const char* extension, HResourceType* type);
    Result GetType(HFactory factory, void* resource, HResourceType* type);

    // Getting and releasing.
    Result GetWithExt(HFactory factory, const char* path, const char* ext, void** resource);
    Result Get(HFactory factory, const char* path, void** resource);
    Result Get(HFactory factory, HashValue64 path_hash, void** resource);
    // An extension cannot be read back out of a hash, so it is passed as a second hash.
    Result GetWithExt(HFactory factory, HashValue64 path_hash, HashValue64 ext_hash, void** resource);
    HResourceDescriptor FindByHash(HFactory factory, HashValue64 path_hash);
    Result GetDescriptor(HFactory factory, const char* path, HResourceDescriptor* descriptor);
    // The extensions come as an array of ext_count hashes; for a single one, pass its address and
    // a count of 1.
    Result GetDescriptorWithExt(HFactory factory, HashValue64 path_hash, const HashValue64* exts,
                                uint32_t ext_count, HResourceDescriptor* descriptor);
    void     IncRef(HFactory factory, void* resource);
    // Overload resolution picks this version only when the argument has the descriptor type. A
    // descriptor held in a void* goes to the version above and is taken for a resource object.
    void     IncRef(HFactory factory, HResourceDescriptor descriptor);
    // There is no descriptor overload, yet a descriptor converts silently to void*. Pass
    // ResourceDescriptorGetResource(rd) instead. The object pointer alone has to identify the
    // resource, so two descriptors must not share one object.
    void     Release(HFactory factory, void* resource);
    uint16_t GetVersion(HFactory factory, void* resource);
    // Yields the hash of the path, not its text.
    Result   GetPath(HFactory factory, const void* resource, HashValue64* path_hash);
    uint32_t GetResourceCount(HFactory factory);

    Result GetRaw(HFactory factory, const char* path, void** resource, uint32_t* resource_size);
    Result CreateResource(HFactory factory, const char* path, void* buffer, uint32_t buffer_size, void** resource);
    // Takes both sizes because the buffer may hold just the start of a file: with 4096 bytes of a
    // 1000000-byte file, buffer_size is 4096 and file_size is 1000000.
    Result CreateResourcePartial(HFactory factory, HResourceType type, const char* path, void* buffer,
                                 uint32_t buffer_size, uint32_t file_size, void** resource);
    Result LoadResourceToBuffer(HFactory factory, const char* path, const char* name, uint32_t size_limit,
                                uint32_t* resource_size, uint32_t* buffer_size, dmArray<char>& buffer);
    Result LoadResourceToBufferWithOffset(HFactory factory, const char* path, const char* name, uint32_t offset,
                                          uint32_t size, uint32_t* resource_size, uint32_t* buffer_size,
                                          dmArray<char>& buffer);

    // Dependency walk over the mounts' manifests.
    struct SGetDependenciesParams
    {
        HashValue64 m_UrlHash;
        uint32_t    m_OnlyMissing : 1;
        uint32_t    m_Recursive : 1;
        uint32_t    m_IncludeRequestedUrl : 1;
    };
    struct SGetDependenciesResult
    {
        HashValue64    m_UrlHash;
        // Binary data with an explicit length, not a C string. Copying the record copies only this
        // pointer, so a callback that keeps the digest must copy m_HashDigestLength bytes.
        const uint8_t* m_HashDigest;
        uint32_t       m_HashDigestLength;
        bool           m_Missing;
    };
    // Has no return value, so the callback cannot use one to end the walk early.
    typedef void (*FGetDependency)(void* context, const SGetDependenciesResult* result);
    Result GetDependencies(HFactory factory, const SGetDependenciesParams* params, FGetDependency callback, void* context);

    Result RemoveFile(HFactory factory, const char* path);

    // Hot reload and replacement.
    Result ReloadResource(HFactory factory, const char* path, HResourceDescriptor* out_descriptor);
    Result SetResource(HFactory factory, HashValue64 path_hash, void* buffer, uint32_t size);
    // Told apart from the version above only by the number of arguments. Leaving out the size of a
    // buffer still compiles and passes the raw bytes as a message.
    Result SetResource(HFactory factory, HashValue64 path_hash, void* message);
    void   RegisterResourceReloadedCallback(HFactory factory, FResourceReloadedCallback callback, void* user_data);
    // Takes the user data as well as the function, so pass the same pair that was registered.
    void   UnregisterResourceReloadedCallback(HFactory factory, FResourceReloadedCallback callback, void* user_data);

    // Preloader.
    const uint32_t MAX_PRELOADER_REQUESTS = 1024;
    struct PreloaderCompleteCallbackParams
    {
        HFactory m_Factory;
        void*    m_UserData;
    };
    typedef bool (*FPreloaderCompleteCallback)(const PreloaderCompleteCallbackParams* params);

    HPreloader NewPreloader(HFactory factory, const dmArray<const char*>& paths);
    HPreloader NewPreloader(HFactory factory, const char* path);
    Result     UpdatePreloader(HPreloader preloader, FPreloaderCompleteCallback complete_callback,
                               PreloaderCompleteCallbackParams* params, uint32_t soft_time_limit);
    void       DeletePreloader(HPreloader preloader);
    bool       PreloadHint(HResourcePreloadHintInfo info, const char* path);

    // Streamed read of size bytes at offset, on the factory's job system;
    // the callback runs on the thread that updates the job system.
    Result PreloadData(HFactory factory, const char* path, uint32_t offset, uint32_t size,
                       FPreloadDataCallback callback, void* user_data);
}

// Names of the C interface.
ResourceResult ResourceGet(HResourceFactory factory, const char* path, void** resource);
ResourceResult ResourceGetDescriptor(HResourceFactory factory, const char* path, HResourceDescriptor* descriptor);
ResourceResult ResourceGetPath(HResourceFactory factory, const void* resource, HashValue64* path_hash);
// The size comes before the pointer here, the reverse of CreateResource.
ResourceResult ResourceAddFile(HResourceFactory factory, const char* path, uint32_t size, const void* resource);

#endif
