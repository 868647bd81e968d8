#include <gtest/gtest.h>

#include "dlib/transform.h"
#include "vmath_test_util.h"

using namespace dmVMath;
using dmTransform::Transform;

static const float PI = 3.14159265358979f;

TEST(Transform, ToMatrix4IsTranslateRotateScale)
{
    const Transform t(Vector3(1.0f, 2.0f, 3.0f), Quat::rotationZ(PI / 2), Vector3(2.0f, 3.0f, 4.0f));
    const Matrix4 m = dmTransform::ToMatrix4(t);
    ExpectNear(Vector4(0.0f, 2.0f, 0.0f, 0.0f), m.getCol0(), 1e-6f);
    ExpectNear(Vector4(-3.0f, 0.0f, 0.0f, 0.0f), m.getCol1(), 1e-6f);
    ExpectNear(Vector4(0.0f, 0.0f, 4.0f, 0.0f), m.getCol2(), 1e-6f);
    ExpectNear(Vector4(1.0f, 2.0f, 3.0f, 1.0f), m.getCol3(), 0.0f);

    // The default transform is the identity.
    ExpectNear(Matrix4::identity(), dmTransform::ToMatrix4(Transform()), 0.0f);
}

TEST(Transform, DecomposeRoundTrip)
{
    // Rotations cover the positive-trace case and each largest-diagonal case.
    const Transform cases[] = {
        Transform(Vector3(0.0f, 0.0f, 0.0f), Quat::identity(), Vector3(1.0f, 1.0f, 1.0f)),
        Transform(Vector3(1.0f, -2.0f, 3.0f), Quat::rotationZ(0.5f), Vector3(2.0f, 3.0f, 4.0f)),
        Transform(Vector3(-5.0f, 0.5f, 0.0f), Quat::rotationX(3.0f), Vector3(0.5f, 0.5f, 0.5f)),
        Transform(Vector3(0.0f, 10.0f, -1.0f), Quat::rotationY(3.0f), Vector3(1.0f, 7.0f, 0.25f)),
        Transform(Vector3(4.0f, 4.0f, 4.0f), Quat::rotationZ(3.0f), Vector3(3.0f, 1.0f, 1.0f)),
        Transform(Vector3(1.0f, 1.0f, 1.0f), Quat::rotation(2.5f, normalize(Vector3(1.0f, -1.0f, 2.0f))), Vector3(0.1f, 10.0f, 1.0f)),
    };
    for (const Transform& t : cases)
    {
        SCOPED_TRACE(&t - cases);
        const Transform d = dmTransform::ToTransform(dmTransform::ToMatrix4(t));
        ExpectNear(t.m_Translation, d.m_Translation, 0.0f);
        ExpectNear(t.m_Scale, d.m_Scale, 1e-5f);
        ExpectSameRotation(t.m_Rotation, d.m_Rotation, 1e-5f);
    }
}

TEST(Transform, DecomposeOfProduct)
{
    // A parent and child composed as matrices decompose to the combined transform.
    const Matrix4 parent = dmTransform::ToMatrix4(Transform(Vector3(10.0f, 0.0f, 0.0f), Quat::rotationY(PI / 2), Vector3(2.0f, 2.0f, 2.0f)));
    const Matrix4 child = dmTransform::ToMatrix4(Transform(Vector3(1.0f, 0.0f, 0.0f), Quat::rotationX(PI / 2), Vector3(1.0f, 1.0f, 1.0f)));
    const Transform world = dmTransform::ToTransform(parent * child);
    ExpectNear(Vector3(10.0f, 0.0f, -2.0f), world.m_Translation, 1e-5f);
    ExpectNear(Vector3(2.0f, 2.0f, 2.0f), world.m_Scale, 1e-5f);
    ExpectSameRotation(Quat::rotationY(PI / 2) * Quat::rotationX(PI / 2), world.m_Rotation, 1e-5f);
}

TEST(Transform, ZeroColumnGivesUnitScale)
{
    Matrix4 m = dmTransform::ToMatrix4(Transform(Vector3(1.0f, 2.0f, 3.0f), Quat::identity(), Vector3(2.0f, 0.0f, 3.0f)));
    const Transform d = dmTransform::ToTransform(m);
    ExpectNear(Vector3(1.0f, 1.0f, 1.0f), d.m_Scale, 0.0f);
    ExpectNear(Vector3(1.0f, 2.0f, 3.0f), d.m_Translation, 0.0f);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(isfinite(d.m_Rotation[i])) << i;
}
