// The resource factory: mounts, loading, reference counts, reloads and releases. Main thread;
// file reads also come from the load thread under the mounts' mutex.

#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/dm_assert.h"
#include "dlib/dmtime.h"
#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "dlib/job_thread.h"
#include "dlib/profile.h"
#include "resource/resource_ddf.h"
#include "resource/resource_private.h"

// Loads resources by path, shares them by reference count and replaces their content while they
// are in use. A get turns the path into a canonical hash and returns the loaded entry if there is
// one; otherwise it reads the bytes through the mounts, runs the type's preload, create and
// post-create functions and inserts the result. Two tables lead from path hash to descriptor and
// from resource pointer back to hash, and they must change together. Type functions may call back
// into the factory, so the load mutex is taken again on the same thread while a stack of paths
// tracks the nesting.
static HProfileProperty g_ResourceCountProperty =
    ProfileRegisterPropertyU32("Resources", "Number of loaded resources", 0, 0, PROFILE_PROPERTY_INVALID_IDX);

namespace dmResource
{
    static const char* SOCKET_NAME = "@resource";

    // Schemes of a base URI and the provider that mounts them.
    static const struct { const char* m_Scheme; const char* m_Provider; } BASE_URI_PROVIDERS[] =
    {
        { "http",    "http" },
        { "https",   "http" },
        { "archive", "archive" },
        { "dmanif",  "archive" },
        { "file",    "file" },
    };

    // Clears the whole struct first, so the builtin archive sizes are zero and no builtins are
    // mounted unless the caller fills them in.
    void SetDefaultNewFactoryParams(NewFactoryParams* params)
    {
        memset(params, 0, sizeof(*params));
        params->m_MaxResources = 1024;
    }

    // Two buckets for three entries: 1024 resources give 682 buckets. A capacity of 1 would round
    // down to 0, so the result is kept at 1 or more.
    static uint32_t TableBuckets(uint32_t capacity)
    {
        uint32_t buckets = 2 * capacity / 3;
        return buckets > 0 ? buckets : 1;
    }

    // Mounts the base URI through the first provider of the scheme table
    // that accepts it.
    static Result MountBaseUri(HFactory factory)
    {
        const dmURI::Parts* uri = &factory->m_UriParts;
        char shown_path[sizeof(uri->m_Path) + 16];
        // Log lines use this masked copy of the path, not uri->m_Path.
        dmURI::MaskForLog(uri->m_Path, shown_path, sizeof(shown_path));
        bool declined = false;
        for (uint32_t i = 0; i < sizeof(BASE_URI_PROVIDERS) / sizeof(BASE_URI_PROVIDERS[0]); ++i)
        {
            if (strcmp(BASE_URI_PROVIDERS[i].m_Scheme, uri->m_Scheme) != 0)
                continue;
            dmResourceProvider::ArchiveLoader* loader =
                dmResourceProvider::FindLoaderByName(dmHashString64(BASE_URI_PROVIDERS[i].m_Provider));
            // A provider that is not registered in this program is passed over and does not count
            // as having declined.
            if (loader == 0x0)
                continue;
            dmResourceProvider::HArchive archive = 0x0;
            dmResourceProvider::Result r = dmResourceProvider::RESULT_NOT_SUPPORTED;
            // r starts as not supported, so a loader that cannot take the URI ends up in the same
            // branch as one whose CreateMount says so.
            if (dmResourceProvider::CanMountUri(loader, uri))
                r = dmResourceProvider::CreateMount(loader, uri, 0x0, &archive);
            if (r == dmResourceProvider::RESULT_NOT_SUPPORTED)
            {
                // Remembered so that the warning after the loop is left out when a provider was
                // there but did not take the URI.
                declined = true;
                continue;
            }
            if (r != dmResourceProvider::RESULT_OK)
            {
                dmLogError("Failed to mount base archive: %d for mount %s://%s%s", r, uri->m_Scheme, uri->m_Location, shown_path);
                continue;
            }

            // The mounts context is created here and nowhere else in the factory's setup, which is
            // why the builtins can be added only after this has succeeded.
            factory->m_Mounts = dmResourceMounts::Create(archive);
            dmResourceMounts::AddMount(factory->m_Mounts, dmHashString64("_base"), archive, -10);
            // Stays null for a base served over http or from plain files, and GetBaseArchive then
            // returns null.
            if (strcmp(BASE_URI_PROVIDERS[i].m_Provider, "archive") == 0)
                factory->m_BaseArchiveMount = archive;
            return RESULT_OK;
        }
        if (!declined)
            dmLogWarning("No resource loaders mounted that could match uri %s", uri->m_Path[0] ? shown_path : uri->m_Location);
        return RESULT_RESOURCE_NOT_FOUND;
    }

    // Adds the archive held in memory as a second mount. A failure is logged and not returned, so
    // the factory still starts, only without builtins.
    static void MountBuiltins(HFactory factory, const NewFactoryParams* params)
    {
        // Manifest, index and data belong together; if one of them is empty there is nothing to
        // mount.
        if (params->m_BuiltinsManifestSize == 0 || params->m_BuiltinsIndexSize == 0 || params->m_BuiltinsDataSize == 0)
            return;
        dmResourceProvider::HArchiveInternal internal = 0x0;
        dmResourceProvider::Result r = dmResourceProviderArchive::CreateArchive(
            (const uint8_t*)params->m_BuiltinsManifest, params->m_BuiltinsManifestSize,
            (const uint8_t*)params->m_BuiltinsIndex, params->m_BuiltinsIndexSize,
            (const uint8_t*)params->m_BuiltinsData, params->m_BuiltinsDataSize, &internal);
        if (r != dmResourceProvider::RESULT_OK)
        {
            dmLogError("Failed to create in-memory archive from builtin project: %d", r);
            return;
        }
        dmResourceProvider::ArchiveLoader* loader = dmResourceProvider::FindLoaderByName(dmHashString64("archive"));
        r = dmResourceProvider::CreateMount(loader, internal, &factory->m_BuiltinMount);
        if (r != dmResourceProvider::RESULT_OK)
        {
            dmLogError("Failed to mount builtin archive: %d", r);
            return;
        }
        dmResourceMounts::AddMount(factory->m_Mounts, dmHashString64("_builtin"), factory->m_BuiltinMount, -5);
    }

    // Builds the factory in order of dependency: socket, URI, loaders, base mount, tables,
    // builtins, mutex. Up to the base mount a failure undoes the earlier steps and returns null;
    // after that no step makes the call fail.
    HFactory NewFactory(NewFactoryParams* params, const char* uri)
    {
        dmMessage::HSocket socket = 0;
        dmMessage::Result mr = dmMessage::NewSocket(SOCKET_NAME, &socket);
        if (mr != dmMessage::MESSAGE_RESULT_OK)
        {
            dmLogFatal("Unable to create resource socket: %s (%d)", SOCKET_NAME, mr);
            return 0x0;
        }

        ResourceFactory* factory = new ResourceFactory;
        // Later code relies on these zeros: optional tables and mounts are tested for null, and
        // the get depth and version counter start at 0.
        memset((void*)factory, 0, sizeof(*factory));
        factory->m_Socket = socket;
        char shown_uri[sizeof(factory->m_UriParts.m_Path) + 160];
        // The URI is masked before parsing, so that the parse error can be logged with the masked
        // text too.
        dmURI::MaskForLog(uri, shown_uri, sizeof(shown_uri));
        if (dmURI::Parse(uri, &factory->m_UriParts) != dmURI::RESULT_OK)
        {
            dmLogError("Unable to parse uri: %s", shown_uri);
            dmMessage::DeleteSocket(socket);
            delete factory;
            return 0x0;
        }
        factory->m_HttpCache = params->m_HttpCache;
        factory->m_JobContext = params->m_JobContext;

        dmResourceProvider::ArchiveLoaderParams loader_params = { factory, params->m_HttpCache };
        // The loaders have to be initialised before the base URI is mounted through one of them,
        // and finalised again if that mount fails.
        dmResourceProvider::InitializeLoaders(&loader_params);

        if (MountBaseUri(factory) != RESULT_OK)
        {
            dmResourceProvider::ArchiveLoaderParams finalize_params = { factory, 0x0 };
            dmResourceProvider::FinalizeLoaders(&finalize_params);
            dmMessage::DeleteSocket(socket);
            delete factory;
            return 0x0;
        }
        dmLogDebug("Created resource factory with uri %s\n", shown_uri);

        // Both main tables get the same fixed capacity, since a loaded resource takes one entry in
        // each. CheckTableFull tests only the first.
        uint32_t max = params->m_MaxResources;
        factory->m_MaxResources = max;
        factory->m_Resources = new dmHashTable64<ResourceDescriptor>();
        factory->m_Resources->SetCapacity(TableBuckets(max), max);
        factory->m_ResourceToHash = new dmHashTable<uintptr_t, HashValue64>();
        factory->m_ResourceToHash->SetCapacity(TableBuckets(max), max);
        // Names are kept only with reload support. Elsewhere a null table means that names are not
        // stored, so its users test the pointer first.
        if (params->m_Flags & RESOURCE_FACTORY_FLAGS_RELOAD_SUPPORT)
        {
            factory->m_ResourceHashToFilename = new dmHashTable64<const char*>();
            factory->m_ResourceHashToFilename->SetCapacity(TableBuckets(max), max);
        }
        // Content replaced in place (a script's resource.set*) happens in
        // every build: holders of pointers into it hear of it.
        factory->m_ResourceReloadedCallbacks = new dmArray<ResourceReloadedCallbackPair>();
        factory->m_ResourceReloadedCallbacks->SetCapacity(256);
        factory->m_Buffer.SetCapacity(DEFAULT_BUFFER_SIZE);

        // Needs the mounts context that MountBaseUri created.
        MountBuiltins(factory, params);

        factory->m_LoadMutex = dmMutex::New();
        return factory;
    }

    static void LogLeakedResource(void*, const HashValue64* key, ResourceDescriptor* rd)
    {
        dmLogError("Resource: %s  ref count: %u", dmHashReverseSafe64(*key), rd->m_ReferenceCount);
    }

    static void FreeFilename(void*, const HashValue64*, const char** filename)
    {
        free((void*)*filename);
    }

    // Takes the factory apart in reverse dependency order: mounts before the loaders behind them,
    // tables last. The job context and the HTTP cache came from the caller and are left alone.
    void DeleteFactory(HFactory factory)
    {
        // Has to come before the mounts context is destroyed, because it removes its mount from
        // that context.
        ReleaseBuiltinsArchive(factory);
        dmResourceMounts::Destroy(factory->m_Mounts);
        dmResourceProvider::ArchiveLoaderParams loader_params = { factory, 0x0 };
        dmResourceProvider::FinalizeLoaders(&loader_params);
        dmMessage::DeleteSocket(factory->m_Socket);
        dmMutex::Delete(factory->m_LoadMutex);

        // Resources still referenced at this point are only logged. Their types' destroy functions
        // are not called, so whoever got them must release them before this.
        if (factory->m_Resources->Size() > 0)
        {
            dmLogError("Leaked resources:");
            factory->m_Resources->Iterate<void>(LogLeakedResource, 0x0);
        }
        delete factory->m_Resources;
        delete factory->m_ResourceToHash;
        if (factory->m_ResourceHashToFilename)
        {
            // The table holds strdup copies that deleting it would not free.
            factory->m_ResourceHashToFilename->Iterate<void>(FreeFilename, 0x0);
            delete factory->m_ResourceHashToFilename;
        }
        delete factory->m_ResourceReloadedCallbacks;
        delete factory;
    }

    // Can be called early, to drop the builtins once they are no longer needed, and again from
    // DeleteFactory: the mount is set to null, so a second call returns at once.
    void ReleaseBuiltinsArchive(HFactory factory)
    {
        if (factory->m_BuiltinMount == 0x0)
            return;
        // Taken out of the mounts first, so that no lookup can reach an archive that is already
        // unmounted.
        dmResourceMounts::RemoveMount(factory->m_Mounts, factory->m_BuiltinMount);
        dmResourceProvider::Unmount(factory->m_BuiltinMount);
        factory->m_BuiltinMount = 0x0;
    }

    dmResourceMounts::HContext   GetMountsContext(HFactory factory) { return factory->m_Mounts; }
    dmResourceProvider::HArchive GetBaseArchive(HFactory factory)   { return factory->m_BaseArchiveMount; }
    JobContext*                  GetJobThread(HFactory factory)     { return factory->m_JobContext; }
    dmMutex::HMutex              GetLoadMutex(HFactory factory)     { return factory->m_LoadMutex; }
    uint32_t                     GetResourceCount(HFactory factory) { return factory->m_Resources->Size(); }

    // Reading file bytes.

    Result LoadResourceToBufferWithOffset(HFactory factory, const char* path, const char* name, uint32_t offset,
                                          uint32_t size_limit, uint32_t* resource_size, uint32_t* buffer_size,
                                          dmArray<char>& buffer)
    {
        char canonical[RESOURCE_PATH_MAX];
        uint32_t length = GetCanonicalPath(path, canonical, sizeof(canonical));
        // The hash covers the canonical path, so different spellings that reduce to the same path
        // find the same file.
        HashValue64 path_hash = dmHashBuffer64(canonical, length);

        uint32_t file_size = 0;
        if (dmResourceMounts::GetResourceSize(factory->m_Mounts, path_hash, canonical, &file_size) != RESULT_OK)
            return RESULT_RESOURCE_NOT_FOUND;
        *resource_size = file_size;

        // The limit caps the read, not the reported file size. With a file of 5000 bytes and a
        // limit of 1024, *resource_size is 5000 and up to 1024 bytes are read.
        uint32_t bytes = file_size < size_limit ? file_size : size_limit;
        // An empty file still gets one byte of capacity, so that Begin has storage to point at.
        uint32_t capacity = bytes > 0 ? bytes : 1;
        if (buffer.Capacity() < capacity)
            buffer.SetCapacity(capacity);
        // The bytes are written into the capacity while the size is 0, and the size is set only
        // after a good read. After a failed read the buffer is therefore empty, not half filled.
        buffer.SetSize(0);

        Result r;
        uint32_t nread = bytes;
        // The all-ones limit means the whole file. Other limits go through the partial read, which
        // reports in nread how much it delivered, possibly less than was asked for. The offset is
        // used by the partial read only.
        if (size_limit == 0xFFFFFFFF)
            r = dmResourceMounts::ReadResource(factory->m_Mounts, path_hash, canonical, (uint8_t*)buffer.Begin(), bytes);
        else
            r = dmResourceMounts::ReadResourcePartial(factory->m_Mounts, path_hash, canonical, offset, bytes,
                                                      (uint8_t*)buffer.Begin(), &nread);
        if (r != RESULT_OK)
            return r;
        buffer.SetSize(nread);
        *buffer_size = nread;
        return RESULT_OK;
    }

    Result LoadResourceToBuffer(HFactory factory, const char* path, const char* name, uint32_t size_limit,
                                uint32_t* resource_size, uint32_t* buffer_size, dmArray<char>& buffer)
    {
        return LoadResourceToBufferWithOffset(factory, path, name, 0, size_limit, resource_size, buffer_size, buffer);
    }

    // Brings the shared buffer back to its usual capacity, so one large file does not keep its
    // memory. The size drops to 0 before the capacity changes, so that shrinking does not cut into
    // live elements.
    static void ResetSharedBuffer(HFactory factory)
    {
        factory->m_Buffer.SetSize(0);
        if (factory->m_Buffer.Capacity() != DEFAULT_BUFFER_SIZE)
            factory->m_Buffer.SetCapacity(DEFAULT_BUFFER_SIZE);
    }

    // Reads a resource's bytes (a streaming type: its preload size) into buffer.
    static Result LoadForType(HFactory factory, const char* canonical_path, HResourceType type,
                              dmArray<char>& buffer, uint32_t* file_size, uint32_t* buffer_size)
    {
        // A streaming type's create sees only the start of the file. With a preload size of 4096
        // and a file of 100000 bytes, buffer_size is 4096 and file_size 100000, which
        // CreateFromBuffer reads as a partial buffer.
        uint32_t limit = ResourceTypeIsStreaming(type) ? type->m_PreloadSize : 0xFFFFFFFF;
        return LoadResourceToBuffer(factory, canonical_path, canonical_path, limit, file_size, buffer_size, buffer);
    }

    // Inserting.

    uint16_t NextVersion(HFactory factory)
    {
        // Hands out 0 first, then counts up to 65534. The next call finds the counter at 65535 and
        // takes the wrap below, which gives 1, then 2 and so on.
        if (factory->m_Version < 65535)
            return factory->m_Version++;
        // Wrapped: version 1 now, and the next one is 2 so no version repeats.
        factory->m_Version = 2;
        return 1;
    }

    // Tells whether the table has no room and logs the setting to raise. The capacity is fixed
    // when the factory is made, so waiting does not help; something has to be released.
    bool CheckTableFull(HFactory factory)
    {
        if (!factory->m_Resources->Full())
            return false;
        dmLogError("The max number of resources (%d) has been passed, tweak \"%s\" in the config file.",
                   factory->m_Resources->Capacity(), MAX_RESOURCES_KEY);
        return true;
    }

    // Stores a finished resource under its path hash and its pointer. The descriptor is copied
    // into the table, so from here on the table's entry is the live one and the caller's is only a
    // leftover.
    Result InsertResource(HFactory factory, const char* canonical_path, HashValue64 canonical_path_hash,
                          HResourceDescriptor descriptor)
    {
        // Tested again although the get has already checked. With 1023 of 1024 entries used, a
        // material passes the first check, its texture takes the last entry during create, and the
        // material finds the table full here.
        if (CheckTableFull(factory))
            return RESULT_OUT_OF_RESOURCES;
        // The pointer is the key of the reverse table, so a create function that reports success
        // must have set it.
        dmAssert(descriptor->m_Resource != 0x0);
        dmAssert(descriptor->m_ReferenceCount == 1);
        descriptor->m_Version = NextVersion(factory);
        factory->m_Resources->Put(canonical_path_hash, *descriptor);
        factory->m_ResourceToHash->Put((uintptr_t)descriptor->m_Resource, canonical_path_hash);
        // The table owns this copy; Release or DeleteFactory frees it.
        if (factory->m_ResourceHashToFilename)
            factory->m_ResourceHashToFilename->Put(canonical_path_hash, strdup(canonical_path));
        return RESULT_OK;
    }

    // Calls only the type's destroy function. Removing the table entries is left to the caller,
    // because a descriptor that was never inserted is destroyed this way too.
    void DestroyResource(HFactory factory, HResourceDescriptor descriptor)
    {
        ResourceDestroyParams params;
        params.m_Factory = factory;
        params.m_Context = descriptor->m_Type->m_Context;
        params.m_Resource = descriptor;
        params.m_Type = descriptor->m_Type;
        descriptor->m_Type->m_DestroyFunction(&params);
    }

    // Lets pending jobs finish while a post-create function waits for them.
    static void PumpJobs(HFactory factory)
    {
        if (factory->m_JobContext)
            JobSystemUpdate(factory->m_JobContext, 1000);
    }

    // Runs preload, create and post-create on the bytes and inserts the result.
    static Result CreateFromBuffer(HFactory factory, HResourceType type, const char* path, const char* canonical_path,
                                   HashValue64 canonical_path_hash, const void* buffer, uint32_t buffer_size,
                                   uint32_t file_size, void** resource)
    {
        // This descriptor lives on the stack until InsertResource copies it. The type functions
        // get its address, so they must not keep that pointer after they return.
        ResourceDescriptor rd;
        memset(&rd, 0, sizeof(rd));
        rd.m_NameHash = canonical_path_hash;
        // The first reference belongs to the caller of the get.
        rd.m_ReferenceCount = 1;
        rd.m_Type = type;
        rd.m_ResourceSizeOnDisk = buffer_size;

        // Compares what was read with the full size, so a streaming file that fits within the
        // preload size counts as complete.
        bool partial = buffer_size != file_size;
        void* preload_data = 0x0;
        Result r = RESULT_OK;
        if (type->m_PreloadFunction)
        {
            // Preload may leave data behind in preload_data, which create and post-create are then
            // handed.
            ResourcePreloadParams params;
            memset(&params, 0, sizeof(params));
            params.m_Factory = factory;
            params.m_Context = type->m_Context;
            params.m_Filename = path;
            params.m_Buffer = buffer;
            params.m_BufferSize = buffer_size;
            params.m_FileSize = file_size;
            params.m_IsBufferPartial = partial;
            params.m_Type = type;
            params.m_PreloadData = &preload_data;
            r = type->m_PreloadFunction(&params);
        }

        bool created = false;
        // Create is skipped when preload failed. In that case created stays false and no destroy
        // function runs for the descriptor.
        if (r == RESULT_OK)
        {
            ResourceCreateParams params;
            params.m_Factory = factory;
            params.m_Context = type->m_Context;
            params.m_Filename = path;
            params.m_Buffer = buffer;
            params.m_BufferSize = buffer_size;
            params.m_FileSize = file_size;
            params.m_IsBufferPartial = partial;
            params.m_PreloadData = preload_data;
            params.m_Resource = &rd;
            params.m_Type = type;
            r = type->m_CreateFunction(&params);
            created = r == RESULT_OK;
        }

        if (created && type->m_PostCreateFunction)
        {
            ResourcePostCreateParams params;
            params.m_Factory = factory;
            params.m_Context = type->m_Context;
            params.m_Filename = path;
            params.m_PreloadData = preload_data;
            params.m_Resource = &rd;
            params.m_Type = type;
            // Post-create may return pending while it waits for work done elsewhere. This thread
            // keeps running the job system between tries, since a job that needs this thread to
            // finish would otherwise hold the loop forever. The load mutex stays locked for the
            // whole wait.
            for (;;)
            {
                r = type->m_PostCreateFunction(&params);
                if (r != RESULT_PENDING)
                    break;
                PumpJobs(factory);
                dmTime::Sleep(1000);
            }
        }

        // Only the outermost get reads into the shared buffer. Nested gets and callers of
        // CreateResource bring their own memory, which the pointer comparison leaves untouched.
        // The bytes are gone after this line, so it has to follow post-create.
        if (buffer == factory->m_Buffer.Begin())
            ResetSharedBuffer(factory);

        if (r == RESULT_OK)
        {
            r = InsertResource(factory, canonical_path, canonical_path_hash, &rd);
            if (r != RESULT_OK)
            {
                // The object exists but has no table entry, so a later Release could not find it.
                // It is destroyed here, and *resource is not set.
                DestroyResource(factory, &rd);
                return r;
            }
            *resource = rd.m_Resource;
            return RESULT_OK;
        }

        // A post-create failure leaves an object that nothing else owns.
        if (created)
            DestroyResource(factory, &rd);
        // A reference of a wrong type was refused with a line of its own.
        if (r != RESULT_INVALID_FILE_EXTENSION)
            dmLogWarning("Unable to create resource: %s: %s", canonical_path, ResultToString(r));
        return r;
    }

    // Getting.

    static bool IsAbsolute(const char* path)
    {
        if (path[0] == '/')
            return true;
        if (path[0] == 0)
            dmLogError("Empty resource path");
        else
            dmLogError("Resource path is not absolute (%s)", path);
        return false;
    }

    // The canonical buffer must hold RESOURCE_PATH_MAX bytes. It and the hash are filled in even
    // when nothing is found, because the load that follows uses both.
    static HResourceDescriptor FindCanonical(HFactory factory, const char* path, char* canonical, HashValue64* hash)
    {
        uint32_t length = GetCanonicalPath(path, canonical, RESOURCE_PATH_MAX);
        *hash = dmHashBuffer64(canonical, length);
        return factory->m_Resources->Get(*hash);
    }

    // Compares canonical hashes, so a loop is found even when the same file is spelled in two ways
    // along the chain.
    static bool IsOnGetStack(HFactory factory, const char* path)
    {
        HashValue64 hash = GetCanonicalPathHash(path);
        for (uint32_t i = 0; i < factory->m_GetResourceStack.Size(); ++i)
        {
            if (GetCanonicalPathHash(factory->m_GetResourceStack[i]) == hash)
                return true;
        }
        return false;
    }

    static void LogReferenceChain(HFactory factory, const char* path)
    {
        dmLogError("Self referring resource detected");
        dmLogError("Reference chain:");
        uint32_t count = factory->m_GetResourceStack.Size();
        for (uint32_t i = 0; i < count; ++i)
            dmLogError("%d: %s", i, factory->m_GetResourceStack[i]);
        dmLogError("%d: %s", count, path);
    }

    // A resource already loaded from the path gains a reference and is
    // returned in *resource (*found set). Otherwise the result says whether
    // one can be added: the table has room and the path has a type (looked
    // up unless *type is given).
    static Result FindOrPrepareAdd(HFactory factory, const char* path, const Naming& naming, char* canonical, HashValue64* hash,
                                   HResourceType* type, void** resource, bool* found)
    {
        HResourceDescriptor rd = FindCanonical(factory, path, canonical, hash);
        *found = rd != 0x0;
        if (rd)
        {
            rd->m_ReferenceCount++;
            *resource = rd->m_Resource;
            return RESULT_OK;
        }
        // Checked before the type lookup and the file read, so a full table costs no loading.
        if (CheckTableFull(factory))
            return RESULT_OUT_OF_RESOURCES;
        if (*type == 0x0)
            return FindTypeForPath(factory, canonical, path, naming, type);
        return RESULT_OK;
    }

    // Steps of a get once the path is on the get stack.
    static Result DoGet(HFactory factory, const char* path, const Naming& naming, void** resource)
    {
        char canonical[RESOURCE_PATH_MAX];
        HashValue64 hash;
        HResourceType type = 0x0;
        bool found;
        Result r = FindOrPrepareAdd(factory, path, naming, canonical, &hash, &type, resource, &found);
        // A found resource already has its new reference, so nothing is read or created for it.
        if (r != RESULT_OK || found)
            return r;

        // A nested get (from inside a type function) must not reuse the
        // buffer the outer create is still reading.
        dmArray<char> nested_buffer;
        // GetPath has already counted this get, so a depth of 1 is the outermost one. A nested get
        // uses an array of its own, which is freed when it returns.
        dmArray<char>& buffer = factory->m_GetResourceDepth == 1 ? factory->m_Buffer : nested_buffer;
        if (&buffer == &factory->m_Buffer)
            ResetSharedBuffer(factory);

        uint32_t file_size = 0, buffer_size = 0;
        r = LoadForType(factory, canonical, type, buffer, &file_size, &buffer_size);
        // The resource that named the missing one logs only its own failure.
        if (r == RESULT_RESOURCE_NOT_FOUND && naming.m_File)
            dmLogWarning("Resource not found: %s (named by %s%s%s)", canonical, naming.m_File, naming.m_Field ? ": " : "",
                         naming.m_Field ? naming.m_Field : "");
        if (r != RESULT_OK)
            return r;
        return CreateFromBuffer(factory, type, path, canonical, hash, buffer.Begin(), buffer_size, file_size, resource);
    }

    // The entry for gets by path: validates the path, then keeps the stack of paths under
    // construction. *resource is set to null before the first check, so a failed get leaves no old
    // pointer behind.
    static Result GetPath(HFactory factory, const char* path, const char* ext, Naming naming, void** resource)
    {
        DM_PROFILE("Get");
        dmAssert(path != 0x0);
        dmAssert(resource != 0x0);
        *resource = 0x0;
        if (!IsAbsolute(path))
            return RESULT_RESOURCE_NOT_FOUND;
        if (ext)
        {
            // A path without an extension fails as well when one is required. The test needs no
            // lock and comes before the table lookup, so a wrong type is refused even when the
            // resource is loaded.
            const char* path_ext = GetExtFromPath(path);
            if (path_ext == 0x0 || strcmp(path_ext, ext) != 0)
                return RESULT_INVALID_FILE_EXTENSION;
        }

        // Type functions call back into the gets while this lock is held, so the mutex must allow
        // the same thread to lock it again.
        DM_MUTEX_SCOPED_LOCK(factory->m_LoadMutex);
        dmArray<const char*>& stack = factory->m_GetResourceStack;
        if (factory->m_GetResourceDepth == 0)
            stack.SetSize(0);
        // Paired with the decrement at the end. The branches in between set r instead of
        // returning, because an early return would leave the depth raised and later outermost gets
        // would count as nested.
        factory->m_GetResourceDepth++;

        Result r;
        // A resource enters the table only after its create is done, so a file that refers back to
        // itself would not be found there and would load without end. /a.goc naming /b.goc, which
        // names /a.goc again, stops here on the third get.
        if (IsOnGetStack(factory, path))
        {
            LogReferenceChain(factory, path);
            r = RESULT_RESOURCE_LOOP_ERROR;
        }
        else if (stack.Size() >= MAX_GET_DEPTH)
        {
            dmLogError("Unable to load %s (named by %s): reference chain at maximum depth %u", path, stack[stack.Size() - 1],
                       MAX_GET_DEPTH);
            r = RESULT_RESOURCE_LOOP_ERROR;
        }
        else
        {
            // A top-level get's failure is its caller's to report.
            if (stack.Size() == 0)
                naming = Naming{0x0, 0x0};
            else if (!naming.m_File)
                naming.m_File = stack[stack.Size() - 1];
            // Push does not grow the array, so room is made first.
            if (stack.Full())
                stack.OffsetCapacity(16);
            // The stack keeps the caller's pointer, not a copy. That holds because the path only
            // has to live until this call returns and pops it.
            stack.Push(path);
            r = DoGet(factory, path, naming, resource);
            stack.Pop();
        }
        factory->m_GetResourceDepth--;
        return r;
    }

    Result GetWithExt(HFactory factory, const char* path, const char* ext, void** resource)
    {
        return GetPath(factory, path, ext, Naming{0x0, 0x0}, resource);
    }

    Result GetNamed(HFactory factory, const char* path, const Naming& naming, void** resource)
    {
        return GetPath(factory, path, 0x0, naming, resource);
    }

    Result Get(HFactory factory, const char* path, void** resource)
    {
        return GetWithExt(factory, path, 0x0, resource);
    }

    Result Get(HFactory factory, HashValue64 path_hash, void** resource)
    {
        return GetWithExt(factory, path_hash, 0, resource);
    }

    // Finds loaded resources only. A hash cannot be turned into a file to read, so one that is not
    // in the table is reported as not found.
    Result GetWithExt(HFactory factory, HashValue64 path_hash, HashValue64 ext_hash, void** resource)
    {
        dmAssert(resource != 0x0);
        *resource = 0x0;
        HResourceDescriptor rd = factory->m_Resources->Get(path_hash);
        if (rd == 0x0)
            return RESULT_RESOURCE_NOT_FOUND;
        // The type is compared by the hash of its name, and an ext_hash of 0 accepts whatever type
        // is there.
        if (ext_hash != 0 && rd->m_Type->m_NameHash != ext_hash)
            return RESULT_INVALID_FILE_EXTENSION;
        // The caller owns this reference and has to release it, just as after a get by path.
        rd->m_ReferenceCount++;
        *resource = rd->m_Resource;
        return RESULT_OK;
    }

    // Returns the table's own entry or null and adds no reference, so the pointer is good only
    // while someone else holds the resource.
    HResourceDescriptor FindByHash(HFactory factory, HashValue64 path_hash)
    {
        return factory->m_Resources->Get(path_hash);
    }

    // Looks up without loading and without adding a reference. On a miss *descriptor is left as it
    // was, so the result has to be checked first.
    Result GetDescriptor(HFactory factory, const char* path, HResourceDescriptor* descriptor)
    {
        char canonical[RESOURCE_PATH_MAX];
        HashValue64 hash;
        HResourceDescriptor rd = FindCanonical(factory, path, canonical, &hash);
        if (rd == 0x0)
            return RESULT_NOT_LOADED;
        *descriptor = rd;
        return RESULT_OK;
    }

    Result GetDescriptorWithExt(HFactory factory, HashValue64 path_hash, const HashValue64* exts,
                                uint32_t ext_count, HResourceDescriptor* descriptor)
    {
        HResourceDescriptor rd = factory->m_Resources->Get(path_hash);
        if (rd == 0x0)
            return RESULT_NOT_LOADED;
        // An empty list accepts any type; otherwise one match is enough.
        if (ext_count > 0)
        {
            bool match = false;
            for (uint32_t i = 0; i < ext_count && !match; ++i)
                match = rd->m_Type->m_NameHash == exts[i];
            if (!match)
                return RESULT_INVALID_FILE_EXTENSION;
        }
        *descriptor = rd;
        return RESULT_OK;
    }

    // Goes from the pointer to the hash and from the hash to the descriptor. A pointer the factory
    // does not know is a caller's error and stops at the assert, unlike in GetPath, which returns
    // a result for it.
    static HResourceDescriptor DescriptorOf(HFactory factory, const void* resource)
    {
        HashValue64* path_hash = factory->m_ResourceToHash->Get((uintptr_t)resource);
        dmAssert(path_hash != 0x0);
        HResourceDescriptor rd = factory->m_Resources->Get(*path_hash);
        dmAssert(rd != 0x0);
        return rd;
    }

    void IncRef(HFactory factory, void* resource)
    {
        HResourceDescriptor rd = DescriptorOf(factory, resource);
        // A count of 0 means the resource is on its way out, and it cannot be taken back into use
        // from there.
        dmAssert(rd->m_ReferenceCount > 0);
        rd->m_ReferenceCount++;
    }

    void IncRef(HFactory factory, HResourceDescriptor descriptor)
    {
        dmAssert(descriptor->m_ReferenceCount > 0);
        descriptor->m_ReferenceCount++;
    }

    // Gives back one reference and destroys the resource with the last one. Two gets of the same
    // path therefore need two releases, and only the second reaches the code below the early
    // return.
    void Release(HFactory factory, void* resource)
    {
        DM_PROFILE("Release");
        HResourceDescriptor rd = DescriptorOf(factory, resource);
        dmAssert(rd->m_ReferenceCount > 0);
        rd->m_ReferenceCount--;
        if (rd->m_ReferenceCount > 0)
            return;

        // The entry is still in the table while the destroy function runs, since rd points into
        // it. That function may release other resources, which comes back into this method for
        // their entries.
        DestroyResource(factory, rd);
        // Copied out because rd refers to the entry that is erased two lines further down.
        HashValue64 path_hash = rd->m_NameHash;
        factory->m_ResourceToHash->Erase((uintptr_t)resource);
        factory->m_Resources->Erase(path_hash);
        if (factory->m_ResourceHashToFilename)
        {
            // The name's copy is freed before its entry goes, since the entry holds the only
            // pointer to it.
            const char** filename = factory->m_ResourceHashToFilename->Get(path_hash);
            if (filename)
            {
                free((void*)*filename);
                factory->m_ResourceHashToFilename->Erase(path_hash);
            }
        }
    }

    // Lets a holder notice a reload: it remembers the number and compares later. The pointer must
    // belong to a loaded resource, or the assert in DescriptorOf stops it.
    uint16_t GetVersion(HFactory factory, void* resource)
    {
        return DescriptorOf(factory, resource)->m_Version;
    }

    Result GetPath(HFactory factory, const void* resource, HashValue64* path_hash)
    {
        HashValue64* hash = factory->m_ResourceToHash->Get((uintptr_t)resource);
        // An unknown pointer is an ordinary outcome here, so the hash is set to 0 and a result is
        // returned.
        if (hash == 0x0)
        {
            *path_hash = 0;
            return RESULT_RESOURCE_NOT_FOUND;
        }
        *path_hash = *hash;
        return RESULT_OK;
    }

    // Reads a file's bytes without a type, a table entry or a reference count. The caller owns the
    // returned block and releases it with free.
    Result GetRaw(HFactory factory, const char* path, void** resource, uint32_t* resource_size)
    {
        dmAssert(path != 0x0);
        dmAssert(resource != 0x0);
        dmAssert(resource_size != 0x0);
        *resource = 0x0;
        *resource_size = 0;
        if (!IsAbsolute(path))
            return RESULT_RESOURCE_NOT_FOUND;

        DM_MUTEX_SCOPED_LOCK(factory->m_LoadMutex);
        dmArray<char> nested_buffer;
        // Compared with 0 and not 1 as in DoGet, because this method does not raise the depth.
        // Inside a type function the depth is 1 or more, and the shared buffer may hold the bytes
        // that function is reading.
        dmArray<char>& buffer = factory->m_GetResourceDepth == 0 ? factory->m_Buffer : nested_buffer;
        if (&buffer == &factory->m_Buffer)
            ResetSharedBuffer(factory);
        uint32_t file_size = 0, buffer_size = 0;
        Result r = LoadResourceToBuffer(factory, path, path, 0xFFFFFFFF, &file_size, &buffer_size, buffer);
        if (r == RESULT_OK)
        {
            // An empty file still gets a block of one byte, so success comes with a block the
            // caller can free, and *resource_size says 0.
            void* copy = malloc(file_size > 0 ? file_size : 1);
            memcpy(copy, buffer.Begin(), file_size);
            *resource = copy;
            *resource_size = file_size;
        }
        if (&buffer == &factory->m_Buffer)
            ResetSharedBuffer(factory);
        return r;
    }

    // Makes a resource from bytes in memory instead of a mounted file. The buffer stays the
    // caller's. A null type is looked up from the path, and buffer_size may be less than file_size
    // when only the start of the data is at hand.
    Result CreateResourcePartial(HFactory factory, HResourceType type, const char* path, void* buffer,
                                 uint32_t buffer_size, uint32_t file_size, void** resource)
    {
        dmAssert(path != 0x0);
        dmAssert(resource != 0x0);
        DM_MUTEX_SCOPED_LOCK(factory->m_LoadMutex);
        char canonical[RESOURCE_PATH_MAX];
        HashValue64 hash;
        bool found;
        Result r = FindOrPrepareAdd(factory, path, Naming{0x0, 0x0}, canonical, &hash, &type, resource, &found);
        // If the path is already loaded, the existing resource gains a reference and is returned
        // with an OK result, and the bytes handed in are not used. Replacing content is the job of
        // SetResource.
        if (r != RESULT_OK || found)
            return r;
        return CreateFromBuffer(factory, type, path, canonical, hash, buffer, buffer_size, file_size, resource);
    }

    Result CreateResource(HFactory factory, const char* path, void* buffer, uint32_t buffer_size, void** resource)
    {
        // Passing the same number for both sizes marks the buffer as complete, and the null type
        // leaves the choice to the path.
        return CreateResourcePartial(factory, 0x0, path, buffer, buffer_size, buffer_size, resource);
    }

    Result GetDependencies(HFactory factory, const SGetDependenciesParams* params, FGetDependency callback, void* context)
    {
        return dmResourceMounts::GetDependencies(factory->m_Mounts, params, callback, context);
    }

    Result RemoveFile(HFactory factory, const char* path)
    {
        // The path is hashed as it is spelled, without being made canonical first, so it has to
        // match the spelling given to ResourceAddFile.
        return dmResourceMounts::RemoveFile(factory->m_Mounts, dmHashString64(path));
    }

    // Hot reload and replacement.

    static void CallReloadedCallbacks(HFactory factory, const char* path, HashValue64 path_hash, HResourceDescriptor rd)
    {
        if (factory->m_ResourceReloadedCallbacks == 0x0)
            return;
        dmArray<ResourceReloadedCallbackPair>& callbacks = *factory->m_ResourceReloadedCallbacks;
        // Size and entry are read anew in each round, so a callback that registers another one,
        // even if the array grows and moves, does not disturb the loop.
        for (uint32_t i = 0; i < callbacks.Size(); ++i)
        {
            ResourceReloadedParams params;
            params.m_UserData = callbacks[i].m_UserData;
            params.m_Filename = path;
            params.m_FilenameHash = path_hash;
            params.m_Resource = rd;
            params.m_Type = rd->m_Type;
            callbacks[i].m_Callback(&params);
        }
    }

    // Requires a type with a recreate function, which both callers test first. Content comes
    // either as a buffer or as a message, with the other one null.
    static Result Recreate(HFactory factory, HResourceDescriptor rd, HashValue64 path_hash, const char* path,
                           const void* buffer, uint32_t buffer_size, uint32_t file_size, const void* message)
    {
        ResourceRecreateParams params;
        params.m_Factory = factory;
        params.m_Context = rd->m_Type->m_Context;
        params.m_NameHash = path_hash;
        params.m_Filename = path;
        params.m_Buffer = buffer;
        params.m_BufferSize = buffer_size;
        params.m_FileSize = file_size;
        params.m_IsBufferPartial = buffer_size != file_size;
        params.m_Message = message;
        // This is the live table entry, so what the recreate writes to it takes effect at once for
        // later gets.
        params.m_Resource = rd;
        params.m_Type = rd->m_Type;
        return rd->m_Type->m_RecreateFunction(&params);
    }

    // Destroys what a recreate handed back as the previous resource, once
    // the reload callbacks have let go of it.
    static Result DestroyPrevious(HFactory factory, HResourceDescriptor rd)
    {
        if (rd->m_PrevResource == 0x0)
            return RESULT_OK;
        // The destroy function frees the m_Resource of the descriptor it is given. It gets a copy
        // that points at the old object, so the live entry keeps the new one.
        ResourceDescriptor previous = *rd;
        previous.m_Resource = rd->m_PrevResource;
        // Cleared so that the same object is not destroyed a second time by the next replacement.
        rd->m_PrevResource = 0x0;
        ResourceDestroyParams params;
        params.m_Factory = factory;
        params.m_Context = rd->m_Type->m_Context;
        params.m_Resource = &previous;
        params.m_Type = rd->m_Type;
        return rd->m_Type->m_DestroyFunction(&params);
    }

    static Result DoReload(HFactory factory, const char* path, HResourceDescriptor rd, HashValue64 hash, const char* canonical)
    {
        if (rd->m_Type->m_RecreateFunction == 0x0)
            return RESULT_NOT_SUPPORTED;

        // Not the shared buffer: a Get or GetRaw inside the recreate loads
        // into that one.
        dmArray<char> buffer;
        uint32_t file_size = 0, buffer_size = 0;
        // Uses the same size rule as the first load, so a streaming type is again handed just its
        // preload part.
        Result r = LoadForType(factory, canonical, rd->m_Type, buffer, &file_size, &buffer_size);
        if (r != RESULT_OK)
            return r;

        // Starts from null, so that afterwards a value here can only have come from this recreate.
        rd->m_PrevResource = 0x0;
        r = Recreate(factory, rd, hash, path, buffer.Begin(), buffer_size, file_size, 0x0);
        // On failure the version stays as it was and no callback is called.
        if (r != RESULT_OK)
            return r;

        // Raised before the callbacks, so a callback that asks for the version already sees the
        // new one.
        rd->m_Version = NextVersion(factory);
        rd->m_ResourceSizeOnDisk = buffer_size;
        CallReloadedCallbacks(factory, path, hash, rd);
        return DestroyPrevious(factory, rd);
    }

    Result ReloadResource(HFactory factory, const char* path, HResourceDescriptor* out_descriptor)
    {
        DM_MUTEX_SCOPED_LOCK(factory->m_LoadMutex);
        char canonical[RESOURCE_PATH_MAX];
        HashValue64 hash;
        HResourceDescriptor rd = FindCanonical(factory, path, canonical, &hash);
        // Set whether or not the reload works, and null when the path is not loaded.
        if (out_descriptor)
            *out_descriptor = rd;

        Result r = rd ? DoReload(factory, path, rd, hash, canonical) : RESULT_RESOURCE_NOT_FOUND;
        switch (r)
        {
        case RESULT_OK:
            dmLogInfo("%s was successfully reloaded.", path);
            break;
        case RESULT_FORMAT_ERROR:
        case RESULT_CONSTANT_ERROR:
            dmLogError("%s has invalid format and could not be reloaded.", path);
            break;
        case RESULT_NOT_SUPPORTED:
            // rd is valid here: without a descriptor DoReload is not called, and the result is not
            // found instead of not supported.
            dmLogWarning("Reloading of resource type %s not supported.", rd->m_Type->m_Extension);
            break;
        case RESULT_OUT_OF_MEMORY:
            dmLogError("Not enough memory to reload %s.", path);
            break;
        case RESULT_RESOURCE_NOT_FOUND:
            dmLogError("%s could not be reloaded since it was never loaded before.", path);
            break;
        default:
            dmLogWarning("%s could not be reloaded, unknown error: %d.", path, r);
            break;
        }
        return r;
    }

    // Shared by both SetResource forms. It works on loaded resources only and adds no reference.
    // The result comes from the recreate; what destroying the old object returns is not passed on.
    static Result SetResourceContent(HFactory factory, HashValue64 path_hash, const void* buffer, uint32_t size, const void* message)
    {
        DM_MUTEX_SCOPED_LOCK(factory->m_LoadMutex);
        HResourceDescriptor rd = factory->m_Resources->Get(path_hash);
        if (rd == 0x0)
            return RESULT_RESOURCE_NOT_FOUND;
        if (rd->m_Type->m_RecreateFunction == 0x0)
            return RESULT_NOT_SUPPORTED;
        // The recreate names the file in its lines and in the resources it
        // makes: the loaded path when the factory keeps it, else the hash's
        // text; without either (release runs keep no reverse hashes) a name
        // with the type's extension, which reference checks go by.
        const char** known = factory->m_ResourceHashToFilename ? factory->m_ResourceHashToFilename->Get(path_hash) : 0x0;
        const char* name = known ? *known : (const char*)dmHashReverse64(path_hash, 0x0);
        char unknown[64];
        if (!name)
        {
            // For a type with the extension "texturec" this gives "<unknown>.texturec", from which
            // CheckReference still reads the right owner.
            dmSnPrintf(unknown, sizeof(unknown), "<unknown>.%s", rd->m_Type->m_Extension ? rd->m_Type->m_Extension : "");
            name = unknown;
        }
        // Scripts hand in what they have, empty strings and buffers too.
        if (message == 0x0 && (buffer == 0x0 || size == 0))
        {
            dmLogError("Cannot set the resource '%s' from no content.", name);
            return RESULT_INVAL;
        }
        rd->m_PrevResource = 0x0;
        Result r = Recreate(factory, rd, path_hash, name, buffer, size, size, message);
        if (r == RESULT_OK)
        {
            // No path is passed, because the name above may be a made-up one; listeners identify
            // the resource by its hash.
            CallReloadedCallbacks(factory, 0x0, path_hash, rd);
            DestroyPrevious(factory, rd);
        }
        // A refused reference said why in its own line.
        else if (r != RESULT_INVALID_FILE_EXTENSION)
            dmLogWarning("Unable to set the resource '%s' (the old one is kept): %s", name, ResultToString(r));
        return r;
    }

    // Replaces the content from raw bytes, in the form the type's recreate function reads from a
    // file. An empty buffer is refused.
    Result SetResource(HFactory factory, HashValue64 path_hash, void* buffer, uint32_t size)
    {
        return SetResourceContent(factory, path_hash, buffer, size, 0x0);
    }

    // Replaces the content from a message that the type's recreate function understands; buffer
    // and size are then null and 0. The two overloads differ only in the size argument, so leaving
    // it out turns raw bytes into a message.
    Result SetResource(HFactory factory, HashValue64 path_hash, void* message)
    {
        return SetResourceContent(factory, path_hash, 0x0, 0, message);
    }

    // Callback and user data together form one registration. Duplicates are not filtered, so
    // registering a pair twice means two calls for a reload.
    void RegisterResourceReloadedCallback(HFactory factory, FResourceReloadedCallback callback, void* user_data)
    {
        if (factory->m_ResourceReloadedCallbacks == 0x0)
            return;
        dmArray<ResourceReloadedCallbackPair>& callbacks = *factory->m_ResourceReloadedCallbacks;
        if (callbacks.Full())
            callbacks.OffsetCapacity(128);
        ResourceReloadedCallbackPair pair = { callback, user_data };
        callbacks.Push(pair);
    }

    // Both values must match those given at registration. One entry is removed per call, so a pair
    // registered twice has to be unregistered twice.
    void UnregisterResourceReloadedCallback(HFactory factory, FResourceReloadedCallback callback, void* user_data)
    {
        if (factory->m_ResourceReloadedCallbacks == 0x0)
            return;
        dmArray<ResourceReloadedCallbackPair>& callbacks = *factory->m_ResourceReloadedCallbacks;
        for (uint32_t i = 0; i < callbacks.Size(); ++i)
        {
            if (callbacks[i].m_Callback == callback && callbacks[i].m_UserData == user_data)
            {
                // The last entry moves into the gap, so the order of calls can differ from the
                // order of registration after this.
                callbacks.EraseSwap(i);
                return;
            }
        }
    }

    // The "@resource" socket.

    static void Dispatch(dmMessage::Message* message, void* user_ptr)
    {
        HFactory factory = (HFactory)user_ptr;
        const dmDDF::Descriptor* descriptor = (const dmDDF::Descriptor*)message->m_Descriptor;
        // A message without a descriptor has no known layout, so its data is not looked at.
        if (descriptor == 0x0)
        {
            dmLogError("Only system messages can be sent to the '%s' socket.\n", SOCKET_NAME);
            return;
        }
        if (descriptor != dmResourceDDF::Reload::m_DDFDescriptor)
        {
            dmLogError("Unknown message '%s' sent to socket '%s'.\n", descriptor->m_Name, SOCKET_NAME);
            return;
        }
        dmResourceDDF::Reload* reload = (dmResourceDDF::Reload*)message->m_Data;
        // Pointers inside a sent message are stored as offsets. They must be resolved against the
        // data size before the list of paths below can be read.
        if (!dmDDF::ResolvePointers(descriptor, reload, message->m_DataSize))
        {
            dmLogError("Malformed '%s' message sent to socket '%s'.", descriptor->m_Name, SOCKET_NAME);
            return;
        }
        // The paths are reloaded one by one, and a failure is logged by ReloadResource without
        // stopping the rest.
        for (uint32_t i = 0; i < reload->m_Resources.m_ArrayCount; ++i)
            ReloadResource(factory, reload->m_Resources.m_Data[i], 0x0);
    }

    // Reloads asked for by message happen inside this call, on the calling thread, so resources
    // can change content here and callbacks can run. The count is taken afterwards and includes
    // what those reloads loaded or released.
    void UpdateFactory(HFactory factory)
    {
        DM_PROFILE("UpdateFactory");
        dmMessage::Dispatch(factory->m_Socket, Dispatch, factory);
        ProfilePropertySetU32(g_ResourceCountProperty, factory->m_Resources->Size());
    }
}

// The plain functions from here on give code outside the namespace the same calls. They pass
// arguments and results through unchanged, so the rules on references and null are those of the
// methods they call.
ResourceResult ResourceGet(HResourceFactory factory, const char* path, void** resource)
{
    return dmResource::Get(factory, path, resource);
}

ResourceResult ResourceGetDescriptor(HResourceFactory factory, const char* path, HResourceDescriptor* descriptor)
{
    return dmResource::GetDescriptor(factory, path, descriptor);
}

ResourceResult ResourceGetPath(HResourceFactory factory, const void* resource, HashValue64* path_hash)
{
    return dmResource::GetPath(factory, resource, path_hash);
}

// Adds a file to the mounts from memory; it creates no resource, which takes a later get of the
// path. The path is hashed exactly as given, like in RemoveFile.
ResourceResult ResourceAddFile(HResourceFactory factory, const char* path, uint32_t size, const void* resource)
{
    return dmResourceMounts::AddFile(factory->m_Mounts, dmHashString64(path), size, resource);
}
