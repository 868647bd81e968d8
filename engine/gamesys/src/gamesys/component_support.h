#ifndef DM_GAMESYS_COMPONENT_SUPPORT_H
#define DM_GAMESYS_COMPONENT_SUPPORT_H

// What component types, the game system's and the extensions', share:
// per-component render-constant overrides, material constants, vector
// values and resources as properties. Main thread.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/hash.h"
#include "dlib/hashtable.h"
#include "gameobject/gameobject.h"
#include "render/render.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    struct PropVector3
    {
        HashValue64 m_Vector;
        HashValue64 m_X, m_Y, m_Z;
        HashValue64 m_XY;
        bool m_ReadOnly;
    };

    struct PropVector4
    {
        HashValue64 m_Vector;
        HashValue64 m_X, m_Y, m_Z, m_W;
        bool m_ReadOnly;
    };

    // "name", "name.x" ... "name.xy"
    PropVector3 MakePropVector3(const char* name, bool read_only);
    PropVector4 MakePropVector4(const char* name, bool read_only);

    struct CompRenderConstants
    {
        dmArray<dmRender::HConstant> m_Constants;
        dmHashTable64<uint64_t> m_Checksums;
        dmRender::HNamedConstantBuffer m_Buffer;
        bool m_Updated;
    };

    CompRenderConstants* CreateRenderConstants();
    void DestroyRenderConstants(CompRenderConstants* constants);
    bool GetRenderConstant(CompRenderConstants* constants, HashValue64 name_hash, dmRender::HConstant* out);
    // Property write of one constant (whole or one element); refused
    // writes are logged and answered with a failure result.
    dmGameObject::PropertyResult SetRenderConstant(CompRenderConstants* constants, dmRender::HMaterial material, HashValue64 name_hash,
                                                   int32_t value_index, const uint32_t* element_index,
                                                   const dmGameObject::PropertyVar& value);
    void SetRenderConstant(CompRenderConstants* constants, HashValue64 name_hash, const dmVMath::Vector4* values, uint32_t count);
    bool ClearRenderConstant(CompRenderConstants* constants, HashValue64 name_hash);
    void HashRenderConstants(CompRenderConstants* constants, HashState32* state);
    bool AreRenderConstantsUpdated(const CompRenderConstants* constants);
    void EnableRenderObjectConstants(dmRender::RenderObject* ro, CompRenderConstants* constants);

    typedef bool (*CompGetConstantCallback)(void* user_data, HashValue64 constant_id, dmRender::HConstant* out);
    typedef dmGameObject::PropertyResult (*CompSetConstantCallback)(void* user_data, HashValue64 constant_id, int32_t value_index,
                                                                    const uint32_t* element_index, const dmGameObject::PropertyVar& value);

    dmGameObject::PropertyResult GetMaterialConstant(dmRender::HMaterial material, HashValue64 name_hash, int32_t value_index,
                                                     dmGameObject::PropertyDesc& desc, bool use_value_ptr, CompGetConstantCallback callback,
                                                     void* user_data);
    // The callback's result is returned, so a refused write reaches the script.
    dmGameObject::PropertyResult SetMaterialConstant(dmRender::HMaterial material, HashValue64 name_hash,
                                                     const dmGameObject::PropertyVar& value, int32_t value_index,
                                                     CompSetConstantCallback callback, void* user_data);

    dmGameObject::PropertyResult GetProperty(dmGameObject::PropertyDesc& desc, HashValue64 name_hash, const dmVMath::Vector3& value,
                                             const PropVector3& prop);
    dmGameObject::PropertyResult GetProperty(dmGameObject::PropertyDesc& desc, HashValue64 name_hash, const dmVMath::Vector4& value,
                                             const PropVector4& prop);
    dmGameObject::PropertyResult SetProperty(HashValue64 name_hash, const dmGameObject::PropertyVar& in, dmVMath::Vector3& value,
                                             const PropVector3& prop);
    dmGameObject::PropertyResult SetProperty(HashValue64 name_hash, const dmGameObject::PropertyVar& in, dmVMath::Vector4& value,
                                             const PropVector4& prop);

    // The resource's path hash as a hash property; -10 when it is unknown.
    dmGameObject::PropertyResult GetResourceProperty(HResourceFactory factory, void* resource, dmGameObject::PropertyDesc& desc);
    // Replaces the resource in the slot by the one the hash value names,
    // which must have one of the extensions.
    dmGameObject::PropertyResult SetResourceProperty(HResourceFactory factory, const dmGameObject::PropertyVar& value,
                                                     const HashValue64* exts, uint32_t ext_count, void** resource_slot);
}

#endif
