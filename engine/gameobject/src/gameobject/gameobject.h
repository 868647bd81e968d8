/*
 * Declares how component types plug into the runtime and how callers reach the objects built from
 * them. A type is a record of callbacks, filled through setters and given to a register;
 * collections are created against that register, and the callbacks then receive parameter records
 * that carry the world, context and user data they work on. Many operations exist both for handles
 * and for raw pointers, with lookup functions to get from one to the other. Deletion through the
 * marking functions is deferred, so the post-update passes have to run before the marked objects
 * go away.
 */
#ifndef DM_GAMEOBJECT_H
#define DM_GAMEOBJECT_H

// The game-object runtime's interface: register, collections, instances, properties and updates.
// Main thread.

#include <stdint.h>

#include "dlib/hashtable.h"
#include "dlib/message.h"
#include "dlib/transform.h"
#include "dlib/vmath.h"
#include "hid/hid.h"
#include "resource/resource.h"

#include "gameobject/gameobject_props.h"

// The game-object runtime: the register of component types, collections of
// instances with their hierarchy and transforms, message and input
// dispatch, the frame passes and instance property access. Collections are
// held by 32-bit handles and instances by 64-bit handles; every operation
// re-validates the handle it is given.

struct ConfigFile;
// C++ allows the same typedef to be repeated, so this header can name the handle without including
// the header that defines it.
typedef struct ConfigFile* HConfigFile;
struct ContextRegistry;
typedef struct ContextRegistry* HContextRegistry;

namespace dmScript
{
    typedef struct Context* HContext;
}

namespace dmGameObjectDDF
{
    // Declared but not defined here: the functions below take it by pointer, and a source that
    // reads its fields must include the definition.
    struct CollectionDesc;
}

namespace dmGameObject
{
    using dmVMath::Point3;
    using dmVMath::Quat;
    using dmVMath::Vector3;
    using dmVMath::Vector4;
    using dmVMath::Matrix4;

    // bits 0-15 slot index, bits 16-31 slot generation; 0 is none.
    typedef uint32_t HCollection;
    // bits 0-19 instance index, 20-31 collection slot, 32-63 generation;
    // values up to 0xFFFFFFFF are none.
    typedef uint64_t HInstance;

    // Incomplete types at this point: code that sees just this header can pass the pointers on but
    // cannot read through them.
    struct Register;
    struct Collection;
    struct Instance;
    struct Prototype;
    // A plain pointer, unlike the collection and instance handles, so it has no generation by
    // which a stale one could be recognised.
    typedef Register* HRegister;

    // Keeps type numbers within 0 to 254, which fit the 8-bit m_ComponentIndex of
    // ComponentNewWorldParams.
    const uint32_t MAX_COMPONENT_TYPES = 255;
    const uint32_t MAX_HIERARCHICAL_DEPTH = 128;
    // Cannot clash with a real index, since those stay below MAX_COLLECTION_CAPACITY.
    const uint32_t INVALID_INSTANCE_INDEX = 0xFFFFFFFF;
    // 2^20, the number of indices that bits 0-19 of an HInstance can express. A larger capacity
    // would need a different handle layout.
    const uint32_t MAX_COLLECTION_CAPACITY = 0x100000;
    // 2^12, the number of slots that bits 20-31 of an HInstance can express; the 16-bit slot field
    // of an HCollection has room to spare. Instance 5 of the collection in slot 3 has the low word
    // 0x00300005.
    const uint32_t MAX_COLLECTION_SLOTS = 4096;
    // Indices 0 to 65535 just fit the uint16_t used for component indices in
    // ComponentCreateParams, GetComponentIndex and GetComponentId.
    const uint32_t MAX_COMPONENTS_PER_INSTANCE = 65536;
    const uint32_t MAX_DISPATCH_PASSES = 10;
    const uint32_t MAX_DELETION_CYCLES = 10;
    // This and the next value equal the fallbacks stated at SetCollectionDefaultsFromSettings,
    // 1024 and 16; keep them in step.
    const uint32_t DEFAULT_COLLECTION_CAPACITY = 1024;
    const uint32_t DEFAULT_INPUT_STACK_CAPACITY = 16;

    // The numbers are written out, with gaps at -9 and -11, so a new entry does not shift the
    // others. Failures are negative and 0 is the one success.
    enum Result : int32_t
    {
        RESULT_OK                          = 0,
        RESULT_OUT_OF_RESOURCES            = -1,
        RESULT_ALREADY_REGISTERED          = -2,
        RESULT_IDENTIFIER_IN_USE           = -3,
        RESULT_IDENTIFIER_ALREADY_SET      = -4,
        RESULT_COMPONENT_NOT_FOUND         = -5,
        RESULT_MAXIMUM_HIERARCHICAL_DEPTH  = -6,
        RESULT_INVALID_OPERATION           = -7,
        RESULT_RESOURCE_TYPE_NOT_FOUND     = -8,
        RESULT_IDENTIFIER_INVALID          = -10,
        RESULT_CHILD_NOT_FOUND             = -12,
        RESULT_PROPERTIES_FAILED           = -13,
        RESULT_COMPONENT_CREATE_FAILED     = -14,
        RESULT_INIT_FAILED                 = -15,
        RESULT_INVALID_HANDLE              = -16,
        RESULT_UNKNOWN_ERROR               = -1000,
    };

    const char* ResultToString(Result result);

    // Results of component callbacks: 0 is success, anything else failure.
    enum CreateResult : int32_t
    {
        CREATE_RESULT_OK            = 0,
        CREATE_RESULT_UNKNOWN_ERROR = -1000,
    };

    enum UpdateResult : int32_t
    {
        UPDATE_RESULT_OK            = 0,
        UPDATE_RESULT_UNKNOWN_ERROR = -1000,
    };

    // Here 1 is not a failure: IGNORED and CONSUMED are both normal answers, and the negative
    // value alone reports an error. Testing this result against 0 as with the other two enums
    // would misread a consumed action.
    enum InputResult : int32_t
    {
        INPUT_RESULT_IGNORED       = 0,
        INPUT_RESULT_CONSUMED      = 1,
        INPUT_RESULT_UNKNOWN_ERROR = -1000,
    };

    // Frame timing handed to Update and to every update callback.
    struct UpdateContext
    {
        // A default record advances no time: the scale is neutral, the step is zero seconds and
        // the frequency 0 leaves fixed updates off.
        UpdateContext() : m_TimeScale(1.0f), m_DT(0.0f), m_AccumFrameTime(0.0f), m_FixedUpdateFrequency(0) {}

        // Already applied to m_DT, so a callback must not multiply by it again: a frame of 1/60 s
        // at scale 0.5 arrives as an m_DT of 1/120.
        float    m_TimeScale;
        // Seconds, already scaled.
        float    m_DT;
        // From the caller: its accumulated time, used once to seed the
        // collection's fixed-step accumulator. As the callbacks see it: the
        // fixed-step time left over, divided by the time scale.
        float    m_AccumFrameTime;
        // 0 disables fixed updates.
        uint32_t m_FixedUpdateFrequency;
    };

    // One input action offered to the instances with input focus.
    struct InputAction
    {
        InputAction();

        // Positions and deltas come in a plain and a Screen version. They are signed 16-bit whole
        // numbers, so fractions and values outside -32768 to 32767 cannot be held, unlike in the
        // float fields of the action itself.
        struct Touch
        {
            uint16_t m_TapCount;
            int16_t  m_X;
            int16_t  m_Y;
            int16_t  m_ScreenX;
            int16_t  m_ScreenY;
            int16_t  m_DX;
            int16_t  m_DY;
            int16_t  m_ScreenDX;
            int16_t  m_ScreenDY;
            int16_t  m_Id;
            // 0 began, 3 ended, 4 cancelled.
            uint32_t m_Phase;
        };

        static const uint32_t MAX_TOUCH_COUNT = 16;
        static const uint32_t MAX_TEXT_SIZE = 256;
        // Buttons a script sees in "gamepad_buttons" (the packet holds more).
        static const uint32_t SCRIPT_GAMEPAD_BUTTON_COUNT = 32;

        // The members share their storage, so one action carries touches, text or a gamepad packet
        // but not two of them: writing one overwrites the others. The touch array takes 16 * 24 =
        // 384 bytes, more than the 256 of the text.
        union
        {
            Touch                 m_Touch[MAX_TOUCH_COUNT];
            // Text, or the gamepad name.
            char                  m_Text[MAX_TEXT_SIZE];
            dmHID::GamepadPacket  m_GamepadPacket;
        };
        // Kept outside the union, so it can accompany either a gamepad name or a packet.
        dmHID::GamepadGuid m_GamepadGuid;

        uint64_t m_ActionId;
        float    m_Value;
        float    m_X;
        float    m_Y;
        float    m_DX;
        float    m_DY;
        float    m_ScreenX;
        float    m_ScreenY;
        float    m_ScreenDX;
        float    m_ScreenDY;
        float    m_AccX;
        float    m_AccY;
        float    m_AccZ;
        int16_t  m_Count;
        uint16_t m_GamepadIndex;
        uint16_t m_UserId;

        // The twelve flags and the four reserved bits fill one 16-bit word. Take a new flag's bit
        // from m_Reserved to keep the record's size.
        uint16_t m_IsGamepad : 1;
        uint16_t m_GamepadUnknown : 1;
        uint16_t m_GamepadDisconnected : 1;
        uint16_t m_GamepadConnected : 1;
        uint16_t m_HasGamepadPacket : 1;
        uint16_t m_HasText : 1;
        uint16_t m_Pressed : 1;
        uint16_t m_Released : 1;
        uint16_t m_Repeated : 1;
        // Zero is a valid coordinate, so the values alone cannot show whether a position was
        // given; m_AccelerationSet does the same job for the acceleration.
        uint16_t m_PositionSet : 1;
        uint16_t m_AccelerationSet : 1;
        uint16_t m_Consumed : 1;
        uint16_t m_Reserved : 4;
    };

    // Callback parameter records. user data points to the component's user
    // data word inside its instance, or is null when its type has none.
    struct ComponentNewWorldParams
    {
        void*    m_Context;
        // Sized for MAX_COMPONENT_TYPES, while the 16-bit field of the same name in
        // ComponentCreateParams is sized for MAX_COMPONENTS_PER_INSTANCE. The two are different
        // numberings.
        uint8_t  m_ComponentIndex;
        uint32_t m_MaxInstances;
        // An output: the callback stores its world pointer here, and the later records hand it
        // back as m_World.
        void**   m_World;
        uint32_t m_MaxComponentInstances;
    };

    // Takes the world by value, so the callback can free what its new-world counterpart stored but
    // cannot clear the runtime's pointer.
    struct ComponentDeleteWorldParams
    {
        void* m_Context;
        void* m_World;
    };

    // Has no collection field, unlike the destroy and init records; GetCollection(m_Instance)
    // gives it. The transform and the property set are passed by value.
    struct ComponentCreateParams
    {
        HInstance   m_Instance;
        Point3      m_Position;
        Quat        m_Rotation;
        Vector3     m_Scale;
        PropertySet m_PropertySet;
        void*       m_Resource;
        void*       m_World;
        void*       m_Context;
        // The place for the pointer or index by which the type finds this component again. The
        // word belongs to the instance, so later callbacks for the same component can read what
        // was stored here.
        uintptr_t*  m_UserData;
        uint16_t    m_ComponentIndex;
    };

    // The destroy, init, final and add-to-update records have the same five fields but are
    // separate types, so the compiler refuses a callback installed at the wrong moment.
    struct ComponentDestroyParams
    {
        HCollection m_Collection;
        HInstance   m_Instance;
        void*       m_World;
        void*       m_Context;
        uintptr_t*  m_UserData;
    };

    struct ComponentInitParams
    {
        HCollection m_Collection;
        HInstance   m_Instance;
        void*       m_World;
        void*       m_Context;
        uintptr_t*  m_UserData;
    };

    struct ComponentFinalParams
    {
        HCollection m_Collection;
        HInstance   m_Instance;
        void*       m_World;
        void*       m_Context;
        uintptr_t*  m_UserData;
    };

    struct ComponentAddToUpdateParams
    {
        HCollection m_Collection;
        HInstance   m_Instance;
        void*       m_World;
        void*       m_Context;
        uintptr_t*  m_UserData;
    };

    // Brings neither instance nor context, so the component has to be found from the world and the
    // user data word.
    struct ComponentGetParams
    {
        void*      m_World;
        uintptr_t* m_UserData;
    };

    // Describes a whole world and not one component: there is no instance or user data, so the
    // callback walks its own components in m_World. Fixed, normal and late updates share this
    // record.
    struct ComponentsUpdateParams
    {
        HCollection          m_Collection;
        const UpdateContext* m_UpdateContext;
        void*                m_World;
        void*                m_Context;
    };

    // Separate from the UpdateResult that the callback returns, so moved instances can be reported
    // whether or not the update succeeded.
    struct ComponentsUpdateResult
    {
        // Set to 1 by a callback that moved instances.
        uint8_t m_TransformsUpdated;
    };

    // Neither this record nor the post-update one carries an UpdateContext, so these callbacks are
    // given no frame time.
    struct ComponentsRenderParams
    {
        HCollection m_Collection;
        void*       m_World;
        void*       m_Context;
    };

    struct ComponentsPostUpdateParams
    {
        HCollection m_Collection;
        void*       m_World;
        void*       m_Context;
    };

    // This record and the single-component ones that follow leave the collection out; it can be
    // had from the instance through GetCollection.
    struct ComponentOnMessageParams
    {
        HInstance           m_Instance;
        void*               m_World;
        void*               m_Context;
        uintptr_t*          m_UserData;
        dmMessage::Message* m_Message;
    };

    // Without a world field, a component that needs its world must reach it through its user data,
    // or through GetWorld with the collection and type index. The action is const: the callback
    // answers through its InputResult and not by marking the action.
    struct ComponentOnInputParams
    {
        HInstance          m_Instance;
        const InputAction* m_InputAction;
        void*              m_Context;
        uintptr_t*         m_UserData;
    };

    // The callback returns void, so a component that cannot use the new resource has no result
    // with which to report it.
    struct ComponentOnReloadParams
    {
        HInstance  m_Instance;
        void*      m_Resource;
        void*      m_World;
        void*      m_Context;
        uintptr_t* m_UserData;
    };

    // Carries neither world nor context, so the instance and the user data word are what the
    // callback has to find its component.
    struct ComponentSetPropertiesParams
    {
        HInstance   m_Instance;
        PropertySet m_PropertySet;
        uintptr_t*  m_UserData;
    };

    // The value does not travel in this record: the callback writes it to the separate
    // PropertyDesc argument and returns a PropertyResult. The set record below carries its value
    // inside, as m_Value.
    struct ComponentGetPropertyParams
    {
        void*           m_Context;
        void*           m_World;
        HInstance       m_Instance;
        uint64_t        m_PropertyId;
        uintptr_t*      m_UserData;
        PropertyOptions m_Options;
    };

    struct ComponentSetPropertyParams
    {
        void*           m_Context;
        void*           m_World;
        HInstance       m_Instance;
        uint64_t        m_PropertyId;
        uintptr_t*      m_UserData;
        PropertyVar     m_Value;
        PropertyOptions m_Options;
    };

    // Scene traversal records (inspectors).
    struct SceneNode;
    struct SceneNodeIterator;
    struct SceneNodePropertyIterator;

    // CreateResult is not limited to creation: the world, destroy, init, final and add-to-update
    // callbacks report with it too.
    typedef CreateResult (*ComponentNewWorld)(const ComponentNewWorldParams& params);
    typedef CreateResult (*ComponentDeleteWorld)(const ComponentDeleteWorldParams& params);
    typedef CreateResult (*ComponentCreate)(const ComponentCreateParams& params);
    typedef CreateResult (*ComponentDestroy)(const ComponentDestroyParams& params);
    typedef CreateResult (*ComponentInit)(const ComponentInitParams& params);
    typedef CreateResult (*ComponentFinal)(const ComponentFinalParams& params);
    typedef CreateResult (*ComponentAddToUpdate)(const ComponentAddToUpdateParams& params);
    typedef void* (*ComponentGet)(const ComponentGetParams& params);
    // One signature serves the fixed, normal and late passes, so a function can be installed for
    // more than one of them. The parameters do not say which pass is running; a type that must
    // know needs separate functions.
    typedef UpdateResult (*ComponentsUpdate)(const ComponentsUpdateParams& params, ComponentsUpdateResult& result);
    typedef UpdateResult (*ComponentsRender)(const ComponentsRenderParams& params);
    typedef UpdateResult (*ComponentsPostUpdate)(const ComponentsPostUpdateParams& params);
    typedef UpdateResult (*ComponentOnMessage)(const ComponentOnMessageParams& params);
    typedef InputResult (*ComponentOnInput)(const ComponentOnInputParams& params);
    typedef void (*ComponentOnReload)(const ComponentOnReloadParams& params);
    typedef PropertyResult (*ComponentSetProperties)(const ComponentSetPropertiesParams& params);
    typedef PropertyResult (*ComponentGetProperty)(const ComponentGetPropertyParams& params, PropertyDesc& out_value);
    typedef PropertyResult (*ComponentSetProperty)(const ComponentSetPropertyParams& params);
    typedef void (*FIteratorChildren)(SceneNodeIterator* it, SceneNode* node);
    typedef void (*FIteratorProperties)(SceneNodePropertyIterator* it, SceneNode* node);

    // A component type: the callbacks the runtime calls at each moment.
    struct ComponentType
    {
        // Clears the whole record.
        ComponentType();

        // The key by which FindComponentType and SetUpdateOrderPrio look a type up. The setters
        // below do not cover this field, the name, its hash or m_TypeIndex, so those are written
        // directly.
        HResourceType          m_ResourceType;
        const char*            m_Name;
        uint64_t               m_NameHash;
        void*                  m_Context;
        ComponentNewWorld      m_NewWorldFunction;
        ComponentDeleteWorld   m_DeleteWorldFunction;
        ComponentCreate        m_CreateFunction;
        ComponentDestroy       m_DestroyFunction;
        ComponentInit          m_InitFunction;
        ComponentFinal         m_FinalFunction;
        ComponentAddToUpdate   m_AddToUpdateFunction;
        ComponentGet           m_GetFunction;
        // The three update slots have the same function type, so the compiler cannot notice when
        // one is assigned in place of another.
        ComponentsUpdate       m_FixedUpdateFunction;
        ComponentsUpdate       m_UpdateFunction;
        ComponentsUpdate       m_LateUpdateFunction;
        ComponentsRender       m_RenderFunction;
        ComponentsPostUpdate   m_PostUpdateFunction;
        ComponentOnMessage     m_OnMessageFunction;
        ComponentOnInput       m_OnInputFunction;
        ComponentOnReload      m_OnReloadFunction;
        ComponentSetProperties m_SetPropertiesFunction;
        ComponentGetProperty   m_GetPropertyFunction;
        ComponentSetProperty   m_SetPropertyFunction;
        FIteratorChildren      m_IterChildren;
        FIteratorProperties    m_IterProperties;
        // These four bit fields fill 32 bits: 16 + 1 + 1 + 14. A new flag should take its bit from
        // m_Reserved.
        uint32_t               m_TypeIndex : 16;
        // Decides whether instances hold a user data word for this type; when it is 0, callbacks
        // receive a null m_UserData.
        uint32_t               m_InstanceHasUserData : 1;
        uint32_t               m_ReadsTransforms : 1;
        uint32_t               m_Reserved : 14;
        uint16_t               m_UpdateOrderPrio;
    };

    // The setters work on the record they are given, such as the one passed to a
    // ComponentTypeCreateFunction to be filled in. Each takes the exact function type of its slot,
    // so a callback with the wrong parameter record does not compile. Callbacks left unset stay
    // null from the cleared record.
    void ComponentTypeSetContext(ComponentType* type, void* context);
    void* ComponentTypeGetContext(const ComponentType* type);
    void ComponentTypeSetNewWorldFn(ComponentType* type, ComponentNewWorld fn);
    void ComponentTypeSetDeleteWorldFn(ComponentType* type, ComponentDeleteWorld fn);
    void ComponentTypeSetCreateFn(ComponentType* type, ComponentCreate fn);
    void ComponentTypeSetDestroyFn(ComponentType* type, ComponentDestroy fn);
    void ComponentTypeSetInitFn(ComponentType* type, ComponentInit fn);
    void ComponentTypeSetFinalFn(ComponentType* type, ComponentFinal fn);
    void ComponentTypeSetAddToUpdateFn(ComponentType* type, ComponentAddToUpdate fn);
    void ComponentTypeSetGetFn(ComponentType* type, ComponentGet fn);
    void ComponentTypeSetFixedUpdateFn(ComponentType* type, ComponentsUpdate fn);
    void ComponentTypeSetUpdateFn(ComponentType* type, ComponentsUpdate fn);
    void ComponentTypeSetLateUpdateFn(ComponentType* type, ComponentsUpdate fn);
    void ComponentTypeSetRenderFn(ComponentType* type, ComponentsRender fn);
    void ComponentTypeSetPostUpdateFn(ComponentType* type, ComponentsPostUpdate fn);
    void ComponentTypeSetOnMessageFn(ComponentType* type, ComponentOnMessage fn);
    void ComponentTypeSetOnInputFn(ComponentType* type, ComponentOnInput fn);
    void ComponentTypeSetOnReloadFn(ComponentType* type, ComponentOnReload fn);
    void ComponentTypeSetSetPropertiesFn(ComponentType* type, ComponentSetProperties fn);
    void ComponentTypeSetGetPropertyFn(ComponentType* type, ComponentGetProperty fn);
    void ComponentTypeSetSetPropertyFn(ComponentType* type, ComponentSetProperty fn);
    void ComponentTypeSetChildIteratorFn(ComponentType* type, FIteratorChildren fn);
    void ComponentTypeSetPropertyIteratorFn(ComponentType* type, FIteratorProperties fn);
    // Off in a cleared record. A type whose callbacks read or write through m_UserData must turn
    // it on, or they would dereference null.
    void ComponentTypeSetHasUserData(ComponentType* type, bool has_user_data);
    void ComponentTypeSetReadsTransforms(ComponentType* type, bool reads_transforms);
    // A type for which this is not called keeps priority 0 from the cleared record.
    void ComponentTypeSetPrio(ComponentType* type, uint16_t prio);

    // Static registration of component types.
    struct ComponentTypeCreateCtx
    {
        HContextRegistry          m_Contexts;
        HConfigFile               m_Config;
        HResourceFactory          m_Factory;
        HRegister                 m_Register;
        dmScript::HContext        m_Script;
        // Maps 64-bit keys to untyped pointers, so a reader must cast to the very type that was
        // stored under the key.
        dmHashTable64<void*>*     m_ContextsByName;
    };

    typedef Result (*ComponentTypeCreateFunction)(const ComponentTypeCreateCtx* ctx, ComponentType* type);
    typedef Result (*ComponentTypeDestroyFunction)(const ComponentTypeCreateCtx* ctx, ComponentType* type);

    struct ComponentTypeDescriptor
    {
        // The link lies in the descriptor itself, so a list needs no allocation. In return a
        // descriptor must outlive the list and can be in just one at a time; static storage fits
        // both rules.
        ComponentTypeDescriptor*     m_Next;
        ComponentTypeCreateFunction  m_CreateFunction;
        ComponentTypeDestroyFunction m_DestroyFunction;
        const char*                  m_Name;
        uint16_t                     m_TypeIndex;
    };

    // Needs no register and no context, so it can run before either exists. The functions given
    // here take a ComponentTypeCreateCtx, which comes with CreateRegisteredComponentTypes.
    Result RegisterComponentTypeDescriptor(ComponentTypeDescriptor* desc, const char* name,
                                           ComponentTypeCreateFunction create_fn, ComponentTypeDestroyFunction destroy_fn);
    Result CreateRegisteredComponentTypes(const ComponentTypeCreateCtx* ctx);
    // The destroy functions receive the same kind of context as the create functions, so the
    // register, factory and script context it names must still be alive at this point.
    Result DestroyRegisteredComponentTypes(const ComponentTypeCreateCtx* ctx);
    HContextRegistry ComponentGetContextRegistry(const ComponentTypeCreateCtx* ctx);

    // What the runtime calls in the script runtime, installed by the stage
    // that owns it; a null function is skipped (a missing ResolveURL fails
    // the resolution).
    struct ExternalFunctions
    {
        // Resolves a URL text against a default; 0 on success.
        int32_t (*m_ResolveURL)(lua_State* L, const char* text, dmMessage::URL* out, const dmMessage::URL* default_url);
        // Releases the script runtime's kept value of a hash.
        void (*m_ReleaseHash)(uint64_t hash);
    };

    // The table is passed whole. To change one function, start from a copy of
    // GetExternalFunctions(), or the other members will go in with whatever the new table holds.
    void SetExternalFunctions(const ExternalFunctions& functions);
    const ExternalFunctions& GetExternalFunctions();

    // Register.
    HRegister NewRegister();
    void DeleteRegister(HRegister regist);
    // Returns a Result because a capacity can be refused, so check it; the setter for the input
    // stack has no such answer.
    Result SetCollectionDefaultCapacity(HRegister regist, uint32_t capacity);
    uint32_t GetCollectionDefaultCapacity(HRegister regist);
    void SetInputStackDefaultCapacity(HRegister regist, uint32_t capacity);
    void SetContextRegistry(HRegister regist, HContextRegistry registry);
    // Expects the hash of the name and not the text. The answer follows the handle rule that 0 is
    // none, so test it before use.
    HCollection GetCollectionByHash(HRegister regist, uint64_t name_hash);
    // The register's collection defaults from "collection.max_instances"
    // (1024) and "collection.max_input_stack_entries" (16); a refused
    // capacity is logged at fatal severity and returned.
    Result SetCollectionDefaultsFromSettings(HRegister regist, HConfigFile config);

    Result RegisterComponentType(HRegister regist, const ComponentType& type);
    // Besides the record it gives the type's index, the number that GetComponentType and GetWorld
    // expect.
    ComponentType* FindComponentType(HRegister regist, HResourceType resource_type, uint32_t* out_index);
    ComponentType* GetComponentType(HRegister regist, uint32_t index);
    uint32_t GetNumComponentTypes(HRegister regist);
    // Setting and sorting are separate calls, so several priorities can be changed and the types
    // sorted once afterwards.
    Result SetUpdateOrderPrio(HRegister regist, HResourceType resource_type, uint16_t prio);
    void SortComponentTypes(HRegister regist);

    // Collections.
    HCollection NewCollection(const char* name, HResourceFactory factory, HRegister regist, uint32_t max_instances,
                              const dmGameObjectDDF::CollectionDesc* desc);
    // Marks the collection; PostUpdate(HRegister) deletes it.
    void DeleteCollection(HCollection collection);
    // Deletes at once.
    void DeleteCollection(Collection* collection);
    void DeleteCollections(HRegister regist);
    // Works on the register and is distinct from PostUpdate(HCollection), which runs one
    // collection's pass; a frame needs both for marked instances and marked collections to go.
    // HCollection is an integer and HRegister a pointer, so a literal 0 as the argument is
    // ambiguous and does not compile.
    bool PostUpdate(HRegister regist);
    Result AttachCollection(Collection* collection, const char* name);
    void DetachCollection(Collection* collection, bool release_handle);

    // The raw pointer has no generation to check, so keep the handle, not the pointer, across
    // calls that may delete the collection.
    Collection* GetCollectionFromHandle(HCollection collection);
    // The world comes back untyped: cast it to what the type's new-world callback stored, and take
    // the index from FindComponentType.
    void* GetWorld(HCollection collection, uint32_t type_index);
    HResourceFactory GetFactory(HCollection collection);
    HRegister GetRegister(HCollection collection);
    dmMessage::HSocket GetMessageSocket(HCollection collection);
    // A collection has two sockets. DispatchMessages takes an array, so both can be handled in one
    // call.
    dmMessage::HSocket GetFrameMessageSocket(HCollection collection);
    bool IsCollectionInitialized(Collection* collection);
    // An instance handle holds the collection's slot but not the slot's generation, so the
    // collection handle has to be looked up and cannot be cut out of the bits.
    HCollection GetCollection(HInstance instance);
    HResourceFactory GetFactory(HInstance instance);

    void AddDynamicResourceHash(HCollection collection, uint64_t path_hash);
    // Whether some collection of the register held the hash (and no longer does).
    bool RemoveDynamicResourceHash(HCollection collection, uint64_t path_hash);

    // What the factory's reloaded callback calls for each collection: rebuilds
    // the instances made from a reloaded prototype and reloads components
    // whose resource it was.
    void OnResourceReloaded(Collection* collection, void* resource, void* previous_resource, uint64_t path_hash);

    // Instances.
    HInstance New(HCollection collection, const char* prototype_path);
    // Creation in separate steps: this makes the instance, CreateComponents adds its components
    // and can fail, and UndoNewInstance takes the instance back. A caller of the steps must handle
    // that failure itself, while New takes just a path and returns a handle.
    Instance* NewInstance(Collection* collection, Prototype* prototype, const char* prototype_name);
    void UndoNewInstance(Collection* collection, Instance* instance);
    CreateResult CreateComponents(Collection* collection, Instance* instance);
    // The static prototype without components.
    Prototype* GetEmptyPrototype();

    // The inverse of GetInstanceFromHandle. Use it to turn a pointer into something that can be
    // stored, since a handle can be checked again later and a pointer cannot.
    HInstance GetInstanceHandle(Collection* collection, const Instance* instance);
    // Finds the collection from the slot bits of the handle and reports it as well; the overload
    // below is for callers that already have the collection.
    Instance* GetInstanceFromHandle(HInstance instance, Collection** out_collection);
    Instance* GetInstanceFromHandle(Collection* collection, HInstance instance);
    bool IsValid(HInstance instance);

    // Takes the hashed identifier, while the const char* overload takes the text. The Result needs
    // checking, as an identifier may be in use or the instance may already have one.
    Result SetIdentifier(Collection* collection, Instance* instance, uint64_t id);
    Result SetIdentifier(Collection* collection, Instance* instance, const char* id);
    Result SetIdentifier(HCollection collection, HInstance instance, uint64_t id);
    void ReleaseIdentifier(Collection* collection, Instance* instance);
    uint64_t GetIdentifier(HInstance instance);
    uint64_t GetAbsoluteIdentifier(Instance* instance, const char* name);
    uint64_t GetAbsoluteIdentifier(HInstance instance, const char* name);
    Instance* GetInstanceFromIdentifier(Collection* collection, uint64_t id);
    // The same, trying first the handle in *memo, which it keeps up to date:
    // a handle that still resolves to an instance of that id answers alone.
    Instance* GetInstanceFromIdentifier(Collection* collection, uint64_t id, HInstance* memo);
    HInstance GetInstanceFromIdentifier(HCollection collection, uint64_t id);
    uint64_t CreateInstanceId();

    uint32_t AcquireInstanceIndex(HCollection collection);
    // Both parameters are plain 32-bit integers and the index comes first, so swapped arguments
    // compile without a warning. The collection must be the one the index was acquired from.
    void ReleaseInstanceIndex(uint32_t index, HCollection collection);
    void AssignInstanceIndex(uint32_t index, HInstance instance);

    // The inverse of GetComponentId: this one goes from the hashed component id to the position
    // within the instance. The answer comes through the pointer and the Result says whether to
    // read it.
    Result GetComponentIndex(HInstance instance, uint64_t component_id, uint16_t* out_index);
    Result GetComponentId(HInstance instance, uint16_t index, uint64_t* out_id);
    Result GetComponent(Collection* collection, Instance* instance, uint64_t component_id, uint32_t* out_type_index,
                        void** out_component, void** out_world);

    // Hierarchy, bones and deletion.
    Result SetParent(Collection* collection, Instance* child, Instance* parent);
    // Needs no collection parameter, because each handle carries its collection slot in bits
    // 20-31. Check the Result: nesting is limited to MAX_HIERARCHICAL_DEPTH, and a refused link
    // has its own code.
    Result SetParent(HInstance child, HInstance parent);
    Instance* GetParent(Collection* collection, Instance* instance);
    void SetBone(HInstance instance, bool bone);
    bool IsBone(Instance* instance);
    // The array must hold at least count transforms; the length is not known in another way.
    uint32_t SetBoneTransforms(HInstance instance, dmTransform::Transform& component_transform,
                               dmTransform::Transform* transforms, uint32_t count);
    void DeleteBones(HInstance instance);
    // Marks for deletion at the collection's post-update.
    void Delete(Collection* collection, Instance* instance, bool recursive);
    void Delete(HCollection collection, HInstance instance, bool recursive);

    // Transforms.
    void SetPosition(Collection* collection, Instance* instance, const Point3& position);
    void SetRotation(Collection* collection, Instance* instance, const Quat& rotation);
    void SetScale(Collection* collection, Instance* instance, float scale);
    void SetScale(Collection* collection, Instance* instance, const Vector3& scale);
    void SetScaleXY(Collection* collection, Instance* instance, float x, float y);
    // Local values need the instance alone, while the world versions below also take the
    // collection, since they depend on the parents too.
    Point3 GetPosition(Instance* instance);
    Quat GetRotation(Instance* instance);
    Vector3 GetScale(Instance* instance);
    // One number cannot describe a scale that differs between axes; use GetScale where that can
    // happen.
    float GetUniformScale(Instance* instance);
    Point3 GetWorldPosition(Collection* collection, Instance* instance);
    Quat GetWorldRotation(Collection* collection, Instance* instance);
    Vector3 GetWorldScale(Collection* collection, Instance* instance);
    float GetWorldUniformScale(Collection* collection, Instance* instance);
    dmTransform::Transform GetWorldTransform(Collection* collection, Instance* instance);
    // Returns a pointer into storage the caller does not own. Copy the matrix if it is needed
    // after transforms are updated or the instance is deleted.
    const Matrix4* GetWorldMatrix(Collection* collection, Instance* instance);

    // The handle versions find the collection themselves. The setters return nothing, so a caller
    // that must know whether the handle still resolves has to ask IsValid.
    void SetPosition(HInstance instance, const Point3& position);
    void SetRotation(HInstance instance, const Quat& rotation);
    void SetScale(HInstance instance, const Vector3& scale);
    Point3 GetPosition(HInstance instance);
    Point3 GetWorldPosition(HInstance instance);
    Quat GetWorldRotation(HInstance instance);
    Vector3 GetWorldScale(HInstance instance);
    dmTransform::Transform GetWorldTransform(HInstance instance);
    const Matrix4* GetWorldMatrix(HInstance instance);

    void UpdateTransforms(Collection* collection);
    void UpdateTransforms(HCollection collection);
    void UpdateTransformsForInstance(Collection* collection, Instance* instance);
    // Rotation exists in two forms, Euler angles and a quaternion. After writing one, call the
    // function that carries it over to the other; the wrong one would overwrite the new value with
    // the old.
    void UpdateEulerToRotation(Instance* instance);
    void UpdateRotationToEuler(Instance* instance);

    // Messages and input.
    bool DispatchMessages(HCollection collection, dmMessage::HSocket* sockets, uint32_t count);
    bool DispatchMessages(Collection* collection, dmMessage::HSocket* sockets, uint32_t count);
    // The actions are not const, unlike in the callbacks, so the dispatcher can record in them, as
    // m_Consumed provides for. Do not assume that the array is unchanged afterwards.
    Result DispatchInput(HCollection collection, InputAction* actions, uint32_t count);
    Result DispatchInput(Collection* collection, InputAction* actions, uint32_t count);
    void AcquireInputFocus(Collection* collection, Instance* instance);
    void ReleaseInputFocus(Collection* collection, Instance* instance);

    // Frame passes.
    bool Init(HCollection collection);
    bool Final(HCollection collection);
    bool Update(HCollection collection, const UpdateContext* update_context);
    bool Render(HCollection collection);
    // The pass in which instances marked by Delete go away. It does not delete a marked
    // collection, which waits for the register's PostUpdate.
    bool PostUpdate(HCollection collection);
    // The single-instance counterparts of the collection-wide passes, for instances that join or
    // leave a collection that is already running.
    bool InitInstance(Collection* collection, Instance* instance);
    bool FinalInstance(Collection* collection, Instance* instance);
    bool DoAddToUpdate(Collection* collection, Instance* instance);

    // Instance property access; component id 0 addresses the instance.
    bool IsGameObjectTransformProperty(uint64_t property_id);
    // The value arrives in out_value and the outcome as a PropertyResult, a different enum from
    // Result, so read out_value only after checking it.
    PropertyResult GetProperty(Collection* collection, Instance* instance, uint64_t component_id, uint64_t property_id,
                               PropertyOptions options, PropertyDesc& out_value);
    PropertyResult SetProperty(Collection* collection, Instance* instance, uint64_t component_id, uint64_t property_id,
                               PropertyOptions options, const PropertyVar& value);
    PropertyResult GetProperty(HInstance instance, uint64_t component_id, uint64_t property_id,
                               PropertyOptions options, PropertyDesc& out_value);
    PropertyResult SetProperty(HInstance instance, uint64_t component_id, uint64_t property_id,
                               PropertyOptions options, const PropertyVar& value);

    // Spawning. The caller keeps its prototype reference and its property
    // containers; components get copies.
    // One instance at the top level with the absolute identifier id;
    // properties (may be null) reach the "scriptc" components.
    Result Spawn(HCollection collection, Prototype* prototype, const char* prototype_name, uint64_t id,
                 HPropertyContainer properties, const Point3& position, const Quat& rotation, const Vector3& scale,
                 HInstance* out_instance);
    // Every instance of the description under id_prefix ("/collectionN"
    // when null); id_map receives hash(description id) -> new identifier.
    // properties maps hash(description id) to the overrides of its
    // "scriptc" components. All or nothing.
    // Whether every instance of the collection file at path has a finite
    // position, rotation and scale; logs the first that has not.
    bool CollectionTransformsAreFinite(const char* path, const dmGameObjectDDF::CollectionDesc* desc);
    // id_map is the way back to the new instances: look up the hash of an id as the description
    // writes it, then pass the identifier found to GetInstanceFromIdentifier. The properties map
    // is keyed by the same hashes, so neither uses the prefixed identifiers as keys.
    Result SpawnFromCollection(HCollection collection, const dmGameObjectDDF::CollectionDesc* desc, const char* id_prefix,
                               dmHashTable64<HPropertyContainer>* properties, const Point3& position,
                               const Quat& rotation, const Vector3& scale, dmHashTable64<uint64_t>* id_map);
}

#endif
