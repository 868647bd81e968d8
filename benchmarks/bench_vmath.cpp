/*
 * Times four math calls on their own: Euler angles to quaternion, an easing curve, a 4x4 inverse
 * and a sphere against a frustum. Results go through DoNotOptimize so the compiler keeps the
 * calls, and inputs change between iterations so the work cannot be folded into a constant.
 */
#include <benchmark/benchmark.h>

#include "dlib/easing.h"
#include "dlib/intersection.h"
#include "dlib/vmath.h"

using namespace dmVMath;

static void BM_EulerToQuat(benchmark::State& state)
{
    Vector3 angles(10.0f, 20.0f, 30.0f);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(EulerToQuat(angles));
        angles.setX(angles.getX() + 0.5f);
    }
}
BENCHMARK(BM_EulerToQuat);

static void BM_EasingGetValue(benchmark::State& state)
{
    dmEasing::Curve curve(dmEasing::TYPE_INOUTELASTIC);
    float t = 0.0f;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(dmEasing::GetValue(curve, t));
        // Sweeps the curve from 0 to about 1 in some 1000 steps, then starts again.
        t = t < 1.0f ? t + 0.001f : 0.0f;
    }
}
BENCHMARK(BM_EasingGetValue);

static void BM_Matrix4Inverse(benchmark::State& state)
{
    // The loop stores each inverse back in m, so every call depends on the one before and m
    // alternates between this matrix and its inverse.
    Matrix4 m = Matrix4::perspective(1.0f, 1.5f, 0.1f, 100.0f) * Matrix4::rotationY(0.3f);
    for (auto _ : state)
        benchmark::DoNotOptimize(m = inverse(m));
}
BENCHMARK(BM_Matrix4Inverse);

static void BM_FrustumSphere(benchmark::State& state)
{
    dmIntersection::Frustum frustum;
    dmIntersection::CreateFrustumFromMatrix(Matrix4::perspective(1.0f, 1.5f, 0.1f, 100.0f), true, 6, frustum);
    Point3 centre(0.0f, 0.0f, -10.0f);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(dmIntersection::TestFrustumSphereSq(frustum, centre, 4.0f));
        // Moves x up to just past 20, then back to -20. At depth 10 the frustum's half width is
        // about 8.2 (10 * 1.5 * tan 0.5), so the sphere spends time both inside and outside.
        centre.setX(centre.getX() > 20.0f ? -20.0f : centre.getX() + 0.1f);
    }
}
BENCHMARK(BM_FrustumSphere);
