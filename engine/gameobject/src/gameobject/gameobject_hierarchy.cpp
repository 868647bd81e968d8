// The parent-child hierarchy of instances, its level index and bones. Main thread.

#include "dlib/dm_assert.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
// Links instances into trees through slot numbers: m_Parent, m_FirstChildIndex and m_SiblingIndex
// hold positions in the collection's m_Instances, with INVALID_INSTANCE_INDEX ending a list. An
// instance's m_Depth selects the m_LevelIndices array that lists it, so links, depth and level
// array have to change together, which is what SetParent and DetachFromHierarchy with its caller
// do. Bones are flagged instances in the same trees, filled from a flat transform array. Deletion
// has two stages: Delete only appends to a linked queue, while DeleteInstanceNow takes one
// instance apart and gives its slot back. Changes that affect world placement set
// m_DirtyTransforms.
#define DLIB_LOG_DOMAIN "GAMEOBJECT"

#include "gameobject/gameobject_anim.h"
#include "gameobject/gameobject_private.h"

namespace dmGameObject
{
    // Does not filter INVALID_INSTANCE_INDEX, so callers test for it first. A slot emptied by
    // DeleteInstanceNow yields 0.
    static inline Instance* At(Collection* collection, uint32_t index)
    {
        return collection->m_Instances[index];
    }

    // Appends the instance to the array for its current m_Depth, so the depth must be set before
    // the call. m_LevelIndex remembers the position, which lets the erase work without a search.
    void InsertInstanceInLevelIndex(Collection* collection, Instance* instance)
    {
        dmArray<uint32_t>& level = collection->m_LevelIndices[instance->m_Depth];
        if (level.Full())
        {
            // A level can never need more entries than there are instance slots, so growth is
            // capped by what is left.
            const uint32_t room = collection->m_Instances.Size() - level.Size();
            // Grows by half, but by at least 10. A full level of 40 grows by 20 and one of 16 by
            // 10; with 50 slots in total, a full level of 45 grows by just 5.
            uint32_t grow = level.Size() / 2 > 10 ? level.Size() / 2 : 10;
            if (grow > room)
                grow = room;
            if (grow)
                level.OffsetCapacity((int32_t)grow);
        }
        dmAssertMsg(!level.Full(), "!level.Full()");
        instance->m_LevelIndex = level.Size();
        level.Push(instance->m_Index);
    }

    // Removes in constant time by moving the last entry into the gap, so the order within a level
    // is not stable. It looks the level up by m_Depth, so it must run before the depth changes.
    void EraseInstanceFromLevelIndex(Collection* collection, Instance* instance)
    {
        dmArray<uint32_t>& level = collection->m_LevelIndices[instance->m_Depth];
        dmAssertMsg(level.Size() > 0, "level.Size() > 0");
        dmAssertMsg(instance->m_LevelIndex < level.Size(), "instance->m_LevelIndex < level.Size()");
        const uint32_t swap_in_index = level.Back();
        Instance* swap_in_instance = At(collection, swap_in_index);
        dmAssertMsg(swap_in_instance->m_Index == swap_in_index, "swap_in_instance->m_Index == swap_in_index");
        level[instance->m_LevelIndex] = swap_in_index;
        swap_in_instance->m_LevelIndex = instance->m_LevelIndex;
        level.SetSize(level.Size() - 1);
        // Comes last because the instance may itself be the last entry; the swap above then writes
        // its own old position back, and this clears it.
        instance->m_LevelIndex = INVALID_INSTANCE_INDEX;
    }

    // Takes the instance out of its parent's child list and leaves its children, depth and level
    // entry alone. A root has no list to leave, so nothing happens.
    static void Unlink(Collection* collection, Instance* instance)
    {
        if (instance->m_Parent == INVALID_INSTANCE_INDEX)
            return;
        dmAssertMsg(instance->m_Depth > 0, "instance->m_Depth > 0");
        Instance* parent = At(collection, instance->m_Parent);
        // Points at the link field rather than at an instance, so removing the first child and
        // removing a later sibling are the same write.
        uint32_t* link = &parent->m_FirstChildIndex;
        while (*link != instance->m_Index)
        {
            dmAssert(*link != INVALID_INSTANCE_INDEX);
            link = &At(collection, *link)->m_SiblingIndex;
        }
        *link = instance->m_SiblingIndex;
        instance->m_Parent = INVALID_INSTANCE_INDEX;
        instance->m_SiblingIndex = INVALID_INSTANCE_INDEX;
    }

    // Moves every descendant of the instance one level down (deeper).
    static void MoveSubtreeDown(Collection* collection, Instance* instance)
    {
        // The loop can read the sibling link after the child has moved, since changing levels
        // touches only depth and level arrays, not the links. The assert below holds because
        // SetParent has already checked the subtree height.
        for (uint32_t i = instance->m_FirstChildIndex; i != INVALID_INSTANCE_INDEX; i = At(collection, i)->m_SiblingIndex)
        {
            Instance* child = At(collection, i);
            MoveSubtreeDown(collection, child);
            EraseInstanceFromLevelIndex(collection, child);
            dmAssertMsg(child->m_Depth < MAX_HIERARCHICAL_DEPTH - 1, "instance->m_Depth < MAX_HIERARCHICAL_DEPTH - 1");
            child->m_Depth++;
            InsertInstanceInLevelIndex(collection, child);
        }
    }

    // Moves every descendant one level closer to the root; the instance itself stays at its depth.
    // It finds them through the child links, so those must still be in place.
    static void MoveSubtreeUp(Collection* collection, Instance* instance)
    {
        for (uint32_t i = instance->m_FirstChildIndex; i != INVALID_INSTANCE_INDEX; i = At(collection, i)->m_SiblingIndex)
        {
            Instance* child = At(collection, i);
            MoveSubtreeUp(collection, child);
            EraseInstanceFromLevelIndex(collection, child);
            dmAssertMsg(child->m_Depth > 0, "instance->m_Depth > 0");
            child->m_Depth--;
            InsertInstanceInLevelIndex(collection, child);
        }
    }

    // Levels below the instance that its subtree occupies.
    static uint32_t SubtreeHeight(Collection* collection, Instance* instance)
    {
        // A leaf gives 0, and an instance with a child and a grandchild gives 2.
        uint32_t height = 0;
        for (uint32_t i = instance->m_FirstChildIndex; i != INVALID_INSTANCE_INDEX; i = At(collection, i)->m_SiblingIndex)
        {
            uint32_t h = 1 + SubtreeHeight(collection, At(collection, i));
            if (h > height)
                height = h;
        }
        return height;
    }

    // Makes the child the first in the parent's list, or a root when parent is null. All checks
    // come before the first change, so a failed call leaves the hierarchy as it was.
    Result SetParent(Collection* collection, Instance* child, Instance* parent)
    {
        if (parent)
        {
            if (parent->m_Depth >= MAX_HIERARCHICAL_DEPTH - 1)
            {
                dmLogError("Unable to set parent to child. Parent at maximum depth %d", (int)(MAX_HIERARCHICAL_DEPTH - 1));
                return RESULT_MAXIMUM_HIERARCHICAL_DEPTH;
            }
            // Walks from the new parent up to its root. Meeting the child there, or passing the
            // child as its own parent, would close a cycle that the recursive walks could not
            // leave.
            for (Instance* ancestor = parent; ancestor;
                 ancestor = ancestor->m_Parent != INVALID_INSTANCE_INDEX ? At(collection, ancestor->m_Parent) : 0)
            {
                if (ancestor == child)
                {
                    dmLogError("Unable to set parent to child. Child is present in tree above parent. Unsupported");
                    return RESULT_INVALID_OPERATION;
                }
            }
            // The child's descendants must stay within the deepest level too.
            if (parent->m_Depth + 1 + SubtreeHeight(collection, child) > MAX_HIERARCHICAL_DEPTH - 1)
            {
                dmLogError("Unable to set parent to child. Parent at maximum depth %d", (int)(MAX_HIERARCHICAL_DEPTH - 1));
                return RESULT_MAXIMUM_HIERARCHICAL_DEPTH;
            }
            Unlink(collection, child);
        }
        else
        {
            // Already a root, so neither levels nor transforms need an update.
            if (child->m_Parent == INVALID_INSTANCE_INDEX)
                return RESULT_OK;
            Unlink(collection, child);
        }

        // Unlink leaves m_Depth as it was, so this is still the level that lists the child, and
        // the distance its descendants have to move can be worked out from it.
        const uint32_t old_depth = child->m_Depth;
        child->m_SiblingIndex = INVALID_INSTANCE_INDEX;
        EraseInstanceFromLevelIndex(collection, child);
        if (parent)
        {
            if (parent->m_FirstChildIndex != INVALID_INSTANCE_INDEX)
                dmAssert(At(collection, parent->m_FirstChildIndex)->m_Depth == parent->m_Depth + 1);
            child->m_SiblingIndex = parent->m_FirstChildIndex;
            parent->m_FirstChildIndex = child->m_Index;
            child->m_Parent = parent->m_Index;
            child->m_Depth = parent->m_Depth + 1;
        }
        else
        {
            child->m_Parent = INVALID_INSTANCE_INDEX;
            child->m_Depth = 0;
        }
        InsertInstanceInLevelIndex(collection, child);

        const uint32_t new_depth = child->m_Depth;
        // Each pass shifts the descendants by one level, and at most one of the two loops runs.
        // From depth 0 to 2 gives two passes down; from 3 to 1 gives two passes up.
        for (uint32_t i = old_depth; i < new_depth; ++i)
            MoveSubtreeDown(collection, child);
        for (uint32_t i = new_depth; i < old_depth; ++i)
            MoveSubtreeUp(collection, child);

        collection->m_DirtyTransforms = 1;
        return RESULT_OK;
    }

    // The child's handle decides the collection, and the parent is resolved within that same one,
    // because links are slot numbers that mean nothing in another collection. A zero parent handle
    // makes the child a root, whereas a nonzero one that does not resolve is an error.
    Result SetParent(HInstance child_handle, HInstance parent_handle)
    {
        Collection* collection = 0;
        Instance* child = GetInstanceFromHandle(child_handle, &collection);
        if (!child)
            return RESULT_INVALID_HANDLE;
        Instance* parent = 0;
        if (parent_handle != 0)
        {
            parent = GetInstanceFromHandle(collection, parent_handle);
            if (!parent)
                return RESULT_INVALID_HANDLE;
        }
        return SetParent(collection, child, parent);
    }

    // Returns 0 for a root.
    Instance* GetParent(Collection* collection, Instance* instance)
    {
        if (instance->m_Parent == INVALID_INSTANCE_INDEX)
            return 0;
        return At(collection, instance->m_Parent);
    }

    // Gives the children the instance's parent: appended to its child list,
    // or roots without siblings.
    static void RelinkChildren(Collection* collection, Instance* instance)
    {
        const uint32_t first = instance->m_FirstChildIndex;
        if (first == INVALID_INSTANCE_INDEX)
            return;
        for (uint32_t i = first; i != INVALID_INSTANCE_INDEX;)
        {
            Instance* child = At(collection, i);
            dmAssertMsg(child->m_Parent == instance->m_Index, "child->m_Parent == instance->m_Index");
            child->m_Parent = instance->m_Parent;
            // Read the next link before it may be cleared below, or the loop would stop after the
            // first child.
            i = child->m_SiblingIndex;
            if (instance->m_Parent == INVALID_INSTANCE_INDEX)
                child->m_SiblingIndex = INVALID_INSTANCE_INDEX;
        }
        if (instance->m_Parent != INVALID_INSTANCE_INDEX)
        {
            // The instance is still in this list, so the walk may pass through it. If P has
            // children A, B and A has X, Y, the list becomes A, B, X, Y, and the later Unlink of A
            // leaves B, X, Y.
            uint32_t* link = &At(collection, instance->m_Parent)->m_FirstChildIndex;
            while (*link != INVALID_INSTANCE_INDEX)
                link = &At(collection, *link)->m_SiblingIndex;
            *link = first;
        }
        instance->m_FirstChildIndex = INVALID_INSTANCE_INDEX;
    }

    // A handle that does not resolve is ignored.
    void SetBone(HInstance handle, bool bone)
    {
        Instance* instance = GetInstanceFromHandle(handle, 0);
        if (!instance)
            return;
        instance->m_Bone = bone;
        instance->m_Generated = 1;
    }

    bool IsBone(Instance* instance)
    {
        return instance->m_Bone;
    }

    // Hands out transforms depth first, each bone before its children and these before its next
    // sibling, and returns how many were used. If B0 has children B1 and B3, and B1 has child B2,
    // entries 0 to 3 go to B0, B1, B2, B3. An instance that is not a bone is skipped with its
    // whole subtree and uses no entry.
    static uint32_t WalkBones(Collection* collection, uint32_t index, const dmTransform::Transform* component_transform,
                              dmTransform::Transform* transforms, uint32_t count)
    {
        if (count == 0 || index == INVALID_INSTANCE_INDEX)
            return 0;
        uint32_t n = 0;
        for (uint32_t i = index; i != INVALID_INSTANCE_INDEX; i = At(collection, i)->m_SiblingIndex)
        {
            Instance* instance = At(collection, i);
            if (!instance->m_Bone)
                continue;
            dmTransform::Transform transform = transforms[n];
            // Only the first bone of the outermost call is combined with the component transform;
            // the recursion passes 0, as deeper bones inherit it through their parent.
            if (component_transform && n == 0)
            {
                const dmTransform::Transform& c = *component_transform;
                // Scale applies first, then rotation, then translation. With no rotation, scale 2
                // and component translation (1, 0, 0), a bone at (3, 0, 0) ends up at (7, 0, 0).
                const Vector3 scaled = dmVMath::mulPerElem(c.m_Scale, transform.m_Translation);
                transform.m_Rotation = c.m_Rotation * transform.m_Rotation;
                transform.m_Translation = c.m_Translation + dmVMath::rotate(c.m_Rotation, scaled);
                transform.m_Scale = dmVMath::mulPerElem(c.m_Scale, transform.m_Scale);
            }
            instance->m_Transform = transform;
            n++;
            // The children continue where this bone stopped, with the array and the remaining
            // count both advanced by n.
            if (n < count)
                n += WalkBones(collection, instance->m_FirstChildIndex, 0, transforms + n, count - n);
            // The transforms have run out, and another round would read past the end of the array.
            if (n == count)
                return count;
        }
        return n;
    }

    // Starts at the instance itself and goes on to the siblings after it, so the instance takes
    // the first entry if it is a bone. Returns the number of transforms used, which is below count
    // when there are fewer bones, and 0 for a handle that does not resolve.
    uint32_t SetBoneTransforms(HInstance handle, dmTransform::Transform& component_transform,
                               dmTransform::Transform* transforms, uint32_t count)
    {
        Collection* collection = 0;
        Instance* instance = GetInstanceFromHandle(handle, &collection);
        if (!instance)
            return 0;
        uint32_t used = WalkBones(collection, instance->m_Index, &component_transform, transforms, count);
        if (used > 0)
            collection->m_DirtyTransforms = 1;
        return used;
    }

    // Queues the bones under the instance, deepest first, but not the instance itself. The descent
    // ends at a child that is not a bone or is already queued, so whatever hangs below it is left
    // alone.
    static void DeleteBonesBelow(Collection* collection, Instance* instance)
    {
        for (uint32_t i = instance->m_FirstChildIndex; i != INVALID_INSTANCE_INDEX; i = At(collection, i)->m_SiblingIndex)
        {
            Instance* child = At(collection, i);
            if (child->m_Bone && !child->m_ToBeDeleted)
            {
                DeleteBonesBelow(collection, child);
                // Not recursive, so children of the bone that are not bones survive. Queueing
                // leaves the links intact, so the loop can go on.
                Delete(collection, child, false);
            }
        }
    }

    void DeleteBones(HInstance handle)
    {
        Collection* collection = 0;
        Instance* instance = GetInstanceFromHandle(handle, &collection);
        if (instance)
            DeleteBonesBelow(collection, instance);
    }

    // Appends to the delete queue, which is linked through m_NextToDelete; the instance stays in
    // the hierarchy until DeleteInstanceNow. The m_ToBeDeleted flag keeps an instance from
    // entering twice, which would break the links.
    void Delete(Collection* collection, Instance* instance, bool recursive)
    {
        if (!instance->m_ToBeDeleted)
        {
            instance->m_ToBeDeleted = 1;
            instance->m_NextToDelete = INVALID_INSTANCE_INDEX;
            if (collection->m_InstancesToDeleteTail == INVALID_INSTANCE_INDEX)
                collection->m_InstancesToDeleteHead = instance->m_Index;
            else
                At(collection, collection->m_InstancesToDeleteTail)->m_NextToDelete = instance->m_Index;
            collection->m_InstancesToDeleteTail = instance->m_Index;
        }
        // Reached even when the instance was queued before, so a recursive call after a plain one
        // still queues the children.
        if (!recursive)
            return;
        for (uint32_t i = instance->m_FirstChildIndex; i != INVALID_INSTANCE_INDEX; i = At(collection, i)->m_SiblingIndex)
        {
            Instance* child = At(collection, i);
            dmAssertMsg(child->m_Parent == instance->m_Index, "child->m_Parent == instance->m_Index");
            Delete(collection, child, true);
        }
    }

    // Does nothing when either handle fails to resolve.
    void Delete(HCollection collection_handle, HInstance instance_handle, bool recursive)
    {
        Collection* collection = GetCollectionFromHandle(collection_handle);
        Instance* instance = collection ? GetInstanceFromHandle(collection, instance_handle) : 0;
        if (instance)
            Delete(collection, instance, recursive);
    }

    // Needs the prototype, so it has to run before ReleasePrototype. The world is looked up by
    // component type, the user data by the component's position in the prototype.
    void DestroyComponents(Collection* collection, Instance* instance)
    {
        const HInstance handle = GetInstanceHandle(collection, instance);
        Prototype* prototype = instance->m_Prototype;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            Prototype::Component& component = prototype->m_Components[i];
            ComponentType* type = component.m_Type;
            if (!type->m_DestroyFunction)
                continue;
            ComponentDestroyParams params = {collection->m_Handle, handle, collection->m_ComponentWorlds[component.m_TypeIndex],
                                             type->m_Context, GetComponentUserData(instance, i)};
            type->m_DestroyFunction(params);
        }
    }

    // The queue is linked one way only, so the search keeps the previous entry in order to close
    // the gap.
    static void RemoveFromAddQueue(Collection* collection, Instance* instance)
    {
        uint32_t previous = INVALID_INSTANCE_INDEX;
        uint32_t i = collection->m_InstancesToAddHead;
        while (i != INVALID_INSTANCE_INDEX && i != instance->m_Index)
        {
            previous = i;
            i = At(collection, i)->m_NextToAdd;
        }
        if (i != INVALID_INSTANCE_INDEX)
        {
            if (previous == INVALID_INSTANCE_INDEX)
                collection->m_InstancesToAddHead = instance->m_NextToAdd;
            else
                At(collection, previous)->m_NextToAdd = instance->m_NextToAdd;
            // Removing C from A, B, C makes B the tail. If the tail was also the head, previous is
            // still INVALID_INSTANCE_INDEX, which marks the queue as empty.
            if (collection->m_InstancesToAddTail == instance->m_Index)
                collection->m_InstancesToAddTail = previous;
        }
        instance->m_NextToAdd = INVALID_INSTANCE_INDEX;
        instance->m_ToBeAdded = 0;
    }

    // Compacts in place and keeps the order of the other handles, since the order decides who gets
    // input first.
    static void RemoveFromInputFocusStack(Collection* collection, HInstance handle)
    {
        dmArray<HInstance>& stack = collection->m_InputFocusStack;
        uint32_t kept = 0;
        for (uint32_t i = 0; i < stack.Size(); ++i)
        {
            if (stack[i] != handle)
                stack[kept++] = stack[i];
        }
        stack.SetSize(kept);
    }

    // Lets the children take the instance's place one level up, then unlinks it. The instance
    // keeps its depth and level entry, which the caller must erase.
    void DetachFromHierarchy(Collection* collection, Instance* instance)
    {
        // Taken now because RelinkChildren clears m_FirstChildIndex.
        const bool had_children = instance->m_FirstChildIndex != INVALID_INSTANCE_INDEX;
        // Must come before RelinkChildren, which empties the child list this walk starts from.
        MoveSubtreeUp(collection, instance);
        RelinkChildren(collection, instance);
        Unlink(collection, instance);
        if (had_children)
            collection->m_DirtyTransforms = 1;
    }

    // Undoes everything that refers to the instance and frees it last. The pointer is invalid
    // afterwards.
    void DeleteInstanceNow(Collection* collection, Instance* instance)
    {
        // Fetched while the slot is still occupied, since the focus stack is cleaned by handle
        // after the slot has been emptied.
        const HInstance handle = GetInstanceHandle(collection, instance);
        const ExternalFunctions& ext = GetExternalFunctions();
        CancelAnimations(collection->m_Handle, handle);

        if (instance->m_ToBeAdded)
            RemoveFromAddQueue(collection, instance);

        DestroyComponents(collection, instance);

        if (instance->m_Generated && ext.m_ReleaseHash)
            ext.m_ReleaseHash(instance->m_Identifier);

        if (instance->m_ReservedIndex != INVALID_INSTANCE_INDEX)
        {
            // The lock covers only the return of the reserved index and ends with this block, so
            // the calls below run without it.
            DM_MUTEX_SCOPED_LOCK(collection->m_Mutex);
            collection->m_InstanceReservations.Push(instance->m_ReservedIndex);
            instance->m_ReservedIndex = INVALID_INSTANCE_INDEX;
        }

        ReleaseIdentifier(collection, instance);

        DetachFromHierarchy(collection, instance);
        // Has to happen before the slot is cleared: if the instance is the last in its level, the
        // erase looks it up through that slot.
        EraseInstanceFromLevelIndex(collection, instance);

        ReleasePrototype(collection, instance->m_Prototype);

        const uint32_t index = instance->m_Index;
        // From here on the slot number can be handed out again, so nothing may still link to it.
        collection->m_InstanceIndices.Push(index);
        collection->m_Instances[index] = 0;

        RemoveFromInputFocusStack(collection, handle);
        FreeInstance(instance);
    }
}
