/*
 * Turns scene content into graphics calls in two stages, both held by one render context.
 * Producers first fill RenderListEntry records and submit them along with a dispatch index;
 * DrawRenderList then takes a predicate, an optional constant buffer, a frustum and a sort order,
 * and selected entries reach the dispatch callbacks as runs of indices. Those callbacks can queue
 * RenderObject records with AddToRender, and Draw works on that queue with a predicate and
 * constants of its own. Materials tie the stages together: their tags give the list key carried by
 * entries, and their program supplies the constants, samplers and vertex attributes that render
 * objects need. Handles are mostly raw pointers paired with New and Delete functions, so callers
 * manage lifetimes by hand.
 */
#ifndef DM_RENDER_H
#define DM_RENDER_H

// The rendering core: the render context with its draw list and render
// objects, shader constants and named constant buffers, materials, the
// per-frame render list with culling, sorting and dispatch, draw execution,
// the command buffer, cameras, and render scripts with the "render" and
// "camera" Lua modules. Main thread only.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/hash.h"
#include "dlib/hashtable.h"
#include "dlib/intersection.h"
#include "dlib/message.h"
#include "dlib/vmath.h"
#include "graphics/graphics.h"
#include "render/material_ddf.h"
#include "render/render_ddf.h"
#include "script/lua_source_ddf.h"
#include "script/script.h"

namespace dmRender
{
    // Success is zero and failures are negative, so a plain truth test is true on failure.
    // RenderScriptResult further down uses 1 for success, so the two must not be tested the same
    // way.
    enum Result
    {
        RESULT_OK                 = 0,
        RESULT_INVALID_CONTEXT    = -1,
        RESULT_OUT_OF_RESOURCES   = -2,
        RESULT_BUFFER_IS_FULL     = -3,
        RESULT_INVALID_PARAMETER  = -4,
        RESULT_TYPE_MISMATCH      = -5,
    };

    const char* ResultToString(Result result);

    struct RenderContext;
    struct Material;
    struct Predicate;
    struct NamedConstantBuffer;
    struct Constant;
    struct RenderScript;
    struct RenderListEntry;
    struct RenderScriptInstance;
    struct ComputeProgram;
    struct FontMap;

    typedef RenderContext*        HRenderContext;
    typedef Material*             HMaterial;
    typedef Predicate*            HPredicate;
    typedef NamedConstantBuffer*  HNamedConstantBuffer;
    typedef Constant*             HConstant;
    typedef RenderScript*         HRenderScript;
    typedef RenderScriptInstance* HRenderScriptInstance;
    typedef ComputeProgram*       HComputeProgram;
    // Unlike the pointer handles around it, a camera handle is a plain integer. It means nothing
    // without the render context, which is why the camera functions take both, and the compiler
    // accepts any uint32_t in its place.
    typedef uint32_t              HRenderCamera;
    typedef struct FontMap*       HFontMap;

    // Constant types come straight from the generated material format, so values loaded from a
    // material description need no conversion before they reach the constant functions below.
    typedef dmRenderDDF::MaterialDesc::ConstantType ConstantType;

    static const uint32_t MAX_TEXTURE_COUNT       = 16;
    // Sizes the fixed array in MaterialTagList. A longer tag set does not fit there, so raising
    // the limit makes every copy of that struct larger by 8 bytes a tag.
    static const uint32_t MAX_MATERIAL_TAG_COUNT  = 32;
    // Sizes the tag array in Predicate, separately from the material limit. Both are 32 now, but
    // code that copies between the two structs must bound itself by the destination's own
    // constant.
    static const uint32_t MAX_PREDICATE_TAG_COUNT = 32;
    // Dispatch indices fit a uint8_t, and 255 of them means 0 to 254 are usable. Raising this
    // count would make a real index collide with INVALID_DISPATCH.
    static const uint32_t MAX_DISPATCH_COUNT      = 255;
    // One past the last usable index, and still the largest value that the 8-bit m_Dispatch field
    // of RenderListEntry can hold without truncation.
    static const uint8_t  INVALID_DISPATCH        = 255;

    extern const char* RENDER_SOCKET_NAME;

    // These names are compared as 64-bit hashes rather than strings. They are only declared here
    // and are not const, so their values are not compile-time constants: they cannot be used as
    // case labels, and a static initializer in another source file should not rely on them being
    // set yet.
    extern HashValue64 VERTEX_STREAM_POSITION;
    extern HashValue64 VERTEX_STREAM_NORMAL;
    extern HashValue64 VERTEX_STREAM_TANGENT;
    extern HashValue64 VERTEX_STREAM_COLOR;
    extern HashValue64 VERTEX_STREAM_TEXCOORD0;
    extern HashValue64 VERTEX_STREAM_TEXCOORD1;
    extern HashValue64 VERTEX_STREAM_PAGE_INDEX;
    extern HashValue64 VERTEX_STREAM_WORLD_MATRIX;
    extern HashValue64 VERTEX_STREAM_NORMAL_MATRIX;
    extern HashValue64 VERTEX_STREAM_BONE_WEIGHTS;
    extern HashValue64 VERTEX_STREAM_BONE_INDICES;
    extern HashValue64 VERTEX_STREAM_ANIMATION_DATA;
    extern HashValue64 VERTEX_STREAM_TEXTURE_TRANSFORM_2D;
    extern HashValue64 VERTEX_STREAM_MORPH_TARGET_WEIGHTS;
    extern HashValue64 SAMPLER_POSE_MATRIX_CACHE;
    extern HashValue64 SAMPLER_MORPH_TARGETS;
    extern HashValue64 CONSTANT_MORPH_TARGETS_WEIGHTS;

    // -- Render context and render objects --

    // The most characters and font batches a text context is made for: a
    // character takes about 200 bytes of vertices and indices and a batch a
    // render object and its constants, and both fit a 32-bit address space.
    const uint32_t MAX_TEXT_CHARACTER_COUNT = 1u << 20;
    // This is 65535, the largest value 16 bits can hold. For the character limit above, 1048576
    // characters at about 200 bytes come to roughly 210 million bytes, well inside the 4 GiB of a
    // 32-bit address space.
    const uint32_t MAX_FONT_BATCH_COUNT = 0xFFFF;

    // Bundles the settings that NewRenderContext takes by const reference. The constructor is
    // defined elsewhere, so a new field has to be given its default there too or it starts out
    // indeterminate.
    struct RenderContextParams
    {
        RenderContextParams();

        dmScript::HContext m_ScriptContext;
        HFontMap           m_SystemFontMap;
        void*              m_ShaderProgramDesc;       // debug renderer program, serialized
        uint32_t           m_MaxRenderTypes;          // not read
        uint32_t           m_MaxInstances;            // capacity of the draw list
        uint32_t           m_MaxRenderTargets;        // not read
        // Byte length that goes with m_ShaderProgramDesc. The description is passed as a void
        // pointer, so its extent cannot be found from the pointer and the two fields must be set
        // together.
        uint32_t           m_ShaderProgramDescSize;
        uint32_t           m_MaxCharacters;
        uint32_t           m_MaxBatches;
        uint32_t           m_CommandBufferSize;
        uint32_t           m_MaxDebugVertexCount;
    };

    // Stencil state carried by value inside a render object, with separate compare functions and
    // operations for front and back faces but one shared reference value and pair of masks.
    struct StencilTestParams
    {
        StencilTestParams();
        // Callable at any time, unlike the constructor, so that an existing object can be
        // reinitialized when it is reused for another draw.
        void Init();

        struct
        {
            dmGraphics::CompareFunc m_Func;
            dmGraphics::StencilOp   m_OpSFail;
            dmGraphics::StencilOp   m_OpDPFail;
            // Both faces share one unnamed struct type, so m_Back = m_Front is a valid way to copy
            // the whole face state.
            dmGraphics::StencilOp   m_OpDPPass;
        } m_Front, m_Back;
        uint8_t m_Ref;
        uint8_t m_RefMask;
        uint8_t m_BufferMask;
        // Four bits hold 0 to 15; a wider mask such as 0xFF is cut to 15 on assignment. With the
        // two flags after it, 6 bits of a single byte are used.
        uint8_t m_ColorBufferMask        : 4;
        uint8_t m_ClearBuffer            : 1;
        uint8_t m_SeparateFaceStates     : 1;
    };

    // Bounds the three parallel arrays in RenderObject. Buffers, declarations and offsets with the
    // same index belong together, so a loop over one of them must stop at this count for the
    // others as well.
    static const uint32_t MAX_VERTEX_BUFFER_COUNT = 3;

    // One draw call's worth of state: geometry, material, textures, transforms and optional state
    // overrides. It refers to buffers, textures and constants by handle and has no destructor
    // declared, so destroying a render object does not release what it points to.
    struct RenderObject
    {
        RenderObject();
        // Gives recycled objects a way back to their initial state. A new field needs a value here
        // as well as in the constructor, or a reused object could carry over what the previous
        // draw left in it.
        void Init();

        // A pointer to a constant buffer, not a copy of its values. Copying a render object
        // therefore makes both copies share one buffer, and a later change to that buffer shows
        // through both.
        HNamedConstantBuffer              m_ConstantBuffer;
        dmVMath::Matrix4                  m_WorldTransform;
        dmVMath::Matrix4                  m_TextureTransform;
        dmGraphics::HVertexBuffer         m_VertexBuffers[MAX_VERTEX_BUFFER_COUNT];
        dmGraphics::HVertexDeclaration    m_VertexDeclarations[MAX_VERTEX_BUFFER_COUNT];
        dmGraphics::HIndexBuffer          m_IndexBuffer;
        HMaterial                         m_Material;
        dmGraphics::HTexture              m_Textures[MAX_TEXTURE_COUNT];
        dmGraphics::PrimitiveType         m_PrimitiveType;
        dmGraphics::Type                  m_IndexType;
        dmGraphics::BlendFactor           m_SourceBlendFactor;
        dmGraphics::BlendFactor           m_DestinationBlendFactor;
        dmGraphics::FaceWinding           m_FaceWinding;
        StencilTestParams                 m_StencilTestParams;
        // Offsets are kept per buffer slot, so streams packed into different places of shared
        // buffers can be combined in one draw. Index 1 here goes with index 1 of m_VertexBuffers
        // and m_VertexDeclarations.
        uint32_t                          m_VertexBufferOffsets[MAX_VERTEX_BUFFER_COUNT];
        uint32_t                          m_VertexStart;
        uint32_t                          m_VertexCount;
        uint32_t                          m_InstanceCount;
        // The three one-bit flags go with the blend factors, stencil parameters and face winding
        // above, which lets a render object hold values for these states separately from the
        // choice to use them. Setting only the values leaves the flag as it was.
        uint8_t                           m_SetBlendFactors : 1;
        uint8_t                           m_SetStencilTest  : 1;
        uint8_t                           m_SetFaceWinding  : 1;
    };

    enum RenderContextEvent
    {
        CONTEXT_LOST     = 0,
        CONTEXT_RESTORED = 1,
    };

    // The parameters are passed by reference to const and the handle returned is a raw pointer, to
    // be given back through DeleteRenderContext with the matching script context.
    HRenderContext NewRenderContext(dmGraphics::HContext graphics_context, const RenderContextParams& params);
    Result DeleteRenderContext(HRenderContext render_context, dmScript::HContext script_context);

    dmGraphics::HContext GetGraphicsContext(HRenderContext render_context);
    dmScript::HContext GetScriptContext(HRenderContext render_context);
    HMaterial GetContextMaterial(HRenderContext render_context);
    dmMessage::HSocket GetRenderSocket(HRenderContext render_context);

    void SetViewMatrix(HRenderContext render_context, const dmVMath::Matrix4& view);
    void SetProjectionMatrix(HRenderContext render_context, const dmVMath::Matrix4& projection);
    // Returns a reference rather than a copy. A caller that changes the view for a while and wants
    // to restore it must store the matrix by value first, since a held reference may follow the
    // change.
    const dmVMath::Matrix4& GetViewMatrix(HRenderContext render_context);
    const dmVMath::Matrix4& GetViewProjectionMatrix(HRenderContext render_context);
    // Returned by value because it depends on the world matrix passed in, unlike the view matrices
    // above, which are handed out by reference.
    dmVMath::Matrix4 GetNormalMatrix(HRenderContext render_context, const dmVMath::Matrix4& world);

    // Both times are floats next to each other, so swapping the absolute time and the frame's
    // duration compiles without a warning.
    void BeginFrame(HRenderContext render_context, float time, float frame_time);
    // The object is passed by pointer and not as const, so keep it alive and in place until
    // ClearRenderObjects has dropped it from the draw list. A stack variable that goes out of
    // scope before Draw is not suitable. Check the result, since the list has the capacity given
    // by m_MaxInstances.
    Result AddToRender(HRenderContext render_context, RenderObject* render_object);
    Result ClearRenderObjects(HRenderContext render_context);
    // Render objects added since the last clear.
    uint32_t GetRenderObjectCount(HRenderContext render_context);
    // The entries of the render list being filled.
    const RenderListEntry* GetRenderList(HRenderContext render_context, uint32_t* out_count);

    void SetRenderPause(HRenderContext render_context, uint8_t paused);
    uint8_t IsRenderPaused(HRenderContext render_context);

    typedef void (*ContextEventCallback)(HRenderContext render_context, RenderContextEvent event);
    // The platform hook for context loss and restore; this platform never
    // reports either.
    void PlatformSetupContextEventCallback(HRenderContext render_context, ContextEventCallback callback);

    // -- Constants and named constant buffers --

    HConstant NewConstant(HashValue64 name_hash);
    void DeleteConstant(HConstant constant);
    // Gives the address of the values and their count in vectors, not floats: a count of 2 means 8
    // floats. Since the pointer is not const, writing through it bypasses SetConstantValues, so
    // fetch it again after the values are set rather than keeping it.
    dmVMath::Vector4* GetConstantValues(HConstant constant, uint32_t* out_count);
    Result SetConstantValues(HConstant constant, const dmVMath::Vector4* values, uint32_t count);
    // Takes a non-const pointer where SetConstantValues takes a const one. Treat the array as
    // shared with the constant: keep it alive for as long as the constant may use it.
    Result SetConstantValuesRef(HConstant constant, dmVMath::Vector4* values, uint32_t count);
    HashValue64 GetConstantName(HConstant constant);
    ConstantType GetConstantType(HConstant constant);
    void SetConstantType(HConstant constant, ConstantType type);
    // Locations are 64-bit signed integers throughout this interface. Storing one in an int or
    // uint32_t can lose the upper half, so keep the full width when passing them on.
    int64_t GetConstantLocation(HConstant constant);
    void SetConstantLocation(HConstant constant, int64_t location);
    // Works in a buffer supplied by the caller, whose size must be passed with it. The out_ids[4]
    // parameter is really a pointer, so the compiler does not check the length: the caller must
    // provide room for four hashes, the same number that RenderConstant stores.
    void FillElementIds(const char* name, char* scratch, uint32_t scratch_size, HashValue64 out_ids[4]);

    // An element of a material's constant array.
    struct RenderConstant
    {
        HConstant   m_Constant;
        // Four hashes, matching the four components of a Vector4, so that a single component can
        // be addressed by its own name as well as the constant as a whole.
        HashValue64 m_ElementIds[4];
    };

    void SetProgramRenderConstant(const dmArray<RenderConstant>& constants, HashValue64 name_hash,
                                  const dmVMath::Vector4* values, uint32_t count);
    void SetProgramConstantType(const dmArray<RenderConstant>& constants, HashValue64 name_hash, ConstantType type);
    // Returns whether the constant was found and passes the handle through out_constant. Test the
    // return value before using the handle, which may not have been written on a miss.
    bool GetProgramConstant(const dmArray<RenderConstant>& constants, HashValue64 name_hash, HConstant* out_constant);
    void SetProgramConstant(HRenderContext render_context, dmGraphics::HContext graphics_context,
                            const dmVMath::Matrix4& world, const dmVMath::Matrix4& texture, ConstantType type,
                            int64_t location, HConstant constant);
    // Works on a material and a render object together because world and texture transforms belong
    // to the object, while the constants and their types and locations belong to the material.
    void ApplyMaterialConstants(HRenderContext render_context, HMaterial material, const RenderObject* render_object);

    // A named constant buffer is a set of values keyed by name hash and independent of any
    // material. That lets the same buffer be applied to several materials whose programs place
    // those names at different locations.
    HNamedConstantBuffer NewNamedConstantBuffer();
    void DeleteNamedConstantBuffer(HNamedConstantBuffer buffer);
    void ClearNamedConstantBuffer(HNamedConstantBuffer buffer);
    void CopyNamedConstantBuffer(HNamedConstantBuffer destination, HNamedConstantBuffer source);
    // This overload carries no type, so use the one below when the values are to be read as
    // something specific, such as matrices. Here count is in vectors: a 4x4 matrix takes 4 of
    // them.
    void SetNamedConstant(HNamedConstantBuffer buffer, HashValue64 name_hash, const dmVMath::Vector4* values, uint32_t count);
    void SetNamedConstant(HNamedConstantBuffer buffer, HashValue64 name_hash, const dmVMath::Vector4* values, uint32_t count,
                          ConstantType type);
    // Most vectors one named constant holds; SetNamedConstantAtIndex past it
    // returns RESULT_INVALID_PARAMETER.
    static const uint32_t MAX_NAMED_CONSTANT_VALUES = 4 * 4096;
    // Writes count vectors starting at index, so part of an array can be changed on its own. The
    // limit is 4 * 4096 = 16384 vectors: one vector at index 16383 is the last that fits, and one
    // at index 16384 is refused with RESULT_INVALID_PARAMETER.
    Result SetNamedConstantAtIndex(HNamedConstantBuffer buffer, HashValue64 name_hash, const dmVMath::Vector4* values,
                                   uint32_t count, uint32_t index, ConstantType type);
    void SetNamedConstants(HNamedConstantBuffer buffer, HConstant* constants, uint32_t count);
    // Hands back a pointer to the values instead of filling an array of the caller's. Use it
    // before changing the buffer again, as adding, removing or clearing constants may invalidate
    // it. Check the returned flag first.
    bool GetNamedConstant(HNamedConstantBuffer buffer, HashValue64 name_hash, dmVMath::Vector4** out_values,
                          uint32_t* out_count, ConstantType* out_type);
    void RemoveNamedConstant(HNamedConstantBuffer buffer, HashValue64 name_hash);
    uint32_t GetNamedConstantCount(HNamedConstantBuffer buffer);
    // Needs the material because the buffer knows constants only by name hash; the material is
    // what maps a name to a location in its program.
    void ApplyNamedConstantBuffer(HRenderContext render_context, HMaterial material, HNamedConstantBuffer buffer);

    // -- Materials --

    struct Sampler
    {
        Sampler();

        HashValue64               m_NameHash;
        dmGraphics::TextureType   m_Type;
        dmGraphics::TextureFilter m_MinFilter;
        dmGraphics::TextureFilter m_MagFilter;
        dmGraphics::TextureWrap   m_UWrap;
        dmGraphics::TextureWrap   m_VWrap;
        dmGraphics::TextureWrap   m_WWrap;
        int64_t                   m_Location;
        float                     m_MaxAnisotropy;
        // Held in 8 bits, so at most 255 textures can be counted for one sampler array.
        uint8_t                   m_ArraySize;
    };

    // Carries the same settings as Sampler except the array size, but in a different field order.
    // Copy between the two field by field; a memcpy would mix up filters, wraps and location.
    struct SamplerInfo
    {
        HashValue64               m_NameHash;
        dmGraphics::TextureType   m_Type;
        int64_t                   m_Location;
        dmGraphics::TextureWrap   m_UWrap;
        dmGraphics::TextureWrap   m_VWrap;
        dmGraphics::TextureWrap   m_WWrap;
        dmGraphics::TextureFilter m_MinFilter;
        dmGraphics::TextureFilter m_MagFilter;
        float                     m_MaxAnisotropy;
    };

    // Answers a lookup by hash with pointers to the attribute, its value bytes and its element
    // hashes. The pointed-to data is not owned by this struct, so it must not outlive the material
    // or a change to the material's attributes.
    struct MaterialProgramAttributeInfo
    {
        HashValue64                            m_AttributeNameHash;
        const dmGraphics::VertexAttributeInfo* m_Attribute;
        const uint8_t*                         m_ValuePtr;
        const HashValue64*                     m_ElementIds;
        // Tells which component matched when the hash names a single element rather than the whole
        // attribute.
        uint32_t                               m_ElementIndex;
    };

    // Attribute kinds a material's program has.
    enum VertexAttributeInfoMetadata
    {
        ATTRIBUTE_POSITION_WORLD        = 0x1,
        ATTRIBUTE_POSITION_LOCAL        = 0x2,
        ATTRIBUTE_NORMAL                = 0x4,
        ATTRIBUTE_TANGENT               = 0x8,
        ATTRIBUTE_COLOR                 = 0x10,
        ATTRIBUTE_TEXCOORD              = 0x20,
        ATTRIBUTE_PAGE_INDEX            = 0x40,
        ATTRIBUTE_WORLD_MATRIX          = 0x80,
        ATTRIBUTE_NORMAL_MATRIX         = 0x100,
        // Has a bit of its own and is not zero. A mask of 0 therefore does not equal
        // ATTRIBUTE_NONE, and or-ing it into a mask changes the mask.
        ATTRIBUTE_NONE                  = 0x200,
        ATTRIBUTE_TEXTURE_TRANSFORM_2D  = 0x400,
        ATTRIBUTE_MORPH_TARGET_WEIGHTS  = 0x800,
    };

    // Joins an already created program to a context. Keep the context at hand for DeleteMaterial,
    // which takes it again together with the material.
    HMaterial NewMaterial(HRenderContext render_context, dmGraphics::HProgram program);
    void DeleteMaterial(HRenderContext render_context, HMaterial material);
    HRenderContext GetMaterialRenderContext(HMaterial material);
    dmGraphics::HProgram GetMaterialProgram(HMaterial material);

    uint32_t GetMaterialConstantCount(HMaterial material);
    bool GetMaterialConstantNameHash(HMaterial material, uint32_t index, HashValue64* out_hash);
    int64_t GetMaterialConstantLocation(HMaterial material, HashValue64 name_hash);
    void SetMaterialProgramConstant(HMaterial material, HashValue64 name_hash, const dmVMath::Vector4* values, uint32_t count);
    void SetMaterialProgramConstantType(HMaterial material, HashValue64 name_hash, ConstantType type);
    bool GetMaterialProgramConstant(HMaterial material, HashValue64 name_hash, HConstant* out_constant);
    // Accepts the hash of a constant or of one of its elements, which is why it reports the
    // constant's own hash and an element index as well. The element hashes are returned by pointer
    // and belong to the material's constant, so callers must not free them.
    bool GetMaterialProgramConstantInfo(HMaterial material, HashValue64 hash, HashValue64* out_constant_id,
                                        HashValue64** out_element_ids, int32_t* out_element_index, uint16_t* out_value_count);

    Sampler* GetMaterialSampler(HMaterial material, uint32_t unit);
    HashValue64 GetMaterialSamplerNameHash(HMaterial material, uint32_t unit);
    // The result is signed, unlike the unsigned unit that the other sampler functions take. Check
    // for a negative value before converting it, because -1 would turn into 4294967295.
    int32_t GetMaterialSamplerUnit(HMaterial material, HashValue64 name_hash);
    // Takes two wrap modes, where the next overload also takes a third for depth. The overloads
    // differ by one argument, and wraps and filters are separate enum types, so leaving one out
    // cannot silently shift a filter into a wrap.
    bool SetMaterialSampler(HMaterial material, HashValue64 name_hash, uint32_t unit, dmGraphics::TextureWrap u_wrap,
                            dmGraphics::TextureWrap v_wrap, dmGraphics::TextureFilter min_filter,
                            dmGraphics::TextureFilter mag_filter, float max_anisotropy);
    bool SetMaterialSampler(HMaterial material, HashValue64 name_hash, uint32_t unit, dmGraphics::TextureWrap u_wrap,
                            dmGraphics::TextureWrap v_wrap, dmGraphics::TextureWrap w_wrap,
                            dmGraphics::TextureFilter min_filter, dmGraphics::TextureFilter mag_filter, float max_anisotropy);
    // Works on bare arrays and a location table instead of a material, so that compute programs,
    // which have no HMaterial, can share it.
    bool SetProgramSampler(dmArray<Sampler>& samplers, dmHashTable64<int64_t>& name_to_location, HashValue64 name_hash,
                           uint32_t unit, dmGraphics::TextureWrap u_wrap, dmGraphics::TextureWrap v_wrap,
                           dmGraphics::TextureWrap w_wrap, dmGraphics::TextureFilter min_filter,
                           dmGraphics::TextureFilter mag_filter, float max_anisotropy);
    Sampler* GetProgramSampler(dmArray<Sampler>& samplers, uint32_t unit);
    int32_t GetProgramSamplerUnit(const dmArray<Sampler>& samplers, HashValue64 name_hash);
    bool GetSamplerInfo(const Sampler* sampler, SamplerInfo* out_info);
    void ApplyProgramSampler(HRenderContext render_context, const Sampler* sampler, uint32_t unit, dmGraphics::HTexture texture);

    void GetMaterialProgramVertexAttributeInfos(HMaterial material, const dmGraphics::VertexAttributeInfo** out_infos,
                                                uint32_t* out_count);
    // The index is 8 bits wide, which sets the upper bound for attribute indices returned from
    // here.
    uint8_t GetMaterialAttributeIndex(HMaterial material, HashValue64 name_hash);
    bool GetMaterialProgramAttributeInfo(HMaterial material, HashValue64 hash, MaterialProgramAttributeInfo* out_info);
    uint32_t GetMaterialProgramAttributeMetadata(HMaterial material);
    void SetMaterialProgramAttributes(HMaterial material, const dmGraphics::VertexAttribute* attributes, uint32_t count);
    // The step function selects between per-vertex and per-instance data, so a material drawn with
    // instancing needs one declaration for each and a separate buffer slot to go with it.
    dmGraphics::HVertexDeclaration GetVertexDeclaration(HMaterial material, dmGraphics::VertexAttribute::StepFunction step_function);
    bool GetMaterialHasSkinnedAttributes(HMaterial material);
    bool GetMaterialHasSkinnedMatrixCache(HMaterial material);
    bool GetMaterialHasMorphTargetsSampler(HMaterial material);
    bool GetMaterialHasMorphTargetWeightsAttribute(HMaterial material);

    uint32_t SetMaterialTags(HMaterial material, uint32_t tag_count, const HashValue64* tags);
    // The key stands for a whole tag set in one integer. Put it in m_TagListKey of the entries
    // drawn with this material, so that tags can be matched per key and not be compared again for
    // entry after entry.
    uint32_t GetMaterialTagListKey(HMaterial material);
    void SetMaterialVertexSpace(HMaterial material, dmRenderDDF::MaterialDesc::VertexSpace vertex_space);
    dmRenderDDF::MaterialDesc::VertexSpace GetMaterialVertexSpace(HMaterial material);
    void SetMaterialPBRParameters(HMaterial material, const dmRenderDDF::MaterialDesc::PbrParameters* parameters);
    void GetMaterialPBRParameters(HMaterial material, dmRenderDDF::MaterialDesc::PbrParameters* out_parameters);

    // Program reflection shared with compute programs.
    void GetProgramUniformCount(dmGraphics::HProgram program, uint32_t uniform_count, uint32_t* out_constant_count,
                                uint32_t* out_sampler_count);
    // Fills containers that must already have room; CreateProgramConstants does the sizing and the
    // filling in one call.
    void SetProgramConstantValues(dmGraphics::HContext graphics_context, dmGraphics::HProgram program, uint32_t uniform_count,
                                  dmHashTable64<int64_t>& name_to_location, dmArray<RenderConstant>& constants,
                                  dmArray<Sampler>& samplers);
    // Sizes the table and arrays for the program's uniforms and fills them.
    void CreateProgramConstants(dmGraphics::HContext graphics_context, dmGraphics::HProgram program,
                                dmHashTable64<int64_t>& name_to_location, dmArray<RenderConstant>& constants,
                                dmArray<Sampler>& samplers);

    // -- Render lists, predicates and tag lists --

    struct RenderListEntry
    {
        dmVMath::Point3 m_WorldPosition;
        uint64_t        m_UserData;
        // A full 32-bit sort value, finer than the two small order fields below, which hold 16 and
        // 4 distinct values.
        uint32_t        m_Order;
        uint32_t        m_BatchKey;
        uint32_t        m_TagListKey;
        uint32_t        m_CulledWithHash;
        // The bit fields take 4 + 2 + 8 + 1 = 15 bits of one 32-bit word. Minor order runs from 0
        // to 15, and larger values lose their upper bits: 16 is stored as 0.
        uint32_t        m_MinorOrder : 4;
        // Two bits are enough for the RenderOrder values 1 and 2, and for one more at 3. A value
        // of 4 would be stored as 0.
        uint32_t        m_MajorOrder : 2;
        // The index returned by RenderListMakeDispatch; it links the entry to the callbacks and
        // user data registered there.
        uint32_t        m_Dispatch   : 8;
        uint32_t        m_Visibility : 1;
    };

    // Tells a dispatch callback which phase it is called for. Begin and end bracket the batches,
    // giving a place to set up and to finish buffers shared between them.
    enum RenderListOperation
    {
        RENDER_LIST_OPERATION_BEGIN = 0,
        RENDER_LIST_OPERATION_BATCH = 1,
        RENDER_LIST_OPERATION_END   = 2,
    };

    enum RenderOrder
    {
        RENDER_ORDER_WORLD        = 1,
        RENDER_ORDER_AFTER_WORLD  = 2,
    };

    // Numbering starts at 1, so a zero-initialized value matches none of the named orders; ask for
    // SORT_NONE explicitly when no sorting is wanted.
    enum SortOrder
    {
        SORT_BACK_TO_FRONT = 1,
        SORT_FRONT_TO_BACK = 2,
        SORT_NONE          = 3,
    };

    // The values are plane counts and fit m_NumPlanes directly. Four planes cull against the sides
    // alone; six add near and far, so content beyond the far plane can be culled too.
    enum FrustumPlanes
    {
        FRUSTUM_PLANES_SIDES = 4,
        FRUSTUM_PLANES_ALL   = 6,
    };

    struct RenderListDispatchParams
    {
        HRenderContext      m_Context;
        void*               m_UserData;
        RenderListOperation m_Operation;
        RenderListEntry*    m_Buf;
        // m_Begin and m_End point into an array of indices, not of entries. A callback walks from
        // m_Begin up to but not including m_End and reads m_Buf[*i]. If the indices are 7 and 3,
        // it handles m_Buf[7], then m_Buf[3], so sorting can reorder small integers and leave the
        // entries in place.
        uint32_t*           m_Begin;
        uint32_t*           m_End;
    };

    // Here the entries are contiguous, m_NumEntries of them from m_Entries, with no index array
    // between. The frustum is read-only while the entries are writable, which lets the callback
    // record its verdict in m_Visibility.
    struct RenderListVisibilityParams
    {
        const dmIntersection::Frustum* m_Frustum;
        void*                          m_UserData;
        RenderListEntry*               m_Entries;
        uint32_t                       m_NumEntries;
    };

    // A plain function pointer cannot capture state, so whatever the callback needs has to travel
    // through the user_data given to RenderListMakeDispatch.
    typedef void (*RenderListDispatchFn)(RenderListDispatchParams const& params);
    typedef void (*RenderListVisibilityFn)(RenderListVisibilityParams const& params);

    struct FrustumOptions
    {
        dmVMath::Matrix4 m_Matrix;
        uint32_t         m_NumPlanes;
    };

    struct Predicate
    {
        HashValue64 m_Tags[MAX_PREDICATE_TAG_COUNT];
        // Only the first m_TagCount hashes in m_Tags are meaningful. Code that adds a tag must
        // keep the count within MAX_PREDICATE_TAG_COUNT.
        uint32_t    m_TagCount;
    };

    struct MaterialTagList
    {
        uint32_t    m_Count;
        HashValue64 m_Tags[MAX_MATERIAL_TAG_COUNT];
    };

    // Starts a new list. The expected order is begin, make a dispatch, allocate entries, fill them
    // in, submit them, end, and then draw; dispatch indices belong to the list they were made for
    // and should not be kept across a new begin.
    void RenderListBegin(HRenderContext render_context);
    uint8_t RenderListMakeDispatch(HRenderContext render_context, RenderListDispatchFn dispatch_fn,
                                   RenderListVisibilityFn visibility_fn, void* user_data);
    uint8_t RenderListMakeDispatch(HRenderContext render_context, RenderListDispatchFn dispatch_fn, void* user_data);
    // Returns room for the given number of entries, which the caller fills in, including the
    // dispatch index and tag list key. Submit them before allocating more, so that no pointer is
    // held across a further allocation.
    RenderListEntry* RenderListAlloc(HRenderContext render_context, uint32_t entries);
    // Takes the written range with end one past the last entry, so a caller that allocated 10 and
    // used 6 passes begin and begin + 6.
    void RenderListSubmit(HRenderContext render_context, RenderListEntry* begin, RenderListEntry* end);
    void RenderListEnd(HRenderContext render_context);
    // Can be called several times on one finished list, for example with one predicate for opaque
    // content and another for transparent content, and with different sort orders and frustums.
    Result DrawRenderList(HRenderContext render_context, HPredicate predicate, HNamedConstantBuffer constant_buffer,
                          const FrustumOptions* frustum_options, SortOrder sort_order);
    HNamedConstantBuffer PushRenderConstants(HRenderContext render_context, HNamedConstantBuffer constant_buffer);

    HPredicate NewPredicate();
    void DeletePredicate(HPredicate predicate);
    Result AddPredicateTag(HPredicate predicate, HashValue64 tag);

    uint32_t RegisterMaterialTagList(HRenderContext render_context, uint32_t tag_count, const HashValue64* tags);
    void GetMaterialTagList(HRenderContext render_context, uint32_t list_key, MaterialTagList* out_list);
    // The material's tags come first and the requested tags second. Both pairs have the same
    // types, so swapping them compiles but asks the reverse question.
    bool MatchMaterialTags(uint32_t material_tag_count, const HashValue64* material_tags, uint32_t tag_count,
                           const HashValue64* tags);

    // -- Draw execution and texture bindings --

    void SetTextureBindingByHash(HRenderContext render_context, HashValue64 sampler_hash, dmGraphics::HTexture texture);
    // Binds by unit number instead of by sampler name, so the caller has to know which unit the
    // material gives the sampler; the variant by hash does not need that.
    void SetTextureBindingByUnit(HRenderContext render_context, uint32_t unit, dmGraphics::HTexture texture);
    Result Draw(HRenderContext render_context, HPredicate predicate, HNamedConstantBuffer constant_buffer);
    void DispatchCompute(HRenderContext render_context, uint32_t group_count_x, uint32_t group_count_y,
                         uint32_t group_count_z, HNamedConstantBuffer constant_buffer);

    // -- Render command buffer --

    enum CommandType
    {
        COMMAND_TYPE_ENABLE_STATE                = 0,
        COMMAND_TYPE_DISABLE_STATE               = 1,
        COMMAND_TYPE_ENABLE_TEXTURE              = 2,
        COMMAND_TYPE_DISABLE_TEXTURE             = 3,
        COMMAND_TYPE_SET_RENDER_TARGET           = 4,
        COMMAND_TYPE_CLEAR                       = 5,
        COMMAND_TYPE_SET_VIEWPORT                = 6,
        COMMAND_TYPE_SET_VIEW                    = 7,
        COMMAND_TYPE_SET_PROJECTION              = 8,
        COMMAND_TYPE_SET_BLEND_FUNC              = 9,
        COMMAND_TYPE_SET_BLEND_FUNC_SEPARATE     = 10,
        COMMAND_TYPE_SET_BLEND_EQUATION_SEPARATE = 11,
        COMMAND_TYPE_SET_COLOR_MASK              = 12,
        COMMAND_TYPE_SET_DEPTH_MASK              = 13,
        COMMAND_TYPE_SET_DEPTH_FUNC              = 14,
        COMMAND_TYPE_SET_STENCIL_MASK            = 15,
        COMMAND_TYPE_SET_STENCIL_FUNC            = 16,
        COMMAND_TYPE_SET_STENCIL_OP              = 17,
        COMMAND_TYPE_SET_CULL_FACE               = 18,
        COMMAND_TYPE_SET_POLYGON_OFFSET          = 19,
        COMMAND_TYPE_DRAW                        = 20,
        COMMAND_TYPE_DRAW_DEBUG3D                = 21,
        COMMAND_TYPE_ENABLE_MATERIAL             = 22,
        COMMAND_TYPE_DISABLE_MATERIAL            = 23,
        COMMAND_TYPE_SET_CAMERA                  = 24,
        COMMAND_TYPE_SET_COMPUTE                 = 25,
        COMMAND_TYPE_DISPATCH_COMPUTE            = 26,
        // Equals the number of command types, 0 to 26, and is not a command itself. A new type
        // goes before it, with this value raised by one.
        COMMAND_TYPE_MAX                         = 27,
    };

    // A recorded render operation with up to four 64-bit operands. Pointers, enums and floats have
    // to be packed into those operands in the layout that ParseCommands expects for the type, as
    // the compiler cannot check their meaning.
    struct Command
    {
        // Not marked explicit, so a bare CommandType converts to a Command wherever one is
        // expected.
        Command(CommandType type);
        Command(CommandType type, uint64_t op0);
        Command(CommandType type, uint64_t op0, uint64_t op1);
        Command(CommandType type, uint64_t op0, uint64_t op1, uint64_t op2);
        Command(CommandType type, uint64_t op0, uint64_t op1, uint64_t op2, uint64_t op3);

        CommandType m_Type;
        uint64_t    m_Operands[4];
    };

    // Commands take effect in array order, so state such as the view, material or render target
    // must be recorded before the draw that depends on it.
    void ParseCommands(HRenderContext render_context, Command* commands, uint32_t command_count);
    void DrawDebug3d(HRenderContext render_context, const FrustumOptions* frustum_options);

    // A debug line, drawn by the next debug draw of the frame (needs the debug program).
    void Line3D(HRenderContext render_context, const dmVMath::Point3& start, const dmVMath::Point3& end,
                const dmVMath::Vector4& start_color, const dmVMath::Vector4& end_color);

    // -- Cameras --

    enum OrthoZoomMode
    {
        ORTHO_MODE_FIXED       = 0,
        ORTHO_MODE_AUTO_FIT    = 1,
        ORTHO_MODE_AUTO_COVER  = 2,
    };

    // Camera settings exchanged by value through SetRenderCameraData and GetRenderCameraData. To
    // change one field, read the whole struct, modify it and write it back, so that the other
    // settings survive.
    struct RenderCameraData
    {
        RenderCameraData();

        dmVMath::Vector4 m_Viewport;
        float            m_AspectRatio;
        float            m_Fov;
        float            m_NearZ;
        float            m_FarZ;
        float            m_OrthographicZoom;
        uint8_t          m_AutoAspectRatio        : 1;
        uint8_t          m_OrthographicProjection : 1;
        // Holds an OrthoZoomMode in two bits, enough for 0 to 3. The field is a plain integer, so
        // reading it back as the enum needs a cast.
        uint8_t          m_OrthographicMode       : 2;
    };

    HRenderCamera NewRenderCamera(HRenderContext render_context);
    void DeleteRenderCamera(HRenderContext render_context, HRenderCamera camera);
    void SetRenderCameraURL(HRenderContext render_context, HRenderCamera camera, const dmMessage::URL* camera_url);
    void SetRenderCameraData(HRenderContext render_context, HRenderCamera camera, const RenderCameraData* data);
    void GetRenderCameraData(HRenderContext render_context, HRenderCamera camera, RenderCameraData* out_data);
    void SetRenderCameraEnabled(HRenderContext render_context, HRenderCamera camera, bool enabled);
    void GetRenderCameraView(HRenderContext render_context, HRenderCamera camera, dmVMath::Matrix4* out);
    void GetRenderCameraProjection(HRenderContext render_context, HRenderCamera camera, dmVMath::Matrix4* out);
    // Position and rotation arrive together by pointer, so the view is derived from one consistent
    // pair rather than from two separate updates.
    void UpdateRenderCamera(HRenderContext render_context, HRenderCamera camera, const dmVMath::Point3* position,
                            const dmVMath::Quat* rotation);
    float GetRenderCameraEffectiveAspectRatio(HRenderContext render_context, HRenderCamera camera);
    float GetRenderCameraOrthographicAutoZoom(HRenderContext render_context, HRenderCamera camera);
    // Screen x and y alone describe a ray, so z is needed to pick one point along it. Use
    // out_world only when the result is RESULT_OK.
    Result CameraScreenToWorld(HRenderContext render_context, HRenderCamera camera, float x, float y, float z,
                               dmVMath::Vector3* out_world);
    Result CameraWorldToScreen(HRenderContext render_context, HRenderCamera camera, const dmVMath::Vector3& world,
                               dmVMath::Vector3* out_screen);

    void InitializeRenderScriptCameraContext(HRenderContext render_context, dmScript::HContext script_context);
    void FinalizeRenderScriptCameraContext(HRenderContext render_context);

    // -- Render scripts and instances --

    enum RenderScriptResult
    {
        RENDER_SCRIPT_RESULT_FAILED = -1,
        RENDER_SCRIPT_RESULT_OK     = 1, // ran, or the script does not define it
    };

    enum RenderResourceType
    {
        RENDER_RESOURCE_TYPE_INVALID       = 0,
        RENDER_RESOURCE_TYPE_MATERIAL      = 1,
        RENDER_RESOURCE_TYPE_RENDER_TARGET = 2,
        RENDER_RESOURCE_TYPE_COMPUTE       = 3,
    };

    // The 64-bit value has no type of its own; m_Type says whether it stands for a material, a
    // render target or a compute program. Check the type before converting it, since a wrong cast
    // would go unnoticed by the compiler.
    struct RenderResource
    {
        uint64_t m_Resource;
        RenderResourceType m_Type;
    };

    // Must come before scripts and instances are created, and FinalizeRenderScriptContext after
    // they are deleted, because both depend on the script state set up here.
    void InitializeRenderScriptContext(HRenderContext render_context, dmGraphics::HContext graphics_context,
                                       dmScript::HContext script_context, uint32_t command_buffer_size);
    void FinalizeRenderScriptContext(HRenderContext render_context, dmScript::HContext script_context);

    HRenderScript NewRenderScript(HRenderContext render_context, dmLuaDDF::LuaSource* source);
    // Replaces the source behind an existing handle, so instances that refer to the script keep a
    // valid pointer. OnReloadRenderScriptInstance is a separate call for telling an instance about
    // it.
    bool ReloadRenderScript(HRenderContext render_context, HRenderScript render_script, dmLuaDDF::LuaSource* source);
    void DeleteRenderScript(HRenderContext render_context, HRenderScript render_script);

    HRenderScriptInstance NewRenderScriptInstance(HRenderContext render_context, HRenderScript render_script);
    void DeleteRenderScriptInstance(HRenderScriptInstance instance);
    // Switches a live instance to another script without creating a new instance, so handles held
    // elsewhere stay usable.
    void SetRenderScriptInstanceRenderScript(HRenderScriptInstance instance, HRenderScript render_script);
    void AddRenderScriptInstanceRenderResource(HRenderScriptInstance instance, const char* name, uint64_t value,
                                               RenderResourceType type);
    // The same under the name's hash; an entry of that name is replaced.
    void AddRenderScriptInstanceRenderResource(HRenderScriptInstance instance, HashValue64 name_hash, uint64_t value,
                                               RenderResourceType type);
    // Empties the instance's name table; pointers obtained earlier from
    // GetRenderScriptInstanceRenderResource must not be used afterwards.
    void ClearRenderScriptInstanceRenderResources(HRenderScriptInstance instance);
    // The resource added under the name's hash, or null.
    const RenderResource* GetRenderScriptInstanceRenderResource(HRenderScriptInstance instance, HashValue64 name_hash);
    RenderScriptResult InitRenderScriptInstance(HRenderScriptInstance instance);
    RenderScriptResult DispatchRenderScriptInstance(HRenderScriptInstance instance);
    RenderScriptResult UpdateRenderScriptInstance(HRenderScriptInstance instance, float dt);
    RenderScriptResult OnReloadRenderScriptInstance(HRenderScriptInstance instance);
}

#endif
