#ifndef DM_RIG_FIXTURES_H
#define DM_RIG_FIXTURES_H

// Binary rig files (skeletons, mesh sets, animation sets) built from small
// descriptions; names become ids with the engine's 64-bit hash.

#include <stdint.h>

#include <string>
#include <vector>

namespace dmRigFixtures
{
    typedef std::vector<uint8_t> Bytes;

    struct Transform
    {
        float m_Rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        float m_Translation[3] = {0.0f, 0.0f, 0.0f};
        float m_Scale[3] = {1.0f, 1.0f, 1.0f};
    };

    struct Bone
    {
        std::string m_Name;
        uint32_t    m_Parent = 0xFFFFFFFFu;
        Transform   m_Local;
        float       m_Length = 0.0f;
    };

    struct Mesh
    {
        std::vector<float>    m_Positions;
        std::vector<float>    m_Normals;
        std::vector<float>    m_Tangents;
        std::vector<float>    m_Colors;
        std::vector<float>    m_Texcoord0;
        std::vector<float>    m_Texcoord1;
        std::vector<uint32_t> m_Indices;
        bool                  m_Indices32 = false;
        std::vector<float>    m_Weights;
        std::vector<uint32_t> m_BoneIndices;
        uint32_t              m_MaterialIndex = 0;
        std::vector<float>    m_MorphBaseWeights;
        std::string           m_MorphTargetTexture;
        uint32_t              m_MorphTargetCount = 0;
        float                 m_AabbMin[3] = {0.0f, 0.0f, 0.0f};
        float                 m_AabbMax[3] = {0.0f, 0.0f, 0.0f};
    };

    struct Model
    {
        std::string       m_Name;
        Transform         m_Local;
        std::vector<Mesh> m_Meshes;
        std::string       m_Bone; // empty: not attached
        uint32_t          m_MeshIndex = 0xFFFFFFFFu;
    };

    struct EventKey
    {
        float       m_T = 0.0f;
        int32_t     m_Integer = 0;
        float       m_Float = 0.0f;
        std::string m_String; // hashed; empty: 0
    };

    struct EventTrack
    {
        std::string           m_Event;
        std::vector<EventKey> m_Keys;
    };

    struct Track
    {
        std::string        m_Bone;
        std::vector<float> m_Positions;
        std::vector<float> m_Rotations;
        std::vector<float> m_Scale;
    };

    struct MorphTrack
    {
        std::string        m_Model;
        uint32_t           m_MorphCount = 0;
        std::vector<float> m_Weights;
    };

    struct Animation
    {
        std::string             m_Name;
        float                   m_Duration = 0.0f;
        float                   m_SampleRate = 30.0f;
        std::vector<Track>      m_Tracks;
        std::vector<EventTrack> m_EventTracks;
        std::vector<MorphTrack> m_MorphTracks;
    };

    // World transforms and inverse bind poses follow from the local ones
    // (parents must come first).
    Bytes WriteSkeleton(const std::vector<Bone>& bones);
    Bytes WriteMeshSet(const std::vector<Model>& models, const std::vector<std::string>& material_names);
    Bytes WriteAnimationSet(const std::vector<Animation>& animations);

    // A chain of 'count' bones "bone0".. placed 'spacing' apart along x.
    std::vector<Bone> Chain(uint32_t count, float spacing);
    // Rotation keys about z from one angle to another (degrees), one key per
    // sample over the duration, both ends included.
    std::vector<float> RotationZKeys(float from_degrees, float to_degrees, float duration, float sample_rate);
    // A strip of quads along x from 0 to 'length' and 'width' high, every
    // vertex weighted fully to the bone at its x (bone = floor(x / spacing)).
    Mesh ArmMesh(float length, float width, uint32_t segments, float spacing, uint32_t bone_count);

    // The demo and test files written by the command line tool.
    bool WriteStandardFixtures(const char* directory, std::string* error);
}

#endif
