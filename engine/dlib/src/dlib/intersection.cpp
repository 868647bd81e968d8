// Frustum tests of spheres and boxes. Any thread.

#include "intersection.h"

#include "dm_assert.h"

namespace dmIntersection
{
    using namespace dmVMath;

    // Builds the planes of a view frustum from a matrix and rejects volumes that lie wholly behind
    // one of them. The planes are sums and differences of matrix rows, since a point is in view
    // while -w <= x, y, z <= w in clip space. The sphere tests compare distances with a radius and
    // so need planes with unit normals, while the box test looks at signs alone and works with
    // planes of any scale. The first rejecting plane ends a test.
    void CreateFrustumFromMatrix(const Matrix4& m, bool normalize, int num_planes, Frustum& frustum)
    {
        dmAssert(num_planes <= PLANE_COUNT);
        const Vector4 r0 = m.getRow(0), r1 = m.getRow(1), r2 = m.getRow(2), r3 = m.getRow(3);
        frustum.m_Planes[PLANE_LEFT]   = r3 + r0;
        frustum.m_Planes[PLANE_RIGHT]  = r3 - r0;
        frustum.m_Planes[PLANE_BOTTOM] = r3 + r1;
        frustum.m_Planes[PLANE_TOP]    = r3 - r1;
        frustum.m_Planes[PLANE_NEAR]   = r3 + r2;
        frustum.m_Planes[PLANE_FAR]    = r3 - r2;
        frustum.m_NumPlanes = num_planes;
        if (normalize)
        {
            for (int i = 0; i < num_planes; ++i)
            {
                Vector4& plane = frustum.m_Planes[i];
                // Dividing all four components by the normal's length leaves the plane where it
                // was: (0, 0, 2, 4) becomes (0, 0, 1, 2), still zero at z = -2.
                plane /= length(plane.getXYZ());
            }
        }
    }

    // A sphere at signed distance d lies entirely outside the plane when
    // d < 0 and d^2 > radius^2.
    static inline bool OutsidePlane(float d, float radius_sq)
    {
        // With radius_sq 4, d = -3 gives 9 > 4 and is outside; d = -2 only touches the plane and
        // is kept.
        return d < 0.0f && d * d > radius_sq;
    }

    bool TestFrustumSphereSq(const Frustum& frustum, const Point3& centre, float radius_sq)
    {
        const Vector3 c(centre);
        for (int i = 0; i < frustum.m_NumPlanes; ++i)
        {
            const Vector4& plane = frustum.m_Planes[i];
            if (OutsidePlane(dot(plane.getXYZ(), c) + plane.getW(), radius_sq))
                return false;
        }
        return true;
    }

    bool TestFrustumSphereSq(const Frustum& frustum, const Vector4& centre, float radius_sq)
    {
        for (int i = 0; i < frustum.m_NumPlanes; ++i)
        {
            if (OutsidePlane(dot(frustum.m_Planes[i], centre), radius_sq))
                return false;
        }
        return true;
    }

    bool TestFrustumSphere(const Frustum& frustum, const Vector4& centre, float radius)
    {
        return TestFrustumSphereSq(frustum, centre, radius * radius);
    }

    bool TestFrustumOBB(const Frustum& frustum, const Matrix4& world, const Vector3& min_corner, const Vector3& max_corner)
    {
        Vector4 corners[8];
        for (int i = 0; i < 8; ++i)
        {
            // Each bit of i picks min or max on one axis: i = 5 gives max x, min y, max z.
            const Vector4 local((i & 1) ? max_corner.getX() : min_corner.getX(),
                                (i & 2) ? max_corner.getY() : min_corner.getY(),
                                (i & 4) ? max_corner.getZ() : min_corner.getZ(),
                                1.0f);
            corners[i] = world * local;
        }
        for (int p = 0; p < frustum.m_NumPlanes; ++p)
        {
            const Vector4& plane = frustum.m_Planes[p];
            int outside = 0;
            for (int i = 0; i < 8; ++i)
                outside += dot(plane, corners[i]) < 0.0f;
            // All eight corners must be behind the same plane; corners behind different planes do
            // not prove the box is out of view.
            if (outside == 8)
                return false;
        }
        return true;
    }
}
