// Property sets: layered sources of property values. Main thread.

#include <stdlib.h>
#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/enum_names.h"
#include "dlib/hash.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
#define DLIB_LOG_DOMAIN "GAMEOBJECT"

#include "gameobject/gameobject.h"

namespace dmGameObject
{
    // A result added to the enum needs an entry here too, or PropertyResultToString has no name
    // for it and falls back to its "undefined" text.
    static const dmEnumName PROPERTY_RESULT_NAMES[] = {
        DM_ENUM_NAME(PROPERTY_RESULT_OK),
        DM_ENUM_NAME(PROPERTY_RESULT_NOT_FOUND),
        DM_ENUM_NAME(PROPERTY_RESULT_INVALID_FORMAT),
        DM_ENUM_NAME(PROPERTY_RESULT_UNSUPPORTED_TYPE),
        DM_ENUM_NAME(PROPERTY_RESULT_TYPE_MISMATCH),
        DM_ENUM_NAME(PROPERTY_RESULT_COMP_NOT_FOUND),
        DM_ENUM_NAME(PROPERTY_RESULT_INVALID_INSTANCE),
        DM_ENUM_NAME(PROPERTY_RESULT_BUFFER_OVERFLOW),
        DM_ENUM_NAME(PROPERTY_RESULT_UNSUPPORTED_VALUE),
        DM_ENUM_NAME(PROPERTY_RESULT_UNSUPPORTED_OPERATION),
        DM_ENUM_NAME(PROPERTY_RESULT_RESOURCE_NOT_FOUND),
        DM_ENUM_NAME(PROPERTY_RESULT_INVALID_INDEX),
        DM_ENUM_NAME(PROPERTY_RESULT_INVALID_KEY),
        DM_ENUM_NAME(PROPERTY_RESULT_READ_ONLY),
    };

    const char* PropertyResultToString(PropertyResult result)
    {
        return dmEnumNameOf(PROPERTY_RESULT_NAMES, result, "PROPERTY_RESULT_UNDEFINED");
    }

    PropertyVar::PropertyVar()
    {
        // The other constructors delegate here and then set only their type and payload, so
        // whatever they leave out is zero. A vector3, for instance, has m_V4[3] equal to 0.
        memset((void*)this, 0, sizeof(*this));
        m_Type = PROPERTY_TYPE_NUMBER;
    }

    PropertyVar::PropertyVar(float v) : PropertyVar()
    {
        m_Number = v;
    }

    PropertyVar::PropertyVar(uint64_t hash) : PropertyVar()
    {
        m_Type = PROPERTY_TYPE_HASH;
        m_Hash = hash;
    }

    PropertyVar::PropertyVar(const dmMessage::URL& url) : PropertyVar()
    {
        m_Type = PROPERTY_TYPE_URL;
        m_URL = url;
    }

    PropertyVar::PropertyVar(const dmVMath::Vector3& v) : PropertyVar()
    {
        m_Type = PROPERTY_TYPE_VECTOR3;
        m_V4[0] = v.getX();
        m_V4[1] = v.getY();
        m_V4[2] = v.getZ();
    }

    PropertyVar::PropertyVar(const dmVMath::Vector4& v) : PropertyVar()
    {
        m_Type = PROPERTY_TYPE_VECTOR4;
        m_V4[0] = v.getX();
        m_V4[1] = v.getY();
        m_V4[2] = v.getZ();
        m_V4[3] = v.getW();
    }

    PropertyVar::PropertyVar(const dmVMath::Quat& q) : PropertyVar()
    {
        m_Type = PROPERTY_TYPE_QUAT;
        m_V4[0] = q.getX();
        m_V4[1] = q.getY();
        m_V4[2] = q.getZ();
        m_V4[3] = q.getW();
    }

    PropertyVar::PropertyVar(bool b) : PropertyVar()
    {
        m_Type = PROPERTY_TYPE_BOOLEAN;
        m_Bool = b;
    }

    PropertyVar::PropertyVar(const dmVMath::Matrix4& m) : PropertyVar()
    {
        m_Type = PROPERTY_TYPE_MATRIX4;
        for (int c = 0; c < 4; ++c)
        {
            // Stored column by column: the element in column 3, row 1 lands at index 3 * 4 + 1 =
            // 13.
            for (int r = 0; r < 4; ++r)
                m_M4[c * 4 + r] = m.getElem(c, r);
        }
    }

    PropertyVar::PropertyVar(const char* text) : PropertyVar()
    {
        m_Type = PROPERTY_TYPE_CHAR_ARRAY;
        // Keeps the pointer and not a copy, so the text has to outlive this value and copies made
        // of it.
        m_String = text;
    }

    PropertyDesc::PropertyDesc()
    {
        memset((void*)this, 0, sizeof(*this));
    }

    PropertyOptions::PropertyOptions()
    {
        memset((void*)this, 0, sizeof(*this));
    }

    // Resets every layer without running any free callback, so it is meant for a record that holds
    // no sets yet. FinalizeProperties is its counterpart.
    void InitProperties(Properties* properties, const NewPropertiesParams& params)
    {
        for (uint32_t i = 0; i < MAX_PROPERTY_LAYER_COUNT; ++i)
            properties->m_Set[i] = PropertySet();
        properties->m_Params = params;
    }

    void FinalizeProperties(Properties* properties)
    {
        for (uint32_t i = 0; i < MAX_PROPERTY_LAYER_COUNT; ++i)
        {
            // A reference to the slot itself, so the callback has to run before the slot is reset
            // below. After the reset the layer no longer refers to the freed user data.
            const PropertySet& set = properties->m_Set[i];
            if (set.m_FreeUserDataCallback)
                set.m_FreeUserDataCallback(set.m_UserData);
            properties->m_Set[i] = PropertySet();
        }
    }

    // Allocates the record, to be released with DeleteProperties. A record embedded elsewhere uses
    // InitProperties and FinalizeProperties directly.
    HProperties NewProperties(const NewPropertiesParams& params)
    {
        Properties* properties = new Properties;
        InitProperties(properties, params);
        return properties;
    }

    void DeleteProperties(HProperties properties)
    {
        if (!properties)
            return;
        // The layers' user data is released first, since the callbacks and their pointers live in
        // the record being deleted.
        FinalizeProperties(properties);
        delete properties;
    }

    // The layer is used as an index unchecked and must be below MAX_PROPERTY_LAYER_COUNT. From
    // here on FinalizeProperties releases the set's user data if it has a free callback.
    void SetPropertySet(HProperties properties, PropertyLayer layer, const PropertySet& set)
    {
        properties->m_Set[layer] = set;
    }

    // Asks the layers in index order, so a lower layer overrides a higher one.
    PropertyResult GetProperty(const HProperties properties, uint64_t id, PropertyVar& out)
    {
        for (uint32_t i = 0; i < MAX_PROPERTY_LAYER_COUNT; ++i)
        {
            const PropertySet& set = properties->m_Set[i];
            if (!set.m_GetPropertyCallback)
                continue;
            PropertyResult result = set.m_GetPropertyCallback(properties, set.m_UserData, id, out);
            // Only "not found" passes the question on. Another error, such as a type mismatch in
            // layer 0, ends the search even if a later layer has a value.
            if (result != PROPERTY_RESULT_NOT_FOUND)
                return result;
        }
        dmLogError("The property with id '%s' could not be found.", dmHashReverseSafe64(id));
        return PROPERTY_RESULT_NOT_FOUND;
    }

    // Loads all the paths or none. Returns 0 on success, otherwise the resource error code; on
    // success the caller owes an UnloadPropertyResources with the same factory.
    int32_t LoadPropertyResources(HResourceFactory factory, const char** paths, uint32_t count, dmArray<void*>& out_resources)
    {
        dmAssertMsg(out_resources.Size() == 0, "out_resources.Size() == 0");
        // Sized once for all the paths, so the pushes below have room.
        out_resources.SetCapacity(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            void* resource = 0;
            dmResource::Result result = dmResource::Get(factory, paths[i], &resource);
            if (result != dmResource::RESULT_OK)
            {
                dmLogError("Could not load property resource '%s' (%d)", paths[i], (int)result);
                // Gives back what was loaded so far. If the third path fails, the first two
                // resources are released and the array ends up empty; the failed one was never
                // pushed.
                UnloadPropertyResources(factory, out_resources);
                return result;
            }
            out_resources.Push(resource);
        }
        return 0;
    }

    void UnloadPropertyResources(HResourceFactory factory, dmArray<void*>& resources)
    {
        for (uint32_t i = 0; i < resources.Size(); ++i)
            dmResource::Release(factory, resources[i]);
        // Drops the released pointers and the storage, so a second call releases nothing and the
        // array can be passed to LoadPropertyResources again.
        resources.SetSize(0);
        resources.SetCapacity(0);
    }
}
