#ifndef DM_PARTICLE_H
#define DM_PARTICLE_H

// The particle runtime: prototypes built from particle effect messages,
// instances of them with their emitters, the per-frame simulation and the
// quads handed to the renderer. It knows nothing of game objects or GUI
// nodes; its owner places, starts, updates and draws its instances.

#include <stdint.h>

#include "dlib/hash.h"
#include "dlib/vmath.h"
#include "graphics/graphics.h"

namespace dmParticleDDF
{
    struct ParticleFX;
    struct SplinePoint;
}

namespace dmParticle
{
    struct Context;
    struct Prototype;

    typedef Context*   HContext;
    typedef Prototype* HPrototype;
    // Low 16 bits: slot of the context's instance table; high 16 bits: version.
    typedef uint32_t   HInstance;

    const HInstance INVALID_INSTANCE = 0;

    // Project-settings keys; the owner reads them and sizes its contexts.
    extern const char* const MAX_INSTANCE_COUNT_KEY;     // "particle_fx.max_count"
    extern const char* const MAX_EMITTER_COUNT_KEY;      // "particle_fx.max_emitter_count"
    extern const char* const MAX_PARTICLE_GPU_COUNT_KEY; // "particle_fx.max_particle_count"
    extern const char* const MAX_PARTICLE_CPU_COUNT_KEY; // "particle_fx.max_particle_buffer_count"

    enum EmitterState
    {
        EMITTER_STATE_SLEEPING  = 0,
        EMITTER_STATE_PRESPAWN  = 1,
        EMITTER_STATE_SPAWNING  = 2,
        EMITTER_STATE_POSTSPAWN = 3,
    };

    // A flip-book animation as delivered by the owner's fetch callback.
    struct AnimationData
    {
        void*           m_Texture;
        const float*    m_TexCoords;    // 8 floats per image (u, v of corners 0-3), by frame index
        const float*    m_TexDims;      // 2 floats per frame number (width, height); may be null
        const uint32_t* m_PageIndices;  // per image, by frame index
        const uint32_t* m_FrameIndices; // frame number -> image; null: the frame number is the image
        uint32_t        m_Playback;     // texture-set playback numbering
        uint32_t        m_TileWidth;
        uint32_t        m_TileHeight;
        uint32_t        m_StartTile;    // frames start .. end - 1
        uint32_t        m_EndTile;
        uint32_t        m_FPS;
        uint32_t        m_HFlip;
        uint32_t        m_VFlip;
        uint32_t        m_StructSize;   // set to sizeof(AnimationData) by the callback
    };

    struct FetchResourcesParams
    {
        HContext    m_Context;
        HInstance   m_Instance;
        HashValue64 m_Animation;
        uint32_t    m_EmitterIndex;
        void*       m_Material;   // the prototype's material of the emitter
        void*       m_TileSource; // the prototype's texture set of the emitter
    };

    struct FetchResourcesData
    {
        AnimationData m_AnimationData;
        void*         m_Material;
    };

    enum FetchResourcesResult
    {
        FETCH_RESOURCES_OK        = 0,
        FETCH_RESOURCES_NOT_FOUND = -1,
        FETCH_RESOURCES_ERROR     = -1000,
    };

    typedef FetchResourcesResult (*FetchResourcesCallback)(const FetchResourcesParams* params, FetchResourcesData* data);

    // Called with the number of emitters still awake after the change.
    typedef void (*EmitterStateChanged)(uint32_t num_awake_emitters, HashValue64 emitter_id, EmitterState state,
                                        void* user_data);

    typedef void (*EmitterStateChangedUserDataRelease)(void* user_data);

    // The callback is installed only with non-null user data; the instance
    // then owns the user data and releases it, with the release function
    // when one is given, else with free().
    struct EmitterStateChangedData
    {
        EmitterStateChangedData() : m_StateChangedCallback(0), m_UserData(0), m_ReleaseUserData(0) {}
        EmitterStateChanged                m_StateChangedCallback;
        void*                              m_UserData;
        EmitterStateChangedUserDataRelease m_ReleaseUserData;
    };

    struct RenderConstant
    {
        HashValue64      m_NameHash;
        dmVMath::Matrix4 m_Value; // a vector constant is the first column
        bool             m_IsMatrix4;
    };

    // What an owner batches and culls with; rewritten every frame.
    struct EmitterRenderData
    {
        dmVMath::Matrix4                     m_Transform;
        dmVMath::Point3                      m_BoundsCenter;
        RenderConstant*                      m_RenderConstants;
        const dmGraphics::VertexAttribute*   m_Attributes;
        void*                                m_Material;
        void*                                m_Texture;
        HInstance                            m_Instance;
        uint32_t                             m_EmitterIndex;
        uint32_t                             m_MixedHash;            // render hash
        uint32_t                             m_MixedHashNoMaterial;  // render hash without material
        uint32_t                             m_NumRenderConstants;
        uint32_t                             m_NumAttributes;
        float                                m_BoundingRadiusSquared;
        uint32_t                             m_BlendMode;
    };

    enum GenerateVertexDataResult
    {
        GENERATE_VERTEX_DATA_OK                     = 0,
        GENERATE_VERTEX_DATA_INVALID_INSTANCE       = 1,
        GENERATE_VERTEX_DATA_MAX_PARTICLES_EXCEEDED = 2,
    };

    const char* ResultToString(GenerateVertexDataResult result);

    typedef void (*RenderLineCallback)(void* user_context, const dmVMath::Point3& start, const dmVMath::Point3& end,
                                       const dmVMath::Vector4& color);

    // The clock emitters are seeded from, in microseconds (with a counter of
    // the context): the wall clock unless the program sets the clock it
    // runs on; null sets the wall clock back. Set before contexts are used.
    typedef uint64_t (*FSeedClock)();
    void SetSeedClock(FSeedClock clock);

    // Contexts; the most instances one holds (they are indexed in 16 bits).
    const uint32_t MAX_INSTANCE_COUNT = 0xFFFF;
    HContext CreateContext(uint32_t max_instance_count, uint32_t max_particle_count);
    // Destroys the instances left behind (with a warning naming their count).
    void     DestroyContext(HContext context);
    uint32_t GetContextMaxParticleCount(HContext context);

    // Instances. A handle of 0 is ignored silently; a stale handle logs
    // "Stale instance handle"; both give the neutral result.
    HInstance CreateInstance(HContext context, HPrototype prototype, EmitterStateChangedData* data);
    void      DestroyInstance(HContext context, HInstance instance);
    void      StartInstance(HContext context, HInstance instance);
    void      StopInstance(HContext context, HInstance instance, bool clear_particles);
    void      RetireInstance(HContext context, HInstance instance);
    void      ReloadInstance(HContext context, HInstance instance, bool replay);

    void SetPosition(HContext context, HInstance instance, const dmVMath::Point3& position);
    void SetRotation(HContext context, HInstance instance, const dmVMath::Quat& rotation);
    void SetScale(HContext context, HInstance instance, float scale);

    bool     IsSleeping(HContext context, HInstance instance);
    uint32_t GetParticleCount(HContext context, HInstance instance, uint32_t emitter_index);
    uint32_t GetInstanceEmitterCount(HContext context, HInstance instance);
    void     SetInstanceUserData(HContext context, HInstance instance, void* user_data);
    void*    GetInstanceUserData(HContext context, HInstance instance);
    uint32_t GetEmitterVertexCount(HContext context, HInstance instance, uint32_t emitter_index);
    // Bytes for that many particles: 6 vertices each.
    uint32_t GetVertexBufferSize(uint32_t particle_count, uint32_t vertex_size);

    // The frame step; fetch may be null.
    void Update(HContext context, float dt, FetchResourcesCallback fetch);
    void UpdateRenderData(HContext context, HInstance instance, uint32_t emitter_index, float dt);
    void GetEmitterRenderData(HContext context, HInstance instance, uint32_t emitter_index, EmitterRenderData** data);

    // Writes quads at *vertex_offset (bytes) and advances it.
    GenerateVertexDataResult GenerateVertexData(HContext context, HInstance instance, uint32_t emitter_index,
                                                const dmGraphics::VertexAttributeInfos& layout,
                                                const dmVMath::Vector4& tint, void* buffer, uint32_t buffer_size,
                                                uint32_t* vertex_offset);
    GenerateVertexDataResult GenerateVertexDataPartial(HContext context, HInstance instance, uint32_t emitter_index,
                                                       uint32_t first_particle, uint32_t particle_count,
                                                       const dmGraphics::VertexAttributeInfos& layout,
                                                       const dmVMath::Vector4& tint, void* buffer,
                                                       uint32_t buffer_size, uint32_t* vertex_offset);

    void SetRenderConstant(HContext context, HInstance instance, HashValue64 emitter_id, HashValue64 name_hash,
                           const dmVMath::Vector4& value);
    void SetRenderConstantM4(HContext context, HInstance instance, HashValue64 emitter_id, HashValue64 name_hash,
                             const dmVMath::Matrix4& value);
    void ResetRenderConstant(HContext context, HInstance instance, HashValue64 emitter_id, HashValue64 name_hash);
    void ReHash(HContext context, HInstance instance);

    void DebugRender(HContext context, void* user_context, RenderLineCallback draw_line);

    // Prototypes. The prototype owns the message, whose enumerations must be
    // in range (the loader keeps any number; AreEnumsInRange logs the first
    // that is not).
    bool       AreEnumsInRange(const dmParticleDDF::ParticleFX* message);
    HPrototype NewPrototypeFromDDF(dmParticleDDF::ParticleFX* message);
    // False (prototype unchanged) when the bytes are no particle effect.
    bool       ReloadPrototype(HPrototype prototype, const void* buffer, uint32_t buffer_size);
    // Trades the messages and emitters (with their resources) of a and b.
    void       SwapPrototypes(HPrototype a, HPrototype b);
    // Frees the prototype and its message; its resources are the owner's.
    void       DeletePrototype(HPrototype prototype);

    uint32_t    GetEmitterCount(HPrototype prototype);
    const char* GetMaterialPath(HPrototype prototype, uint32_t emitter_index);
    const char* GetTileSourcePath(HPrototype prototype, uint32_t emitter_index);
    void*       GetMaterial(HPrototype prototype, uint32_t emitter_index);
    void        SetMaterial(HPrototype prototype, uint32_t emitter_index, void* material);
    void*       GetTileSource(HPrototype prototype, uint32_t emitter_index);
    void        SetTileSource(HPrototype prototype, uint32_t emitter_index, void* tile_source);
    HashValue64 GetAnimation(HPrototype prototype, uint32_t emitter_index);
    // 0xFFFFFFFF when no emitter has that id.
    uint32_t    GetEmitterIndexFromId(HPrototype prototype, HashValue64 emitter_id);

    // The spline through the points at x.
    float GetY(const dmParticleDDF::SplinePoint* points, uint32_t count, float x);
}

#endif
