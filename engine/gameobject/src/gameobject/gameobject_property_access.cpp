// Getting and setting instance and component properties, transform properties first. Main thread.

#include <string.h>

#include "dlib/hash.h"

#include "gameobject/gameobject_private.h"

namespace dmGameObject
{
    namespace
    {
        // Maps the hashed names of an instance's own transform properties to small enum values.
        // Find turns a hash into one of them, and the getter and setter below switch on it, so a
        // string is never compared at run time.
        struct TransformPropertyIds
        {
            TransformPropertyIds()
            {
                // The order must match the enum below entry for entry, because the loop stores the
                // hash of name i at index i and Find hands that index back as an enum value. A new
                // property needs a line in both lists at the same position.
                const char* names[COUNT] = {"position", "position.x", "position.y", "position.z",
                                            "rotation", "rotation.x", "rotation.y", "rotation.z", "rotation.w",
                                            "euler", "euler.x", "euler.y", "euler.z",
                                            "scale", "scale.x", "scale.y", "scale.z", "scale.xy"};
                for (uint32_t i = 0; i < COUNT; ++i)
                    m_Ids[i] = dmHashString64(names[i]);
            }

            enum
            {
                // Each whole property is followed directly by its elements in memory order. The
                // code below relies on this for its arithmetic: ROTATION_Z minus ROTATION_X is 2,
                // the offset of z in the quaternion's floats.
                POSITION, POSITION_X, POSITION_Y, POSITION_Z,
                ROTATION, ROTATION_X, ROTATION_Y, ROTATION_Z, ROTATION_W,
                EULER, EULER_X, EULER_Y, EULER_Z,
                SCALE, SCALE_X, SCALE_Y, SCALE_Z, SCALE_XY,
                // Doubles as the array size and as the "not found" value, so it has to stay last.
                COUNT
            };

            // The property's position in the table, or COUNT.
            uint32_t Find(uint64_t id) const
            {
                // A linear scan is enough for a table this short. An unknown id falls through to
                // COUNT, which matches no case in the switches below.
                for (uint32_t i = 0; i < COUNT; ++i)
                {
                    if (m_Ids[i] == id)
                        return i;
                }
                return COUNT;
            }

            uint64_t m_Ids[COUNT];
        };

        const TransformPropertyIds& Ids()
        {
            // Built on the first call and kept for the life of the program, so the names are
            // hashed once.
            static const TransformPropertyIds ids;
            return ids;
        }

        typedef TransformPropertyIds P;

        // Views the vector as an array of floats, x first. The pointer aims into the object passed
        // in, not at a copy, so it is valid only as long as that object is.
        float* Floats(Vector3& v) { return reinterpret_cast<float*>(&v); }
        float* Floats(Quat& q) { return reinterpret_cast<float*>(&q); }

        // Fills the element ids from consecutive table entries. For a position, first is
        // POSITION_X and count is 3, which gives the hashes of position.x, position.y and
        // position.z.
        void SetElementIds(PropertyDesc& out, uint32_t first, uint32_t count)
        {
            for (uint32_t i = 0; i < count; ++i)
                out.m_ElementIds[i] = Ids().m_Ids[first + i];
        }
    }

    bool IsGameObjectTransformProperty(uint64_t property_id)
    {
        return Ids().Find(property_id) != P::COUNT;
    }

    // Reads one transform property both as a value copy and as a pointer into the instance record.
    // The pointer stays tied to the instance's memory, and a write through it bypasses
    // SetProperty, so m_DirtyTransforms is not set by it.
    static PropertyResult GetTransformProperty(Instance* instance, uint64_t property_id, PropertyDesc& out)
    {
        dmTransform::Transform& transform = instance->m_Transform;
        out.m_ValuePtr = 0;
        // The caller's descriptor may hold ids from an earlier query. Single-element properties
        // set none, so theirs stay zero.
        memset(out.m_ElementIds, 0, sizeof(out.m_ElementIds));
        const uint32_t which = Ids().Find(property_id);
        switch (which)
        {
        case P::POSITION:
            out.m_Variant = PropertyVar(transform.m_Translation);
            out.m_ValuePtr = Floats(transform.m_Translation);
            SetElementIds(out, P::POSITION_X, 3);
            return PROPERTY_RESULT_OK;
        case P::POSITION_X: case P::POSITION_Y: case P::POSITION_Z:
            // The element is found by its distance from the x entry: for position.z that is
            // POSITION_Z - POSITION_X = 2, the third float of the translation.
            out.m_ValuePtr = Floats(transform.m_Translation) + (which - P::POSITION_X);
            out.m_Variant = PropertyVar(*out.m_ValuePtr);
            return PROPERTY_RESULT_OK;
        case P::ROTATION:
            // A pending Euler write has not reached the quaternion yet, so it is applied before
            // the value is copied. Without this the caller would read the rotation from before the
            // write.
            CheckEuler(instance);
            out.m_Variant = PropertyVar(transform.m_Rotation);
            out.m_ValuePtr = Floats(transform.m_Rotation);
            SetElementIds(out, P::ROTATION_X, 4);
            return PROPERTY_RESULT_OK;
        case P::ROTATION_X: case P::ROTATION_Y: case P::ROTATION_Z: case P::ROTATION_W:
            CheckEuler(instance);
            out.m_ValuePtr = Floats(transform.m_Rotation) + (which - P::ROTATION_X);
            out.m_Variant = PropertyVar(*out.m_ValuePtr);
            return PROPERTY_RESULT_OK;
        case P::EULER: case P::EULER_X: case P::EULER_Y: case P::EULER_Z:
        {
            // The angles are refreshed from the rotation only when no Euler write is pending.
            // Refreshing regardless would replace angles that were just written with ones derived
            // from the old rotation.
            if (!HasPendingEuler(instance))
                UpdateRotationToEuler(instance);
            if (which == P::EULER)
            {
                out.m_Variant = PropertyVar(instance->m_EulerRotation);
                out.m_ValuePtr = Floats(instance->m_EulerRotation);
                SetElementIds(out, P::EULER_X, 3);
            }
            else
            {
                out.m_ValuePtr = Floats(instance->m_EulerRotation) + (which - P::EULER_X);
                out.m_Variant = PropertyVar(*out.m_ValuePtr);
            }
            return PROPERTY_RESULT_OK;
        }
        case P::SCALE:
            out.m_Variant = PropertyVar(transform.m_Scale);
            out.m_ValuePtr = Floats(transform.m_Scale);
            SetElementIds(out, P::SCALE_X, 3);
            return PROPERTY_RESULT_OK;
        case P::SCALE_X: case P::SCALE_Y: case P::SCALE_Z:
            out.m_ValuePtr = Floats(transform.m_Scale) + (which - P::SCALE_X);
            out.m_Variant = PropertyVar(*out.m_ValuePtr);
            return PROPERTY_RESULT_OK;
        case P::SCALE_XY:
            // The value is a vector3 whose z is fixed at 1, while the pointer still leads to the
            // real scale. A scale of (2, 3, 4) reads as (2, 3, 1), with element ids for x and y
            // only.
            out.m_Variant = PropertyVar(Vector3(transform.m_Scale.getX(), transform.m_Scale.getY(), 1.0f));
            out.m_ValuePtr = Floats(transform.m_Scale);
            SetElementIds(out, P::SCALE_X, 2);
            return PROPERTY_RESULT_OK;
        }
        // Reached when Find returned COUNT. The value pointer and the element ids have been
        // cleared by then.
        return PROPERTY_RESULT_NOT_FOUND;
    }

    // Takes the first three floats of the payload. Callers check for PROPERTY_TYPE_VECTOR3 first,
    // since the type is not tested here.
    static Vector3 VarVector3(const PropertyVar& value)
    {
        return Vector3(value.m_V4[0], value.m_V4[1], value.m_V4[2]);
    }

    // Writes one transform property. Each case checks the type before it stores anything, so a
    // mismatch leaves the instance as it was. Marking the transforms dirty is left to SetProperty.
    static PropertyResult SetTransformProperty(Instance* instance, uint64_t property_id, const PropertyVar& value)
    {
        dmTransform::Transform& transform = instance->m_Transform;
        const bool is_number = value.m_Type == PROPERTY_TYPE_NUMBER;
        // Meaningful only when is_number holds; the cases test that before using it.
        const float number = (float)value.m_Number;
        const uint32_t which = Ids().Find(property_id);
        switch (which)
        {
        case P::POSITION:
            if (value.m_Type != PROPERTY_TYPE_VECTOR3)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            transform.m_Translation = VarVector3(value);
            return PROPERTY_RESULT_OK;
        case P::POSITION_X: case P::POSITION_Y: case P::POSITION_Z:
            if (!is_number)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            Floats(transform.m_Translation)[which - P::POSITION_X] = number;
            return PROPERTY_RESULT_OK;
        case P::ROTATION:
            if (value.m_Type != PROPERTY_TYPE_QUAT)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            transform.m_Rotation = Quat(value.m_V4[0], value.m_V4[1], value.m_V4[2], value.m_V4[3]);
            return PROPERTY_RESULT_OK;
        case P::ROTATION_X: case P::ROTATION_Y: case P::ROTATION_Z: case P::ROTATION_W:
            if (!is_number)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            Floats(transform.m_Rotation)[which - P::ROTATION_X] = number;
            return PROPERTY_RESULT_OK;
        case P::EULER:
            if (value.m_Type != PROPERTY_TYPE_VECTOR3)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            instance->m_EulerRotation = VarVector3(value);
            // The angles are carried over to the rotation within the same call, so the two agree
            // when it returns. The single-element case below does the same after changing one
            // angle.
            UpdateEulerToRotation(instance);
            return PROPERTY_RESULT_OK;
        case P::EULER_X: case P::EULER_Y: case P::EULER_Z:
            if (!is_number)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            Floats(instance->m_EulerRotation)[which - P::EULER_X] = number;
            UpdateEulerToRotation(instance);
            return PROPERTY_RESULT_OK;
        // Accepts a number as well as a vector3. A number sets all three axes, so 2 gives (2, 2,
        // 2).
        case P::SCALE:
            if (is_number)
                transform.m_Scale = Vector3(number);
            else if (value.m_Type == PROPERTY_TYPE_VECTOR3)
                transform.m_Scale = VarVector3(value);
            else
                return PROPERTY_RESULT_TYPE_MISMATCH;
            return PROPERTY_RESULT_OK;
        case P::SCALE_X: case P::SCALE_Y: case P::SCALE_Z:
            if (!is_number)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            Floats(transform.m_Scale)[which - P::SCALE_X] = number;
            return PROPERTY_RESULT_OK;
        // Leaves the z scale alone for both accepted types. With a scale of (1, 1, 5), the number
        // 2 gives (2, 2, 5), and a vector3 of (3, 4, 9) gives (3, 4, 5), its third element being
        // ignored.
        case P::SCALE_XY:
            if (is_number)
            {
                transform.m_Scale.setX(number);
                transform.m_Scale.setY(number);
            }
            else if (value.m_Type == PROPERTY_TYPE_VECTOR3)
            {
                transform.m_Scale.setX(value.m_V4[0]);
                transform.m_Scale.setY(value.m_V4[1]);
            }
            else
            {
                return PROPERTY_RESULT_TYPE_MISMATCH;
            }
            return PROPERTY_RESULT_OK;
        }
        return PROPERTY_RESULT_NOT_FOUND;
    }

    // Component id 0 addresses the instance's own transform, where the options are not used;
    // another id is looked up among the prototype's components and passed to the type's getter.
    PropertyResult GetProperty(Collection* collection, Instance* instance, uint64_t component_id, uint64_t property_id,
                               PropertyOptions options, PropertyDesc& out_value)
    {
        if (!instance)
            return PROPERTY_RESULT_INVALID_INSTANCE;
        // Cleared up front because the transform path does not write these two fields, and the
        // caller may reuse a descriptor that described an array or hash table.
        out_value.m_IsHashTable = 0;
        out_value.m_ArrayLength = 0;
        if (component_id == 0)
            return GetTransformProperty(instance, property_id, out_value);

        const int32_t index = FindComponent(instance, component_id);
        if (index < 0)
            return PROPERTY_RESULT_COMP_NOT_FOUND;
        Prototype::Component& component = instance->m_Prototype->m_Components[index];
        ComponentType* type = component.m_Type;
        // A type without a getter exposes no properties, so the query ends as an unknown property
        // rather than as a missing component.
        if (!type->m_GetPropertyFunction)
            return PROPERTY_RESULT_NOT_FOUND;
        // Filled by position, so the order has to follow the struct's fields. The world is picked
        // by component type index, while the user data is picked by the component's index in the
        // prototype.
        ComponentGetPropertyParams params = {type->m_Context, collection->m_ComponentWorlds[component.m_TypeIndex],
                                             GetInstanceHandle(collection, instance), property_id,
                                             GetComponentUserData(instance, (uint32_t)index), options};
        // The getter fills a local descriptor that starts zeroed. It is copied out only on
        // success, so a failing getter cannot leave a half-written value with the caller.
        PropertyDesc desc;
        PropertyResult result = type->m_GetPropertyFunction(params, desc);
        if (result == PROPERTY_RESULT_OK)
            out_value = desc;
        return result;
    }

    // Mirrors GetProperty: id 0 goes to the transform, other ids to the component type's setter,
    // whose result is returned unchanged.
    PropertyResult SetProperty(Collection* collection, Instance* instance, uint64_t component_id, uint64_t property_id,
                               PropertyOptions options, const PropertyVar& value)
    {
        if (!instance)
            return PROPERTY_RESULT_INVALID_INSTANCE;
        if (component_id == 0)
        {
            PropertyResult result = SetTransformProperty(instance, property_id, value);
            // Only a write that took effect marks the collection, so a refused value causes no
            // transform work.
            if (result == PROPERTY_RESULT_OK)
                collection->m_DirtyTransforms = 1;
            return result;
        }

        const int32_t index = FindComponent(instance, component_id);
        if (index < 0)
            return PROPERTY_RESULT_COMP_NOT_FOUND;
        Prototype::Component& component = instance->m_Prototype->m_Components[index];
        ComponentType* type = component.m_Type;
        if (!type->m_SetPropertyFunction)
            return PROPERTY_RESULT_NOT_FOUND;
        ComponentSetPropertyParams params = {type->m_Context, collection->m_ComponentWorlds[component.m_TypeIndex],
                                             GetInstanceHandle(collection, instance), property_id,
                                             GetComponentUserData(instance, (uint32_t)index), value, options};
        return type->m_SetPropertyFunction(params);
    }

    // Resolves the handle to its record and collection, then uses the overload above. A handle
    // that does not resolve gives PROPERTY_RESULT_INVALID_INSTANCE.
    PropertyResult GetProperty(HInstance handle, uint64_t component_id, uint64_t property_id, PropertyOptions options,
                               PropertyDesc& out_value)
    {
        Collection* collection = 0;
        Instance* instance = GetInstanceFromHandle(handle, &collection);
        if (!instance)
            return PROPERTY_RESULT_INVALID_INSTANCE;
        return GetProperty(collection, instance, component_id, property_id, options, out_value);
    }

    PropertyResult SetProperty(HInstance handle, uint64_t component_id, uint64_t property_id, PropertyOptions options,
                               const PropertyVar& value)
    {
        Collection* collection = 0;
        Instance* instance = GetInstanceFromHandle(handle, &collection);
        if (!instance)
            return PROPERTY_RESULT_INVALID_INSTANCE;
        return SetProperty(collection, instance, component_id, property_id, options, value);
    }

    // Appends a key entry, so the order of the calls is the order of the positions read back
    // later. A full list is left unchanged and gives false.
    bool AddPropertyOptionsKey(PropertyOptions* options, uint64_t key)
    {
        if (options->m_OptionsCount >= MAX_PROPERTY_OPTIONS_COUNT)
            return false;
        PropertyOptionsEntry& entry = options->m_Options[options->m_OptionsCount++];
        entry.m_Key = key;
        // Tells the readers which field counts. m_Index is not written here, and
        // GetPropertyOptionsIndex turns a keyed entry away before reading it.
        entry.m_HasKey = 1;
        return true;
    }

    // The counterpart for an array index, sharing the same list and limit, so keys and indices can
    // be mixed.
    bool AddPropertyOptionsIndex(PropertyOptions* options, int32_t index)
    {
        if (options->m_OptionsCount >= MAX_PROPERTY_OPTIONS_COUNT)
            return false;
        PropertyOptionsEntry& entry = options->m_Options[options->m_OptionsCount++];
        entry.m_Key = 0;
        entry.m_Index = index;
        entry.m_HasKey = 0;
        return true;
    }

    // Replaces an entry that exists and cannot append: with two entries, positions 0 and 1 are
    // accepted and 2 is refused. A key entry becomes an index entry.
    bool SetPropertyOptionsByIndex(PropertyOptions* options, uint32_t position, int32_t index)
    {
        if (position >= options->m_OptionsCount)
            return false;
        PropertyOptionsEntry& entry = options->m_Options[position];
        entry.m_Key = 0;
        entry.m_Index = index;
        entry.m_HasKey = 0;
        return true;
    }

    // Gives PROPERTY_RESULT_INVALID_INDEX for null options or a position past the end, and
    // PROPERTY_RESULT_TYPE_MISMATCH when the entry holds a key. The output is written only on
    // success.
    PropertyResult GetPropertyOptionsIndex(const PropertyOptions* options, uint32_t position, int32_t* out)
    {
        if (!options || position >= options->m_OptionsCount)
            return PROPERTY_RESULT_INVALID_INDEX;
        const PropertyOptionsEntry& entry = options->m_Options[position];
        if (entry.m_HasKey)
            return PROPERTY_RESULT_TYPE_MISMATCH;
        *out = entry.m_Index;
        return PROPERTY_RESULT_OK;
    }

    // Same contract as GetPropertyOptionsIndex with the kinds swapped: an index entry is the
    // mismatch here.
    PropertyResult GetPropertyOptionsKey(const PropertyOptions* options, uint32_t position, uint64_t* out)
    {
        if (!options || position >= options->m_OptionsCount)
            return PROPERTY_RESULT_INVALID_INDEX;
        const PropertyOptionsEntry& entry = options->m_Options[position];
        if (!entry.m_HasKey)
            return PROPERTY_RESULT_TYPE_MISMATCH;
        *out = entry.m_Key;
        return PROPERTY_RESULT_OK;
    }
}
