// GUI node properties: the table of property names and the reading and
// writing of property vectors. Main thread.

#include <math.h>
#include <iterator>

#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "gui/gui_private.h"

namespace dmGui
{
    // -- Property names --

    struct PropertyName
    {
        const char* m_Name;
        Property m_Property;
    };

    // Vector properties, each known whole and by its ".x" to ".w" parts.
    static const PropertyName VECTOR_PROPERTIES[] = {
        {"position", PROPERTY_POSITION}, {"rotation", PROPERTY_ROTATION}, {"scale", PROPERTY_SCALE},
        {"color", PROPERTY_COLOR},       {"size", PROPERTY_SIZE},         {"outline", PROPERTY_OUTLINE},
        {"shadow", PROPERTY_SHADOW},     {"slice9", PROPERTY_SLICE9},     {"euler", PROPERTY_EULER},
    };
    static const char* const VECTOR_SUFFIXES[] = {".x", ".y", ".z", ".w"};
    // Scalar properties: one component of a vector property each.
    static const struct
    {
        const char* m_Name;
        Property m_Property;
        uint8_t m_Component;
    } SCALAR_PROPERTIES[] = {
        {"inner_radius", PROPERTY_PIE_PARAMS, 0},
        {"fill_angle", PROPERTY_PIE_PARAMS, 1},
        {"leading", PROPERTY_TEXT_PARAMS, 0},
        {"tracking", PROPERTY_TEXT_PARAMS, 1},
    };

    // Room for exactly the names above: 9 vectors with 5 entries each and 4 scalars make 49.
    // AddPropertyNames writes without a bounds check, so the size must follow both tables.
    static PropDesc g_Properties[std::size(VECTOR_PROPERTIES) * (1 + std::size(VECTOR_SUFFIXES)) + std::size(SCALAR_PROPERTIES)];
    static uint32_t g_PropertyCount = 0;

    // Adds five entries: for "size" the whole vector, then "size.x" to "size.w" as components 0 to
    // 3.
    static void AddPropertyNames(const char* name, Property property)
    {
        g_Properties[g_PropertyCount++] = {dmHashString64(name), property, PROPERTY_WHOLE};
        for (uint8_t c = 0; c < (uint8_t)std::size(VECTOR_SUFFIXES); ++c)
        {
            char text[32];
            dmSnPrintf(text, sizeof(text), "%s%s", name, VECTOR_SUFFIXES[c]);
            g_Properties[g_PropertyCount++] = {dmHashString64(text), property, c};
        }
    }

    static void InitPropertyTable()
    {
        // Filled on the first lookup; a nonzero count marks the table as done.
        if (g_PropertyCount)
            return;
        for (const PropertyName& p : VECTOR_PROPERTIES)
            AddPropertyNames(p.m_Name, p.m_Property);
        for (const auto& p : SCALAR_PROPERTIES)
            g_Properties[g_PropertyCount++] = {dmHashString64(p.m_Name), p.m_Property, p.m_Component};
    }

    // Null for an unknown name. The result points into the static table, whose entries do not
    // change once filled, so callers may keep it.
    const PropDesc* GetPropertyDesc(HashValue64 property)
    {
        InitPropertyTable();
        for (uint32_t i = 0; i < g_PropertyCount; ++i)
        {
            if (g_Properties[i].m_Hash == property)
                return &g_Properties[i];
        }
        return 0;
    }

    // -- Properties --

    dmVMath::Vector3 QuatToEuler(const dmVMath::Quat& q)
    {
        // 180 / pi: the angles returned are in degrees.
        const float k = 57.29578f;
        float x = q.getX(), y = q.getY(), z = q.getZ(), w = q.getW();
        int nonzero = (x != 0.0f) + (y != 0.0f) + (z != 0.0f);
        if (nonzero == 0)
            return dmVMath::Vector3(0.0f, 0.0f, 0.0f);
        // Rotation about one axis: the sum below is its one nonzero part, and the angle comes out
        // whole. For 120 degrees about z (z 0.866, w 0.5) this gives (0, 0, 120), where the
        // general formula would give (180, 180, 60), the same rotation in another form.
        if (nonzero == 1)
        {
            float angle = 2.0f * atan2f(x + y + z, w) * k;
            return dmVMath::Vector3(x != 0.0f ? angle : 0.0f, y != 0.0f ? angle : 0.0f, z != 0.0f ? angle : 0.0f);
        }
        float t = x * y + z * w;
        // Close to z = 90, x and y turn about the same axis, so x is set to 0 and y takes the
        // whole turn. The limit is met at about 88.9 degrees of z, as asin(2 * 0.4999) shows.
        if (t > 0.4999f)
            return dmVMath::Vector3(0.0f, 2.0f * atan2f(x, w) * k, 90.0f);
        if (t < -0.4999f)
            return dmVMath::Vector3(0.0f, -2.0f * atan2f(x, w) * k, -90.0f);
        return dmVMath::Vector3(atan2f(2.0f * x * w - 2.0f * y * z, 1.0f - 2.0f * x * x - 2.0f * z * z) * k,
                                atan2f(2.0f * y * w - 2.0f * x * z, 1.0f - 2.0f * y * y - 2.0f * z * z) * k, asinf(2.0f * t) * k);
    }

    dmVMath::Vector4 GetNodeProperty(HScene scene, HNode node, Property property)
    {
        dmAssert(property < PROPERTY_COUNT && "property < PROPERTY_COUNT");
        return GetNode(scene, node)->m_Node.m_Properties[property];
    }

    // Rotation is held twice, as a quaternion and as Euler angles; writing one recomputes the
    // other so that they agree. STATE_DIRTY marks the local transform as out of date.
    void SetNodeProperty(HScene scene, HNode node, Property property, const dmVMath::Vector4& value)
    {
        dmAssert(property < PROPERTY_COUNT && "property < PROPERTY_COUNT");
        Node& n = GetNode(scene, node)->m_Node;
        n.m_Properties[property] = value;
        if (property == PROPERTY_ROTATION)
        {
            dmVMath::Vector3 euler = QuatToEuler(dmVMath::Quat(value));
            n.m_Properties[PROPERTY_EULER] = dmVMath::Vector4(euler, 0.0f);
            n.m_Properties[PROPERTY_PREV_EULER] = n.m_Properties[PROPERTY_EULER];
        }
        else if (property == PROPERTY_EULER)
        {
            n.m_Properties[PROPERTY_ROTATION] = dmVMath::Vector4(dmVMath::EulerToQuat(value.getXYZ()));
            // The angles are kept as given, not derived back from the quaternion, so 370 degrees
            // stays 370.
            n.m_Properties[PROPERTY_PREV_EULER] = value;
        }
        n.m_State |= STATE_DIRTY;
    }

    // An unknown name logs an error and gives zeros, which look like a real value; HasPropertyHash
    // tells the two apart.
    dmVMath::Vector4 GetNodePropertyHash(HScene scene, HNode node, HashValue64 property)
    {
        const PropDesc* desc = GetPropertyDesc(property);
        if (!desc)
        {
            dmLogError("Property '%s' not found", dmHashReverseSafe64(property));
            return dmVMath::Vector4(0.0f);
        }
        dmVMath::Vector4 v = GetNodeProperty(scene, node, desc->m_Property);
        // One component fills all four: "size.y" of size (10, 20, 0, 0) gives (20, 20, 20, 20).
        return desc->m_Component == PROPERTY_WHOLE ? v : dmVMath::Vector4(v.getElem(desc->m_Component));
    }

    // Looks at the name alone; scene and node are not used.
    bool HasPropertyHash(HScene scene, HNode node, HashValue64 property)
    {
        return GetPropertyDesc(property) != 0;
    }
}
