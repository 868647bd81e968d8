// Material vertex attributes and their values. Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/material_attributes.h"

#include <stdlib.h>
#include <string.h>

#include "dlib/log.h"
#include "graphics/graphics_vertex.h"

namespace dmGameSystem
{
    using dmGameObject::PropertyResult;
    using dmGameObject::PropertyVar;
    // Lets a component override its material's vertex attributes at run time. A component keeps a
    // 16-bit index into a shared pool, whose slot owns a heap array of records, one per changed
    // attribute, each with its values as floats. A value is looked up in that record first, then
    // in the component's own override, then in the material. The first write makes the record from
    // the current value, reads turn the floats back into properties, and the fill step points the
    // vertex layout at whichever source wins. The index must be freed before the component is
    // dropped.
    typedef dmGraphics::VertexAttribute VA;

    static const uint32_t POOL_GROWTH = 16;
    // Slot numbers are stored in 16 bits, so the pool must stay below that range. Growing from 0
    // in steps of 16 reaches 65520; the next step, 65536, is refused.
    static const uint32_t MAX_POOL_SIZE = 65534;

    static uint32_t ValueCount(VA::VectorType type)
    {
        // Indexed by the enum's number. Entries 5, 6 and 7 are the matrices, with 4, 9 and 16
        // values: the squares of the column lengths 2, 3 and 4 that MatrixColumnLength gets by
        // subtracting 3. A number outside the table counts as 0 values.
        static const uint32_t COUNTS[] = {0, 1, 2, 3, 4, 4, 9, 16};
        return (uint32_t)type < sizeof(COUNTS) / sizeof(COUNTS[0]) ? COUNTS[type] : 0;
    }

    // Column length of a matrix vector type, 0 for the others.
    static uint32_t MatrixColumnLength(VA::VectorType type)
    {
        return type >= VA::VECTOR_TYPE_MAT2 && type <= VA::VECTOR_TYPE_MAT4 ? (uint32_t)type - 3 : 0;
    }

    void InitializeMaterialAttributeInfos(DynamicAttributePool& pool, uint32_t capacity)
    {
        pool.SetCapacity(capacity);
    }

    void DestroyMaterialAttributeInfos(DynamicAttributePool& pool)
    {
        dmArray<DynamicAttributeInfo>& slots = pool.GetRawObjects();
        // Each slot's record array comes from malloc, so it has to be freed here before the slots
        // are dropped.
        for (uint32_t i = 0; i < slots.Size(); ++i)
            free(slots[i].m_Infos);
        slots.SetSize(0);
    }

    // The index comes by value, so the caller must set its own copy to the invalid index
    // afterwards; using the old one would reach a slot that is no longer its own.
    void FreeMaterialAttribute(DynamicAttributePool& pool, uint16_t index)
    {
        if (index == INVALID_DYNAMIC_ATTRIBUTE_INDEX)
            return;
        DynamicAttributeInfo& slot = pool.Get(index);
        // A slot in use holds at least one record, because AcquireRecord makes the slot together
        // with its first one.
        dmAssert(slot.m_NumInfos > 0);
        free(slot.m_Infos);
        slot.m_Infos = 0;
        slot.m_NumInfos = 0;
        pool.Free(index, true);
    }

    uint32_t FindAttributeIndex(const VA* attributes, uint32_t count, HashValue64 name_hash)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            if (attributes[i].m_NameHash == name_hash)
                return i;
        }
        // The not-found value, which FillAttributeInfos tests for; an empty list gives it too.
        return 0xFFFFFFFF;
    }

    // Reads tightly packed values by the attribute's own data and vector type; 'out' needs room
    // for up to 16 floats.
    void VertexAttributeToFloats(const VA* attribute, const uint8_t* data, float* out)
    {
        const uint32_t size = dmGraphics::GetVertexAttributeDataTypeSize(attribute->m_DataType);
        const uint32_t count = ValueCount(attribute->m_VectorType);
        for (uint32_t i = 0; i < count; ++i)
            out[i] = dmGraphics::VertexAttributeDataTypeToFloat(attribute->m_DataType, data + i * size);
    }

    // The pointer leads into the slot's heap array, so it holds until AcquireRecord reallocates
    // that array or the slot is freed.
    static DynamicAttributeInfo::Info* FindRecord(const DynamicAttributePool& pool, uint16_t index, HashValue64 name_hash)
    {
        if (index == INVALID_DYNAMIC_ATTRIBUTE_INDEX)
            return 0;
        DynamicAttributeInfo& slot = const_cast<DynamicAttributePool&>(pool).Get(index);
        for (uint32_t i = 0; i < slot.m_NumInfos; ++i)
        {
            if (slot.m_Infos[i].m_NameHash == name_hash)
                return &slot.m_Infos[i];
        }
        return 0;
    }

    // The current value without a dynamic record: the component's
    // override, else the material's own, as 16 floats.
    static void CurrentValues(const dmRender::MaterialProgramAttributeInfo& info, CompGetAttributeCallback callback, void* user_data,
                              float* out)
    {
        // Values that the source does not supply stay 0.
        memset(out, 0, 16 * sizeof(float));
        const dmGraphics::VertexAttributeInfo& material = *info.m_Attribute;
        const uint32_t material_columns = MatrixColumnLength(material.m_VectorType);
        const VA* given = 0;
        if (callback && callback(user_data, info.m_AttributeNameHash, &given) && given)
        {
            const uint8_t* bytes = 0;
            uint32_t size = 0;
            dmGraphics::GetAttributeValues(*given, &bytes, &size);
            const uint32_t given_columns = MatrixColumnLength(given->m_VectorType);
            // Matrices of different sizes are matched by column and row, not by position in
            // memory. A 2x2 override a b c d for a 3x3 material becomes the columns (a, b, 0), (c,
            // d, 0), (0, 0, 1).
            if (material_columns && given_columns)
            {
                // Expanded to 4x4 first, then laid out with the material's column length.
                float values[16];
                VertexAttributeToFloats(given, bytes, values);
                float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
                for (uint32_t c = 0; c < given_columns; ++c)
                    memcpy(&m[4 * c], &values[c * given_columns], given_columns * sizeof(float));
                for (uint32_t c = 0; c < material_columns; ++c)
                    memcpy(&out[c * material_columns], &m[4 * c], material_columns * sizeof(float));
                return;
            }
            const uint32_t count = ValueCount(material.m_VectorType);
            const uint32_t available = size / dmGraphics::GetVertexAttributeDataTypeSize(material.m_DataType);
            // The smaller count is used, so a short override is not read past its end: 8 bytes of
            // 4-byte floats give a vec4 its first 2 values, and the other 2 stay 0.
            const uint32_t n = available < count ? available : count;
            for (uint32_t i = 0; i < n; ++i)
                out[i] = dmGraphics::VertexAttributeDataTypeToFloat(material.m_DataType,
                                                                    bytes + i * dmGraphics::GetVertexAttributeDataTypeSize(material.m_DataType));
            return;
        }
        if (!info.m_ValuePtr)
            return;
        const uint32_t size = dmGraphics::GetVertexAttributeDataTypeSize(material.m_DataType);
        const uint32_t count = ValueCount(material.m_VectorType);
        for (uint32_t i = 0; i < count; ++i)
            out[i] = dmGraphics::VertexAttributeDataTypeToFloat(material.m_DataType, info.m_ValuePtr + i * size);
    }

    static PropertyVar ValueFromFloats(const dmRender::MaterialProgramAttributeInfo& info, bool element, const float* values)
    {
        // The name asked for was that of one element, so the property is a single number.
        if (element)
            return PropertyVar(values[info.m_ElementIndex]);
        const VA::VectorType type = info.m_Attribute->m_VectorType;
        switch (type)
        {
            case VA::VECTOR_TYPE_SCALAR: return PropertyVar(values[0]);
            // Two values are handed out as a Vector3 with z at 0.
            case VA::VECTOR_TYPE_VEC2:   return PropertyVar(dmVMath::Vector3(values[0], values[1], 0.0f));
            case VA::VECTOR_TYPE_VEC3:   return PropertyVar(dmVMath::Vector3(values[0], values[1], values[2]));
            case VA::VECTOR_TYPE_VEC4:   return PropertyVar(dmVMath::Vector4(values[0], values[1], values[2], values[3]));
            default: break;
        }
        const uint32_t n = MatrixColumnLength(type);
        if (!n)
            return PropertyVar(0.0f);
        // Starting from identity gives the rows and columns beyond a smaller matrix their neutral
        // values.
        dmVMath::Matrix4 m = dmVMath::Matrix4::identity();
        for (uint32_t c = 0; c < n; ++c)
            for (uint32_t r = 0; r < n; ++r)
                m.setElem(c, r, values[c * n + r]);
        return PropertyVar(m);
    }

    PropertyResult GetMaterialAttribute(DynamicAttributePool& pool, uint16_t index, dmRender::HMaterial material, HashValue64 name_hash,
                                        dmGameObject::PropertyDesc& desc, CompGetAttributeCallback callback, void* user_data)
    {
        dmRender::MaterialProgramAttributeInfo info;
        if (!dmRender::GetMaterialProgramAttributeInfo(material, name_hash, &info))
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        memcpy(desc.m_ElementIds, info.m_ElementIds, sizeof(desc.m_ElementIds));
        // The material answers to the attribute's name and to those of its elements. Records are
        // keyed by the attribute's name, so an element and the whole share one record.
        const bool element = name_hash != info.m_AttributeNameHash;
        if (const DynamicAttributeInfo::Info* record = FindRecord(pool, index, info.m_AttributeNameHash))
        {
            desc.m_Variant = ValueFromFloats(info, element, record->m_Values);
            return dmGameObject::PROPERTY_RESULT_OK;
        }
        float values[16];
        CurrentValues(info, callback, user_data, values);
        desc.m_Variant = ValueFromFloats(info, element, values);
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    // The component's record of the attribute, made (from the current value) when missing.
    static DynamicAttributeInfo::Info* AcquireRecord(DynamicAttributePool& pool, uint16_t* index,
                                                     const dmRender::MaterialProgramAttributeInfo& info,
                                                     CompGetAttributeCallback callback, void* user_data)
    {
        if (DynamicAttributeInfo::Info* record = FindRecord(pool, *index, info.m_AttributeNameHash))
            return record;
        // Two cases follow: a component without a slot gets one with a single record, and one that
        // has a slot gets its array extended by one.
        DynamicAttributeInfo::Info* record = 0;
        if (*index == INVALID_DYNAMIC_ATTRIBUTE_INDEX)
        {
            if (pool.Full())
            {
                const uint32_t capacity = pool.Capacity() + POOL_GROWTH;
                if (capacity > MAX_POOL_SIZE)
                {
                    dmLogError("Unable to allocate dynamic attributes, max dynamic attribute limit reached (%d).", 65535);
                    return 0;
                }
                pool.SetCapacity(capacity);
            }
            const uint32_t slot_index = pool.Alloc();
            // The reference is taken after the pool has grown, since growing can move the slots.
            // The record arrays are separate allocations and stay where they are.
            DynamicAttributeInfo& slot = pool.Get(slot_index);
            slot.m_Infos = (DynamicAttributeInfo::Info*)malloc(sizeof(DynamicAttributeInfo::Info));
            slot.m_NumInfos = 1;
            record = &slot.m_Infos[0];
            *index = (uint16_t)slot_index;
        }
        else
        {
            DynamicAttributeInfo& slot = pool.Get(*index);
            // A component holds at most 255 records; at the limit its existing ones are left as
            // they are.
            if (slot.m_NumInfos == 0xff)
            {
                dmLogError("Unable to allocate dynamic attributes, max dynamic attribute limit reached (%d).", 0xff);
                return 0;
            }
            // The array may move, so record pointers and value pointers handed out earlier for
            // this component are stale after this.
            slot.m_Infos = (DynamicAttributeInfo::Info*)realloc(slot.m_Infos, (slot.m_NumInfos + 1) * sizeof(DynamicAttributeInfo::Info));
            record = &slot.m_Infos[slot.m_NumInfos++];
        }
        record->m_NameHash = info.m_AttributeNameHash;
        // Starting from the current value means that a write to one element leaves the others as
        // they were, instead of resetting them to 0.
        CurrentValues(info, callback, user_data, record->m_Values);
        return record;
    }

    PropertyResult SetMaterialAttribute(DynamicAttributePool& pool, uint16_t* index, dmRender::HMaterial material, HashValue64 name_hash,
                                        const PropertyVar& value, CompGetAttributeCallback callback, void* user_data)
    {
        dmRender::MaterialProgramAttributeInfo info;
        if (!dmRender::GetMaterialProgramAttributeInfo(material, name_hash, &info))
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        const bool element = name_hash != info.m_AttributeNameHash;
        const uint32_t n = MatrixColumnLength(info.m_Attribute->m_VectorType);
        if (n)
        {
            // A matrix is set as a whole and from a Matrix4, whatever its size; its elements
            // cannot be set one by one.
            if (element || value.m_Type != dmGameObject::PROPERTY_TYPE_MATRIX4)
                return dmGameObject::PROPERTY_RESULT_UNSUPPORTED_TYPE;
        }
        else if (element ? value.m_Type != dmGameObject::PROPERTY_TYPE_NUMBER
                         : (value.m_Type != dmGameObject::PROPERTY_TYPE_NUMBER && value.m_Type != dmGameObject::PROPERTY_TYPE_VECTOR3 &&
                            value.m_Type != dmGameObject::PROPERTY_TYPE_VECTOR4))
        {
            return dmGameObject::PROPERTY_RESULT_UNSUPPORTED_TYPE;
        }

        // The type was checked first, so a refused value makes no record. A null here means that a
        // limit was reached, and '*index' is then unchanged.
        DynamicAttributeInfo::Info* record = AcquireRecord(pool, index, info, callback, user_data);
        if (!record)
            return dmGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE;
        if (element)
            record->m_Values[info.m_ElementIndex] = (float)value.m_Number;
        else if (value.m_Type == dmGameObject::PROPERTY_TYPE_NUMBER)
            record->m_Values[0] = (float)value.m_Number;
        else if (n)
        {
            // The source columns are 4 floats apart, the record's are n apart: for a 3x3 matrix,
            // column 2 goes from m_M4[8] to m_Values[6].
            for (uint32_t c = 0; c < n; ++c)
                memcpy(&record->m_Values[c * n], &value.m_M4[4 * c], n * sizeof(float));
        }
        else
            memcpy(record->m_Values, value.m_V4, 4 * sizeof(float));
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    // Value pointers in 'out' are borrowed from the records, the overrides or the material, so
    // 'out' must be used before any of these is changed or freed. 'out' needs room for as many
    // entries as the material has.
    void FillAttributeInfos(DynamicAttributePool* pool, uint16_t index, const VA* overrides, uint32_t override_count,
                            const dmGraphics::VertexAttributeInfos* material_infos, dmGraphics::VertexAttributeInfos* out,
                            VA::CoordinateSpace default_space)
    {
        memcpy(out->m_Infos, material_infos->m_Infos, material_infos->m_NumInfos * sizeof(dmGraphics::VertexAttributeInfo));
        out->m_NumInfos = material_infos->m_NumInfos;
        out->m_VertexStride = material_infos->m_VertexStride;
        for (uint32_t i = 0; i < out->m_NumInfos; ++i)
        {
            dmGraphics::VertexAttributeInfo& entry = out->m_Infos[i];
            // Just the copy is resolved; the material's entry keeps its default marker for other
            // component types.
            if (entry.m_CoordinateSpace == VA::COORDINATE_SPACE_DEFAULT)
                entry.m_CoordinateSpace = default_space;
            if (pool)
            {
                if (DynamicAttributeInfo::Info* record = FindRecord(*pool, index, entry.m_NameHash))
                {
                    // A record is already laid out in the material's shape, so its value type is
                    // the declared one.
                    entry.m_ValueVectorType = entry.m_VectorType;
                    entry.m_ValuePtr = (const uint8_t*)record->m_Values;
                    // Float attributes point straight at the record. Other types need a packed
                    // copy, kept inside the record so that it outlives this call; it is rebuilt on
                    // each fill and does not follow later writes until then.
                    if (entry.m_DataType != VA::DATA_TYPE_FLOAT)
                    {
                        uint8_t* write = record->m_Converted;
                        const uint32_t count = ValueCount(entry.m_VectorType);
                        for (uint32_t v = 0; v < count && write; ++v)
                            write = dmGraphics::WriteVertexAttributeFromFloat(write, record->m_Values[v], entry.m_DataType);
                        entry.m_ValuePtr = record->m_Converted;
                    }
                    // A record wins over the component's override, which is therefore not looked
                    // up.
                    continue;
                }
            }
            const uint32_t k = FindAttributeIndex(overrides, override_count, entry.m_NameHash);
            if (k != 0xFFFFFFFF)
            {
                const uint8_t* bytes = 0;
                uint32_t size = 0;
                dmGraphics::GetAttributeValues(overrides[k], &bytes, &size);
                // The override's bytes are passed on unconverted, so its own vector type goes with
                // them and may differ from the declared one. Without an override the material's
                // value stays.
                entry.m_ValueVectorType = overrides[k].m_VectorType;
                entry.m_ValuePtr = bytes;
            }
        }
    }
}
