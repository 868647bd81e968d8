// Particle vertex data and render sorting. Main thread.

#define DLIB_LOG_DOMAIN "PARTICLE"

#include <math.h>
#include <string.h>

#include <dlib/log.h>

#include "particle/particle_private.h"

namespace dmParticle
{
    using dmVMath::Matrix4;
    using dmVMath::Point3;
    using dmVMath::Quat;
    using dmVMath::Vector3;
    using dmVMath::Vector4;

    // Corners 0-3 as (u, v) when the animation has no coordinates.
    static const float unit_tex_coords[8] = {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f};

    // Corner of each of the six vertices, per flip case (h + 2v).
    static const uint32_t tex_coord_order[4][6] = {
        {0, 3, 2, 2, 1, 0},
        {3, 0, 1, 1, 2, 3},
        {1, 2, 3, 3, 0, 1},
        {2, 1, 0, 0, 3, 2},
    };

    // Strictly less, so equal keys do not count as out of order in the check that SortParticles
    // makes.
    static bool SortPred(const Particle& a, const Particle& b)
    {
        return a.m_SortKey < b.m_SortKey;
    }

    // Sorts (key << 32 | index) words stably by the key's bytes from the
    // lowest, ping-ponging between words and spare; a byte all words share
    // costs no pass. Returns where the sorted words are.
    static uint64_t* RadixSortKeys(uint64_t* words, uint64_t* spare, uint32_t n, uint32_t first_byte)
    {
        // Needs at least one word, since words[0] is read below. SortParticles returns before this
        // for an empty emitter.
        for (uint32_t byte = first_byte; byte < 4; ++byte)
        {
            // The key fills the upper half of the word: its byte 0 starts at bit 32 and its byte 3
            // at bit 56.
            const uint32_t shift = 32 + 8 * byte;
            uint32_t counts[256] = {0};
            for (uint32_t i = 0; i < n; ++i)
                ++counts[(words[i] >> shift) & 0xFF];
            // If the byte of the first word occurs n times, the words all share it and a pass
            // would copy them unchanged.
            if (counts[(words[0] >> shift) & 0xFF] == n)
                continue;
            // Turns the counts into the first output slot of each byte value: counts of 3, 0, 2
            // become 0, 3, 3.
            uint32_t offset = 0;
            for (uint32_t d = 0; d < 256; ++d)
            {
                const uint32_t c = counts[d];
                counts[d] = offset;
                offset += c;
            }
            // Reading from front to back keeps words with equal bytes in their order. The later
            // passes depend on that, as they must not undo the earlier ones.
            for (uint32_t i = 0; i < n; ++i)
                spare[counts[(words[i] >> shift) & 0xFF]++] = words[i];
            // The result of this pass is the input of the next. After an odd number of passes the
            // sorted words lie in the second buffer, hence the returned pointer.
            uint64_t* t = words;
            words = spare;
            spare = t;
        }
        return words;
    }

    // Moves each particle once: the one at the low word of order[j] goes to j.
    static void Permute(Particle* particles, uint64_t* order, uint32_t n)
    {
        // Follows the cycles of the permutation. With order {2, 0, 1}, particle 0 is held, 2 moves
        // to slot 0, 1 moves to slot 2, and the held one ends in slot 1.
        for (uint32_t start = 0; start < n; ++start)
        {
            // Either the particle is in place already, or an earlier cycle went through this slot
            // and marked it.
            if ((uint32_t)order[start] == start)
                continue;
            Particle held = particles[start];
            uint32_t k = start;
            for (;;)
            {
                const uint32_t from = (uint32_t)order[k];
                // Marks the slot as done, so the outer loop skips it later. This uses up the order
                // array, which cannot be read as an order afterwards.
                order[k] = k;
                if (from == start)
                {
                    particles[k] = held;
                    break;
                }
                particles[k] = particles[from];
                k = from;
            }
        }
    }

    // Whether order moves the particles round by a fixed step (spawned ones
    // to the front past the older ones in order), and by how much.
    static bool IsRotation(const uint64_t* order, uint32_t n, uint32_t* step)
    {
        // The first entry fixes the only step possible; the rest must then count up from it and
        // wrap at n. For n = 5 and step 3 that is 3, 4, 0, 1, 2. The step is written on success
        // alone.
        const uint32_t m = (uint32_t)order[0];
        for (uint32_t j = 0; j < n; ++j)
        {
            const uint32_t from = j + m < n ? j + m : j + m - n;
            if ((uint32_t)order[j] != from)
                return false;
        }
        *step = m;
        return true;
    }

    // Moves the particles round by step (particle step to the front), the
    // smaller part through the scratch words and the larger in one move.
    static void Rotate(Particle* particles, uint32_t n, uint32_t step, dmArray<uint64_t>& scratch)
    {
        const uint32_t back = n - step; // the particles that go to the front
        // Holding the smaller part bounds the scratch space to half the particles.
        const uint32_t held = step < back ? step : back;
        // Rounds the bytes up to whole 8-byte words; 20 bytes would need (20 + 7) / 8 = 3 words.
        // The product is taken in 64 bits so that it cannot wrap first.
        const uint64_t words = ((uint64_t)held * sizeof(Particle) + 7) / 8;
        if (scratch.Capacity() < words)
            scratch.SetCapacity((uint32_t)words);
        // The scratch array is the one that held the sort words, so they are overwritten here. The
        // step has been read from them by now and the order is not needed again.
        void* temp = scratch.Begin();
        if (step < back)
        {
            // With 5 particles and step 2, particles 0 and 1 are held, 2 to 4 move to the front,
            // and the held pair goes to slots 3 and 4. The middle move overlaps itself, so it has
            // to be memmove.
            memcpy(temp, (void*)particles, step * sizeof(Particle));
            memmove((void*)particles, (void*)(particles + step), back * sizeof(Particle));
            memcpy((void*)(particles + back), temp, step * sizeof(Particle));
        }
        else
        {
            // The mirror case: with 5 particles and step 4, particle 4 is held, 0 to 3 move up by
            // one, and 4 goes to the front.
            memcpy(temp, (void*)(particles + step), back * sizeof(Particle));
            memmove((void*)(particles + back), (void*)particles, step * sizeof(Particle));
            memcpy((void*)particles, temp, back * sizeof(Particle));
        }
    }

    // The particles in ascending order of their keys (SortPred's order),
    // sorting the keys with their indices rather than the particles.
    void SortParticles(const EmitterPrototype* prototype, Emitter* emitter)
    {
        dmArray<Particle>& particles = emitter->m_Particles;
        const uint32_t n = particles.Size();
        // A maximum life time of 0 makes this infinite. For particles with no negative time left,
        // the age below is then minus infinity or NaN, and both clamp to 0.
        const float inv_life = 1.0f / prototype->m_MaxParticleLifeTime;
        bool sorted = true;
        for (uint32_t i = 0; i < n; ++i)
        {
            // Age as a share of the longest life, scaled to 16 bits, so that the youngest come
            // first. With a maximum of 2 and 0.5 left, 0.75 * 65535 truncates to 49151.
            float a = (1.0f - particles[i].m_TimeLeft * inv_life) * 65535.0f;
            if (!(a >= 0.0f)) // NaN counts as 0
                a = 0.0f;
            // A negative time left gives more than 65535, which would lose its upper bits in the
            // shift below.
            if (a > 65535.0f)
                a = 65535.0f;
            // Age in the upper half, index in the lower, so particles of equal age keep their
            // order. Age 49151 at index 3 gives 0xBFFF0003.
            const uint32_t key = ((uint32_t)a << 16) | (i & 0xFFFF);
            particles[i].m_SortKey = key;
            // The loop goes on after the first disorder, because the sort below needs the new key
            // of each particle.
            sorted = sorted && (i == 0 || !SortPred(particles[i], particles[i - 1]));
        }
        // The usual way out when order has not changed. It also covers zero and one particle, so
        // the code below can count on at least two that are out of order.
        if (sorted)
            return;

        dmArray<uint64_t>& scratch = emitter->m_SortOrder;
        // Room for two buffers of n words each: the words to sort and the spare half for the radix
        // passes. The array stays with the emitter, so its memory is reused on later calls.
        if (scratch.Capacity() < 2 * (uint64_t)n)
            scratch.SetCapacity(2 * n);
        scratch.SetSize(2 * n);
        uint64_t* words = scratch.Begin();
        for (uint32_t i = 0; i < n; ++i)
            words[i] = (uint64_t)particles[i].m_SortKey << 32 | i;
        // The key's low half is the index itself, already ascending, while
        // indices fit in it; beyond that equal keys keep their array order.
        uint64_t* order = RadixSortKeys(words, words + n, n, n <= 0x10000 ? 2 : 0);
        // A rotation is tried first because it takes three block copies instead of a walk through
        // the slots one by one.
        uint32_t step = 0;
        if (IsRotation(order, n, &step))
            Rotate(particles.Begin(), n, step, scratch);
        else
            Permute(particles.Begin(), order, n);
    }

    // Fills the animation data that UpdateEmitterRenderData and the vertex code read, so it has to
    // run before them for new data to show.
    void FetchEmitterResources(HContext context, HInstance handle, uint32_t emitter_index, EmitterPrototype* prototype,
                               Emitter* emitter, FetchResourcesCallback fetch)
    {
        // Cleared up front, so that without a callback or after a failure there is no texture and
        // no coordinates left. GetFrameAnimation treats that state as a single still frame.
        memset(&emitter->m_AnimationData, 0, sizeof(emitter->m_AnimationData));
        if (!fetch)
            return;
        FetchResourcesParams params;
        params.m_Context = context;
        params.m_Instance = handle;
        params.m_Animation = prototype->m_Animation;
        params.m_EmitterIndex = emitter_index;
        params.m_Material = prototype->m_Material;
        params.m_TileSource = prototype->m_TileSource;
        FetchResourcesData data;
        // Zeroed so that the warnings below can tell from null pointers what the callback did not
        // find.
        memset(&data, 0, sizeof(data));
        if (fetch(&params, &data) == FETCH_RESOURCES_OK)
        {
            // The callback has to fill in the structure size; a mismatch means that it was built
            // with another layout of AnimationData.
            dmAssert(data.m_AnimationData.m_StructSize == sizeof(AnimationData));
            emitter->m_AnimationData = data.m_AnimationData;
            // A success arms the warning again, so a later failure is reported anew.
            emitter->m_Flags &= ~EMITTER_FLAG_FETCH_FAILURE_REPORTED;
            emitter->m_FetchedMaterial = data.m_Material;
            return;
        }
        // Reports one failure per run of failures, as a resource that stays missing would
        // otherwise flood the log with repeated fetches.
        if (emitter->m_Flags & EMITTER_FLAG_FETCH_FAILURE_REPORTED)
            return;
        emitter->m_Flags |= EMITTER_FLAG_FETCH_FAILURE_REPORTED;
        if (!data.m_AnimationData.m_Texture)
            dmLogWarning("The animation '%s' could not be found", dmHashReverseSafe64(prototype->m_Animation));
        if (!data.m_Material)
            dmLogWarning("The material could not be found");
    }

    // Scales the longer side to 1 and the other in proportion: 64 x 32 gives (1, 0.5) and 32 x 64
    // gives (0.5, 1). A tile of 0 x 0 gives (1, 1), without a division by zero.
    static void FrameAspect(const AnimationData& anim, float aspect[2])
    {
        const float w = (float)anim.m_TileWidth;
        const float h = (float)anim.m_TileHeight;
        aspect[0] = 1.0f;
        aspect[1] = 1.0f;
        if (w > h)
            aspect[1] = h / w;
        else if (h != 0.0f)
            aspect[0] = w / h;
    }

    // Texture-set playback modes.
    enum Playback
    {
        // These numbers are compared directly with m_Playback of the animation data, so they
        // cannot be renumbered here alone.
        PLAYBACK_NONE          = 0,
        PLAYBACK_ONCE_FORWARD  = 1,
        PLAYBACK_ONCE_BACKWARD = 2,
        PLAYBACK_LOOP_FORWARD  = 3,
        PLAYBACK_LOOP_BACKWARD = 4,
        PLAYBACK_LOOP_PINGPONG = 5,
        PLAYBACK_ONCE_PINGPONG = 6,
    };

    // What ParticleFrame needs from the animation, worked out once per emitter update instead of
    // once per particle.
    struct FrameAnimation
    {
        uint32_t m_Start;
        uint32_t m_Count;
        // Steps until the sequence repeats; for ping-pong this covers the way there and back.
        uint32_t m_FramesPerPass;
        uint32_t m_Playback;
        float    m_FPS;
        // Set for a single frame too, so ParticleFrame can rely on at least two frames and a pass
        // length above 0 when it is false.
        bool     m_Static;
    };

    static FrameAnimation GetFrameAnimation(const AnimationData& anim)
    {
        FrameAnimation f;
        // Without texture coordinates there is one image, taken as the range 0 to 1, and the unit
        // coordinates stand in for it.
        f.m_Start = anim.m_TexCoords ? anim.m_StartTile : 0;
        const uint32_t end = anim.m_TexCoords ? anim.m_EndTile : 1;
        // The end tile is exclusive. A range that is empty or reversed counts as 0 frames instead
        // of wrapping to a huge unsigned number, and is then static.
        f.m_Count = end > f.m_Start ? end - f.m_Start : 0;
        f.m_Playback = anim.m_Playback;
        f.m_Static = f.m_Playback == PLAYBACK_NONE || f.m_Count < 2;
        const bool pingpong = f.m_Playback == PLAYBACK_LOOP_PINGPONG || f.m_Playback == PLAYBACK_ONCE_PINGPONG;
        // The turning frames are not shown twice: 4 frames run 0 1 2 3 2 1, which makes 2 * 4 - 2
        // = 6 steps.
        f.m_FramesPerPass = pingpong ? (f.m_Count >= 2 ? 2 * f.m_Count - 2 : 1) : f.m_Count;
        f.m_FPS = (float)anim.m_FPS;
        return f;
    }

    static uint32_t ParticleFrame(const FrameAnimation& f, const Particle& p, float dt)
    {
        if (f.m_Static)
            return f.m_Start;
        const uint32_t n = f.m_Count;
        const uint32_t N = f.m_FramesPerPass;
        const bool once = f.m_Playback == PLAYBACK_ONCE_FORWARD || f.m_Playback == PLAYBACK_ONCE_BACKWARD ||
                          f.m_Playback == PLAYBACK_ONCE_PINGPONG;
        // Passes per second. Once modes stretch a single pass over the particle's whole life and
        // ignore the frame rate; loops run at the frame rate, so 8 frames at 16 per second make 2
        // passes.
        const float rate = once ? p.m_ooMaxLifeTime : (N ? f.m_FPS / N : 0.0f);
        // The age is taken half a time step back, in the middle of the step. With a positive dt
        // this also keeps a once animation below N when the time left is 0, so it ends on its last
        // step instead of wrapping to the first.
        const float x = (p.m_MaxLifeTime - p.m_TimeLeft - dt * 0.5f) * rate * N;
        // A particle younger than half a step gives a negative x and takes the first step. The cap
        // is the largest float below 2^32, as converting a larger one to uint32_t is undefined.
        uint32_t k = x > 0.0f ? (uint32_t)fminf(x, 4294967040.0f) : 0;
        k = k % N;
        // Folds the way back of ping-pong: with 4 frames, steps 4 and 5 become frames 2 and 1.
        // Other modes have N equal to n and do not get here.
        if (k >= n)
            k = 2 * n - 2 - k;
        // In the backward modes N equals the frame count, so this mirrors the step: with 4 frames,
        // 0 becomes 3 and 3 becomes 0.
        if (f.m_Playback == PLAYBACK_ONCE_BACKWARD || f.m_Playback == PLAYBACK_LOOP_BACKWARD)
            k = N - 1 - k;
        return f.m_Start + k;
    }

    static Vector3 ToVector3(const dmMath::Point3& p)
    {
        return Vector3(p.m_X, p.m_Y, p.m_Z);
    }

    static Quat ToQuat(const dmMath::Quat& q)
    {
        return Quat(q.m_X, q.m_Y, q.m_Z, q.m_W);
    }

    // Works out what drawing needs, per emitter and per particle. It has to run after the
    // particles have moved and before vertices are generated, because FillParticle reads the
    // frame, half size, position and rotation stored here.
    void UpdateEmitterRenderData(HInstance handle, uint32_t emitter_index, Instance* instance, Emitter* emitter,
                                 const EmitterPrototype* prototype, const dmParticleDDF::Emitter* ddf, float dt)
    {
        EmitterRenderData& rd = emitter->m_RenderData;
        const float scale = instance->m_Scale;
        const dmVMath::Matrix3 rotation = dmVMath::Matrix3(instance->m_Rotation * ToQuat(ddf->m_Rotation));
        rd.m_Transform = Matrix4(rotation * scale, Vector3(EmitterWorldPosition(instance, ddf)));
        // A material from the fetch callback takes precedence over the one set on the prototype.
        rd.m_Material = emitter->m_FetchedMaterial ? emitter->m_FetchedMaterial : prototype->m_Material;
        rd.m_BlendMode = prototype->m_BlendMode;
        rd.m_Texture = emitter->m_AnimationData.m_Texture;
        // Borrowed from the emitter's array: resizing that array can move the constants, and this
        // pointer is stale until the next update.
        rd.m_RenderConstants = emitter->m_RenderConstants.Begin();
        rd.m_NumRenderConstants = emitter->m_RenderConstants.Size();
        // Points into the prototype's message, which BuildPrototype frees on a reload, so it must
        // be refreshed by this function afterwards.
        rd.m_Attributes = ddf->m_Attributes.m_Data;
        rd.m_NumAttributes = ddf->m_Attributes.m_ArrayCount;
        rd.m_Instance = handle;
        rd.m_EmitterIndex = emitter_index;

        const AnimationData& anim = emitter->m_AnimationData;
        const FrameAnimation frames = GetFrameAnimation(anim);
        float aspect[2];
        FrameAspect(anim, aspect);
        const bool emitter_space = ddf->m_Space == dmParticleDDF::EMISSION_SPACE_EMITTER;
        // Automatic size applies to animations that really change frames and come with dimensions.
        // Other emitters fall back to the particle's source size and the tile aspect.
        const bool auto_size = ddf->m_SizeMode == dmParticleDDF::SIZE_MODE_AUTO && !frames.m_Static && anim.m_TexDims;
        const Vector3 pivot = ToVector3(ddf->m_Pivot);

        dmArray<Particle>& particles = emitter->m_Particles;
        Vector3 min_p(0.0f), max_p(0.0f);
        float max_half_sq = 0.0f;
        for (uint32_t i = 0; i < particles.Size(); ++i)
        {
            Particle& p = particles[i];
            // Comes first in the loop, as the automatic size below looks up the dimensions of this
            // frame.
            p.m_Frame = ParticleFrame(frames, p, dt);
            float size[2] = {aspect[0], aspect[1]};
            float F[2] = {p.m_Scale.getX(), p.m_Scale.getY()};
            float fz = p.m_Scale.getZ();
            if (auto_size)
            {
                size[0] = anim.m_TexDims[p.m_Frame * 2 + 0];
                size[1] = anim.m_TexDims[p.m_Frame * 2 + 1];
            }
            else
            {
                // The source size is applied in this branch alone; with automatic size the frame
                // dimensions already give the extent.
                F[0] *= p.m_SourceSize;
                F[1] *= p.m_SourceSize;
                fz *= p.m_SourceSize;
            }
            // Particles in emitter space are kept relative to the instance, so its scale, rotation
            // and position are applied here at drawing time. Particles in world space are used as
            // they are.
            if (emitter_space)
            {
                F[0] *= scale;
                F[1] *= scale;
                fz *= scale;
            }
            // Half extents, since FillParticle places the corners at plus and minus this value. A
            // source size of 32 with scale 1 and aspect (1, 0.5) gives 16 and 8.
            p.m_RenderHalfSize[0] = F[0] * size[0] * 0.5f;
            p.m_RenderHalfSize[1] = F[1] * size[1] * 0.5f;

            Point3 position = p.m_Position;
            Quat render_rotation = p.m_Rotation;
            if (emitter_space)
            {
                position = instance->m_Position + dmVMath::rotate(instance->m_Rotation, Vector3(p.m_Position) * scale);
                render_rotation = instance->m_Rotation * p.m_Rotation;
            }
            const Vector3 offset(pivot.getX() * aspect[0] * F[0], pivot.getY() * aspect[1] * F[1], pivot.getZ() * fz);
            // The offset is turned by the particle's own rotation, so the pivot stays fixed to the
            // quad. A pivot x of 0.5 at full width 32 moves the centre by 16 along the quad's x
            // axis.
            position += dmVMath::rotate(render_rotation, offset);
            p.m_RenderPosition = Vector4(position);
            p.m_RenderRotation = render_rotation;

            const Vector3 v(position);
            // The first particle sets both bounds; starting from zero would pull the world origin
            // into the box of a distant emitter.
            min_p = i == 0 ? v : dmVMath::minPerElem(min_p, v);
            max_p = i == 0 ? v : dmVMath::maxPerElem(max_p, v);
            // Squared distance from a quad's centre to its corner, which holds for any rotation of
            // the quad.
            const float half_sq = p.m_RenderHalfSize[0] * p.m_RenderHalfSize[0] + p.m_RenderHalfSize[1] * p.m_RenderHalfSize[1];
            if (half_sq > max_half_sq)
                max_half_sq = half_sq;
        }
        if (particles.Size() == 0)
        {
            // Without particles there is no box, so the bounds shrink to a point at the instance.
            rd.m_BoundsCenter = instance->m_Position;
            rd.m_BoundingRadiusSquared = 0.0f;
        }
        else
        {
            rd.m_BoundsCenter = Point3((min_p + max_p) * 0.5f);
            // Squared radius around the centres. The quads reach further by the largest corner
            // distance, so the sum is squared as (a + b)^2 = a^2 + b^2 + 2ab with a single root.
            // For squares 9 and 16 that is 9 + 16 + 2 * 12 = 49.
            const float e2 = dmVMath::lengthSqr((max_p - min_p) * 0.5f);
            rd.m_BoundingRadiusSquared = e2 + max_half_sq + 2.0f * sqrtf(e2 * max_half_sq);
        }
    }

    // Hashes what decides whether emitters can be drawn together. It reads the render data, so
    // UpdateEmitterRenderData has to run before it.
    void ReHashEmitter(Emitter* emitter)
    {
        EmitterRenderData& rd = emitter->m_RenderData;
        // Without both resources the hashes keep their old values, and the flag stays set as a
        // request to try again.
        if (!rd.m_Material || !rd.m_Texture)
        {
            emitter->m_Flags |= EMITTER_FLAG_REHASH;
            return;
        }
        HashState32 state;
        dmHashInit32(&state, false);
        // Widened to 64 bits, so the same number of bytes is hashed for any pointer size. Hashes
        // built from addresses mean nothing outside the running process.
        const uint64_t texture = (uint64_t)(uintptr_t)rd.m_Texture;
        dmHashUpdateBuffer32(&state, &texture, sizeof(texture));
        dmHashUpdateBuffer32(&state, &rd.m_BlendMode, sizeof(rd.m_BlendMode));
        // The order of the constants counts: the same set stored in another order gives another
        // hash.
        for (uint32_t i = 0; i < emitter->m_RenderConstants.Size(); ++i)
        {
            const RenderConstant& c = emitter->m_RenderConstants[i];
            dmHashUpdateBuffer32(&state, &c.m_NameHash, sizeof(c.m_NameHash));
            dmHashUpdateBuffer32(&state, &c.m_Value, 16);
        }
        // The material goes in last, so both hashes share the work up to here. The copy is needed
        // because finalising ends the state it is given.
        HashState32 no_material;
        dmHashClone32(&no_material, &state, false);
        rd.m_MixedHashNoMaterial = dmHashFinal32(&no_material);
        const uint64_t material = (uint64_t)(uintptr_t)rd.m_Material;
        dmHashUpdateBuffer32(&state, &material, sizeof(material));
        rd.m_MixedHash = dmHashFinal32(&state);
        emitter->m_Flags &= ~EMITTER_FLAG_REHASH;
    }

    // Lets FillParticle skip the world matrix, world positions, colours and texture transform when
    // the layout has no use for them. Local positions, texture coordinates and page indices are
    // written regardless.
    struct VertexRequests
    {
        bool m_WorldPosition;
        bool m_LocalPosition;
        bool m_TexCoords;
        bool m_PageIndex;
        bool m_Color;
        bool m_TextureTransform;
        bool m_WorldMatrix;
    };

    static VertexRequests GetVertexRequests(const dmGraphics::VertexAttributeInfos& layout)
    {
        VertexRequests r = {};
        for (uint32_t i = 0; i < layout.m_NumInfos; ++i)
        {
            const dmGraphics::VertexAttributeInfo& info = layout.m_Infos[i];
            switch (info.m_SemanticType)
            {
            case dmGraphics::VertexAttribute::SEMANTIC_TYPE_POSITION:
                // A layout may hold both kinds of position, so one does not clear the other. A
                // space other than world counts as local.
                if (info.m_CoordinateSpace == dmGraphics::VertexAttribute::COORDINATE_SPACE_WORLD)
                    r.m_WorldPosition = true;
                else
                    r.m_LocalPosition = true;
                break;
            case dmGraphics::VertexAttribute::SEMANTIC_TYPE_TEXCOORD:             r.m_TexCoords = true; break;
            case dmGraphics::VertexAttribute::SEMANTIC_TYPE_PAGE_INDEX:           r.m_PageIndex = true; break;
            case dmGraphics::VertexAttribute::SEMANTIC_TYPE_COLOR:                r.m_Color = true; break;
            case dmGraphics::VertexAttribute::SEMANTIC_TYPE_TEXTURE_TRANSFORM_2D: r.m_TextureTransform = true; break;
            case dmGraphics::VertexAttribute::SEMANTIC_TYPE_WORLD_MATRIX:         r.m_WorldMatrix = true; break;
            default: break;
            }
        }
        return r;
    }

    // Builds a 3x3 matrix, column by column, that takes (0..1, 0..1) to the frame's place in the
    // texture. The input is the four (u, v) corners in the order of unit_tex_coords.
    static void TextureTransform(const float* uv, float out[9])
    {
        const float u0 = uv[0], v0 = uv[1], u1 = uv[2], v1 = uv[3], u2 = uv[4], v2 = uv[5], u3 = uv[6], v3 = uv[7];
        // Edge 0-1 upright or edge 1-2 level: the frame lies straight in the texture, with its
        // origin at corner 0. The unit coordinates give u' = u and v' = 1 - v.
        if (u0 == u1 || v1 == v2)
        {
            const float m[9] = {u3 - u0, v3 - v0, 0.0f, u1 - u0, v1 - v0, 0.0f, u0, v0, 1.0f};
            memcpy(out, m, sizeof(m));
        }
        else
        {
            // Otherwise the frame counts as turned by a quarter, so the origin moves to corner 3
            // and the axes run to corners 2 and 0.
            const float m[9] = {u2 - u3, v2 - v3, 0.0f, u0 - u3, v0 - v3, 0.0f, u3, v3, 1.0f};
            memcpy(out, m, sizeof(m));
        }
    }

    static void SetStream(dmGraphics::WriteAttributeStreamDesc* desc, const float** channel,
                          dmGraphics::VertexAttribute::VectorType type)
    {
        // Keeps the address of the caller's channel pointer, not a copy of the data, so that array
        // and the block behind it must outlive the parameters.
        desc->m_Data = channel;
        desc->m_VectorType = type;
        desc->m_StreamCount = 1;
        desc->m_IsGlobalData = 0;
    }

    // Particles are written a block at a time, so that the writer resolves
    // the layout once for all of their vertices; each vertex carries its
    // particle's matrix, colour, page and transform.
    static const uint32_t BLOCK_PARTICLES = 16;
    static const uint32_t BLOCK_VERTICES = BLOCK_PARTICLES * 6;

    // One array per kind of data, indexed by vertex. At 40 floats per vertex this makes 96 * 40 *
    // 4 = 15360 bytes on the stack of GenerateVertexDataInternal, which grows with
    // BLOCK_PARTICLES.
    struct VertexBlock
    {
        float m_Local[BLOCK_VERTICES * 4];
        float m_World[BLOCK_VERTICES * 4];
        float m_WorldMatrix[BLOCK_VERTICES * 16];
        float m_Color[BLOCK_VERTICES * 4];
        float m_TexCoords[BLOCK_VERTICES * 2];
        float m_PageIndex[BLOCK_VERTICES];
        float m_TextureTransform[BLOCK_VERTICES * 9];
    };

    // Copies one particle's value into each of its six vertices.
    static void Repeat6(float* out, const float* value, uint32_t count)
    {
        // The output needs room for 6 * count floats. A colour of 4 floats is written at offsets
        // 0, 4, 8 and so on up to 20.
        for (uint32_t j = 0; j < 6; ++j)
            memcpy(out + j * count, value, count * sizeof(float));
    }

    // The six vertices of particle 'p' at 'k' (its first vertex in the block).
    static void FillParticle(VertexBlock& b, uint32_t k, const Particle& p, const AnimationData& anim, const float* tex_coords,
                             const uint32_t* order, const VertexRequests& req, const Vector4& tint)
    {
        // Two triangles, counter-clockwise with y up. The rows of tex_coord_order name corners for
        // these same six positions, so both tables have to change together.
        static const float corner_signs[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {1, 1}, {-1, 1}, {-1, -1}};
        const float hx = p.m_RenderHalfSize[0];
        const float hy = p.m_RenderHalfSize[1];
        float* local = &b.m_Local[k * 4];
        for (uint32_t j = 0; j < 6; ++j)
        {
            float* lc = &local[j * 4];
            lc[0] = corner_signs[j][0] * hx;
            lc[1] = corner_signs[j][1] * hy;
            lc[2] = 0.0f;
            lc[3] = 1.0f;
        }
        // Rotation and position alone: the scale is already in the half sizes and must not be
        // applied twice.
        const Matrix4 m(p.m_RenderRotation, p.m_RenderPosition.getXYZ());
        // Reads the matrix as sixteen floats in a row, which is how Matrix4 is laid out.
        if (req.m_WorldMatrix)
            Repeat6(&b.m_WorldMatrix[k * 16], (const float*)&m, 16);
        if (req.m_WorldPosition)
        {
            float* world = &b.m_World[k * 4];
            for (uint32_t j = 0; j < 6; ++j)
            {
                const float* lc = &local[j * 4];
                const Vector4 w = m * Point3(lc[0], lc[1], lc[2]);
                world[j * 4 + 0] = w.getX();
                world[j * 4 + 1] = w.getY();
                world[j * 4 + 2] = w.getZ();
                world[j * 4 + 3] = 1.0f;
            }
        }
        if (req.m_Color)
        {
            // The tint multiplies alpha as well as the colour channels.
            const Vector4 col = dmVMath::mulPerElem(p.m_Color, tint);
            const float color[4] = {col.getX(), col.getY(), col.getZ(), col.getW()};
            Repeat6(&b.m_Color[k * 4], color, 4);
        }
        // Corners are stored per image: frame numbers reach them through the frame indices.
        uint32_t image = 0;
        if (anim.m_TexCoords)
            image = anim.m_FrameIndices ? anim.m_FrameIndices[p.m_Frame] : p.m_Frame;
        // An image takes 8 floats, four (u, v) pairs, so image 3 starts at float 24.
        const float* frame_uv = &tex_coords[image * 8];
        float* uvs = &b.m_TexCoords[k * 2];
        for (uint32_t j = 0; j < 6; ++j)
        {
            uvs[j * 2 + 0] = frame_uv[order[j] * 2 + 0];
            uvs[j * 2 + 1] = frame_uv[order[j] * 2 + 1];
        }
        // A float, as the stream is declared as a scalar of floats. It stays 0 unless the layout
        // asks for pages and both index tables exist.
        const float page_index = (req.m_PageIndex && anim.m_FrameIndices && anim.m_PageIndices)
                                     ? (float)anim.m_PageIndices[anim.m_FrameIndices[p.m_Frame]]
                                     : 0.0f;
        Repeat6(&b.m_PageIndex[k], &page_index, 1);
        if (req.m_TextureTransform)
        {
            float texture_transform[9];
            TextureTransform(frame_uv, texture_transform);
            Repeat6(&b.m_TextureTransform[k * 9], texture_transform, 9);
        }
    }

    // The offset is in bytes and moves on by what was written, so calls can append emitters to one
    // buffer. If the buffer fills up, the particles that fitted are kept and counted.
    static GenerateVertexDataResult GenerateVertexDataInternal(HContext context, HInstance handle, uint32_t emitter_index,
                                                               uint32_t first_particle, uint32_t particle_count,
                                                               const dmGraphics::VertexAttributeInfos& layout,
                                                               const Vector4& tint, void* buffer, uint32_t buffer_size,
                                                               uint32_t* vertex_offset)
    {
        // Catches a caller built with another layout of this structure; the stride is checked
        // because it is a divisor below.
        dmAssert(layout.m_StructSize == sizeof(dmGraphics::VertexAttributeInfos));
        dmAssert(layout.m_VertexStride != 0);
        if (handle == INVALID_INSTANCE)
            return GENERATE_VERTEX_DATA_INVALID_INSTANCE;
        Instance* instance = GetInstance(context, handle);
        // An instance that no longer exists is not an error here: nothing is written and the
        // offset stays as it was.
        if (!instance)
            return GENERATE_VERTEX_DATA_OK;
        dmAssert(emitter_index < instance->m_Emitters.Size());
        // Looks at the whole instance, so a sleeping emitter is still processed while a sibling is
        // awake.
        bool awake = false;
        for (uint32_t i = 0; i < instance->m_Emitters.Size() && !awake; ++i)
            awake = instance->m_Emitters[i].m_State != EMITTER_STATE_SLEEPING;
        if (!awake)
            return GENERATE_VERTEX_DATA_OK;

        const uint32_t stride = layout.m_VertexStride;
        // Rounds up to a whole vertex, since writing starts at a multiple of the stride. Offset 50
        // with stride 24 gives (50 + 23) / 24 = 3, which is byte 72.
        uint32_t v = (*vertex_offset + stride - 1) / stride;
        if (!buffer || buffer_size == 0)
            return GENERATE_VERTEX_DATA_OK;

        Emitter* emitter = &instance->m_Emitters[emitter_index];
        const dmArray<Particle>& particles = emitter->m_Particles;
        const AnimationData& anim = emitter->m_AnimationData;
        const VertexRequests req = GetVertexRequests(layout);
        const float* tex_coords = anim.m_TexCoords ? anim.m_TexCoords : unit_tex_coords;
        const uint32_t* order = tex_coord_order[(anim.m_HFlip ? 1 : 0) + (anim.m_VFlip ? 2 : 0)];

        const uint32_t size = particles.Size();
        // Limits the count before the addition, and adds in 64 bits, so a count of 0xFFFFFFFF or a
        // large first index cannot wrap. With 100 particles, first 90 and count 20, the end is
        // 110, cut to 100.
        const uint32_t c = particle_count < size ? particle_count : size;
        const uint64_t end64 = (uint64_t)first_particle + c;
        const uint32_t end = end64 < size ? (uint32_t)end64 : size;
        const uint32_t capacity = buffer_size / stride;
        // Tested before the capacity, so that an empty request on a full buffer is not reported as
        // exceeded.
        if (first_particle >= end)
            return GENERATE_VERTEX_DATA_OK;
        // Not even one particle fits, so the block and its streams need not be set up. The sum is
        // in 64 bits so that a large offset cannot wrap past the test.
        if ((uint64_t)v + 6 > capacity)
            return GENERATE_VERTEX_DATA_MAX_PARTICLES_EXCEEDED;

        // Left uninitialised for speed: channels that the layout does not ask for may hold
        // garbage, so a new reader of one needs its flag in VertexRequests as well.
        VertexBlock block;
        const float* world_matrix_channel[1] = {block.m_WorldMatrix};
        const float* local_channel[1] = {block.m_Local};
        const float* world_channel[1] = {block.m_World};
        const float* color_channel[1] = {block.m_Color};
        const float* uv_channel[1] = {block.m_TexCoords};
        const float* page_channel[1] = {block.m_PageIndex};
        const float* transform_channel[1] = {block.m_TextureTransform};

        dmGraphics::WriteAttributeParams params;
        params.m_VertexAttributeInfos = &layout;
        params.m_StepFunction = dmGraphics::VertexAttribute::VERTEX_STEP_FUNCTION_VERTEX;
        if (req.m_WorldMatrix)
            SetStream(&params.m_WorldMatrix, world_matrix_channel, dmGraphics::VertexAttribute::VECTOR_TYPE_MAT4);
        SetStream(&params.m_LocalPositions, local_channel, dmGraphics::VertexAttribute::VECTOR_TYPE_VEC4);
        SetStream(&params.m_WorldPositions, world_channel, dmGraphics::VertexAttribute::VECTOR_TYPE_VEC4);
        SetStream(&params.m_Colors, color_channel, dmGraphics::VertexAttribute::VECTOR_TYPE_VEC4);
        SetStream(&params.m_TexCoords, uv_channel, dmGraphics::VertexAttribute::VECTOR_TYPE_VEC2);
        SetStream(&params.m_PageIndices, page_channel, dmGraphics::VertexAttribute::VECTOR_TYPE_SCALAR);
        if (req.m_TextureTransform)
            SetStream(&params.m_TextureTransform2D, transform_channel, dmGraphics::VertexAttribute::VECTOR_TYPE_MAT3);

        uint8_t* out = (uint8_t*)buffer + (uint64_t)v * stride;
        uint32_t written = 0;
        uint32_t i = first_particle;
        // A particle is written whole or not at all, so room for six vertices is required. This
        // also makes count at least 1 below, so the loop advances.
        while (i < end && v + 6 <= capacity)
        {
            uint32_t count = end - i;
            if (count > BLOCK_PARTICLES)
                count = BLOCK_PARTICLES;
            // Whole particles that still fit: with capacity 100 and v at 60, 40 / 6 gives 6.
            if (count > (capacity - v) / 6)
                count = (capacity - v) / 6;
            for (uint32_t k = 0; k < count; ++k)
                FillParticle(block, k * 6, particles[i + k], anim, tex_coords, order, req, tint);
            // The block is refilled from its start, hence first vertex 0 each time. The returned
            // pointer is where the next block goes.
            out = dmGraphics::WriteAttributes(out, 0, count * 6, params);
            i += count;
            v += count * 6;
            written += count * 6;
        }
        *vertex_offset += written * stride;
        // Particles left over mean that the buffer ran out, even though part of the emitter has
        // been written.
        return i < end ? GENERATE_VERTEX_DATA_MAX_PARTICLES_EXCEEDED : GENERATE_VERTEX_DATA_OK;
    }

    // The count of 0xFFFFFFFF asks for the whole emitter, as it is cut to the number of particles.
    GenerateVertexDataResult GenerateVertexData(HContext context, HInstance instance, uint32_t emitter_index,
                                                const dmGraphics::VertexAttributeInfos& layout, const Vector4& tint,
                                                void* buffer, uint32_t buffer_size, uint32_t* vertex_offset)
    {
        return GenerateVertexDataInternal(context, instance, emitter_index, 0, 0xFFFFFFFF, layout, tint, buffer,
                                          buffer_size, vertex_offset);
    }

    // Lets a caller split an emitter over several draws by moving first_particle on. Starting past
    // the last particle returns OK and writes nothing.
    GenerateVertexDataResult GenerateVertexDataPartial(HContext context, HInstance instance, uint32_t emitter_index,
                                                       uint32_t first_particle, uint32_t particle_count,
                                                       const dmGraphics::VertexAttributeInfos& layout,
                                                       const Vector4& tint, void* buffer, uint32_t buffer_size,
                                                       uint32_t* vertex_offset)
    {
        return GenerateVertexDataInternal(context, instance, emitter_index, first_particle, particle_count, layout,
                                          tint, buffer, buffer_size, vertex_offset);
    }

    // Debug outlines of the emitter shapes.
    struct DebugFrame
    {
        Point3           m_Origin;
        Quat             m_Rotation;
        Vector4          m_Color;
        void*            m_UserContext;
        RenderLineCallback m_DrawLine;

        void Line(const Vector3& a, const Vector3& b) const
        {
            // Shapes are given around the origin with their scale applied; rotation and position
            // are added here.
            m_DrawLine(m_UserContext, m_Origin + dmVMath::rotate(m_Rotation, a), m_Origin + dmVMath::rotate(m_Rotation, b),
                       m_Color);
        }

        // 16 segments in the plane of the two unit axes.
        void Circle(const Vector3& center, const Vector3& ax, const Vector3& ay, float radius) const
        {
            const float step = 2.0f * (float)M_PI / 16.0f;
            for (uint32_t i = 0; i < 16; ++i)
            {
                const float a0 = i * step, a1 = (i + 1) * step;
                Line(center + (ax * cosf(a0) + ay * sinf(a0)) * radius, center + (ax * cosf(a1) + ay * sinf(a1)) * radius);
            }
        }
    };

    // The index is the place in the message's property list, not a key. The first control point
    // stands for the whole curve, as an outline shows one size. On false, y is not written.
    static bool FirstPointY(const dmParticleDDF::Emitter* ddf, uint32_t index, float* y)
    {
        if (index >= ddf->m_Properties.m_ArrayCount || ddf->m_Properties.m_Data[index].m_Points.m_ArrayCount == 0)
            return false;
        *y = ddf->m_Properties.m_Data[index].m_Points.m_Data[0].m_Y;
        return true;
    }

    static void DrawEmitter(const DebugFrame& f, const dmParticleDDF::Emitter* ddf, float scale)
    {
        float p1, p2, p3;
        const Vector3 X(1.0f, 0.0f, 0.0f), Y(0.0f, 1.0f, 0.0f), Z(0.0f, 0.0f, 1.0f);
        switch (ddf->m_Type)
        {
        case dmParticleDDF::EMITTER_TYPE_BOX:
        {
            if (!FirstPointY(ddf, 1, &p1) || !FirstPointY(ddf, 2, &p2) || !FirstPointY(ddf, 3, &p3))
                return;
            // Half extents, so the box is centred on the emitter.
            const Vector3 h(p1 * 0.5f * scale, p2 * 0.5f * scale, p3 * 0.5f * scale);
            for (uint32_t axis = 0; axis < 3; ++axis)
            {
                // The twelve edges are four parallel ones per axis, and the two low bits of k pick
                // the signs on the other axes. Axis 0 with k = 1 is the edge along x at y = +h and
                // z = -h.
                const uint32_t a = (axis + 1) % 3, b = (axis + 2) % 3;
                for (uint32_t k = 0; k < 4; ++k)
                {
                    Vector3 s, e;
                    // The vectors start uninitialised; axis, a and b are three different indices,
                    // so the calls below set each component.
                    s.setElem(axis, -h[axis]);
                    e.setElem(axis, h[axis]);
                    const float sa = (k & 1) ? h[a] : -h[a];
                    const float sb = (k & 2) ? h[b] : -h[b];
                    s.setElem(a, sa); e.setElem(a, sa);
                    s.setElem(b, sb); e.setElem(b, sb);
                    f.Line(s, e);
                }
            }
            break;
        }
        case dmParticleDDF::EMITTER_TYPE_CONE:
        {
            if (!FirstPointY(ddf, 1, &p1) || !FirstPointY(ddf, 2, &p2))
                return;
            // The first size is the diameter of the rim and the second the height. The tip sits at
            // the emitter and the cone opens along y.
            const float r = p1 * 0.5f * scale;
            const float h = p2 * scale;
            const Vector3 apex(0.0f);
            f.Line(apex, Vector3(r, h, 0.0f));
            f.Line(apex, Vector3(-r, h, 0.0f));
            f.Line(apex, Vector3(0.0f, h, r));
            f.Line(apex, Vector3(0.0f, h, -r));
            f.Circle(Vector3(0.0f, h, 0.0f), X, Z, r);
            break;
        }
        case dmParticleDDF::EMITTER_TYPE_SPHERE:
        {
            if (!FirstPointY(ddf, 1, &p1))
                return;
            const float r = p1 * 0.5f * scale;
            f.Circle(Vector3(0.0f), X, Y, r);
            f.Circle(Vector3(0.0f), X, Z, r);
            f.Circle(Vector3(0.0f), Y, Z, r);
            break;
        }
        // Other emitter types have no outline and draw nothing.
        default:
            break;
        }
    }

    void DebugRender(HContext context, void* user_context, RenderLineCallback draw_line)
    {
        for (uint32_t slot = 0; slot < context->m_Instances.Size(); ++slot)
        {
            Instance* instance = context->m_Instances[slot];
            // Slots without an instance are null and are skipped.
            if (!instance)
                continue;
            for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
            {
                const Emitter& e = instance->m_Emitters[i];
                // Emitters of the instance and of the message share their index.
                const dmParticleDDF::Emitter* ddf = &instance->m_Prototype->m_DDF->m_Emitters.m_Data[i];
                DebugFrame f;
                f.m_UserContext = user_context;
                f.m_DrawLine = draw_line;
                f.m_Origin = EmitterWorldPosition(instance, ddf);
                f.m_Rotation = instance->m_Rotation * ToQuat(ddf->m_Rotation);
                if (e.m_State == EMITTER_STATE_SLEEPING)
                    f.m_Color = Vector4(0.0f, 0.0f, 1.0f, 1.0f);
                else if ((e.m_Flags & EMITTER_FLAG_RETIRE) || ddf->m_Mode == dmParticleDDF::PLAY_MODE_ONCE)
                {
                    // Fades from green to blue as the emitter runs out: 1 second into a duration
                    // of 4 gives (0, 0.75, 0.25). A duration of 0 would divide by zero, so it
                    // stays green.
                    const float c = ddf->m_Duration > 0.0f ? e.m_Timer / ddf->m_Duration : 0.0f;
                    f.m_Color = Vector4(0.0f, 1.0f - c, c, 1.0f);
                }
                else
                    f.m_Color = Vector4(0.0f, 1.0f, 0.0f, 1.0f);
                DrawEmitter(f, ddf, instance->m_Scale);
            }
        }
    }
}
