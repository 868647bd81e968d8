/*
 * Brings up an engine stack layer by layer in one constructor and takes it down in the destructor,
 * so that a test only loads a collection, steps frames and looks at the result. LoadMain stores
 * the collection handle that Instance, Component, Sprite and Step all work on, so it has to be
 * called before them. Step carries one frame from update through the render list to the
 * framebuffer, and PixelAt then reads that framebuffer. The free helpers stand apart from the
 * scene and need only a graphics context or a Lua state.
 */
#ifndef DM_GAMESYS_SPRITE_SCENE_H
#define DM_GAMESYS_SPRITE_SCENE_H

// A packed scene with sprite components drawn headless on Mesa: graphics
// and render contexts over the window, factory over the test archive,
// register with the game system's types, the main collection, and frames
// stepped at a chosen time step and read back as pixels.

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>

#include "captured_log.h"

// The Lua headers carry no C linkage guard of their own; without this block the calls would be
// mangled as C++ names and fail to link.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}
#include "ddf/ddf.h"
#include "dlib/configfile.h"
#include "dlib/hash.h"
#include "dlib/job_thread.h"
#include "extension/context_registry.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_script.h"
#include "gamesys/components/comp_sprite_private.h"
#include "gamesys/gamesys.h"
#include "gamesys/scripts/script_libs.h"
#include "graphics/graphics_adapter.h"
#include "graphics/graphics_script.h"
#include "hid/hid.h"
#include "input/input.h"
#include "opengl_frame.h"
#include "render/render.h"
#include "script/script.h"

// Declared by hand because the SpriteScene constructor calls these functions directly, once per
// process, before any factory or register exists.
void ResourceTypeCollection();
void ResourceTypeGameObject();
void ResourceTypeFont();
void ResourceTypeTTF();
void ResourceTypeScript();
void ResourceTypeLua();
void ComponentTypeScript();

namespace spritescene
{
    using namespace dmVMath;

    // A colour without alpha; equality and the stream operator let gtest compare two of them and
    // print both on a mismatch.
    struct Rgb
    {
        uint8_t r, g, b;
        bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    };

    inline std::ostream& operator<<(std::ostream& out, const Rgb& p)
    {
        // The casts matter: a uint8_t streams as a character, so 65 would print as "A" instead of
        // 65.
        return out << "(" << (int)p.r << ", " << (int)p.g << ", " << (int)p.b << ")";
    }

    // Mesa's GL ES context has no compute shaders; programs made as
    // compute programs need the feature bit.
    inline void SetComputeSupport(dmGraphics::HContext context, bool on)
    {
        // Bound by reference, so the assignment below changes the context itself; the setting
        // stays until the next call.
        uint32_t& features = ((dmGraphics::GraphicsContext*)context)->m_ContextFeatures;
        // The enum value is a bit index, not a mask, hence the shift.
        const uint32_t bit = 1u << dmGraphics::CONTEXT_FEATURE_COMPUTE_SHADER;
        features = on ? (features | bit) : (features & ~bit);
    }

    // Runs the chunk in L: its first result as a string, or "error: " and
    // the message without the chunk's location.
    inline std::string RunChunk(lua_State* L, const std::string& chunk)
    {
        // Whatever the run leaves behind, be it a result, nil or an error message, is dropped by
        // returning to this height, so the caller's stack is unchanged.
        const int top = lua_gettop(L);
        std::string out;
        // A failed load and a failed call both leave their message on top, so one branch serves
        // both. Asking for exactly one result pads a chunk that returns nothing with nil.
        if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
        {
            const std::string error = lua_tostring(L, -1);
            const size_t at = error.rfind("]:1: ");
            out = "error: " + (at == std::string::npos ? error : error.substr(at + 5));
        }
        else if (lua_isstring(L, -1))
        {
            // lua_isstring also accepts numbers, so "return 1 + 2" gives "3"; nil, booleans and
            // tables leave the result empty. The text is copied here, before the stack entry that
            // owns it is popped.
            out = lua_tostring(L, -1);
        }
        lua_settop(L, top);
        return out;
    }

    // Owns the engine contexts it creates. The context structs are members because their addresses
    // are handed to the type registrations, and this keeps those addresses valid until the
    // destructor has finished.
    struct SpriteScene
    {
        dmGraphics::HContext             m_Graphics = 0;
        dmScript::HContext               m_Script = 0;
        dmRender::HRenderContext         m_Render = 0;
        HResourceFactory                 m_Factory = 0;
        dmGameObject::HRegister          m_Register = 0;
        // Resource type contexts by hashed extension; the same table goes to RegisterTypes and
        // later to DeregisterTypes.
        dmHashTable64<void*>             m_Contexts;
        dmArray<dmScript::HContext>      m_ScriptContexts;
        // Filled at the end of the constructor and kept, because the destructor needs the same
        // context to destroy the component types.
        dmGameObject::ComponentTypeCreateCtx m_CreateCtx = {};
        HConfigFile                      m_Config = 0;
        HContextRegistry                 m_Registry = 0; // "render" for the descriptor-registered types
        dmGameSystem::SpriteContext      m_SpriteContext = {};
        dmGameSystem::LabelContext       m_LabelContext = {};
        JobContext*                      m_Jobs = 0;
        // Only the physics type is chosen here; the constructor creates no physics context.
        dmGameSystem::PhysicsContext     m_Physics = {.m_PhysicsType = dmGameSystem::PHYSICS_TYPE_2D};
        dmGameSystem::CollectionProxyContext   m_ProxyContext = {};
        dmGameSystem::FactoryContext           m_FactoryContext = {};
        dmGameSystem::CollectionFactoryContext m_CollectionFactoryContext = {};
        dmGameSystem::ModelContext       m_ModelContext = {};
        dmHID::HContext m_Hid = 0; // for input bindings
        dmInput::HContext m_Input = 0;
        dmRender::HPredicate             m_Predicate = 0;
        // The reference taken by LoadMain; it stays null in a scene that never loads, and the
        // destructor then has nothing to release.
        void*                            m_CollectionResource = 0;
        // Read out of m_CollectionResource, and valid only while that resource is held.
        dmGameObject::HCollection        m_Collection = 0;
        uint32_t                         m_RenderObjects = 0; // drawn by the last frame

        // tag: the material tag drawn by Step; settings: project settings text
        // (sys.get_config_*'s; label.max_count and graphics.max_characters);
        // pack: the archive's path without its extension.
        SpriteScene(dmPlatform::HWindow window, uint32_t max_sprites = 128, uint32_t max_instances = 1024, const char* tag = "tile",
                    const char* settings = "", const char* pack = VK_GAMESYS_PACK)
        {
            dmHashEnableReverseHash(true);
            // Shared by all scenes in the process, so only the first one registers the types; a
            // second round would register them again.
            static bool once = false;
            if (!once)
            {
                once = true;
                dmDDF::RegisterAllTypes();
                ResourceTypeCollection();
                ResourceTypeGameObject();
                ResourceTypeFont();
                ResourceTypeTTF();
                ResourceTypeScript();
                ResourceTypeLua();
                ComponentTypeScript();
            }
            m_Graphics = graphicstest::NewGLContext(window);
            // Parsed first because the script context takes the config and the limits below are
            // read from it. A key missing from the settings gets the default passed to GetInt, for
            // example 1024 characters or 16 labels.
            EXPECT_EQ(dmConfigFile::RESULT_OK, dmConfigFile::LoadFromBuffer("test", settings, (uint32_t)strlen(settings), 0, 0, &m_Config));
            dmScript::ContextParams sp;
            sp.m_GraphicsContext = m_Graphics;
            sp.m_ConfigFile = m_Config;
            m_Script = dmScript::NewContext(sp);
            dmScript::Initialize(m_Script);
            dmScript::InitializeGraphics(dmScript::GetLuaState(m_Script), (dmGraphics::GraphicsContext*)m_Graphics);
            dmRender::RenderContextParams rp;
            rp.m_ScriptContext = m_Script;
            rp.m_MaxInstances = 64;
            rp.m_MaxCharacters = (uint32_t)dmConfigFile::GetInt(m_Config, "graphics.max_characters", 1024);
            rp.m_MaxBatches = 16;
            m_Render = dmRender::NewRenderContext(m_Graphics, rp);

            JobSystemParams jp = {0, 1};
            m_Jobs = JobSystemCreate(&jp);
            dmResource::NewFactoryParams fp;
            dmResource::SetDefaultNewFactoryParams(&fp);
            fp.m_JobContext = m_Jobs;
            // Added to the default flags with an OR, so the defaults set above stay in force.
            fp.m_Flags |= dmResource::RESOURCE_FACTORY_FLAGS_RELOAD_SUPPORT;
            m_Factory = dmResource::NewFactory(&fp, (std::string("archive:") + pack).c_str());
            m_Register = dmGameObject::NewRegister();
            dmGameObject::Initialize(m_Register, m_Script);
            dmGameObject::SetCollectionDefaultCapacity(m_Register, max_instances);
            // Eight is a hard limit, since the table does not grow on Put. Seven entries follow,
            // so adding more than one means raising it.
            m_Contexts.SetCapacity(6, 8);
            m_Contexts.Put(dmHashString64("collectionc"), m_Register);
            m_Contexts.Put(dmHashString64("goc"), m_Register);
            m_Contexts.Put(dmHashString64("fontc"), m_Render);
            m_Contexts.Put(dmHashString64("scriptc"), m_Script);
            // dmArray does not grow on Push either, so the capacity has to come first.
            m_ScriptContexts.SetCapacity(1);
            m_ScriptContexts.Push(m_Script);
            m_Contexts.Put(dmHashString64("luac"), &m_ScriptContexts);
            m_Contexts.Put(dmHashString64("tilemapc"), &m_Physics);
            m_Contexts.Put(dmHashString64("lightc"), m_Render);
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::RegisterTypes(m_Factory, &m_Contexts));

            // These contexts are filled in before RegisterComponentTypes receives their addresses.
            m_SpriteContext.m_RenderContext = m_Render;
            m_SpriteContext.m_Factory = m_Factory;
            m_SpriteContext.m_MaxSpriteCount = max_sprites;
            m_SpriteContext.m_Subpixels = 1;
            m_LabelContext.m_RenderContext = m_Render;
            m_LabelContext.m_MaxLabelCount = (uint32_t)dmConfigFile::GetInt(m_Config, "label.max_count", 16);
            m_LabelContext.m_Subpixels = 1;
            m_ModelContext = {m_Render, m_Factory, 128, 1024, 1024};
            m_Hid = dmHID::NewContext(dmHID::NewContextParams());
            m_Input = dmInput::NewContext({m_Hid, 0.5f, 0.2f, 0.1f});
            EXPECT_EQ(dmResource::RESULT_OK,
                      dmGameSystem::RegisterResourceTypes(m_Factory, m_Render, m_Input, &m_Physics, &m_ModelContext));
            m_ProxyContext = {m_Factory, 8};
            m_FactoryContext = {m_Factory, m_Script, 128};
            m_CollectionFactoryContext = {m_Factory, m_Script, 128};
            EXPECT_EQ(0, dmGameSystem::RegisterComponentTypes(m_Factory, m_Register, m_Render, &m_Physics, &m_SpriteContext, &m_ProxyContext,
                                                              &m_FactoryContext, &m_CollectionFactoryContext, &m_ModelContext,
                                                              &m_LabelContext));
            // The registry and the create context must be complete before
            // CreateRegisteredComponentTypes, which hands them to the descriptor-registered types.
            m_Registry = ContextRegistryCreate();
            ContextRegistrySet(m_Registry, "render", m_Render);
            m_CreateCtx.m_Contexts = m_Registry;
            m_CreateCtx.m_Config = m_Config;
            m_CreateCtx.m_Factory = m_Factory;
            m_CreateCtx.m_Register = m_Register;
            m_CreateCtx.m_Script = m_Script;
            EXPECT_EQ(dmGameObject::RESULT_OK, dmGameObject::CreateRegisteredComponentTypes(&m_CreateCtx));
            // Sorting waits until both groups of component types are in the register, so that the
            // order covers all of them.
            dmGameObject::SortComponentTypes(m_Register);

            m_Predicate = dmRender::NewPredicate();
            dmRender::AddPredicateTag(m_Predicate, dmHashString64(tag));
        }

        // The script-library context over this scene's systems.
        dmGameSystem::ScriptLibContext LibContext(dmPlatform::HWindow window) const
        {
            // Every handle is borrowed from the scene, so the script libraries must be finalized
            // before the scene is destroyed.
            dmGameSystem::ScriptLibContext context = {};
            context.m_LuaState = dmScript::GetLuaState(m_Script);
            context.m_Factory = m_Factory;
            context.m_Register = m_Register;
            context.m_GraphicsContext = m_Graphics;
            context.m_JobContext = m_Jobs;
            context.m_ScriptContext = m_Script;
            context.m_ConfigFile = m_Config;
            context.m_Window = window;
            return context;
        }

        // Runs roughly in reverse of construction, so that a system goes before the ones it was
        // built on.
        ~SpriteScene()
        {
            if (m_CollectionResource)
                dmResource::Release(m_Factory, m_CollectionResource);
            // Releasing a collection only marks it for deletion; this pass carries the deletion
            // out while the component types still exist.
            dmGameObject::PostUpdate(m_Register);
            dmGameObject::DeleteCollections(m_Register);
            // Comes before the registry and the config are deleted, because m_CreateCtx points to
            // both.
            dmGameObject::DestroyRegisteredComponentTypes(&m_CreateCtx);
            ContextRegistryDestroy(m_Registry);
            dmConfigFile::Delete(m_Config);
            dmResource::DeregisterTypes(m_Factory, &m_Contexts);
            dmGameObject::DeleteRegister(m_Register);
            dmResource::DeleteFactory(m_Factory);
            dmInput::DeleteContext(m_Input);
            dmHID::DeleteContext(m_Hid);
            JobSystemDestroy(m_Jobs);
            dmRender::DeletePredicate(m_Predicate);
            // Takes the script context as an argument, so it must precede the script teardown
            // below.
            dmRender::DeleteRenderContext(m_Render, m_Script);
            dmScript::Finalize(m_Script);
            dmScript::DeleteContext(m_Script);
            dmGraphics::DeleteContext(m_Graphics);
        }

        // init false leaves dmGameObject::Init to the caller.
        dmGameObject::HCollection LoadMain(const char* path = "/main/sprites.collectionc", bool init = true)
        {
            // Collects the log during the load, so a failed expectation prints the loader's own
            // messages.
            CapturedLog log;
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, path, &m_CollectionResource)) << log.Text();
            // The resource is a pointer to a collection handle, not the handle itself.
            m_Collection = *(dmGameObject::HCollection*)m_CollectionResource;
            if (init)
                dmGameObject::Init(m_Collection);
            return m_Collection;
        }

        dmGameObject::HInstance Instance(const char* id)
        {
            // The id is the full path with its leading slash, such as "/s7".
            return dmGameObject::GetInstanceFromIdentifier(m_Collection, dmHashString64(id));
        }

        // The component record (its type's Get) and world of a component.
        void* Component(const char* id, const char* component_id, void** world = 0)
        {
            uint32_t type = 0;
            void* component = 0;
            void* w = 0;
            dmGameObject::Collection* collection = dmGameObject::GetCollectionFromHandle(m_Collection);
            // GetComponent works on the internal objects, so both the collection handle and the
            // instance handle are converted to pointers first.
            dmGameObject::GetComponent(collection, dmGameObject::GetInstanceFromHandle(collection, Instance(id)),
                                       dmHashString64(component_id), &type, &component, &w);
            if (world)
                *world = w;
            return component;
        }

        // Like Component, but fixed to the component id "sprite" and cast without a check, so that
        // component must really be a sprite.
        dmGameSystem::SpriteComponent* Sprite(const char* id, dmGameSystem::SpriteWorld** world = 0)
        {
            uint32_t type = 0;
            void* component = 0;
            void* w = 0;
            dmGameObject::Collection* collection = dmGameObject::GetCollectionFromHandle(m_Collection);
            dmGameObject::GetComponent(collection, dmGameObject::GetInstanceFromHandle(collection, Instance(id)), dmHashString64("sprite"),
                                       &type, &component, &w);
            if (world)
                *world = (dmGameSystem::SpriteWorld*)w;
            return (dmGameSystem::SpriteComponent*)component;
        }

        // One frame: update with dt, then draw with the view and projection
        // given, else the world in window pixels; cull is true culls by
        // the view's frustum.
        void Step(float dt, const Matrix4* view = 0, const Matrix4* projection = 0, bool cull = false)
        {
            // Jobs get their turn before the update, so what they complete here can be seen in the
            // same frame.
            JobSystemUpdate(m_Jobs, 0);
            dmGameObject::UpdateContext context;
            context.m_DT = dt;
            dmGameObject::Update(m_Collection, &context);
            const uint32_t w = dmGraphics::GetWindowWidth(m_Graphics), h = dmGraphics::GetWindowHeight(m_Graphics);
            dmGraphics::SetViewport(m_Graphics, 0, 0, (int32_t)w, (int32_t)h);
            // Clears to opaque black, so a pixel that nothing covers reads as (0, 0, 0).
            dmGraphics::Clear(m_Graphics, dmGraphics::BUFFER_TYPE_COLOR0_BIT, 0, 0, 0, 255, 1.0f, 0);
            // Components submit their entries between Begin and End; the list can be drawn only
            // after End.
            dmRender::RenderListBegin(m_Render);
            dmGameObject::Render(m_Collection);
            dmRender::RenderListEnd(m_Render);
            const Matrix4 v = view ? *view : Matrix4::identity();
            // One world unit is one pixel with the origin at the bottom left, matching PixelAt: in
            // a 128 x 64 window the point (64, 32) is the centre. Depth is kept from -1 to 1.
            const Matrix4 p = projection ? *projection : Matrix4::orthographic(0.0f, (float)w, 0.0f, (float)h, -1.0f, 1.0f);
            dmRender::SetViewMatrix(m_Render, v);
            dmRender::SetProjectionMatrix(m_Render, p);
            // The view applies first, then the projection. Only the side planes are tested, so
            // depth alone culls nothing.
            dmRender::FrustumOptions frustum = {p * v, dmRender::FRUSTUM_PLANES_SIDES};
            dmRender::DrawRenderList(m_Render, m_Predicate, 0, cull ? &frustum : 0, dmRender::SORT_BACK_TO_FRONT);
            // Must be read before the clear below empties the list; without that clear, objects
            // would pile up from frame to frame.
            m_RenderObjects = dmRender::GetRenderObjectCount(m_Render);
            dmRender::ClearRenderObjects(m_Render);
            // Deletions requested during the update take effect here, after drawing. No buffer
            // swap follows, so PixelAt reads the frame just drawn.
            dmGameObject::PostUpdate(m_Collection);
        }

        // Spawns instances FIRST..COUNT-1 of a prototype into the collection,
        // COLUMNS to a row SPACING apart, ids "/<PREFIX><i>". The prototype is
        // held until the caller releases *PROTOTYPE; false when it cannot load.
        bool SpawnGrid(dmGameObject::HCollection collection, const char* path, char prefix, uint32_t first, uint32_t count,
                       uint32_t columns, float spacing, float scale, void** prototype)
        {
            if (dmResource::Get(m_Factory, path, prototype) != dmResource::RESULT_OK)
                return false;
            // count is an end index, not a number to add: first 4 and count 6 spawn 4 and 5. A
            // later call can thus extend a grid without reusing ids.
            for (uint32_t i = first; i < count; ++i)
            {
                dmGameObject::HInstance instance = 0;
                char id[32];
                snprintf(id, sizeof(id), "/%c%u", prefix, i);
                // The index fills rows from the left: with 4 columns and spacing 32, i = 6 is
                // column 2, row 1, at (64, 32). columns must not be zero.
                dmGameObject::Spawn(collection, (dmGameObject::Prototype*)*prototype, path, dmHashString64(id), 0,
                                    dmVMath::Point3((float)(i % columns) * spacing, (float)(i / columns) * spacing, 0.0f),
                                    dmVMath::Quat::identity(), dmVMath::Vector3(scale), &instance);
            }
            return true;
        }

        // The window pixel at (x, y) from the bottom left.
        Rgb PixelAt(int32_t x, int32_t y)
        {
            uint8_t bgra[4] = {0, 0, 0, 0};
            dmGraphics::ReadPixels(m_Graphics, x, y, 1, 1, bgra, sizeof(bgra));
            // The pixel arrives as blue, green, red, alpha, so the order is turned round: bytes 0,
            // 0, 255, 255 give the red (255, 0, 0).
            return Rgb{bgra[2], bgra[1], bgra[0]};
        }
    };
}

#endif
