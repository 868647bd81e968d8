#ifndef DM_GAMESYS_WORLD_FIXTURE_H
#define DM_GAMESYS_WORLD_FIXTURE_H

// The world of a packed scene for the game system's tests: contexts over
// the headless window (or none), a factory over a test archive, the types
// registered, the main collection, frames stepped and pixels read back.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <set>
#include <stdio.h>
#include <string>
#include <vector>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "captured_log.h"
#include "ddf/ddf.h"
#include "dlib/configfile.h"
#include "dlib/dmtime.h"
#include "dlib/hash.h"
#include "dlib/job_thread.h"
#include "dlib/message.h"
#include "extension/context_registry.h"
#include "extension/extension.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_script.h"
#include "gamesys/components/comp_gui_private.h"
#include "gamesys/components/comp_sprite_private.h"
#include "gamesys/fonts/font_gen.h"
#include "gamesys/gamesys.h"
#include "gamesys/resources/res_font.h"
#include "gamesys/resources/res_sound.h"
#include "gamesys/scripts/script_libs.h"
#include "graphics/graphics_adapter.h"
#include "graphics/graphics_script.h"
#include "gui/gui.h"
#include "hid/hid.h"
#include "input/input.h"
#include "opengl_frame.h"
#include "render/display_profiles.h"
#include "render/render.h"
#include "script/script.h"
#include "sound/sound.h"

void ResourceTypeCollection();
void ResourceTypeGameObject();
void ResourceTypeFont();
void ResourceTypeTTF();
void ResourceTypeScript();
void ResourceTypeLua();
void ResourceTypeGui();
void ResourceTypeGuiScript();
void ResourceTypeParticleFX();
void ResourceTypeOgg();
void ComponentTypeScript();
void ComponentTypeGui();
void ComponentTypeParticleFX();
void ComponentTypeSound();

namespace gamesystest
{
    using namespace dmVMath;

    const float DT = 1.0f / 60.0f;

    struct Rgb
    {
        uint8_t r, g, b;
        bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    };

    inline std::ostream& operator<<(std::ostream& out, const Rgb& p)
    {
        return out << "(" << (int)p.r << ", " << (int)p.g << ", " << (int)p.b << ")";
    }

    // The bytes of a message of type T after edit changed it.
    template <typename T> std::vector<uint8_t> Edited(const std::vector<uint8_t>& bytes, const std::function<void(T*)>& edit)
    {
        T* message = 0;
        EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), T::m_DDFDescriptor, (void**)&message));
        edit(message);
        dmArray<uint8_t> out;
        EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(message, T::m_DDFDescriptor, out));
        dmDDF::FreeMessage(message);
        return std::vector<uint8_t>(out.Begin(), out.End());
    }

    // Text layers told apart by colour over a black ground: white face, red
    // outline, blue shadow (and the strongest blue, the shadow's alpha).
    struct TextLayerPixels
    {
        uint32_t m_Face = 0;
        uint32_t m_Outline = 0;
        uint32_t m_Shadow = 0;
        uint8_t m_ShadowMax = 0;
    };

    inline TextLayerPixels CountTextLayers(const std::vector<uint8_t>& bgra)
    {
        TextLayerPixels out;
        for (size_t i = 0; i + 3 < bgra.size(); i += 4)
        {
            const uint8_t b = bgra[i], g = bgra[i + 1], r = bgra[i + 2];
            out.m_Face += r > 200 && g > 200 && b > 200;
            out.m_Outline += r > 200 && g < 80 && b < 80;
            if (b > 60 && r < 40 && g < 40)
            {
                ++out.m_Shadow;
                out.m_ShadowMax = b > out.m_ShadowMax ? b : out.m_ShadowMax;
            }
        }
        return out;
    }

    // A font of the text tests asking for an outline, a shadow (hard or
    // blurred) or both; the shadow of both has alpha 0.5 (about half the
    // blue where the shadows of neighbouring glyphs do not overlap).
    struct TextLayerCase
    {
        const char* m_Font;
        bool m_Outline;
        bool m_Shadow;
        uint8_t m_ShadowMin; // the range of the strongest shadow blue; 0 … 255 for a blur
        uint8_t m_ShadowMaxLimit;
    };

    const TextLayerCase TEXT_LAYER_CASES[] = {
        {"/text/outline_sdf.fontc", true, false, 0, 255},    {"/text/shadow_sdf.fontc", false, true, 240, 255},
        {"/text/blur_sdf.fontc", false, true, 0, 255},       {"/text/both_sdf.fontc", true, true, 110, 160},
        {"/text/outline_bitmap.fontc", true, false, 0, 255}, {"/text/shadow_bitmap.fontc", false, true, 240, 255},
        {"/text/blur_bitmap.fontc", false, true, 0, 255},    {"/text/both_bitmap.fontc", true, true, 110, 160},
    };

    // Whether the pixels show every layer the case asks for, over the face.
    inline bool ShowsTextLayers(const TextLayerCase& c, const TextLayerPixels& px)
    {
        return px.m_Face > 100 && (!c.m_Outline || px.m_Outline > 30) && (!c.m_Shadow || px.m_Shadow > 30);
    }

    // The layers the case asks for and no other; a shadow at the font's alpha.
    inline void ExpectTextLayers(const TextLayerCase& c, const TextLayerPixels& px)
    {
        EXPECT_EQ(c.m_Outline, px.m_Outline > 30) << c.m_Font;
        EXPECT_EQ(c.m_Shadow, px.m_Shadow > 30) << c.m_Font;
        if (c.m_Shadow)
        {
            EXPECT_GE(px.m_ShadowMax, c.m_ShadowMin) << c.m_Font;
            EXPECT_LE(px.m_ShadowMax, c.m_ShadowMaxLimit) << c.m_Font;
        }
    }

    // Mesa's GL ES context has no compute shaders; programs made as
    // compute programs need the feature bit.
    inline void SetComputeSupport(dmGraphics::HContext context, bool on)
    {
        uint32_t& features = ((dmGraphics::GraphicsContext*)context)->m_ContextFeatures;
        const uint32_t bit = 1u << dmGraphics::CONTEXT_FEATURE_COMPUTE_SHADER;
        features = on ? (features | bit) : (features & ~bit);
    }

    // Runs the chunk in L: its first result as a string, or "error: " and
    // the message without the chunk's location.
    inline std::string RunChunk(lua_State* L, const std::string& chunk)
    {
        const int top = lua_gettop(L);
        std::string out;
        if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
        {
            const std::string error = lua_tostring(L, -1);
            const size_t at = error.rfind("]:1: ");
            out = "error: " + (at == std::string::npos ? error : error.substr(at + 5));
        }
        else if (lua_isstring(L, -1))
        {
            out = lua_tostring(L, -1);
        }
        lua_settop(L, top);
        return out;
    }

    // A type registration (a descriptor linked for later factories and registers).
    typedef void (*RegisterFn)();

    // What a world holds. The defaults are the sprite world: every game
    // system type, input, a job thread; the presets below give the others.
    struct WorldOptions
    {
        uint32_t m_MaxSprites = 128;
        uint32_t m_MaxInstances = 1024;             // the collections' capacity; 0 leaves the register's
        std::vector<const char*> m_Tags = {"tile"}; // the material tags Step draws, in turn
        // Project settings text (sys.get_config_*'s; label.max_count and
        // graphics.max_characters).
        std::string m_Settings;
        const char* m_Pack = VK_GAMESYS_PACK; // the archive's path without its extension
        // Descriptor types beyond collection, game object, script and Lua.
        std::vector<RegisterFn> m_Types = {ResourceTypeFont, ResourceTypeTTF};
        bool m_GameSysResources = true;  // dmGameSystem::RegisterResourceTypes
        bool m_GameSysComponents = true; // dmGameSystem::RegisterComponentTypes
        bool m_CheckTypes = true;        // expect the descriptor component types to be created
        bool m_Input = true;             // HID and input contexts, for input bindings
        bool m_Gui = false;              // the GUI context ("guic", "gui_scriptc")
        uint32_t m_PhysicalWidth = 0;    // the GUI's physical size, 0: the window's
        uint32_t m_PhysicalHeight = 0;
        bool m_FontGen = false;    // the glyph generator of dynamic fonts over the jobs
        bool m_Sound = false;      // "soundc"; Step runs the mixer, then the jobs
        bool m_Jobs = true;        // a job system, the factory's job context
        const char* m_JobName = 0; // its threads' name prefix, 0: the default
        uint8_t m_JobThreads = 1;  // 0: jobs run in Step's updates
        bool m_ReloadSupport = true;
        bool m_ScriptFactory = false; // the script context knows the factory
        bool m_ScriptConfig = true;   // ... and the project settings
        bool m_ScriptGraphics = true; // the graphics module in Lua
        dmGameSystem::PhysicsType m_PhysicsType = dmGameSystem::PHYSICS_TYPE_2D;
        bool m_Stencil = false;            // Step clears and tests the stencil, blends
        bool m_Draw = true;                // Step draws the frame
        bool m_PostUpdateRegister = false; // Step ends with the register's post-update
        const char* m_LogTable = 0;        // a Lua global table made empty at set-up

        // Labels drawn, with the glyph generator of dynamic fonts over the jobs.
        static WorldOptions Text()
        {
            WorldOptions o;
            o.m_Tags = {"label"};
            o.m_FontGen = true;
            return o;
        }

        // These options with more descriptor types.
        WorldOptions With(std::initializer_list<RegisterFn> types) const
        {
            WorldOptions o = *this;
            o.m_Types.insert(o.m_Types.end(), types);
            return o;
        }

        // The descriptor-registered types without the game system's
        // component types or input; the script context knows the factory
        // and nothing else.
        static WorldOptions Descriptors(const std::string& settings, std::vector<RegisterFn> types)
        {
            WorldOptions o;
            o.m_Settings = settings;
            o.m_Types = types;
            o.m_GameSysComponents = false;
            o.m_Input = false;
            o.m_ScriptFactory = true;
            o.m_ScriptConfig = false;
            o.m_ScriptGraphics = false;
            return o;
        }

        // GUI components drawn with their text: physical_* 0, the window's size.
        static WorldOptions Gui(const std::string& settings = "", uint32_t physical_width = 0, uint32_t physical_height = 0)
        {
            WorldOptions o =
                Descriptors(settings, {ResourceTypeFont, ResourceTypeGui, ResourceTypeGuiScript, ResourceTypeParticleFX, ComponentTypeGui});
            o.m_Tags = {"gui", "label"};
            o.m_CheckTypes = false;
            o.m_Gui = true;
            o.m_PhysicalWidth = physical_width;
            o.m_PhysicalHeight = physical_height;
            o.m_Jobs = false;
            o.m_PhysicsType = dmGameSystem::PHYSICS_TYPE_NONE;
            o.m_Stencil = true;
            o.m_LogTable = "gui_log";
            return o;
        }

        // Sound components without graphics, run without the sound thread;
        // the caller starts and ends the sound system around the world.
        static WorldOptions Sound(const std::string& settings)
        {
            WorldOptions o = Descriptors(settings, {ResourceTypeOgg, ComponentTypeSound});
            o.m_MaxInstances = 0;
            o.m_GameSysResources = false;
            o.m_Sound = true;
            o.m_JobName = "soundtest";
            o.m_JobThreads = 0;
            o.m_ReloadSupport = false;
            o.m_PostUpdateRegister = true;
            o.m_LogTable = "results";
            return o;
        }

        // Particle effects drawn with the "tile" material.
        static WorldOptions Particles(const std::string& settings = "")
        {
            WorldOptions o = Descriptors(settings, {ResourceTypeParticleFX, ComponentTypeParticleFX});
            o.m_MaxInstances = 0;
            o.m_Jobs = false;
            o.m_PostUpdateRegister = true;
            o.m_LogTable = "results";
            return o;
        }
    };

    struct World
    {
        WorldOptions m_Options;
        dmGraphics::HContext m_Graphics = 0;
        dmScript::HContext m_Script = 0;
        lua_State* L = 0;
        dmArray<dmScript::HContext> m_ScriptContexts;
        dmRender::HRenderContext m_Render = 0;
        dmGui::HContext m_Gui = 0;
        HResourceFactory m_Factory = 0;
        dmGameObject::HRegister m_Register = 0;
        dmHashTable64<void*> m_Contexts;
        HContextRegistry m_Registry = 0; // "render" (and the GUI's) for the descriptor types
        HConfigFile m_Config = 0;
        dmGameObject::ComponentTypeCreateCtx m_CreateCtx = {};
        JobContext* m_Jobs = 0;
        ExtensionParams m_FontGenParams = {};
        dmGameSystem::PhysicsContext m_Physics = {};
        dmGameSystem::SpriteContext m_SpriteContext = {};
        dmGameSystem::LabelContext m_LabelContext = {};
        dmGameSystem::CollectionProxyContext m_ProxyContext = {};
        dmGameSystem::FactoryContext m_FactoryContext = {};
        dmGameSystem::CollectionFactoryContext m_CollectionFactoryContext = {};
        dmGameSystem::ModelContext m_ModelContext = {};
        dmHID::HContext m_Hid = 0;
        dmInput::HContext m_Input = 0;
        std::vector<dmRender::HPredicate> m_Predicates; // one a tag
        dmRender::HPredicate m_Predicate = 0;           // the first
        void* m_Profiles = 0;
        void* m_CollectionResource = 0;
        dmGameObject::HCollection m_Collection = 0;
        uint32_t m_Width = 0, m_Height = 0; // the window's at set-up
        uint32_t m_RenderObjects = 0;       // drawn by the last frame
        dmGameObject::Result m_TypesResult = dmGameObject::RESULT_OK;
        bool m_Open = false;

        World() = default;
        // window 0: no graphics, render or GUI contexts.
        explicit World(dmPlatform::HWindow window, const WorldOptions& options = WorldOptions()) { Open(window, options); }
        ~World() { Close(); }
        World(const World&) = delete;
        World& operator=(const World&) = delete;

        void Open(dmPlatform::HWindow window, const WorldOptions& options)
        {
            m_Options = options;
            m_Open = true;
            dmHashEnableReverseHash(true);
            RegisterTypesOnce();
            EXPECT_EQ(dmConfigFile::RESULT_OK, dmConfigFile::LoadFromBuffer("test", options.m_Settings.c_str(),
                                                                            (uint32_t)options.m_Settings.size(), 0, 0, &m_Config));
            if (window)
            {
                m_Graphics = graphicstest::NewGLContext(window);
                m_Width = dmGraphics::GetWindowWidth(m_Graphics);
                m_Height = dmGraphics::GetWindowHeight(m_Graphics);
            }
            if (options.m_Jobs)
            {
                JobSystemParams jp = {options.m_JobName, options.m_JobThreads};
                m_Jobs = JobSystemCreate(&jp);
            }
            dmResource::NewFactoryParams fp;
            dmResource::SetDefaultNewFactoryParams(&fp);
            fp.m_JobContext = m_Jobs;
            if (options.m_ReloadSupport)
                fp.m_Flags |= dmResource::RESOURCE_FACTORY_FLAGS_RELOAD_SUPPORT;
            m_Factory = dmResource::NewFactory(&fp, (std::string("archive:") + options.m_Pack).c_str());
            EXPECT_TRUE(m_Factory);

            dmScript::ContextParams sp;
            sp.m_GraphicsContext = m_Graphics;
            sp.m_ResourceFactory = options.m_ScriptFactory ? m_Factory : 0;
            sp.m_ConfigFile = options.m_ScriptConfig ? m_Config : 0;
            m_Script = dmScript::NewContext(sp);
            dmScript::Initialize(m_Script);
            L = dmScript::GetLuaState(m_Script);
            if (m_Graphics && options.m_ScriptGraphics)
                dmGraphics::InitializeScriptModule(L, (dmGraphics::GraphicsContext*)m_Graphics);
            m_ScriptContexts.SetCapacity(1);
            m_ScriptContexts.Push(m_Script);
            if (m_Graphics)
                NewRenderContexts();

            m_Register = dmGameObject::NewRegister();
            EXPECT_EQ(dmGameObject::RESULT_OK, dmGameObject::Initialize(m_Register, m_Script));
            if (options.m_MaxInstances)
                dmGameObject::SetCollectionDefaultCapacity(m_Register, options.m_MaxInstances);
            m_Physics.m_PhysicsType = options.m_PhysicsType;
            RegisterResourceTypes();
            RegisterComponentTypes();
            if (options.m_LogTable)
            {
                lua_newtable(L);
                lua_setglobal(L, options.m_LogTable);
            }
        }

        void Close()
        {
            if (!m_Open)
                return;
            m_Open = false;
            if (m_CollectionResource)
                dmResource::Release(m_Factory, m_CollectionResource);
            m_CollectionResource = 0;
            if (m_Profiles)
                dmResource::Release(m_Factory, m_Profiles);
            m_Profiles = 0;
            dmGameObject::PostUpdate(m_Register);
            dmGameObject::DeleteCollections(m_Register);
            if (m_Options.m_FontGen)
            {
                dmGameSystem::FontGenFinalize(&m_FontGenParams);
                ExtensionParamsFinalize(&m_FontGenParams);
            }
            dmResource::DeregisterTypes(m_Factory, &m_Contexts);
            dmGameObject::DestroyRegisteredComponentTypes(&m_CreateCtx);
            dmGameObject::DeleteRegister(m_Register);
            dmResource::DeleteFactory(m_Factory);
            if (m_Input)
                dmInput::DeleteContext(m_Input);
            if (m_Hid)
                dmHID::DeleteContext(m_Hid);
            if (m_Jobs)
                JobSystemDestroy(m_Jobs);
            ContextRegistryDestroy(m_Registry);
            for (dmRender::HPredicate predicate : m_Predicates)
                dmRender::DeletePredicate(predicate);
            if (m_Gui)
                dmGui::DeleteContext(m_Gui, m_Script);
            if (m_Render)
                dmRender::DeleteRenderContext(m_Render, m_Script);
            dmScript::Finalize(m_Script);
            dmScript::DeleteContext(m_Script);
            if (m_Graphics)
                dmGraphics::DeleteContext(m_Graphics);
            dmConfigFile::Delete(m_Config);
        }

        // The script-library context over this world's systems.
        dmGameSystem::ScriptLibContext LibContext(dmPlatform::HWindow window) const
        {
            dmGameSystem::ScriptLibContext context = {};
            context.m_LuaState = L;
            context.m_Factory = m_Factory;
            context.m_Register = m_Register;
            context.m_GraphicsContext = m_Graphics;
            context.m_JobContext = m_Jobs;
            context.m_ScriptContext = m_Script;
            context.m_ConfigFile = m_Config;
            context.m_Window = window;
            return context;
        }

        // -- Collections --

        // init false leaves dmGameObject::Init to the caller.
        dmGameObject::HCollection LoadMain(const char* path = "/main/sprites.collectionc", bool init = true)
        {
            CapturedLog log;
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, path, &m_CollectionResource)) << log.Text();
            m_Collection = *(dmGameObject::HCollection*)m_CollectionResource;
            if (init)
                dmGameObject::Init(m_Collection);
            return m_Collection;
        }

        // As LoadMain, the result returned instead of expected.
        dmResource::Result Load(const char* path = "/gui/main.collectionc", bool init = true)
        {
            dmResource::Result r = dmResource::Get(m_Factory, path, &m_CollectionResource);
            if (r != dmResource::RESULT_OK)
            {
                m_CollectionResource = 0;
                return r;
            }
            m_Collection = *(dmGameObject::HCollection*)m_CollectionResource;
            if (init)
                dmGameObject::Init(m_Collection);
            return r;
        }

        // The display profiles the GUI's layouts are chosen from.
        void UseProfiles(const char* path = "/gui/profiles.display_profilesc")
        {
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, path, &m_Profiles));
            dmGui::SetDisplayProfiles(m_Gui, m_Profiles);
        }

        dmGameObject::HInstance Instance(const char* id)
        {
            return dmGameObject::GetInstanceFromIdentifier(m_Collection, dmHashString64(id));
        }

        // The component record (its type's Get) and world of a component.
        void* Component(const char* id, const char* component_id, void** world = 0)
        {
            uint32_t type = 0;
            void* component = 0;
            void* w = 0;
            dmGameObject::Collection* collection = dmGameObject::GetCollectionFromHandle(m_Collection);
            dmGameObject::GetComponent(collection, dmGameObject::GetInstanceFromHandle(collection, Instance(id)),
                                       dmHashString64(component_id), &type, &component, &w);
            if (world)
                *world = w;
            return component;
        }

        dmGameSystem::SpriteComponent* Sprite(const char* id, dmGameSystem::SpriteWorld** world = 0)
        {
            return (dmGameSystem::SpriteComponent*)Component(id, "sprite", (void**)world);
        }

        // The component "gui" of the instance.
        dmGameSystem::GuiComponent* Gui(const char* instance = "/hud", dmGameSystem::GuiWorld** world = 0)
        {
            return (dmGameSystem::GuiComponent*)Component(instance, "gui", (void**)world);
        }

        dmGui::HNode Node(const char* id, const char* instance = "/hud") { return dmGui::GetNodeById(Gui(instance)->m_Scene, id); }

        // Spawns instances FIRST..COUNT-1 of a prototype into the collection,
        // COLUMNS to a row SPACING apart, ids "/<PREFIX><i>". The prototype is
        // held until the caller releases *PROTOTYPE; false when it cannot load.
        bool SpawnGrid(dmGameObject::HCollection collection, const char* path, char prefix, uint32_t first, uint32_t count,
                       uint32_t columns, float spacing, float scale, void** prototype)
        {
            if (dmResource::Get(m_Factory, path, prototype) != dmResource::RESULT_OK)
                return false;
            for (uint32_t i = first; i < count; ++i)
            {
                dmGameObject::HInstance instance = 0;
                char id[32];
                snprintf(id, sizeof(id), "/%c%u", prefix, i);
                dmGameObject::Spawn(collection, (dmGameObject::Prototype*)*prototype, path, dmHashString64(id), 0,
                                    dmVMath::Point3((float)(i % columns) * spacing, (float)(i / columns) * spacing, 0.0f),
                                    dmVMath::Quat::identity(), dmVMath::Vector3(scale), &instance);
            }
            return true;
        }

        // -- Frames --

        // One frame: update with dt, then draw with the view and projection
        // given, else the world in window pixels; cull is true culls by
        // the view's frustum.
        void Step(float dt = DT, const Matrix4* view = 0, const Matrix4* projection = 0, bool cull = false)
        {
            if (m_Jobs && !m_Options.m_Sound)
                JobSystemUpdate(m_Jobs, 0);
            dmGameObject::UpdateContext context;
            context.m_DT = dt;
            dmGameObject::Update(m_Collection, &context);
            if (m_Graphics && m_Options.m_Draw)
                Draw(view, projection, cull);
            if (m_Options.m_Sound)
            {
                dmSound::Update();
                if (m_Jobs)
                    JobSystemUpdate(m_Jobs, 0);
            }
            dmGameObject::PostUpdate(m_Collection);
            if (m_Options.m_PostUpdateRegister)
                dmGameObject::PostUpdate(m_Register);
        }

        // Draws the collection with each tag's predicate in turn.
        void Draw(const Matrix4* view = 0, const Matrix4* projection = 0, bool cull = false)
        {
            const uint32_t w = dmGraphics::GetWindowWidth(m_Graphics), h = dmGraphics::GetWindowHeight(m_Graphics);
            dmGraphics::SetViewport(m_Graphics, 0, 0, (int32_t)w, (int32_t)h);
            if (m_Options.m_Stencil)
            {
                dmGraphics::Clear(m_Graphics, dmGraphics::BUFFER_TYPE_COLOR0_BIT | dmGraphics::BUFFER_TYPE_STENCIL_BIT, 0, 0, 0, 255, 1.0f,
                                  0);
                dmGraphics::EnableState(m_Graphics, dmGraphics::STATE_BLEND);
                dmGraphics::EnableState(m_Graphics, dmGraphics::STATE_STENCIL_TEST);
            }
            else
            {
                dmGraphics::Clear(m_Graphics, dmGraphics::BUFFER_TYPE_COLOR0_BIT, 0, 0, 0, 255, 1.0f, 0);
            }
            dmRender::RenderListBegin(m_Render);
            dmGameObject::Render(m_Collection);
            dmRender::RenderListEnd(m_Render);
            const Matrix4 v = view ? *view : Matrix4::identity();
            const Matrix4 p = projection ? *projection : Matrix4::orthographic(0.0f, (float)w, 0.0f, (float)h, -1.0f, 1.0f);
            dmRender::SetViewMatrix(m_Render, v);
            dmRender::SetProjectionMatrix(m_Render, p);
            dmRender::FrustumOptions frustum = {p * v, dmRender::FRUSTUM_PLANES_SIDES};
            for (dmRender::HPredicate predicate : m_Predicates)
                dmRender::DrawRenderList(m_Render, predicate, 0, cull ? &frustum : 0, dmRender::SORT_BACK_TO_FRONT);
            m_RenderObjects = dmRender::GetRenderObjectCount(m_Render);
            dmRender::ClearRenderObjects(m_Render);
            if (m_Options.m_Stencil)
                dmGraphics::DisableState(m_Graphics, dmGraphics::STATE_STENCIL_TEST);
        }

        void Steps(int count, float dt = DT)
        {
            for (int i = 0; i < count; ++i)
                Step(dt);
        }

        // Completes jobs until done() holds; false when it never does.
        bool PumpUntil(const std::function<bool()>& done)
        {
            for (int i = 0; i < 2000 && !done(); ++i)
            {
                JobSystemUpdate(m_Jobs, 1000);
                dmTime::Sleep(1000);
            }
            return done();
        }

        // -- Resource bytes --

        // The bytes of a resource file of the archive.
        std::vector<uint8_t> RawResource(const char* path)
        {
            void* data = 0;
            uint32_t size = 0;
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::GetRaw(m_Factory, path, &data, &size)) << path;
            std::vector<uint8_t> bytes((uint8_t*)data, (uint8_t*)data + size);
            free(data);
            return bytes;
        }

        // The resource recreated from the bytes, as resource.set does.
        dmResource::Result Replace(const char* path, std::vector<uint8_t> bytes)
        {
            return dmResource::SetResource(m_Factory, dmHashString64(path), bytes.data(), (uint32_t)bytes.size());
        }

        // -- Pixels --

        // The window pixel at (x, y) from the bottom left.
        Rgb PixelAt(int32_t x, int32_t y)
        {
            uint8_t bgra[4] = {0, 0, 0, 0};
            dmGraphics::ReadPixels(m_Graphics, x, y, 1, 1, bgra, sizeof(bgra));
            return Rgb{bgra[2], bgra[1], bgra[0]};
        }

        // The pixels of the box [x0, x1) x [y0, y1), 4 bytes each (blue, green, red, alpha).
        std::vector<uint8_t> RegionPixels(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
        {
            std::vector<uint8_t> bgra((size_t)(x1 - x0) * (y1 - y0) * 4);
            dmGraphics::ReadPixels(m_Graphics, x0, y0, (uint32_t)(x1 - x0), (uint32_t)(y1 - y0), bgra.data(), (uint32_t)bgra.size());
            return bgra;
        }

        // Every pixel of the window.
        std::vector<uint8_t> WindowPixels()
        {
            return RegionPixels(0, 0, (int32_t)dmGraphics::GetWindowWidth(m_Graphics), (int32_t)dmGraphics::GetWindowHeight(m_Graphics));
        }

        // Lit pixels inside and outside the box [x0, x1) x [y0, y1) of the region around it.
        void CountLit(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t margin, uint32_t* inside, uint32_t* outside)
        {
            *inside = *outside = 0;
            const int32_t w = x1 - x0 + 2 * margin, h = y1 - y0 + 2 * margin;
            std::vector<uint8_t> bgra((size_t)w * h * 4);
            dmGraphics::ReadPixels(m_Graphics, x0 - margin, y0 - margin, (uint32_t)w, (uint32_t)h, bgra.data(), (uint32_t)bgra.size());
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                {
                    const uint8_t* p = &bgra[((size_t)y * w + x) * 4];
                    if (p[0] + p[1] + p[2] == 0)
                        continue;
                    const int32_t wx = x0 - margin + x, wy = y0 - margin + y;
                    if (wx >= x0 && wx < x1 && wy >= y0 && wy < y1)
                        ++*inside;
                    else
                        ++*outside;
                }
        }

        // -- Resources, messages, Lua --

        dmGameSystem::FontResource* GetFont(const char* path)
        {
            void* font = 0;
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, path, &font)) << path;
            return (dmGameSystem::FontResource*)font;
        }

        dmMessage::URL Url(const char* path, const char* fragment)
        {
            dmMessage::URL url;
            memset(&url, 0, sizeof(url));
            url.m_Socket = dmGameObject::GetMessageSocket(m_Collection);
            url.m_Path = dmHashString64(path);
            url.m_Fragment = fragment ? dmHashString64(fragment) : 0;
            return url;
        }

        // A component message to the fragment of the instance at path, as
        // the instance's script would post it; message 0 posts no data.
        template <typename T> void Post(const char* path, const char* fragment, const char* id, const T* message, uintptr_t user_data2 = 0)
        {
            dmMessage::URL sender = Url(path, "script");
            dmMessage::URL receiver = Url(path, fragment);
            ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::Post(&sender, &receiver, dmHashString64(id), 0, user_data2,
                                                                    (uintptr_t)T::m_DDFDescriptor, message, message ? sizeof(T) : 0, 0));
        }

        // The Lua global "results" joined by the separator; clear empties it.
        std::string Results(const char* separator = ",", bool clear = false)
        {
            const int top = lua_gettop(L);
            const std::string code =
                std::string("local r = table.concat(results, '") + separator + "') " + (clear ? "results = {} " : "") + "return r";
            luaL_loadstring(L, code.c_str());
            lua_pcall(L, 0, 1, 0);
            std::string out = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
            lua_settop(L, top);
            return out;
        }

        // The lines of the log table, each followed by ';'.
        std::string Log()
        {
            lua_getglobal(L, m_Options.m_LogTable);
            std::string log;
            for (int i = 1; i <= (int)lua_objlen(L, -1); ++i)
            {
                lua_rawgeti(L, -1, i);
                log += std::string(lua_tostring(L, -1)) + ";";
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
            return log;
        }

        // Runs Lua with the instance's GUI scene as the running instance;
        // the error text, or "".
        std::string RunInScene(const char* code, const char* instance = "/hud")
        {
            dmGui::HScene scene = Gui(instance)->m_Scene;
            const int top = lua_gettop(L);
            std::string error;
            if (luaL_loadstring(L, code) != 0)
            {
                error = lua_tostring(L, -1);
            }
            else
            {
                lua_rawgeti(L, LUA_REGISTRYINDEX, dmGui::GetSceneInstanceReference(scene));
                dmScript::SetInstance(L);
                if (lua_pcall(L, 0, 0, 0) != 0)
                    error = lua_tostring(L, -1);
                lua_pushnil(L);
                dmScript::SetInstance(L);
            }
            lua_settop(L, top);
            return error;
        }

    private:
        void RegisterTypesOnce()
        {
            static bool ddf = false;
            if (!ddf)
            {
                ddf = true;
                dmDDF::RegisterAllTypes();
            }
            static std::set<RegisterFn> done;
            std::vector<RegisterFn> types = {ResourceTypeCollection, ResourceTypeGameObject, ResourceTypeScript, ResourceTypeLua,
                                             ComponentTypeScript};
            types.insert(types.end(), m_Options.m_Types.begin(), m_Options.m_Types.end());
            for (RegisterFn fn : types)
                if (done.insert(fn).second)
                    fn();
        }

        void NewRenderContexts()
        {
            dmRender::RenderContextParams rp;
            rp.m_ScriptContext = m_Script;
            rp.m_MaxInstances = 64;
            rp.m_MaxCharacters = (uint32_t)dmConfigFile::GetInt(m_Config, "graphics.max_characters", 1024);
            rp.m_MaxBatches = 16;
            m_Render = dmRender::NewRenderContext(m_Graphics, rp);
            for (const char* tag : m_Options.m_Tags)
            {
                dmRender::HPredicate predicate = dmRender::NewPredicate();
                dmRender::AddPredicateTag(predicate, dmHashString64(tag));
                m_Predicates.push_back(predicate);
            }
            m_Predicate = m_Predicates.empty() ? 0 : m_Predicates[0];
            if (m_Options.m_Gui)
            {
                dmGui::NewContextParams gp;
                dmGui::SetDefaultNewContextParams(&gp);
                gp.m_ScriptContext = m_Script;
                gp.m_PhysicalWidth = m_Options.m_PhysicalWidth ? m_Options.m_PhysicalWidth : m_Width;
                gp.m_PhysicalHeight = m_Options.m_PhysicalHeight ? m_Options.m_PhysicalHeight : m_Height;
                gp.m_DefaultProjectWidth = m_Width;
                gp.m_DefaultProjectHeight = m_Height;
                m_Gui = dmGui::NewContext(&gp);
            }
        }

        void RegisterResourceTypes()
        {
            m_Contexts.SetCapacity(7, 12);
            m_Contexts.Put(dmHashString64("collectionc"), m_Register);
            m_Contexts.Put(dmHashString64("goc"), m_Register);
            m_Contexts.Put(dmHashString64("scriptc"), m_Script);
            m_Contexts.Put(dmHashString64("luac"), &m_ScriptContexts);
            // Tile maps and lights for the tests that register them.
            m_Contexts.Put(dmHashString64("tilemapc"), &m_Physics);
            if (m_Render)
            {
                m_Contexts.Put(dmHashString64("fontc"), m_Render);
                m_Contexts.Put(dmHashString64("lightc"), m_Render);
            }
            if (m_Gui)
            {
                m_Contexts.Put(dmHashString64("guic"), m_Gui);
                m_Contexts.Put(dmHashString64("gui_scriptc"), m_Script);
            }
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::RegisterTypes(m_Factory, &m_Contexts));
            if (m_Options.m_Sound)
                EXPECT_EQ(dmResource::RESULT_OK,
                          dmResource::RegisterType(m_Factory, "soundc", 0, dmGameSystem::ResSoundPreload, dmGameSystem::ResSoundCreate, 0,
                                                   dmGameSystem::ResSoundDestroy, dmGameSystem::ResSoundRecreate));
            if (m_Options.m_GameSysComponents)
                m_ModelContext = {m_Render, m_Factory, 128, 1024, 1024};
            if (m_Options.m_Input)
            {
                m_Hid = dmHID::NewContext(dmHID::NewContextParams());
                m_Input = dmInput::NewContext({m_Hid, 0.5f, 0.2f, 0.1f});
            }
            if (m_Options.m_GameSysResources)
                EXPECT_EQ(dmResource::RESULT_OK, dmGameSystem::RegisterResourceTypes(m_Factory, m_Render, m_Input, &m_Physics,
                                                                                     m_Options.m_GameSysComponents ? &m_ModelContext : 0));
        }

        void RegisterComponentTypes()
        {
            if (m_Options.m_GameSysComponents)
            {
                m_SpriteContext.m_RenderContext = m_Render;
                m_SpriteContext.m_Factory = m_Factory;
                m_SpriteContext.m_MaxSpriteCount = m_Options.m_MaxSprites;
                m_SpriteContext.m_Subpixels = 1;
                m_LabelContext.m_RenderContext = m_Render;
                m_LabelContext.m_MaxLabelCount = (uint32_t)dmConfigFile::GetInt(m_Config, "label.max_count", 16);
                m_LabelContext.m_Subpixels = 1;
                m_ProxyContext = {m_Factory, 8};
                m_FactoryContext = {m_Factory, m_Script, 128};
                m_CollectionFactoryContext = {m_Factory, m_Script, 128};
                EXPECT_EQ(0, dmGameSystem::RegisterComponentTypes(m_Factory, m_Register, m_Render, &m_Physics, &m_SpriteContext,
                                                                  &m_ProxyContext, &m_FactoryContext, &m_CollectionFactoryContext,
                                                                  &m_ModelContext, &m_LabelContext));
            }
            m_Registry = ContextRegistryCreate();
            if (m_Render)
                ContextRegistrySet(m_Registry, "render", m_Render);
            if (m_Gui)
            {
                ContextRegistrySet(m_Registry, "guic", m_Gui);
                ContextRegistrySet(m_Registry, "gui_scriptc", m_Script);
            }
            m_CreateCtx.m_Contexts = m_Render ? m_Registry : 0;
            m_CreateCtx.m_Config = m_Config;
            m_CreateCtx.m_Factory = m_Factory;
            m_CreateCtx.m_Register = m_Register;
            m_CreateCtx.m_Script = m_Script;
            m_CreateCtx.m_ContextsByName = m_Gui ? &m_Contexts : 0;
            m_TypesResult = dmGameObject::CreateRegisteredComponentTypes(&m_CreateCtx);
            if (m_Options.m_CheckTypes)
                EXPECT_EQ(dmGameObject::RESULT_OK, m_TypesResult);
            dmGameObject::SortComponentTypes(m_Register);
            if (m_Options.m_FontGen)
            {
                ContextRegistrySet(m_Registry, "jobs", m_Jobs);
                ExtensionParamsInitialize(&m_FontGenParams);
                ExtensionParamsSetContextRegistry(&m_FontGenParams, m_Registry);
                dmGameSystem::FontGenInitialize(&m_FontGenParams);
            }
        }
    };
}

#endif
