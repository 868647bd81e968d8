/*
 * Declares the handle-based API through which the engine builds and runs GUI scenes. A context is
 * made from NewContextParams, a scene from a context and NewSceneParams, and a node is then
 * addressed by its scene handle together with its node handle. Fonts, textures and materials pass
 * through as untyped pointers, so the host supplies callbacks for whatever needs their real type.
 * A script is created on the context, attached to a scene and driven by the init, update, message,
 * input and final calls. RenderScene hands the result back to the host as parallel arrays through
 * one callback.
 */
#ifndef DM_GUI_H
#define DM_GUI_H

// The GUI core's interface: contexts, scenes, nodes, animations, layouts and rendering. Main thread.

#include <stdint.h>

#include "dlib/easing.h"
#include "dlib/hash_types.h"
#include "dlib/message.h"
#include "dlib/vmath.h"
#include "hid/hid.h"
#include "particle/particle.h"
#include "script/script.h"

// Declared at global scope on purpose: moving it inside dmGui would name a different type. Only
// pointers to it are used below, so an incomplete type is enough.
struct TextLayout;

namespace dmLuaDDF
{
    // Only a pointer to it is taken, by SetScript, so includers of this header do not pull in the
    // full definition.
    struct LuaSource;
}

namespace dmGameObject
{
    // These three appear below only as references and pointers in the material property calls, so
    // declaring their names is sufficient.
    struct PropertyDesc;
    struct PropertyVar;
    struct PropertyOptions;
    // An enum can be declared ahead of its definition only when its underlying type is fixed. The
    // int32_t here has to match the full definition, or a file that sees both will not compile.
    enum PropertyResult : int32_t;
}

// The GUI core: scenes of nodes with layouts, adjust modes, animations and
// stencil clipping, each run by one GUI script. Main thread only.
namespace dmGui
{
    // The handles point to structs that are left incomplete here, so callers can store and pass
    // them but not reach inside; access goes through the functions below.
    typedef struct Context* HContext;
    typedef struct Scene* HScene;
    typedef struct Script* HScript;
    // Version in the high 16 bits, pool index in the low 16 bits; 0 is none.
    typedef uint32_t HNode;

    // Zero is success and failures are negative, so a test against RESULT_OK is enough. The values
    // are written out and -3 is unassigned; keep the existing numbers when adding a code.
    enum Result : int32_t
    {
        RESULT_OK                     = 0,
        RESULT_SYNTAX_ERROR           = -1,
        RESULT_SCRIPT_ERROR           = -2,
        RESULT_OUT_OF_RESOURCES       = -4,
        RESULT_RESOURCE_NOT_FOUND     = -5,
        RESULT_TEXTURE_ALREADY_EXISTS = -6,
        RESULT_INVAL_ERROR            = -7,
        RESULT_INF_RECURSION          = -8,
        RESULT_DATA_ERROR             = -9,
        RESULT_WRONG_TYPE             = -10,
    };

    const char* GetResultLiteral(Result result);

    // The values combine as bits: SAFE_AREA_LONG | SAFE_AREA_SHORT is 1 | 2 = 3, which is
    // SAFE_AREA_BOTH. A further mode numbered in sequence would start at 4 and keep this intact.
    enum SafeAreaMode : int32_t
    {
        SAFE_AREA_NONE  = 0,
        SAFE_AREA_LONG  = 1,
        SAFE_AREA_SHORT = 2,
        SAFE_AREA_BOTH  = 3,
    };

    enum AdjustReference : int32_t
    {
        ADJUST_REFERENCE_PARENT   = 0,  // root nodes adjust, children follow
        ADJUST_REFERENCE_LEGACY   = 1,  // every node adjusts against its parent
        ADJUST_REFERENCE_DISABLED = 2,
    };

    // NODE_TYPE_CUSTOM alone does not say which custom kind a node is. That is the separate
    // custom_type number given to NewNode, passed on to the custom node callbacks and read with
    // GetNodeCustomType.
    enum NodeType : uint32_t
    {
        NODE_TYPE_BOX         = 0,
        NODE_TYPE_TEXT        = 1,
        NODE_TYPE_PIE         = 2,
        NODE_TYPE_TEMPLATE    = 3,
        NODE_TYPE_SPINE       = 4,
        NODE_TYPE_PARTICLEFX  = 5,
        NODE_TYPE_CUSTOM      = 6,
    };

    // Travels beside the void* texture, because the pointer itself does not tell whether it is a
    // plain texture or a texture set. Passing a type that does not match the pointer leads to a
    // wrong cast later.
    enum NodeTextureType : uint8_t
    {
        NODE_TEXTURE_TYPE_NONE        = 0,
        NODE_TEXTURE_TYPE_TEXTURE     = 1,
        NODE_TEXTURE_TYPE_TEXTURE_SET = 2,
    };

    // Sized: a script may store any four bits (drawn as an unknown mode).
    enum BlendMode : uint32_t { BLEND_MODE_ALPHA = 0, BLEND_MODE_ADD = 1, BLEND_MODE_ADD_ALPHA = 2, BLEND_MODE_MULT = 3, BLEND_MODE_SCREEN = 4 };
    enum XAnchor { XANCHOR_NONE = 0, XANCHOR_LEFT = 1, XANCHOR_RIGHT = 2 };
    enum YAnchor { YANCHOR_NONE = 0, YANCHOR_TOP = 1, YANCHOR_BOTTOM = 2 };
    // After the centre the values go clockwise from north: N is 1, E is 3, S is 5, W is 7 and NW
    // is 8.
    enum Pivot { PIVOT_CENTER = 0, PIVOT_N, PIVOT_NE, PIVOT_E, PIVOT_SE, PIVOT_S, PIVOT_SW, PIVOT_W, PIVOT_NW };
    enum AdjustMode { ADJUST_MODE_FIT = 0, ADJUST_MODE_ZOOM = 1, ADJUST_MODE_STRETCH = 2 };
    enum SizeMode { SIZE_MODE_MANUAL = 0, SIZE_MODE_AUTO = 1 };
    // The values are 0 and 2, with 1 unassigned, so do not use them as consecutive table indices
    // or build one from a bool: true would give 1, which is neither mode.
    enum ClippingMode { CLIPPING_MODE_NONE = 0, CLIPPING_MODE_STENCIL = 2 };
    enum PieBounds { PIEBOUNDS_RECTANGLE = 0, PIEBOUNDS_ELLIPSE = 1 };

    // The three directions repeat in the same order for once and loop, so a loop mode is its once
    // mode plus 3: PLAYBACK_ONCE_PINGPONG is 2 and PLAYBACK_LOOP_PINGPONG is 5. Inserting a value
    // in the middle would break that.
    enum Playback
    {
        PLAYBACK_ONCE_FORWARD  = 0,
        PLAYBACK_ONCE_BACKWARD = 1,
        PLAYBACK_ONCE_PINGPONG = 2,
        PLAYBACK_LOOP_FORWARD  = 3,
        PLAYBACK_LOOP_BACKWARD = 4,
        PLAYBACK_LOOP_PINGPONG = 5,
        PLAYBACK_NONE          = 6,
    };

    // The properties are numbered 0 to 11 without gaps, so PROPERTY_COUNT can size an array
    // indexed by property. A new one has to take the next free number and raise the count with it.
    enum Property
    {
        PROPERTY_POSITION     = 0,
        PROPERTY_ROTATION     = 1,
        PROPERTY_SCALE        = 2,
        PROPERTY_COLOR        = 3,
        PROPERTY_SIZE         = 4,
        PROPERTY_OUTLINE      = 5,
        PROPERTY_SHADOW       = 6,
        PROPERTY_SLICE9       = 7,
        PROPERTY_PIE_PARAMS   = 8,
        PROPERTY_TEXT_PARAMS  = 9,
        PROPERTY_EULER        = 10,
        PROPERTY_PREV_EULER   = 11,
        PROPERTY_COUNT        = 12,
    };

    // One entry of the property name table; component 255 is the whole vector.
    struct PropDesc
    {
        HashValue64 m_Hash;
        Property    m_Property;
        // 255 is the largest value of a byte and so cannot collide with 0 to 3, the possible
        // component indices of a four-float vector.
        uint8_t     m_Component;
    };

    // Transform flags of CalculateNodeTransform.
    enum CalculateNodeTransformFlags
    {
        // The flags are separate bits and are meant to be ORed: size plus pivot is 2 | 4 = 6. That
        // sum is no enumerator, which is why CalculateNodeTransform takes a plain uint32_t.
        CALCULATE_NODE_BOUNDARY         = 1,  // scale text nodes by size too
        CALCULATE_NODE_INCLUDE_SIZE     = 2,
        CALCULATE_NODE_RESET_PIVOT      = 4,  // apply the pivot offset
    };

    // Numbered from 0 without gaps, so the value can index a table of MAX_SCRIPT_FUNCTION_COUNT
    // entries. A new function has to raise that count too.
    enum ScriptFunction
    {
        SCRIPT_FUNCTION_INIT       = 0,
        SCRIPT_FUNCTION_FINAL      = 1,
        SCRIPT_FUNCTION_UPDATE     = 2,
        SCRIPT_FUNCTION_ONMESSAGE  = 3,
        SCRIPT_FUNCTION_ONINPUT    = 4,
        SCRIPT_FUNCTION_ONRELOAD   = 5,
        MAX_SCRIPT_FUNCTION_COUNT  = 6,
    };

    // Filled in by the host through GetTextMetricsCallback. The GUI core sees a font only as a
    // void*, so it depends on this result for the size of a text.
    struct TextMetrics
    {
        float m_Width;
        float m_Height;
        float m_MaxAscent;
        float m_MaxDescent;
    };

    typedef void (*GetURLCallback)(HScene scene, dmMessage::URL* url);
    // The result is a uintptr_t, wide enough to carry either a pointer or a plain number through
    // the same callback.
    typedef uintptr_t (*GetUserDataCallback)(HScene scene);
    // The length is passed along with the path, so an implementation can work on exactly path_size
    // bytes without searching for a terminator.
    typedef HashValue64 (*ResolvePathCallback)(HScene scene, const char* path, uint32_t path_size);
    typedef void (*GetTextMetricsCallback)(const void* font, const char* text, float width, bool line_break, float leading,
                                           float tracking, TextMetrics* out_metrics);

    // -- Context --

    struct NewContextParams
    {
        dmScript::HContext     m_ScriptContext;
        dmHID::HContext        m_HidContext;
        GetURLCallback         m_GetURLCallback;
        GetUserDataCallback    m_GetUserDataCallback;
        ResolvePathCallback    m_ResolvePathCallback;
        GetTextMetricsCallback m_GetTextMetricsCallback;
        uint32_t               m_PhysicalWidth;
        uint32_t               m_PhysicalHeight;
        uint32_t               m_DefaultProjectWidth;
        uint32_t               m_DefaultProjectHeight;
        uint32_t               m_Dpi;
    };

    // NewContextParams has no constructor or member initialisers, so a local one starts with
    // indeterminate values. Call this first and then overwrite the fields you need; calling it
    // afterwards would discard them.
    void SetDefaultNewContextParams(NewContextParams* params);
    HContext NewContext(const NewContextParams* params);
    void DeleteContext(HContext context, dmScript::HContext script_context);
    // Takes the same four callbacks that NewContextParams carries, so a host can supply or swap
    // them after the context exists. They are given as a full set, so pass the ones to keep as
    // well.
    void SetContextCallbacks(HContext context, GetURLCallback get_url, GetUserDataCallback get_user_data,
                             ResolvePathCallback resolve_path, GetTextMetricsCallback get_text_metrics);
    lua_State* GetLuaState(HContext context);

    void SetPhysicalResolution(HContext context, uint32_t width, uint32_t height);
    void GetPhysicalResolution(HContext context, uint32_t& width, uint32_t& height);
    // The same query starting from a scene, for callers such as the scene callbacks that are
    // handed no context.
    void GetPhysicalResolution(HScene scene, uint32_t& width, uint32_t& height);
    uint32_t GetDisplayDpi(HScene scene);
    void GetSceneResolution(HScene scene, uint32_t& width, uint32_t& height);
    void SetSceneResolution(HScene scene, uint32_t width, uint32_t height);
    void SetSceneAdjustReference(HScene scene, AdjustReference reference);
    AdjustReference GetSceneAdjustReference(HScene scene);

    // There is no Result here, so text that names no mode still has to come back as one of the
    // modes. A caller that must tell bad input from a real setting has to check the text itself.
    SafeAreaMode ParseSafeAreaMode(const char* text);
    // The window size comes with the four insets because an inset in pixels only has meaning
    // relative to the window it was measured in; pass values from the same moment.
    void UpdateSafeAreaAdjust(HContext context, SafeAreaMode mode, uint32_t window_width, uint32_t window_height,
                              int32_t left, int32_t top, int32_t right, int32_t bottom);
    void SetSceneSafeAreaMode(HScene scene, SafeAreaMode mode);
    // The adjusted (safe) size and its offset, of the context and of a scene.
    void GetSafeArea(HContext context, uint32_t* width, uint32_t* height, float* offset_x, float* offset_y);
    void GetSafeArea(HScene scene, uint32_t* width, uint32_t* height, float* offset_x, float* offset_y);

    // The profiles go in per context and come out per scene as void*, so the reader must cast back
    // to exactly the type that was stored.
    void SetDisplayProfiles(HContext context, void* display_profiles);
    void* GetDisplayProfiles(HScene scene);

    // -- Scene --

    struct TextureSetAnimDesc
    {
        uint32_t     m_Start;
        uint32_t     m_End;
        // Held in a byte rather than as the Playback enum; the enum's values 0 to 6 fit, but a
        // cast is needed in both directions.
        uint8_t      m_Playback;
        uint16_t     m_TextureWidth;
        uint16_t     m_TextureHeight;
        uint8_t      m_FPS;
        // Frame f starts at float 8 * f, so frame 3 occupies floats 24 to 31. This is a plain
        // pointer with no ownership attached: its memory has to outlive the use of the
        // description.
        const float* m_TexCoords; // 8 floats per frame
        // Counts frames, not floats: a value of 10 means 80 floats. A frame number has to be below
        // it before it is multiplied into m_TexCoords.
        uint32_t m_TexCoordCount; // frames in m_TexCoords
        // Per frame slot, the frame it shows (start + k is the k-th frame
        // of the animation); null: the slot is the frame.
        const uint32_t* m_FrameIndices;
        // Bounds the slot, while m_TexCoordCount bounds the frame read from it, so a lookup has
        // two limits to check. If slot 5 holds frame 2, its coordinates start at float 16.
        uint32_t m_FrameIndexCount;
        void* m_TextureSet;
        // The base type is unsigned, so a set bit reads back as 1; a signed one-bit field could
        // only hold 0 and -1.
        uint8_t      m_FlipHorizontal : 1;
        uint8_t      m_FlipVertical : 1;
    };

    // FetchTextureSetAnimCallback returns a bare int32_t, which is to be compared with these
    // values. Note that success is 0, so the result must not be tested as if it were a bool.
    enum FetchTextureSetAnimResult
    {
        FETCH_ANIMATION_OK        = 0,
        FETCH_ANIMATION_NOT_FOUND = -1,
    };

    // The returned pointer is the host's own data for the node. It comes back as the data argument
    // of the update, clone and destroy callbacks, so it has to stay valid until the destroy call.
    typedef void* (*CreateCustomNodeCallback)(void* context, HScene scene, HNode node, uint32_t custom_type);
    typedef void (*DestroyCustomNodeCallback)(void* context, HScene scene, HNode node, uint32_t custom_type, void* data);
    // Gets the data of an existing node and returns the data for a copy. Returning the same
    // pointer would leave two nodes with one object, and a destroy callback that frees it would
    // then run on it twice.
    typedef void* (*CloneCustomNodeCallback)(void* context, HScene scene, HNode node, uint32_t custom_type, void* data);
    typedef void (*UpdateCustomNodeCallback)(void* context, HScene scene, HNode node, uint32_t custom_type, void* data, float dt);
    typedef void (*PrepareTextLayoutCallback)(HScene scene, HNode node);
    typedef void* (*GetResourceCallback)(void* context, HScene scene, HashValue64 resource_id, HashValue64 suffix);
    typedef dmGameObject::PropertyResult (*GetMaterialPropertyCallback)(void* context, HScene scene, HNode node,
        HashValue64 property, dmGameObject::PropertyDesc& out_desc, const dmGameObject::PropertyOptions* options);
    typedef dmGameObject::PropertyResult (*SetMaterialPropertyCallback)(void* context, HScene scene, HNode node,
        HashValue64 property, const dmGameObject::PropertyVar& value, const dmGameObject::PropertyOptions* options);
    typedef void (*DestroyRenderConstantsCallback)(void* constants);
    // Must give the copy constants that can be destroyed independently, since the destroy callback
    // receives nothing but the pointer and cannot tell whether another node still uses it.
    typedef void* (*CloneRenderConstantsCallback)(void* constants);
    typedef int32_t (*FetchTextureSetAnimCallback)(void* texture_set, HashValue64 animation, TextureSetAnimDesc* out_desc);
    typedef void (*OnWindowResizeCallback)(HScene scene, uint32_t width, uint32_t height);
    typedef void (*ApplyLayoutCallback)(HScene scene, HashValue64 layout_id);
    typedef bool (*GetDisplayProfileDescCallback)(HScene scene, HashValue64 layout_id, uint32_t* width, uint32_t* height);
    // Returns the new texture object, which DeleteTextureResourceCallback later gets back as its
    // texture argument next to the same kind of id.
    typedef void* (*NewTextureResourceCallback)(HScene scene, HashValue64 id, uint32_t width, uint32_t height,
                                                int32_t image_type, int32_t compression, const void* data, uint32_t size);
    typedef void (*DeleteTextureResourceCallback)(HScene scene, HashValue64 id, void* texture);
    // Unlike the delete callback it is given no texture pointer, so the host has to find the
    // texture from the scene and the id.
    typedef void (*SetTextureResourceCallback)(HScene scene, HashValue64 id, uint32_t width, uint32_t height,
                                               int32_t image_type, int32_t compression, const void* data, uint32_t size);

    struct NewSceneParams
    {
        // A node handle has only 16 bits for the pool index, so no more than 65536 nodes can be
        // told apart, although this field could hold a larger number.
        uint32_t                       m_MaxNodes;
        uint32_t                       m_MaxAnimations;
        uint32_t                       m_MaxDynamicTextures;
        uint32_t                       m_MaxTextures;
        uint32_t                       m_MaxMaterials;
        uint32_t                       m_MaxFonts;
        // Limits the prototypes registered with AddParticlefx, while the next field limits
        // instances. They are separate because one prototype can be played by several nodes at
        // once.
        uint32_t                       m_MaxParticlefxs;
        uint32_t                       m_MaxParticlefxInstances;
        uint32_t                       m_MaxLayers;
        dmParticle::HContext           m_ParticlefxContext;
        void*                          m_UserData;
        CreateCustomNodeCallback       m_CreateCustomNodeCallback;
        DestroyCustomNodeCallback      m_DestroyCustomNodeCallback;
        CloneCustomNodeCallback        m_CloneCustomNodeCallback;
        UpdateCustomNodeCallback       m_UpdateCustomNodeCallback;
        // The one context pointer for custom nodes: the create, destroy, clone and update
        // callbacks all take a context, but only this field is there to supply it.
        void*                          m_CreateCustomNodeCallbackContext;
        PrepareTextLayoutCallback      m_PrepareTextLayoutCallback;
        GetResourceCallback            m_GetResourceCallback;
        void*                          m_GetResourceCallbackContext;
        GetMaterialPropertyCallback    m_GetMaterialPropertyCallback;
        void*                          m_GetMaterialPropertyCallbackContext;
        SetMaterialPropertyCallback    m_SetMaterialPropertyCallback;
        void*                          m_SetMaterialPropertyCallbackContext;
        DestroyRenderConstantsCallback m_DestroyRenderConstantsCallback;
        CloneRenderConstantsCallback   m_CloneRenderConstantsCallback;
        FetchTextureSetAnimCallback    m_FetchTextureSetAnimCallback;
        OnWindowResizeCallback         m_OnWindowResizeCallback;
        ApplyLayoutCallback            m_ApplyLayoutCallback;
        GetDisplayProfileDescCallback  m_GetDisplayProfileDescCallback;
        NewTextureResourceCallback     m_NewTextureResourceCallback;
        DeleteTextureResourceCallback  m_DeleteTextureResourceCallback;
        SetTextureResourceCallback     m_SetTextureResourceCallback;
        // Only the starting value; SetSceneAdjustReference can change it on the finished scene.
        AdjustReference                m_AdjustReference;
        dmScript::HScriptWorld         m_ScriptWorld;
    };

    // NewSceneParams is a plain struct too, so call this before setting fields. Otherwise limits
    // and callback pointers that are not assigned hold whatever was in memory.
    void SetDefaultNewSceneParams(NewSceneParams* params);
    HScene NewScene(HContext context, const NewSceneParams* params);
    void DeleteScene(HScene scene);
    void SetSceneScript(HScene scene, HScript script);
    HScript GetSceneScript(HScene scene);
    void* GetSceneUserData(HScene scene);
    uint16_t GetRenderOrder(HScene scene);
    void SetRenderOrder(HScene scene, uint16_t order);
    HContext GetSceneContext(HScene scene);
    void* GetResource(HScene scene, HashValue64 resource_id, HashValue64 suffix);

    // The caller states the size because the texture is only a void* here and cannot be asked for
    // it. When the object's contents change size, RefreshTexture is the call that brings the
    // stored size up to date.
    Result AddTexture(HScene scene, HashValue64 texture_id, void* texture, NodeTextureType type, uint32_t width, uint32_t height);
    // After the texture object's contents were replaced in place (a
    // recreate): every id that names it takes the new size, and the nodes
    // showing it read their frames again.
    void RefreshTexture(HScene scene, void* texture, uint32_t width, uint32_t height);
    // Registers a texture object that already exists, whereas NewDynamicTexture starts from raw
    // image data and has no texture argument.
    Result AddDynamicTexture(HScene scene, HashValue64 texture_id, void* texture, NodeTextureType type, uint32_t width, uint32_t height);
    void* GetTexture(HScene scene, HashValue64 texture_id);
    void ClearTextures(HScene scene);
    // image_type and compression are plain numbers, as they are in the texture resource callbacks.
    // data_size belongs to data and has to match the size, type and compression given.
    Result NewDynamicTexture(HScene scene, HashValue64 texture_id, uint32_t width, uint32_t height, int32_t image_type,
                             int32_t compression, bool flip, const void* data, uint32_t data_size);
    Result DeleteDynamicTexture(HScene scene, HashValue64 texture_id);
    Result SetDynamicTextureData(HScene scene, HashValue64 texture_id, uint32_t width, uint32_t height, int32_t image_type,
                                 int32_t compression, bool flip, const void* data, uint32_t data_size);

    Result AddFont(HScene scene, HashValue64 font_id, void* font, HashValue64 path_hash);
    void* GetFont(HScene scene, HashValue64 font_id);
    void* GetDefaultFont(HScene scene);
    HashValue64 GetFontPath(HScene scene, HashValue64 font_id);
    void ClearFonts(HScene scene);
    Result AddMaterial(HScene scene, HashValue64 material_id, void* material);
    void* GetMaterial(HScene scene, HashValue64 material_id);
    void AssignMaterials(HScene scene);
    Result AddLayer(HScene scene, const char* name);
    Result AddParticlefx(HScene scene, const char* name, dmParticle::HPrototype prototype);

    // -- Nodes --

    HNode NewNode(HScene scene, const dmVMath::Point3& position, const dmVMath::Vector3& size, NodeType type, uint32_t custom_type);
    void DeleteNode(HScene scene, HNode node);
    void ClearNodes(HScene scene);
    // The new handle comes back through out_node because the return value is used for the Result;
    // check that before using the handle.
    Result CloneNode(HScene scene, HNode node, HNode* out_node);
    // Handles can outlive their node, so check a stored one here before use. The version makes
    // this possible: 0x00030005 is index 5 with version 3, and 0x00040005 is the same index with
    // another version.
    bool IsNodeValid(HScene scene, HNode node);
    uint32_t GetNodeCount(HScene scene);

    // The hierarchy has to stay a tree. A node placed below its own descendant would form a loop,
    // and a walk up the parents would then never reach a root.
    Result SetNodeParent(HScene scene, HNode node, HNode parent, bool keep_scene_transform);
    HNode GetNodeParent(HScene scene, HNode node);
    HNode GetFirstChildNode(HScene scene, HNode node);
    // Starting with GetFirstChildNode and following this until 0 visits the children of a node.
    // Fetch the next handle before deleting or moving the current node, or the walk loses its
    // place.
    HNode GetNextNode(HScene scene, HNode node);
    void MoveNodeAbove(HScene scene, HNode node, HNode reference);
    void MoveNodeBelow(HScene scene, HNode node, HNode reference);

    void SetNodeId(HScene scene, HNode node, HashValue64 id);
    void SetNodeId(HScene scene, HNode node, const char* id);
    HashValue64 GetNodeId(HScene scene, HNode node);
    HNode GetNodeById(HScene scene, const char* id);
    // A literal 0 as the id converts equally well to a hash and to a null pointer, so it is
    // ambiguous between the overloads. Cast it to the type you mean; the other id and name pairs
    // below behave alike.
    HNode GetNodeById(HScene scene, HashValue64 id);
    // Marks the node for deletion at the next update; IsNodePendingDelete tells.
    void SetNodePendingDelete(HScene scene, HNode node);
    bool IsNodePendingDelete(HScene scene, HNode node);

    dmVMath::Vector4 GetNodeProperty(HScene scene, HNode node, Property property);
    void SetNodeProperty(HScene scene, HNode node, Property property, const dmVMath::Vector4& value);
    dmVMath::Vector4 GetNodePropertyHash(HScene scene, HNode node, HashValue64 property);
    // GetNodePropertyHash returns a bare vector with no error value, so a caller with an unchecked
    // property name asks here first.
    bool HasPropertyHash(HScene scene, HNode node, HashValue64 property);
    const PropDesc* GetPropertyDesc(HashValue64 property);
    void SetNodePosition(HScene scene, HNode node, const dmVMath::Point3& position);
    dmVMath::Vector3 GetNodeSize(HScene scene, HNode node);
    dmVMath::Vector4 GetNodeSlice9(HScene scene, HNode node);
    dmVMath::Vector3 QuatToEuler(const dmVMath::Quat& q);

    Result SetNodeTexture(HScene scene, HNode node, HashValue64 texture_id);
    Result SetNodeTexture(HScene scene, HNode node, const char* texture_id);
    // Takes the texture object directly instead of an id registered in the scene, and therefore
    // needs the type next to the pointer.
    Result SetNodeTexture(HScene scene, HNode node, NodeTextureType type, void* texture);
    void* GetNodeTexture(HScene scene, HNode node, NodeTextureType* out_type);
    HashValue64 GetNodeTextureId(HScene scene, HNode node);
    Result SetNodeMaterial(HScene scene, HNode node, HashValue64 material_id);
    Result SetNodeMaterial(HScene scene, HNode node, const char* material_id);
    void* GetNodeMaterial(HScene scene, HNode node);
    HashValue64 GetNodeMaterialId(HScene scene, HNode node);
    Result SetNodeFont(HScene scene, HNode node, HashValue64 font_id);
    Result SetNodeFont(HScene scene, HNode node, const char* font_id);
    void* GetNodeFont(HScene scene, HNode node);
    // After SetNodeFontPointer this still gives the earlier id while GetNodeFont gives the new
    // pointer, so do not assume that looking the id up in the scene yields the font in use.
    HashValue64 GetNodeFontId(HScene scene, HNode node);
    // Points the node at a font without changing its font id.
    void SetNodeFontPointer(HScene scene, HNode node, void* font);
    Result SetNodeLayer(HScene scene, HNode node, HashValue64 layer_id);
    Result SetNodeLayer(HScene scene, HNode node, const char* layer_id);
    HashValue64 GetNodeLayerId(HScene scene, HNode node);
    uint16_t GetNodeLayerIndex(HScene scene, HNode node);
    void SetNodeRenderConstants(HScene scene, HNode node, void* constants);
    void* GetNodeRenderConstants(HScene scene, HNode node);
    // The hash has its own setter and is not computed from the untyped constants by the caller's
    // other call, so whoever changes the constants should set a matching hash as well.
    void SetNodeRenderConstantsHash(HScene scene, HNode node, uint32_t hash);
    uint32_t GetNodeRenderConstantsHash(HScene scene, HNode node);
    dmGameObject::PropertyResult GetMaterialProperty(HScene scene, HNode node, HashValue64 property,
                                                     dmGameObject::PropertyDesc& out_desc, const dmGameObject::PropertyOptions* options);
    dmGameObject::PropertyResult SetMaterialProperty(HScene scene, HNode node, HashValue64 property,
                                                     const dmGameObject::PropertyVar& value, const dmGameObject::PropertyOptions* options);

    void SetNodeText(HScene scene, HNode node, const char* text);
    const char* GetNodeText(HScene scene, HNode node);
    void SetNodeLineBreak(HScene scene, HNode node, bool line_break);
    bool GetNodeLineBreak(HScene scene, HNode node);
    void SetNodeTextStyle(HScene scene, HNode node, HashValue64 style);
    HashValue64 GetNodeTextStyle(HScene scene, HNode node);
    void SetNodeTextLeading(HScene scene, HNode node, float leading);
    float GetNodeTextLeading(HScene scene, HNode node);
    void SetNodeTextTracking(HScene scene, HNode node, float tracking);
    float GetNodeTextTracking(HScene scene, HNode node);
    void PrepareNodeTextLayout(HScene scene, HNode node);
    TextLayout* GetNodeTextLayout(HScene scene, HNode node);
    // PrepareTextLayoutCallback gets only the scene and the node and returns nothing, so this
    // setter is the way for it to hand a finished layout back to the node.
    void SetNodeTextLayout(HScene scene, HNode node, TextLayout* layout);

    NodeType GetNodeType(HScene scene, HNode node);
    uint32_t GetNodeCustomType(HScene scene, HNode node);
    void* GetNodeCustomData(HScene scene, HNode node);
    void SetNodeBlendMode(HScene scene, HNode node, BlendMode mode);
    BlendMode GetNodeBlendMode(HScene scene, HNode node);
    void SetNodeXAnchor(HScene scene, HNode node, XAnchor anchor);
    XAnchor GetNodeXAnchor(HScene scene, HNode node);
    void SetNodeYAnchor(HScene scene, HNode node, YAnchor anchor);
    YAnchor GetNodeYAnchor(HScene scene, HNode node);
    void SetNodePivot(HScene scene, HNode node, Pivot pivot);
    Pivot GetNodePivot(HScene scene, HNode node);
    void SetNodeAdjustMode(HScene scene, HNode node, AdjustMode mode);
    AdjustMode GetNodeAdjustMode(HScene scene, HNode node);
    void SetNodeSizeMode(HScene scene, HNode node, SizeMode mode);
    SizeMode GetNodeSizeMode(HScene scene, HNode node);
    void SetNodeInheritAlpha(HScene scene, HNode node, bool inherit);
    bool GetNodeInheritAlpha(HScene scene, HNode node);
    void SetNodeAlpha(HScene scene, HNode node, float alpha);
    float GetNodeAlpha(HScene scene, HNode node);
    void SetNodeVisible(HScene scene, HNode node, bool visible);
    bool GetNodeVisible(HScene scene, HNode node);
    void SetNodeEnabled(HScene scene, HNode node, bool enabled);
    bool IsNodeEnabled(HScene scene, HNode node, bool recursive);
    void SetNodeClippingMode(HScene scene, HNode node, ClippingMode mode);
    ClippingMode GetNodeClippingMode(HScene scene, HNode node);
    void SetNodeClippingVisible(HScene scene, HNode node, bool visible);
    bool GetNodeClippingVisible(HScene scene, HNode node);
    void SetNodeClippingInverted(HScene scene, HNode node, bool inverted);
    bool GetNodeClippingInverted(HScene scene, HNode node);
    void SetNodeIsBone(HScene scene, HNode node, bool is_bone);
    bool GetNodeIsBone(HScene scene, HNode node);
    void SetNodeOuterBounds(HScene scene, HNode node, PieBounds bounds);
    PieBounds GetNodeOuterBounds(HScene scene, HNode node);
    // The perimeter vertex counts a pie takes from scripts and scene files.
    const uint32_t MIN_PERIMETER_VERTICES = 2;
    // A const at namespace scope has internal linkage in C++, so the header can be included in
    // many source files without a duplicate definition.
    const uint32_t MAX_PERIMETER_VERTICES = 100000;
    // The count is unsigned, so a negative number from a script must be caught before the
    // conversion: -1 would arrive as 4294967295.
    void SetNodePerimeterVertices(HScene scene, HNode node, uint32_t vertices);
    uint32_t GetNodePerimeterVertices(HScene scene, HNode node);
    void SetNodeInnerRadius(HScene scene, HNode node, float radius);
    float GetNodeInnerRadius(HScene scene, HNode node);
    void SetNodePieFillAngle(HScene scene, HNode node, float angle);
    float GetNodePieFillAngle(HScene scene, HNode node);

    // Particle-effect nodes. The emitter state data (may be null) passes to
    // the particle instance, which owns it from a successful start on.
    Result SetNodeParticlefx(HScene scene, HNode node, HashValue64 particlefx_id);
    Result GetNodeParticlefx(HScene scene, HNode node, HashValue64& out_particlefx_id);
    // If the start fails, ownership of data has not moved and the caller still has to free it.
    // After success the caller must not free it, as that would be a second release.
    Result PlayNodeParticlefx(HScene scene, HNode node, dmParticle::EmitterStateChangedData* data);
    Result StopNodeParticlefx(HScene scene, HNode node, bool clear_particles);
    uint32_t GetParticlefxCount(HScene scene);
    // Valid indices run from 0 to GetParticlefxCount - 1; with a count of 0 there is no valid
    // index.
    dmParticle::HInstance GetParticlefxInstance(HScene scene, uint32_t index);

    void SetNodeResetPoint(HScene scene, HNode node);
    void ResetNodes(HScene scene);

    // Custom properties of a node (from its description; custom node types
    // read them). Numbered as the description's property types.
    enum CustomPropertyType : int32_t
    {
        // The numbers follow the description and 4 has no kind here, so a property of type 4 makes
        // SetNodeCustomProperties return RESULT_WRONG_TYPE.
        CUSTOM_PROPERTY_TYPE_NUMBER  = 0,
        CUSTOM_PROPERTY_TYPE_BOOLEAN = 1,
        CUSTOM_PROPERTY_TYPE_HASH    = 2,
        CUSTOM_PROPERTY_TYPE_STRING  = 3,
        CUSTOM_PROPERTY_TYPE_VECTOR3 = 5,
        CUSTOM_PROPERTY_TYPE_VECTOR4 = 6,
        CUSTOM_PROPERTY_TYPE_QUAT    = 7,
    };

    struct CustomProperty
    {
        HashValue64        m_Key;
        // Tells which union member holds the value. Set it together with the value and check it
        // before reading, because the members share the same bytes.
        CustomPropertyType m_Type;
        union
        {
            float       m_Number;
            bool        m_Boolean;
            HashValue64 m_Hash;
            const char* m_String; // the node keeps its own copy
            // With a vector3 only the first three floats carry the value; do not read the fourth.
            float       m_Vector[4]; // vector3 (x, y, z), vector4, quaternion (x, y, z, w)
        };
    };

    // 255 properties are accepted and 256 are refused with RESULT_OUT_OF_RESOURCES. The limit is
    // also the largest count that one byte can hold.
    const uint32_t MAX_CUSTOM_PROPERTY_COUNT = 255;

    // Orders by key, unsigned ascending.
    int CompareCustomProperties(const CustomProperty* a, const CustomProperty* b);
    // Replaces the node's set with copies of the given ones (0 clears). A
    // type of no kind above -> RESULT_WRONG_TYPE, more than
    // MAX_CUSTOM_PROPERTY_COUNT -> RESULT_OUT_OF_RESOURCES; the old set
    // stays in both cases.
    Result SetNodeCustomProperties(HScene scene, HNode node, const CustomProperty* properties, uint32_t count);
    // RESULT_RESOURCE_NOT_FOUND when the node has no property of that key.
    // A string stays valid until the node's set changes or the node goes.
    Result GetNodeCustomProperty(HScene scene, HNode node, HashValue64 key, CustomProperty* out);
    uint32_t GetNodeCustomPropertyCount(HScene scene, HNode node);

    // -- Transforms, layouts and picking --

    void CalculateNodeTransform(HScene scene, HNode node, uint32_t flags, dmVMath::Matrix4& out_transform);
    dmVMath::Matrix4 GetNodeWorldTransform(HScene scene, HNode node);
    bool PickNode(HScene scene, HNode node, float x, float y);
    bool ScreenToNodeRenderPosition(HScene scene, HNode node, float x, float y, dmVMath::Point3* out_point);
    dmVMath::Vector3 ScreenToLocalPosition(HScene scene, HNode node, const dmVMath::Vector3& screen_position);
    void SetScreenPosition(HScene scene, HNode node, const dmVMath::Point3& screen_position);

    // description is the untyped pointer registered with SetNodeLayoutDesc. The core does not know
    // its type, so the function given to SetLayout must match what was registered.
    typedef void (*ApplyLayoutFunction)(HScene scene, HNode node, const void* description);
    // Without extern a namespace-scope const would be private to each source file. As the value is
    // defined elsewhere, do not rely on it inside another file's static initialiser, where the
    // order is not fixed.
    extern const HashValue64 DEFAULT_LAYOUT;
    // Takes the node and layout counts up front, so call it before adding layouts and node
    // descriptions, with numbers that cover all that will follow.
    Result AllocateLayouts(HScene scene, uint32_t node_count, uint32_t layout_count);
    Result AddLayout(HScene scene, const char* name);
    HashValue64 GetLayout(HScene scene);
    uint16_t GetLayoutCount(HScene scene);
    Result GetLayoutId(HScene scene, uint16_t index, HashValue64& out_id);
    uint16_t GetLayoutIndex(HScene scene, HashValue64 id);
    // One description can serve a run of layouts, from index first to index last. These are
    // positions as given by GetLayoutIndex, not layout ids.
    Result SetNodeLayoutDesc(HScene scene, HNode node, const void* description, uint16_t first, uint16_t last);
    Result SetLayout(HScene scene, HashValue64 id, ApplyLayoutFunction apply);
    void ClearLayouts(HScene scene);

    // -- Animation and flipbooks --

    typedef void (*AnimationComplete)(HScene scene, HNode node, bool finished, void* user_data1, void* user_data2);

    // The property is a hash so that an entry of the name table can stand for one component or a
    // whole vector. The two user pointers are handed to complete, so what they point to has to
    // live until then.
    void AnimateNodeHash(HScene scene, HNode node, HashValue64 property, const dmVMath::Vector4& to,
                         const dmEasing::Curve& curve, Playback playback, float duration, float delay,
                         AnimationComplete complete, void* user_data1, void* user_data2);
    void CancelAnimationHash(HScene scene, HNode node, HashValue64 property);
    uint32_t GetAnimationCount(HScene scene);

    Result PlayNodeFlipbookAnim(HScene scene, HNode node, HashValue64 animation, float offset, float playback_rate,
                                AnimationComplete complete, void* user_data1, void* user_data2);
    Result PlayNodeFlipbookAnim(HScene scene, HNode node, const char* animation, float offset, float playback_rate,
                                AnimationComplete complete, void* user_data1, void* user_data2);
    // keep_id decides whether the node goes on remembering the animation's id, as read by
    // GetNodeFlipbookAnimId, once playback is cancelled.
    void CancelNodeFlipbookAnim(HScene scene, HNode node, bool keep_id);
    void CancelNodeFlipbookAnim(HScene scene, HNode node);
    HashValue64 GetNodeFlipbookAnimId(HScene scene, HNode node);
    float GetNodeFlipbookCursor(HScene scene, HNode node);
    void SetNodeFlipbookCursor(HScene scene, HNode node, float cursor);
    float GetNodeFlipbookPlaybackRate(HScene scene, HNode node);
    void SetNodeFlipbookPlaybackRate(HScene scene, HNode node, float rate);
    int32_t GetNodeAnimationFrame(HScene scene, HNode node);
    int32_t GetNodeAnimationFrameCount(HScene scene, HNode node);
    const float* GetNodeFlipbookAnimUV(HScene scene, HNode node);
    // The flips are reported separately from the coordinates of GetNodeFlipbookAnimUV, so code
    // that builds vertices has to take both into account.
    void GetNodeFlipbookAnimUVFlip(HScene scene, HNode node, bool& flip_horizontal, bool& flip_vertical);

    // -- Scripts, update, messages and input --

    const uint32_t MAX_TOUCH_COUNT = 16;

    struct Touch
    {
        uint16_t m_TapCount;
        // These are 16-bit integers while InputAction keeps its own position as floats, so a touch
        // loses the fraction and is limited to -32768 to 32767.
        int16_t  m_X, m_Y, m_ScreenX, m_ScreenY, m_DX, m_DY, m_ScreenDX, m_ScreenDY;
        int16_t  m_Id;
        int32_t  m_Phase;  // 0 began, 3 ended, 4 cancelled
    };

    // Separate bits kept together in m_Flags: a press with a valid position is 64 | 512 = 576. Bit
    // 2 is not assigned.
    enum InputActionFlags
    {
        INPUT_GAMEPAD_VALID      = 1 << 0,
        INPUT_GAMEPAD_UNKNOWN    = 1 << 1,
        INPUT_GAMEPAD_NAME       = 1 << 3,
        INPUT_GAMEPAD_PACKET     = 1 << 4,
        INPUT_TEXT_ACTION        = 1 << 5,
        INPUT_PRESSED            = 1 << 6,
        INPUT_RELEASED           = 1 << 7,
        INPUT_REPEATED           = 1 << 8,
        INPUT_POSITION_VALID     = 1 << 9,
        INPUT_ACCELERATION_VALID = 1 << 10,
    };

    struct InputAction
    {
        InputAction();

        HashValue64          m_ActionId;
        float                m_Value;
        float                m_X, m_Y, m_DX, m_DY;
        float                m_ScreenX, m_ScreenY, m_ScreenDX, m_ScreenDY;
        float                m_AccX, m_AccY, m_AccZ;
        Touch                m_Touch[MAX_TOUCH_COUNT];
        // Only the first m_TouchCount entries of m_Touch are meaningful. Whoever fills the action
        // must keep the count at MAX_TOUCH_COUNT or less, since the array has no room beyond that.
        int32_t              m_TouchCount;
        char                 m_Text[256];
        // The number of characters used in m_Text; it must not exceed the array's 256 bytes, and
        // the bytes past it are not part of the text.
        uint32_t             m_TextCount;
        uint32_t             m_GamepadIndex;
        uint32_t             m_UserId;
        dmHID::GamepadPacket m_GamepadPacket;
        // Tells which of the other fields hold real input. A position or acceleration of 0 is a
        // possible reading, so the value alone cannot show that it is absent; test the matching
        // VALID bit.
        uint32_t             m_Flags;
    };

    HScript NewScript(HContext context);
    // A scene keeps the script it was given by SetSceneScript, so give such scenes another script
    // or delete them before this one goes.
    void DeleteScript(HScript script);
    // Loads source into a script that already exists, so the handle held by scenes stays the same
    // when the code changes; ReloadScene is the per-scene call that goes with it.
    Result SetScript(HScript script, dmLuaDDF::LuaSource* source);

    // This and the next five calls match the ScriptFunction entries: init, final, reload, update,
    // message and input. Attach the script with SetSceneScript first, so that there is something
    // to run.
    Result InitScene(HScene scene);
    Result FinalScene(HScene scene);
    Result ReloadScene(HScene scene);
    Result UpdateScene(HScene scene, float dt);
    Result DispatchMessage(HScene scene, dmMessage::Message* message);
    Result DispatchInput(HScene scene, const InputAction* actions, uint32_t count, bool* out_consumed);

    // -- Render entries and clipping --

    struct StencilScope
    {
        // In a stencil test the mask is applied to both the reference and the stored value before
        // they are compared: with a test mask of 0x03, a reference of 0x05 counts as 0x01.
        uint8_t m_RefVal;
        uint8_t m_TestMask;
        uint8_t m_WriteMask;
        uint8_t m_ColorMask;
    };

    struct RenderEntry
    {
        // One 64-bit integer per entry, so entries can be put in order with a single unsigned
        // comparison; comparing through a narrower type would drop the high bits.
        uint64_t m_RenderKey;
        HNode    m_Node;
        void*    m_RenderData;
    };

    // The arrays run in parallel: index i of entries, transforms, opacities and scopes describes
    // the same node, and count is the length of all four. Reordering one alone would pair nodes
    // with the wrong transform or clipping.
    typedef void (*RenderNodesCallback)(HScene scene, const RenderEntry* entries, const dmVMath::Matrix4* transforms,
                                        const float* opacities, const StencilScope** scopes, uint32_t count, void* context);

    struct RenderSceneParams
    {
        // Starts the callback as null instead of indeterminate; the caller still has to set it
        // before passing the struct to RenderScene.
        RenderSceneParams() : m_RenderNodes(0) {}
        RenderNodesCallback m_RenderNodes;
    };

    // render_context is opaque to the GUI core and reaches the render callback as its context
    // argument, which lets the callback work without global state.
    void RenderScene(HScene scene, const RenderSceneParams& params, void* render_context);

    // -- The gui script module --

    extern uint32_t GUI_SCRIPT_INSTANCE_TYPE_HASH;
    // Not const, unlike the hashes below, so the value can be assigned while the program runs;
    // read it when needed rather than copying it into a static at startup.
    extern uint32_t NODE_PROXY_TYPE_HASH;
    extern const HashValue64 GUI_PROP_TEXTURES;
    extern const HashValue64 TAG_SPRITE;

    lua_State* InitializeScript(dmScript::HContext script_context);
    void SetScriptInstanceMetaData(dmScript::HContext script_context, const char* key, void* pointer);
    // Takes no stack index, so the scene comes from the script instance that is running and not
    // from an argument of the Lua call.
    HScene LuaCheckScene(lua_State* L);
    // The return value has no room for an error code. Use LuaToNode where a value that is not a
    // node is acceptable, since it answers 0 for that.
    HNode LuaCheckNode(lua_State* L, int index);
    // The node of a node value at index, without checks; 0 for other values.
    HNode LuaToNode(lua_State* L, int index);
    // Registry reference of the scene's script instance.
    int GetSceneInstanceReference(HScene scene);
    // The scene has to be given because a node handle holds only a pool index and a version; the
    // same number can occur in two scenes.
    void LuaPushNode(lua_State* L, HScene scene, HNode node);
}

#endif
