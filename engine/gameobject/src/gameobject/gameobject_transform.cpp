// Local and world transforms of instances, Euler angles and their updates. Main thread.

#include <math.h>
#include <string.h>

#include "dlib/dm_assert.h"

#include "gameobject/gameobject_private.h"

namespace dmGameObject
{
    // Turns each instance's translation, rotation and scale into a local matrix and composes these
    // down the hierarchy into m_WorldTransforms, indexed by instance. Setters write the local
    // transform and raise m_DirtyTransforms; world values follow when UpdateTransforms or
    // UpdateTransformsForInstance runs, so a world getter called straight after a setter still
    // reads the earlier matrix. Rotation also exists as Euler degrees: edits to those are found by
    // comparing with a saved copy and are folded into the quaternion just before a matrix is
    // built. The handle overloads resolve their handle first, then forward to the pointer
    // versions.
    static const Matrix4 g_IdentityMatrix = Matrix4::identity();

    // Builds translation * rotation * scale directly: the first three columns are the rotated
    // axes, each multiplied by its own scale, and the last is the translation. The expansion
    // assumes a unit quaternion, since nothing normalises it here. For a quarter turn about z, z =
    // w = 0.7071, so c0 becomes (0, 1, 0) and x maps onto y.
    Matrix4 LocalMatrix(const dmTransform::Transform& transform)
    {
        const Quat& q = transform.m_Rotation;
        const Vector3& s = transform.m_Scale;
        const Vector3& t = transform.m_Translation;
        const float x = q.getX(), y = q.getY(), z = q.getZ(), w = q.getW();
        const Vector4 c0(1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * x * y + 2.0f * z * w, 2.0f * x * z - 2.0f * y * w, 0.0f);
        const Vector4 c1(2.0f * x * y - 2.0f * z * w, 1.0f - 2.0f * x * x - 2.0f * z * z, 2.0f * y * z + 2.0f * x * w, 0.0f);
        const Vector4 c2(2.0f * x * z + 2.0f * y * w, 2.0f * y * z - 2.0f * x * w, 1.0f - 2.0f * x * x - 2.0f * y * y, 0.0f);
        return Matrix4(c0 * s.getX(), c1 * s.getY(), c2 * s.getZ(), Vector4(t, 1.0f));
    }

    // Compares the stored bits, not the values. With != a NaN angle would differ from itself and
    // look edited on every update, while equal NaN bits match here. In return, 0.0 and -0.0 count
    // as different, which costs one extra conversion.
    static bool BitsDiffer(float a, float b)
    {
        return memcmp(&a, &b, sizeof(float)) != 0;
    }

    // Saves the angles as already handled, so HasPendingEuler stays false until m_EulerRotation
    // changes again. The quaternion is replaced outright, so a pending angle edit wins over a
    // rotation stored with SetRotation.
    void UpdateEulerToRotation(Instance* instance)
    {
        instance->m_PrevEulerRotation = instance->m_EulerRotation;
        instance->m_Transform.m_Rotation = dmVMath::EulerToQuat(instance->m_EulerRotation);
    }

    bool HasPendingEuler(const Instance* instance)
    {
        const Vector3& e = instance->m_EulerRotation;
        const Vector3& p = instance->m_PrevEulerRotation;
        return BitsDiffer(e.getX(), p.getX()) || BitsDiffer(e.getY(), p.getY()) || BitsDiffer(e.getZ(), p.getZ());
    }

    // Has to run before m_Rotation goes into a matrix, or an angle edit would be missing from the
    // world transform.
    void CheckEuler(Instance* instance)
    {
        if (HasPendingEuler(instance))
            UpdateEulerToRotation(instance);
    }

    // The inverse of EulerToQuat, whose quaternion is qy * qz * qx: bank
    // about x, heading about y, attitude about z.
    void UpdateRotationToEuler(Instance* instance)
    {
        // Normalises a copy; the quaternion kept in the instance is left as it is.
        Quat q = instance->m_Transform.m_Rotation;
        const float len = dmVMath::length(q);
        // A zero quaternion skips the division and comes out as three zero angles.
        if (len > 0.0f)
            q = q * (1.0f / len);
        const float x = q.getX(), y = q.getY(), z = q.getZ(), w = q.getW();
        const float rad_to_deg = 57.295779513f;
        const float test = x * y + z * w;
        float bank, heading, attitude;
        // After normalising, test is half the sine of the attitude, so this branch starts near
        // 89.9 degrees. There heading and bank turn about the same axis and can't be told apart,
        // so bank is fixed at 0 and heading takes the whole turn. A quarter turn about z gives
        // test = 0.5 and the angles (0, 0, 90).
        if (test > 0.499999f)
        {
            heading = 2.0f * atan2f(x, w);
            attitude = 1.5707963268f;
            bank = 0.0f;
        }
        else if (test < -0.499999f)
        {
            heading = -2.0f * atan2f(x, w);
            attitude = -1.5707963268f;
            bank = 0.0f;
        }
        else
        {
            heading = atan2f(2.0f * y * w - 2.0f * x * z, 1.0f - 2.0f * y * y - 2.0f * z * z);
            // The two branches above keep the argument within 0.999998 of zero, inside the domain
            // of asinf.
            attitude = asinf(2.0f * test);
            bank = atan2f(2.0f * x * w - 2.0f * y * z, 1.0f - 2.0f * x * x - 2.0f * z * z);
        }
        const Vector3 euler(bank * rad_to_deg, heading * rad_to_deg, attitude * rad_to_deg);
        instance->m_EulerRotation = euler;
        // Both copies get the same value, so these derived angles don't count as an edit and the
        // quaternion isn't rebuilt from rounded numbers.
        instance->m_PrevEulerRotation = euler;
    }

    // Refreshes one matrix from the parent's stored one, so the parent must have been written
    // first.
    void WriteWorldTransform(Collection* collection, Instance* instance)
    {
        CheckEuler(instance);
        const Matrix4 local = LocalMatrix(instance->m_Transform);
        if (instance->m_Parent == INVALID_INSTANCE_INDEX)
            collection->m_WorldTransforms[instance->m_Index] = local;
        else
            collection->m_WorldTransforms[instance->m_Index] = collection->m_WorldTransforms[instance->m_Parent] * local;
    }

    // Goes level by level, so a parent's matrix is finished before a child multiplies by it. This
    // relies on m_LevelIndices holding each instance at its true depth, with parentless ones in
    // level 0.
    void UpdateTransforms(Collection* collection)
    {
        dmArray<Matrix4>& world = collection->m_WorldTransforms;
        const dmArray<uint32_t>& roots = collection->m_LevelIndices[0];
        for (uint32_t i = 0; i < roots.Size(); ++i)
        {
            Instance* instance = collection->m_Instances[roots[i]];
            dmAssertMsg(instance->m_Parent == INVALID_INSTANCE_INDEX, "parent_index == INVALID_INSTANCE_INDEX");
            CheckEuler(instance);
            world[instance->m_Index] = LocalMatrix(instance->m_Transform);
        }
        for (uint32_t level = 1; level < MAX_HIERARCHICAL_DEPTH; ++level)
        {
            const dmArray<uint32_t>& indices = collection->m_LevelIndices[level];
            for (uint32_t i = 0; i < indices.Size(); ++i)
            {
                Instance* instance = collection->m_Instances[indices[i]];
                const uint32_t parent_index = instance->m_Parent;
                dmAssertMsg(parent_index != INVALID_INSTANCE_INDEX, "parent_index != INVALID_INSTANCE_INDEX");
                CheckEuler(instance);
                // The parent stands on the left, so the child's offset is scaled and rotated by
                // it. A child at x = 1 under an unrotated parent at x = 10 with scale 2 lands at x
                // = 12.
                world[instance->m_Index] = world[parent_index] * LocalMatrix(instance->m_Transform);
            }
        }
        collection->m_DirtyTransforms = 0;
    }

    void UpdateTransforms(HCollection handle)
    {
        Collection* collection = GetCollectionFromHandle(handle);
        if (collection)
            UpdateTransforms(collection);
    }

    // Refreshes one instance and its ancestors without a full pass. Siblings and descendants keep
    // their old matrices, so m_DirtyTransforms is left alone.
    void UpdateTransformsForInstance(Collection* collection, Instance* instance)
    {
        if (!instance)
            return;
        Instance* chain[MAX_HIERARCHICAL_DEPTH];
        uint32_t count = 0;
        // Collects from the instance up to its root; the count limit keeps the walk inside the
        // fixed array.
        for (Instance* i = instance; i && count < MAX_HIERARCHICAL_DEPTH;
             i = i->m_Parent != INVALID_INSTANCE_INDEX ? collection->m_Instances[i->m_Parent] : 0)
            chain[count++] = i;
        // Runs the chain backwards, root first, because WriteWorldTransform reads the parent's
        // result.
        while (count > 0)
            WriteWorldTransform(collection, chain[--count]);
    }

    void SetPosition(Collection* collection, Instance* instance, const Point3& position)
    {
        instance->m_Transform.m_Translation = Vector3(position);
        collection->m_DirtyTransforms = 1;
    }

    // Leaves the Euler fields alone, so they keep the earlier angles until UpdateRotationToEuler
    // is called.
    void SetRotation(Collection* collection, Instance* instance, const Quat& rotation)
    {
        instance->m_Transform.m_Rotation = rotation;
        collection->m_DirtyTransforms = 1;
    }

    void SetScale(Collection* collection, Instance* instance, float scale)
    {
        instance->m_Transform.m_Scale = Vector3(scale);
        collection->m_DirtyTransforms = 1;
    }

    void SetScale(Collection* collection, Instance* instance, const Vector3& scale)
    {
        instance->m_Transform.m_Scale = scale;
        collection->m_DirtyTransforms = 1;
    }

    // Keeps the z scale as it was.
    void SetScaleXY(Collection* collection, Instance* instance, float x, float y)
    {
        instance->m_Transform.m_Scale.setX(x);
        instance->m_Transform.m_Scale.setY(y);
        collection->m_DirtyTransforms = 1;
    }

    Point3 GetPosition(Instance* instance)
    {
        return Point3(instance->m_Transform.m_Translation);
    }

    Quat GetRotation(Instance* instance)
    {
        return instance->m_Transform.m_Rotation;
    }

    Vector3 GetScale(Instance* instance)
    {
        return instance->m_Transform.m_Scale;
    }

    float GetUniformScale(Instance* instance)
    {
        return dmVMath::minElem(instance->m_Transform.m_Scale);
    }

    Point3 GetWorldPosition(Collection* collection, Instance* instance)
    {
        return Point3(collection->m_WorldTransforms[instance->m_Index].getTranslation());
    }

    // Divides the scale out of the matrix columns, since a quaternion can be taken only from pure
    // rotation axes. A column (0, 2, 0) becomes (0, 1, 0).
    Quat GetWorldRotation(Collection* collection, Instance* instance)
    {
        const Matrix4& m = collection->m_WorldTransforms[instance->m_Index];
        Vector3 c0 = m.getCol0().getXYZ(), c1 = m.getCol1().getXYZ(), c2 = m.getCol2().getXYZ();
        const float l0 = dmVMath::length(c0), l1 = dmVMath::length(c1), l2 = dmVMath::length(c2);
        // One zero scale leaves all three columns undivided, which avoids a division by zero.
        if (l0 != 0.0f && l1 != 0.0f && l2 != 0.0f)
        {
            c0 /= l0;
            c1 /= l1;
            c2 /= l2;
        }
        return Quat(dmVMath::Matrix3(c0, c1, c2));
    }

    // Measures the column lengths, so the sign is lost: a scale of -2 reads back as 2.
    Vector3 GetWorldScale(Collection* collection, Instance* instance)
    {
        const Matrix4& m = collection->m_WorldTransforms[instance->m_Index];
        return Vector3(dmVMath::length(m.getCol0().getXYZ()), dmVMath::length(m.getCol1().getXYZ()),
                       dmVMath::length(m.getCol2().getXYZ()));
    }

    float GetWorldUniformScale(Collection* collection, Instance* instance)
    {
        return dmVMath::maxElem(GetWorldScale(collection, instance));
    }

    dmTransform::Transform GetWorldTransform(Collection* collection, Instance* instance)
    {
        return dmTransform::ToTransform(collection->m_WorldTransforms[instance->m_Index]);
    }

    // Points into the collection's own array: the contents change with the next update, and the
    // pointer must not outlive that storage.
    const Matrix4* GetWorldMatrix(Collection* collection, Instance* instance)
    {
        return &collection->m_WorldTransforms[instance->m_Index];
    }

    // A handle that doesn't resolve makes the call do nothing, and the dirty flag stays untouched.
    void SetPosition(HInstance handle, const Point3& position)
    {
        Collection* collection = 0;
        Instance* instance = GetInstanceFromHandle(handle, &collection);
        if (instance)
            SetPosition(collection, instance, position);
    }

    void SetRotation(HInstance handle, const Quat& rotation)
    {
        Collection* collection = 0;
        Instance* instance = GetInstanceFromHandle(handle, &collection);
        if (instance)
            SetRotation(collection, instance, rotation);
    }

    void SetScale(HInstance handle, const Vector3& scale)
    {
        Collection* collection = 0;
        Instance* instance = GetInstanceFromHandle(handle, &collection);
        if (instance)
            SetScale(collection, instance, scale);
    }

    // The local position needs no collection, hence the 0 for the second argument. The fallback is
    // the origin.
    Point3 GetPosition(HInstance handle)
    {
        Instance* instance = GetInstanceFromHandle(handle, 0);
        return instance ? GetPosition(instance) : Point3(0.0f, 0.0f, 0.0f);
    }

    Point3 GetWorldPosition(HInstance handle)
    {
        Collection* collection = 0;
        Instance* instance = GetInstanceFromHandle(handle, &collection);
        return instance ? GetWorldPosition(collection, instance) : Point3(0.0f, 0.0f, 0.0f);
    }

    Quat GetWorldRotation(HInstance handle)
    {
        Collection* collection = 0;
        Instance* instance = GetInstanceFromHandle(handle, &collection);
        return instance ? GetWorldRotation(collection, instance) : Quat(0.0f, 0.0f, 0.0f, 1.0f);
    }

    Vector3 GetWorldScale(HInstance handle)
    {
        Collection* collection = 0;
        Instance* instance = GetInstanceFromHandle(handle, &collection);
        return instance ? GetWorldScale(collection, instance) : Vector3(1.0f, 1.0f, 1.0f);
    }

    dmTransform::Transform GetWorldTransform(HInstance handle)
    {
        Collection* collection = 0;
        Instance* instance = GetInstanceFromHandle(handle, &collection);
        if (!instance)
            return dmTransform::Transform(Vector3(0.0f, 0.0f, 0.0f), Quat(0.0f, 0.0f, 0.0f, 1.0f), Vector3(1.0f, 1.0f, 1.0f));
        return GetWorldTransform(collection, instance);
    }

    const Matrix4* GetWorldMatrix(HInstance handle)
    {
        Collection* collection = 0;
        Instance* instance = GetInstanceFromHandle(handle, &collection);
        // The fallback has static storage, so callers get a usable pointer even when the handle
        // doesn't resolve.
        return instance ? GetWorldMatrix(collection, instance) : &g_IdentityMatrix;
    }
}
