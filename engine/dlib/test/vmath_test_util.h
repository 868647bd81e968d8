/*
 * Checks vectors, quaternions and matrices in gtest tests one component at a time, against an
 * absolute tolerance. EXPECT_NEAR does not stop the test, so one call reports each component that
 * is off.
 */
#ifndef DM_VMATH_TEST_UTIL_H
#define DM_VMATH_TEST_UTIL_H

#include <gtest/gtest.h>

#include "dlib/vmath.h"

// Component-wise comparisons that name the failing component.

inline void ExpectNear(const dmVMath::Vector3& expected, const dmVMath::Vector3& actual, float eps)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(expected[i], actual[i], eps) << "component " << i;
}

inline void ExpectNear(const dmVMath::Vector4& expected, const dmVMath::Vector4& actual, float eps)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(expected[i], actual[i], eps) << "component " << i;
}

inline void ExpectNear(const dmVMath::Quat& expected, const dmVMath::Quat& actual, float eps)
{
    // Signs must match here: q against -q fails.
    ExpectNear(dmVMath::Vector4(expected), dmVMath::Vector4(actual), eps);
}

inline void ExpectNear(const dmVMath::Matrix4& expected, const dmVMath::Matrix4& actual, float eps)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(expected.getElem(c, r), actual.getElem(c, r), eps) << "row " << r << " column " << c;
}

// q and -q are the same rotation.
inline void ExpectSameRotation(const dmVMath::Quat& expected, const dmVMath::Quat& actual, float eps)
{
    // A negative dot product means opposite signs: (0,0,0,1) against (0,0,0,-1) gives -1, so
    // expected is negated before comparing.
    ExpectNear(dmVMath::dot(expected, actual) < 0.0f ? -expected : expected, actual, eps);
}

#endif
