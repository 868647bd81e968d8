#ifndef DM_TRANSFORM_H
#define DM_TRANSFORM_H

// Rotation, translation and scale transforms. Any thread.

#include "dlib/vmath.h"

namespace dmTransform
{
    // Rotation, translation and per-axis scale; applied as T * R * S.
    struct Transform
    {
        dmVMath::Quat    m_Rotation;
        dmVMath::Vector3 m_Translation;
        dmVMath::Vector3 m_Scale;

        Transform() : m_Scale(1.0f) {}
        Transform(const dmVMath::Vector3& translation, const dmVMath::Quat& rotation, const dmVMath::Vector3& scale)
            : m_Rotation(rotation), m_Translation(translation), m_Scale(scale) {}
    };

    // T * R * S.
    dmVMath::Matrix4 ToMatrix4(const Transform& transform);

    // Decomposes a matrix into translation (column 3), scale (the lengths of
    // columns 0-2) and rotation. When a column has length 0 the scale is
    // (1, 1, 1) and the rotation is taken from the unnormalised columns.
    Transform ToTransform(const dmVMath::Matrix4& m);
}

#endif
