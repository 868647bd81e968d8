// Particle-effect nodes and their emitter instances. Main thread.

#include "dlib/hash.h"
#include "dlib/transform.h"
#include "gui/gui_private.h"

namespace dmGui
{
    Result SetNodeParticlefx(HScene scene, HNode node, HashValue64 particlefx_id)
    {
        Node& n = GetNode(scene, node)->m_Node;
        if (TypeOf(n) != NODE_TYPE_PARTICLEFX)
            return RESULT_WRONG_TYPE;
        if (!scene->m_Particlefxs.Get(particlefx_id))
            return RESULT_RESOURCE_NOT_FOUND;
        // Takes effect at the next PlayNodeParticlefx; instances already playing keep their
        // prototype.
        n.m_ParticlefxId = particlefx_id;
        return RESULT_OK;
    }

    Result GetNodeParticlefx(HScene scene, HNode node, HashValue64& out_particlefx_id)
    {
        Node& n = GetNode(scene, node)->m_Node;
        if (TypeOf(n) != NODE_TYPE_PARTICLEFX)
            return RESULT_WRONG_TYPE;
        out_particlefx_id = n.m_ParticlefxId;
        return RESULT_OK;
    }

    uint32_t GetParticlefxCount(HScene scene)
    {
        return scene->m_AliveParticlefxs.Size();
    }

    // index must be below GetParticlefxCount, and it is no lasting name: finished entries are
    // erased and the last one takes their place.
    dmParticle::HInstance GetParticlefxInstance(HScene scene, uint32_t index)
    {
        return scene->m_AliveParticlefxs[index].m_Instance;
    }

    // Each successful call starts one more instance with its own entry, so a node can have several
    // at once. The checks for type, resource and room come before CreateInstance, so no instance
    // is left over when they fail.
    Result PlayNodeParticlefx(HScene scene, HNode node, dmParticle::EmitterStateChangedData* data)
    {
        InternalNode* in = GetNode(scene, node);
        Node& n = in->m_Node;
        if (TypeOf(n) != NODE_TYPE_PARTICLEFX)
            return RESULT_WRONG_TYPE;
        if (n.m_ParticlefxId == 0)
        {
            dmLogError("Particle FX node does not have a particle fx set");
            return RESULT_RESOURCE_NOT_FOUND;
        }
        dmArray<ParticlefxComponent>& alive = scene->m_AliveParticlefxs;
        if (alive.Full())
        {
            dmLogError("Particle FX gui component buffer is full (%d), component disregarded. Increase 'gui.max_particlefx_count' as needed",
                       (int)alive.Capacity());
            return RESULT_OUT_OF_RESOURCES;
        }
        dmParticle::HPrototype* prototype = scene->m_Particlefxs.Get(n.m_ParticlefxId);
        if (!prototype)
            return RESULT_RESOURCE_NOT_FOUND;
        dmAssert(scene->m_ParticlefxContext);
        dmParticle::HInstance instance = dmParticle::CreateInstance(scene->m_ParticlefxContext, *prototype, data);
        if (instance == dmParticle::INVALID_INSTANCE)
            return RESULT_OUT_OF_RESOURCES;

        // Done before the transform is worked out, so that the instance is placed with the mode
        // the node ends up with.
        if (GetState(n, STATE_ADJUST_MASK, STATE_ADJUST_SHIFT) == ADJUST_MODE_STRETCH)
        {
            SetState(n, STATE_ADJUST_MASK, STATE_ADJUST_SHIFT, ADJUST_MODE_FIT);
            n.m_State |= STATE_DIRTY;
            dmLogOnceWarning("Adjust mode \"Stretch\" is not supported by particlefx nodes, falling back to \"Fit\" instead (node '%s').",
                             dmHashReverseSafe64(in->m_Id));
        }
        dmVMath::Matrix4 world;
        CalculateNodeTransform(scene, in, CALCULATE_NODE_INCLUDE_SIZE, world);
        dmTransform::Transform t = dmTransform::ToTransform(world);
        dmParticle::SetPosition(scene->m_ParticlefxContext, instance, dmVMath::Point3(t.m_Translation));
        dmParticle::SetRotation(scene->m_ParticlefxContext, instance, t.m_Rotation);
        // One uniform factor, the smaller of x and y: (2, 3) gives 2.
        dmParticle::SetScale(scene->m_ParticlefxContext, instance, fminf(t.m_Scale.getX(), t.m_Scale.getY()));

        // Holds the node's handle, not a pointer, as the instance may outlive the node;
        // DetachInstance checks it.
        ParticlefxComponent c = {instance, *prototype, node};
        alive.Push(c);
        n.m_ParticlefxPrototype = *prototype;
        // Just the latest instance; earlier ones are reached through the list.
        n.m_ParticleInstance = instance;
        dmParticle::StartInstance(scene->m_ParticlefxContext, instance);
        return RESULT_OK;
    }

    // Stops all of the node's instances, not just the latest. Their entries stay until
    // UpdateFinishedParticlefx finds them asleep.
    Result StopNodeParticlefx(HScene scene, HNode node, bool clear_particles)
    {
        Node& n = GetNode(scene, node)->m_Node;
        if (TypeOf(n) != NODE_TYPE_PARTICLEFX)
            return RESULT_WRONG_TYPE;
        dmArray<ParticlefxComponent>& alive = scene->m_AliveParticlefxs;
        for (uint32_t i = 0; i < alive.Size(); ++i)
        {
            if (alive[i].m_Node == node)
                dmParticle::StopInstance(scene->m_ParticlefxContext, alive[i].m_Instance, clear_particles);
        }
        return RESULT_OK;
    }

    // The node forgets the instance; a node kept only for its particles goes
    // once none of its instances remain.
    static void DetachInstance(HScene scene, const ParticlefxComponent& c)
    {
        // Handle 0 marks an entry whose node was released along with another of its instances; a
        // handle that no longer resolves has no record to update.
        if (!c.m_Node || !IsNodeValid(scene, c.m_Node))
            return;
        InternalNode* n = GetNode(scene, c.m_Node);
        // An older instance that finishes must not clear the field of a newer one.
        if (n->m_Node.m_ParticleInstance == c.m_Instance)
            n->m_Node.m_ParticleInstance = 0;
        if (!HasFlag(n->m_Node, STATE_DELETED))
            return;
        dmArray<ParticlefxComponent>& alive = scene->m_AliveParticlefxs;
        // Runs before the slot is released: other entries for this node get handle 0, so their own
        // detach later returns at the first test and cannot touch a node that has taken the slot.
        for (uint32_t i = 0; i < alive.Size(); ++i)
        {
            if (alive[i].m_Node == c.m_Node)
                alive[i].m_Node = 0;
        }
        ReleaseNodeRecord(scene, n);
    }

    void UpdateFinishedParticlefx(HScene scene)
    {
        dmArray<ParticlefxComponent>& alive = scene->m_AliveParticlefxs;
        for (uint32_t i = 0; i < alive.Size();)
        {
            // A copy is needed: DetachInstance zeroes m_Node in the list while it still compares
            // against c.m_Node, so a reference to alive[i] would change under it.
            ParticlefxComponent c = alive[i];
            if (!dmParticle::IsSleeping(scene->m_ParticlefxContext, c.m_Instance))
            {
                ++i;
                continue;
            }
            DetachInstance(scene, c);
            dmParticle::DestroyInstance(scene->m_ParticlefxContext, c.m_Instance);
            // i stays, since the last entry now sits there.
            alive.EraseSwap(i);
        }
    }

    void DestroyAllParticlefx(HScene scene)
    {
        dmArray<ParticlefxComponent>& alive = scene->m_AliveParticlefxs;
        while (!alive.Empty())
        {
            // Taken from the back, so that Pop removes just the entry that was handled, and copied
            // for the same reason as in UpdateFinishedParticlefx.
            ParticlefxComponent c = alive.Back();
            DetachInstance(scene, c);
            dmParticle::DestroyInstance(scene->m_ParticlefxContext, c.m_Instance);
            // DetachInstance leaves the list as it is; drop the entry it detached.
            alive.Pop();
        }
    }
}
