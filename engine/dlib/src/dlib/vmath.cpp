// Vector-math functions: quaternions, matrices, projections. Any thread.

#include "vmath.h"

#include <math.h>

namespace Vectormath
{
namespace Aos
{
    // The basis columns x, y, z; cAB is the A component of column B. The
    // branches of the largest-diagonal conversion are folded into sign flips
    // and two reorderings.
    Quat::Quat(const Matrix3& m)
    {
        float cxx = m.getElem(0, 0), cyx = m.getElem(0, 1), czx = m.getElem(0, 2);
        float cxy = m.getElem(1, 0), cyy = m.getElem(1, 1), czy = m.getElem(1, 2);
        float cxz = m.getElem(2, 0), cyz = m.getElem(2, 1), czz = m.getElem(2, 2);

        // With a negative trace w may be close to zero and useless as a divisor, so the largest of
        // x, y and z is solved for instead. Exactly two of the flags are then set: q and r when
        // czz is largest, p and r for cxx, p and q for cyy. With a trace of zero or more none is
        // set and w is solved for.
        const bool negative_trace = cxx + cyy + czz < 0.0f;
        const bool p = negative_trace && !(czz > cxx && czz > cyy);
        const bool q = negative_trace && (czz > cxx || cyy > cxx);
        const bool r = negative_trace && (czz > cyy || !(cyy > cxx));
        if (p) { czz = -czz; cxy = -cxy; }
        if (q) { cxx = -cxx; cyz = -cyz; }
        if (r) { cyy = -cyy; czx = -czx; }

        // After the flips this is four times the square of the chosen component, which for a
        // rotation matrix is at least 1, so the root and the division are well conditioned. A half
        // turn about z has the diagonal (-1, -1, 1); flipping cxx and cyy gives 1 + 1 + 1 + 1 = 4.
        const float trace = cxx + cyy + czz + 1.0f;
        const float s = 0.5f / sqrtf(trace);
        // The chosen component is computed in the last slot; the reorderings below move it to its
        // place. The half turn about z gives (0, 0, 0, 1) here, and the pair swap under q turns
        // that into (0, 0, 1, 0).
        float v[4] = {(czy - cyz) * s, (cxz - czx) * s, (cyx - cxy) * s, trace * s};
        if (p)
        {
            float t[4] = {v[3], v[2], v[1], v[0]};
            v[0] = t[0]; v[1] = t[1]; v[2] = t[2]; v[3] = t[3];
        }
        if (q)
        {
            float t[4] = {v[1], v[0], v[3], v[2]};
            v[0] = t[0]; v[1] = t[1]; v[2] = t[2]; v[3] = t[3];
        }
        m_V[0] = v[0]; m_V[1] = v[1]; m_V[2] = v[2]; m_V[3] = v[3];
    }

    // Both inputs must have unit length. s is twice the cosine of half the angle, so dividing the
    // cross product, whose length is the sine of the full angle, leaves the sine of the half
    // angle. From the x axis to the y axis, s is 1.414 and the result is (0, 0, 0.707, 0.707).
    Quat Quat::rotation(const Vector3& from, const Vector3& to)
    {
        const float s = sqrtf(2.0f * (1.0f + dot(from, to)));
        return Quat(cross(from, to) / s, s * 0.5f);
    }

    // a * s0 + b * s1 with the spherical weights, or the linear ones when
    // the cosine c of the angle between the inputs is at least 0.999.
    static void SlerpWeights(float t, float c, float* s0, float* s1)
    {
        if (c < 0.999f)
        {
            // The spherical weights divide by the sine of the angle, which tends to zero for
            // nearly parallel inputs; the 0.999 limit keeps this branch to angles above roughly
            // 2.6 degrees. The cosine is only meaningful for unit-length inputs, and a value below
            // -1 makes acosf return NaN.
            const float angle = acosf(c);
            const float inv_sin = 1.0f / sinf(angle);
            *s0 = sinf((1.0f - t) * angle) * inv_sin;
            *s1 = sinf(t * angle) * inv_sin;
        }
        else
        {
            *s0 = 1.0f - t;
            *s1 = t;
        }
    }

    // Follows the arc between the vectors as given, without the sign flip of the quaternion
    // overload, because a negated vector is a different direction.
    Vector3 slerp(float t, const Vector3& a, const Vector3& b)
    {
        float s0, s1;
        SlerpWeights(t, dot(a, b), &s0, &s1);
        return a * s0 + b * s1;
    }

    Vector4 slerp(float t, const Vector4& a, const Vector4& b)
    {
        float s0, s1;
        SlerpWeights(t, dot(a, b), &s0, &s1);
        return a * s0 + b * s1;
    }

    Quat slerp(float t, const Quat& a, const Quat& b)
    {
        Quat start = a;
        float c = dot(a, b);
        if (c < 0.0f)
        {
            // A quaternion and its negation are the same rotation, so negating one input picks the
            // shorter way round: a cosine of -0.5 (120 degrees) becomes 0.5 (60 degrees). At t = 0
            // the result is then -a, equal to a as a rotation but not component by component.
            start = -a;
            c = -c;
        }
        float s0, s1;
        SlerpWeights(t, c, &s0, &s1);
        return start * s0 + b * s1;
    }

    Matrix3::Matrix3(const Quat& q)
    {
        const float x = q.getX(), y = q.getY(), z = q.getZ(), w = q.getW();
        // The columns are the images of the x, y and z axes. For (0, 0, 0.707, 0.707) the first
        // column is (1 - 2 * 0.5, 2 * 0.5, 0) = (0, 1, 0), so x turns to y. The terms 1 - 2(...)
        // give a rotation only when the quaternion has unit length.
        m_Col[0] = Vector3(1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * x * y + 2.0f * w * z, 2.0f * x * z - 2.0f * w * y);
        m_Col[1] = Vector3(2.0f * x * y - 2.0f * w * z, 1.0f - 2.0f * x * x - 2.0f * z * z, 2.0f * y * z + 2.0f * w * x);
        m_Col[2] = Vector3(2.0f * x * z + 2.0f * w * y, 2.0f * y * z - 2.0f * w * x, 1.0f - 2.0f * x * x - 2.0f * y * y);
    }

    Matrix3 inverse(const Matrix3& m)
    {
        // The rows of the inverse are the cross products of column pairs.
        const Vector3 r0 = cross(m.getCol1(), m.getCol2());
        const Vector3 r1 = cross(m.getCol2(), m.getCol0());
        const Vector3 r2 = cross(m.getCol0(), m.getCol1());
        // The determinant is column 0 dotted with the cross product of the other two, so r0 is
        // reused instead of computing it again.
        const float inv_det = 1.0f / dot(m.getCol0(), r0);
        // The Matrix3 constructor takes columns, so the transpose is what turns r0, r1 and r2 into
        // rows.
        return transpose(Matrix3(r0, r1, r2)) * inv_det;
    }

    Matrix4 Matrix4::rotation(float radians, const Vector3& axis)
    {
        const float c = cosf(radians), s = sinf(radians), t = 1.0f - c;
        const float x = axis.getX(), y = axis.getY(), z = axis.getZ();
        // Each Vector4 is one column. For the z axis the first is (c, s, 0, 0), the same as in
        // rotationZ. An axis that is not unit length gives a matrix that is not a pure rotation.
        return Matrix4(Vector4(x * x * t + c, x * y * t + z * s, x * z * t - y * s, 0.0f),
                       Vector4(x * y * t - z * s, y * y * t + c, y * z * t + x * s, 0.0f),
                       Vector4(x * z * t + y * s, y * z * t - x * s, z * z * t + c, 0.0f),
                       Vector4(0.0f, 0.0f, 0.0f, 1.0f));
    }

    Matrix4 Matrix4::rotationX(float radians)
    {
        const float c = cosf(radians), s = sinf(radians);
        // Starts as the identity, so only the two columns that the rotation changes are replaced.
        Matrix4 m;
        m.setCol1(Vector4(0.0f, c, s, 0.0f));
        m.setCol2(Vector4(0.0f, -s, c, 0.0f));
        return m;
    }

    Matrix4 Matrix4::rotationY(float radians)
    {
        const float c = cosf(radians), s = sinf(radians);
        Matrix4 m;
        // The minus sign sits in the first column here, unlike in rotationX and rotationZ, because
        // a positive angle about y turns z towards x.
        m.setCol0(Vector4(c, 0.0f, -s, 0.0f));
        m.setCol2(Vector4(s, 0.0f, c, 0.0f));
        return m;
    }

    Matrix4 Matrix4::rotationZ(float radians)
    {
        const float c = cosf(radians), s = sinf(radians);
        Matrix4 m;
        m.setCol0(Vector4(c, s, 0.0f, 0.0f));
        m.setCol1(Vector4(-s, c, 0.0f, 0.0f));
        return m;
    }

    Matrix4 Matrix4::frustum(float left, float right, float bottom, float top, float z_near, float z_far)
    {
        // The -1 in the third column makes the resulting w equal to -z, so the view looks down
        // negative z and x and y shrink with distance. With z_near 1 and z_far 3 the depth terms
        // are -2 and -3: z = -1 gives -1 / 1 = -1, and z = -3 gives 3 / 3 = 1.
        const float n2 = 2.0f * z_near;
        const float inv_w = 1.0f / (right - left);
        const float inv_h = 1.0f / (top - bottom);
        const float inv_d = 1.0f / (z_near - z_far);
        return Matrix4(Vector4(n2 * inv_w, 0.0f, 0.0f, 0.0f),
                       Vector4(0.0f, n2 * inv_h, 0.0f, 0.0f),
                       Vector4((right + left) * inv_w, (top + bottom) * inv_h, (z_near + z_far) * inv_d, -1.0f),
                       Vector4(0.0f, 0.0f, n2 * z_far * inv_d, 0.0f));
    }

    Matrix4 Matrix4::orthographic(float left, float right, float bottom, float top, float z_near, float z_far)
    {
        // The last row stays (0, 0, 0, 1), so depth is linear and no division by w is needed. With
        // z_near 1 and z_far 3, z = -1 maps to 1 - 2 = -1 and z = -3 to 3 - 2 = 1.
        const float inv_w = 1.0f / (right - left);
        const float inv_h = 1.0f / (top - bottom);
        const float inv_d = 1.0f / (z_near - z_far);
        return Matrix4(Vector4(2.0f * inv_w, 0.0f, 0.0f, 0.0f),
                       Vector4(0.0f, 2.0f * inv_h, 0.0f, 0.0f),
                       Vector4(0.0f, 0.0f, 2.0f * inv_d, 0.0f),
                       Vector4(-(right + left) * inv_w, -(top + bottom) * inv_h, (z_near + z_far) * inv_d, 1.0f));
    }

    Matrix4 Matrix4::perspective(float fovy_radians, float aspect, float z_near, float z_far)
    {
        // The tangent of the complement is the cotangent of half the field of view. At 90 degrees
        // f is 1, so a point one unit up at a distance of one unit lands on the upper edge. Only x
        // is divided by the aspect.
        const float f = tanf(1.5707964f - 0.5f * fovy_radians);
        const float inv_d = 1.0f / (z_near - z_far);
        return Matrix4(Vector4(f / aspect, 0.0f, 0.0f, 0.0f),
                       Vector4(0.0f, f, 0.0f, 0.0f),
                       Vector4(0.0f, 0.0f, (z_near + z_far) * inv_d, -1.0f),
                       Vector4(0.0f, 0.0f, 2.0f * z_near * z_far * inv_d, 0.0f));
    }

    Matrix4 Matrix4::lookAt(const Point3& eye, const Point3& target, const Vector3& up)
    {
        // z points from the target back to the eye because the view looks down negative z. When
        // eye equals target, or up is parallel to z, a zero vector is normalised and the matrix is
        // non-finite.
        const Vector3 z = normalize(eye - target);
        const Vector3 x = normalize(cross(normalize(up), z));
        const Vector3 y = cross(z, x);
        const Vector3 e(eye);
        Matrix4 m;
        // The axes go in as rows because the inverse of a rotation is its transpose, and the dot
        // products move the eye to the origin. For an eye at (0, 0, 5) looking at the origin with
        // y up, the origin ends at z = -5.
        m.setRow(0, Vector4(x, -dot(x, e)));
        m.setRow(1, Vector4(y, -dot(y, e)));
        m.setRow(2, Vector4(z, -dot(z, e)));
        return m;
    }

    // Two-by-two minors of the upper (s) and lower (c) row pairs, shared by
    // the determinant and the inverse.
    struct Minors
    {
        // Both arrays list the column pairs in the order 01, 02, 03, 12, 13, 23, so entries i and
        // 5 - i cover complementary columns. Determinant and inverse depend on that order.
        float s[6];
        float c[6];
    };

    static Minors ComputeMinors(const Matrix4& m)
    {
        // e(r, c): row r, column c.
        auto e = [&m](int r, int c) { return m.getElem(c, r); };
        Minors n;
        n.s[0] = e(0, 0) * e(1, 1) - e(1, 0) * e(0, 1);
        n.s[1] = e(0, 0) * e(1, 2) - e(1, 0) * e(0, 2);
        n.s[2] = e(0, 0) * e(1, 3) - e(1, 0) * e(0, 3);
        n.s[3] = e(0, 1) * e(1, 2) - e(1, 1) * e(0, 2);
        n.s[4] = e(0, 1) * e(1, 3) - e(1, 1) * e(0, 3);
        n.s[5] = e(0, 2) * e(1, 3) - e(1, 2) * e(0, 3);
        n.c[0] = e(2, 0) * e(3, 1) - e(3, 0) * e(2, 1);
        n.c[1] = e(2, 0) * e(3, 2) - e(3, 0) * e(2, 2);
        n.c[2] = e(2, 0) * e(3, 3) - e(3, 0) * e(2, 3);
        n.c[3] = e(2, 1) * e(3, 2) - e(3, 1) * e(2, 2);
        n.c[4] = e(2, 1) * e(3, 3) - e(3, 1) * e(2, 3);
        n.c[5] = e(2, 2) * e(3, 3) - e(3, 2) * e(2, 3);
        return n;
    }

    static float Determinant(const Minors& n)
    {
        // Laplace expansion over the upper row pair: each upper minor times the lower minor of the
        // other two columns.
        return n.s[0] * n.c[5] - n.s[1] * n.c[4] + n.s[2] * n.c[3] + n.s[3] * n.c[2] - n.s[4] * n.c[1] + n.s[5] * n.c[0];
    }

    float determinant(const Matrix4& m)
    {
        return Determinant(ComputeMinors(m));
    }

    Matrix4 inverse(const Matrix4& m)
    {
        auto e = [&m](int r, int c) { return m.getElem(c, r); };
        const Minors n = ComputeMinors(m);
        const float* s = n.s;
        const float* c = n.c;
        const float inv_det = 1.0f / Determinant(n);

        // Filled separately from m, whose elements are read through e to the end. Since setElem
        // takes the column first, the first index runs along a row; columns 0 and 1 use the lower
        // minors, columns 2 and 3 the upper ones.
        Matrix4 r;
        // Row 0 of the inverse.
        r.setElem(0, 0, ( e(1, 1) * c[5] - e(1, 2) * c[4] + e(1, 3) * c[3]) * inv_det);
        r.setElem(1, 0, (-e(0, 1) * c[5] + e(0, 2) * c[4] - e(0, 3) * c[3]) * inv_det);
        r.setElem(2, 0, ( e(3, 1) * s[5] - e(3, 2) * s[4] + e(3, 3) * s[3]) * inv_det);
        r.setElem(3, 0, (-e(2, 1) * s[5] + e(2, 2) * s[4] - e(2, 3) * s[3]) * inv_det);
        // Row 1.
        r.setElem(0, 1, (-e(1, 0) * c[5] + e(1, 2) * c[2] - e(1, 3) * c[1]) * inv_det);
        r.setElem(1, 1, ( e(0, 0) * c[5] - e(0, 2) * c[2] + e(0, 3) * c[1]) * inv_det);
        r.setElem(2, 1, (-e(3, 0) * s[5] + e(3, 2) * s[2] - e(3, 3) * s[1]) * inv_det);
        r.setElem(3, 1, ( e(2, 0) * s[5] - e(2, 2) * s[2] + e(2, 3) * s[1]) * inv_det);
        // Row 2.
        r.setElem(0, 2, ( e(1, 0) * c[4] - e(1, 1) * c[2] + e(1, 3) * c[0]) * inv_det);
        r.setElem(1, 2, (-e(0, 0) * c[4] + e(0, 1) * c[2] - e(0, 3) * c[0]) * inv_det);
        r.setElem(2, 2, ( e(3, 0) * s[4] - e(3, 1) * s[2] + e(3, 3) * s[0]) * inv_det);
        r.setElem(3, 2, (-e(2, 0) * s[4] + e(2, 1) * s[2] - e(2, 3) * s[0]) * inv_det);
        // Row 3.
        r.setElem(0, 3, (-e(1, 0) * c[3] + e(1, 1) * c[1] - e(1, 2) * c[0]) * inv_det);
        r.setElem(1, 3, ( e(0, 0) * c[3] - e(0, 1) * c[1] + e(0, 2) * c[0]) * inv_det);
        r.setElem(2, 3, (-e(3, 0) * s[3] + e(3, 1) * s[1] - e(3, 2) * s[0]) * inv_det);
        r.setElem(3, 3, ( e(2, 0) * s[3] - e(2, 1) * s[1] + e(2, 2) * s[0]) * inv_det);
        return r;
    }

    Matrix4 affineInverse(const Matrix4& m)
    {
        const Matrix3 inv = inverse(m.getUpper3x3());
        // From y = A * x + t follows x = inv(A) * y - inv(A) * t, hence the negated, transformed
        // translation.
        return Matrix4(inv, -(inv * m.getTranslation()));
    }

    Matrix4 orthoInverse(const Matrix4& m)
    {
        // The transpose equals the inverse only without scale or shear: a scale of 2 would stay 2
        // instead of becoming 0.5.
        const Matrix3 inv = transpose(m.getUpper3x3());
        return Matrix4(inv, -(inv * m.getTranslation()));
    }
}
}

namespace dmVMath
{
    // cos(2*pi*i/128), built once on first use.
    struct CosTable
    {
        float m_Values[128];
        CosTable()
        {
            for (int i = 0; i < 128; ++i)
                m_Values[i] = (float)cos(6.283185307179586 * i / 128.0);
        }
    };

    static const CosTable& GetCosTable()
    {
        // Initialisation of a local static is guarded by the language since C++11, so concurrent
        // first callers wait for the finished table.
        static const CosTable table;
        return table;
    }

    // Table cosine: 65536 units per turn, 128 entries of 512 units each,
    // linear in between. The units are reduced modulo one turn before the
    // integer conversion so that huge angles stay defined; a non-finite
    // angle gives NaN.
    static float TableCos(const float* table, float radians)
    {
        // The factor is 65536 / (2 * pi). The result keeps the sign of the angle and lies strictly
        // between -65536 and 65536, so it fits an int32_t.
        const double units = fmod((double)radians * 10430.378350470453, 65536.0);
        if (!isfinite(units))
            return NAN;
        // Adding one turn makes negative units positive before the shift, and the masks drop whole
        // turns again. For -pi/2 the units are -16384, u is 49152 and i is 96, the entry at three
        // quarters of a turn.
        const uint32_t u = (uint32_t)((int32_t)units + 65536);
        const uint32_t i = (u >> 9) & 127;
        const float f = (float)(u & 511) / 512.0f;
        // The mask on i + 1 wraps from entry 127 back to entry 0. Interpolating between neighbours
        // is off by at most about 0.0003.
        return table[i] * (1.0f - f) + table[(i + 1) & 127] * f;
    }

    Quat EulerToQuat(const Vector3& degrees)
    {
        const float* table = GetCosTable().m_Values;
        const float x = degrees.getX(), y = degrees.getY(), z = degrees.getZ();
        // The factor is pi / 360: degrees to radians and halved, as a quaternion holds half
        // angles. The sines come from the same table as cos(a - pi/2).
        const float hx = x * 0.008726646f, hy = y * 0.008726646f, hz = z * 0.008726646f;
        const float cx = TableCos(table, hx), sx = TableCos(table, hx - 1.5707964f);
        const float cy = TableCos(table, hy), sy = TableCos(table, hy - 1.5707964f);
        const float cz = TableCos(table, hz), sz = TableCos(table, hz - 1.5707964f);

        // Rotations about a single axis are returned directly, so the other components are exactly
        // 0; the table sine of 0 is a rounded value that need not be.
        const int non_zero = (x != 0.0f) + (y != 0.0f) + (z != 0.0f);
        if (non_zero == 0)
            return Quat(0.0f, 0.0f, 0.0f, 1.0f);
        if (non_zero == 1)
        {
            if (x != 0.0f)
                return Quat(sx, 0.0f, 0.0f, cx);
            if (y != 0.0f)
                return Quat(0.0f, sy, 0.0f, cy);
            return Quat(0.0f, 0.0f, sz, cz);
        }
        // The expanded product qy * qz * qx: the x rotation is applied first, then z, then y.
        // Changing that order changes the orientation for the same angles.
        return Quat(sy * sz * cx + cy * cz * sx,
                    sy * cz * cx + cy * sz * sx,
                    cy * sz * cx - sy * cz * sx,
                    cy * cz * cx - sy * sz * sx);
    }
}
