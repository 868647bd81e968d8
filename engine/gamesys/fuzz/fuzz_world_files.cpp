// Resource files drawn by their components in a headless world on a real
// GL ES context (Mesa), as a game uses them. The first byte picks the type
// (tile map, texture set, particle effect; built with VK_FUZZ_WORLD_GUI, a
// GUI scene in a GUI world), the rest is a pair of files.
// The first file is created through the resource factory under the path a
// game object of the test archive names, the object is spawned so that its
// component takes the resource, the world is updated and drawn for a few
// frames (vertices written, draw calls made), the live resource is replaced
// by the second file, as resource.set does, and the world goes on; then
// the object is deleted and everything released; a file refused without a
// line naming it aborts the target. The other files the
// objects name (tile sources, materials, textures, scripts) are the
// archive's own.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "dlib/log.h"
#include "world_fixture.h"

#include "fuzz_gl_host.h"
#include "fuzz_pair.h"
#include "fuzz_refusal_lines.h"
#include "fuzz_world_frames.h"

void ResourceTypeTileMap();
void ComponentTypeTileMap();
void ResourceTypeParticleFX();
void ComponentTypeParticleFX();

namespace
{
    struct Kind
    {
        const char* m_Resource;  // the path the object's component names
        const char* m_Object;
        const char* m_Component; // told to play in the first frame, when set
    };

#if defined(VK_FUZZ_WORLD_GUI)
    typedef gamesystest::World Scene;
    const Kind KINDS[] = {
        {"/gui/main.guic", "/gui/main.goc", 0},
    };

    Scene* NewScene()
    {
        return new Scene(FuzzWindow(), gamesystest::WorldOptions::Gui());
    }
#else
    typedef gamesystest::World Scene;
    const Kind KINDS[] = {
        {"/tilemap/field.tilemapc", "/tilemap/field.goc", 0},
        {"/atlas/four.texturesetc", "/main/panel.goc", 0},
        {"/particles/trail.particlefxc", "/particles/emitter.goc", "trail"},
    };

    Scene* NewScene()
    {
        const gamesystest::WorldOptions options = {.m_MaxSprites = 16, .m_MaxInstances = 64};
        return new Scene(FuzzWindow(),
                         options.With({ResourceTypeTileMap, ComponentTypeTileMap, ResourceTypeParticleFX, ComponentTypeParticleFX}));
    }
#endif
    const uint32_t KIND_COUNT = sizeof(KINDS) / sizeof(KINDS[0]);
    const uint64_t ID = 0x6675;

    Scene* g_Scene = 0;
    FuzzRefusalLines g_Refusals;

    void Teardown()
    {
        delete g_Scene;
    }

    bool Setup()
    {
        g_Scene = NewScene();
        if (!g_Refusals.Open())
            return false;
        atexit(Teardown);
        g_Scene->m_Collection = dmGameObject::NewCollection("fuzz", g_Scene->m_Factory, g_Scene->m_Register, 64, 0);
        if (!g_Scene->m_Collection)
            return false;
        dmGameObject::Init(g_Scene->m_Collection);
        return true;
    }

    int Input(const uint8_t* data, size_t size)
    {
        FuzzPair pair;
        if (size < 1 || size > (1u << 20) || !SplitFuzzPair(data + 1, size - 1, &pair))
            return 0;
        const Kind& kind = KINDS[data[0] % KIND_COUNT];
        HResourceFactory factory = g_Scene->m_Factory;
        void* resource = 0;
        g_Refusals.Restart();
        if (dmResource::CreateResource(factory, kind.m_Resource, (void*)pair.m_First, pair.m_FirstSize, &resource) != dmResource::RESULT_OK)
        {
            g_Refusals.ExpectNamed(kind.m_Resource);
            return 0;
        }
        void* prototype = 0;
        dmGameObject::HInstance instance = 0;
        if (dmResource::Get(factory, kind.m_Object, &prototype) == dmResource::RESULT_OK)
        {
            dmGameObject::Spawn(g_Scene->m_Collection, (dmGameObject::Prototype*)prototype, kind.m_Object, ID, 0,
                                dmVMath::Point3(64.0f, 64.0f, 0.0f), dmVMath::Quat::identity(), dmVMath::Vector3(1.0f), &instance);
            FuzzWorldFrames(g_Scene, ID, kind.m_Component);
            g_Refusals.Restart();
            if (dmResource::SetResource(factory, dmHashString64(kind.m_Resource), (void*)pair.m_Second, pair.m_SecondSize) !=
                dmResource::RESULT_OK)
                g_Refusals.ExpectNamed(kind.m_Resource);
            FuzzWorldFrames(g_Scene, ID, kind.m_Component);
            if (instance)
                dmGameObject::Delete(g_Scene->m_Collection, instance, false);
            dmGameObject::PostUpdate(g_Scene->m_Collection);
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
