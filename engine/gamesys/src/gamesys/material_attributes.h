#ifndef DM_GAMESYS_MATERIAL_ATTRIBUTES_H
#define DM_GAMESYS_MATERIAL_ATTRIBUTES_H

// Material vertex attributes as component properties: per-component values
// kept in a pool of dynamic records (16 floats each, read by the vertex
// writer in place), and the attribute descriptions a component draws with.

#include <stdint.h>

#include "dlib/object_pool.h"
#include "gameobject/gameobject.h"
#include "graphics/graphics.h"
#include "render/render.h"

namespace dmGameSystem
{
    static const uint16_t INVALID_DYNAMIC_ATTRIBUTE_INDEX = 0xffff;

    struct DynamicAttributeInfo
    {
        struct Info
        {
            HashValue64 m_NameHash;
            float       m_Values[16];
            // The values in a material's own data type when it is not float.
            uint8_t     m_Converted[16 * sizeof(float)];
        };
        Info*   m_Infos;
        uint8_t m_NumInfos;
    };

    typedef dmObjectPool<DynamicAttributeInfo> DynamicAttributePool;

    // The component's resource override of an attribute, if any.
    typedef bool (*CompGetAttributeCallback)(void* user_data, HashValue64 name_hash, const dmGraphics::VertexAttribute** out);

    void InitializeMaterialAttributeInfos(DynamicAttributePool& pool, uint32_t capacity);
    void DestroyMaterialAttributeInfos(DynamicAttributePool& pool);
    void FreeMaterialAttribute(DynamicAttributePool& pool, uint16_t index);

    dmGameObject::PropertyResult GetMaterialAttribute(DynamicAttributePool& pool, uint16_t index, dmRender::HMaterial material,
                                                      HashValue64 name_hash, dmGameObject::PropertyDesc& desc,
                                                      CompGetAttributeCallback callback, void* user_data);
    // The first write allocates the component's slot (its index through 'index').
    dmGameObject::PropertyResult SetMaterialAttribute(DynamicAttributePool& pool, uint16_t* index, dmRender::HMaterial material,
                                                      HashValue64 name_hash, const dmGameObject::PropertyVar& value,
                                                      CompGetAttributeCallback callback, void* user_data);

    // The material's descriptions with the component's values: its dynamic
    // records first, then the description's overrides; unset coordinate
    // spaces take 'default_space'. 'out' must have room for the material's
    // entries. Records are handed over in the entry's own data type, so the
    // vertex layout stays the material's.
    void FillAttributeInfos(DynamicAttributePool* pool, uint16_t index, const dmGraphics::VertexAttribute* overrides,
                            uint32_t override_count, const dmGraphics::VertexAttributeInfos* material_infos,
                            dmGraphics::VertexAttributeInfos* out, dmGraphics::VertexAttribute::CoordinateSpace default_space);

    // Index of the first attribute with the name hash, else 0xFFFFFFFF.
    uint32_t FindAttributeIndex(const dmGraphics::VertexAttribute* attributes, uint32_t count, HashValue64 name_hash);
    // As many values as the attribute's vector type holds, as floats.
    void VertexAttributeToFloats(const dmGraphics::VertexAttribute* attribute, const uint8_t* data, float* out);
}

#endif
