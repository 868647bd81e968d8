/*
 * Supplies small value types for 3D math and the inline operations on them, with the longer
 * conversions, inverses and projections only declared. Vectors are treated as columns, so in a
 * product of matrices or quaternions the right operand acts first. Points and directions are
 * separate types: that decides whether a Matrix4 applies its translation. Quaternions and matrices
 * convert into each other through explicit constructors. Lengths, indices and divisors are not
 * checked; a zero divisor shows up as infinity or NaN in the result. The dmVMath namespace
 * re-exports these types and adds a counted float array and an Euler conversion.
 */
#ifndef DM_VMATH_H
#define DM_VMATH_H

#include <math.h>
#include <stdint.h>

// Single-precision vector math: 3- and 4-component vectors, points,
// quaternions (w is the scalar part) and 3x3/4x4 matrices stored as columns.
// Every type is 4-byte aligned so that it can live in any float buffer;
// Vector3 and Point3 carry an unused fourth float (16 bytes each).
// Element accessors of the matrices take (column, row).

namespace Vectormath
{
namespace Aos
{
    // Declared ahead because the conversions name types defined further down: Vector3 takes a
    // Point3, Vector4 a Quat, and Quat a Matrix3.
    class Vector3;
    class Vector4;
    class Point3;
    class Quat;
    class Matrix3;
    class Matrix4;

    // A direction or offset. The operators build their result through the three-argument
    // constructor, which sets the fourth float back to 0.
    class Vector3
    {
        float m_V[4];
    public:
        Vector3() : m_V{0.0f, 0.0f, 0.0f, 0.0f} {}
        Vector3(float x, float y, float z) : m_V{x, y, z, 0.0f} {}
        // Explicit, as are the other one-argument constructors, so that a plain number or a value
        // of another type does not turn into a vector unnoticed.
        explicit Vector3(float s) : m_V{s, s, s, 0.0f} {}
        // Only declared here because Point3 is still incomplete; the body follows that class.
        explicit inline Vector3(const Point3& p);

        static Vector3 xAxis() { return Vector3(1.0f, 0.0f, 0.0f); }
        static Vector3 yAxis() { return Vector3(0.0f, 1.0f, 0.0f); }
        static Vector3 zAxis() { return Vector3(0.0f, 0.0f, 1.0f); }

        float getX() const { return m_V[0]; }
        float getY() const { return m_V[1]; }
        float getZ() const { return m_V[2]; }
        Vector3& setX(float v) { m_V[0] = v; return *this; }
        Vector3& setY(float v) { m_V[1] = v; return *this; }
        Vector3& setZ(float v) { m_V[2] = v; return *this; }
        // The index is not checked: 0 to 2 are the components and 3 reaches the unused float.
        float getElem(int i) const { return m_V[i]; }
        Vector3& setElem(int i, float v) { m_V[i] = v; return *this; }
        float operator[](int i) const { return m_V[i]; }
        // Hands out a reference into the vector, valid only as long as the vector itself. Matrix
        // setElem writes through it.
        float& operator[](int i) { return m_V[i]; }

        Vector3 operator+(const Vector3& b) const { return Vector3(m_V[0] + b.m_V[0], m_V[1] + b.m_V[1], m_V[2] + b.m_V[2]); }
        Vector3 operator-(const Vector3& b) const { return Vector3(m_V[0] - b.m_V[0], m_V[1] - b.m_V[1], m_V[2] - b.m_V[2]); }
        Vector3 operator*(float s) const { return Vector3(m_V[0] * s, m_V[1] * s, m_V[2] * s); }
        // Divides without testing s; zero gives infinities, or NaN for components that are zero
        // themselves.
        Vector3 operator/(float s) const { return Vector3(m_V[0] / s, m_V[1] / s, m_V[2] / s); }
        Vector3 operator-() const { return Vector3(-m_V[0], -m_V[1], -m_V[2]); }
        // The compound operators compute the full result before assigning it, so v += v and
        // similar aliasing work.
        Vector3& operator+=(const Vector3& b) { return *this = *this + b; }
        Vector3& operator-=(const Vector3& b) { return *this = *this - b; }
        Vector3& operator*=(float s) { return *this = *this * s; }
        Vector3& operator/=(float s) { return *this = *this / s; }
    };

    // A position. Point minus point gives a Vector3 and point plus or minus Vector3 gives a
    // Point3, while adding two points or scaling one does not compile. This keeps positions and
    // directions apart up to the conversion to Vector4.
    class Point3
    {
        float m_V[4];
    public:
        Point3() : m_V{0.0f, 0.0f, 0.0f, 0.0f} {}
        Point3(float x, float y, float z) : m_V{x, y, z, 0.0f} {}
        explicit Point3(float s) : m_V{s, s, s, 0.0f} {}
        // Reinterprets an offset from the origin as a position, with the same three numbers. From
        // then on a Matrix4 applies its translation to it.
        explicit Point3(const Vector3& v) : m_V{v.getX(), v.getY(), v.getZ(), 0.0f} {}

        float getX() const { return m_V[0]; }
        float getY() const { return m_V[1]; }
        float getZ() const { return m_V[2]; }
        Point3& setX(float v) { m_V[0] = v; return *this; }
        Point3& setY(float v) { m_V[1] = v; return *this; }
        Point3& setZ(float v) { m_V[2] = v; return *this; }
        float getElem(int i) const { return m_V[i]; }
        Point3& setElem(int i, float v) { m_V[i] = v; return *this; }
        float operator[](int i) const { return m_V[i]; }
        float& operator[](int i) { return m_V[i]; }

        Vector3 operator-(const Point3& b) const { return Vector3(m_V[0] - b.m_V[0], m_V[1] - b.m_V[1], m_V[2] - b.m_V[2]); }
        Point3 operator+(const Vector3& b) const { return Point3(m_V[0] + b.getX(), m_V[1] + b.getY(), m_V[2] + b.getZ()); }
        Point3 operator-(const Vector3& b) const { return Point3(m_V[0] - b.getX(), m_V[1] - b.getY(), m_V[2] - b.getZ()); }
        Point3& operator+=(const Vector3& b) { return *this = *this + b; }
        Point3& operator-=(const Vector3& b) { return *this = *this - b; }
    };

    // Placed after Point3 because the body calls its accessors.
    inline Vector3::Vector3(const Point3& p) : m_V{p.getX(), p.getY(), p.getZ(), 0.0f} {}

    // Here the fourth component is real data: it takes part in the arithmetic, dot products and
    // lengths. The class also serves as the column type of Matrix4.
    class Vector4
    {
        float m_V[4];
    public:
        // w is 0 as well, unlike the default Quat, whose w is 1.
        Vector4() : m_V{0.0f, 0.0f, 0.0f, 0.0f} {}
        Vector4(float x, float y, float z, float w) : m_V{x, y, z, w} {}
        Vector4(const Vector3& xyz, float w) : m_V{xyz.getX(), xyz.getY(), xyz.getZ(), w} {}
        explicit Vector4(float s) : m_V{s, s, s, s} {}
        // A vector gets w = 0, a point w = 1.
        explicit Vector4(const Vector3& v) : m_V{v.getX(), v.getY(), v.getZ(), 0.0f} {}
        explicit Vector4(const Point3& p) : m_V{p.getX(), p.getY(), p.getZ(), 1.0f} {}
        // Defined after Quat, whose accessors it needs; the components are copied unchanged, with
        // the scalar part in w.
        explicit inline Vector4(const Quat& q);

        float getX() const { return m_V[0]; }
        float getY() const { return m_V[1]; }
        float getZ() const { return m_V[2]; }
        float getW() const { return m_V[3]; }
        Vector3 getXYZ() const { return Vector3(m_V[0], m_V[1], m_V[2]); }
        Vector4& setX(float v) { m_V[0] = v; return *this; }
        Vector4& setY(float v) { m_V[1] = v; return *this; }
        Vector4& setZ(float v) { m_V[2] = v; return *this; }
        Vector4& setW(float v) { m_V[3] = v; return *this; }
        // Leaves w alone. Matrix4 relies on this to replace its upper 3x3 or its translation
        // without disturbing the bottom row.
        Vector4& setXYZ(const Vector3& v) { m_V[0] = v.getX(); m_V[1] = v.getY(); m_V[2] = v.getZ(); return *this; }
        float getElem(int i) const { return m_V[i]; }
        Vector4& setElem(int i, float v) { m_V[i] = v; return *this; }
        float operator[](int i) const { return m_V[i]; }
        float& operator[](int i) { return m_V[i]; }

        Vector4 operator+(const Vector4& b) const { return Vector4(m_V[0] + b.m_V[0], m_V[1] + b.m_V[1], m_V[2] + b.m_V[2], m_V[3] + b.m_V[3]); }
        Vector4 operator-(const Vector4& b) const { return Vector4(m_V[0] - b.m_V[0], m_V[1] - b.m_V[1], m_V[2] - b.m_V[2], m_V[3] - b.m_V[3]); }
        Vector4 operator*(float s) const { return Vector4(m_V[0] * s, m_V[1] * s, m_V[2] * s, m_V[3] * s); }
        Vector4 operator/(float s) const { return Vector4(m_V[0] / s, m_V[1] / s, m_V[2] / s, m_V[3] / s); }
        Vector4 operator-() const { return Vector4(-m_V[0], -m_V[1], -m_V[2], -m_V[3]); }
        Vector4& operator+=(const Vector4& b) { return *this = *this + b; }
        Vector4& operator-=(const Vector4& b) { return *this = *this - b; }
        Vector4& operator*=(float s) { return *this = *this * s; }
        Vector4& operator/=(float s) { return *this = *this / s; }
    };

    // Nothing here enforces unit length: setters, sums and scaling can produce any length.
    // Conversion to a matrix expects a unit quaternion, so normalize first after such operations.
    class Quat
    {
        float m_V[4];
    public:
        // The default is the identity rotation, not zero.
        Quat() : m_V{0.0f, 0.0f, 0.0f, 1.0f} {}
        Quat(float x, float y, float z, float w) : m_V{x, y, z, w} {}
        Quat(const Vector3& xyz, float w) : m_V{xyz.getX(), xyz.getY(), xyz.getZ(), w} {}
        // Copies the four numbers as they are; no normalisation takes place.
        explicit Quat(const Vector4& v) : m_V{v.getX(), v.getY(), v.getZ(), v.getW()} {}
        // The rotation of an orthonormal basis (columns of the matrix).
        explicit Quat(const Matrix3& rotation);

        static Quat identity() { return Quat(0.0f, 0.0f, 0.0f, 1.0f); }
        // (axis * sin(angle/2), cos(angle/2)); the axis is used as given.
        static Quat rotation(float radians, const Vector3& axis)
        {
            // Half the angle, because rotate multiplies by the quaternion on one side and by its
            // conjugate on the other, so the angle counts twice. A quarter turn about z gives (0,
            // 0, 0.707, 0.707).
            float h = radians * 0.5f;
            return Quat(axis * sinf(h), cosf(h));
        }
        // The arc from one unit vector to another; opposite vectors give
        // non-finite components.
        static Quat rotation(const Vector3& from, const Vector3& to);
        static Quat rotationX(float radians) { float h = radians * 0.5f; return Quat(sinf(h), 0.0f, 0.0f, cosf(h)); }
        static Quat rotationY(float radians) { float h = radians * 0.5f; return Quat(0.0f, sinf(h), 0.0f, cosf(h)); }
        static Quat rotationZ(float radians) { float h = radians * 0.5f; return Quat(0.0f, 0.0f, sinf(h), cosf(h)); }

        float getX() const { return m_V[0]; }
        float getY() const { return m_V[1]; }
        float getZ() const { return m_V[2]; }
        float getW() const { return m_V[3]; }
        Vector3 getXYZ() const { return Vector3(m_V[0], m_V[1], m_V[2]); }
        Quat& setX(float v) { m_V[0] = v; return *this; }
        Quat& setY(float v) { m_V[1] = v; return *this; }
        Quat& setZ(float v) { m_V[2] = v; return *this; }
        Quat& setW(float v) { m_V[3] = v; return *this; }
        Quat& setXYZ(const Vector3& v) { m_V[0] = v.getX(); m_V[1] = v.getY(); m_V[2] = v.getZ(); return *this; }
        float getElem(int i) const { return m_V[i]; }
        Quat& setElem(int i, float v) { m_V[i] = v; return *this; }
        float operator[](int i) const { return m_V[i]; }
        float& operator[](int i) { return m_V[i]; }

        // The sum of two rotations is not itself a unit quaternion in general; lerp and slerp use
        // it to blend.
        Quat operator+(const Quat& b) const { return Quat(m_V[0] + b.m_V[0], m_V[1] + b.m_V[1], m_V[2] + b.m_V[2], m_V[3] + b.m_V[3]); }
        Quat operator-(const Quat& b) const { return Quat(m_V[0] - b.m_V[0], m_V[1] - b.m_V[1], m_V[2] - b.m_V[2], m_V[3] - b.m_V[3]); }
        Quat operator*(float s) const { return Quat(m_V[0] * s, m_V[1] * s, m_V[2] * s, m_V[3] * s); }
        // Negates all four components, which describes the same rotation. For the opposite
        // rotation of a unit quaternion use conj.
        Quat operator-() const { return Quat(-m_V[0], -m_V[1], -m_V[2], -m_V[3]); }
        // Hamilton product: this rotation applied after b.
        Quat operator*(const Quat& b) const
        {
            const float ax = m_V[0], ay = m_V[1], az = m_V[2], aw = m_V[3];
            const float bx = b.m_V[0], by = b.m_V[1], bz = b.m_V[2], bw = b.m_V[3];
            // The order of the operands matters: (1, 0, 0, 0) * (0, 1, 0, 0) gives z = 1, and the
            // reverse gives z = -1.
            return Quat(ax * bw + aw * bx + ay * bz - az * by,
                        ay * bw + aw * by + az * bx - ax * bz,
                        az * bw + aw * bz + ax * by - ay * bx,
                        aw * bw - ax * bx - ay * by - az * bz);
        }
        // Puts b on the right, so b becomes the rotation applied first.
        Quat& operator*=(const Quat& b) { return *this = *this * b; }
    };

    inline Vector4::Vector4(const Quat& q) : m_V{q.getX(), q.getY(), q.getZ(), q.getW()} {}

    // These overloads only allow the scalar on the left; the work is done by the member operators.
    inline Vector3 operator*(float s, const Vector3& v) { return v * s; }
    inline Vector4 operator*(float s, const Vector4& v) { return v * s; }
    inline Quat operator*(float s, const Quat& q) { return q * s; }

    // Vector3

    inline float dot(const Vector3& a, const Vector3& b) { return a.getX() * b.getX() + a.getY() * b.getY() + a.getZ() * b.getZ(); }
    // Right-handed: x cross y gives z. Swapping the arguments flips the sign, so callers must keep
    // their order. Parallel inputs give the zero vector.
    inline Vector3 cross(const Vector3& a, const Vector3& b)
    {
        return Vector3(a.getY() * b.getZ() - a.getZ() * b.getY(),
                       a.getZ() * b.getX() - a.getX() * b.getZ(),
                       a.getX() * b.getY() - a.getY() * b.getX());
    }
    // Saves the square root when lengths are only compared with each other.
    inline float lengthSqr(const Vector3& v) { return dot(v, v); }
    inline float length(const Vector3& v) { return sqrtf(lengthSqr(v)); }
    // A zero vector gives non-finite components.
    inline Vector3 normalize(const Vector3& v) { return v * (1.0f / length(v)); }
    inline Vector3 mulPerElem(const Vector3& a, const Vector3& b) { return Vector3(a.getX() * b.getX(), a.getY() * b.getY(), a.getZ() * b.getZ()); }
    // Components of b are not tested for zero.
    inline Vector3 divPerElem(const Vector3& a, const Vector3& b) { return Vector3(a.getX() / b.getX(), a.getY() / b.getY(), a.getZ() / b.getZ()); }
    inline Vector3 absPerElem(const Vector3& v) { return Vector3(fabsf(v.getX()), fabsf(v.getY()), fabsf(v.getZ())); }
    // fminf, like fmaxf below, returns the other operand when one is NaN, so a NaN component does
    // not spread as it does in the arithmetic operators.
    inline Vector3 minPerElem(const Vector3& a, const Vector3& b) { return Vector3(fminf(a.getX(), b.getX()), fminf(a.getY(), b.getY()), fminf(a.getZ(), b.getZ())); }
    inline Vector3 maxPerElem(const Vector3& a, const Vector3& b) { return Vector3(fmaxf(a.getX(), b.getX()), fmaxf(a.getY(), b.getY()), fmaxf(a.getZ(), b.getZ())); }
    inline float maxElem(const Vector3& v) { return fmaxf(v.getX(), fmaxf(v.getY(), v.getZ())); }
    inline float minElem(const Vector3& v) { return fminf(v.getX(), fminf(v.getY(), v.getZ())); }
    // t is not clamped, so values outside 0 to 1 extrapolate. t = 0 gives a; t = 1 gives a + (b -
    // a), which rounding may leave slightly off b.
    inline Vector3 lerp(float t, const Vector3& a, const Vector3& b) { return a + (b - a) * t; }
    // Expects unit vectors, since their dot product is taken as the cosine of the angle. Nearly
    // parallel inputs are blended linearly.
    Vector3 slerp(float t, const Vector3& a, const Vector3& b);

    // Point3

    inline float distSqr(const Point3& a, const Point3& b) { return lengthSqr(b - a); }
    inline float dist(const Point3& a, const Point3& b) { return length(b - a); }
    // Works without scaling points: b - a is a Vector3, and adding a multiple of it to a gives a
    // point again.
    inline Point3 lerp(float t, const Point3& a, const Point3& b) { return a + (b - a) * t; }

    // Vector4

    inline float dot(const Vector4& a, const Vector4& b)
    {
        // Includes w, so a point converted with w = 1 adds 1 to its squared length. Use getXYZ
        // first when only the three spatial components matter.
        return a.getX() * b.getX() + a.getY() * b.getY() + a.getZ() * b.getZ() + a.getW() * b.getW();
    }
    inline float lengthSqr(const Vector4& v) { return dot(v, v); }
    inline float length(const Vector4& v) { return sqrtf(lengthSqr(v)); }
    // Scales by the length of all four components. This is not the division by w that follows a
    // projection.
    inline Vector4 normalize(const Vector4& v) { return v * (1.0f / length(v)); }
    inline Vector4 mulPerElem(const Vector4& a, const Vector4& b)
    {
        return Vector4(a.getX() * b.getX(), a.getY() * b.getY(), a.getZ() * b.getZ(), a.getW() * b.getW());
    }
    inline Vector4 lerp(float t, const Vector4& a, const Vector4& b) { return a + (b - a) * t; }
    // As for Vector3, the angle is taken between the inputs as given, without choosing a shorter
    // arc.
    Vector4 slerp(float t, const Vector4& a, const Vector4& b);

    // Quat

    inline float dot(const Quat& a, const Quat& b) { return dot(Vector4(a), Vector4(b)); }
    // The squared length, despite the short name: (0, 0, 3, 4) has a norm of 25 and a length of 5.
    inline float norm(const Quat& q) { return dot(q, q); }
    inline float lengthSqr(const Quat& q) { return dot(q, q); }
    inline float length(const Quat& q) { return sqrtf(norm(q)); }
    inline Quat normalize(const Quat& q) { return q * (1.0f / length(q)); }
    // For a unit quaternion this is the inverse. For other lengths the product with the original
    // is the norm, not 1.
    inline Quat conj(const Quat& q) { return Quat(-q.getX(), -q.getY(), -q.getZ(), q.getW()); }
    // The vector part of q * (v, 0) * conj(q); q is not assumed unit length.
    inline Vector3 rotate(const Quat& q, const Vector3& v) { return (q * Quat(v, 0.0f) * conj(q)).getXYZ(); }
    // Component-wise, not normalised.
    inline Quat lerp(float t, const Quat& a, const Quat& b) { return a + (b - a) * t; }
    // Shortest arc; falls back to lerp when the inputs are nearly parallel.
    Quat slerp(float t, const Quat& a, const Quat& b);

    // Each column is the image of one basis axis. As each Vector3 has a fourth float, the matrix
    // spans 12 floats rather than 9, which matters when it is copied to a packed buffer.
    class Matrix3
    {
        Vector3 m_Col[3];
    public:
        Matrix3() : m_Col{Vector3::xAxis(), Vector3::yAxis(), Vector3::zAxis()} {}
        // The arguments are columns, so a matrix written out line by line in source appears
        // transposed.
        Matrix3(const Vector3& c0, const Vector3& c1, const Vector3& c2) : m_Col{c0, c1, c2} {}
        // Rotation matrix of a unit quaternion.
        explicit Matrix3(const Quat& q);

        static Matrix3 identity() { return Matrix3(); }
        static Matrix3 scale(const Vector3& s)
        {
            return Matrix3(Vector3(s.getX(), 0.0f, 0.0f), Vector3(0.0f, s.getY(), 0.0f), Vector3(0.0f, 0.0f, s.getZ()));
        }
        static Matrix3 rotation(const Quat& q) { return Matrix3(q); }

        const Vector3& getCol0() const { return m_Col[0]; }
        const Vector3& getCol1() const { return m_Col[1]; }
        const Vector3& getCol2() const { return m_Col[2]; }
        // Returns a reference into the matrix, while getRow has to gather its values and returns a
        // copy. The index is not checked.
        const Vector3& getCol(int i) const { return m_Col[i]; }
        Matrix3& setCol0(const Vector3& c) { m_Col[0] = c; return *this; }
        Matrix3& setCol1(const Vector3& c) { m_Col[1] = c; return *this; }
        Matrix3& setCol2(const Vector3& c) { m_Col[2] = c; return *this; }
        Matrix3& setCol(int i, const Vector3& c) { m_Col[i] = c; return *this; }
        Vector3 getRow(int r) const { return Vector3(m_Col[0][r], m_Col[1][r], m_Col[2][r]); }
        // The column comes first, the reverse of usual matrix notation: the element in row 0 and
        // column 2 is getElem(2, 0).
        float getElem(int col, int row) const { return m_Col[col][row]; }
        Matrix3& setElem(int col, int row, float v) { m_Col[col][row] = v; return *this; }

        // A sum of the columns weighted by the components of v.
        Vector3 operator*(const Vector3& v) const { return m_Col[0] * v.getX() + m_Col[1] * v.getY() + m_Col[2] * v.getZ(); }
        // Transforms each column of b by this matrix, so (a * b) * v equals a * (b * v) apart from
        // rounding, and b acts first.
        Matrix3 operator*(const Matrix3& b) const { return Matrix3(*this * b.m_Col[0], *this * b.m_Col[1], *this * b.m_Col[2]); }
        Matrix3 operator*(float s) const { return Matrix3(m_Col[0] * s, m_Col[1] * s, m_Col[2] * s); }
        Matrix3 operator+(const Matrix3& b) const { return Matrix3(m_Col[0] + b.m_Col[0], m_Col[1] + b.m_Col[1], m_Col[2] + b.m_Col[2]); }
        Matrix3 operator-(const Matrix3& b) const { return Matrix3(m_Col[0] - b.m_Col[0], m_Col[1] - b.m_Col[1], m_Col[2] - b.m_Col[2]); }
        // The product is complete before the assignment, so m *= m is fine. b ends up on the
        // right.
        Matrix3& operator*=(const Matrix3& b) { return *this = *this * b; }
    };

    // The rows are passed where the constructor expects columns. For a pure rotation the result is
    // also the inverse.
    inline Matrix3 transpose(const Matrix3& m) { return Matrix3(m.getRow(0), m.getRow(1), m.getRow(2)); }
    // The signed volume spanned by the columns: scale(2, 3, 4) gives 24, a mirroring matrix a
    // negative value, and linearly dependent columns 0 apart from rounding.
    inline float determinant(const Matrix3& m) { return dot(m.getCol0(), cross(m.getCol1(), m.getCol2())); }
    // Adjugate over the determinant; a singular matrix gives non-finite values.
    Matrix3 inverse(const Matrix3& m);

    // For rigid and affine transforms the first three columns hold rotation and scale, the fourth
    // the translation, and the bottom row is (0, 0, 0, 1). Projections use the bottom row
    // differently, so affineInverse and orthoInverse do not suit perspective matrices.
    class Matrix4
    {
        Vector4 m_Col[4];
    public:
        Matrix4() : m_Col{Vector4(1.0f, 0.0f, 0.0f, 0.0f), Vector4(0.0f, 1.0f, 0.0f, 0.0f),
                          Vector4(0.0f, 0.0f, 1.0f, 0.0f), Vector4(0.0f, 0.0f, 0.0f, 1.0f)} {}
        // Takes all sixteen values as given; the bottom row is the fourth component of each column
        // and is not checked.
        Matrix4(const Vector4& c0, const Vector4& c1, const Vector4& c2, const Vector4& c3) : m_Col{c0, c1, c2, c3} {}
        // Upper 3x3 and translation, bottom row (0, 0, 0, 1).
        Matrix4(const Matrix3& m, const Vector3& translation)
            : m_Col{Vector4(m.getCol0(), 0.0f), Vector4(m.getCol1(), 0.0f), Vector4(m.getCol2(), 0.0f), Vector4(translation, 1.0f)} {}
        // The quaternion must have unit length, as for the Matrix3 conversion it goes through. The
        // rotation acts first, then the translation.
        Matrix4(const Quat& rotation, const Vector3& translation) : Matrix4(Matrix3(rotation), translation) {}

        static Matrix4 identity() { return Matrix4(); }
        static Matrix4 translation(const Vector3& t) { return Matrix4(Matrix3::identity(), t); }
        // The default Vector3 is zero and serves as the translation here and in the quaternion
        // rotation.
        static Matrix4 scale(const Vector3& s) { return Matrix4(Matrix3::scale(s), Vector3()); }
        static Matrix4 rotation(const Quat& q) { return Matrix4(Matrix3(q), Vector3()); }
        // Rotation about an axis used as given (not normalised).
        static Matrix4 rotation(float radians, const Vector3& axis);
        static Matrix4 rotationX(float radians);
        static Matrix4 rotationY(float radians);
        static Matrix4 rotationZ(float radians);
        // Projections map the view volume to [-1, 1] on every axis; a near
        // plane of 0 is not detected.
        static Matrix4 frustum(float left, float right, float bottom, float top, float z_near, float z_far);
        // Equal left and right, bottom and top, or near and far values lead to a division by zero,
        // here and in frustum.
        static Matrix4 orthographic(float left, float right, float bottom, float top, float z_near, float z_far);
        // fovy_radians is the full vertical angle, and aspect is width over height since it
        // divides the x scale.
        static Matrix4 perspective(float fovy_radians, float aspect, float z_near, float z_far);
        // World-to-view transform of a camera at eye looking at target.
        static Matrix4 lookAt(const Point3& eye, const Point3& target, const Vector3& up);

        const Vector4& getCol0() const { return m_Col[0]; }
        const Vector4& getCol1() const { return m_Col[1]; }
        const Vector4& getCol2() const { return m_Col[2]; }
        const Vector4& getCol3() const { return m_Col[3]; }
        const Vector4& getCol(int i) const { return m_Col[i]; }
        Matrix4& setCol0(const Vector4& c) { m_Col[0] = c; return *this; }
        Matrix4& setCol1(const Vector4& c) { m_Col[1] = c; return *this; }
        Matrix4& setCol2(const Vector4& c) { m_Col[2] = c; return *this; }
        Matrix4& setCol3(const Vector4& c) { m_Col[3] = c; return *this; }
        Matrix4& setCol(int i, const Vector4& c) { m_Col[i] = c; return *this; }
        // The fourth value comes from the translation column, so for an affine matrix row 0 ends
        // with the x translation.
        Vector4 getRow(int r) const { return Vector4(m_Col[0][r], m_Col[1][r], m_Col[2][r], m_Col[3][r]); }
        Matrix4& setRow(int r, const Vector4& v)
        {
            // Writes one component in each of the four columns, the counterpart of getRow. lookAt
            // builds its matrix this way.
            m_Col[0][r] = v.getX(); m_Col[1][r] = v.getY(); m_Col[2][r] = v.getZ(); m_Col[3][r] = v.getW();
            return *this;
        }
        float getElem(int col, int row) const { return m_Col[col][row]; }
        Matrix4& setElem(int col, int row, float v) { m_Col[col][row] = v; return *this; }
        // Drops the translation and the bottom row; scale and shear stay in the result.
        Matrix3 getUpper3x3() const { return Matrix3(m_Col[0].getXYZ(), m_Col[1].getXYZ(), m_Col[2].getXYZ()); }
        Matrix4& setUpper3x3(const Matrix3& m)
        {
            // Only x, y and z of the three columns change, so the translation and the bottom row
            // keep their values.
            m_Col[0].setXYZ(m.getCol0()); m_Col[1].setXYZ(m.getCol1()); m_Col[2].setXYZ(m.getCol2());
            return *this;
        }
        Vector3 getTranslation() const { return m_Col[3].getXYZ(); }
        // The fourth component of the column is kept, so an affine matrix stays affine.
        Matrix4& setTranslation(const Vector3& t) { m_Col[3].setXYZ(t); return *this; }

        Vector4 operator*(const Vector4& v) const
        {
            // Each column is weighted by one component, so w scales the translation column: 0
            // removes it and 1 adds it once.
            return m_Col[0] * v.getX() + m_Col[1] * v.getY() + m_Col[2] * v.getZ() + m_Col[3] * v.getW();
        }
        // A vector has w = 0 (translation ignored), a point w = 1.
        Vector4 operator*(const Vector3& v) const { return *this * Vector4(v); }
        // The result is a Vector4 with w not divided out. After a perspective matrix the caller
        // has to divide by w to get the projected position.
        Vector4 operator*(const Point3& p) const { return *this * Vector4(p); }
        Matrix4 operator*(const Matrix4& b) const
        {
            // Column by column, as for Matrix3: b acts first, then this matrix.
            return Matrix4(*this * b.m_Col[0], *this * b.m_Col[1], *this * b.m_Col[2], *this * b.m_Col[3]);
        }
        // Scales all sixteen elements, including the bottom right one, so after division by w
        // points end up where they were. To make objects larger use scale or appendScale.
        Matrix4 operator*(float s) const { return Matrix4(m_Col[0] * s, m_Col[1] * s, m_Col[2] * s, m_Col[3] * s); }
        Matrix4 operator+(const Matrix4& b) const
        {
            return Matrix4(m_Col[0] + b.m_Col[0], m_Col[1] + b.m_Col[1], m_Col[2] + b.m_Col[2], m_Col[3] + b.m_Col[3]);
        }
        Matrix4 operator-(const Matrix4& b) const
        {
            return Matrix4(m_Col[0] - b.m_Col[0], m_Col[1] - b.m_Col[1], m_Col[2] - b.m_Col[2], m_Col[3] - b.m_Col[3]);
        }
        // m *= b makes b the first transform applied, which amounts to working in the local space
        // of m.
        Matrix4& operator*=(const Matrix4& b) { return *this = *this * b; }
    };

    inline Matrix3 operator*(float s, const Matrix3& m) { return m * s; }
    inline Matrix4 operator*(float s, const Matrix4& m) { return m * s; }

    // Moves the translation into the bottom row, so the transpose of an affine matrix is generally
    // no longer affine.
    inline Matrix4 transpose(const Matrix4& m) { return Matrix4(m.getRow(0), m.getRow(1), m.getRow(2), m.getRow(3)); }
    float determinant(const Matrix4& m);
    // General inverse: adjugate over the determinant. A singular matrix is
    // not detected and gives non-finite values.
    Matrix4 inverse(const Matrix4& m);
    // Inverse of a matrix whose bottom row is (0, 0, 0, 1).
    Matrix4 affineInverse(const Matrix4& m);
    // Inverse of a rotation-and-translation matrix: transposed rotation,
    // translation -R^T * t.
    Matrix4 orthoInverse(const Matrix4& m);
    // m * scale(s), without the full product.
    inline Matrix4 appendScale(const Matrix4& m, const Vector3& s)
    {
        // The scale acts before m, so the translation column is left as it is: with a translation
        // of 5 and a scale of 2, x = 1 ends at 1 * 2 + 5 = 7, not 12.
        return Matrix4(m.getCol0() * s.getX(), m.getCol1() * s.getY(), m.getCol2() * s.getZ(), m.getCol3());
    }
}
}

namespace dmVMath
{
    using namespace Vectormath::Aos;

    // A float array of any length; values is null when count is 0.
    struct FloatVector
    {
        // The number of floats, not bytes. It is signed, so loops should compare it with a signed
        // index.
        int32_t m_Count;
        // A plain pointer in a struct without a destructor: copying the struct shares the same
        // floats, and releasing them is up to the code that allocated them.
        float*  m_Values;
    };

    // Euler angles in degrees (rotation about x, y and z) to a quaternion,
    // using a 128-entry cosine table instead of trigonometric calls.
    Quat EulerToQuat(const Vector3& degrees);
}

#endif
