/*
 * Turns small descriptions of models and animations into the message structs that dmRig works on,
 * by writing them to bytes and loading those through dmDDF. Rotate and WeightedModel make the
 * descriptions, and the Rig constructor encodes and decodes them and builds the bind pose and bone
 * table. Params then passes pointers to all of this to InstanceCreate. A Rig owns its messages and
 * tables, so it has to outlive the instances created from it.
 */
#ifndef DM_RIG_TEST_FIXTURE_H
#define DM_RIG_TEST_FIXTURE_H

// Rig data decoded from generated files: the 3-bone chain 1 apart along
// x, a mesh set and an animation set, with the tables a rig scene builds.

#include <gtest/gtest.h>

#include "ddf/ddf.h"
#include "rig/rig.h"
#include "rig_fixtures.h"

namespace rigtest
{
    template <typename T> T* Decode(const dmRigFixtures::Bytes& bytes)
    {
        // A failed load is recorded without stopping the test, because a fatal assertion cannot be
        // used in a function that returns a value. The caller owns the message and releases it
        // with dmDDF::FreeMessage.
        T* message = 0;
        EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), T::m_DDFDescriptor, (void**)&message));
        return message;
    }

    // One bone-1 rotation from 0 to 90 degrees about z over 1 s at 30 keys
    // a second, event keys at 0.5 and 1.0.
    inline dmRigFixtures::Animation Rotate(const char* name = "rotate")
    {
        dmRigFixtures::Animation a;
        a.m_Name = name;
        a.m_Duration = 1.0f;
        a.m_SampleRate = 30.0f;
        dmRigFixtures::Track t;
        t.m_Bone = "bone1";
        t.m_Rotations = dmRigFixtures::RotationZKeys(0.0f, 90.0f, 1.0f, 30.0f);
        a.m_Tracks.push_back(t);
        dmRigFixtures::EventTrack e;
        e.m_Event = "hit";
        // The second key lies exactly at the end of the animation, which covers reporting at the
        // boundary.
        for (float time : {0.5f, 1.0f})
        {
            dmRigFixtures::EventKey k;
            k.m_T = time;
            // Gives the keys distinct payloads, 5 and 10, so that a test can tell which one was
            // reported.
            k.m_Integer = (int32_t)(time * 10);
            e.m_Keys.push_back(k);
        }
        a.m_EventTracks.push_back(e);
        return a;
    }

    struct Rig
    {
        dmRigDDF::Skeleton*              m_Skeleton = 0;
        dmRigDDF::MeshSet*               m_MeshSet = 0;
        dmRigDDF::AnimationSet*          m_AnimationSet = 0;
        dmArray<dmRig::RigBone>          m_BindPose;
        dmHashTable<uint64_t, uint32_t>  m_BoneIndices;

        Rig(const std::vector<dmRigFixtures::Model>& models, const std::vector<dmRigFixtures::Animation>& animations,
            uint32_t bone_count = 3)
        {
            m_Skeleton = Decode<dmRigDDF::Skeleton>(dmRigFixtures::WriteSkeleton(dmRigFixtures::Chain(bone_count, 1.0f)));
            m_MeshSet = Decode<dmRigDDF::MeshSet>(dmRigFixtures::WriteMeshSet(models, {"default"}));
            m_AnimationSet = Decode<dmRigDDF::AnimationSet>(dmRigFixtures::WriteAnimationSet(animations));
            // Reads the skeleton, so it has to come after the skeleton is decoded.
            dmRig::CopyBindPose(*m_Skeleton, m_BindPose);
            // The hash table needs its capacity set before Put. One entry per bone is enough, as
            // the loop adds one for each bone of the chain.
            m_BoneIndices.SetCapacity(bone_count, bone_count);
            // Maps a bone's id to its position in the skeleton array.
            for (uint32_t i = 0; i < m_Skeleton->m_Bones.m_ArrayCount; ++i)
                m_BoneIndices.Put(m_Skeleton->m_Bones.m_Data[i].m_Id, i);
        }

        ~Rig()
        {
            dmDDF::FreeMessage(m_Skeleton);
            dmDDF::FreeMessage(m_MeshSet);
            dmDDF::FreeMessage(m_AnimationSet);
        }

        // The params point into this object and own nothing. Fields not set here, such as the
        // event callback, are left for the test to fill in.
        dmRig::InstanceCreateParams Params() const
        {
            dmRig::InstanceCreateParams p;
            p.m_BindPose = &m_BindPose;
            p.m_BoneIndices = &m_BoneIndices;
            p.m_Skeleton = m_Skeleton;
            p.m_MeshSet = m_MeshSet;
            p.m_AnimationSet = m_AnimationSet;
            return p;
        }
    };

    // A mesh of the given vertices, each weighted by its own four weights
    // and bone indices.
    inline dmRigFixtures::Model WeightedModel(const std::vector<float>& positions, const std::vector<float>& weights,
                                              const std::vector<uint32_t>& bones, const char* name = "body")
    {
        dmRigFixtures::Model m;
        m.m_Name = name;
        dmRigFixtures::Mesh mesh;
        // Skinning needs four weights and four bone indices per vertex, so one vertex takes 3
        // position floats, 4 weights and 4 indices. Unused slots are filled with weight 0.
        mesh.m_Positions = positions;
        mesh.m_Weights = weights;
        mesh.m_BoneIndices = bones;
        m.m_Meshes.push_back(mesh);
        return m;
    }
}

#endif
