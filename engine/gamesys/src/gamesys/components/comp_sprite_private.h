#ifndef DM_GAMESYS_COMP_SPRITE_PRIVATE_H
#define DM_GAMESYS_COMP_SPRITE_PRIVATE_H

// State of the sprite component shared by its update and its drawing.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/message.h"
#include "dlib/object_pool.h"
#include "gameobject/gameobject.h"
#include "gamesys/comp_private.h"
#include "gamesys/components/comp_sprite_anim_cache.h"
#include "gamesys/components/comp_sprite_geometry.h"
#include "gamesys/gamesys.h"
#include "gamesys/material_attributes.h"
#include "gamesys/resources/res_sprite.h"
#include "render/render.h"

namespace dmGameSystem
{
    enum SpriteFlags : uint16_t
    {
        SPRITE_ENABLED          = 1 << 0,
        SPRITE_FRAME_DIRTY      = 1 << 1,
        SPRITE_FLIP_HORIZONTAL  = 1 << 2,
        SPRITE_FLIP_VERTICAL    = 1 << 3,
        SPRITE_ADDED_TO_UPDATE  = 1 << 4,
        SPRITE_BATCH_DIRTY      = 1 << 5,
        SPRITE_SLICE9           = 1 << 6,
        SPRITE_ANIM_KEY_DIRTY   = 1 << 7,
        SPRITE_PLAYING          = 1 << 8,
        SPRITE_PLAYBACK_SHIFT   = 9,
    };

    struct SpriteOverrides
    {
        MaterialResource*      m_Material;
        dmArray<SpriteTexture> m_Textures;
    };

    struct SpriteComponent
    {
        dmVMath::Matrix4         m_World;
        dmVMath::Point3          m_Position;
        dmVMath::Quat            m_Rotation;
        dmVMath::Vector3         m_Scale;
        dmVMath::Vector3         m_Size;
        dmVMath::Vector4         m_Slice9;
        dmGameObject::HInstance  m_Instance;
        SpriteResource*          m_Resource;
        SpriteOverrides*         m_Overrides;
        CompRenderConstants*     m_RenderConstants;
        dmMessage::URL           m_Listener;
        int                      m_FunctionRef;
        uint32_t                 m_BatchHash;
        uint32_t                 m_AnimationDataKey;
        uint32_t                 m_FrameCount;
        HashValue64              m_CurrentAnimation;
        uint32_t                 m_CurrentAnimationFrame;
        float                    m_AnimSpeed;
        float                    m_AnimTimer;
        float                    m_PlaybackRate;
        float                    m_Pivot[2];
        uint16_t                 m_AnimationIndex;
        uint16_t                 m_ComponentIndex;
        uint16_t                 m_VertexCount;
        uint16_t                 m_IndexCount;
        uint16_t                 m_AttributeIndex; // slot in the world's dynamic attributes
        uint16_t                 m_Flags;
        uint8_t                  m_TextureCount;
        uint8_t                  m_IsQuad; // 0: a trimmed polygon frame
    };

    // One pair of buffers per upload of a frame, so a later draw of the
    // same frame does not overwrite what an earlier one queued.
    struct SpriteBuffers
    {
        dmGraphics::HVertexBuffer m_VertexBuffer;
        dmGraphics::HIndexBuffer  m_IndexBuffer;
    };

    struct SpriteWorld
    {
        dmObjectPool<SpriteComponent>     m_Components;
        DynamicAttributePool              m_DynamicAttributes;
        dmArray<dmVMath::Vector4>         m_BoundingSpheres;
        dmArray<dmRender::RenderObject*>  m_RenderObjects;
        uint32_t                          m_RenderObjectsInUse;
        dmArray<SpriteBuffers>            m_Buffers;
        uint32_t                          m_BufferIndex; // pair of the current upload
        dmArray<uint8_t>                  m_VertexData;
        dmArray<uint8_t>                  m_IndexData;
        uint8_t*                          m_VertexWrite;
        uint8_t*                          m_IndexWrite;
        uint32_t                          m_VertexCount;    // total of the last late update
        uint32_t                          m_IndexCount;
        uint32_t                          m_BaseVertex;
        uint32_t m_LastVertexBytes; // of the last upload: the next frame's first room
        uint32_t m_LastIndexBytes;
        uint8_t                           m_Is16BitIndex : 1;
        uint8_t                           m_ReallocBuffers : 1;
        dmRender::HRenderContext          m_RenderContext;
        SpriteContext*                    m_Context;
        HResourceFactory                  m_Factory;
        SpriteVertices                    m_Vertices; // scratch of the generic writer
        AnimationDataCache                m_AnimationData;
    };

    TextureSetResource* GetTextureSet(const SpriteComponent* component, uint32_t slot);
    MaterialResource* GetMaterial(const SpriteComponent* component);
    dmGameSystemDDF::Playback GetPlayback(const SpriteComponent* component);

    // Flip-book playback; false (logged) when the id is not in the first texture set.
    bool PlayAnimation(SpriteComponent* component, HashValue64 id, float offset, float rate);
    void UpdateCurrentAnimationFrame(SpriteComponent* component);
    // Advances the cursor by dt; true when a once animation reached its end.
    bool AdvanceAnimation(SpriteComponent* component, float dt);

    void UpdateBatchHash(SpriteComponent* component);
    dmGameObject::UpdateResult CompSpriteRender(const dmGameObject::ComponentsRenderParams& params);
    void DeleteSpriteRenderData(SpriteWorld* world);
    void CompSpriteIterProperties(dmGameObject::SceneNodePropertyIterator* it, dmGameObject::SceneNode* node);
}

#endif
