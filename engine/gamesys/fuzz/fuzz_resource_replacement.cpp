// Resources replaced under live components, as resource.set and the
// "@resource" reload do, on a real GL ES context (Mesa). Each input loads
// a world of the test archive with components of every kind that holds
// other resources (meshes, a model, a sprite, a label, a tile map, a
// particle effect, a GUI scene, a factory and a collection factory) and
// runs its bytes as operations: a frame (update, draw, post-update), a
// spawn from either factory, a delete of a spawned object, and the
// replacement of one of the world's resources by another valid file of its
// type, by bytes of the input or by a reload of its own file. Replacements
// fall in the frame of spawns and deletes. A refused replacement must log
// a line naming the file; once the world is released every resource it
// loaded must be gone.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dlib/buffer.h"
#include "dlib/log.h"
#include "gamesys/components/comp_collection_factory.h"
#include "gamesys/components/comp_factory.h"
#include "world_fixture.h"

#include "fuzz_gl_host.h"
#include "fuzz_refusal_lines.h"
#include "fuzz_world_frames.h"

void ResourceTypeTileMap();
void ComponentTypeTileMap();
void ComponentTypeMesh();
void ResourceTypeAnimationSet();

namespace
{
    const char* WORLD = "/replace/world.collectionc";

    // The files the world loads that a game may replace; one of the same
    // extension stands in as "another valid file".
    const char* REPLACEABLE[] = {
        "/mesh/local_square.meshc",
        "/mesh/world_square.meshc",
        "/mesh/through_target.meshc",
        "/mesh/square.bufferc",
        "/mesh/local.materialc",
        "/builtins/materials/sprite.materialc",
        "/render/target.render_targetc",
        "/model/target.modelc",
        "/model/local.materialc",
        "/main/panel.spritec",
        "/atlas/four.texturesetc",
        "/atlas/four.texturec",
        "/text/hello.labelc",
        "/tilemap/field.tilemapc",
        "/particles/trail.particlefxc",
        "/gui/main.guic",
        "/gui/log.gui_scriptc",
        "/spawn/unit.factoryc",
        "/spawn/squad.collectionfactoryc",
        "/spawn/unit.goc",
        "/mesh/local_square.goc",
        "/main/panel.goc",
        "/spawn/unit.scriptc",
        "/spawn/squad.collectionc",
    };
    const uint32_t REPLACEABLE_COUNT = sizeof(REPLACEABLE) / sizeof(REPLACEABLE[0]);

    // Other files of the archive, of the same types, that the world does not load.
    const char* OTHERS[] = {
        "/mesh/quad.bufferc",   "/render/nodepth.render_targetc",
        "/main/cycle.spritec",  "/tilemap/square.tilemapc",
        "/mesh/quad.meshc",     "/model/local.modelc",
        "/text/bitmap.labelc",  "/gui/batch.guic",
        "/spawn/lazy.factoryc", "/spawn/lazysquad.collectionfactoryc",
    };
    const uint32_t OTHER_COUNT = sizeof(OTHERS) / sizeof(OTHERS[0]);

    enum Operation
    {
        OP_FRAME,
        OP_SPAWN,
        OP_SPAWN_COLLECTION,
        OP_DELETE,
        OP_SET_OTHER,
        OP_SET_INPUT,
        OP_RELOAD,
        OP_COUNT
    };

    gamesystest::World* g_Scene = 0;
    FuzzRefusalLines g_Refusals;

    bool SameExtension(const char* a, const char* b)
    {
        const char* ea = strrchr(a, '.');
        const char* eb = strrchr(b, '.');
        return ea && eb && strcmp(ea, eb) == 0;
    }

    // A file of the same type as path other than path itself, or 0.
    const char* OtherOfType(const char* path, uint8_t pick)
    {
        std::vector<const char*> candidates;
        for (const char* other : OTHERS)
            if (SameExtension(other, path))
                candidates.push_back(other);
        for (const char* other : REPLACEABLE)
            if (other != path && SameExtension(other, path))
                candidates.push_back(other);
        return candidates.empty() ? 0 : candidates[pick % candidates.size()];
    }

    std::vector<uint8_t> Raw(const char* path)
    {
        void* data = 0;
        uint32_t size = 0;
        if (dmResource::GetRaw(g_Scene->m_Factory, path, &data, &size) != dmResource::RESULT_OK)
            return {};
        std::vector<uint8_t> bytes((uint8_t*)data, (uint8_t*)data + size);
        free(data);
        return bytes;
    }

    void Teardown()
    {
        delete g_Scene;
    }

    bool Setup()
    {
        dmBuffer::NewContext();
        gamesystest::WorldOptions options = gamesystest::WorldOptions().With(
            {ResourceTypeTileMap, ComponentTypeTileMap, ResourceTypeParticleFX, ComponentTypeParticleFX, ResourceTypeGui,
             ResourceTypeGuiScript, ComponentTypeGui, ComponentTypeMesh, ResourceTypeAnimationSet});
        options.m_Gui = true;
        options.m_MaxInstances = 64;
        options.m_Tags = {"tile", "model", "gui", "label", "offscreen"};
        g_Scene = new gamesystest::World(FuzzWindow(), options);
        if (!g_Refusals.Open())
            return false;
        atexit(Teardown);
        return true;
    }

    struct Spawned
    {
        std::vector<dmGameObject::HInstance> m_Instances;
    };

    void Spawn(dmGameObject::HCollection collection, Spawned* spawned, bool from_collection)
    {
        void* world = 0;
        void* component = g_Scene->Component("/spawner", from_collection ? "squad" : "factory", &world);
        if (!component)
            return;
        const dmVMath::Point3 at(32.0f, 32.0f, 0.0f);
        if (from_collection)
        {
            dmHashTable64<uint64_t> ids;
            ids.SetCapacity(8, 16);
            if (!dmGameSystem::CompCollectionFactorySpawn((dmGameSystem::CollectionFactoryWorld*)world,
                                                          (dmGameSystem::CollectionFactoryComponent*)component, collection, 0, at,
                                                          dmVMath::Quat::identity(), dmVMath::Vector3(1.0f), 0, &ids))
                return;
            struct Context
            {
                dmGameObject::HCollection m_Collection;
                Spawned* m_Spawned;
            } context = {collection, spawned};
            ids.Iterate(
                +[](Context* c, const uint64_t*, uint64_t* id)
                {
                    const dmGameObject::HInstance instance = dmGameObject::GetInstanceFromIdentifier(c->m_Collection, *id);
                    if (instance)
                        c->m_Spawned->m_Instances.push_back(instance);
                },
                &context);
            return;
        }
        dmGameObject::HInstance instance = 0;
        if (dmGameSystem::CompFactorySpawn((dmGameSystem::FactoryWorld*)world, (dmGameSystem::FactoryComponent*)component, collection,
                                           dmGameObject::CreateInstanceId(), at, dmVMath::Quat::identity(), dmVMath::Vector3(1.0f), 0,
                                           &instance) == dmGameObject::RESULT_OK &&
            instance)
            spawned->m_Instances.push_back(instance);
    }

    void Replace(const char* path, const uint8_t* bytes, uint32_t size)
    {
        g_Refusals.Restart();
        // A file the world no longer loads (its holder was replaced by one
        // that names another) is not found, which needs no line.
        const dmResource::Result r = dmResource::SetResource(g_Scene->m_Factory, dmHashString64(path), (void*)bytes, size);
        if (r != dmResource::RESULT_OK && r != dmResource::RESULT_RESOURCE_NOT_FOUND)
            g_Refusals.ExpectNamed(path);
    }

    // Every resource the world loaded is gone; else the process ends
    // naming what was left.
    void ExpectReleased(uint32_t before)
    {
        const uint32_t after = dmResource::GetResourceCount(g_Scene->m_Factory);
        if (after == before)
            return;
        fprintf(stderr, "%u resources loaded before the world, %u after it was released:\n", before, after);
        for (const char* path : REPLACEABLE)
            if (dmResource::FindByHash(g_Scene->m_Factory, dmHashString64(path)))
                fprintf(stderr, "  %s\n", path);
        abort();
    }

    int Input(const uint8_t* data, size_t size)
    {
        if (size > (1u << 16))
            return 0;
        HResourceFactory factory = g_Scene->m_Factory;
        const uint32_t before = dmResource::GetResourceCount(factory);
        g_Refusals.Restart();
        if (dmResource::Get(factory, WORLD, &g_Scene->m_CollectionResource) != dmResource::RESULT_OK)
        {
            fprintf(stderr, "%s did not load\n", WORLD);
            g_Refusals.ExpectNamed(WORLD);
            abort();
        }
        const dmGameObject::HCollection collection = *(dmGameObject::HCollection*)g_Scene->m_CollectionResource;
        g_Scene->m_Collection = collection;
        dmGameObject::Init(collection);
        FuzzWorldFrames(g_Scene, dmHashString64("/emitter"), "trail");

        Spawned spawned;
        size_t at = 0;
        while (at + 2 <= size)
        {
            const Operation op = (Operation)(data[at] % OP_COUNT);
            const uint8_t arg = data[at + 1];
            at += 2;
            const char* path = REPLACEABLE[arg % REPLACEABLE_COUNT];
            switch (op)
            {
            case OP_FRAME: g_Scene->Step(0.25f); break;
            case OP_SPAWN: Spawn(collection, &spawned, false); break;
            case OP_SPAWN_COLLECTION: Spawn(collection, &spawned, true); break;
            case OP_DELETE:
                if (!spawned.m_Instances.empty())
                {
                    const size_t i = arg % spawned.m_Instances.size();
                    if (dmGameObject::IsValid(spawned.m_Instances[i]))
                        dmGameObject::Delete(collection, spawned.m_Instances[i], false);
                    spawned.m_Instances.erase(spawned.m_Instances.begin() + i);
                }
                break;
            case OP_SET_OTHER:
                if (const char* other = OtherOfType(path, at < size ? data[at++] : 0))
                {
                    const std::vector<uint8_t> bytes = Raw(other);
                    if (!bytes.empty())
                        Replace(path, bytes.data(), (uint32_t)bytes.size());
                }
                break;
            case OP_SET_INPUT:
            {
                // The next length byte's worth (times 4) of the input, at least one byte.
                const size_t length = at < size ? (size_t)data[at++] * 4 + 1 : 1;
                const size_t n = length < size - at ? length : size - at;
                if (n)
                    Replace(path, data + at, (uint32_t)n);
                at += n;
                break;
            }
            case OP_RELOAD:
                g_Refusals.Restart();
                if (dmResource::ReloadResource(factory, path, 0) != dmResource::RESULT_OK)
                    g_Refusals.ExpectNamed(path);
                break;
            default: break;
            }
        }
        g_Scene->Step(0.25f);
        dmResource::Release(factory, g_Scene->m_CollectionResource);
        g_Scene->m_CollectionResource = 0;
        g_Scene->m_Collection = 0;
        dmGameObject::PostUpdate(g_Scene->m_Register);
        ExpectReleased(before);
        return 0;
    }
}

int main(int argc, char** argv)
{
    return FuzzRunWithGL(argc, argv, Setup, Input);
}
