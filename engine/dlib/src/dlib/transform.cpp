// Conversions between transforms and matrices. Any thread.

#include "transform.h"

namespace dmTransform
{
    using namespace dmVMath;

    Matrix4 ToMatrix4(const Transform& transform)
    {
        // The scale is applied on the right, multiplying the rotation's columns and leaving the
        // translation as it is.
        return appendScale(Matrix4(transform.m_Rotation, transform.m_Translation), transform.m_Scale);
    }

    Transform ToTransform(const Matrix4& m)
    {
        Vector3 c0 = m.getCol0().getXYZ();
        Vector3 c1 = m.getCol1().getXYZ();
        Vector3 c2 = m.getCol2().getXYZ();
        const Vector3 lengths(length(c0), length(c1), length(c2));

        Vector3 scale(1.0f);
        // Either all three columns are normalised or none, which avoids dividing by zero. Columns
        // (2,0,0), (0,3,0) and (0,0,4) give scale (2,3,4) and no rotation.
        if (lengths.getX() != 0.0f && lengths.getY() != 0.0f && lengths.getZ() != 0.0f)
        {
            scale = lengths;
            c0 /= lengths.getX();
            c1 /= lengths.getY();
            c2 /= lengths.getZ();
        }
        return Transform(m.getTranslation(), Quat(Matrix3(c0, c1, c2)), scale);
    }
}
