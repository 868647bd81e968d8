#ifndef DM_GAMESYS_H
#define DM_GAMESYS_H

// The game system: the contexts the engine fills from the project
// settings, and the registration of its resource and component types.

#include <stdint.h>

#include "dlib/hash.h"
#include "gameobject/gameobject.h"
#include "resource/resource.h"

namespace dmRender { struct RenderContext; }
namespace dmInput { struct Context; }
namespace dmScript { struct Context; }

namespace dmGameSystem
{
    enum PhysicsType : uint32_t
    {
        PHYSICS_TYPE_NONE = 0,
        PHYSICS_TYPE_2D   = 1,
        PHYSICS_TYPE_3D   = 2,
    };

    struct PhysicsContext
    {
        uint32_t    m_MaxCollisionCount;
        uint32_t    m_MaxCollisionObjectCount;
        uint32_t    m_MaxContactPointCount;
        uint8_t     m_Debug : 1;
        uint8_t     m_UseFixedTimestep : 1;
        uint32_t    m_MaxFixedTimesteps;
        uint32_t    m_VelocityIterations;
        uint32_t    m_PositionIterations;
        uint32_t    m_SubStepCount;
        PhysicsType m_PhysicsType;
        void*       m_Context; // the back end's context; null with the null back end
    };

    // The most components a sprite, label or mesh world holds (the count
    // settings' bound): their records, hundreds of bytes each, fit in a
    // 32-bit address space at this count.
    const uint32_t MAX_COMPONENT_POOL_COUNT = 1u << 20;

    struct SpriteContext
    {
        void*            m_RenderContext;
        ResourceFactory* m_Factory;
        uint32_t         m_MaxSpriteCount;
        uint8_t          m_Subpixels : 1;
    };

    // Every collection reserves this many proxy slots.
    const uint32_t MAX_COLLECTION_PROXY_COUNT = 0xFFFF;

    struct CollectionProxyContext
    {
        ResourceFactory* m_Factory;
        uint32_t         m_MaxCollectionProxyCount;
        // An asynchronous load finishes in the first frame that updates it
        // (under a fixed frame clock, so that the frame a level shows in
        // does not hang on the loader's speed).
        uint8_t m_LoadsFinishInTheirFrame : 1;
    };

    struct FactoryContext
    {
        ResourceFactory*   m_Factory;
        dmScript::Context* m_ScriptContext;
        uint32_t           m_MaxFactoryCount;
    };

    struct CollectionFactoryContext
    {
        ResourceFactory*   m_Factory;
        dmScript::Context* m_ScriptContext;
        uint32_t           m_MaxCollectionFactoryCount;
    };

    struct ModelContext
    {
        void*            m_RenderContext;
        ResourceFactory* m_Factory;
        uint32_t         m_MaxModelCount;
        uint16_t         m_MaxBoneMatrixTextureWidth;
        uint16_t         m_MaxBoneMatrixTextureHeight;
    };

    struct LabelContext
    {
        void*    m_RenderContext;
        uint32_t m_MaxLabelCount;
        uint32_t m_ComponentIndex; // the label type's index, set by each new world
        uint8_t  m_Subpixels : 1;
    };

    extern const HashValue64 COLLECTION_FACTORY_EXT_HASH;
    extern const HashValue64 COLLISION_OBJECT_EXT_HASH;
    extern const HashValue64 FACTORY_EXT_HASH;
    extern const HashValue64 FONT_EXT_HASH;
    extern const HashValue64 MATERIAL_EXT_HASH;
    extern const HashValue64 BUFFER_EXT_HASH;
    extern const HashValue64 MODEL_EXT_HASH;
    extern const HashValue64 TEXTURE_EXT_HASH;
    extern const HashValue64 TEXTURE_SET_EXT_HASH;
    extern const HashValue64 TILE_MAP_EXT_HASH;
    extern const HashValue64 RENDER_TARGET_EXT_HASH;
    extern const HashValue64 COLLECTION_PROXY_EXT_HASH;
    extern const HashValue64 PROP_FONT;
    extern const HashValue64 PROP_FONTS;
    extern const HashValue64 PROP_IMAGE;
    extern const HashValue64 PROP_MATERIAL;
    extern const HashValue64 PROP_MATERIALS;
    extern const HashValue64 PROP_TEXTURE[16];
    extern const HashValue64 PROP_TEXTURES;
    extern const HashValue64 PROP_TILE_SOURCE;
    extern const HashValue64 PROP_ANIMATION;

    // Registers the resource types of the game system's table in order;
    // stops at the first failure and returns its result.
    dmResource::Result RegisterResourceTypes(HResourceFactory factory, dmRender::RenderContext* render_context,
                                             dmInput::Context* input_context, PhysicsContext* physics_context,
                                             ModelContext* model_context);

    // Registers the built-in component types; -1000 when a resource type
    // they need is missing.
    int32_t RegisterComponentTypes(HResourceFactory factory, dmGameObject::HRegister regist,
                                   dmRender::RenderContext* render_context, PhysicsContext* physics_context,
                                   SpriteContext* sprite_context, CollectionProxyContext* collection_proxy_context,
                                   FactoryContext* factory_context, CollectionFactoryContext* collection_factory_context,
                                   ModelContext* model_context, LabelContext* label_context);
}

#endif
