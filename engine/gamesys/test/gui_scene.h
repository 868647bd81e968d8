/*
 * Runs a packed GUI collection through the engine's script, render, GUI and resource contexts and
 * reads the drawn frame back for checks. GuiScene builds the contexts in dependency order in its
 * constructor and takes them down in its destructor. A test constructs it, may call UseProfiles,
 * calls Load, and then alternates Step with the readers. The lookup and Lua helpers need a loaded
 * collection, and pixels need at least one Step. Scripts and tests share one Lua state, whose
 * global gui_log collects the scripts' messages.
 */
#ifndef DM_GAMESYS_GUI_SCENE_H
#define DM_GAMESYS_GUI_SCENE_H

// A packed scene with GUI components drawn headless on Mesa: the GUI
// context over the window, the game system's resource types and the GUI
// component type registered through their descriptors, frames stepped and
// read back as pixels.

#include <gtest/gtest.h>

#include <string>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "captured_log.h"
#include "ddf/ddf.h"
#include "dlib/configfile.h"
#include "extension/context_registry.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_script.h"
#include "gamesys/components/comp_gui_private.h"
#include "gamesys/gamesys.h"
#include "gui/gui.h"
#include "opengl_frame.h"
#include "render/display_profiles.h"
#include "render/render.h"
#include "script/script.h"

// Called by hand in the GuiScene constructor, so a type needed by a new test scene has to be added
// both here and there.
void ResourceTypeCollection();
void ResourceTypeGameObject();
void ResourceTypeFont();
void ResourceTypeScript();
void ResourceTypeLua();
void ResourceTypeGui();
void ResourceTypeGuiScript();
void ResourceTypeParticleFX();
void ComponentTypeScript();
void ComponentTypeGui();

namespace guiscene
{
    using namespace dmVMath;

    struct Rgb
    {
        uint8_t r, g, b;
        bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    };

    // The casts make the channels print as numbers; a uint8_t goes to the stream as a character,
    // so 65 would show as A in a failed comparison.
    inline std::ostream& operator<<(std::ostream& out, const Rgb& p)
    {
        return out << "(" << (int)p.r << ", " << (int)p.g << ", " << (int)p.b << ")";
    }

    struct GuiScene
    {
        dmGraphics::HContext                 m_Graphics = 0;
        dmScript::HContext                   m_Script = 0;
        lua_State*                           L = 0;
        // Handed to the luac type by address, so it must stay in place as long as the factory
        // does.
        dmArray<dmScript::HContext>          m_ScriptContexts;
        dmRender::HRenderContext             m_Render = 0;
        dmGui::HContext                      m_Gui = 0;
        HResourceFactory                     m_Factory = 0;
        dmGameObject::HRegister              m_Register = 0;
        // Contexts by the hash of the resource type's name. The same table registers and
        // deregisters the types, and m_CreateCtx points to it as well.
        dmHashTable64<void*>                 m_Contexts;
        HContextRegistry                     m_Registry = 0;
        HConfigFile                          m_Config = 0;
        dmGameObject::ComponentTypeCreateCtx m_CreateCtx = {};
        dmGameSystem::PhysicsContext         m_Physics = {};
        dmRender::HPredicate                 m_GuiPredicate = 0;
        dmRender::HPredicate                 m_TextPredicate = 0;
        void*                                m_Profiles = 0;
        void*                                m_CollectionResource = 0;
        dmGameObject::HCollection            m_Collection = 0;
        uint32_t                             m_Width = 0, m_Height = 0;
        // Held for the test to check; the constructor does not fail on it.
        dmGameObject::Result                 m_TypesResult = dmGameObject::RESULT_OK;

        // physical_* 0: the window's size.
        GuiScene(dmPlatform::HWindow window, const std::string& settings = "", uint32_t physical_width = 0, uint32_t physical_height = 0)
        {
            dmHashEnableReverseHash(true);
            // One flag for all scenes in the program: the types are registered once, while the
            // contexts below are made anew for each scene.
            static bool once = false;
            if (!once)
            {
                once = true;
                dmDDF::RegisterAllTypes();
                ResourceTypeCollection();
                ResourceTypeGameObject();
                ResourceTypeFont();
                ResourceTypeScript();
                ResourceTypeLua();
                ResourceTypeGui();
                ResourceTypeGuiScript();
                ResourceTypeParticleFX();
                ComponentTypeScript();
                ComponentTypeGui();
            }
            // gtest's ASSERT macros return from the function and can't be used in a constructor,
            // so a failure is recorded here and construction goes on.
            EXPECT_EQ(dmConfigFile::RESULT_OK,
                      dmConfigFile::LoadFromBuffer("test", settings.c_str(), (uint32_t)settings.size(), 0, 0, &m_Config));
            m_Graphics = graphicstest::NewGLContext(window);
            m_Width = dmGraphics::GetWindowWidth(m_Graphics);
            m_Height = dmGraphics::GetWindowHeight(m_Graphics);
            dmResource::NewFactoryParams fp;
            dmResource::SetDefaultNewFactoryParams(&fp);
            fp.m_Flags |= dmResource::RESOURCE_FACTORY_FLAGS_RELOAD_SUPPORT;
            m_Factory = dmResource::NewFactory(&fp, (std::string("archive:") + VK_GAMESYS_PACK).c_str());
            dmScript::ContextParams sp;
            sp.m_GraphicsContext = m_Graphics;
            sp.m_ResourceFactory = m_Factory;
            m_Script = dmScript::NewContext(sp);
            dmScript::Initialize(m_Script);
            L = dmScript::GetLuaState(m_Script);
            m_ScriptContexts.SetCapacity(1);
            m_ScriptContexts.Push(m_Script);
            dmRender::RenderContextParams rp;
            rp.m_ScriptContext = m_Script;
            rp.m_MaxInstances = 64;
            rp.m_MaxCharacters = 1024;
            rp.m_MaxBatches = 16;
            m_Render = dmRender::NewRenderContext(m_Graphics, rp);

            dmGui::NewContextParams gp;
            dmGui::SetDefaultNewContextParams(&gp);
            gp.m_ScriptContext = m_Script;
            // Each side falls back on its own. With a 640 by 480 window and physical_width 1280,
            // the GUI gets a physical size of 1280 by 480 against a project size of 640 by 480,
            // while Step still draws at the window's size.
            gp.m_PhysicalWidth = physical_width ? physical_width : m_Width;
            gp.m_PhysicalHeight = physical_height ? physical_height : m_Height;
            gp.m_DefaultProjectWidth = m_Width;
            gp.m_DefaultProjectHeight = m_Height;
            m_Gui = dmGui::NewContext(&gp);

            m_Register = dmGameObject::NewRegister();
            dmGameObject::Initialize(m_Register, m_Script);
            // Seven buckets and room for twelve entries, of which nine are used below; more than
            // three further types need a larger capacity.
            m_Contexts.SetCapacity(7, 12);
            m_Contexts.Put(dmHashString64("collectionc"), m_Register);
            m_Contexts.Put(dmHashString64("goc"), m_Register);
            m_Contexts.Put(dmHashString64("scriptc"), m_Script);
            m_Contexts.Put(dmHashString64("luac"), &m_ScriptContexts);
            m_Contexts.Put(dmHashString64("fontc"), m_Render);
            m_Contexts.Put(dmHashString64("guic"), m_Gui);
            m_Contexts.Put(dmHashString64("gui_scriptc"), m_Script);
            // For tile maps and lights when a test in the same program registered them.
            m_Contexts.Put(dmHashString64("tilemapc"), &m_Physics);
            m_Contexts.Put(dmHashString64("lightc"), m_Render);
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::RegisterTypes(m_Factory, &m_Contexts));
            EXPECT_EQ(dmResource::RESULT_OK, dmGameSystem::RegisterResourceTypes(m_Factory, m_Render, 0, &m_Physics, 0));

            m_Registry = ContextRegistryCreate();
            ContextRegistrySet(m_Registry, "render", m_Render);
            ContextRegistrySet(m_Registry, "guic", m_Gui);
            ContextRegistrySet(m_Registry, "gui_scriptc", m_Script);
            m_CreateCtx.m_Contexts = m_Registry;
            m_CreateCtx.m_Config = m_Config;
            m_CreateCtx.m_Factory = m_Factory;
            m_CreateCtx.m_Register = m_Register;
            m_CreateCtx.m_Script = m_Script;
            m_CreateCtx.m_ContextsByName = &m_Contexts;
            m_TypesResult = dmGameObject::CreateRegisteredComponentTypes(&m_CreateCtx);
            dmGameObject::SortComponentTypes(m_Register);

            // The tags must match those of the materials in the pack, or Step finds nothing to
            // draw for them.
            m_GuiPredicate = dmRender::NewPredicate();
            dmRender::AddPredicateTag(m_GuiPredicate, dmHashString64("gui"));
            m_TextPredicate = dmRender::NewPredicate();
            dmRender::AddPredicateTag(m_TextPredicate, dmHashString64("label"));
            // Made before Load, because scripts may append to gui_log as soon as the collection is
            // initialised, and Log expects a table.
            lua_newtable(L);
            lua_setglobal(L, "gui_log");
        }

        // Goes from users to what they use: resources while their types are still registered,
        // component types before the register, and graphics after the render context. GUI and
        // render are deleted before the script context because they take it as an argument.
        ~GuiScene()
        {
            if (m_CollectionResource)
                dmResource::Release(m_Factory, m_CollectionResource);
            if (m_Profiles)
                dmResource::Release(m_Factory, m_Profiles);
            dmGameObject::PostUpdate(m_Register);
            dmGameObject::DeleteCollections(m_Register);
            dmResource::DeregisterTypes(m_Factory, &m_Contexts);
            dmGameObject::DestroyRegisteredComponentTypes(&m_CreateCtx);
            dmGameObject::DeleteRegister(m_Register);
            dmResource::DeleteFactory(m_Factory);
            ContextRegistryDestroy(m_Registry);
            dmRender::DeletePredicate(m_GuiPredicate);
            dmRender::DeletePredicate(m_TextPredicate);
            dmGui::DeleteContext(m_Gui, m_Script);
            dmRender::DeleteRenderContext(m_Render, m_Script);
            dmScript::Finalize(m_Script);
            dmScript::DeleteContext(m_Script);
            dmGraphics::DeleteContext(m_Graphics);
            dmConfigFile::Delete(m_Config);
        }

        // The display profiles the layouts are chosen from.
        void UseProfiles(const char* path = "/gui/profiles.display_profilesc")
        {
            // On failure ASSERT_EQ returns here, so the GUI is not given a bad pointer. One
            // reference is held, so call this once per scene.
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, path, &m_Profiles));
            dmGui::SetDisplayProfiles(m_Gui, m_Profiles);
        }

        // With init false the collection is loaded but not initialised, which lets a test look at
        // it or change it first. One collection is held, so load once per scene.
        dmResource::Result Load(const char* path = "/gui/main.collectionc", bool init = true)
        {
            dmResource::Result r = dmResource::Get(m_Factory, path, &m_CollectionResource);
            if (r != dmResource::RESULT_OK)
            {
                // Keeps the destructor from releasing a resource that was not obtained.
                m_CollectionResource = 0;
                return r;
            }
            m_Collection = *(dmGameObject::HCollection*)m_CollectionResource;
            if (init)
                dmGameObject::Init(m_Collection);
            return r;
        }

        // Looks up the component with the id gui on an instance; Load must have succeeded and both
        // must exist. The result belongs to the collection, so do not free it or keep it past the
        // scene.
        dmGameSystem::GuiComponent* Component(const char* instance = "/hud", dmGameSystem::GuiWorld** world = 0)
        {
            uint32_t type = 0;
            void* component = 0;
            void* w = 0;
            dmGameObject::Collection* collection = dmGameObject::GetCollectionFromHandle(m_Collection);
            dmGameObject::HInstance i = dmGameObject::GetInstanceFromIdentifier(m_Collection, dmHashString64(instance));
            dmGameObject::GetComponent(collection, dmGameObject::GetInstanceFromHandle(collection, i), dmHashString64("gui"), &type,
                                       &component, &w);
            if (world)
                *world = (dmGameSystem::GuiWorld*)w;
            return (dmGameSystem::GuiComponent*)component;
        }

        dmGui::HNode Node(const char* id, const char* instance = "/hud")
        {
            return dmGui::GetNodeById(Component(instance)->m_Scene, id);
        }

        // Runs one frame: Update comes before drawing so that its changes show in this frame, and
        // PostUpdate comes last. Nothing here swaps the buffers, so the frame can be read back
        // afterwards.
        void Step(float dt = 1.0f / 60.0f)
        {
            dmGameObject::UpdateContext context;
            context.m_DT = dt;
            dmGameObject::Update(m_Collection, &context);
            dmGraphics::SetViewport(m_Graphics, 0, 0, (int32_t)m_Width, (int32_t)m_Height);
            // Opaque black with the stencil at 0; CountLit relies on untouched pixels being black.
            dmGraphics::Clear(m_Graphics, dmGraphics::BUFFER_TYPE_COLOR0_BIT | dmGraphics::BUFFER_TYPE_STENCIL_BIT, 0, 0, 0, 255, 1.0f, 0);
            dmGraphics::EnableState(m_Graphics, dmGraphics::STATE_BLEND);
            dmGraphics::EnableState(m_Graphics, dmGraphics::STATE_STENCIL_TEST);
            dmRender::RenderListBegin(m_Render);
            dmGameObject::Render(m_Collection);
            dmRender::RenderListEnd(m_Render);
            dmRender::SetViewMatrix(m_Render, Matrix4::identity());
            // One unit is one pixel with the origin at the lower left, so positions in the scene
            // can be compared with pixel positions.
            dmRender::SetProjectionMatrix(m_Render, Matrix4::orthographic(0.0f, (float)m_Width, 0.0f, (float)m_Height, -1.0f, 1.0f));
            // The gui predicate is drawn first and the label predicate second, so text under the
            // label tag lands on top.
            dmRender::DrawRenderList(m_Render, m_GuiPredicate, 0, 0, dmRender::SORT_BACK_TO_FRONT);
            dmRender::DrawRenderList(m_Render, m_TextPredicate, 0, 0, dmRender::SORT_BACK_TO_FRONT);
            // Without this the render objects of each frame would pile up in the context.
            dmRender::ClearRenderObjects(m_Render);
            dmGraphics::DisableState(m_Graphics, dmGraphics::STATE_STENCIL_TEST);
            dmGameObject::PostUpdate(m_Collection);
        }

        Rgb PixelAt(int32_t x, int32_t y)
        {
            // ReadPixels delivers blue first: the bytes 10, 20, 30, 255 become Rgb{30, 20, 10},
            // and alpha is dropped.
            uint8_t bgra[4] = {0, 0, 0, 0};
            dmGraphics::ReadPixels(m_Graphics, x, y, 1, 1, bgra, sizeof(bgra));
            return Rgb{bgra[2], bgra[1], bgra[0]};
        }

        // Lit pixels inside and outside the box [x0, x1) x [y0, y1) of the region around it.
        void CountLit(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t margin, uint32_t* inside, uint32_t* outside)
        {
            *inside = *outside = 0;
            // For x0 = 10, x1 = 20 and margin 2, w is 14 and the read starts at 8. Columns 2 to 11
            // then map back to 10 to 19, inside the box, and the other four count as outside.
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

        // The lines the scene's script logged, each followed by ';'.
        std::string Log()
        {
            lua_getglobal(L, "gui_log");
            std::string log;
            for (int i = 1; i <= (int)lua_objlen(L, -1); ++i)
            {
                lua_rawgeti(L, -1, i);
                // The text is copied before the pop, as Lua may collect it afterwards. Entries
                // must be strings or numbers, for which lua_tostring gives text and not null.
                log += std::string(lua_tostring(L, -1)) + ";";
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
            return log;
        }

        // Runs Lua with the scene as the running instance; the error text, or "".
        std::string RunInScene(const char* code, const char* instance = "/hud")
        {
            dmGui::HScene scene = Component(instance)->m_Scene;
            const int top = lua_gettop(L);
            std::string error;
            if (luaL_loadstring(L, code) != 0)
            {
                error = lua_tostring(L, -1);
            }
            else
            {
                // The compiled chunk is already on the stack. SetInstance takes the instance from
                // above it, which leaves the chunk on top for lua_pcall.
                lua_rawgeti(L, LUA_REGISTRYINDEX, dmGui::GetSceneInstanceReference(scene));
                dmScript::SetInstance(L);
                if (lua_pcall(L, 0, 0, 0) != 0)
                    error = lua_tostring(L, -1);
                // Cleared after a failed call too, so that later Lua code does not run as this
                // scene.
                lua_pushnil(L);
                dmScript::SetInstance(L);
            }
            // Drops whatever is left, such as an error message already copied into error, so the
            // stack is as it was on entry.
            lua_settop(L, top);
            return error;
        }
    };
}

#endif
