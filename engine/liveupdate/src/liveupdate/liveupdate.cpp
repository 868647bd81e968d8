// Live-update mounts: the job that creates and adds a mount, removal, and
// the "LiveUpdate" extension's callbacks.
#define DLIB_LOG_DOMAIN "LIVEUPDATE"

#include <stdlib.h>
#include <string.h>

#include "dlib/array.h"
#include "dlib/configfile.h"
#include "dlib/hash.h"
#include "dlib/job_thread.h"
#include "dlib/log.h"
#include "dlib/mutex.h"
#include "dlib/uri.h"
#include "extension/extension.h"
#include "resource/resource.h"
#include "resource/resource_manifest.h"
#include "resource/resource_mounts.h"
#include "resource/resource_provider.h"
#include "liveupdate/liveupdate.h"

namespace dmLiveUpdate
{
    struct LiveUpdateCtx
    {
        dmResourceMounts::HContext   m_ResourceMounts;
        dmResourceProvider::HArchive m_ResourceBaseArchive;
    };

    // Owned by the job from AddMountAsync until AddMountFinished.
    struct AddMountInfo
    {
        char*             m_Uri;
        HashValue64       m_NameHash;
        int32_t           m_Priority;
        FAddMountCallback m_Callback;
        void*             m_CallbackContext;
    };

    struct LiveUpdate
    {
        bool                  m_Initialized;
        JobContext*           m_JobContext;
        LiveUpdateCtx         m_Context;
        bool                  m_BuiltWithExcludedFiles;
        HResourceFactory      m_ResourceFactory;
        // Jobs pushed and not yet finished, freed at finalise when the
        // job system drops them.
        dmArray<AddMountInfo*> m_Pending;
    };

    static LiveUpdate g_LiveUpdate;

    static const char* RESULT_TEXTS[] =
    {
        "OK", "INVALID_HEADER", "MEM_ERROR", "INVALID_RESOURCE", "VERSION_MISMATCH",
        "ENGINE_VERSION_MISMATCH", "SIGNATURE_MISMATCH", "SCHEME_MISMATCH",
        "BUNDLED_RESOURCE_MISMATCH", "FORMAT_ERROR", "IO_ERROR", "INVAL", "NOT_INITIALIZED",
    };

    const char* ResultToString(Result result)
    {
        if (result == RESULT_UNKNOWN)
            return "UNKNOWN";
        if (result <= 0 && result > -(int32_t)(sizeof(RESULT_TEXTS) / sizeof(RESULT_TEXTS[0])))
            return RESULT_TEXTS[-result];
        return "RESULT_UNDEFINED";
    }

    // A refused removal or insertion, in live-update terms.
    static Result ResourceResultToLiveUpdateResult(dmResource::Result result)
    {
        switch (result)
        {
            case dmResource::RESULT_OK:                 return RESULT_OK;
            case dmResource::RESULT_SIGNATURE_MISMATCH: return RESULT_SIGNATURE_MISMATCH;
            case dmResource::RESULT_VERSION_MISMATCH:   return RESULT_VERSION_MISMATCH;
            case dmResource::RESULT_NOT_SUPPORTED:      return RESULT_SCHEME_MISMATCH;
            case dmResource::RESULT_DDF_ERROR:          return RESULT_FORMAT_ERROR;
            case dmResource::RESULT_INVALID_DATA:       return RESULT_BUNDLED_RESOURCE_MISMATCH;
            default:                                    return RESULT_INVALID_RESOURCE;
        }
    }

    static void FreeAddMountInfo(AddMountInfo* info)
    {
        free(info->m_Uri);
        delete info;
    }

    static void RemovePending(AddMountInfo* info)
    {
        dmArray<AddMountInfo*>& pending = g_LiveUpdate.m_Pending;
        for (uint32_t i = 0; i < pending.Size(); ++i)
        {
            if (pending[i] == info)
            {
                pending.EraseSwap(i);
                return;
            }
        }
    }

    // Job worker.
    static int32_t AddMountProcess(JobContext*, HJob, void* job_context, void* data)
    {
        LiveUpdateCtx* context = (LiveUpdateCtx*)job_context;
        AddMountInfo* info = (AddMountInfo*)data;

        dmURI::Parts uri;
        dmURI::Parse(info->m_Uri, &uri);
        char shown[sizeof(uri.m_Path) + 160];
        dmURI::MaskForLog(info->m_Uri, shown, sizeof(shown));
        dmResourceProvider::ArchiveLoader* loader = dmResourceProvider::FindLoaderByName(dmHashString64(uri.m_Scheme));
        if (!loader)
        {
            dmLogError("Failed to find loader for scheme '%s'", uri.m_Scheme);
            return RESULT_IO_ERROR;
        }

        dmResourceProvider::HArchive archive = 0;
        dmResourceProvider::Result created = dmResourceProvider::CreateMount(loader, &uri, context->m_ResourceBaseArchive, &archive);
        if (created != dmResourceProvider::RESULT_OK || !archive)
        {
            dmLogError("Failed to create new mount from %s", shown);
            return RESULT_UNKNOWN;
        }

        dmResource::Result added = dmResourceMounts::AddMount(context->m_ResourceMounts, info->m_NameHash, archive, info->m_Priority);
        if (added != dmResource::RESULT_OK)
        {
            dmLogError("Failed to add mount for '%s': %s", shown, dmResource::ResultToString(added));
            dmResourceProvider::Unmount(archive);
            return ResourceResultToLiveUpdateResult(added);
        }
        return RESULT_OK;
    }

    // Main thread, from the extension's update.
    static void AddMountFinished(JobContext*, HJob, JobSystemStatus status, void*, void* data, int32_t result)
    {
        AddMountInfo* info = (AddMountInfo*)data;
        if (status != JOBSYSTEM_STATUS_FINISHED && result == RESULT_OK)
            result = RESULT_UNKNOWN;
        dmLogInfo("Finishing add mount job: %d", result);
        RemovePending(info);
        if (info->m_Callback)
            info->m_Callback(info->m_NameHash, info->m_Uri, (Result)result, info->m_CallbackContext);
        FreeAddMountInfo(info);
    }

    Result AddMountAsync(HashValue64 name_hash, const char* uri, int32_t priority, FAddMountCallback callback, void* context)
    {
        if (!g_LiveUpdate.m_Initialized)
            return RESULT_NOT_INITIALIZED;
        if (!g_LiveUpdate.m_JobContext || !g_LiveUpdate.m_Context.m_ResourceMounts)
        {
            dmLogError("Liveupdate function can't be called. Liveupdate disabled");
            return RESULT_NOT_INITIALIZED;
        }

        AddMountInfo* info = new AddMountInfo;
        info->m_Uri = strdup(uri);
        info->m_NameHash = name_hash;
        info->m_Priority = priority;
        info->m_Callback = callback;
        info->m_CallbackContext = context;

        JobDesc desc;
        desc.m_Process = AddMountProcess;
        desc.m_Callback = AddMountFinished;
        desc.m_Context = &g_LiveUpdate.m_Context;
        desc.m_Data = info;
        HJob job = JobSystemCreateJob(g_LiveUpdate.m_JobContext, &desc);
        if (job == INVALID_JOB || JobSystemPushJob(g_LiveUpdate.m_JobContext, job) != JOBSYSTEM_RESULT_OK)
        {
            FreeAddMountInfo(info);
            return RESULT_UNKNOWN;
        }
        dmArray<AddMountInfo*>& pending = g_LiveUpdate.m_Pending;
        if (pending.Full())
            pending.OffsetCapacity(8);
        pending.Push(info);
        return RESULT_OK;
    }

    Result RemoveMountSync(HashValue64 name_hash)
    {
        if (!g_LiveUpdate.m_Initialized || !g_LiveUpdate.m_Context.m_ResourceMounts)
            return RESULT_NOT_INITIALIZED;
        dmResourceMounts::HContext mounts = g_LiveUpdate.m_Context.m_ResourceMounts;
        dmResource::Result result;
        {
            DM_MUTEX_SCOPED_LOCK(dmResourceMounts::GetMutex(mounts));
            result = dmResourceMounts::RemoveAndUnmountByNameHash(mounts, name_hash);
        }
        if (result != dmResource::RESULT_OK)
        {
            dmLogError("Failed to remove mount %016llx: %s (%d)", (unsigned long long)name_hash,
                       dmResource::ResultToString(result), (int)result);
            return ResourceResultToLiveUpdateResult(result);
        }
        return RESULT_OK;
    }

    bool IsBuiltWithExcludedFiles()
    {
        return g_LiveUpdate.m_BuiltWithExcludedFiles;
    }

    // Extension callbacks.

    static const char ENABLED_KEY[] = "liveupdate.enabled";

    int Initialize(ExtensionParams* params)
    {
        int32_t enabled = dmConfigFile::GetInt(params->m_ConfigFile, ENABLED_KEY, 1);
        if (enabled == 0)
        {
            dmLogError("Liveupdate disabled due to project setting %s=%d", ENABLED_KEY, (int)enabled);
            return 0;
        }

        g_LiveUpdate.m_Initialized = true;
        g_LiveUpdate.m_BuiltWithExcludedFiles = false;
        g_LiveUpdate.m_ResourceFactory = params->m_ResourceFactory;
        JobSystemParams job_params = { "liveupdate", 1 };
        g_LiveUpdate.m_JobContext = JobSystemCreate(&job_params);
        if (g_LiveUpdate.m_JobContext && params->m_L)
            ScriptInit(params->m_L, params->m_ResourceFactory);

        HResourceFactory factory = params->m_ResourceFactory;
        g_LiveUpdate.m_Context.m_ResourceMounts = factory ? dmResource::GetMountsContext(factory) : 0;
        g_LiveUpdate.m_Context.m_ResourceBaseArchive = factory ? dmResource::GetBaseArchive(factory) : 0;
        dmResourceProvider::HArchive base = g_LiveUpdate.m_Context.m_ResourceBaseArchive;
        if (base)
        {
            dmResource::Manifest* manifest = 0;
            if (dmResourceProvider::GetManifest(base, &manifest) != dmResourceProvider::RESULT_OK || !manifest)
                dmLogError("Could not get base archive manifest. Liveupdate disabled");
            else
                g_LiveUpdate.m_BuiltWithExcludedFiles = dmResource::HasManifestExcludedEntries(manifest);
        }
        return 0;
    }

    int Update(ExtensionParams*)
    {
        if (g_LiveUpdate.m_Initialized && g_LiveUpdate.m_JobContext)
            JobSystemUpdate(g_LiveUpdate.m_JobContext, 0);
        return 0;
    }

    int Finalize(ExtensionParams*)
    {
        if (!g_LiveUpdate.m_Initialized)
            return 0;
        JobSystemDestroy(g_LiveUpdate.m_JobContext);
        for (uint32_t i = 0; i < g_LiveUpdate.m_Pending.Size(); ++i)
            FreeAddMountInfo(g_LiveUpdate.m_Pending[i]);
        g_LiveUpdate.m_Pending.SetCapacity(0);
        g_LiveUpdate.m_JobContext = 0;
        g_LiveUpdate.m_Context.m_ResourceMounts = 0;
        g_LiveUpdate.m_Context.m_ResourceBaseArchive = 0;
        g_LiveUpdate.m_ResourceFactory = 0;
        g_LiveUpdate.m_BuiltWithExcludedFiles = false;
        g_LiveUpdate.m_Initialized = false;
        return 0;
    }
}

static ExtensionDescBuffer g_LiveUpdateExtDesc;

void LiveUpdateExt()
{
    ExtensionRegister(&g_LiveUpdateExtDesc, sizeof(g_LiveUpdateExtDesc), "LiveUpdate", 0, 0,
                      dmLiveUpdate::Initialize, dmLiveUpdate::Finalize, dmLiveUpdate::Update, 0);
}
