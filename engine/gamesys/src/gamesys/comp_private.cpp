// Render constants of components and helpers shared by the component types. Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/comp_private.h"

#include <string.h>

#include "dlib/log.h"

namespace dmGameSystem
{
    using namespace dmGameObject;
    using dmVMath::Vector3;
    using dmVMath::Vector4;

    // Gives components their own overrides of material constants, and turns vectors, material
    // constants and scene-node values into properties. A property write enters through
    // SetMaterialConstant, which resolves the name and checks the value's type, and goes on to the
    // component's callback, whose signature matches what SetRenderConstant needs. An override is
    // created on its first write, seeded from the material, and kept in CompRenderConstants beside
    // a checksum of its name and values. A changed checksum raises m_Updated, and
    // HashRenderConstants lowers it again after folding the overrides into the caller's hash.
    // EnableRenderObjectConstants copies the current overrides into the named buffer that a render
    // object then points to.
    static const dmRender::ConstantType MATRIX4 = dmRenderDDF::MaterialDesc::CONSTANT_TYPE_USER_MATRIX4;

    // Name and suffix together have room for 127 characters, since snprintf cuts the rest before
    // hashing. "position" with ".x" gives the hash of "position.x", the id a script would use for
    // that element.
    static HashValue64 Suffixed(const char* name, const char* suffix)
    {
        char text[128];
        snprintf(text, sizeof(text), "%s%s", name, suffix);
        return dmHashString64(text);
    }

    PropVector3 MakePropVector3(const char* name, bool read_only)
    {
        // The initialiser is positional: the hashes must follow the field order of PropVector3,
        // with ".xy" after ".z". Reordering the struct's fields would hand the ids to other
        // elements without a compile error.
        PropVector3 p = {dmHashString64(name), Suffixed(name, ".x"), Suffixed(name, ".y"), Suffixed(name, ".z"),
                         Suffixed(name, ".xy"), read_only};
        return p;
    }

    PropVector4 MakePropVector4(const char* name, bool read_only)
    {
        // Positional too; ".w" takes the place before the flag, as PropVector4 has no ".xy" field.
        PropVector4 p = {dmHashString64(name), Suffixed(name, ".x"), Suffixed(name, ".y"), Suffixed(name, ".z"),
                         Suffixed(name, ".w"), read_only};
        return p;
    }

    // The caller owns the result and must end it with DestroyRenderConstants, which also frees the
    // constants and the buffer inside.
    CompRenderConstants* CreateRenderConstants()
    {
        CompRenderConstants* c = new CompRenderConstants();
        c->m_Constants.SetCapacity(4);
        // Five buckets and eight entries to start with; UpdateChecksum grows the table when a
        // ninth name arrives, as AddConstant grows the array above.
        c->m_Checksums.SetCapacity(5, 8);
        c->m_Buffer = dmRender::NewNamedConstantBuffer();
        c->m_Updated = false;
        return c;
    }

    void DestroyRenderConstants(CompRenderConstants* constants)
    {
        // The array holds plain handles, so deleting the struct alone would leave the constants
        // allocated.
        for (uint32_t i = 0; i < constants->m_Constants.Size(); ++i)
            dmRender::DeleteConstant(constants->m_Constants[i]);
        // Render objects prepared by EnableRenderObjectConstants still point to this buffer and
        // must not be used afterwards.
        dmRender::DeleteNamedConstantBuffer(constants->m_Buffer);
        delete constants;
    }

    // Linear search by name hash. A name occurs at most once, because both users of AddConstant
    // call it only after this search has failed.
    static int32_t FindConstant(CompRenderConstants* constants, HashValue64 name_hash)
    {
        for (uint32_t i = 0; i < constants->m_Constants.Size(); ++i)
        {
            if (dmRender::GetConstantName(constants->m_Constants[i]) == name_hash)
                return (int32_t)i;
        }
        return -1;
    }

    // The handle stays owned by the constants and is dead once ClearRenderConstant removes that
    // name. On false, the out parameter is left untouched.
    bool GetRenderConstant(CompRenderConstants* constants, HashValue64 name_hash, dmRender::HConstant* out)
    {
        const int32_t i = FindConstant(constants, name_hash);
        if (i < 0)
            return false;
        *out = constants->m_Constants[i];
        return true;
    }

    // Has to run after a write to a constant's values, since this is how such a write becomes
    // visible in m_Updated. Comparing checksums means that writing the values already there does
    // not count as a change.
    static void UpdateChecksum(CompRenderConstants* constants, dmRender::HConstant constant)
    {
        const HashValue64 name = dmRender::GetConstantName(constant);
        uint32_t count = 0;
        const Vector4* values = dmRender::GetConstantValues(constant, &count);
        HashState32 state;
        dmHashInit32(&state, false);
        // The name is hashed before the values, so equal values under two names give different
        // checksums.
        dmHashUpdateBuffer32(&state, &name, sizeof(name));
        dmHashUpdateBuffer32(&state, values, count * sizeof(Vector4));
        const uint64_t checksum = dmHashFinal32(&state);
        const uint64_t* old = constants->m_Checksums.Get(name);
        // The flag is only raised here, never lowered, so a later write without change cannot hide
        // an earlier one. A name without a checksum counts as changed, even if its values equal
        // the material's.
        if (!old || *old != checksum)
            constants->m_Updated = true;
        // Only a new name needs room; Put on a known name replaces its entry. With 8 entries in a
        // full table, n becomes 16, giving 16 buckets and 32 entries.
        if (!old && constants->m_Checksums.Full())
        {
            const uint32_t n = constants->m_Checksums.Size() + 8;
            constants->m_Checksums.SetCapacity(n, 2 * n);
        }
        constants->m_Checksums.Put(name, checksum);
    }

    // The new constant is not given any values here; both callers set them before reading it. The
    // caller must have checked that the name is not present yet.
    static dmRender::HConstant AddConstant(CompRenderConstants* constants, HashValue64 name_hash)
    {
        dmRender::HConstant constant = dmRender::NewConstant(name_hash);
        if (constants->m_Constants.Full())
            constants->m_Constants.OffsetCapacity(4);
        constants->m_Constants.Push(constant);
        return constant;
    }

    // Writes one value, one matrix or one element into the override, creating it if needed. The
    // value's type is not checked here, so the caller must pass a number with an element index,
    // and a vector or matrix without one.
    PropertyResult SetRenderConstant(CompRenderConstants* constants, dmRender::HMaterial material, HashValue64 name_hash,
                                     int32_t value_index, const uint32_t* element_index, const PropertyVar& value)
    {
        dmRender::HConstant constant;
        if (!GetRenderConstant(constants, name_hash, &constant))
        {
            // The override starts as a full copy of the material's constant, because a write may
            // touch just one element. With a material value of (1, 1, 1, 1), writing 0.5 to
            // element 3 gives (1, 1, 1, 0.5) rather than (0, 0, 0, 0.5).
            constant = AddConstant(constants, name_hash);
            dmRender::HConstant source;
            uint32_t count = 0;
            const Vector4* values = 0;
            if (material && dmRender::GetMaterialProgramConstant(material, name_hash, &source))
            {
                values = dmRender::GetConstantValues(source, &count);
                // The type is copied before the values, as it decides below how many vectors the
                // zero fill needs and how value_index is scaled.
                dmRender::SetConstantType(constant, dmRender::GetConstantType(source));
            }
            if (count)
            {
                dmRender::SetConstantValues(constant, values, count);
            }
            else
            {
                // Without values to copy, the override still needs storage to write into: four
                // vectors for a matrix, one for other types. An index above 0 is then refused
                // below.
                const Vector4 zeros[4] = {Vector4(0.0f), Vector4(0.0f), Vector4(0.0f), Vector4(0.0f)};
                dmRender::SetConstantValues(constant, zeros, dmRender::GetConstantType(constant) == MATRIX4 ? 4 : 1);
            }
        }
        uint32_t count = 0;
        Vector4* values = dmRender::GetConstantValues(constant, &count);
        const bool matrix = dmRender::GetConstantType(constant) == MATRIX4;
        // Values are stored as vectors, and a matrix takes four of them. Matrix 1 therefore starts
        // at vector 4 and needs a count of at least 8.
        const uint32_t index = matrix ? (uint32_t)value_index * 4 : (uint32_t)value_index;
        if (value_index < 0 || index >= count || (matrix && index + 4 > count))
        {
            dmLogError("Tried to set index outside of bounds for property %s[%u]: %u", dmHashReverseSafe64(name_hash), count, index);
            return PROPERTY_RESULT_INVALID_INDEX;
        }
        if (matrix)
        {
            if (element_index)
            {
                dmLogError("Setting a specific element in a matrix constant for the property %s[%u] is not supported.",
                           dmHashReverseSafe64(name_hash), index);
                return PROPERTY_RESULT_UNSUPPORTED_OPERATION;
            }
            // Sixteen floats fill the four vectors from index on, which the bounds check above has
            // made sure exist.
            memcpy(&values[index], value.m_M4, sizeof(float) * 16);
        }
        else if (element_index)
        {
            // The other three elements keep what they had, either from the material or from
            // earlier writes. The element index must be 0 to 3.
            values[index].setElem(*element_index, (float)value.m_Number);
        }
        else
        {
            values[index] = Vector4(value.m_V4[0], value.m_V4[1], value.m_V4[2], value.m_V4[3]);
        }
        // The values were changed in place, so the checksum has to be brought up to date by hand.
        UpdateChecksum(constants, constant);
        return PROPERTY_RESULT_OK;
    }

    // Replaces the whole set of values without consulting a material. An existing override keeps
    // its type, since only the values are set.
    void SetRenderConstant(CompRenderConstants* constants, HashValue64 name_hash, const Vector4* values, uint32_t count)
    {
        dmRender::HConstant constant;
        if (!GetRenderConstant(constants, name_hash, &constant))
            constant = AddConstant(constants, name_hash);
        dmRender::SetConstantValues(constant, values, count);
        UpdateChecksum(constants, constant);
    }

    bool ClearRenderConstant(CompRenderConstants* constants, HashValue64 name_hash)
    {
        const int32_t i = FindConstant(constants, name_hash);
        if (i >= 0)
        {
            dmRender::DeleteConstant(constants->m_Constants[i]);
            // The last constant moves into the gap, which changes the order of the array and with
            // it the result of HashRenderConstants.
            constants->m_Constants.EraseSwap((uint32_t)i);
        }
        if (!constants->m_Checksums.Get(name_hash))
            return false;
        constants->m_Checksums.Erase(name_hash);
        // Removing an override changes what is drawn just as a write does, so the component has to
        // hash again.
        constants->m_Updated = true;
        return true;
    }

    // Adds names and values to a hash state that the caller has initialised and will finish. The
    // constants are taken in array order, so the same overrides in another order give another
    // hash.
    void HashRenderConstants(CompRenderConstants* constants, HashState32* state)
    {
        for (uint32_t i = 0; i < constants->m_Constants.Size(); ++i)
        {
            dmRender::HConstant c = constants->m_Constants[i];
            const HashValue64 name = dmRender::GetConstantName(c);
            uint32_t count = 0;
            const Vector4* values = dmRender::GetConstantValues(c, &count);
            dmHashUpdateBuffer32(state, &name, sizeof(name));
            dmHashUpdateBuffer32(state, values, count * sizeof(Vector4));
        }
        // Hashing acknowledges the changes. Code that needs AreRenderConstantsUpdated must ask
        // before calling this.
        constants->m_Updated = false;
    }

    bool AreRenderConstantsUpdated(const CompRenderConstants* constants)
    {
        return constants->m_Updated;
    }

    void EnableRenderObjectConstants(dmRender::RenderObject* ro, CompRenderConstants* constants)
    {
        ro->m_ConstantBuffer = constants->m_Buffer;
        // The buffer is refilled from scratch, so an override removed since the last call does not
        // linger. Later writes to the overrides need another call to get into it.
        dmRender::ClearNamedConstantBuffer(constants->m_Buffer);
        dmRender::SetNamedConstants(constants->m_Buffer, constants->m_Constants.Begin(), constants->m_Constants.Size());
    }

    // Reads from the component's override if the callback finds one, else from the material. The
    // name may stand for a whole constant or for one element, and element_index stays negative for
    // the whole one.
    PropertyResult GetMaterialConstant(dmRender::HMaterial material, HashValue64 name_hash, int32_t value_index,
                                       PropertyDesc& desc, bool use_value_ptr, CompGetConstantCallback callback, void* user_data)
    {
        HashValue64 constant_id = 0;
        HashValue64* element_ids = 0;
        int32_t element_index = -1;
        uint16_t value_count = 0;
        if (!dmRender::GetMaterialProgramConstantInfo(material, name_hash, &constant_id, &element_ids, &element_index, &value_count))
            return PROPERTY_RESULT_NOT_FOUND;
        // Set before the index is checked, so the caller learns the array length even when the
        // index is refused.
        desc.m_ArrayLength = value_count;
        dmRender::HConstant override_constant = 0;
        const Vector4* values = 0;
        uint32_t count = 0;
        bool matrix = false;
        uint32_t index = (uint32_t)value_index;
        // The lookup uses constant_id, not name_hash, because overrides are stored under the whole
        // constant's name even if one element was asked for.
        if (callback && callback(user_data, constant_id, &override_constant))
        {
            values = dmRender::GetConstantValues(override_constant, &count);
            matrix = dmRender::GetConstantType(override_constant) == MATRIX4;
            if (matrix)
                index *= 4;
        }
        else
        {
            dmRender::HConstant material_constant;
            if (!dmRender::GetMaterialProgramConstant(material, constant_id, &material_constant))
                return PROPERTY_RESULT_NOT_FOUND;
            values = dmRender::GetConstantValues(material_constant, &count);
            matrix = element_index < 0 && dmRender::GetConstantType(material_constant) == MATRIX4;
            if (matrix)
                index *= 4;
        }
        if (value_index < 0 || index >= count || (matrix && index + 4 > count))
            return PROPERTY_RESULT_INVALID_INDEX;
        float* live = (float*)&values[index];
        if (element_index < 0)
        {
            if (element_ids)
                memcpy(desc.m_ElementIds, element_ids, sizeof(desc.m_ElementIds));
            desc.m_Variant = matrix ? PropertyVar(*(const dmVMath::Matrix4*)live) : PropertyVar(values[index]);
            // A pointer is given out only for an override. One into the material's values would
            // let a write reach everything else that uses the material.
            if (use_value_ptr && override_constant)
                desc.m_ValuePtr = live;
        }
        else
        {
            // The vectors are read as consecutive floats: index 2 with element 1 is float 9 of the
            // constant.
            desc.m_Variant = PropertyVar(live[element_index]);
            if (use_value_ptr && override_constant)
                desc.m_ValuePtr = live + element_index;
        }
        return PROPERTY_RESULT_OK;
    }

    // Resolves the name, checks the type and leaves storing to the callback, which must not be
    // null here, unlike in GetMaterialConstant.
    PropertyResult SetMaterialConstant(dmRender::HMaterial material, HashValue64 name_hash, const PropertyVar& value,
                                       int32_t value_index, CompSetConstantCallback callback, void* user_data)
    {
        HashValue64 constant_id = 0;
        HashValue64* element_ids = 0;
        int32_t element_index = -1;
        uint16_t value_count = 0;
        if (!dmRender::GetMaterialProgramConstantInfo(material, name_hash, &constant_id, &element_ids, &element_index, &value_count))
            return PROPERTY_RESULT_NOT_FOUND;
        // The material may know the constant while it has no location in the program; a write to
        // it is answered as not found.
        if (dmRender::GetMaterialConstantLocation(material, constant_id) == -1)
            return PROPERTY_RESULT_NOT_FOUND;
        if (element_index < 0)
        {
            // A quaternion passes because it carries four floats like a vector.
            if (value.m_Type != PROPERTY_TYPE_VECTOR4 && value.m_Type != PROPERTY_TYPE_QUAT && value.m_Type != PROPERTY_TYPE_MATRIX4)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            return callback(user_data, name_hash, value_index, 0, value);
        }
        if (value.m_Type != PROPERTY_TYPE_NUMBER)
            return PROPERTY_RESULT_TYPE_MISMATCH;
        // The callback receives the address of this local, so it must not keep the pointer after
        // returning.
        const uint32_t element = (uint32_t)element_index;
        return callback(user_data, constant_id, value_index, &element, value);
    }

    PropertyResult GetProperty(PropertyDesc& desc, HashValue64 name_hash, const Vector3& value, const PropVector3& prop)
    {
        desc.m_ReadOnly = prop.m_ReadOnly;
        // No direct pointer is offered, so a change has to go through SetProperty.
        desc.m_ValuePtr = 0;
        if (name_hash == prop.m_Vector || name_hash == prop.m_XY)
        {
            desc.m_ElementIds[0] = prop.m_X;
            desc.m_ElementIds[1] = prop.m_Y;
            // For ".xy" the variant still carries all three components, but the third id is not
            // that of ".z", so z is not named as part of the property.
            desc.m_ElementIds[2] = name_hash == prop.m_XY ? 1 : prop.m_Z;
            desc.m_Variant = PropertyVar(value);
        }
        else if (name_hash == prop.m_X) desc.m_Variant = PropertyVar(value.getX());
        else if (name_hash == prop.m_Y) desc.m_Variant = PropertyVar(value.getY());
        else if (name_hash == prop.m_Z) desc.m_Variant = PropertyVar(value.getZ());
        else return PROPERTY_RESULT_NOT_FOUND;
        return PROPERTY_RESULT_OK;
    }

    PropertyResult GetProperty(PropertyDesc& desc, HashValue64 name_hash, const Vector4& value, const PropVector4& prop)
    {
        desc.m_ReadOnly = prop.m_ReadOnly;
        desc.m_ValuePtr = 0;
        const HashValue64 ids[4] = {prop.m_X, prop.m_Y, prop.m_Z, prop.m_W};
        if (name_hash == prop.m_Vector)
        {
            memcpy(desc.m_ElementIds, ids, sizeof(ids));
            desc.m_Variant = PropertyVar(value);
            return PROPERTY_RESULT_OK;
        }
        for (uint32_t i = 0; i < 4; ++i)
        {
            if (name_hash == ids[i])
            {
                desc.m_Variant = PropertyVar(value.getElem(i));
                return PROPERTY_RESULT_OK;
            }
        }
        return PROPERTY_RESULT_NOT_FOUND;
    }

    static PropertyResult Written(bool read_only)
    {
        return read_only ? PROPERTY_RESULT_UNSUPPORTED_OPERATION : PROPERTY_RESULT_OK;
    }

    PropertyResult SetProperty(HashValue64 name_hash, const PropertyVar& in, Vector3& value, const PropVector3& prop)
    {
        if (name_hash == prop.m_Vector)
        {
            if (in.m_Type != PROPERTY_TYPE_VECTOR3)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            value = Vector3(in.m_V4[0], in.m_V4[1], in.m_V4[2]);
            return Written(prop.m_ReadOnly);
        }
        // Only x and y change and z is kept. A number goes to both: 2 written to (5, 6, 7) gives
        // (2, 2, 7).
        if (name_hash == prop.m_XY)
        {
            if (in.m_Type == PROPERTY_TYPE_VECTOR3)
                value = Vector3(in.m_V4[0], in.m_V4[1], value.getZ());
            else if (in.m_Type == PROPERTY_TYPE_NUMBER)
                value = Vector3((float)in.m_Number, (float)in.m_Number, value.getZ());
            else
                return PROPERTY_RESULT_TYPE_MISMATCH;
            return Written(prop.m_ReadOnly);
        }
        // The order of the ids is the element index used by setElem, so x, y, z must stay at 0, 1,
        // 2.
        const HashValue64 ids[3] = {prop.m_X, prop.m_Y, prop.m_Z};
        for (uint32_t i = 0; i < 3; ++i)
        {
            if (name_hash != ids[i])
                continue;
            if (in.m_Type != PROPERTY_TYPE_NUMBER)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            value.setElem(i, (float)in.m_Number);
            return Written(prop.m_ReadOnly);
        }
        return PROPERTY_RESULT_NOT_FOUND;
    }

    PropertyResult SetProperty(HashValue64 name_hash, const PropertyVar& in, Vector4& value, const PropVector4& prop)
    {
        if (name_hash == prop.m_Vector)
        {
            if (in.m_Type != PROPERTY_TYPE_VECTOR4)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            value = Vector4(in.m_V4[0], in.m_V4[1], in.m_V4[2], in.m_V4[3]);
            return Written(prop.m_ReadOnly);
        }
        // As above, the position in this array is the element number passed to setElem.
        const HashValue64 ids[4] = {prop.m_X, prop.m_Y, prop.m_Z, prop.m_W};
        for (uint32_t i = 0; i < 4; ++i)
        {
            if (name_hash != ids[i])
                continue;
            if (in.m_Type != PROPERTY_TYPE_NUMBER)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            value.setElem(i, (float)in.m_Number);
            return Written(prop.m_ReadOnly);
        }
        return PROPERTY_RESULT_NOT_FOUND;
    }

    uint32_t ResourcePathToRenderResourceType(const char* path)
    {
        // The last dot counts, so "/a.b/c.materialc" is still a material. The comparison is exact
        // and case-sensitive.
        const char* dot = strrchr(path, '.');
        const char* ext = dot ? dot + 1 : "";
        if (strcmp(ext, "materialc") == 0)
            return 1;
        if (strcmp(ext, "render_targetc") == 0)
            return 2;
        if (strcmp(ext, "computec") == 0)
            return 3;
        return 0;
    }

    // All four components are stored whatever the type says; for a type with fewer, the reader has
    // to ignore the rest.
    void SetNodePropertyV4(dmGameObject::SceneNodeProperty& p, const char* name, dmGameObject::SceneNodePropertyType type,
                           const dmVMath::Vector4& v)
    {
        p.m_NameHash = dmHashString64(name);
        p.m_Type = type;
        p.m_Value.m_V4[0] = v.getX();
        p.m_Value.m_V4[1] = v.getY();
        p.m_Value.m_V4[2] = v.getZ();
        p.m_Value.m_V4[3] = v.getW();
    }

    // One boolean, "enabled", read when the iterator is made; bit 0 of the
    // cursor marks it given, bit 1 holds the value.
    static bool NextEnabledProperty(dmGameObject::SceneNodePropertyIterator* it)
    {
        // With the value true the cursor goes from 2 to 3, with false from 0 to 1; either way the
        // second call ends here.
        if (it->m_Next & 1)
            return false;
        it->m_Property.m_NameHash = dmHashString64("enabled");
        it->m_Property.m_Type = dmGameObject::SCENE_NODE_PROPERTY_TYPE_BOOLEAN;
        it->m_Property.m_Value.m_Bool = (it->m_Next & 2) != 0;
        it->m_Next |= 1;
        return true;
    }

    void IterateEnabledProperty(dmGameObject::SceneNodePropertyIterator* it, dmGameObject::SceneNode* node,
                                bool (*is_enabled)(const dmGameObject::SceneNode* node))
    {
        it->m_Node = node;
        // The world is tested before is_enabled runs, so that function can rely on a component
        // node that has one.
        const bool component = node->m_Type == dmGameObject::SCENE_NODE_TYPE_COMPONENT && node->m_ComponentWorld;
        it->m_Next = component && is_enabled(node) ? 2 : 0;
        // Other nodes get no step function, so the caller must test it for null before stepping.
        it->m_FnIterateNext = component ? NextEnabledProperty : 0;
    }
}
