// Chains and cycles of references across files, built from a fixed set of
// kinds: collections, game objects, factories, collection factories,
// collection proxies and GUI scenes (with nested template nodes). The
// first byte repeats the described files to make long chains; each further
// three bytes describe a file: its kind, the reference it makes (the next
// file, an earlier one or itself, a file further on, or a file of the test
// archive) and flags (a second reference, dynamic loading, the depth of the
// GUI's templates). The files are built from messages of the archive,
// added to the factory under "/chain/", and file 0, a collection, is loaded
// as a level: initialised and stepped for a few frames, in which the
// objects' script loads and spawns from their components and enables what
// their proxies load. A refusal without a line naming one of the files is
// a fault, and so is anything left loaded once the level is released.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "ddf/ddf.h"
#include "dlib/buffer.h"
#include "dlib/log.h"
#include "gameobject/gameobject_ddf.h"
#include "gamesys/collection_proxy_ddf.h"
#include "gamesys/factory_ddf.h"
#include "gui/gui_ddf.h"
#include "world_fixture.h"

#include "fuzz_gl_host.h"
#include "fuzz_refusal_lines.h"

void ResourceTypeParticleFX();
void ComponentTypeParticleFX();

namespace
{
    enum Kind
    {
        KIND_COLLECTION,
        KIND_OBJECT,
        KIND_FACTORY,
        KIND_COLLECTION_FACTORY,
        KIND_PROXY,
        KIND_GUI,
        KIND_COUNT
    };

    const char* const EXTENSIONS[KIND_COUNT] = {"collectionc", "goc", "factoryc", "collectionfactoryc", "collectionproxyc", "guic"};
    // The archive file each kind's messages start from.
    const char* const BASES[KIND_COUNT] = {"/proxy/level.collectionc",        "/proxy/typo_loader.goc",
                                           "/modules/coins.factoryc",         "/modules/crates.collectionfactoryc",
                                           "/modules/level.collectionproxyc", "/gui/main.guic"};
    const dmDDF::Descriptor* const DESCRIPTORS[KIND_COUNT] = {dmGameObjectDDF::CollectionDesc::m_DDFDescriptor,
                                                              dmGameObjectDDF::PrototypeDesc::m_DDFDescriptor,
                                                              dmGameSystemDDF::FactoryDesc::m_DDFDescriptor,
                                                              dmGameSystemDDF::CollectionFactoryDesc::m_DDFDescriptor,
                                                              dmCollectionProxyDDF::CollectionProxyDesc::m_DDFDescriptor,
                                                              dmGuiDDF::SceneDesc::m_DDFDescriptor};
    // Files of the archive a reference may end at.
    const char* const LEAVES[] = {"/modules/coin.goc",      "/proxy/level.collectionc",        "/gui/main.guic",
                                  "/main/panel.spritec",    "/modules/level.collectionproxyc", "/modules/coins.factoryc",
                                  "/chains/spawner.scriptc"};
    const uint32_t LEAF_COUNT = sizeof(LEAVES) / sizeof(LEAVES[0]);
    const char* const SCRIPT = "/chains/spawner.scriptc";
    // Past the factory's bound on nested loads (128).
    const uint32_t MAX_FILES = 192;
    const uint32_t FRAMES = 6;
    // Spawns and level enables the scripts of one level may make in all
    // (chain_budget of the spawner script).
    const lua_Integer SPAWN_BUDGET = 48;

    struct Fixture
    {
        gamesystest::World* m_Scene = 0;
        void* m_Bases[KIND_COUNT] = {};
        FuzzRefusalLines m_Refusals;
    };

    Fixture g_Fixture;

    void Teardown()
    {
        for (void* base : g_Fixture.m_Bases)
            dmDDF::FreeMessage(base);
        delete g_Fixture.m_Scene;
    }

    bool Setup()
    {
        dmBuffer::NewContext();
        Fixture& f = g_Fixture;
        gamesystest::WorldOptions options = {.m_MaxSprites = 64, .m_MaxInstances = 256};
        options = options.With({ResourceTypeGui, ResourceTypeGuiScript, ResourceTypeParticleFX, ComponentTypeGui, ComponentTypeParticleFX});
        options.m_Gui = true;
        options.m_CheckTypes = false;
        options.m_Tags = {"tile", "gui"};
        options.m_PostUpdateRegister = true;
        options.m_LogTable = "gui_log";
        f.m_Scene = new gamesystest::World(FuzzWindow(), options);
        atexit(Teardown);
        if (!f.m_Refusals.Open())
            return false;
        for (uint32_t k = 0; k < KIND_COUNT; ++k)
        {
            void* raw = 0;
            uint32_t size = 0;
            if (dmResource::GetRaw(f.m_Scene->m_Factory, BASES[k], &raw, &size) != dmResource::RESULT_OK)
                return false;
            const dmDDF::Result r = dmDDF::LoadMessage(raw, size, DESCRIPTORS[k], &f.m_Bases[k]);
            free(raw);
            if (r != dmDDF::DDF_RESULT_OK)
                return false;
        }
        f.m_Scene->m_Collection = dmGameObject::NewCollection("fuzz", f.m_Scene->m_Factory, f.m_Scene->m_Register, 64, 0);
        if (!f.m_Scene->m_Collection)
            return false;
        dmGameObject::Init(f.m_Scene->m_Collection);
        return true;
    }

    // The files of one input and the storage their messages point into.
    struct Chain
    {
        uint32_t m_Count = 0;
        std::vector<std::string> m_Paths;
        std::deque<std::string> m_Texts;
        std::deque<std::vector<uint8_t>> m_Bytes;

        const char* Text(const std::string& text)
        {
            m_Texts.push_back(text);
            return m_Texts.back().c_str();
        }

        // What the reference byte names from file i: the next file, an
        // earlier one or file i itself, a file of the archive, or a file
        // up to eight further on.
        const char* Target(uint32_t i, uint8_t byte)
        {
            const uint32_t value = byte >> 2;
            uint32_t to = m_Count;
            switch (byte & 3)
            {
            case 0: to = i + 1; break;
            case 1: to = value % (i + 1); break;
            case 3: to = i + 2 + value % 8; break;
            default: break;
            }
            return to < m_Count ? m_Paths[to].c_str() : LEAVES[value % LEAF_COUNT];
        }
    };

    // Serialises message (a copy of the kind's base with fields changed).
    bool Save(Chain& chain, Kind kind, const void* message, uint32_t i)
    {
        dmArray<uint8_t> bytes;
        if (dmDDF::SaveMessageToArray(message, DESCRIPTORS[kind], bytes) != dmDDF::DDF_RESULT_OK)
            return false;
        chain.m_Bytes.emplace_back(bytes.Begin(), bytes.End());
        const std::vector<uint8_t>& stored = chain.m_Bytes.back();
        return ResourceAddFile(g_Fixture.m_Scene->m_Factory, chain.m_Paths[i].c_str(), (uint32_t)stored.size(), stored.data()) ==
               dmResource::RESULT_OK;
    }

    // A factory or collection factory (their messages share these fields).
    template <typename Desc>
    bool SaveFactory(Chain& chain, Kind kind, const void* base, uint32_t i, const char* prototype, bool dynamic, bool dynamic_prototype)
    {
        Desc desc = *(const Desc*)base;
        desc.m_Prototype = prototype;
        desc.m_LoadDynamically = dynamic;
        desc.m_DynamicPrototype = dynamic_prototype;
        return Save(chain, kind, &desc, i);
    }

    bool MakeFile(Chain& chain, uint32_t i, Kind kind, uint8_t reference, uint8_t flags)
    {
        const char* first = chain.Target(i, reference);
        const char* second = chain.Target(i, (uint8_t)(reference * 5 + 3));
        const uint32_t count = (flags & 1) ? 2 : 1;
        const bool dynamic = (flags & 2) != 0;
        const bool dynamic_prototype = (flags & 4) != 0;
        const void* base = g_Fixture.m_Bases[kind];
        switch (kind)
        {
        case KIND_COLLECTION:
        {
            dmGameObjectDDF::CollectionDesc desc = *(const dmGameObjectDDF::CollectionDesc*)base;
            dmGameObjectDDF::InstanceDesc instances[2] = {desc.m_Instances.m_Data[0], desc.m_Instances.m_Data[0]};
            instances[0].m_Id = "/o0";
            instances[0].m_Prototype = first;
            instances[1].m_Id = "/o1";
            instances[1].m_Prototype = second;
            desc.m_Name = chain.Text("chain" + std::to_string(i));
            desc.m_Instances.m_Data = instances;
            desc.m_Instances.m_ArrayCount = count;
            return Save(chain, kind, &desc, i);
        }
        case KIND_OBJECT:
        {
            dmGameObjectDDF::PrototypeDesc desc = *(const dmGameObjectDDF::PrototypeDesc*)base;
            dmGameObjectDDF::ComponentDesc components[3] = {desc.m_Components.m_Data[0], desc.m_Components.m_Data[0],
                                                            desc.m_Components.m_Data[0]};
            components[0].m_Id = "script";
            components[0].m_Component = SCRIPT;
            components[1].m_Id = "c0";
            components[1].m_Component = first;
            components[2].m_Id = "c1";
            components[2].m_Component = second;
            desc.m_Components.m_Data = components;
            desc.m_Components.m_ArrayCount = 1 + count;
            return Save(chain, kind, &desc, i);
        }
        case KIND_FACTORY: return SaveFactory<dmGameSystemDDF::FactoryDesc>(chain, kind, base, i, first, dynamic, dynamic_prototype);
        case KIND_COLLECTION_FACTORY:
            return SaveFactory<dmGameSystemDDF::CollectionFactoryDesc>(chain, kind, base, i, first, dynamic, dynamic_prototype);
        case KIND_PROXY:
        {
            dmCollectionProxyDDF::CollectionProxyDesc desc = *(const dmCollectionProxyDDF::CollectionProxyDesc*)base;
            desc.m_Collection = first;
            return Save(chain, kind, &desc, i);
        }
        case KIND_GUI:
        {
            dmGuiDDF::SceneDesc desc = *(const dmGuiDDF::SceneDesc*)base;
            dmGuiDDF::ResourceDesc resources[2] = {{"r0", first}, {"r1", second}};
            desc.m_Resources.m_Data = resources;
            desc.m_Resources.m_ArrayCount = count;
            // The scene's nodes, then templates nested flags >> 3 deep
            // with a box inside the innermost.
            const uint32_t depth = flags >> 3;
            std::vector<dmGuiDDF::NodeDesc> nodes(desc.m_Nodes.m_Data, desc.m_Nodes.m_Data + desc.m_Nodes.m_ArrayCount);
            const dmGuiDDF::NodeDesc box = desc.m_Nodes.m_Data[0];
            std::string id;
            for (uint32_t d = 0; d <= depth; ++d)
            {
                dmGuiDDF::NodeDesc node = box;
                node.m_Parent = d ? chain.Text(id) : 0;
                id += (d ? "/" : "") + std::string(d < depth ? "t" : "box") + std::to_string(d);
                node.m_Id = chain.Text(id);
                node.m_Type = d < depth ? dmGuiDDF::NodeDesc::TYPE_TEMPLATE : dmGuiDDF::NodeDesc::TYPE_BOX;
                node.m_TemplateNodeChild = d > 0;
                nodes.push_back(node);
            }
            desc.m_Nodes.m_Data = nodes.data();
            desc.m_Nodes.m_ArrayCount = (uint32_t)nodes.size();
            return Save(chain, kind, &desc, i);
        }
        default: return false;
        }
    }

    // Every path of the chain and of the archive a line may name.
    std::vector<std::string> NamedPaths(const Chain& chain)
    {
        std::vector<std::string> paths = chain.m_Paths;
        paths.insert(paths.end(), LEAVES, LEAVES + LEAF_COUNT);
        return paths;
    }

    // The level through the collection resource, as a proxy loads it:
    // initialised, stepped, released.
    void RunLevel(void* resource)
    {
        Fixture& f = g_Fixture;
        dmGameObject::HCollection fixture = f.m_Scene->m_Collection;
        f.m_Scene->m_Collection = *(dmGameObject::HCollection*)resource;
        lua_State* L = dmScript::GetLuaState(f.m_Scene->m_Script);
        lua_pushinteger(L, SPAWN_BUDGET);
        lua_setglobal(L, "chain_budget");
        dmGameObject::Init(f.m_Scene->m_Collection);
        for (uint32_t frame = 0; frame < FRAMES; ++frame)
            f.m_Scene->Step(0.25f);
        f.m_Scene->m_Collection = fixture;
        dmResource::Release(f.m_Scene->m_Factory, resource);
        // The game goes on: its own collection steps after the level.
        f.m_Scene->Step(0.25f);
        lua_gc(dmScript::GetLuaState(f.m_Scene->m_Script), LUA_GCCOLLECT, 0);
    }

    int Input(const uint8_t* data, size_t size)
    {
        Fixture& f = g_Fixture;
        if (size < 4 || size > 4096)
            return 0;
        const uint32_t described = (uint32_t)(size - 1) / 3;
        Chain chain;
        chain.m_Count = described * (1 + data[0] % 64);
        if (chain.m_Count > MAX_FILES)
            chain.m_Count = MAX_FILES;
        Kind kinds[MAX_FILES];
        for (uint32_t i = 0; i < chain.m_Count; ++i)
        {
            const uint8_t* d = data + 1 + 3 * (i % described);
            kinds[i] = i == 0 ? KIND_COLLECTION : (Kind)(d[0] % KIND_COUNT);
            chain.m_Paths.push_back("/chain/" + std::to_string(i) + "." + EXTENSIONS[kinds[i]]);
        }
        HResourceFactory factory = f.m_Scene->m_Factory;
        const uint32_t before = dmResource::GetResourceCount(factory);
        bool made = true;
        for (uint32_t i = 0; i < chain.m_Count && made; ++i)
        {
            const uint8_t* d = data + 1 + 3 * (i % described);
            made = MakeFile(chain, i, kinds[i], d[1], d[2]);
        }
        if (made)
        {
            f.m_Refusals.Restart();
            void* resource = 0;
            const dmResource::Result r = dmResource::Get(factory, chain.m_Paths[0].c_str(), &resource);
            if (r == dmResource::RESULT_OK)
                RunLevel(resource);
            else
                f.m_Refusals.ExpectNamedOneOf(NamedPaths(chain), (chain.m_Paths[0] + " (" + dmResource::ResultToString(r) + ")").c_str());
        }
        for (const std::string& path : chain.m_Paths)
            dmResource::RemoveFile(factory, path.c_str());
        if (!made)
        {
            fprintf(stderr, "a chain file could not be made\n");
            abort();
        }
        const uint32_t after = dmResource::GetResourceCount(factory);
        if (after != before)
        {
            fprintf(stderr, "%u resources left loaded by the level %s\n", after - before, chain.m_Paths[0].c_str());
            abort();
        }
        return 0;
    }
}

int main(int argc, char** argv)
{
    return FuzzRunWithGL(argc, argv, Setup, Input);
}
