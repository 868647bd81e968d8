// Spine scenes of GUI scenes: the "spine_scene" overrides that game-object
// scripts set on GUI components, the register and count of spine nodes per
// GUI scene, resource lookups by name and switching a node to a scene.
#define DLIB_LOG_DOMAIN "SPINEEXT"

#include "gui_spine_node.h"

#include <dlib/hashtable.h>
#include <dlib/log.h>
#include <gamesys/components/comp_gui.h>
#include <gamesys/component_support.h>

#include "res_spine.h"

namespace dmSpine
{
    struct SceneOverrides
    {
        dmHashTable64<SpineSceneResource*> m_Resources;
        dmArray<HashValue64>               m_Names;
    };

    typedef dmArray<dmGui::HNode> NodeArray;

    static HResourceFactory                g_ResourceFactory = 0;
    static dmHashTable64<SceneOverrides*> g_SceneOverrides;
    static dmHashTable64<uint32_t>        g_SceneRefcounts;
    static dmHashTable64<NodeArray*>      g_SceneNodes;

    static const HashValue64 PROPERTY_SPINE_SCENE = dmHashString64("spine_scene");
    static const HashValue64 SUFFIX_SPINE_SCENE = dmHashString64(".spinescenec");
    static const HashValue64 EXT_SPINE_SCENE = dmHashString64("spinescenec");

    HashValue64 SpineSceneSuffix() { return SUFFIX_SPINE_SCENE; }

    static HashValue64 SceneKey(dmGui::HScene scene) { return (HashValue64)(uintptr_t)scene; }

    template <typename T> static void GrowIfFull(dmHashTable64<T>& table)
    {
        if (!table.Full())
            return;
        const uint32_t capacity = table.Size() + 8;
        const uint32_t buckets = capacity * 2 / 3;
        table.SetCapacity(buckets > 0 ? buckets : 1, capacity);
    }

    template <typename T> static void Reserve(dmHashTable64<T>& table)
    {
        if (table.Empty() && table.Capacity() < 8)
            table.SetCapacity(4, 8);
    }

    // Node count and register

    void GuiSpineSceneRetain(dmGui::HScene scene)
    {
        const HashValue64 key = SceneKey(scene);
        if (uint32_t* count = g_SceneRefcounts.Get(key))
        {
            ++*count;
            return;
        }
        GrowIfFull(g_SceneRefcounts);
        g_SceneRefcounts.Put(key, 1);
    }

    static void ReleaseOverrides(HashValue64 key)
    {
        SceneOverrides** found = g_SceneOverrides.Get(key);
        if (!found)
            return;
        SceneOverrides* overrides = *found;
        for (uint32_t i = 0; i < overrides->m_Names.Size(); ++i)
        {
            SpineSceneResource** slot = overrides->m_Resources.Get(overrides->m_Names[i]);
            if (slot && *slot)
            {
                if (g_ResourceFactory)
                    dmResource::Release(g_ResourceFactory, *slot);
                *slot = 0;
            }
        }
        g_SceneOverrides.Erase(key);
        delete overrides;
    }

    static void ForgetScene(HashValue64 key)
    {
        if (g_SceneRefcounts.Get(key))
            g_SceneRefcounts.Erase(key);
        ReleaseOverrides(key);
        if (NodeArray** nodes = g_SceneNodes.Get(key))
        {
            delete *nodes;
            g_SceneNodes.Erase(key);
        }
    }

    void GuiSpineSceneRelease(dmGui::HScene scene)
    {
        const HashValue64 key = SceneKey(scene);
        uint32_t* count = g_SceneRefcounts.Get(key);
        if (!count)
            return;
        if (*count >= 2)
        {
            --*count;
            return;
        }
        ForgetScene(key);
    }

    // A deleted GUI scene leaves nothing behind: a new scene at the same
    // address must not inherit its overrides.
    static void GuiSceneDeleted(dmGui::HScene scene)
    {
        ForgetScene(SceneKey(scene));
    }

    void GuiSpineRegisterNode(dmGui::HScene scene, dmGui::HNode node)
    {
        const HashValue64 key = SceneKey(scene);
        NodeArray** found = g_SceneNodes.Get(key);
        NodeArray* nodes = found ? *found : 0;
        if (!nodes)
        {
            nodes = new NodeArray();
            nodes->SetCapacity(8);
            GrowIfFull(g_SceneNodes);
            g_SceneNodes.Put(key, nodes);
        }
        if (nodes->Full())
            nodes->OffsetCapacity(16);
        nodes->Push(node);
    }

    void GuiSpineUnregisterNode(dmGui::HScene scene, dmGui::HNode node)
    {
        NodeArray** found = g_SceneNodes.Get(SceneKey(scene));
        if (!found)
            return;
        NodeArray* nodes = *found;
        for (uint32_t i = 0; i < nodes->Size(); ++i)
        {
            if ((*nodes)[i] == node)
            {
                nodes->EraseSwap(i);
                return;
            }
        }
    }

    // Lookups and switching

    SpineSceneResource* GetResource(dmGui::HScene scene, HashValue64 name, HashValue64 suffix)
    {
        if (suffix == SUFFIX_SPINE_SCENE)
        {
            if (SceneOverrides** overrides = g_SceneOverrides.Get(SceneKey(scene)))
            {
                SpineSceneResource** resource = (*overrides)->m_Resources.Get(name);
                if (resource && *resource)
                    return *resource;
            }
        }
        return (SpineSceneResource*)dmGui::GetResource(scene, name, suffix);
    }

    // Disposes the node's instance (the bone nodes stay until the next setup).
    static void ResetInstance(InternalGuiNode* node)
    {
        if (node->m_Flags & GUI_NODE_FLAG_FIND_BONES)
        {
            node->m_Flags &= ~GUI_NODE_FLAG_FIND_BONES;
            FindBones(node);
        }
        if (node->m_AnimationStateInstance)
            spAnimationState_dispose(node->m_AnimationStateInstance);
        if (node->m_SkeletonInstance)
            spSkeleton_dispose(node->m_SkeletonInstance);
        node->m_AnimationStateInstance = 0;
        node->m_SkeletonInstance = 0;
        ClearTracks(node);
        // The constraints belonged to the old skeleton.
        node->m_IKTargets.SetSize(0);
        node->m_IKTargetPositions.SetSize(0);
    }

    bool SetScene(dmGui::HScene scene, dmGui::HNode handle, HashValue64 name)
    {
        InternalGuiNode* node = GetGuiNode(scene, handle);
        SpineSceneResource* resource = dmSpine::GetResource(scene, name, SUFFIX_SPINE_SCENE);
        if (!node || !resource)
            return false;
        if (node->m_SpineSceneId == name && node->m_SpineScene == resource && node->m_SkeletonInstance)
            return true;
        ResetInstance(node);
        return SetupNode(name, resource, node, true);
    }

    HashValue64 GetScene(dmGui::HScene scene, dmGui::HNode handle)
    {
        InternalGuiNode* node = GetGuiNode(scene, handle);
        return node ? node->m_SpineSceneId : 0;
    }

    // Every spine node of the scene that uses the name is switched again.
    static void SwitchNodesOfName(dmGui::HScene scene, HashValue64 name)
    {
        NodeArray** found = g_SceneNodes.Get(SceneKey(scene));
        if (!found)
            return;
        NodeArray* nodes = *found;
        for (uint32_t i = 0; i < nodes->Size(); ++i)
        {
            InternalGuiNode* node = GetGuiNode(scene, (*nodes)[i]);
            if (node && node->m_SpineSceneId == name)
                SetScene(scene, (*nodes)[i], name);
        }
    }

    struct NodeVisit
    {
        void (*m_Fn)(InternalGuiNode*, void*);
        void* m_Ctx;
        const SpineSceneResource* m_Match;
    };

    static void VisitScene(NodeVisit* visit, const HashValue64* key, NodeArray** nodes)
    {
        dmGui::HScene scene = (dmGui::HScene)(uintptr_t)*key;
        for (uint32_t i = 0; i < (*nodes)->Size(); ++i)
        {
            InternalGuiNode* node = GetGuiNode(scene, (**nodes)[i]);
            if (!node || !node->m_SpineScene)
                continue;
            if (node->m_SpineScene == visit->m_Match)
                visit->m_Fn(node, visit->m_Ctx);
        }
    }

    // A recreated scene resource holds new skeleton data: its nodes rebuild
    // as for a switch, before anything uses the old instance.
    static void RebuildNode(InternalGuiNode* node, void*)
    {
        SpineSceneResource* resource = node->m_SpineScene;
        const HashValue64 name = node->m_SpineSceneId;
        ResetInstance(node);
        if (resource->m_Skeleton)
        {
            SetupNode(name, resource, node, true);
            return;
        }
        // A failed reload leaves an empty resource: the node shows nothing until it is switched.
        DestroyNode(node);
        node->m_SpineScene = 0;
        dmGui::SetNodeTexture(node->m_GuiScene, node->m_GuiNode, dmGui::NODE_TEXTURE_TYPE_NONE, 0);
    }

    static void SpineSceneReloaded(const ResourceReloadedParams* params)
    {
        void* resource = ResourceDescriptorGetResource(params->m_Resource);
        NodeVisit visit = {RebuildNode, 0, (const SpineSceneResource*)resource};
        g_SceneNodes.Iterate(VisitScene, &visit);
    }

    // The "spine_scene" property

    static bool ReadKey(const dmGameObject::PropertyOptions& options, HashValue64* out)
    {
        uint64_t key = 0;
        if (dmGameObject::GetPropertyOptionsKey(&options, 0, &key) != dmGameObject::PROPERTY_RESULT_OK)
            return false;
        *out = key;
        return true;
    }

    dmGameObject::PropertyResult CompSpineGuiSetProperty(dmGui::HScene scene, const dmGameObject::ComponentSetPropertyParams& params)
    {
        if (params.m_Value.m_Type != dmGameObject::PROPERTY_TYPE_HASH)
            return dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
        HashValue64 key = 0;
        if (!ReadKey(params.m_Options, &key))
            key = params.m_Value.m_Hash;

        const HashValue64 scene_key = SceneKey(scene);
        SceneOverrides** found = g_SceneOverrides.Get(scene_key);
        SceneOverrides* overrides = found ? *found : 0;
        if (!overrides)
        {
            overrides = new SceneOverrides();
            overrides->m_Resources.SetCapacity(4, 8);
            overrides->m_Names.SetCapacity(8);
            Reserve(g_SceneOverrides);
            GrowIfFull(g_SceneOverrides);
            g_SceneOverrides.Put(scene_key, overrides);
        }
        if (!overrides->m_Resources.Get(key))
        {
            if (overrides->m_Resources.Full())
            {
                GrowIfFull(overrides->m_Resources);
                overrides->m_Names.OffsetCapacity(8);
            }
            if (overrides->m_Names.Full())
                overrides->m_Names.OffsetCapacity(8);
            overrides->m_Resources.Put(key, 0);
            overrides->m_Names.Push(key);
        }
        SpineSceneResource** slot = overrides->m_Resources.Get(key);
        dmGameObject::PropertyResult r =
            dmGameSystem::SetResourceProperty(g_ResourceFactory, params.m_Value, &EXT_SPINE_SCENE, 1, (void**)slot);
        if (r != dmGameObject::PROPERTY_RESULT_OK)
            return r;
        SwitchNodesOfName(scene, key);
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    dmGameObject::PropertyResult CompSpineGuiGetProperty(dmGui::HScene scene, const dmGameObject::ComponentGetPropertyParams& params,
                                                         dmGameObject::PropertyDesc& out)
    {
        HashValue64 key = 0;
        const bool has_key = ReadKey(params.m_Options, &key);
        if (SceneOverrides** overrides = g_SceneOverrides.Get(SceneKey(scene)))
        {
            if (!has_key)
                return dmGameObject::PROPERTY_RESULT_INVALID_KEY;
            SpineSceneResource** resource = (*overrides)->m_Resources.Get(key);
            if (resource && *resource)
            {
                out.m_IsHashTable = 1;
                return dmGameSystem::GetResourceProperty(g_ResourceFactory, *resource, out);
            }
        }
        else if (!has_key)
            return dmGameObject::PROPERTY_RESULT_INVALID_KEY;

        void* resource = dmGui::GetResource(scene, key, SUFFIX_SPINE_SCENE);
        if (!resource)
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        out.m_IsHashTable = 1;
        return dmGameSystem::GetResourceProperty(g_ResourceFactory, resource, out);
    }

    // Life of the GUI part of the extension

    void GuiSpineInitialize(HResourceFactory factory)
    {
        g_ResourceFactory = factory;
        Reserve(g_SceneOverrides);
        Reserve(g_SceneRefcounts);
        Reserve(g_SceneNodes);
        dmGameSystem::CompGuiRegisterSetPropertyFn(PROPERTY_SPINE_SCENE, CompSpineGuiSetProperty);
        dmGameSystem::CompGuiRegisterGetPropertyFn(PROPERTY_SPINE_SCENE, CompSpineGuiGetProperty);
        dmGameSystem::CompGuiRegisterSceneDeletedFn(GuiSceneDeleted);
        if (factory)
            dmResource::RegisterResourceReloadedCallback(factory, SpineSceneReloaded, 0);
    }

    static void DeleteOverrides(void*, const HashValue64*, SceneOverrides** overrides) { delete *overrides; }
    static void DeleteNodeArray(void*, const HashValue64*, NodeArray** nodes) { delete *nodes; }

    void GuiSpineFinalize()
    {
        dmGameSystem::CompGuiUnregisterSetPropertyFn(PROPERTY_SPINE_SCENE);
        dmGameSystem::CompGuiUnregisterGetPropertyFn(PROPERTY_SPINE_SCENE);
        dmGameSystem::CompGuiUnregisterSceneDeletedFn(GuiSceneDeleted);
        if (g_ResourceFactory)
            dmResource::UnregisterResourceReloadedCallback(g_ResourceFactory, SpineSceneReloaded, 0);
        g_ResourceFactory = 0;
        // Records of scenes that never had spine nodes; their resources went with the factory's shutdown.
        g_SceneOverrides.Iterate(DeleteOverrides, (void*)0);
        g_SceneNodes.Iterate(DeleteNodeArray, (void*)0);
        g_SceneOverrides.Clear();
        g_SceneRefcounts.Clear();
        g_SceneNodes.Clear();
    }
}
