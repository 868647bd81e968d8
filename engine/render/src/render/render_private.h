/*
 * Declares the state that the renderer's own sources share. One context record sits at the centre
 * and embeds the text, debug, script, camera and light state together with the lists to draw.
 * Scripts, instances and materials point back to it, so a function given one of them can reach the
 * rest. An instance gathers commands while its Lua functions run; they are executed after its
 * update function and then cleared along with the Lua references they hold. The text and debug
 * parts are set up, cleared and torn down through the functions declared beside them.
 */
#ifndef DM_RENDER_PRIVATE_H
#define DM_RENDER_PRIVATE_H

// The render context's internal records: materials, constants, cameras, scripts and lists.
// Main thread.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/hashtable.h"
#include "dlib/opaque_handle_container.h"

#include "dlib/mutex.h"
#include "font/font_vertex.h"
#include "font/text_layout.h"
#include "render/font_renderer.h"
#include "render/kept_text_vertices.h"
#include "render/render.h"
#include "render/render_light.h"

namespace dmRender
{
    struct Constant
    {
        // Raw pointer whose ownership varies, as m_OwnsValues records, so code that replaces or
        // frees it has to test that flag first. Copying the struct copies the pointer and leaves
        // two records on the same values.
        dmVMath::Vector4* m_Values;
        HashValue64       m_NameHash;
        ConstantType      m_Type;
        int64_t           m_Location;
        // Shares a 16-bit unit with the ownership flag, which leaves fifteen bits: 32767 is the
        // largest count, and 32768 would be stored as 0.
        uint16_t          m_NumValues  : 15;
        uint16_t          m_OwnsValues : 1;
    };

    // Keeps the values in one array that entries refer to by index, so the array may move as it
    // grows without breaking an entry. An entry with index 4 and two values covers elements 4 and
    // 5 of m_Values.
    struct NamedConstantBuffer
    {
        struct Entry
        {
            HashValue64  m_NameHash;
            uint32_t     m_ValueIndex;
            uint32_t     m_NumValues;
            ConstantType m_Type;
        };

        dmArray<Entry>            m_Entries;
        dmArray<dmVMath::Vector4> m_Values;
    };

    struct MaterialAttribute
    {
        HashValue64 m_ElementIds[4];
        int32_t     m_Location;
        // Index and count have sixteen bits each, so neither can pass 65535; a larger number is
        // cut silently on assignment.
        uint16_t    m_ValueIndex;
        uint16_t    m_ValueCount;
    };

    struct Material
    {
        HRenderContext                            m_RenderContext;
        dmGraphics::HProgram                      m_Program;
        dmGraphics::HVertexDeclaration            m_VertexDeclarationShared;
        dmGraphics::HVertexDeclaration            m_VertexDeclarationPerVertex;
        dmGraphics::HVertexDeclaration            m_VertexDeclarationPerInstance;
        uint32_t                                  m_AttributeMask;
        dmHashTable64<int64_t>                    m_NameHashToLocation;
        dmArray<dmGraphics::VertexAttributeInfo>  m_VertexAttributes;
        dmArray<MaterialAttribute>                m_MaterialAttributes;
        dmArray<uint8_t>                          m_MaterialAttributeValues;
        dmArray<RenderConstant>                   m_Constants;
        dmArray<Sampler>                          m_Samplers;
        dmRenderDDF::MaterialDesc::PbrParameters  m_PbrParameters;
        // A 32-bit key for the context's m_MaterialTagLists in place of the tags themselves, so a
        // material can be matched to a RenderListRange by comparing one number.
        uint32_t                                  m_TagListKey;
        dmRenderDDF::MaterialDesc::VertexSpace    m_VertexSpace;
        uint16_t                                  m_LightBufferSet;
        uint16_t                                  m_LightBufferBinding;
        uint16_t                                  m_LightCount;
        // One-bit fields keep just the lowest bit: a mask result such as 2 would be stored as 0,
        // so reduce it to a truth value before assigning.
        uint8_t                                   m_HasLightBuffer           : 1;
        uint8_t                                   m_InstancingSupported      : 1;
        uint8_t                                   m_HasSkinnedAttributes     : 1;
        uint8_t                                   m_HasSkinnedMatrixCache    : 1;
        uint8_t                                   m_HasMorphTargetsSampler   : 1;
        uint8_t                                   m_HasMorphTargetWeights    : 1;
        // Units the sampler warning was printed for (once per material).
        uint8_t                                   m_UnitWarningPrinted       : 1;
    };

    struct RenderCamera
    {
        dmMessage::URL   m_URL;
        // The camera's own handle, so that code holding the record can name it to functions that
        // take an HRenderCamera, such as GetRenderCamera.
        HRenderCamera    m_Handle;
        dmVMath::Matrix4 m_View;
        dmVMath::Matrix4 m_Projection;
        // Depends on both matrices above, so a change to either calls for a new product or the
        // three disagree.
        dmVMath::Matrix4 m_ViewProjection;
        dmVMath::Point3  m_LastPosition;
        dmVMath::Quat    m_LastRotation;
        float            m_OrthographicAutoZoom;
        RenderCameraData m_Data;
        uint8_t          m_Dirty   : 1;
        uint8_t          m_Enabled : 1;
    };

    struct RenderListDispatch
    {
        RenderListDispatchFn   m_DispatchFn;
        RenderListVisibilityFn m_VisibilityFn;
        void*                  m_UserData;
    };

    struct RenderListRange
    {
        uint32_t m_TagListKey;
        uint32_t m_Start;
        // Gives up one bit to the flag so that a range fits in three 32-bit words, and still
        // reaches 2147483647. A start of 10 with a count of 5 covers entries 10 to 14.
        uint32_t m_Count   : 31;
        uint32_t m_Skipped : 1;
    };

    struct TextureBinding
    {
        HashValue64          m_Samplerhash;
        dmGraphics::HTexture m_Texture;
    };

    struct RenderScriptContext
    {
        // Borrowed from the script context. Scripts and instances keep no copy of it and read it
        // here each time they need Lua, their deletion included.
        lua_State* m_LuaState;
        // The number of commands a new instance reserves room for; a later change does not reach
        // instances that already exist.
        uint32_t   m_CommandBufferSize;
    };

    // The values index both the name table and RenderScript::m_FunctionReferences. A new function
    // needs a value below the count, its name at the same position in the table, and a case in
    // PushScriptCall if it takes more than self.
    enum RenderScriptFunction
    {
        RENDER_SCRIPT_FUNCTION_INIT       = 0,
        RENDER_SCRIPT_FUNCTION_UPDATE     = 1,
        RENDER_SCRIPT_FUNCTION_ONMESSAGE  = 2,
        RENDER_SCRIPT_FUNCTION_ONRELOAD   = 3,
        MAX_RENDER_SCRIPT_FUNCTION_COUNT  = 4,
    };

    extern const char* RENDER_SCRIPT_FUNCTION_NAMES[MAX_RENDER_SCRIPT_FUNCTION_COUNT];

    // Lives in memory that Lua allocates and is set up by memset, with no constructor or
    // destructor call. It must therefore hold plain members only: a dmArray added here would never
    // be constructed or destroyed.
    struct RenderScript
    {
        // Registry references, one for each RenderScriptFunction. LUA_NOREF marks a function that
        // is not there, and RunScript then returns OK without entering Lua.
        int            m_FunctionReferences[MAX_RENDER_SCRIPT_FUNCTION_COUNT];
        HRenderContext m_RenderContext;
        char*          m_SourceFileName;
        // Registry reference to the script's own userdata, which keeps Lua from collecting the
        // memory of this very struct until DeleteRenderScript releases it.
        int            m_InstanceReference;
    };

    // Also lives in Lua userdata, but has containers as members, so NewRenderScriptInstance builds
    // it with placement new and DeleteRenderScriptInstance calls the destructor explicitly.
    struct RenderScriptInstance
    {
        dmArray<Command>                m_CommandBuffer;
        // Lua references that recorded commands hold (their predicates)
        // until the commands have run or are discarded.
        dmArray<int>                    m_CommandReferences;
        dmHashTable64<RenderResource>   m_RenderResources;
        // Doubles as the sign of life: deletion zeroes the record, and a null here makes
        // RenderScriptInstance_IsValid return false.
        HRenderContext                  m_RenderContext;
        // Not owned, and may be null, in which case running a function does nothing and succeeds.
        // Functions are looked up through it at each call, so a reloaded script takes effect
        // without touching the instance.
        HRenderScript                   m_RenderScript;
        dmScript::HScriptWorld          m_ScriptWorld;
        int                             m_UniqueScriptId;
        int                             m_InstanceReference;
        // This table and the next are separate from the userdata; the script system obtains their
        // references through the type's protocol, and deletion has to release each one.
        int                             m_RenderScriptDataReference;
        int                             m_ContextTableReference;
    };

    struct ComputeProgram
    {
        HRenderContext          m_RenderContext;
        dmGraphics::HProgram    m_Program;
        dmArray<RenderConstant> m_Constants;
        dmArray<Sampler>        m_Samplers;
        dmHashTable64<int64_t>  m_NameHashToLocation;
        uint16_t                m_LightBufferSet;
        uint16_t                m_LightBufferBinding;
        uint16_t                m_LightCount;
        uint8_t                 m_HasLightBuffer : 1;
        uint8_t                 m_UnitWarningPrinted : 1;
    };

    struct LightPrototype
    {
        dmVMath::Vector4 m_Color;
        LightType        m_Type;
        float            m_Intensity;
        float            m_Range;
        float            m_InnerConeAngle;
        float            m_OuterConeAngle;
        HLightPrototype  m_Handle;
    };

    struct LightInstance
    {
        HLightPrototype m_Prototype; // 0: free slot
        uint16_t        m_Slot;
        uint16_t        m_Version;
    };

    // Debug lines and triangles: position (w = 1) and colour.
    struct DebugVertex
    {
        dmVMath::Vector4 m_Position;
        dmVMath::Vector4 m_Color;
    };

    // The values index DebugRenderer::m_TypeData, so they have to run from 0 without gaps, with
    // the count last.
    enum DebugRenderType
    {
        DEBUG_RENDER_TYPE_FACE = 0,
        DEBUG_RENDER_TYPE_LINE = 1,
        MAX_DEBUG_RENDER_TYPE_COUNT = 2,
    };

    struct DebugRenderTypeData
    {
        RenderObject m_RenderObject;
        DebugVertex* m_Vertices;
    };

    struct DebugRenderer
    {
        DebugRenderTypeData            m_TypeData[MAX_DEBUG_RENDER_TYPE_COUNT];
        Predicate                      m_Predicate;
        uint32_t                       m_RenderBatchVersion;
        HRenderContext                 m_RenderContext; // null: not initialised
        dmGraphics::HVertexBuffer      m_VertexBuffer;
        dmGraphics::HVertexDeclaration m_VertexDeclaration;
        dmGraphics::HVertexStreamDeclaration m_StreamDeclaration;
        uint32_t                       m_MaxVertexCount;
        HMaterial                      m_Material;
        dmGraphics::HProgram           m_Program;
        uint8_t*                       m_ShaderData; // the program's description until it is built
        uint32_t                       m_ShaderDataSize;
        uint8_t                        m_OutOfVerticesWarned : 1;
    };

    struct TextEntry
    {
        StencilTestParams m_StencilTestParams;
        dmVMath::Matrix4  m_Transform;
        // m_NumRenderConstants tells how many of these are in use and must not exceed
        // MAX_FONT_RENDER_CONSTANTS, the size of the array.
        HConstant         m_RenderConstants[MAX_FONT_RENDER_CONSTANTS];
        HFontMap          m_FontMap;
        HMaterial         m_Material;
        TextLayout*       m_TextLayout;
        dmGraphics::BlendFactor m_SourceBlendFactor;
        dmGraphics::BlendFactor m_DestinationBlendFactor;
        uint64_t          m_BatchKey;
        uint32_t          m_FaceColor;
        // An offset rather than a pointer, because the characters of a growable array such as
        // m_TextBuffer move when it is reallocated.
        uint32_t          m_StringOffset;
        uint32_t          m_OutlineColor;
        uint32_t          m_ShadowColor;
        float             m_OutlineAlpha;
        float             m_ShadowAlpha;
        uint32_t          m_RenderOrder;
        uint8_t           m_NumRenderConstants;
        uint8_t           m_LineBreak;
        float             m_Width;
        float             m_Height;
        float             m_Leading;
        float             m_Tracking;
        float             m_FrustumCullingCenter[3];
        // Kept squared so that a distance test can compare squares without a square root: a radius
        // of 5 is stored as 25.
        float             m_FrustumCullingRadiusSq;
        // Two bits hold 0 to 3; an alignment value of 4 would be stored as 0.
        uint8_t           m_Align             : 2;
        uint8_t           m_VAlign            : 2;
        uint8_t           m_StencilTestParamsSet : 1;
    };

    // A text material and its face-only twins (SetFaceOnlyTextMaterial).
    struct FaceOnlyTextMaterial
    {
        HMaterial m_Material;
        HMaterial m_FaceOnly;
        HMaterial m_FaceOnlySingle; // for maps of one channel, or null
    };

    struct TextContext
    {
        FontGlyphVertex*               m_VertexData;
        uint32_t                       m_MaxVertexCount;
        dmGraphics::HVertexBuffer      m_VertexBuffer;
        dmGraphics::HVertexDeclaration m_VertexDecl;
        dmGraphics::HIndexBuffer m_IndexBuffer; // the quads' triangles, built once
        // A 2-byte index reaches vertex 65535, which is the last corner of 16384 quads with four
        // vertices each; one more quad needs 4 bytes.
        uint32_t m_IndexSize;                   // bytes: 2, or 4 past 65536 vertices
        dmArray<RenderObject>          m_RenderObjects;
        dmArray<HNamedConstantBuffer>  m_ConstantBuffers;
        uint32_t                       m_RenderObjectIndex;
        uint32_t                       m_VertexIndex;
        uint32_t                       m_VerticesFlushed;
        dmArray<char>                  m_TextBuffer;
        dmArray<TextEntry>             m_TextEntries;
        uint32_t                       m_Frame;
        uint32_t                       m_PreviousFrame;
        uint32_t                       m_TextEntriesFlushed;
        uint32_t m_DrawList;                         // counts the render lists drawn
        dmArray<uint32_t>              m_Codepoints; // scratch of the text being laid out
        dmArray<FaceOnlyTextMaterial> m_FaceOnlyMaterials;
        KeptTexts m_KeptTexts;     // vertices of unchanged laid-out texts
        KeptTextCells m_KeptCells; // scratch of the text being written
    };

    // Forgets the face-only pairs the material is part of, as it goes.
    void ForgetFaceOnlyTextMaterial(HRenderContext render_context, HMaterial material);

    void InitializeTextContext(HRenderContext render_context, uint32_t max_characters, uint32_t max_batches);
    void FinalizeTextContext(HRenderContext render_context);
    void ClearTextEntries(HRenderContext render_context);

    void InitializeDebugRenderer(HRenderContext render_context, uint32_t max_vertex_count, const void* shader_data,
                                 uint32_t shader_data_size);
    void FinalizeDebugRenderer(HRenderContext render_context);
    void ClearDebugRenderObjects(HRenderContext render_context);
    void FlushDebug(HRenderContext render_context, uint32_t render_order);

    // This hash and the next stay 0 until InitializeRenderScriptContext registers the types. They
    // are globals and not part of a context, so initialising another context assigns them again.
    extern uint32_t RENDER_SCRIPT_TYPE_HASH;
    extern uint32_t RENDER_SCRIPT_INSTANCE_TYPE_HASH;
    extern uint32_t RENDER_SCRIPT_CONSTANTBUFFER_TYPE_HASH;
    extern uint32_t RENDER_SCRIPT_PREDICATE_TYPE_HASH;
    extern uint32_t RENDER_SCRIPT_CONSTANTBUFFER_ARRAY_TYPE_HASH;

    // The current render script instance, or a Lua error.
    RenderScriptInstance* CheckRenderScriptInstance(lua_State* L);
    // Frees the records of the recorded commands, releases what they hold
    // and empties the buffer.
    void ClearCommandBuffer(RenderScriptInstance* instance);

    struct RenderContext
    {
        DebugRenderer                             m_DebugRenderer;
        TextContext                               m_TextContext;
        dmScript::HContext                        m_ScriptContext;
        RenderScriptContext                       m_RenderScriptContext;
        dmArray<RenderObject*>                    m_RenderObjects;
        // Handed to each instance made from this context. The instances therefore share one world,
        // and updating one of them advances it for all.
        dmScript::HScriptWorld                    m_ScriptWorld;
        dmScript::LuaCallbackInfo*                m_CallbackInfo;

        dmArray<RenderListEntry>                  m_RenderList;
        dmArray<RenderListDispatch>               m_RenderListDispatch;
        dmArray<uint64_t>                         m_RenderListSortValues;
        dmArray<uint32_t>                         m_RenderListSortBuffer;
        dmArray<uint32_t>                         m_RenderListSortIndices;
        dmArray<RenderListRange>                  m_RenderListRanges;

        dmArray<TextureBinding>                   m_TextureBindTable;
        dmArray<HNamedConstantBuffer>             m_ConstantBufferPool;
        uint32_t                                  m_ConstantBuffersInUse;

        dmHashTable32<MaterialTagList>            m_MaterialTagLists;

        dmOpaqueHandleContainer<RenderCamera>     m_RenderCameras;
        HRenderCamera                             m_CurrentRenderCamera;

        dmOpaqueHandleContainer<LightPrototype>   m_LightPrototypes;
        dmArray<LightInstance>                    m_RenderLights;
        dmArray<uint16_t>                         m_RenderLightsIndices;
        dmArray<LightData>                        m_LightData;
        dmArray<LightData>                        m_LightUpload;
        dmArray<uint8_t>                          m_LightSubmitted;
        dmGraphics::HUniformBuffer                m_LightUniformBuffer;
        float                                     m_AmbientSum[3];
        uint32_t                                  m_LightBufferSize;

        // Has to be set before text messages are dispatched: while it is null they log a warning
        // and draw nothing.
        HFontMap                                  m_SystemFontMap;

        dmVMath::Matrix4                          m_View;
        dmVMath::Matrix4                          m_Projection;
        dmVMath::Matrix4                          m_ViewProj;
        // Counterparts of m_Projection and m_ViewProj for a depth range of 0 to 1, where depth -1
        // of the first pair becomes 0. Both pairs stem from the same matrices and have to change
        // together.
        dmVMath::Matrix4                          m_ProjectionZeroToOne;
        dmVMath::Matrix4                          m_ViewProjZeroToOne;

        float                                     m_Time;
        float                                     m_FrameTime;

        dmGraphics::HContext                      m_GraphicsContext;
        HMaterial                                 m_Material;
        HComputeProgram                           m_ComputeProgram;

        // Where DispatchRenderScriptInstance takes its messages from, and the socket in the URL
        // that scripts and instances report as their own.
        dmMessage::HSocket                        m_Socket;

        uint32_t                                  m_LightInfoOffset;
        uint32_t                                  m_LightsOffset;
        uint16_t                                  m_MaxLightCount;

        uint8_t                                   m_LightBufferStale        : 1;
        uint8_t                                   m_OutOfResources          : 1;
        uint8_t                                   m_StencilBufferCleared    : 1;
        uint8_t                                   m_MultiBufferingRequired  : 1;
        uint8_t                                   m_ClipSpaceZeroToOne      : 1;
        uint8_t                                   m_UseCameraFrustum        : 1;
        uint8_t                                   m_RenderPaused            : 1;
    };

    // Matrices of the constant types, for the context's depth convention.
    const dmVMath::Matrix4& GetProjectionForConstants(HRenderContext render_context);
    const dmVMath::Matrix4& GetViewProjForConstants(HRenderContext render_context);

    // Camera selection of a draw: view and projection from the selected
    // camera, and the culling matrix when the camera's frustum is asked for.
    RenderCamera* GetRenderCamera(HRenderContext render_context, HRenderCamera camera);
    void ApplySelectedCamera(HRenderContext render_context, const dmVMath::Matrix4** frustum_matrix);

    void DeleteCameras(HRenderContext render_context);
    void FreeRenderScriptModule(HRenderContext render_context);

    // Fills 'textures' with the context bindings for a program's samplers.
    void GetRenderContextTextures(HRenderContext render_context, HMaterial material, dmGraphics::HTexture textures[MAX_TEXTURE_COUNT]);

    // The Lua modules.
    void RegisterRenderModule(lua_State* L);
    RenderCamera* CheckRenderCamera(lua_State* L, int index, HRenderContext render_context);
    // Frees what a command points to but not the command itself, which is an element of the
    // instance's array.
    void FreeCommandRecords(Command* command);
}

#endif
