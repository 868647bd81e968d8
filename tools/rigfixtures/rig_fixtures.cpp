// Binary rig files built from small descriptions.

#include "rig_fixtures.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "dlib/hash.h"
#include "dlib/transform.h"

namespace dmRigFixtures
{
    namespace
    {
        // Protocol buffer wire format, repeated fields unpacked.
        struct Writer
        {
            // Bytes are only ever appended. A nested message needs its length ahead of its body,
            // so it is built in a Writer of its own and then copied into the parent by Msg.
            Bytes m_Out;

            // Writes seven bits per byte, lowest group first, with the top bit set on every byte
            // but the last. 300 becomes 0xAC 0x02, and 0 still takes one byte.
            void Varint(uint64_t v)
            {
                while (v >= 0x80)
                {
                    m_Out.push_back((uint8_t)(v | 0x80));
                    v >>= 7;
                }
                m_Out.push_back((uint8_t)v);
            }
            // The field number sits above the three wire-type bits. Fields 1 to 15 fit a one-byte
            // tag; field 17 with wire type 2 gives 138, written as 0x8A 0x01.
            void Tag(uint32_t field, uint32_t wire) { Varint((uint64_t)field << 3 | wire); }
            // Zero is written like any other value, so the field is present even when it holds the
            // default.
            void U64(uint32_t field, uint64_t v) { Tag(field, 0); Varint(v); }
            // The value is sign-extended to 64 bits before encoding, as the format expects of a
            // plain int32, so -1 takes ten bytes.
            void I32(uint32_t field, int32_t v) { Tag(field, 0); Varint((uint64_t)(int64_t)v); }
            // Wire type 5 is four raw bytes, lowest first. The float's memory is copied as it
            // stands, which relies on a little-endian host.
            void F32(uint32_t field, float v)
            {
                Tag(field, 5);
                uint8_t b[4];
                memcpy(b, &v, 4);
                m_Out.insert(m_Out.end(), b, b + 4);
            }
            // The byte count must come between the tag and the data. With size 0 the field is
            // still written, as an empty value.
            void Raw(uint32_t field, const void* data, size_t size)
            {
                Tag(field, 2);
                Varint(size);
                m_Out.insert(m_Out.end(), (const uint8_t*)data, (const uint8_t*)data + size);
            }
            void Str(uint32_t field, const std::string& s) { Raw(field, s.data(), s.size()); }
            void Msg(uint32_t field, const Writer& w) { Raw(field, w.m_Out.data(), w.m_Out.size()); }
            // Each element gets its own tag, and an empty vector leaves no trace in the output.
            void Floats(uint32_t field, const std::vector<float>& v) { for (float f : v) F32(field, f); }
            void U32s(uint32_t field, const std::vector<uint32_t>& v) { for (uint32_t x : v) U64(field, x); }
        };

        // An empty name is stored as 0 without being hashed. Bones, tracks, models and events all
        // go through here, so equal names give equal ids across the files.
        uint64_t Hash(const std::string& name) { return name.empty() ? 0 : dmHashString64(name.c_str()); }

        // Component i goes to field i + 1, so x, y, z and w land in fields 1 to 4.
        Writer Vec(const float* v, uint32_t n)
        {
            Writer w;
            for (uint32_t i = 0; i < n; ++i)
                w.F32(i + 1, v[i]);
            return w;
        }

        // The message order is rotation, translation, scale, unlike the translation-first
        // constructor used in ToEngine.
        Writer TransformMsg(const dmTransform::Transform& t)
        {
            const float r[4] = {t.m_Rotation.getX(), t.m_Rotation.getY(), t.m_Rotation.getZ(), t.m_Rotation.getW()};
            const float p[3] = {t.m_Translation.getX(), t.m_Translation.getY(), t.m_Translation.getZ()};
            const float s[3] = {t.m_Scale.getX(), t.m_Scale.getY(), t.m_Scale.getZ()};
            Writer w;
            w.Msg(1, Vec(r, 4));
            w.Msg(2, Vec(p, 3));
            w.Msg(3, Vec(s, 3));
            return w;
        }

        dmTransform::Transform ToEngine(const Transform& t)
        {
            return dmTransform::Transform(dmVMath::Vector3(t.m_Translation[0], t.m_Translation[1], t.m_Translation[2]),
                                          dmVMath::Quat(t.m_Rotation[0], t.m_Rotation[1], t.m_Rotation[2], t.m_Rotation[3]),
                                          dmVMath::Vector3(t.m_Scale[0], t.m_Scale[1], t.m_Scale[2]));
        }

        Writer MeshMsg(const Mesh& m)
        {
            Writer w;
            w.Msg(1, Vec(m.m_AabbMin, 3));
            w.Msg(2, Vec(m.m_AabbMax, 3));
            w.Floats(3, m.m_Positions);
            w.Floats(4, m.m_Normals);
            w.Floats(5, m.m_Tangents);
            w.Floats(6, m.m_Colors);
            w.Floats(7, m.m_Texcoord0);
            // The component count is written only along with coordinates; ArmMesh supplies two
            // floats per vertex, matching the 2.
            if (!m.m_Texcoord0.empty())
                w.U64(8, 2);
            w.Floats(9, m.m_Texcoord1);
            if (!m.m_Texcoord1.empty())
                w.U64(10, 2);
            if (!m.m_Indices.empty())
            {
                // Indices travel as one byte string, low byte first: 0x0102 becomes 02 01 in the
                // 16-bit form. That form drops the upper bits, so a mesh with an index above 65535
                // must set m_Indices32.
                Bytes bytes;
                for (uint32_t e : m.m_Indices)
                    for (uint32_t b = 0; b < (m.m_Indices32 ? 4u : 2u); ++b)
                        bytes.push_back((uint8_t)(e >> (8 * b)));
                w.Raw(11, bytes.data(), bytes.size());
                // Gives the width of the elements in field 11, which the byte string alone does
                // not reveal.
                w.U64(12, m.m_Indices32 ? 1 : 0);
            }
            w.Floats(13, m.m_Weights);
            w.U32s(14, m.m_BoneIndices);
            w.U64(15, m.m_MaterialIndex);
            w.Floats(16, m.m_MorphBaseWeights);
            if (!m.m_MorphTargetTexture.empty())
                w.Str(17, m.m_MorphTargetTexture);
            w.U64(18, m.m_MorphTargetCount);
            w.U64(19, 4); // triangles
            return w;
        }

        Writer ModelMsg(const Model& m)
        {
            Writer w;
            w.Msg(1, TransformMsg(ToEngine(m.m_Local)));
            w.U64(2, Hash(m.m_Name));
            for (const Mesh& mesh : m.m_Meshes)
                w.Msg(3, MeshMsg(mesh));
            w.U64(4, Hash(m.m_Bone));
            w.U64(5, m.m_MeshIndex);
            return w;
        }
    }

    // Bones must be listed parents first, because each world transform is built from the parent's,
    // computed earlier in the same loop.
    Bytes WriteSkeleton(const std::vector<Bone>& bones)
    {
        std::vector<dmTransform::Transform> world(bones.size());
        Writer out;
        for (size_t i = 0; i < bones.size(); ++i)
        {
            const Bone& b = bones[i];
            const dmTransform::Transform local = ToEngine(b.m_Local);
            dmVMath::Matrix4 m = dmTransform::ToMatrix4(local);
            // The test also handles roots: their parent is 0xFFFFFFFF, which is never below i, so
            // the local matrix is already the world matrix.
            if (b.m_Parent < i)
                m = dmTransform::ToMatrix4(world[b.m_Parent]) * m;
            world[i] = dmTransform::ToTransform(m);
            Writer w;
            w.U64(1, b.m_Parent);
            w.U64(2, Hash(b.m_Name));
            w.Str(3, b.m_Name);
            w.Msg(4, TransformMsg(local));
            w.Msg(5, TransformMsg(world[i]));
            // The inverse takes model space back into the bone's own space. An unrotated, unscaled
            // bone at x = 2 gets a translation of -2.
            w.Msg(6, TransformMsg(dmTransform::ToTransform(dmVMath::inverse(m))));
            w.F32(7, b.m_Length);
            out.Msg(1, w);
        }
        return out.m_Out;
    }

    // A material's index is its position in material_names, and this is what a mesh's
    // m_MaterialIndex refers to. Keep the two in step when reordering names.
    Bytes WriteMeshSet(const std::vector<Model>& models, const std::vector<std::string>& material_names)
    {
        Writer out;
        for (const Model& m : models)
            out.Msg(1, ModelMsg(m));
        for (size_t i = 0; i < material_names.size(); ++i)
        {
            Writer w;
            w.Str(1, material_names[i]);
            w.U64(2, i);
            out.Msg(2, w);
        }
        return out.m_Out;
    }

    Bytes WriteAnimationSet(const std::vector<Animation>& animations)
    {
        Writer out;
        for (const Animation& a : animations)
        {
            Writer w;
            w.U64(1, Hash(a.m_Name));
            w.F32(2, a.m_Duration);
            w.F32(3, a.m_SampleRate);
            // Track keys carry no times, so only their order and the sample rate place them. A
            // track finds its bone by name hash, so the name must match the skeleton's exactly.
            for (const Track& t : a.m_Tracks)
            {
                Writer tw;
                tw.U64(1, Hash(t.m_Bone));
                tw.Floats(2, t.m_Positions);
                tw.Floats(3, t.m_Rotations);
                tw.Floats(4, t.m_Scale);
                w.Msg(4, tw);
            }
            for (const EventTrack& e : a.m_EventTracks)
            {
                Writer ew;
                ew.U64(1, Hash(e.m_Event));
                for (const EventKey& k : e.m_Keys)
                {
                    // Unlike track samples, an event key states its own time.
                    Writer kw;
                    kw.F32(1, k.m_T);
                    kw.I32(2, k.m_Integer);
                    kw.F32(3, k.m_Float);
                    kw.U64(4, Hash(k.m_String));
                    ew.Msg(2, kw);
                }
                w.Msg(5, ew);
            }
            for (const MorphTrack& m : a.m_MorphTracks)
            {
                Writer mw;
                mw.U64(1, Hash(m.m_Model));
                mw.U64(2, m.m_MorphCount);
                mw.Floats(3, m.m_Weights);
                w.Msg(6, mw);
            }
            out.Msg(1, w);
        }
        return out.m_Out;
    }

    // Each bone's parent is the one just before it, which gives the parents-first order
    // WriteSkeleton needs. The root stays at the origin and the others sit one spacing further
    // along their parent's x axis.
    std::vector<Bone> Chain(uint32_t count, float spacing)
    {
        std::vector<Bone> bones(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            bones[i].m_Name = "bone" + std::to_string(i);
            bones[i].m_Parent = i == 0 ? 0xFFFFFFFFu : i - 1;
            bones[i].m_Local.m_Translation[0] = i == 0 ? 0.0f : spacing;
            bones[i].m_Length = spacing;
        }
        return bones;
    }

    std::vector<float> RotationZKeys(float from_degrees, float to_degrees, float duration, float sample_rate)
    {
        // Rounds to the nearest whole number of steps, then adds one so that both ends get a key:
        // 1 s at 30 per second gives 31 keys, or 124 floats.
        const uint32_t keys = (uint32_t)(duration * sample_rate + 0.5f) + 1;
        std::vector<float> out;
        for (uint32_t k = 0; k < keys; ++k)
        {
            // A single key would divide by zero, so it takes from_degrees instead.
            const float u = keys > 1 ? (float)k / (float)(keys - 1) : 0.0f;
            // A quaternion holds half the angle, so degrees are scaled by pi / 360 rather than pi
            // / 180. 90 degrees gives about (0, 0, 0.707, 0.707).
            const float half = (from_degrees + (to_degrees - from_degrees) * u) * (float)M_PI / 360.0f;
            out.insert(out.end(), {0.0f, 0.0f, sinf(half), cosf(half)});
        }
        return out;
    }

    // Builds a flat strip along x with two vertices per column, so 6 segments make 14 vertices and
    // 36 indices. The segment count, length, spacing and bone count must all be above zero.
    Mesh ArmMesh(float length, float width, uint32_t segments, float spacing, uint32_t bone_count)
    {
        Mesh mesh;
        for (uint32_t s = 0; s <= segments; ++s)
        {
            const float x = length * (float)s / (float)segments;
            uint32_t bone = (uint32_t)(x / spacing);
            // The far end falls past the last bone: with length 3 and spacing 1, x = 3 gives 3,
            // which is clamped to bone 2.
            bone = bone < bone_count ? bone : bone_count - 1;
            for (int side = 0; side < 2; ++side)
            {
                const float y = side ? width * 0.5f : -width * 0.5f;
                mesh.m_Positions.insert(mesh.m_Positions.end(), {x, y, 0.0f});
                mesh.m_Normals.insert(mesh.m_Normals.end(), {0.0f, 0.0f, 1.0f});
                mesh.m_Texcoord0.insert(mesh.m_Texcoord0.end(), {x / length, (float)side});
                // Each vertex follows one bone fully. The other three slots name bone 0 but have
                // zero weight, so they add nothing.
                mesh.m_Weights.insert(mesh.m_Weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
                mesh.m_BoneIndices.insert(mesh.m_BoneIndices.end(), {bone, 0u, 0u, 0u});
            }
        }
        for (uint32_t s = 0; s < segments; ++s)
        {
            // a and a + 1 are the lower and upper vertices of this column, a + 2 and a + 3 those
            // of the next. Both triangles run counter-clockwise seen from +z, agreeing with the
            // normals.
            const uint32_t a = s * 2;
            mesh.m_Indices.insert(mesh.m_Indices.end(), {a, a + 2, a + 1, a + 1, a + 2, a + 3});
        }
        mesh.m_AabbMin[0] = 0.0f;
        mesh.m_AabbMin[1] = -width * 0.5f;
        mesh.m_AabbMax[0] = length;
        mesh.m_AabbMax[1] = width * 0.5f;
        return mesh;
    }

    static bool WriteFile(const std::string& path, const Bytes& bytes, std::string* error)
    {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
        {
            if (f)
                fclose(f);
            *error = "cannot write " + path;
            return false;
        }
        return true;
    }

    // Builds everything in memory, then writes the files in turn. The first failure stops the
    // chain, leaving the earlier files in place and the reason in error.
    bool WriteStandardFixtures(const char* directory, std::string* error)
    {
        const std::string dir = directory;
        // A 3-bone arm, 1 unit per bone, waving bone 1 between -30 and 30
        // degrees and back over 2 s, with a "wave" event at the top.
        std::vector<Bone> bones = Chain(3, 1.0f);
        Model arm;
        arm.m_Name = "arm";
        arm.m_Meshes.push_back(ArmMesh(3.0f, 0.4f, 6, 1.0f, 3));
        Animation wave;
        wave.m_Name = "wave";
        wave.m_Duration = 2.0f;
        wave.m_SampleRate = 30.0f;
        Track track;
        track.m_Bone = "bone1";
        track.m_Rotations = RotationZKeys(-30.0f, 30.0f, 1.0f, 30.0f);
        std::vector<float> back = RotationZKeys(30.0f, -30.0f, 1.0f, 30.0f);
        // Skips the first quaternion of the way back, which repeats the 30-degree key. That leaves
        // 31 + 30 = 61 keys, exactly 2 s at 30 per second, with the peak at key 30, where the
        // event's 1.0 s falls.
        track.m_Rotations.insert(track.m_Rotations.end(), back.begin() + 4, back.end());
        wave.m_Tracks.push_back(track);
        Track tip;
        tip.m_Bone = "bone2";
        tip.m_Rotations = RotationZKeys(0.0f, 45.0f, 1.0f, 30.0f);
        back = RotationZKeys(45.0f, 0.0f, 1.0f, 30.0f);
        tip.m_Rotations.insert(tip.m_Rotations.end(), back.begin() + 4, back.end());
        wave.m_Tracks.push_back(tip);
        EventTrack top;
        top.m_Event = "wave_top";
        top.m_Keys.push_back(EventKey());
        top.m_Keys.back().m_T = 1.0f;
        wave.m_EventTracks.push_back(top);

        // Three meshes with a material each; a morphing quad with 10 targets.
        Model three;
        three.m_Name = "three";
        for (uint32_t m = 0; m < 3; ++m)
        {
            three.m_Meshes.push_back(ArmMesh(1.0f, 0.4f, 1, 1.0f, 1));
            // Indices 0 to 2 match the order of "m0", "m1", "m2" passed to WriteMeshSet below.
            three.m_Meshes.back().m_MaterialIndex = m;
        }
        Model morph;
        morph.m_Name = "morph";
        morph.m_Meshes.push_back(ArmMesh(1.0f, 1.0f, 1, 1.0f, 1));
        // Must agree with the number of base weights pushed below, which run from 1 to 10 so that
        // each target has a distinct value.
        morph.m_Meshes.back().m_MorphTargetCount = 10;
        morph.m_Meshes.back().m_MorphTargetTexture = "/atlas/four.texturec";
        for (uint32_t i = 0; i < 10; ++i)
            morph.m_Meshes.back().m_MorphBaseWeights.push_back((float)(i + 1));
        return WriteFile(dir + "/arm.skeletonc", WriteSkeleton(bones), error) &&
               WriteFile(dir + "/arm.meshsetc", WriteMeshSet({arm}, {"default"}), error) &&
               WriteFile(dir + "/arm.animationsetc", WriteAnimationSet({wave}), error) &&
               WriteFile(dir + "/three.meshsetc", WriteMeshSet({three}, {"m0", "m1", "m2"}), error) &&
               WriteFile(dir + "/morph.meshsetc", WriteMeshSet({morph}, {"default"}), error) &&
               WriteFile(dir + "/bones171.skeletonc", WriteSkeleton(Chain(171, 1.0f)), error) &&
               WriteFile(dir + "/bones341.skeletonc", WriteSkeleton(Chain(341, 1.0f)), error);
    }
}
