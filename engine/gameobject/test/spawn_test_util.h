/*
 * Builds collection descriptions in memory and records what a component is handed when its
 * properties are set. DescBuilder gathers instances, children and number overrides in growing
 * containers; Add opens an instance, the override methods work on the last one added, and Get
 * links everything by pointer at the end. RecordSetProperties appends to the list behind
 * PropertyCalls and reports failure while FailSetProperties is true. Both live as long as the
 * process, so a test that depends on them has to reset them itself.
 */
#ifndef SPAWN_TEST_UTIL_H
#define SPAWN_TEST_UTIL_H

#include <math.h>

#include <deque>
#include <string>
#include <vector>

#include "gameobject/gameobject_ddf.h"
#include "script/properties_ddf.h"

#include "gameobject_test_util.h"

namespace got
{
    // A collection description built in memory; the records point into the
    // builder, which must outlive their use.
    class DescBuilder
    {
    public:
        DescBuilder(const char* name = "spawned") { memset(&m_Desc, 0, sizeof(m_Desc)); m_Desc.m_Name = Keep(name); }

        dmGameObjectDDF::InstanceDesc& Add(const char* id, const char* prototype, std::vector<std::string> children = {})
        {
            // The reference returned at the end holds until the next Add, which may reallocate
            // this vector.
            m_Instances.emplace_back();
            dmGameObjectDDF::InstanceDesc& desc = m_Instances.back();
            memset(&desc, 0, sizeof(desc));
            desc.m_Id = Keep(id);
            desc.m_Prototype = prototype ? Keep(prototype) : 0;
            // After the memset, rotation and scale would be all zero; these two values make the
            // transform an identity.
            desc.m_Rotation.m_W = 1.0f;
            desc.m_Scale = 1.0f;
            // Added even when there are no children, so that m_Children[i] and m_Properties[i]
            // belong to m_Instances[i].
            m_Children.emplace_back();
            for (const std::string& child : children)
                m_Children.back().push_back(Keep(child.c_str()));
            m_Properties.emplace_back();
            return desc;
        }

        // A number override of the component of the last added instance.
        void AddNumberOverride(const char* component, const char* key, float value)
        {
            // Needs an earlier Add, since it appends to the properties of the last instance. Each
            // call makes a component entry of its own, even for a component named before.
            m_Overrides.emplace_back();
            Override& o = m_Overrides.back();
            memset(&o.m_Entry, 0, sizeof(o.m_Entry));
            o.m_Entry.m_Key = Keep(key);
            // m_Index stays 0 from the memset, the position of the single value that Get attaches.
            o.m_Entry.m_Id = dmHashString64(key);
            o.m_Value = value;
            dmGameObjectDDF::ComponentPropertyDesc property;
            memset(&property, 0, sizeof(property));
            property.m_Id = Keep(component);
            m_Properties.back().push_back(property);
            // The instance and property are kept as indices because their vectors may still move,
            // while the override sits in a deque and can be pointed to. The first override on the
            // second instance is stored as {1, 0, &o}.
            m_PropertyOverrides.push_back({m_Instances.size() - 1, m_Properties.back().size() - 1, &o});
        }

        // A declaration whose value index lies outside its values.
        void AddBrokenOverride(const char* component)
        {
            AddNumberOverride(component, "speed", 0.0f);
            // Get attaches one float to each override, so index 5 is out of range.
            m_Overrides.back().m_Entry.m_Index = 5;
        }

        const dmGameObjectDDF::CollectionDesc* Get()
        {
            // Pointers are set here, not while adding, because the vectors may have moved in
            // between. Calling Get again after further additions relinks everything; a description
            // returned earlier is the same object.
            for (size_t i = 0; i < m_Instances.size(); ++i)
            {
                m_Instances[i].m_Children.m_Data = m_Children[i].empty() ? 0 : m_Children[i].data();
                m_Instances[i].m_Children.m_ArrayCount = (uint32_t)m_Children[i].size();
                m_Instances[i].m_ComponentProperties.m_Data = m_Properties[i].empty() ? 0 : m_Properties[i].data();
                m_Instances[i].m_ComponentProperties.m_ArrayCount = (uint32_t)m_Properties[i].size();
            }
            // Turns each stored pair of indices back into an address and attaches one entry with
            // one float.
            for (const PropertyRef& ref : m_PropertyOverrides)
            {
                dmPropertiesDDF::PropertyDeclarations& decls = m_Properties[ref.m_Instance][ref.m_Property].m_PropertyDecls;
                decls.m_NumberEntries.m_Data = &ref.m_Override->m_Entry;
                decls.m_NumberEntries.m_ArrayCount = 1;
                decls.m_FloatValues.m_Data = &ref.m_Override->m_Value;
                decls.m_FloatValues.m_ArrayCount = 1;
            }
            m_Desc.m_Instances.m_Data = m_Instances.empty() ? 0 : m_Instances.data();
            m_Desc.m_Instances.m_ArrayCount = (uint32_t)m_Instances.size();
            return &m_Desc;
        }

        // Open to tests for direct changes; Get overwrites nothing but its m_Instances.
        dmGameObjectDDF::CollectionDesc m_Desc;

    private:
        struct Override
        {
            dmPropertiesDDF::PropertyDeclarationEntry m_Entry;
            float                                     m_Value;
        };
        struct PropertyRef
        {
            size_t    m_Instance;
            size_t    m_Property;
            Override* m_Override;
        };

        const char* Keep(const char* text)
        {
            // A deque leaves earlier strings in place when it grows, so the returned pointer lasts
            // as long as the builder.
            m_Strings.emplace_back(text);
            return m_Strings.back().c_str();
        }

        std::deque<std::string>                                     m_Strings;
        std::deque<Override>                                        m_Overrides;
        std::vector<PropertyRef>                                    m_PropertyOverrides;
        std::vector<dmGameObjectDDF::InstanceDesc>                  m_Instances;
        std::vector<std::vector<const char*>>                       m_Children;
        std::vector<std::vector<dmGameObjectDDF::ComponentPropertyDesc>> m_Properties;
    };

    // What a SetProperties callback saw.
    struct PropertyCall
    {
        std::string m_Type;
        uint64_t    m_InstanceId;
        // NAN when the set did not supply the property, which tells it apart from a supplied 0.
        // Test it with isnan, as NAN does not equal itself.
        double      m_Speed;
        double      m_Tag;
    };

    inline std::vector<PropertyCall>& PropertyCalls()
    {
        // A static inside an inline function is one object for the whole program, so the sources
        // that include this header share the list.
        static std::vector<PropertyCall> calls;
        return calls;
    }

    inline bool& FailSetProperties()
    {
        // Returned by reference, so a test switches it with FailSetProperties() = true.
        static bool fail = false;
        return fail;
    }

    // Reads "speed" and "tag" through the set and, like a component that
    // keeps its set, releases it.
    inline PropertyResult RecordSetProperties(const ComponentSetPropertiesParams& params)
    {
        FakeComponent* component = (FakeComponent*)*params.m_UserData;
        PropertyCall call = {component->m_Type->m_Name, GetIdentifier(params.m_Instance), NAN, NAN};
        const PropertySet& set = params.m_PropertySet;
        PropertyVar var;
        // An empty set has no callback; both values then stay NAN.
        if (set.m_GetPropertyCallback && set.m_GetPropertyCallback(0, set.m_UserData, dmHashString64("speed"), var) == PROPERTY_RESULT_OK)
            call.m_Speed = var.m_Number;
        if (set.m_GetPropertyCallback && set.m_GetPropertyCallback(0, set.m_UserData, dmHashString64("tag"), var) == PROPERTY_RESULT_OK)
            call.m_Tag = var.m_Number;
        // Released after both reads, and also when a failure is about to be returned.
        if (set.m_FreeUserDataCallback)
            set.m_FreeUserDataCallback(set.m_UserData);
        PropertyCalls().push_back(call);
        return FailSetProperties() ? PROPERTY_RESULT_UNSUPPORTED_VALUE : PROPERTY_RESULT_OK;
    }

    inline std::string V3(const Vector3& v)
    {
        char text[96];
        // %g drops trailing zeros: (1, 2.5, 0) becomes "(1 2.5 0)".
        snprintf(text, sizeof(text), "(%g %g %g)", v.getX(), v.getY(), v.getZ());
        return text;
    }

    inline HPropertyContainer NumberContainer(const std::vector<std::pair<const char*, float>>& numbers)
    {
        PropertyContainerBuilderParams params;
        // The builder is told the number of floats up front, and the loop pushes exactly that
        // many.
        params.m_NumberCount = (uint32_t)numbers.size();
        HPropertyContainerBuilder builder = PropertyContainerCreateBuilder(params);
        for (const auto& n : numbers)
            PropertyContainerPushFloat(builder, dmHashString64(n.first), n.second);
        return PropertyContainerCreate(builder);
    }
}

#endif
