#ifndef DM_GAMEOBJECT_PROPS_H
#define DM_GAMEOBJECT_PROPS_H

// Typed property values, layered property sources and property containers. Main thread.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/message.h"
#include "dlib/vmath.h"

// Typed property values, layered property sources and property containers:
// flat relocatable blocks of typed values.

#include "resource/resource.h"

struct lua_State;

namespace dmPropertiesDDF
{
    struct PropertyDeclarations;
}

namespace dmGameObject
{
    enum PropertyType : int32_t
    {
        PROPERTY_TYPE_NUMBER     = 0,
        PROPERTY_TYPE_HASH       = 1,
        PROPERTY_TYPE_URL        = 2,
        PROPERTY_TYPE_VECTOR3    = 3,
        PROPERTY_TYPE_VECTOR4    = 4,
        PROPERTY_TYPE_QUAT       = 5,
        PROPERTY_TYPE_BOOLEAN    = 6,
        PROPERTY_TYPE_MATRIX4    = 7,
        PROPERTY_TYPE_CHAR_ARRAY = 8,
        PROPERTY_TYPE_COUNT      = 9,
    };

    enum PropertyResult : int32_t
    {
        PROPERTY_RESULT_OK                    = 0,
        PROPERTY_RESULT_NOT_FOUND             = -1,
        PROPERTY_RESULT_INVALID_FORMAT        = -2,
        PROPERTY_RESULT_UNSUPPORTED_TYPE      = -3,
        PROPERTY_RESULT_TYPE_MISMATCH         = -4,
        PROPERTY_RESULT_COMP_NOT_FOUND        = -5,
        PROPERTY_RESULT_INVALID_INSTANCE      = -6,
        PROPERTY_RESULT_BUFFER_OVERFLOW       = -7,
        PROPERTY_RESULT_UNSUPPORTED_VALUE     = -8,
        PROPERTY_RESULT_UNSUPPORTED_OPERATION = -9,
        PROPERTY_RESULT_RESOURCE_NOT_FOUND    = -10,
        PROPERTY_RESULT_INVALID_INDEX         = -11,
        PROPERTY_RESULT_INVALID_KEY           = -12,
        PROPERTY_RESULT_READ_ONLY             = -13,
    };

    const char* PropertyResultToString(PropertyResult result);

    struct PropertyVar
    {
        PropertyVar();
        PropertyVar(float v);
        PropertyVar(uint64_t hash);
        PropertyVar(const dmMessage::URL& url);
        PropertyVar(const dmVMath::Vector3& v);
        PropertyVar(const dmVMath::Vector4& v);
        PropertyVar(const dmVMath::Quat& q);
        PropertyVar(bool b);
        PropertyVar(const dmVMath::Matrix4& m);
        PropertyVar(const char* text);

        PropertyType m_Type;
        union
        {
            double         m_Number;
            uint64_t       m_Hash;
            dmMessage::URL m_URL;
            float          m_V4[4];
            bool           m_Bool;
            float          m_M4[16];
            const char*    m_String;
        };
    };

    struct PropertyDesc
    {
        PropertyDesc();

        uint64_t    m_ElementIds[4];
        PropertyVar m_Variant;
        // The live value when its owner exposes it, else null.
        float*      m_ValuePtr;
        uint16_t    m_ReadOnly : 1;
        uint16_t    m_IsHashTable : 1;
        uint16_t    m_ArrayLength : 14;
    };

    const uint32_t MAX_PROPERTY_OPTIONS_COUNT = 4;

    // Selects a sub-value of a property: an index into an array property or
    // a key into a map property, per nesting level.
    struct PropertyOptionsEntry
    {
        union
        {
            uint64_t m_Key;
            int32_t  m_Index;
        };
        uint8_t m_HasKey;
    };

    struct PropertyOptions
    {
        PropertyOptions();

        PropertyOptionsEntry m_Options[MAX_PROPERTY_OPTIONS_COUNT];
        uint8_t              m_OptionsCount;
    };

    bool AddPropertyOptionsKey(PropertyOptions* options, uint64_t key);
    bool AddPropertyOptionsIndex(PropertyOptions* options, int32_t index);
    bool SetPropertyOptionsByIndex(PropertyOptions* options, uint32_t position, int32_t index);
    PropertyResult GetPropertyOptionsIndex(const PropertyOptions* options, uint32_t position, int32_t* out);
    PropertyResult GetPropertyOptionsKey(const PropertyOptions* options, uint32_t position, uint64_t* out);

    // Layered property lookup.
    struct Properties;
    typedef Properties* HProperties;

    typedef PropertyResult (*GetPropertyCallback)(const HProperties properties, uintptr_t user_data, uint64_t id, PropertyVar& out);
    typedef void (*FreeUserDataCallback)(uintptr_t user_data);

    struct PropertySet
    {
        PropertySet() : m_GetPropertyCallback(0), m_FreeUserDataCallback(0), m_UserData(0) {}

        GetPropertyCallback  m_GetPropertyCallback;
        FreeUserDataCallback m_FreeUserDataCallback;
        uintptr_t            m_UserData;
    };

    enum PropertyLayer
    {
        PROPERTY_LAYER_INSTANCE  = 0,
        PROPERTY_LAYER_PROTOTYPE = 1,
        PROPERTY_LAYER_DEFAULT   = 2,
        MAX_PROPERTY_LAYER_COUNT = 3,
    };

    // Resolves a path text relative to the owner (a script instance) into
    // an id.
    typedef uint64_t (*ResolvePathCallback)(uintptr_t user_data, const char* path, uint32_t path_size);
    // Fills the owner's own address.
    typedef void (*GetURLCallback)(lua_State* L, dmMessage::URL* url);

    struct NewPropertiesParams
    {
        NewPropertiesParams() : m_ResolvePathCallback(0), m_ResolvePathUserData(0), m_GetURLCallback(0) {}

        ResolvePathCallback m_ResolvePathCallback;
        // Also handed to the URL function as its Lua state.
        uintptr_t           m_ResolvePathUserData;
        GetURLCallback      m_GetURLCallback;
    };

    struct Properties
    {
        PropertySet         m_Set[MAX_PROPERTY_LAYER_COUNT];
        NewPropertiesParams m_Params;
    };

    HProperties NewProperties(const NewPropertiesParams& params);
    // Null is ignored; releases every set's user data.
    void DeleteProperties(HProperties properties);
    // The same over storage the caller owns (a script instance's own).
    void InitProperties(Properties* properties, const NewPropertiesParams& params);
    void FinalizeProperties(Properties* properties);
    void SetPropertySet(HProperties properties, PropertyLayer layer, const PropertySet& set);
    // Asks the layers in order; the first answer other than not-found wins.
    PropertyResult GetProperty(const HProperties properties, uint64_t id, PropertyVar& out);

    // Property containers: a 72-byte header followed by the value areas.
    struct PropertyContainer
    {
        uint32_t        m_MemSize;
        uint32_t        m_Count;
        uint64_t*       m_Ids;
        uint32_t*       m_Positions;
        uint32_t*       m_TextLengths;
        uint32_t*       m_Kinds;
        uint64_t*       m_Hashes;
        float*          m_Floats;
        dmMessage::URL* m_URLs;
        char*           m_Characters;
    };
    typedef PropertyContainer* HPropertyContainer;

    // Entry kinds: PropertyType values, and an unresolved URL text, which
    // only containers hold.
    const uint32_t PROPERTY_CONTAINER_KIND_URL_STRING = 7;

    // The counts a builder is sized from; text sizes include each NUL.
    struct PropertyContainerBuilderParams
    {
        PropertyContainerBuilderParams();

        uint32_t m_NumberCount;
        uint32_t m_HashCount;
        uint32_t m_URLStringCount;
        uint32_t m_URLStringSize;
        uint32_t m_URLCount;
        uint32_t m_Vector3Count;
        uint32_t m_Vector4Count;
        uint32_t m_QuatCount;
        uint32_t m_BoolCount;
        uint32_t m_StringCount;
        uint32_t m_StringSize;
    };

    struct PropertyContainerBuilder
    {
        HPropertyContainer m_PropertyContainer;
        uint32_t           m_EntryOffset;
        uint32_t           m_FloatOffset;
        uint32_t           m_HashOffset;
        uint32_t           m_CharacterOffset;
        uint32_t           m_URLOffset;
    };
    typedef PropertyContainerBuilder* HPropertyContainerBuilder;

    // Null when the block cannot be allocated.
    HPropertyContainerBuilder PropertyContainerCreateBuilder(const PropertyContainerBuilderParams& params);
    void PropertyContainerPushFloat(HPropertyContainerBuilder builder, uint64_t id, float value);
    void PropertyContainerPushVector3(HPropertyContainerBuilder builder, uint64_t id, const float values[3]);
    void PropertyContainerPushVector4(HPropertyContainerBuilder builder, uint64_t id, const float values[4]);
    void PropertyContainerPushQuat(HPropertyContainerBuilder builder, uint64_t id, const float values[4]);
    void PropertyContainerPushBool(HPropertyContainerBuilder builder, uint64_t id, bool value);
    void PropertyContainerPushHash(HPropertyContainerBuilder builder, uint64_t id, uint64_t value);
    void PropertyContainerPushURL(HPropertyContainerBuilder builder, uint64_t id, const dmMessage::URL& url);
    void PropertyContainerPushURLString(HPropertyContainerBuilder builder, uint64_t id, const char* text);
    void PropertyContainerPushText(HPropertyContainerBuilder builder, uint64_t id, const char* text, uint32_t length);
    // Re-pushes entry index of another container with its kind.
    void PropertyContainerPushEntry(HPropertyContainerBuilder builder, const PropertyContainer* container, uint32_t index);
    // Frees the builder and hands over its container.
    HPropertyContainer PropertyContainerCreate(HPropertyContainerBuilder builder);

    void PropertyContainerDestroy(HPropertyContainer container);
    // Release function of a property set whose user data is a container.
    void PropertyContainerDestroyCallback(uintptr_t user_data);

    // An empty zeroed block of max(size, 72) bytes, null on failure.
    HPropertyContainer PropertyContainerAllocateWithSize(uint32_t size);
    // Copies the block into buffer with offsets in place of pointers.
    void PropertyContainerSerialize(const PropertyContainer* container, uint8_t* buffer, uint32_t buffer_size);
    // Restores a serialised block into out, which keeps its own m_MemSize.
    void PropertyContainerDeserialize(const uint8_t* buffer, uint32_t buffer_size, HPropertyContainer out);
    HPropertyContainer PropertyContainerCopy(const PropertyContainer* container);
    // Every entry of overrides, then the entries of base whose ids
    // overrides lacks.
    HPropertyContainer PropertyContainerMerge(const PropertyContainer* base, const PropertyContainer* overrides);
    // Adds one entry of a container to the counters.
    void CountEntry(PropertyContainerBuilderParams& params, const PropertyContainer* container, uint32_t index);

    // Read function of a set whose user data is a container.
    PropertyResult PropertyContainerGetPropertyCallback(const HProperties properties, uintptr_t user_data, uint64_t id, PropertyVar& out);
    // The set that reads a container; empty for none. An owning set frees
    // the container with itself, a borrowing one leaves that to the owner.
    PropertySet ContainerPropertySet(HPropertyContainer container, bool owning = true);

    HPropertyContainer PropertyContainerCreateFromDDF(const dmPropertiesDDF::PropertyDeclarations* declarations);

    // Acquires each path in order; on the first failure releases what was
    // acquired and returns that resource result.
    int32_t LoadPropertyResources(HResourceFactory factory, const char** paths, uint32_t count, dmArray<void*>& out_resources);
    void UnloadPropertyResources(HResourceFactory factory, dmArray<void*>& resources);
}

#endif
