// Files of the test archive whose references the fuzzer chooses: the first
// byte picks a component file a game object of the archive names, each
// further byte the path, of any type in the archive, that the next of the
// file's references names instead (every reference is chosen, none kept).
// Past the component files, the first byte picks the project settings:
// each further byte the path that the next path-valued setting of the
// reference table names, resolved with the typed get the engine's start-up
// uses and, when accepted, used as the start-up does (the collection
// initialised and stepped, the render script initialised and updated, the
// input binding updated, the gamepad maps registered); the whole engine is
// not booted per input.
// The file is created through the resource factory under its own path, the
// object is spawned so that its component takes it, the world is updated
// and drawn for a few frames on a real GL ES context, then the object is
// deleted and everything released. A file refused without a line naming it
// is a fault too: the target aborts.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>

#include "dlib/buffer.h"
#include "gamesys/resources/res_render_prototype.h"
#include "input/input_ddf.h"
#include "resource/reference_fields.h"
#include "dlib/log.h"
#include "world_fixture.h"

#include "fuzz_gl_host.h"
#include "fuzz_refusal_lines.h"
#include "fuzz_world_frames.h"
#include "reference_files.h"

void ResourceTypeTileMap();
void ComponentTypeTileMap();
void ResourceTypeParticleFX();
void ComponentTypeParticleFX();

namespace
{
    using namespace referencefiles;

    struct Kind
    {
        const char* m_File;      // the component file whose references are chosen
        const char* m_Object;    // the game object naming it
        const char* m_Component; // told to play in the first frame, when set
    };

    const Kind KINDS[] = {
        {"/main/panel.spritec", "/main/panel.goc", 0},
        {"/tilemap/field.tilemapc", "/tilemap/field.goc", 0},
        {"/particles/trail.particlefxc", "/particles/emitter.goc", "trail"},
        {"/mesh/local_square.meshc", "/mesh/local_square.goc", 0},
        {"/model/attr.modelc", "/model/attr.goc", 0},
    };
    const uint32_t KIND_COUNT = sizeof(KINDS) / sizeof(KINDS[0]);
    const uint64_t ID = 0x6675;

    struct Fixture
    {
        gamesystest::World* m_Scene = 0;
        std::vector<std::string> m_Paths;               // every path of the archive's list
        std::vector<std::string> m_Targets[KIND_COUNT]; // each kind's referenced paths
        FuzzRefusalLines m_Refusals;
    };

    Fixture g_Fixture;

    void Teardown()
    {
        delete g_Fixture.m_Scene;
    }

    bool Setup()
    {
        dmBuffer::NewContext();
        Fixture& f = g_Fixture;
        const gamesystest::WorldOptions options = {.m_MaxSprites = 16, .m_MaxInstances = 64};
        f.m_Scene = new gamesystest::World(
            FuzzWindow(), options.With({ResourceTypeTileMap, ComponentTypeTileMap, ResourceTypeParticleFX, ComponentTypeParticleFX}));
        atexit(Teardown);
        if (!f.m_Refusals.Open())
            return false;
        std::set<std::string> paths;
        for (const Reference& r : ReadReferences(VK_GAMESYS_REFERENCES))
        {
            paths.insert(r.m_File);
            paths.insert(r.m_Target);
            for (uint32_t k = 0; k < KIND_COUNT; ++k)
            {
                std::vector<std::string>& targets = f.m_Targets[k];
                if (r.m_File == KINDS[k].m_File && std::find(targets.begin(), targets.end(), r.m_Target) == targets.end())
                    targets.push_back(r.m_Target);
            }
        }
        f.m_Paths.assign(paths.begin(), paths.end());
        f.m_Scene->m_Collection = dmGameObject::NewCollection("fuzz", f.m_Scene->m_Factory, f.m_Scene->m_Register, 64, 0);
        if (!f.m_Scene->m_Collection || f.m_Paths.empty())
            return false;
        dmGameObject::Init(f.m_Scene->m_Collection);
        return true;
    }

    const char* const PROJECT_FILE = "game.project";

    // A setting's resource used as the start-up uses it, then released.
    void UseSetting(const char* field, void* resource)
    {
        Fixture& f = g_Fixture;
        HResourceFactory factory = f.m_Scene->m_Factory;
        if (strcmp(field, "bootstrap.main_collection") == 0)
        {
            dmGameObject::HCollection fixture = f.m_Scene->m_Collection;
            f.m_Scene->m_Collection = *(dmGameObject::HCollection*)resource;
            dmGameObject::Init(f.m_Scene->m_Collection);
            FuzzWorldFrames(f.m_Scene, 0, 0);
            f.m_Scene->m_Collection = fixture;
        }
        else if (strcmp(field, "bootstrap.render") == 0)
        {
            dmRender::HRenderScriptInstance instance = ((dmGameSystem::RenderScriptPrototype*)resource)->m_Instance;
            // A frame's render list first, as the engine's frame makes it.
            if (instance && dmRender::InitRenderScriptInstance(instance) == dmRender::RENDER_SCRIPT_RESULT_OK)
            {
                dmRender::RenderListBegin(f.m_Scene->m_Render);
                dmGameObject::Render(f.m_Scene->m_Collection);
                dmRender::RenderListEnd(f.m_Scene->m_Render);
                dmRender::UpdateRenderScriptInstance(instance, 0.25f);
                dmRender::ClearRenderObjects(f.m_Scene->m_Render);
            }
        }
        else if (strcmp(field, "input.game_binding") == 0)
        {
            dmInput::UpdateBinding((dmInput::HBinding)resource, 0.25f);
        }
        else if (strcmp(field, "input.gamepads") == 0)
        {
            dmInput::RegisterGamepads(f.m_Scene->m_Input, (dmInputDDF::GamepadMapsRuntime*)resource);
        }
        dmResource::Release(factory, resource);
        // What the render script made is freed by Lua's collector: before
        // the input's leak check.
        lua_gc(dmScript::GetLuaState(f.m_Scene->m_Script), LUA_GCCOLLECT, 0);
    }

    // Every path-valued project setting names the path its byte picks.
    int ProjectInput(const uint8_t* data, size_t size)
    {
        Fixture& f = g_Fixture;
        uint32_t count = 0;
        const dmResource::ReferenceField* rows = dmResource::GetReferenceFields(&count);
        size_t at = 1;
        for (uint32_t i = 0; i < count; ++i)
        {
            if (strcmp(rows[i].m_Owner, "project") != 0)
                continue;
            const uint8_t pick = at < size ? data[at] : 0;
            ++at;
            const std::string& path = f.m_Paths[pick % f.m_Paths.size()];
            f.m_Refusals.Restart();
            void* resource = 0;
            if (dmResource::GetReference(f.m_Scene->m_Factory, PROJECT_FILE, rows[i].m_Field, path.c_str(), &resource) ==
                dmResource::RESULT_OK)
                UseSetting(rows[i].m_Field, resource);
            else if (!dmResource::ReferenceAccepts(&rows[i], path.c_str()))
                f.m_Refusals.ExpectNamed(PROJECT_FILE);
        }
        return 0;
    }

    int Input(const uint8_t* data, size_t size)
    {
        Fixture& f = g_Fixture;
        if (size < 1 || size > 4096)
            return 0;
        if (data[0] % (KIND_COUNT + 1) == KIND_COUNT)
            return ProjectInput(data, size);
        const uint32_t k = data[0] % KIND_COUNT;
        const Kind& kind = KINDS[k];
        HResourceFactory factory = f.m_Scene->m_Factory;
        std::map<std::string, std::string> chosen;
        for (size_t i = 0; i < f.m_Targets[k].size(); ++i)
        {
            const uint8_t pick = 1 + i < size ? data[1 + i] : 0;
            chosen[f.m_Targets[k][i]] = f.m_Paths[pick % f.m_Paths.size()];
        }
        void* raw = 0;
        uint32_t raw_size = 0;
        if (dmResource::GetRaw(factory, kind.m_File, &raw, &raw_size) != dmResource::RESULT_OK)
            abort();
        std::string changed;
        const bool message = Substitute(std::string((const char*)raw, raw_size), chosen, &changed);
        free(raw);
        if (!message)
            abort();

        f.m_Refusals.Restart();
        void* resource = 0;
        if (dmResource::CreateResource(factory, kind.m_File, (void*)changed.data(), (uint32_t)changed.size(), &resource) !=
            dmResource::RESULT_OK)
        {
            f.m_Refusals.ExpectNamed(kind.m_File);
            return 0;
        }
        void* prototype = 0;
        dmGameObject::HInstance instance = 0;
        if (dmResource::Get(factory, kind.m_Object, &prototype) == dmResource::RESULT_OK)
        {
            dmGameObject::Spawn(f.m_Scene->m_Collection, (dmGameObject::Prototype*)prototype, kind.m_Object, ID, 0,
                                dmVMath::Point3(64.0f, 64.0f, 0.0f), dmVMath::Quat::identity(), dmVMath::Vector3(1.0f), &instance);
            FuzzWorldFrames(f.m_Scene, ID, kind.m_Component);
            if (instance)
                dmGameObject::Delete(f.m_Scene->m_Collection, instance, false);
            dmGameObject::PostUpdate(f.m_Scene->m_Collection);
            dmResource::Release(factory, prototype);
        }
        dmResource::Release(factory, resource);
        return 0;
    }
}

int main(int argc, char** argv)
{
    return FuzzRunWithGL(argc, argv, Setup, Input);
}
