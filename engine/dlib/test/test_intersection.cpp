#include <gtest/gtest.h>

#include "dlib/intersection.h"
#include "vmath_test_util.h"

using namespace dmVMath;
using dmIntersection::Frustum;

static const float PI = 3.14159265358979f;

// The identity view-projection bounds the cube [-1, 1]^3.
static Frustum CubeFrustum(int num_planes)
{
    Frustum f;
    dmIntersection::CreateFrustumFromMatrix(Matrix4::identity(), true, num_planes, f);
    return f;
}

TEST(Frustum, PlanesFromMatrix)
{
    Frustum f;
    // Scaled by 2: the same planes, normalised only on request.
    dmIntersection::CreateFrustumFromMatrix(Matrix4::identity() * 2.0f, false, 6, f);
    EXPECT_EQ(6, f.m_NumPlanes);
    const Vector4 expected[6] = {
        Vector4(2, 0, 0, 2), Vector4(-2, 0, 0, 2), Vector4(0, 2, 0, 2),
        Vector4(0, -2, 0, 2), Vector4(0, 0, 2, 2), Vector4(0, 0, -2, 2)};
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        ExpectNear(expected[i], f.m_Planes[i], 0.0f);
    }

    // Only the tested planes are normalised; all six are written.
    dmIntersection::CreateFrustumFromMatrix(Matrix4::identity() * 2.0f, true, 4, f);
    EXPECT_EQ(4, f.m_NumPlanes);
    ExpectNear(Vector4(1, 0, 0, 1), f.m_Planes[dmIntersection::PLANE_LEFT], 0.0f);
    ExpectNear(Vector4(0, -1, 0, 1), f.m_Planes[dmIntersection::PLANE_TOP], 0.0f);
    ExpectNear(Vector4(0, 0, 2, 2), f.m_Planes[dmIntersection::PLANE_NEAR], 0.0f);
    ExpectNear(Vector4(0, 0, -2, 2), f.m_Planes[dmIntersection::PLANE_FAR], 0.0f);
}

TEST(Frustum, PerspectivePlanesInWorldUnits)
{
    // Camera at z = 10 looking down -z, near 1, far 100.
    const Matrix4 view = Matrix4::lookAt(Point3(0, 0, 10), Point3(0, 0, 0), Vector3::yAxis());
    const Matrix4 proj = Matrix4::perspective(PI / 2, 1.0f, 1.0f, 100.0f);
    Frustum f;
    dmIntersection::CreateFrustumFromMatrix(proj * view, true, 6, f);
    // Near plane: z <= 9, far plane: z >= -90.
    ExpectNear(Vector4(0, 0, -1, 9), f.m_Planes[dmIntersection::PLANE_NEAR], 1e-5f);
    ExpectNear(Vector4(0, 0, 1, 90), f.m_Planes[dmIntersection::PLANE_FAR], 1e-3f);
    const float h = sqrtf(0.5f);
    ExpectNear(Vector4(h, 0, -h, 10 * h), f.m_Planes[dmIntersection::PLANE_LEFT], 1e-5f);

    struct Case { Point3 centre; float radius; bool visible; };
    const Case cases[] = {
        {Point3(0, 0, 0), 1.0f, true},
        {Point3(0, 0, 20), 1.0f, false},   // behind the camera
        {Point3(0, 0, 9.5f), 1.0f, true},  // between the camera and the near plane, reaching in
        {Point3(0, 0, -95), 1.0f, false},  // beyond the far plane
        {Point3(0, 0, -95), 6.0f, true},
        {Point3(30, 0, 0), 1.0f, false},   // right of the view
        {Point3(0, -30, 0), 14.2f, true},  // 20 / sqrt(2) ~ 14.14 below the bottom plane
        {Point3(0, -30, 0), 14.1f, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(c.visible, dmIntersection::TestFrustumSphereSq(f, c.centre, c.radius * c.radius));
        EXPECT_EQ(c.visible, dmIntersection::TestFrustumSphereSq(f, Vector4(c.centre), c.radius * c.radius));
        EXPECT_EQ(c.visible, dmIntersection::TestFrustumSphere(f, Vector4(c.centre), c.radius));
    }
}

TEST(Frustum, SphereTouchingAPlaneIsKept)
{
    const Frustum f = CubeFrustum(6);
    // Centre 2 outside the right plane x = 1.
    EXPECT_TRUE(dmIntersection::TestFrustumSphereSq(f, Point3(3, 0, 0), 4.0f));
    EXPECT_FALSE(dmIntersection::TestFrustumSphereSq(f, Point3(3, 0, 0), 3.99f));
    EXPECT_TRUE(dmIntersection::TestFrustumSphere(f, Vector4(0, 0, -3, 1), 2.0f));
    EXPECT_FALSE(dmIntersection::TestFrustumSphere(f, Vector4(0, 0, -3, 1), 1.999f));
    EXPECT_FALSE(dmIntersection::TestFrustumSphereSq(f, Point3(0, -3.001f, 0), 4.0f));
    // Inside, and a point on the boundary.
    EXPECT_TRUE(dmIntersection::TestFrustumSphereSq(f, Point3(0.5f, -0.5f, 0.9f), 0.0f));
    EXPECT_TRUE(dmIntersection::TestFrustumSphereSq(f, Point3(1, 1, 1), 0.0f));
}

TEST(Frustum, PlaneCountLimitsTheTests)
{
    // (0, 0, 5) is beyond the far plane only; (5, 0, 0) is right of the view.
    const Point3 beyond_far(0, 0, 5), right(5, 0, 0);
    const Matrix4 at_beyond_far = Matrix4::translation(Vector3(0, 0, 5));
    const Vector3 lo(-0.5f, -0.5f, -0.5f), hi(0.5f, 0.5f, 0.5f);

    const Frustum six = CubeFrustum(6);
    EXPECT_FALSE(dmIntersection::TestFrustumSphereSq(six, beyond_far, 1.0f));
    EXPECT_FALSE(dmIntersection::TestFrustumOBB(six, at_beyond_far, lo, hi));

    const Frustum four = CubeFrustum(4);
    EXPECT_TRUE(dmIntersection::TestFrustumSphereSq(four, beyond_far, 1.0f));
    EXPECT_TRUE(dmIntersection::TestFrustumSphere(four, Vector4(beyond_far), 1.0f));
    EXPECT_TRUE(dmIntersection::TestFrustumOBB(four, at_beyond_far, lo, hi));
    EXPECT_FALSE(dmIntersection::TestFrustumSphereSq(four, right, 1.0f));

    for (int count : {0, -1})
    {
        SCOPED_TRACE(count);
        const Frustum none = CubeFrustum(count);
        EXPECT_TRUE(dmIntersection::TestFrustumSphereSq(none, right, 1.0f));
        EXPECT_TRUE(dmIntersection::TestFrustumSphere(none, Vector4(right), 1.0f));
        EXPECT_TRUE(dmIntersection::TestFrustumOBB(none, Matrix4::translation(Vector3(right)), lo, hi));
    }
}

TEST(Frustum, OrientedBox)
{
    const Frustum f = CubeFrustum(6);
    const Vector3 lo(-0.5f, -0.5f, -0.5f), hi(0.5f, 0.5f, 0.5f);
    const float h = sqrtf(0.5f);
    struct Case { Matrix4 world; bool visible; };
    const Case cases[] = {
        {Matrix4::identity(), true},
        {Matrix4::translation(Vector3(1.4f, 0, 0)), true},    // straddles x = 1
        {Matrix4::translation(Vector3(1.6f, 0, 0)), false},   // just outside
        {Matrix4::translation(Vector3(0, -1.6f, 0)), false},
        {Matrix4::translation(Vector3(0, 0, 1.6f)), false},
        // Turned 45 degrees about z, the corner reaches 0.5 * sqrt(2) from the centre.
        {Matrix4(Quat::rotationZ(PI / 4), Vector3(1.6f, 0, 0)), true},
        {Matrix4(Quat::rotationZ(PI / 4), Vector3(1.0f + h + 0.01f, 0, 0)), false},
        // A corner pointing at the frustum pokes in while the other seven
        // corners lie outside x = 1.
        {Matrix4(Quat::rotation(normalize(Vector3(-1, -1, -1)), Vector3(-1, 0, 0)), Vector3(1.8f, 0, 0)), true},
        {Matrix4(Quat::rotation(normalize(Vector3(-1, -1, -1)), Vector3(-1, 0, 0)), Vector3(1.9f, 0, 0)), false},
        // Scaled up, a box far away still reaches in.
        {Matrix4::translation(Vector3(5, 0, 0)) * Matrix4::scale(Vector3(9, 1, 1)), true},
        {Matrix4::translation(Vector3(5, 0, 0)) * Matrix4::scale(Vector3(7, 1, 1)), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(c.visible, dmIntersection::TestFrustumOBB(f, c.world, lo, hi));
    }
}

TEST(FrustumDeathTest, TooManyPlanes)
{
    Frustum f;
    EXPECT_DEATH(dmIntersection::CreateFrustumFromMatrix(Matrix4::identity(), true, 7, f), "num_planes <= PLANE_COUNT");
}
