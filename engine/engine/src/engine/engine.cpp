// The engine object: construction, start-up from the project settings in
// steps and their undoing, and the context registry.
#define DLIB_LOG_DOMAIN "ENGINE"

#include "engine/engine_private.h"
#include "engine/engine_clock.h"
#include "engine/engine_options.h"
#include "engine/engine_render.h"

#include <math.h>
#include <new>
#include <stdlib.h>
#include <string.h>

#include "dlib/buffer.h"
#include "dlib/dlib.h"
#include "dlib/dmtime.h"
#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "dlib/http_cache.h"
#include "dlib/http_client.h"
#include "dlib/job_thread.h"
#include "dlib/log.h"
#include "dlib/path.h"
#include "dlib/sslsocket.h"
#include "dlib/sys.h"
#include "dlib/uri.h"
#include "hid/hid_platform.h"
#include "resource/resource_provider.h"
#include "script/script_engine.h"
#include "sound/sound.h"
#include "crash/crash.h"
#include "gameobject/gameobject_script.h"
#include "resource/reference_fields.h"

namespace dmEngine
{
    // A const at namespace scope has internal linkage in C++; the extern gives these two external
    // linkage, so other source files can refer to them.
    extern const char* const ENGINE_VERSION = "1.14.0";
    extern const char* const ENGINE_REVISION = VK_ENGINE_REVISION;

    static const char* SYSTEM_SOCKET_NAME = "@system";
    // Serves both as the default of engine.max_time_step and as the replacement StartFrameTiming
    // uses for a value that is not above 0.
    static const float DEFAULT_MAX_TIME_STEP = 1.0f / 30.0f;
    // Bounds the work of one frame: with the default longest step of 1/30 s, 10000 Hz already
    // means about 333 fixed steps in a single frame.
    static const uint32_t MAX_FIXED_UPDATE_FREQUENCY = 10000;

    // Leaves an engine that owns just its register and context registry. Everything else stays
    // zero until a start-up step fills it, and the end functions rely on that: a null handle tells
    // them their step never got as far as making it.
    Engine::Engine(void* engine_service)
    {
        // The members are already constructed when this body runs, and the memset wipes that out.
        // Those needing a constructed state or non-zero defaults are therefore built again in
        // place below; a new member with a constructor of its own needs such a line too. The cast
        // to void* keeps the compiler from warning about clearing a non-trivial type.
        memset((void*)this, 0, sizeof(*this));
        new (&m_InputBuffer) dmArray<dmGameObject::InputAction>();
        new (&m_ResourceTypeContexts) dmHashTable64<void*>();
        new (&m_ScriptContexts) dmArray<dmScript::HContext>();
        new (&m_PhysicsParams) dmPhysics::NewContextParams();

        m_EngineService = engine_service;
        m_Alive = 1;
        m_Register = dmGameObject::NewRegister();
        m_InputBuffer.SetCapacity(INPUT_BUFFER_CAPACITY);
        m_ResourceTypeContexts.SetCapacity(31, 64);
        m_ContextRegistry = ContextRegistryCreate();
        dmGameObject::SetContextRegistry(m_Register, m_ContextRegistry);
        // CreateGraphicsContext clamps the configured interval to 0 or more, so -1 equals no
        // interval that start-up stores.
        m_AppliedSwapInterval = -1;
        m_PreviousFrameTime = GetFrameTime();
        // The same 960 by 640 that StartWindowAndGraphics uses as defaults. They hold until the
        // settings are read; the inverses are then taken from the real window, not from these
        // sizes.
        m_Width = 960;
        m_Height = 640;
        m_InvPhysicalWidth = 1.0f / 960.0f;
        m_InvPhysicalHeight = 1.0f / 640.0f;
        // Both records get their type here, although SetupPhysics later creates a context for just
        // one of them.
        m_PhysicsContext2D.m_PhysicsType = dmGameSystem::PHYSICS_TYPE_2D;
        m_PhysicsContext3D.m_PhysicsType = dmGameSystem::PHYSICS_TYPE_3D;
    }

    HEngine New(void* engine_service)
    {
        return new Engine(engine_service);
    }

    // Folds a stored value to -1, 0 or 1. Anything other than 1 and -1 counts as 0, so a stored 2
    // gives 0.
    int32_t MapRunAction(int32_t stored)
    {
        return stored == 1 ? 1 : (stored == -1 ? -1 : 0);
    }

    int32_t GetRunAction(HEngine engine)
    {
        return MapRunAction(engine->m_RunAction);
    }

    bool IsAlive(HEngine engine)
    {
        return engine->m_Alive != 0;
    }

    // The resource the factory hands out points at a collection handle, so it is dereferenced once
    // here. Gives 0 before StartMainCollection has succeeded and after EndMainCollection has run.
    dmGameObject::HCollection GetMainCollection(Engine* engine)
    {
        return engine->m_MainCollection ? *(dmGameObject::HCollection*)engine->m_MainCollection : 0;
    }

    // Rewrites every entry from the engine's current fields, so it can be called again at will.
    // Start-up does so whenever new contexts must become visible; an entry whose context does not
    // exist yet is set to null. A step that creates a context named here has to be followed by
    // another call before anyone looks it up.
    void PopulateContextRegistry(HEngine engine)
    {
        HContextRegistry r = engine->m_ContextRegistry;
        ContextRegistrySet(r, "config", engine->m_Config);
        ContextRegistrySet(r, "webserver", engine->m_EngineService);
        ContextRegistrySet(r, "register", engine->m_Register);
        ContextRegistrySet(r, "hid", engine->m_HidContext);
        ContextRegistrySet(r, "factory", engine->m_Factory);
        ContextRegistrySet(r, "graphics", engine->m_GraphicsContext);
        ContextRegistrySet(r, "render", engine->m_RenderContext);
        ContextRegistrySet(r, "http_cache", engine->m_HttpCache);
        ContextRegistrySet(r, "jobs", engine->m_JobContext);
        ContextRegistrySet(r, "gui_scriptc", engine->m_ScriptContext);
        ContextRegistrySet(r, "guic", engine->m_GuiContext);
        ContextRegistrySet(r, "script", engine->m_ScriptContext);
        // There is no Lua state before StartScripts has made the script context, so it is asked
        // for only when that context is set.
        ContextRegistrySet(r, "lua", engine->m_ScriptContext ? dmScript::GetLuaState(engine->m_ScriptContext) : 0);
    }

    // A frequency of 0 means a variable frame rate, and negative values are turned into it with a
    // warning. A real change also restarts frame pacing from the current time with no remainder,
    // so time measured at the old rate does not carry over.
    void SetUpdateFrequency(HEngine engine, int32_t frequency)
    {
        if (frequency < 0)
        {
            dmLogWarning("Invalid update frequency %d. Falling back to variable frame rate.", frequency);
            frequency = 0;
        }
        // Asking for the current rate again must leave the pacing state alone: a script setting 60
        // every frame would otherwise restart the schedule each time. The cast is sound because
        // negatives were replaced by 0 above.
        if ((uint32_t)frequency == engine->m_UpdateFrequency)
            return;
        engine->m_UpdateFrequency = (uint32_t)frequency;
        engine->m_PacingFrequency = (uint32_t)frequency;
        engine->m_PacingNextFrameTime = GetFrameTime();
        engine->m_PacingRemainder = 0.0f;
    }

    // A side of the bone matrix texture, 1..65535: the cache divides by it.
    static uint16_t ReadBoneTextureSide(HConfigFile c, const char* key)
    {
        // The upper bound of 0xffff is what makes the cast lossless; 65536 would wrap to 0.
        return (uint16_t)dmConfigFile::GetCount(c, key, 1024, 0xffff, 1);
    }

    static bool EndsWith(const char* text, const char* suffix)
    {
        // The length test comes first so that the compared position cannot fall before the start
        // of the text. For "game.projectc" and ".projectc" the lengths are 13 and 9, so the
        // comparison begins at offset 4.
        size_t n = strlen(text), m = strlen(suffix);
        return n >= m && strcmp(text + n - m, suffix) == 0;
    }

    // Picks the project file in a fixed order: the last command line argument, game.projectc under
    // DM_HOSTFS, build/default/game.projectc under DM_HOSTFS, then game.projectc in the resources
    // path. The first match wins. On false, out is left untouched.
    bool GetProjectFile(int argc, char* argv[], const char* resources_path, char* out, uint32_t out_size)
    {
        if (argc >= 2)
        {
            const char* last = argv[argc - 1];
            // Only the last argument is considered, and a leading '-' marks it as an option. Its
            // existence is not tested: a mistyped path goes on to the loader and is reported as
            // missing, instead of another project being started silently.
            if (last[0] != '-' && strlen(last) >= 9 && EndsWith(last, ".projectc"))
            {
                dmStrlCpy(out, last, out_size);
                return true;
            }
        }
        const char* hostfs = dmSys::GetEnv("DM_HOSTFS");
        if (!hostfs)
            hostfs = "";
        char candidate[1024];
        // DM_HOSTFS is put straight before the name with no separator, so it must end in one:
        // "/data/" gives "/data/game.projectc". Unset, it counts as empty and the path is relative
        // to the working directory.
        dmSnPrintf(candidate, sizeof(candidate), "%sgame.projectc", hostfs);
        if (dmSys::Exists(candidate))
        {
            dmStrlCpy(out, candidate, out_size);
            return true;
        }
        dmSnPrintf(candidate, sizeof(candidate), "%sbuild/default/game.projectc", hostfs);
        if (dmSys::Exists(candidate))
        {
            dmStrlCpy(out, candidate, out_size);
            return true;
        }
        if (resources_path && resources_path[0])
        {
            dmPath::Concat(resources_path, "game.projectc", candidate, sizeof(candidate));
            if (dmSys::Exists(candidate))
            {
                dmStrlCpy(out, candidate, out_size);
                return true;
            }
        }
        return false;
    }

    // Why a project file could not be loaded, in words.
    static const char* ProjectLoadFailure(const char* path, dmConfigFile::Result result)
    {
        // Asked before the result code is looked at, so that a missing file is named as such
        // whatever code the loader gave. This is the usual case for a path from the command line,
        // which GetProjectFile accepts unseen.
        if (!dmSys::Exists(path))
            return "the file does not exist";
        switch (result)
        {
            case dmConfigFile::RESULT_SOURCE_NOT_READABLE: return "the file cannot be read";
            case dmConfigFile::RESULT_LITERAL_TOO_LONG:    return "a section name or key is too long";
            case dmConfigFile::RESULT_SYNTAX_ERROR:        return "syntax error";
            case dmConfigFile::RESULT_UNEXPECTED_EOF:      return "the file ends early";
            default:                                       return "unsupported source";
        }
    }

    // The largest display width or height a setting may give.
    static const uint32_t MAX_DISPLAY_SIZE = 16384;
    // The most samples per pixel a setting may ask of the window.
    static const uint32_t MAX_DISPLAY_SAMPLES = 16;

    // A clear colour channel of the settings; 0, with a warning, for a value
    // that is not a finite number (the default render script does the same).
    static float ClearColorChannel(HConfigFile c, const char* key)
    {
        const float value = dmConfigFile::GetFloat(c, key, 0.0f);
        if (isfinite(value))
            return value;
        dmLogWarning("The project setting '%s' is not a finite number; using 0", key);
        return 0.0f;
    }

    // Packs red into the lowest byte and alpha into the highest; ClearAndPresent unpacks in the
    // same order. Channels are clamped to 0..1 and cut off, not rounded: (1, 0.5, 0, 1) becomes
    // 255, 127, 0, 255, which is 0xff007fff.
    uint32_t PackClearColor(float red, float green, float blue, float alpha)
    {
        const float channels[4] = {red, green, blue, alpha};
        uint32_t packed = 0;
        for (uint32_t i = 0; i < 4; ++i)
        {
            float c = channels[i];
            // Only NaN differs from itself. It has to be caught first, because both range
            // comparisons are false for it and converting NaN to an integer is undefined.
            // Infinities fall to the clamps.
            c = c != c ? 0.0f : (c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c));
            packed |= ((uint32_t)(c * 255.0f) & 0xff) << (8 * i);
        }
        return packed;
    }

    // A file read whole into a new buffer; null on failure (logged).
    static uint8_t* ReadSslKeys(const char* path, uint32_t* out_size)
    {
        // On success the caller owns the buffer and must release it with free; out_size is written
        // only then.
        uint32_t size = 0;
        dmSys::Result r = dmSys::ResourceSize(path, &size);
        if (r != dmSys::SYS_RESULT_OK)
        {
            dmLogError("Failed to read ssl_keys.pem at %s (%i)", path, (int)r);
            return 0;
        }
        // malloc(0) may return null, which the caller would take for a failed read. Asking for at
        // least one byte keeps an empty file apart from that.
        uint8_t* data = (uint8_t*)malloc(size ? size : 1);
        uint32_t read = 0;
        r = dmSys::LoadResource(path, data, size, &read);
        if (r != dmSys::SYS_RESULT_OK)
        {
            dmLogError("Failed to read ssl_keys.pem at %s (%i)", path, (int)r);
            free(data);
            return 0;
        }
        // The size and the content come from two separate calls, so the file may have changed in
        // between. A short read counts as a failure rather than handing over a buffer with an
        // unfilled tail.
        if (read != size)
        {
            dmLogError("Failed to load ssl_keys.pem: tried reading %d bytes, got %d bytes", (int)size, (int)read);
            free(data);
            return 0;
        }
        *out_size = size;
        return data;
    }

    // True only when the socket layer accepted the keys. A file that does not exist is passed over
    // without a message, since SetupSslKeys probes places where one need not be.
    static bool TrySslKeys(const char* path)
    {
        if (!dmSys::Exists(path))
            return false;
        uint32_t size = 0;
        uint8_t* data = ReadSslKeys(path, &size);
        if (!data)
            return false;
        bool accepted = dmSSLSocket::SetSslPublicKeys(data, size) == dmSSLSocket::RESULT_SSL_OK;
        free(data);
        if (accepted)
            dmLogInfo("SSL verification enabled");
        return accepted;
    }

    // Tries ssl_keys.pem in the resources path first; only if that is absent or refused does it
    // try the file named by network.ssl_certificates, taken relative to the project directory.
    // Finding neither is not an error, and start-up goes on without the keys.
    static void SetupSslKeys(Engine* engine, const char* resources_path, const char* project_dir)
    {
        char path[1024];
        dmSnPrintf(path, sizeof(path), "%s/ssl_keys.pem", resources_path);
        if (TrySslKeys(path))
            return;
        const char* certificates = dmConfigFile::GetString(engine->m_Config, "network.ssl_certificates", 0);
        if (certificates && certificates[0])
        {
            dmPath::Concat(project_dir, certificates, path, sizeof(path));
            TrySslKeys(path);
        }
    }

    // Chooses whether to log to a file and then where. Mode 2 writes in any build, mode 1 only in
    // a debug build, and other values write nothing. If project.write_log_file is 0 or absent,
    // project.write_log decides.
    static void SetupLogFile(Engine* engine)
    {
        int32_t mode = dmConfigFile::GetInt(engine->m_Config, "project.write_log_file", 0);
        if (mode == 0)
            mode = dmConfigFile::GetInt(engine->m_Config, "project.write_log", 0);
        if (!(mode == 2 || (mode == 1 && dLib::IsDebugMode())))
            return;
        // Candidate directories in order of preference: the configured one, the system's log path,
        // the application support path. There are at most three, one for each slot.
        char dirs[3][1024];
        uint32_t count = 0;
        const char* log_dir = dmConfigFile::GetString(engine->m_Config, "project.log_dir", 0);
        if (log_dir && log_dir[0])
            dmStrlCpy(dirs[count++], log_dir, sizeof(dirs[0]));
        // The path is written straight into the next free slot, and count moves on only if the
        // call succeeded. A failed lookup thus leaves its slot to be overwritten by the next
        // candidate.
        if (dmSys::GetLogPath(dirs[count], sizeof(dirs[0])) == dmSys::SYS_RESULT_OK)
            ++count;
        const char* title = dmConfigFile::GetString(engine->m_Config, "project.title_as_file_name", "vorkanlogs");
        if (dmSys::GetApplicationSupportPath(title, dirs[count], sizeof(dirs[0])) == dmSys::SYS_RESULT_OK)
            ++count;
        for (uint32_t i = 0; i < count; ++i)
        {
            char path[1024];
            dmPath::Concat(dirs[i], "log.txt", path, sizeof(path));
            // The first directory in which the log file can be set ends the search. If none works,
            // start-up continues without a file.
            if (dmLog::SetLogFile(path))
                return;
        }
    }

    // The cache is optional: when it is disabled, or its directory cannot be found or opened,
    // m_HttpCache stays null and start-up goes on. StartFactory then passes that null to the
    // resource factory.
    static void OpenHttpCache(Engine* engine)
    {
        if (!dmConfigFile::GetInt(engine->m_Config, "network.http_cache_enabled", 1))
            return;
        char support[1024];
        dmSys::Result sr = dmSys::GetApplicationSupportPath("Vorkan", support, sizeof(support));
        if (sr != dmSys::SYS_RESULT_OK)
        {
            dmLogWarning("Unable to locate application support path for \"%s\": (%d)", "Vorkan", (int)sr);
            return;
        }
        char path[1024];
        dmSnPrintf(path, sizeof(path), "%s/http-cache", support);
        dmHttpCache::NewParams params;
        dmHttpCache::SetDefaultParams(&params);
        params.m_Path = path;
        dmHttpCache::Result r = dmHttpCache::Open(&params, &engine->m_HttpCache);
        if (r != dmHttpCache::RESULT_OK)
        {
            dmLogWarning("Unable to open http cache (%d)", (int)r);
            // Whatever a failed open left in the handle is cleared, because EndHttpCache closes
            // any handle that is not null.
            engine->m_HttpCache = 0;
        }
    }

    // A family without a counterpart ends the process, as no window could be asked for without
    // knowing the API. A newly added adapter family needs a case here before it can be installed.
    static dmPlatform::PlatformGraphicsApi AdapterFamilyToGraphicsAPI(dmGraphics::AdapterFamily family)
    {
        switch (family)
        {
            case dmGraphics::ADAPTER_FAMILY_NULL:     return dmPlatform::PLATFORM_GRAPHICS_API_NULL;
            case dmGraphics::ADAPTER_FAMILY_OPENGL:   return dmPlatform::PLATFORM_GRAPHICS_API_OPENGL;
            case dmGraphics::ADAPTER_FAMILY_OPENGLES: return dmPlatform::PLATFORM_GRAPHICS_API_OPENGLES;
            case dmGraphics::ADAPTER_FAMILY_VULKAN:   return dmPlatform::PLATFORM_GRAPHICS_API_VULKAN;
            case dmGraphics::ADAPTER_FAMILY_VENDOR:   return dmPlatform::PLATFORM_GRAPHICS_API_VENDOR;
            case dmGraphics::ADAPTER_FAMILY_WEBGPU:   return dmPlatform::PLATFORM_GRAPHICS_API_WEBGPU;
            case dmGraphics::ADAPTER_FAMILY_DIRECTX:  return dmPlatform::PLATFORM_GRAPHICS_API_DIRECTX;
            case dmGraphics::ADAPTER_FAMILY_METAL:    return dmPlatform::PLATFORM_GRAPHICS_API_METAL;
            default: break;
        }
        dmLogFatal("Unable to convert adapter family %d to a graphics api", (int)family);
        abort();
    }

    // Shows one frame holding nothing but the clear colour, across the whole window.
    // StartBootstrap uses it before a render script exists. Only the colour buffer is selected, so
    // the depth and stencil values in the call have no effect.
    static void ClearAndPresent(Engine* engine)
    {
        dmGraphics::HContext g = engine->m_GraphicsContext;
        uint32_t c = engine->m_ClearColor;
        dmGraphics::BeginFrame(g);
        dmGraphics::SetViewport(g, 0, 0, (int32_t)dmGraphics::GetWindowWidth(g), (int32_t)dmGraphics::GetWindowHeight(g));
        dmGraphics::Clear(g, dmGraphics::BUFFER_TYPE_COLOR0_BIT, c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff, c >> 24,
                          1.0f, 0);
        dmGraphics::Flip(g);
    }

    // Gives the listed component types rising priorities in list order, then sorts the register.
    // With no setting, or an empty one, the sort still runs.
    static void ApplyUpdateOrder(Engine* engine, const char* update_order)
    {
        if (update_order && update_order[0])
        {
            // The tokenizer cuts the text up in place, so it works on a copy; the configuration's
            // own string must stay as it is.
            char* text = strdup(update_order);
            char* save = 0;
            uint16_t prio = 0;
            for (char* token = dmStrTok(text, ",", &save); token; token = dmStrTok(0, ",", &save))
            {
                HResourceType type = 0;
                if (dmResource::GetTypeFromExtension(engine->m_Factory, token, &type) != dmResource::RESULT_OK)
                {
                    dmLogError("Unknown resource-type extension for update_order: %s", token);
                    // The counter is advanced only for known types, so an unknown name leaves no
                    // gap: with "a,bad,b", a gets 0 and b gets 1.
                    continue;
                }
                dmGameObject::SetUpdateOrderPrio(engine->m_Register, type, prio++);
            }
            free(text);
        }
        dmGameObject::SortComponentTypes(engine->m_Register);
    }

    // Reads the physics settings and creates one context, in the 2D or the 3D record. The other
    // record keeps the null context the constructor left, so later code has to reach the used one
    // through ChosenPhysicsContext.
    static void SetupPhysics(Engine* engine)
    {
        HConfigFile c = engine->m_Config;
        dmPhysics::NewContextParams& p = engine->m_PhysicsParams;
        p.m_WorldCount = dmConfigFile::GetCount(c, "physics.world_count", 4, dmConfigFile::MAX_COUNT);
        p.m_Gravity[0] = dmConfigFile::GetFloat(c, "physics.gravity_x", 0.0f);
        p.m_Gravity[1] = dmConfigFile::GetFloat(c, "physics.gravity_y", -10.0f);
        p.m_Gravity[2] = dmConfigFile::GetFloat(c, "physics.gravity_z", 0.0f);
        p.m_Scale = dmConfigFile::GetFloat(c, "physics.scale", 1.0f);
        p.m_RayCastLimit2D = dmConfigFile::GetCount(c, "physics.ray_cast_limit_2d", 64, dmConfigFile::MAX_COUNT);
        p.m_RayCastLimit3D = dmConfigFile::GetCount(c, "physics.ray_cast_limit_3d", 128, dmConfigFile::MAX_COUNT);
        p.m_TriggerOverlapCapacity = dmConfigFile::GetCount(c, "physics.trigger_overlap_capacity", 16, dmConfigFile::MAX_COUNT);
        p.m_VelocityThreshold = dmConfigFile::GetFloat(c, "physics.velocity_threshold", 1.0f);
        p.m_ContactImpulseLimit = dmConfigFile::GetFloat(c, "physics.contact_impulse_limit", 0.0f);
        p.m_AllowDynamicTransforms = dmConfigFile::GetInt(c, "physics.allow_dynamic_transforms", 1) != 0;
        const float min_scale = 0.01f, max_scale = 1.0f;
        // An out-of-range scale moves to the nearer limit: 0.001 becomes 0.01, and 5 becomes 1.
        if (p.m_Scale < min_scale || p.m_Scale > max_scale)
        {
            dmLogWarning("Physics scale must be in the range %.2f - %.2f and has been clamped.", min_scale, max_scale);
            p.m_Scale = p.m_Scale < min_scale ? min_scale : max_scale;
        }
        const char* type = dmConfigFile::GetString(c, "physics.type", "2D");
        dmGameSystem::PhysicsContext* record = &engine->m_PhysicsContext2D;
        // The comparison ignores case, so "3d" works as well. Any other unknown word gets a
        // warning and falls back to 2D.
        if (dmStrCaseCmp(type, "3D") == 0)
        {
            record = &engine->m_PhysicsContext3D;
            record->m_Context = dmPhysics::NewContext3D(p);
        }
        else
        {
            if (dmStrCaseCmp(type, "2D") != 0)
                dmLogWarning("Unsupported physics type '%s'. Defaults to 2D", type);
            record->m_Context = dmPhysics::NewContext2D(p);
        }
        SetupPhysicsContextParams(record, c);
    }

    // The record "physics.type" chose: the 3D one for "3D", else the 2D one.
    static dmGameSystem::PhysicsContext* ChosenPhysicsContext(Engine* engine)
    {
        // Must make the same choice as SetupPhysics, with the same setting, default and
        // comparison. If the two drifted apart, StartTypes would register its types with the
        // record whose context is null.
        const bool is_3d = dmStrCaseCmp(dmConfigFile::GetString(engine->m_Config, "physics.type", "2D"), "3D") == 0;
        return is_3d ? &engine->m_PhysicsContext3D : &engine->m_PhysicsContext2D;
    }

    // Copies the render, factory and script handles by value into the records the component types
    // work with. It therefore has to run after the steps that create them; a handle made later
    // would not show up here.
    static void SetupComponentContexts(Engine* engine)
    {
        HConfigFile c = engine->m_Config;
        engine->m_SpriteContext.m_RenderContext = engine->m_RenderContext;
        engine->m_SpriteContext.m_Factory = engine->m_Factory;
        engine->m_SpriteContext.m_MaxSpriteCount =
            dmConfigFile::GetCount(c, "sprite.max_count", 128, dmGameSystem::MAX_COMPONENT_POOL_COUNT);
        engine->m_SpriteContext.m_Subpixels = dmConfigFile::GetInt(c, "sprite.subpixels", 1) != 0;

        engine->m_ModelContext.m_RenderContext = engine->m_RenderContext;
        engine->m_ModelContext.m_Factory = engine->m_Factory;
        engine->m_ModelContext.m_MaxModelCount = dmConfigFile::GetCount(c, "model.max_count", 128, dmConfigFile::MAX_COUNT);
        engine->m_ModelContext.m_MaxBoneMatrixTextureWidth = ReadBoneTextureSide(c, "model.max_bone_matrix_texture_width");
        engine->m_ModelContext.m_MaxBoneMatrixTextureHeight = ReadBoneTextureSide(c, "model.max_bone_matrix_texture_height");

        engine->m_LabelContext.m_RenderContext = engine->m_RenderContext;
        engine->m_LabelContext.m_MaxLabelCount = dmConfigFile::GetCount(c, "label.max_count", 64, dmGameSystem::MAX_COMPONENT_POOL_COUNT);
        engine->m_LabelContext.m_Subpixels = dmConfigFile::GetInt(c, "label.subpixels", 1) != 0;

        engine->m_CollectionProxyContext.m_Factory = engine->m_Factory;
        engine->m_CollectionProxyContext.m_MaxCollectionProxyCount =
            dmConfigFile::GetCount(c, "collection_proxy.max_count", 8, dmGameSystem::MAX_COLLECTION_PROXY_COUNT);
        engine->m_CollectionProxyContext.m_LoadsFinishInTheirFrame = IsFrameClockSet();

        engine->m_FactoryContext.m_Factory = engine->m_Factory;
        engine->m_FactoryContext.m_ScriptContext = engine->m_ScriptContext;
        engine->m_FactoryContext.m_MaxFactoryCount = dmConfigFile::GetCount(c, "factory.max_count", 128, dmConfigFile::MAX_COUNT);

        engine->m_CollectionFactoryContext.m_Factory = engine->m_Factory;
        engine->m_CollectionFactoryContext.m_ScriptContext = engine->m_ScriptContext;
        engine->m_CollectionFactoryContext.m_MaxCollectionFactoryCount =
            dmConfigFile::GetCount(c, "collectionfactory.max_count", 128, dmConfigFile::MAX_COUNT);
    }

    static void PutTypeContext(Engine* engine, const char* extension, void* context)
    {
        engine->m_ResourceTypeContexts.Put(dmHashString64(extension), context);
    }

    // Collects, by the hash of the extension without its dot, the context each resource type is
    // registered with. StartTypes passes the table to RegisterTypes, and EndTypes uses its size to
    // tell whether this ever ran.
    static void FillResourceTypeContexts(Engine* engine)
    {
        PutTypeContext(engine, "goc", engine->m_Register);
        PutTypeContext(engine, "collectionc", engine->m_Register);
        // Unlike "scriptc", which gets the script context itself, "luac" gets the address of the
        // engine's array of contexts. That address stays valid as long as the engine does.
        PutTypeContext(engine, "luac", &engine->m_ScriptContexts);
        PutTypeContext(engine, "scriptc", engine->m_ScriptContext);
        if (engine->m_GuiContext)
        {
            PutTypeContext(engine, "gui_scriptc", engine->m_ScriptContext);
            PutTypeContext(engine, "guic", engine->m_GuiContext);
        }
        if (engine->m_RenderContext)
        {
            PutTypeContext(engine, "fontc", engine->m_RenderContext);
            PutTypeContext(engine, "lightc", engine->m_RenderContext);
        }
        // Tile maps get the 2D record even when the project chose 3D; its m_Context is null in
        // that case.
        PutTypeContext(engine, "tilemapc", &engine->m_PhysicsContext2D);
    }

    // Opens the window with the size and clear colour already stored in the engine, so those must
    // be set first. On failure m_Window may still hold a window object; it is left there for
    // EndWindowAndGraphics to delete.
    static bool CreateWindow(Engine* engine, const char* title)
    {
        HConfigFile c = engine->m_Config;
        dmPlatform::WindowCreateParams wp;
        dmPlatform::WindowCreateParamsInitialize(&wp);
        // Each callback receives the engine as its user data, so the engine has to outlive the
        // window.
        wp.m_ResizeCallback = OnWindowResize;
        wp.m_ResizeCallbackUserData = engine;
        wp.m_CloseCallback = OnWindowClose;
        wp.m_CloseCallbackUserData = engine;
        wp.m_FocusCallback = OnWindowFocus;
        wp.m_FocusCallbackUserData = engine;
        wp.m_IconifyCallback = OnWindowIconify;
        wp.m_IconifyCallbackUserData = engine;
        wp.m_Width = engine->m_Width;
        wp.m_Height = engine->m_Height;
        wp.m_Samples = dmConfigFile::GetCount(c, "display.samples", 0, MAX_DISPLAY_SAMPLES);
        wp.m_Title = title;
        wp.m_Fullscreen = dmConfigFile::GetInt(c, "display.fullscreen", 0) != 0;
        wp.m_HighDPI = dmConfigFile::GetInt(c, "display.high_dpi", 0) != 0;
        wp.m_FocusOnShow = dmConfigFile::GetInt(c, "display.focus_on_show", 1) != 0;
        wp.m_BackgroundColor = engine->m_ClearColor;
        wp.m_ContextAlphabits = 8;
        dmGraphics::AdapterFamily family = dmGraphics::GetInstalledAdapterFamily();
        wp.m_GraphicsApi = AdapterFamilyToGraphicsAPI(family);
        if (family == dmGraphics::ADAPTER_FAMILY_OPENGL)
        {
            wp.m_OpenGLVersionHint = (uint8_t)dmConfigFile::GetInt(c, "graphics.opengl_version_hint", 33);
            wp.m_OpenGLUseCoreProfileHint = dmConfigFile::GetInt(c, "graphics.opengl_core_profile_hint", 1) != 0;
        }

        engine->m_Window = dmPlatform::NewWindow();
        // A window object that could not be made is reported as an open error, so both kinds of
        // failure share the one path below.
        dmPlatform::PlatformResult r = engine->m_Window ? dmPlatform::OpenWindow(engine->m_Window, wp)
                                                        : dmPlatform::PLATFORM_RESULT_WINDOW_OPEN_ERROR;
        if (r != dmPlatform::PLATFORM_RESULT_OK)
        {
            dmLogFatal("Could not open window (%d).", (int)r);
            return false;
        }
        return true;
    }

    // Needs the open window and the job context, both of which go into the parameters. On false
    // nothing is undone here; the window remains for EndWindowAndGraphics.
    static bool CreateGraphicsContext(Engine* engine, bool verify_graphics_calls, bool use_validation_layers)
    {
        HConfigFile c = engine->m_Config;
        // Switching off display.vsync forces the interval to 0, whatever display.swap_interval
        // says. Negative intervals are raised to 0 as well.
        int32_t swap_interval = dmConfigFile::GetInt(c, "display.vsync", 1)
                              ? dmConfigFile::GetInt(c, "display.swap_interval", 1) : 0;
        if (swap_interval < 0)
            swap_interval = 0;

        dmGraphics::ContextParams gp;
        // A filter name the converter does not know comes back negative and selects the default
        // filter. The magnification filter is simpler: "linear" is linear, and any other word
        // means nearest.
        int32_t min_filter = ConvertMinTextureFilter(dmConfigFile::GetString(c, "graphics.default_texture_min_filter", "linear"));
        gp.m_DefaultTextureMinFilter = min_filter < 0 ? dmGraphics::TEXTURE_FILTER_DEFAULT : (dmGraphics::TextureFilter)min_filter;
        gp.m_DefaultTextureMagFilter = strcmp(dmConfigFile::GetString(c, "graphics.default_texture_mag_filter", "linear"), "linear") == 0
                                     ? dmGraphics::TEXTURE_FILTER_LINEAR : dmGraphics::TEXTURE_FILTER_NEAREST;
        // The setting can only add the layers. With 0 it leaves standing a request made on the
        // command line.
        if (dmConfigFile::GetInt(c, "graphics.use_validationlayers", 0))
            use_validation_layers = true;
        gp.m_Flags = 0;
        if (verify_graphics_calls)
            gp.m_Flags |= dmGraphics::CONTEXT_PARAMS_FLAG_VERIFY_GRAPHICS_CALLS;
        if (use_validation_layers)
            gp.m_Flags |= dmGraphics::CONTEXT_PARAMS_FLAG_USE_VALIDATION_LAYERS;
        if (dmConfigFile::GetInt(c, "display.display_device_info", 0))
            gp.m_Flags |= dmGraphics::CONTEXT_PARAMS_FLAG_PRINT_DEVICE_INFO;
        // MiB, as bytes in 32 bits.
        gp.m_GraphicsMemorySize = dmConfigFile::GetCount(c, "graphics.memory_size", 0, 4095) * 1024u * 1024u;
        gp.m_Window = engine->m_Window;
        gp.m_Width = engine->m_Width;
        gp.m_Height = engine->m_Height;
        gp.m_JobContext = engine->m_JobContext;
        gp.m_SwapInterval = (uint32_t)swap_interval;
        if (dmGraphics::GetInstalledAdapterFamily() == dmGraphics::ADAPTER_FAMILY_VULKAN)
        {
            gp.m_GraphicsApiMajorVersion = (uint16_t)dmConfigFile::GetInt(c, "graphics.vulkan_version_major", 1);
            gp.m_GraphicsApiMinorVersion = (uint16_t)dmConfigFile::GetInt(c, "graphics.vulkan_version_minor", 0);
        }
        engine->m_GraphicsContext = dmGraphics::NewContext(gp);
        if (!engine->m_GraphicsContext)
        {
            dmLogFatal("Unable to create the graphics context.");
            return false;
        }
        engine->m_SwapInterval = swap_interval;
        // Taken from the size the graphics context reports, not from m_Width and m_Height, because
        // the real window can differ from the one asked for, for example on a high-DPI display.
        engine->m_InvPhysicalWidth = 1.0f / (float)dmGraphics::GetWindowWidth(engine->m_GraphicsContext);
        engine->m_InvPhysicalHeight = 1.0f / (float)dmGraphics::GetWindowHeight(engine->m_GraphicsContext);
        return true;
    }

    static bool CreateHid(Engine* engine)
    {
        dmHID::NewContextParams hp;
        // The accelerometer is off unless asked for, so the parameter is the setting turned round.
        // CreateInput reads the same setting again to enable the device.
        hp.m_IgnoreAcceleration = dmConfigFile::GetInt(engine->m_Config, "input.use_accelerometer", 0) == 0;
        engine->m_HidContext = dmHID::NewContext(hp);
        dmHID::SetWindowFunctions(engine->m_HidContext, dmHID::GetPlatformWindowFunctions());
        dmHID::SetGameControllerFunctions(engine->m_HidContext, dmHID::GetPlatformGameControllerFunctions());
        return engine->m_HidContext != 0;
    }

    // Completes what CreateHid began: the device context exists already, but it is initialised
    // only here, now that there is a window to give it.
    static void CreateInput(Engine* engine)
    {
        HConfigFile c = engine->m_Config;
        dmInput::NewContextParams ip;
        ip.m_HidContext = engine->m_HidContext;
        ip.m_RepeatDelay = dmConfigFile::GetFloat(c, "input.repeat_delay", 0.5f);
        ip.m_RepeatInterval = dmConfigFile::GetFloat(c, "input.repeat_interval", 0.2f);
        ip.m_GamepadDeadZone = dmConfigFile::GetFloat(c, "input.gamepad_deadzone", 0.2f);
        engine->m_InputContext = dmInput::NewContext(ip);
        // The callback and the window are both set before Init, so they are already in place while
        // the devices are initialised.
        dmHID::SetGamepadConnectivityCallback(engine->m_HidContext, dmInput::GamepadConnectivityCallback, engine->m_InputContext);
        dmHID::SetWindow(engine->m_HidContext, engine->m_Window);
        dmHID::Init(engine->m_HidContext);
        if (dmConfigFile::GetInt(c, "input.use_accelerometer", 0))
            dmHID::EnableAccelerometer(engine->m_HidContext);
    }

    // Runs every queued job and its completion: a marker job queued last
    // completes after all of them (one worker, in queue order).
    static void FinishJobs(JobContext* jobs)
    {
        if (!jobs)
            return;
        // The flag lives on this stack frame and the marker job's callback writes to it. That is
        // sound because, once the job is queued, the function does not return before the flag is
        // set.
        bool finished = false;
        JobDesc desc = {};
        desc.m_Process = [](JobContext*, HJob, void*, void*) { return 0; };
        desc.m_Callback = [](JobContext*, HJob, JobSystemStatus, void*, void* data, int32_t) { *(bool*)data = true; };
        desc.m_Data = &finished;
        HJob job = JobSystemCreateJob(jobs, &desc);
        // If the marker could not be queued, nothing would ever set the flag, so the function
        // gives up here instead of waiting for ever.
        if (!job || JobSystemPushJob(jobs, job) != JOBSYSTEM_RESULT_OK)
            return;
        // Completions are delivered through JobSystemUpdate, so the loop has to keep calling it;
        // waiting alone would not end. The short sleep leaves the processor to the worker between
        // attempts.
        while (!finished)
        {
            JobSystemUpdate(jobs, 0);
            if (!finished)
                dmTime::Sleep(1000);
        }
    }

    static const uint32_t PATH_SIZE = 1024;

    // What a start-up step hands on to later ones.
    struct StartUp
    {
        int m_Argc;
        char** m_Argv;
        char m_ResourcesPath[PATH_SIZE];
        char m_ProjectDir[PATH_SIZE];
        // Room for the longest form, "archive:" followed by a full-length directory and the
        // manifest name. Each sizeof counts its own terminator, so there are a few bytes to spare.
        char m_ContentRoot[sizeof("archive:") + PATH_SIZE + sizeof("/game.dmanifest")]; // the factory's base mount
        // Size and resolution as the graphics context reports them. StartWindowAndGraphics fills
        // these three in and StartGui reads them, so they are zero for any step in between that
        // runs too early.
        uint32_t m_WindowWidth;
        uint32_t m_WindowHeight;
        uint32_t m_Dpi;
    };

    // Finds and loads the project file, on which nearly every later step depends, and works out
    // where the content lies. The paths it finds are handed on through StartUp.
    static bool StartProject(Engine* engine, StartUp* start)
    {
        dmLogInfo("Vorkan Engine %s (%.7s)", ENGINE_VERSION, ENGINE_REVISION);
        // Registered before anything is loaded, so that the callback is in place for a crash
        // during the rest of start-up too. At that moment most of the engine's fields may still be
        // null.
        dmCrash::SetExtraInfoCallback(CrashHandlerCallback, engine);
        dmSys::EngineInfoParam info = {"arm64-ios", ENGINE_VERSION, ENGINE_REVISION, dLib::IsDebugMode()};
        dmSys::SetEngineInfo(info);

        const char* quit_on_esc = dmSys::GetEnv("DM_QUIT_ON_ESC");
        // Only the first character counts: "1" turns it on, while "0", "true" or an unset variable
        // leave it off.
        engine->m_QuitOnEsc = quit_on_esc && quit_on_esc[0] == '1';

        const int argc = start->m_Argc;
        char** argv = start->m_Argv;
        char* resources_path = start->m_ResourcesPath;
        // Not fatal: an empty path only makes GetProjectFile skip its last candidate.
        if (dmSys::GetResourcesPath(argc, argv, resources_path, PATH_SIZE) != dmSys::SYS_RESULT_OK)
            resources_path[0] = 0;
        char project_file[PATH_SIZE];
        if (!GetProjectFile(argc, argv, resources_path, project_file, sizeof(project_file)))
        {
            const char* hostfs = dmSys::GetEnv("DM_HOSTFS");
            dmLogFatal("Unable to load project: no project file (.projectc) was named last on the command line and "
                       "none of '%sgame.projectc', '%sbuild/default/game.projectc' exists",
                       hostfs ? hostfs : "", hostfs ? hostfs : "");
            return false;
        }
        dmConfigFile::Result cr = dmConfigFile::Load(project_file, argc, (const char**)argv, &engine->m_Config);
        if (cr != dmConfigFile::RESULT_OK)
        {
            char shown_project[sizeof(project_file) + 16];
            dmURI::MaskForLog(project_file, shown_project, sizeof(shown_project));
            dmLogFatal("Unable to load project file: '%s' (%d): %s", shown_project, (int)cr, ProjectLoadFailure(project_file, cr));
            return false;
        }

        char* project_dir = start->m_ProjectDir;
        dmPath::Dirname(project_file, project_dir, PATH_SIZE);
        // Loose content lives beside the project file.
        char* content_root = start->m_ContentRoot;
        // For a project file named without a directory the directory comes out empty, and "."
        // stands in for it. The manifest below is then named without a directory as well.
        dmStrlCpy(content_root, project_dir[0] ? project_dir : ".", sizeof(start->m_ContentRoot));
        char manifest[PATH_SIZE + sizeof("/game.dmanifest")];
        if (project_dir[0])
            dmPath::Concat(project_dir, "game.dmanifest", manifest, sizeof(manifest));
        else
            dmStrlCpy(manifest, "game.dmanifest", sizeof(manifest));
        // A manifest beside the project file switches from loose files to an archive. For
        // /app/game.projectc the root is "/app", or "archive:/app/game.dmanifest" if that manifest
        // exists. The setting resource.uri can still replace either in StartFactory.
        if (dmSys::Exists(manifest))
            dmSnPrintf(content_root, sizeof(start->m_ContentRoot), "archive:%s", manifest);
        return true;
    }

    // Belongs to the first step and so runs as the last end, which keeps the configuration
    // readable for all the others.
    static void EndProject(Engine* engine)
    {
        if (engine->m_Config)
            dmConfigFile::Delete(engine->m_Config);
        engine->m_Config = 0;
    }

    static bool StartLogLevel(Engine* engine, StartUp* start)
    {
        // The setting is applied first so that the verbose option on the command line overrides
        // it.
        dmLogSetLevel((LogSeverity)dmConfigFile::GetInt(engine->m_Config, "project.minimum_log_level", 2));
        if (FindOption(start->m_Argc, start->m_Argv, OPTION_VERBOSE))
            dmLogSetLevel(LOG_SEVERITY_DEBUG);
        return true;
    }

    // Keys that are missing or refused do not stop start-up, so this step cannot fail.
    static bool StartSslKeys(Engine* engine, StartUp* start)
    {
        SetupSslKeys(engine, start->m_ResourcesPath, start->m_ProjectDir);
        return true;
    }

    static bool StartBuffers(Engine*, StartUp*)
    {
        dmBuffer::NewContext();
        return true;
    }

    // EndStartUp calls this even when start-up failed at the project file, so DeleteContext can be
    // reached without a NewContext before it.
    static void EndBuffers(Engine*)
    {
        dmBuffer::DeleteContext();
    }

    // Makes the context only. The devices are initialised in StartInput, which has to wait for the
    // window.
    static bool StartHid(Engine* engine, StartUp*)
    {
        if (!CreateHid(engine))
        {
            dmLogFatal("Unable to create the input device context.");
            return false;
        }
        return true;
    }

    // By the time this runs, EndInput has already called dmHID::Final on the context; only the
    // context itself is left to delete.
    static void EndHid(Engine* engine)
    {
        if (engine->m_HidContext)
            dmHID::DeleteContext(engine->m_HidContext);
        engine->m_HidContext = 0;
    }

    static bool StartHttpCache(Engine* engine, StartUp*)
    {
        OpenHttpCache(engine);
        return true;
    }

    static void EndHttpCache(Engine* engine)
    {
        if (engine->m_HttpCache)
            dmHttpCache::Close(engine->m_HttpCache);
        engine->m_HttpCache = 0;
    }

    static bool StartJobs(Engine* engine, StartUp*)
    {
        // FinishJobs relies on there being a single worker: with more of them, its marker could
        // complete while an earlier job was still running.
        JobSystemParams job_params = {"VorkanJob", 1};
        engine->m_JobContext = JobSystemCreate(&job_params);
        return true;
    }

    // The graphics context ends its work on the worker; then the worker
    // ends with the engine that started it.
    static void EndJobs(Engine* engine)
    {
        JobSystemDestroy(engine->m_JobContext);
        engine->m_JobContext = 0;
    }

    // Lets the extensions set up what lasts for the whole application. The registry is filled
    // first so they can find the configuration, the register, the input devices and the jobs;
    // graphics, resources and scripts are not there yet, and their entries are null.
    static bool StartExtensionApps(Engine* engine, StartUp*)
    {
        PopulateContextRegistry(engine);
        ScopedExtensionAppParams app_params(engine);
        ExtensionResult er = dmExtension::AppInitialize(&app_params.m_Params);
        if (er != EXTENSION_RESULT_OK)
        {
            dmLogFatal("Failed to initialize extensions (%d)", er);
            return false;
        }
        return true;
    }

    // Builds its parameters anew from the engine as it now stands. The graphics, resource and
    // script contexts are already gone at this point, as their steps come later in the table and
    // so end earlier.
    static void EndExtensionApps(Engine* engine)
    {
        ScopedExtensionAppParams app_params(engine);
        dmExtension::AppFinalize(&app_params.m_Params);
    }

    static bool StartLogFile(Engine* engine, StartUp*)
    {
        SetupLogFile(engine);
        return true;
    }

    // Whether graphics calls are checked and validation layers used: the
    // project's setting, then the command line's options.
    static void ReadGraphicsChecks(Engine* engine, StartUp* start, bool* verify_graphics_calls, bool* use_validation_layers)
    {
        *verify_graphics_calls = dLib::IsDebugMode() && dmConfigFile::GetInt(engine->m_Config, "graphics.verify_graphics_calls", 1) != 0;
        // Starts at 1 because the first argument is the program's own name. The loop does not stop
        // at a match, so with the option given twice the last valid value wins.
        for (int i = 1; i < start->m_Argc; ++i)
        {
            // Null means that this argument is some other option. A value other than "true" or
            // "false" gets a warning and changes nothing.
            const char* value = OptionValue(start->m_Argv[i], OPTION_VERIFY_GRAPHICS_CALLS);
            if (!value)
                continue;
            if (strcmp(value, "true") == 0)
                *verify_graphics_calls = true;
            else if (strcmp(value, "false") == 0)
                *verify_graphics_calls = false;
            else
                dmLogWarning("Invalid value used for %s=%s.", OPTIONS[OPTION_VERIFY_GRAPHICS_CALLS].m_Name, value);
        }
        *use_validation_layers = FindOption(start->m_Argc, start->m_Argv, OPTION_USE_VALIDATION_LAYERS) != 0;
    }

    // Stores the clear colour and the size in the engine before creating the window, because
    // CreateWindow and CreateGraphicsContext read them from there. If the second of them fails,
    // the open window is left for the end function.
    static bool StartWindowAndGraphics(Engine* engine, StartUp* start)
    {
        HConfigFile c = engine->m_Config;
        bool verify_graphics_calls, use_validation_layers;
        ReadGraphicsChecks(engine, start, &verify_graphics_calls, &use_validation_layers);
        const char* title = dmConfigFile::GetString(c, "project.title", "TestTitle");

        engine->m_ClearColor =
            PackClearColor(ClearColorChannel(c, "render.clear_color_red"), ClearColorChannel(c, "render.clear_color_green"),
                           ClearColorChannel(c, "render.clear_color_blue"), ClearColorChannel(c, "render.clear_color_alpha"));
        // The lower bound of 1 rules out a window without area. These are the sizes the project
        // asks for; StartGui later passes them on as the project's default size, apart from the
        // physical one.
        engine->m_Width = dmConfigFile::GetCount(c, "display.width", 960, MAX_DISPLAY_SIZE, 1);
        engine->m_Height = dmConfigFile::GetCount(c, "display.height", 640, MAX_DISPLAY_SIZE, 1);

        if (!CreateWindow(engine, title))
            return false;
        if (!CreateGraphicsContext(engine, verify_graphics_calls, use_validation_layers))
            return false;
        start->m_WindowWidth = dmGraphics::GetWindowWidth(engine->m_GraphicsContext);
        start->m_WindowHeight = dmGraphics::GetWindowHeight(engine->m_GraphicsContext);
        start->m_Dpi = dmGraphics::GetDisplayDpi(engine->m_GraphicsContext);
        dmGameSystem::OnWindowCreated((int32_t)start->m_WindowWidth, (int32_t)start->m_WindowHeight);
        return true;
    }

    // Takes down the graphics context before the platform window, because the context was created
    // on that window. Either may be missing after a failed start, so each is tested separately.
    static void EndWindowAndGraphics(Engine* engine)
    {
        if (engine->m_GraphicsContext)
        {
            dmGraphics::CloseWindow(engine->m_GraphicsContext);
            dmGraphics::DeleteContext(engine->m_GraphicsContext);
        }
        engine->m_GraphicsContext = 0;
        if (engine->m_Window)
        {
            dmPlatform::CloseWindow(engine->m_Window);
            dmPlatform::DeleteWindow(engine->m_Window);
        }
        engine->m_Window = 0;
    }

    static bool StartFrameTiming(Engine* engine, StartUp*)
    {
        HConfigFile c = engine->m_Config;
        engine->m_RunWhileIconified = dmConfigFile::GetInt(c, "engine.run_while_iconified", 0) != 0;
        // Each frame runs up to max_time_step x frequency fixed steps.
        engine->m_FixedUpdateFrequency =
            dmConfigFile::GetCount(c, "engine.fixed_update_frequency", 60, MAX_FIXED_UPDATE_FREQUENCY);
        engine->m_MaxTimeStep = dmConfigFile::GetFloat(c, "engine.max_time_step", DEFAULT_MAX_TIME_STEP);
        // Written as "not above 0" rather than "0 or below" so that NaN is caught too, since every
        // comparison with NaN is false. Thus 0, -1 and NaN all become 1/30.
        if (!(engine->m_MaxTimeStep > 0.0f))
        {
            dmLogWarning("The project setting 'engine.max_time_step' (%g) is not above 0; using the default",
                         engine->m_MaxTimeStep);
            engine->m_MaxTimeStep = DEFAULT_MAX_TIME_STEP;
        }
        return true;
    }

    // Mounts the game content. It comes after the steps that create the HTTP cache and the job
    // context, as the factory is given both.
    static bool StartFactory(Engine* engine, StartUp* start)
    {
        HConfigFile c = engine->m_Config;
        const char* content_root = start->m_ContentRoot;
        dmResource::NewFactoryParams fp;
        dmResource::SetDefaultNewFactoryParams(&fp);
        fp.m_MaxResources = dmConfigFile::GetCount(c, "resource.max_resources", 1024, dmConfigFile::MAX_COUNT);
        // Resource reloading is a development aid, so the factory supports it in debug builds
        // only.
        if (dLib::IsDebugMode())
            fp.m_Flags |= dmResource::RESOURCE_FACTORY_FLAGS_RELOAD_SUPPORT;
        fp.m_HttpCache = engine->m_HttpCache;
        fp.m_JobContext = engine->m_JobContext;
        const char* uri = dmConfigFile::GetString(c, "resource.uri", content_root);
        char shown_uri[2200];
        // Both messages below print this masked form, never the raw address.
        dmURI::MaskForLog(uri, shown_uri, sizeof(shown_uri));
        dmLogInfo("Loading data from: %s", shown_uri);
        engine->m_Factory = dmResource::NewFactory(&fp, uri);
        if (!engine->m_Factory)
        {
            const char* why = dmResourceProvider::GetMountFailure();
            // The addresses are compared, not the texts: when resource.uri is absent, GetString
            // gives back the default pointer it was passed, which is content_root itself. If it
            // returned a copy instead, the message would blame the setting.
            dmLogFatal("Unable to mount the game content '%s' (%s): %s", shown_uri,
                       uri == content_root ? "beside the project file" : "resource.uri", why[0] ? why : "missing or damaged");
            return false;
        }

        LoadDependencyJson(engine);
        dmScript::ClearLuaRefCount();
        return true;
    }

    // Completions of jobs still in flight (texture uploads) may touch
    // resources: they run while the factory exists.
    static void EndFactory(Engine* engine)
    {
        FinishJobs(engine->m_JobContext);
        if (engine->m_Factory)
            dmResource::DeleteFactory(engine->m_Factory);
        engine->m_Factory = 0;
        // No null check is needed, as free accepts null. Whatever fills this field has to allocate
        // it with malloc.
        free(engine->m_DependencyData);
        engine->m_DependencyData = 0;
    }

    // Creates the script context and then initialises the extensions with it. If the context
    // cannot be made, start-up ends before any extension has been initialised here.
    static bool StartScripts(Engine* engine, StartUp*)
    {
        PopulateContextRegistry(engine);
        {
            // Built before the script context exists, so its Lua context cannot be right yet;
            // SetLuaContext supplies it further down. The parameters last only to the end of this
            // block.
            ScopedExtensionParams ext_params(engine);
            dmScript::ContextParams sp;
            sp.m_ConfigFile = engine->m_Config;
            sp.m_ResourceFactory = engine->m_Factory;
            sp.m_GraphicsContext = engine->m_GraphicsContext;
            engine->m_ScriptContext = dmScript::NewContext(sp);
            if (!engine->m_ScriptContext)
                return false;
            dmScript::Initialize(engine->m_ScriptContext);
            // The script context and its Lua state are published here, since extensions may look
            // them up while they initialise.
            PopulateContextRegistry(engine);
            ext_params.SetLuaContext(engine->m_ScriptContext);
            dmExtension::Initialize(&ext_params.m_Params);
        }
        engine->m_ScriptContexts.SetCapacity(1);
        engine->m_ScriptContexts.Push(engine->m_ScriptContext);
        return true;
    }

    // The reverse of StartScripts: the extensions finish first, while the Lua state they were
    // given still exists, and the script context goes after them. Without a script context the
    // extensions were never initialised, so they are not finalised either.
    static void EndScripts(Engine* engine)
    {
        if (engine->m_ScriptContext)
        {
            ScopedExtensionParams params(engine);
            dmExtension::Finalize(&params.m_Params);
            dmScript::Finalize(engine->m_ScriptContext);
            dmScript::DeleteContext(engine->m_ScriptContext);
            engine->m_ScriptContext = 0;
        }
        engine->m_ScriptContexts.SetCapacity(0);
    }

    // Returns true after InitSound whatever came of it, so sound is never the reason for a refused
    // start.
    static bool StartSound(Engine* engine, StartUp*)
    {
        engine->m_SoundParams.m_OutputDevice = "default";
        engine->m_SoundParams.m_UseThread = dmConfigFile::GetInt(engine->m_Config, "sound.use_thread", 1) != 0;
        InitSound(engine);
        return true;
    }

    static void EndSound(Engine*)
    {
        dmSound::Finalize();
    }

    static bool StartRender(Engine* engine, StartUp*)
    {
        return CreateRenderContext(engine);
    }

    // The collection defaults are read into the register before it is initialised, and no
    // collection is loaded before both are done.
    static bool StartGameObjects(Engine* engine, StartUp*)
    {
        if (dmGameObject::SetCollectionDefaultsFromSettings(engine->m_Register, engine->m_Config) != dmGameObject::RESULT_OK)
            return false;

        // Publishes the render context made by the step before.
        PopulateContextRegistry(engine);

        return dmGameObject::Initialize(engine->m_Register, engine->m_ScriptContext) == dmGameObject::RESULT_OK;
    }

    // The register is the one New made. The connection pool, shut while the
    // component types ended, opens again for a next engine.
    static void EndGameObjects(Engine* engine)
    {
        dmHttpClient::ReopenConnectionPool();
        // Only the constructor makes a register, and no start-up step does, so once this has run
        // the same engine object cannot go through Init again; a new one is needed.
        dmGameObject::DeleteRegister(engine->m_Register);
        engine->m_Register = 0;
    }

    static bool StartInput(Engine* engine, StartUp*)
    {
        CreateInput(engine);
        return true;
    }

    static void EndInput(Engine* engine)
    {
        if (engine->m_InputContext)
            dmInput::DeleteContext(engine->m_InputContext);
        engine->m_InputContext = 0;
        // Tests only for the context, so this is also reached when the window failed to open and
        // dmHID::Init never ran. The context is deleted later, by EndHid.
        if (engine->m_HidContext)
            dmHID::Final(engine->m_HidContext);
    }

    static bool StartSystemSocket(Engine* engine, StartUp*)
    {
        dmMessage::Result mr = dmMessage::NewSocket(SYSTEM_SOCKET_NAME, &engine->m_SystemSocket);
        if (mr != dmMessage::MESSAGE_RESULT_OK)
        {
            dmLogFatal("Unable to create system socket: %s (%d)", SYSTEM_SOCKET_NAME, (int)mr);
            return false;
        }
        return true;
    }

    static void EndSystemSocket(Engine* engine)
    {
        if (engine->m_SystemSocket)
            dmMessage::DeleteSocket(engine->m_SystemSocket);
        engine->m_SystemSocket = 0;
    }

    static bool StartGui(Engine* engine, StartUp* start)
    {
        HConfigFile c = engine->m_Config;
        // The default of -1 serves to detect whether the setting is present at all; its value is
        // not used for anything.
        if (dmConfigFile::GetInt(c, "rig.max_instance_count", -1) != -1)
            dmLogWarning("`rig.max_instance_count` deprecated. Use component specific counters.");

        GuiParams& gui = engine->m_GuiParams;
        gui.m_SafeAreaMode = dmConfigFile::GetString(c, "gui.safe_area_mode", "none");
        gui.m_ScriptContext = engine->m_ScriptContext;
        gui.m_HidContext = engine->m_HidContext;
        // Two different sizes go to the GUI: the physical one the window really has, and below it
        // the one the project was designed for. They may differ, for example on a high-DPI
        // display.
        gui.m_PhysicalWidth = start->m_WindowWidth;
        gui.m_PhysicalHeight = start->m_WindowHeight;
        gui.m_DefaultProjectWidth = engine->m_Width;
        gui.m_DefaultProjectHeight = engine->m_Height;
        gui.m_Dpi = start->m_Dpi;
        CreateGuiContext(engine);
        // Puts the new GUI context into the registry, for lookups made by the steps that follow.
        PopulateContextRegistry(engine);
        return true;
    }

    static bool StartComponentContexts(Engine* engine, StartUp*)
    {
        SetupPhysics(engine);
        SetupComponentContexts(engine);
        return true;
    }

    // Passes both contexts on although SetupPhysics creates only one, so each delete function must
    // accept null. It runs after EndTypes, when no component type uses the physics any more.
    static void EndComponentContexts(Engine* engine)
    {
        dmPhysics::DeleteContext2D(engine->m_PhysicsContext2D.m_Context);
        dmPhysics::DeleteContext3D(engine->m_PhysicsContext3D.m_Context);
        engine->m_PhysicsContext2D.m_Context = 0;
        engine->m_PhysicsContext3D.m_Context = 0;
    }

    // Registers resource types before component types, and creates the components' own contexts
    // last. Any of these may fail half-way; EndTypes works out from the recorded state how much
    // there is to undo.
    static bool StartTypes(Engine* engine, StartUp*)
    {
        ComponentTypeCreateCtxImpl create_ctx;
        SetupComponentCreateContext(engine, &create_ctx);

        FillResourceTypeContexts(engine);
        if (dmResource::RegisterTypes(engine->m_Factory, &engine->m_ResourceTypeContexts) != dmResource::RESULT_OK)
            return false;
        if (dmGameSystem::RegisterResourceTypes(engine->m_Factory, (dmRender::RenderContext*)engine->m_RenderContext, engine->m_InputContext,
                                                ChosenPhysicsContext(engine), &engine->m_ModelContext) != dmResource::RESULT_OK)
            return false;
        if (dmGameSystem::RegisterComponentTypes(engine->m_Factory, engine->m_Register, (dmRender::RenderContext*)engine->m_RenderContext, ChosenPhysicsContext(engine),
                                                 &engine->m_SpriteContext, &engine->m_CollectionProxyContext,
                                                 &engine->m_FactoryContext, &engine->m_CollectionFactoryContext,
                                                 &engine->m_ModelContext, &engine->m_LabelContext) != 0)
            return false;
        return dmGameObject::CreateRegisteredComponentTypes(&create_ctx.m_Ctx) == dmGameObject::RESULT_OK;
    }

    static void EndTypes(Engine* engine)
    {
        // The table is filled just before RegisterTypes is called, so an empty one means this step
        // never got that far.
        if (engine->m_Factory && engine->m_ResourceTypeContexts.Size() > 0)
            dmResource::DeregisterTypes(engine->m_Factory, &engine->m_ResourceTypeContexts);
        engine->m_ResourceTypeContexts.Clear();

        // With no component types in the register there is nothing to destroy. The creation
        // context of StartTypes was local to it, so an equivalent one is built here.
        if (dmGameObject::GetNumComponentTypes(engine->m_Register) > 0)
        {
            ComponentTypeCreateCtxImpl create_ctx;
            SetupComponentCreateContext(engine, &create_ctx);
            dmGameObject::DestroyRegisteredComponentTypes(&create_ctx.m_Ctx);
        }
    }

    // Loads what the game needs before its first collection, and then adds the script libraries to
    // Lua. It has to be done before StartMainCollection, whose scripts may use those libraries as
    // soon as they run.
    static bool StartBootstrap(Engine* engine, StartUp*)
    {
        if (!LoadBootstrapContent(engine, engine->m_Config))
        {
            dmLogError("Unable to load bootstrap data.");
            return false;
        }

        // Three presents cover up to three swap buffers, so the window shows the clear colour
        // while the rest is loading.
        for (uint32_t i = 0; i < 3; ++i)
            ClearAndPresent(engine);
        if (!InitRenderScript(engine))
            return false;

        dmGameSystem::InitializeScriptLibs(ScriptLibContextOf(engine));
        ScriptSysEngineInitialize(dmScript::GetLuaState(engine->m_ScriptContext), engine);
        dmScript::CheckNativeStackInModules(dmScript::GetLuaState(engine->m_ScriptContext));
        SetupStreamingResourceTypes(engine);
        return true;
    }

    // Also runs when start-up stopped long before this step. The script libraries need a Lua
    // state, hence the test; the input binding can only be set while there is a factory, so its
    // release needs no further check.
    static void EndBootstrap(Engine* engine)
    {
        if (engine->m_ScriptContext)
        {
            dmGameSystem::FinalizeScriptLibs(ScriptLibContextOf(engine));
            ScriptSysEngineFinalize(dmScript::GetLuaState(engine->m_ScriptContext));
        }
        if (engine->m_GameInputBinding)
            dmResource::Release(engine->m_Factory, engine->m_GameInputBinding);
        engine->m_GameInputBinding = 0;
        ReleaseRenderScript(engine);
        ReleaseDisplayProfiles(engine);
    }

    static bool StartMainCollection(Engine* engine, StartUp*)
    {
        HConfigFile c = engine->m_Config;
        const char* main_collection = dmConfigFile::GetString(c, "bootstrap.main_collection", "/logic/main.collectionc");
        dmResource::Result rr = dmResource::GetReference(engine->m_Factory, PROJECT_FILE, "bootstrap.main_collection", main_collection,
                                                         &engine->m_MainCollection);
        if (rr != dmResource::RESULT_OK)
        {
            // A misspelt key is the likely cause: named before the fatal line.
            dmConfigFile::WarnUnread(c, PROJECT_FILE);
            dmLogFatal("Unable to load the main collection '%s' (bootstrap.main_collection): %s", main_collection,
                       dmResource::ResultToString(rr));
            // Cleared so that EndMainCollection does not release a resource that was never
            // obtained.
            engine->m_MainCollection = 0;
            return false;
        }
        // The collection is initialised before the update order is applied, so the configured
        // order governs the updates that follow, not this call.
        dmGameObject::Init(GetMainCollection(engine));

        ApplyUpdateOrder(engine, dmConfigFile::GetString(c, "gameobject.update_order", 0));
        return true;
    }

    // Lets go of the main collection first and then has the register delete the collections it
    // still holds. The component types and the factory still exist at this point, as their ends
    // run later.
    static void EndMainCollection(Engine* engine)
    {
        if (engine->m_MainCollection)
            dmResource::Release(engine->m_Factory, engine->m_MainCollection);
        engine->m_MainCollection = 0;

        dmGameObject::PostUpdate(engine->m_Register);
        dmGameObject::DeleteCollections(engine->m_Register);

        // Shut before EndTypes destroys the component types; EndGameObjects opens the pool again
        // afterwards.
        dmHttpClient::ShutdownConnectionPool();
    }

    static bool StartRunning(Engine* engine, StartUp*)
    {
        DispatchExtensionEvent(engine, EXTENSION_EVENT_ID_ENGINE_INITIALIZED);

        // The constructor set this when the engine was made. Without the reset, the first frame
        // would count all the time spent on loading as elapsed time.
        engine->m_PreviousFrameTime = GetFrameTime();
        SetUpdateFrequency(engine, dmConfigFile::GetInt(engine->m_Config, "display.update_frequency", 0));
        return true;
    }

    // The first end to run, so extensions receive the event while everything that was started is
    // still there. It is also sent after a failed start, when some of it never existed.
    static void EndRunning(Engine* engine)
    {
        DispatchExtensionEvent(engine, EXTENSION_EVENT_ID_ENGINE_DELETE);
    }

    // Start-up in its steps; each end undoes its step, also one that failed
    // half-way or never ran, and the ends run last step first.
    struct StartStep
    {
        // Returning false stops start-up at this step.
        bool (*m_Start)(Engine* engine, StartUp* start);
        void (*m_End)(Engine* engine); // null: nothing to undo
    };

    // The order carries the dependencies: jobs come before graphics and the factory, which both
    // take the job context; the window before input; the factory before scripts; and all contexts
    // before the types registered with them. Moving a row moves its end as well.
    static const StartStep START_STEPS[] = {
        {StartProject, EndProject},
        {StartLogLevel, 0},
        {StartSslKeys, 0},
        {StartBuffers, EndBuffers},
        {StartHid, EndHid},
        {StartHttpCache, EndHttpCache},
        {StartJobs, EndJobs},
        {StartExtensionApps, EndExtensionApps},
        {StartLogFile, 0},
        {StartWindowAndGraphics, EndWindowAndGraphics},
        {StartFrameTiming, 0},
        {StartFactory, EndFactory},
        {StartScripts, EndScripts},
        {StartSound, EndSound},
        {StartRender, DeleteRenderContext},
        {StartGameObjects, EndGameObjects},
        {StartInput, EndInput},
        {StartSystemSocket, EndSystemSocket},
        {StartGui, DeleteGuiContext},
        {StartComponentContexts, EndComponentContexts},
        {StartTypes, EndTypes},
        {StartBootstrap, EndBootstrap},
        {StartMainCollection, EndMainCollection},
        {StartRunning, EndRunning},
    };

    // Runs the steps until one fails. It undoes nothing itself: after false, whatever was started
    // is still there, and EndStartUp is what takes it down.
    bool Init(HEngine engine, int argc, char* argv[])
    {
        // Zeroed, so a later step finds empty paths and sizes of 0 rather than stray values if an
        // earlier one left them unset.
        StartUp start = {};
        start.m_Argc = argc;
        start.m_Argv = argv;
        for (const StartStep& step : START_STEPS)
        {
            if (!step.m_Start(engine, &start))
                return false;
        }
        return true;
    }

    void EndStartUp(Engine* engine)
    {
        // The index is tested before it is lowered, so with 24 steps the body sees 23 down to 0
        // and the unsigned counter never wraps inside it.
        for (size_t i = sizeof(START_STEPS) / sizeof(START_STEPS[0]); i-- > 0;)
        {
            if (START_STEPS[i].m_End)
                START_STEPS[i].m_End(engine);
        }
    }
}
