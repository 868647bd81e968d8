#ifndef DM_INTERSECTION_H
#define DM_INTERSECTION_H

// Frustum tests of spheres and boxes. Any thread.

#include "dlib/vmath.h"

namespace dmIntersection
{
    enum FrustumPlane
    {
        PLANE_LEFT   = 0,
        PLANE_RIGHT  = 1,
        PLANE_BOTTOM = 2,
        PLANE_TOP    = 3,
        PLANE_NEAR   = 4,
        PLANE_FAR    = 5,
        PLANE_COUNT  = 6,
    };

    // Planes as (normal, distance): a point p is inside when
    // dot(normal, p) + distance >= 0. Only the first m_NumPlanes are tested.
    struct Frustum
    {
        dmVMath::Vector4 m_Planes[PLANE_COUNT];
        int              m_NumPlanes;
    };

    // Extracts the six planes of a view-projection matrix (all six are always
    // written) and keeps num_planes (at most 6) for the tests. With normalize,
    // the tested planes are scaled to unit normals so that distances are in
    // world units.
    void CreateFrustumFromMatrix(const dmVMath::Matrix4& view_proj, bool normalize, int num_planes, Frustum& frustum);

    // True when the sphere is inside or intersects the frustum. A Vector4
    // centre must have w = 1. A plane count of 0 or less accepts everything.
    bool TestFrustumSphereSq(const Frustum& frustum, const dmVMath::Point3& centre, float radius_sq);
    bool TestFrustumSphereSq(const Frustum& frustum, const dmVMath::Vector4& centre, float radius_sq);
    bool TestFrustumSphere(const Frustum& frustum, const dmVMath::Vector4& centre, float radius);

    // True when the box [min_corner, max_corner] placed by world is inside or
    // intersects the frustum. Conservative: a box just outside near an edge
    // of the frustum may still be accepted.
    bool TestFrustumOBB(const Frustum& frustum, const dmVMath::Matrix4& world,
                        const dmVMath::Vector3& min_corner, const dmVMath::Vector3& max_corner);
}

#endif
