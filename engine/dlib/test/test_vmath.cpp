/*
 * Checks vectors, matrices, quaternions and Euler conversion against results worked out by hand or
 * reached by a second route, such as a matrix product against a quaternion rotation. The cases fix
 * the conventions that callers depend on: column vectors, products applied right to left,
 * quaternions stored as x, y, z, w, and a view that looks down negative z. A tolerance of 0 is
 * used where the floats should come out exact, and a small one where roots or trigonometry round.
 * Several cases also record that degenerate input gives NaN or infinity instead of an error.
 */
#include <gtest/gtest.h>

#include <math.h>

#include "dlib/vmath.h"
#include "vmath_test_util.h"

using namespace dmVMath;

// As a float this is slightly off the true value, so the cosine of PI / 2 is not quite 0. Quarter
// turns are therefore compared with a tolerance.
static const float PI = 3.14159265358979f;

// Rows r0..r3 = (1 2 3 4), (5 6 7 8), (9 10 11 12), (13 14 15 16).
static Matrix4 CountingMatrix()
{
    // Distinct entries expose a swapped row and column. Neighbouring rows differ by the same (4,
    // 4, 4, 4), so the matrix is also singular, which InverseOfKnownMatrices relies on.
    Matrix4 m;
    for (int r = 0; r < 4; ++r)
        m.setRow(r, Vector4(4.0f * r + 1, 4.0f * r + 2, 4.0f * r + 3, 4.0f * r + 4));
    return m;
}

TEST(VMath, LayoutFitsScriptValues)
{
    // Scripts keep these in 16- and 64-byte blocks of any float buffer.
    EXPECT_EQ(16u, sizeof(Vector3));
    // Three-component types still take 16 bytes, so a fourth float of padding is part of the
    // layout.
    EXPECT_EQ(16u, sizeof(Point3));
    EXPECT_EQ(16u, sizeof(Vector4));
    EXPECT_EQ(16u, sizeof(Quat));
    EXPECT_EQ(64u, sizeof(Matrix4));
    // Raising the alignment, for SIMD say, would make it invalid to view a buffer aligned only for
    // float as a matrix.
    EXPECT_EQ(alignof(float), alignof(Matrix4));
}

TEST(VMath, VectorOperations)
{
    const Vector3 a(1.0f, 2.0f, 3.0f), b(4.0f, 5.0f, 6.0f);
    // 1 * 4 + 2 * 5 + 3 * 6 = 32. Small integers are exact in float, so most checks here allow no
    // error.
    EXPECT_EQ(32.0f, dot(a, b));
    ExpectNear(Vector3(-3.0f, 6.0f, -3.0f), cross(a, b), 0.0f);
    ExpectNear(Vector3::zAxis(), cross(Vector3::xAxis(), Vector3::yAxis()), 0.0f);
    ExpectNear(Vector3(5.0f, 7.0f, 9.0f), a + b, 0.0f);
    ExpectNear(Vector3(-3.0f, -3.0f, -3.0f), a - b, 0.0f);
    ExpectNear(Vector3(2.0f, 4.0f, 6.0f), 2.0f * a, 0.0f);
    ExpectNear(Vector3(0.5f, 1.0f, 1.5f), a / 2.0f, 0.0f);
    ExpectNear(Vector3(4.0f, 10.0f, 18.0f), mulPerElem(a, b), 0.0f);
    EXPECT_EQ(13.0f, length(Vector3(3.0f, 4.0f, 12.0f)));
    ExpectNear(Vector3(0.6f, 0.0f, 0.8f), normalize(Vector3(3.0f, 0.0f, 4.0f)), 1e-7f);
    ExpectNear(Vector3(2.5f, 3.5f, 4.5f), lerp(0.5f, a, b), 0.0f);
    // The zero vector has no direction and normalising it yields NaN, so callers must rule it out
    // beforehand.
    EXPECT_TRUE(isnan(normalize(Vector3()).getX()));

    const Vector4 c(1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_EQ(30.0f, dot(c, c));
    EXPECT_EQ(2.0f, length(Vector4(1.0f, 1.0f, 1.0f, 1.0f)));
    ExpectNear(Vector4(1.0f, 4.0f, 9.0f, 16.0f), mulPerElem(c, c), 0.0f);
    // A point converts with w = 1 and a vector with w = 0. That difference decides whether a
    // matrix's translation applies to them.
    ExpectNear(Vector4(1.0f, 2.0f, 3.0f, 1.0f), Vector4(Point3(1.0f, 2.0f, 3.0f)), 0.0f);
    ExpectNear(Vector4(1.0f, 2.0f, 3.0f, 0.0f), Vector4(a), 0.0f);

    const Point3 p(1.0f, 1.0f, 1.0f);
    // The difference of two points is a vector: (1, 2, 3) - (1, 1, 1) = (0, 1, 2).
    ExpectNear(Vector3(0.0f, 1.0f, 2.0f), Vector3(Point3(a) - p), 0.0f);
    EXPECT_EQ(3.0f, dist(Point3(), Point3(1.0f, 2.0f, 2.0f)));
}

TEST(VMath, MatrixProductAndConventions)
{
    const Matrix4 m = CountingMatrix();
    // getElem takes (column, row); columns hold the rows' entries by index.
    EXPECT_EQ(2.0f, m.getElem(1, 0));
    EXPECT_EQ(5.0f, m.getElem(0, 1));
    ExpectNear(Vector4(1.0f, 5.0f, 9.0f, 13.0f), m.getCol0(), 0.0f);

    // m * transpose(m): entry (i, j) is row i . row j.
    const float expected[4][4] = {
        {30, 70, 110, 150}, {70, 174, 278, 382}, {110, 278, 446, 614}, {150, 382, 614, 846}};
    // Row 0 . row 1 is 5 + 12 + 21 + 32 = 70. The product is symmetric, so this loop cannot reveal
    // swapped indices; the getElem checks above do that.
    const Matrix4 p = m * transpose(m);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(expected[r][c], p.getElem(c, r)) << "row " << r << " column " << c;

    // The vector is treated as a column: the first result is row 0 . v = 1 + 4 + 9 + 16 = 30.
    ExpectNear(Vector4(30.0f, 70.0f, 110.0f, 150.0f), m * Vector4(1.0f, 2.0f, 3.0f, 4.0f), 0.0f);

    const Matrix4 t = Matrix4::translation(Vector3(1.0f, 2.0f, 3.0f));
    // The point moves with the translation while the vector below, having w = 0, stays as it was.
    ExpectNear(Vector4(2.0f, 3.0f, 4.0f, 1.0f), t * Point3(1.0f, 1.0f, 1.0f), 0.0f);
    ExpectNear(Vector4(1.0f, 1.0f, 1.0f, 0.0f), t * Vector3(1.0f, 1.0f, 1.0f), 0.0f);
    // Applied right to left: scale first, then translate.
    const Matrix4 ts = t * Matrix4::scale(Vector3(2.0f, 2.0f, 2.0f));
    // 1 * 2 + (1, 2, 3) gives (3, 4, 5). The opposite order would give (4, 6, 8).
    ExpectNear(Vector4(3.0f, 4.0f, 5.0f, 1.0f), ts * Point3(1.0f, 1.0f, 1.0f), 0.0f);
    ExpectNear(ts, appendScale(t, Vector3(2.0f, 2.0f, 2.0f)), 0.0f);
}

TEST(VMath, InverseOfKnownMatrices)
{
    ExpectNear(Matrix4::translation(Vector3(-1.0f, 2.0f, -3.0f)), inverse(Matrix4::translation(Vector3(1.0f, -2.0f, 3.0f))), 0.0f);
    // Powers of two have exact reciprocals, so even the inverse can be compared without a
    // tolerance.
    ExpectNear(Matrix4::scale(Vector3(0.5f, 0.25f, 0.125f)), inverse(Matrix4::scale(Vector3(2.0f, 4.0f, 8.0f))), 0.0f);
    EXPECT_EQ(24.0f, determinant(Matrix4::scale(Vector3(2.0f, 3.0f, 4.0f))));

    // Singular: not detected, the result is not finite.
    const Matrix4 singular = CountingMatrix();
    // Callers that may hold a singular matrix have to test the determinant themselves before they
    // use the inverse.
    EXPECT_EQ(0.0f, determinant(singular));
    EXPECT_FALSE(isfinite(inverse(singular).getElem(0, 0)));
}

TEST(VMath, InverseTimesMatrixIsIdentity)
{
    // The bottom row is not (0, 0, 0, 1), so only the general inverse applies. The determinant is
    // 2 * 60 - 1 = 119, well away from 0.
    Matrix4 general;
    general.setRow(0, Vector4(2.0f, 0.0f, 0.0f, 1.0f));
    general.setRow(1, Vector4(1.0f, 3.0f, 0.0f, 0.0f));
    general.setRow(2, Vector4(0.0f, 1.0f, 4.0f, 0.0f));
    general.setRow(3, Vector4(0.0f, 0.0f, 1.0f, 5.0f));

    const Matrix4 rigid = Matrix4(Quat::rotation(0.7f, normalize(Vector3(1.0f, -2.0f, 0.5f))), Vector3(3.0f, -4.0f, 5.0f));
    // Uneven scale between two rotations leaves the columns neither unit length nor perpendicular,
    // so transposing the upper 3x3 part would not invert it.
    const Matrix4 affine = rigid * Matrix4::scale(Vector3(2.0f, 0.5f, 3.0f)) * Matrix4::rotationX(1.1f);
    const Matrix4 cases[] = {
        general,
        rigid,
        affine,
        Matrix4::perspective(1.0f, 1.5f, 0.1f, 100.0f),
        Matrix4::orthographic(-3.0f, 5.0f, -2.0f, 4.0f, 1.0f, 50.0f),
        Matrix4::lookAt(Point3(1.0f, 2.0f, 3.0f), Point3(-4.0f, 0.5f, 1.0f), Vector3(0.0f, 1.0f, 0.0f)),
    };
    for (const Matrix4& m : cases)
    {
        // The loop variable must stay a reference: subtracting the array from its address gives
        // the case index shown on failure.
        SCOPED_TRACE(&m - cases);
        ExpectNear(Matrix4::identity(), inverse(m) * m, 1e-5f);
        ExpectNear(Matrix4::identity(), m * inverse(m), 1e-5f);
    }

    // The affine and rigid inverses agree with the general one where they apply.
    ExpectNear(inverse(affine), affineInverse(affine), 1e-5f);
    // Only the rigid matrix is passed to orthoInverse, because the scale in affine breaks the
    // orthonormal columns it relies on.
    ExpectNear(inverse(rigid), orthoInverse(rigid), 1e-5f);
    ExpectNear(Matrix4::identity(), orthoInverse(rigid) * rigid, 1e-5f);

    const Matrix3 m3 = affine.getUpper3x3();
    const Matrix3 p3 = inverse(m3) * m3;
    for (int c = 0; c < 3; ++c)
        ExpectNear(Matrix3::identity().getCol(c), p3.getCol(c), 1e-5f);
}

TEST(VMath, QuaternionProductAndRotation)
{
    const Quat i(1.0f, 0.0f, 0.0f, 0.0f), j(0.0f, 1.0f, 0.0f, 0.0f), k(0.0f, 0.0f, 1.0f, 0.0f);
    // With w as the last component, i * j = k and j * i = -k, so the order of the factors matters.
    ExpectNear(k, i * j, 0.0f);
    ExpectNear(-k, j * i, 0.0f);
    ExpectNear(i, j * k, 0.0f);
    ExpectNear(Quat(0.0f, 0.0f, 0.0f, -1.0f), i * i, 0.0f);
    ExpectNear(Quat(-1.0f, -2.0f, -3.0f, 4.0f), conj(Quat(1.0f, 2.0f, 3.0f, 4.0f)), 0.0f);

    // A quaternion holds the sine and cosine of half the angle. For a quarter turn both are those
    // of 45 degrees, sqrt(0.5), about 0.7071.
    const float h = sqrtf(0.5f);
    ExpectNear(Quat(0.0f, 0.0f, h, h), Quat::rotationZ(PI / 2), 1e-6f);
    ExpectNear(Quat(h, 0.0f, 0.0f, h), Quat::rotation(PI / 2, Vector3::xAxis()), 1e-6f);
    ExpectNear(Quat(0.0f, 0.0f, h, h), Quat::rotation(Vector3::xAxis(), Vector3::yAxis()), 1e-6f);
    // Opposite directions leave the rotation axis undetermined, and the result is not finite.
    // Callers must handle a half turn between two vectors separately.
    EXPECT_FALSE(isfinite(Quat::rotation(Vector3::xAxis(), -Vector3::xAxis()).getX()));

    // A quarter turn about z takes x to y and y to -x.
    ExpectNear(Vector3::yAxis(), rotate(Quat::rotationZ(PI / 2), Vector3::xAxis()), 1e-6f);
    ExpectNear(-Vector3::xAxis(), rotate(Quat::rotationZ(PI / 2), Vector3::yAxis()), 1e-6f);
    ExpectNear(Vector3::zAxis(), rotate(Quat::rotationX(PI / 2), Vector3::yAxis()), 1e-6f);
    ExpectNear(-Vector3::zAxis(), rotate(Quat::rotationY(PI / 2), Vector3::xAxis()), 1e-6f);
    // q * p rotates by p first.
    const Quat qp = Quat::rotationZ(PI / 2) * Quat::rotationX(PI / 2);
    // The x turn takes (1, 2, 3) to (1, -3, 2) and the z turn takes that to (3, 1, 2). Turning
    // about z first would end at (-2, -3, 1).
    ExpectNear(rotate(Quat::rotationZ(PI / 2), rotate(Quat::rotationX(PI / 2), Vector3(1.0f, 2.0f, 3.0f))),
               rotate(qp, Vector3(1.0f, 2.0f, 3.0f)), 1e-5f);

    EXPECT_NEAR(1.0f, length(normalize(Quat(1.0f, 2.0f, 3.0f, 4.0f))), 1e-6f);
    // norm is the squared length, 1 + 4 + 9 + 16, without the square root.
    EXPECT_EQ(30.0f, norm(Quat(1.0f, 2.0f, 3.0f, 4.0f)));
}

TEST(VMath, QuaternionMatrixRoundTrip)
{
    // Covers the positive-trace case and each largest-diagonal case.
    struct Case { float angle; Vector3 axis; };
    // The trace of a rotation matrix is 1 + 2 * cos(angle): about 2.76 at 0.5 radians but about
    // -0.98 at 3.0. With a negative trace, the main direction of the axis decides which diagonal
    // entry is largest. The half turn about (1, 1, 0) makes the x and y entries tie while w is
    // nearly 0.
    const Case cases[] = {
        {0.0f, Vector3::xAxis()},
        {0.5f, Vector3(1.0f, 2.0f, 3.0f)},
        {3.0f, Vector3::xAxis()},
        {3.0f, Vector3::yAxis()},
        {3.0f, Vector3::zAxis()},
        {PI, Vector3(1.0f, 1.0f, 0.0f)},
        {2.8f, Vector3(-1.0f, 0.2f, 0.3f)},
        {2.8f, Vector3(0.2f, -1.0f, 0.3f)},
        {2.8f, Vector3(0.3f, 0.2f, -1.0f)},
        {-2.0f, Vector3(1.0f, -1.0f, 1.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(&c - cases);
        // The axes in the table are not all unit length, so they are normalised before use.
        const Quat q = Quat::rotation(c.angle, normalize(c.axis));
        const Matrix3 m(q);
        // q and -q produce the same matrix, so the way back may return either sign.
        ExpectSameRotation(q, Quat(m), 1e-5f);
        // The matrix rotates as the quaternion does.
        const Vector3 v(0.3f, -1.2f, 2.0f);
        ExpectNear(rotate(q, v), m * v, 1e-5f);
        ExpectNear(Matrix4::rotation(c.angle, normalize(c.axis)), Matrix4::rotation(q), 1e-5f);
    }

    const Matrix3 quarter_z(Quat::rotationZ(PI / 2));
    // Each column is the image of one axis: column 0 is where x ends up, column 1 where y does.
    ExpectNear(Vector3(0.0f, 1.0f, 0.0f), quarter_z.getCol0(), 1e-6f);
    ExpectNear(Vector3(-1.0f, 0.0f, 0.0f), quarter_z.getCol1(), 1e-6f);
}

TEST(VMath, AxisRotationMatrices)
{
    const float a = 0.6f;
    ExpectNear(Matrix4::rotation(a, Vector3::xAxis()), Matrix4::rotationX(a), 1e-6f);
    ExpectNear(Matrix4::rotation(a, Vector3::yAxis()), Matrix4::rotationY(a), 1e-6f);
    ExpectNear(Matrix4::rotation(a, Vector3::zAxis()), Matrix4::rotationZ(a), 1e-6f);
    ExpectNear(Matrix4::rotation(Quat::rotationY(a)), Matrix4::rotationY(a), 1e-6f);
    ExpectNear(Vector4(0.0f, 0.0f, -1.0f, 0.0f), Matrix4::rotationY(PI / 2) * Vector3::xAxis(), 1e-6f);
}

TEST(VMath, Projections)
{
    // Near plane to z = -1, far plane to z = 1.
    const Matrix4 ortho = Matrix4::orthographic(0.0f, 200.0f, 0.0f, 100.0f, 1.0f, 10.0f);
    // Near and far are given as positive distances, but the visible points have negative z. At z =
    // -10 the depth is 20 / 9 - 11 / 9 = 1.
    ExpectNear(Vector4(1.0f, 1.0f, 1.0f, 1.0f), ortho * Point3(200.0f, 100.0f, -10.0f), 1e-6f);
    ExpectNear(Vector4(-1.0f, -1.0f, -1.0f, 1.0f), ortho * Point3(0.0f, 0.0f, -1.0f), 1e-6f);

    // 90 degrees vertical, aspect 2: the near plane's corner is (2, 1, -1).
    const Matrix4 persp = Matrix4::perspective(PI / 2, 2.0f, 1.0f, 10.0f);
    // tan(45 degrees) * 1 gives a half height of 1, and the aspect ratio doubles it to a half
    // width of 2. Here w is 1, so no division is needed.
    ExpectNear(Vector4(1.0f, 1.0f, -1.0f, 1.0f), persp * Point3(2.0f, 1.0f, -1.0f), 1e-6f);
    const Vector4 far = persp * Point3(0.0f, 0.0f, -10.0f);
    // At the far plane w is 10, and depth 1 appears only after dividing by it.
    EXPECT_NEAR(1.0f, far.getZ() / far.getW(), 1e-6f);
    // Column 2 of the bottom row is -1 and column 3 is 0, so w becomes exactly -z.
    EXPECT_EQ(-1.0f, persp.getElem(2, 3));
    EXPECT_EQ(0.0f, persp.getElem(3, 3));

    ExpectNear(persp, Matrix4::frustum(-2.0f, 2.0f, -1.0f, 1.0f, 1.0f, 10.0f), 1e-6f);
    const Matrix4 off_centre = Matrix4::frustum(0.0f, 2.0f, 0.0f, 1.0f, 1.0f, 10.0f);
    ExpectNear(Vector4(1.0f, 1.0f, -1.0f, 1.0f), off_centre * Point3(2.0f, 1.0f, -1.0f), 1e-6f);
    // With the left and bottom bounds at 0, the view axis itself lands on the lower left corner. A
    // symmetric frustum would put it at the centre.
    ExpectNear(Vector4(-1.0f, -1.0f, -1.0f, 1.0f), off_centre * Point3(0.0f, 0.0f, -1.0f), 1e-6f);
}

TEST(VMath, LookAt)
{
    ExpectNear(Matrix4::translation(Vector3(0.0f, 0.0f, -5.0f)),
               Matrix4::lookAt(Point3(0.0f, 0.0f, 5.0f), Point3(), Vector3::yAxis()), 0.0f);

    // From +x towards the origin: view x is world -z.
    const Matrix4 side = Matrix4::lookAt(Point3(5.0f, 0.0f, 0.0f), Point3(), Vector3(0.0f, 3.0f, 0.0f));
    ExpectNear(Vector4(0.0f, 0.0f, -1.0f, 0.0f), side.getRow(0), 1e-6f);
    ExpectNear(Vector4(0.0f, 1.0f, 0.0f, 0.0f), side.getRow(1), 1e-6f);
    ExpectNear(Vector4(1.0f, 0.0f, 0.0f, -5.0f), side.getRow(2), 1e-6f);

    const Point3 eye(1.0f, 2.0f, 3.0f), target(-2.0f, 6.0f, 3.0f);
    const Matrix4 view = Matrix4::lookAt(eye, target, Vector3::zAxis());
    ExpectNear(Vector4(0.0f, 0.0f, 0.0f, 1.0f), view * eye, 1e-6f);
    // The target lies (-3, 4, 0) from the eye, a distance of 5, so it appears at z = -5 straight
    // ahead.
    ExpectNear(Vector4(0.0f, 0.0f, -5.0f, 1.0f), view * target, 1e-5f);
    ExpectNear(Vector4(0.0f, 1.0f, 0.0f, 0.0f), view * Vector3::zAxis(), 1e-6f);
}

TEST(VMath, Slerp)
{
    const Quat a = Quat::rotationZ(0.0f), b = Quat::rotationZ(PI / 2);
    ExpectNear(Quat::rotationZ(PI / 4), slerp(0.5f, a, b), 1e-6f);
    ExpectNear(a, slerp(0.0f, a, b), 1e-6f);
    ExpectNear(b, slerp(1.0f, a, b), 1e-6f);
    // Shortest arc: q is flipped to -q, which then blends linearly with -q,
    // the same rotation as q.
    const Quat q = normalize(Quat(0.1f, 0.2f, 0.3f, 0.9f));
    ExpectNear(-q, slerp(0.5f, q, -q), 1e-6f);
    // Despite the negated second argument, the result is midway between 0.2 and 0.6.
    ExpectSameRotation(Quat::rotationX(0.4f), slerp(0.5f, Quat::rotationX(0.2f), -Quat::rotationX(0.6f)), 1e-6f);
    // 0.3 + 0.25 * (-0.5 - 0.3) = 0.1, so the weight runs from the first argument to the second.
    ExpectNear(slerp(0.25f, Quat::rotationX(0.3f), Quat::rotationX(-0.5f)), Quat::rotationX(0.1f), 1e-6f);

    const float h = sqrtf(0.5f);
    ExpectNear(Vector3(h, h, 0.0f), slerp(0.5f, Vector3::xAxis(), Vector3::yAxis()), 1e-6f);
    ExpectNear(Vector4(h, 0.0f, 0.0f, h), slerp(0.5f, Vector4(1.0f, 0.0f, 0.0f, 0.0f), Vector4(0.0f, 0.0f, 0.0f, 1.0f)), 1e-6f);
    // Vectors are not flipped towards each other.
    const float a135 = 135.0f * PI / 180.0f, a67 = 67.5f * PI / 180.0f;
    // The dot product is negative here. Flipping the second vector, as for quaternions, would end
    // at -22.5 degrees instead of 67.5.
    ExpectNear(Vector3(cosf(a67), sinf(a67), 0.0f), slerp(0.5f, Vector3::xAxis(), Vector3(cosf(a135), sinf(a135), 0.0f)), 1e-6f);
}

TEST(EulerToQuat, ZeroIsExactIdentity)
{
    const Quat q = EulerToQuat(Vector3(0.0f, 0.0f, 0.0f));
    // Compared without tolerance, so an object with no rotation picks up no rounding error.
    EXPECT_EQ(0.0f, q.getX());
    EXPECT_EQ(0.0f, q.getY());
    EXPECT_EQ(0.0f, q.getZ());
    EXPECT_EQ(1.0f, q.getW());
}

TEST(EulerToQuat, SingleAxis)
{
    const float h = sqrtf(0.5f);
    // Angles are in degrees: 90 about z has a half angle of 45, hence h in both z and w.
    ExpectNear(Quat(0.0f, 0.0f, h, h), EulerToQuat(Vector3(0.0f, 0.0f, 90.0f)), 1e-6f);
    ExpectNear(Quat(h, 0.0f, 0.0f, h), EulerToQuat(Vector3(90.0f, 0.0f, 0.0f)), 1e-6f);
    ExpectNear(Quat(0.0f, -h, 0.0f, h), EulerToQuat(Vector3(0.0f, -90.0f, 0.0f)), 1e-6f);
    ExpectNear(Quat(0.0f, 0.0f, 1.0f, 0.0f), EulerToQuat(Vector3(0.0f, 0.0f, 180.0f)), 1e-6f);

    // The general formula with negligible other angles gives the same result.
    const float angles[] = {30.0f, -75.0f, 123.4f, 359.0f, 720.5f};
    for (float a : angles)
    {
        SCOPED_TRACE(a);
        // 1e-20 does not compare equal to 0, yet it is far too small to alter the result within
        // the tolerance.
        ExpectNear(EulerToQuat(Vector3(a, 0.0f, 0.0f)), EulerToQuat(Vector3(a, 1e-20f, 0.0f)), 1e-6f);
        ExpectNear(EulerToQuat(Vector3(0.0f, a, 0.0f)), EulerToQuat(Vector3(0.0f, a, 1e-20f)), 1e-6f);
        ExpectNear(EulerToQuat(Vector3(0.0f, 0.0f, a)), EulerToQuat(Vector3(1e-20f, 0.0f, a)), 1e-6f);
    }
}

TEST(EulerToQuat, MatchesAxisRotationsWithinTablePrecision)
{
    // Rotation about x first, then z, then y.
    const Vector3 cases[] = {
        Vector3(30.0f, 50.0f, 70.0f), Vector3(-10.0f, 200.0f, 45.0f), Vector3(90.0f, 90.0f, 90.0f),
        Vector3(1.0f, 2.0f, 3.0f), Vector3(-170.0f, -95.0f, 300.0f), Vector3(0.0f, 400.0f, -725.0f),
        Vector3(12.5f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, -33.0f),
    };
    const float to_rad = PI / 180.0f;
    for (const Vector3& d : cases)
    {
        SCOPED_TRACE(testing::Message() << d.getX() << ", " << d.getY() << ", " << d.getZ());
        // The axis rotations take radians, so each angle is converted first, while EulerToQuat
        // receives degrees directly.
        const Quat expected = Quat::rotationY(d.getY() * to_rad) * Quat::rotationZ(d.getZ() * to_rad) * Quat::rotationX(d.getX() * to_rad);
        const Quat q = EulerToQuat(d);
        ExpectNear(expected, q, 1e-3f);
        EXPECT_NEAR(1.0f, length(q), 1e-3f);
    }
}

TEST(EulerToQuat, HugeAndNonFiniteAngles)
{
    // Angles far beyond the integer range are reduced to one turn before the
    // conversion; float precision makes their value arbitrary, but finite.
    const Vector3 huge[] = {Vector3(1e30f, 0.0f, 0.0f), Vector3(-3e12f, 7e9f, 1e20f), Vector3(3e38f, -3e38f, 1e10f)};
    for (const Vector3& d : huge)
    {
        const Quat q = EulerToQuat(d);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(isfinite(q[i])) << i;
    }
    // Within the integer range the reduction changes nothing.
    ExpectNear(EulerToQuat(Vector3(30.0f, 0.0f, 0.0f)), EulerToQuat(Vector3(30.0f + 360.0f * 1000.0f, 0.0f, 0.0f)), 1e-3f);

    const Quat bad = EulerToQuat(Vector3(NAN, 0.0f, 0.0f));
    // A single NaN or infinite angle is not replaced by a default; it reaches w as well, so
    // checking w is enough to notice it in these cases.
    EXPECT_TRUE(isnan(bad.getX()));
    EXPECT_TRUE(isnan(bad.getW()));
    EXPECT_TRUE(isnan(EulerToQuat(Vector3(10.0f, INFINITY, 0.0f)).getW()));
}
