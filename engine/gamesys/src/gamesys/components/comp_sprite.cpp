// The sprite component: flip-book playback, messages, properties and the
// per-frame transform. Drawing is in comp_sprite_render.cpp.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_sprite.h"

#include <math.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gamesys/gamesys_private.h"
#include "gameobject/gameobject_script.h"

namespace dmGameSystem
{
    using namespace dmVMath;
    using dmGameSystemDDF::Playback;
    using dmGameSystemDDF::SpriteDesc;
    using dmGameSystemDDF::TextureSetAnimation;

    // Ids and property names are compared as 64-bit hashes. These constants are filled during
    // static initialisation, so the message and property handlers do plain integer comparisons and
    // hash no names of their own.
    static const HashValue64 MSG_ENABLE = dmHashString64("enable");
    static const HashValue64 MSG_DISABLE = dmHashString64("disable");
    static const HashValue64 MSG_PLAY_ANIMATION = dmHashString64("play_animation");
    static const HashValue64 MSG_SET_FLIP_HORIZONTAL = dmHashString64("set_flip_horizontal");
    static const HashValue64 MSG_SET_FLIP_VERTICAL = dmHashString64("set_flip_vertical");
    static const HashValue64 MSG_RESET_CONSTANT = dmHashString64("reset_constant");
    static const HashValue64 MSG_SET_SCALE = dmHashString64("set_scale");
    static const HashValue64 MSG_ANIMATION_DONE = dmHashString64("animation_done");

    static const HashValue64 PROP_CURSOR = dmHashString64("cursor");
    static const HashValue64 PROP_PLAYBACK_RATE = dmHashString64("playback_rate");
    static const HashValue64 PROP_FRAME_COUNT = dmHashString64("frame_count");
    // Each of these holds the hash of the whole vector and one for each single component, so one
    // constant serves both "scale" and its parts. See the two Names() functions for the hashes
    // that count as a match.
    static const PropVector3 PROP_SCALE = MakePropVector3("scale", false);
    static const PropVector3 PROP_SIZE = MakePropVector3("size", false);
    static const PropVector4 PROP_SLICE = MakePropVector4("slice", false);

    // Looks up a slot in two steps: the component's own override wins when its entry holds a
    // texture set, otherwise the shared resource answers. An override entry with a null set
    // therefore means "use the resource's", and a slot past the resource's count gives null, which
    // callers have to test for.
    TextureSetResource* GetTextureSet(const SpriteComponent* component, uint32_t slot)
    {
        const SpriteOverrides* o = component->m_Overrides;
        if (o && slot < o->m_Textures.Size() && o->m_Textures[slot].m_TextureSet)
            return o->m_Textures[slot].m_TextureSet;
        const SpriteResource* r = component->m_Resource;
        return slot < r->m_TexturesCount ? r->m_Textures[slot].m_TextureSet : 0;
    }

    // Same fallback as GetTextureSet: a null override material means the resource's own. Constants
    // and attributes are looked up on the material returned here, so replacing the material also
    // changes which of them a sprite has.
    MaterialResource* GetMaterial(const SpriteComponent* component)
    {
        const SpriteOverrides* o = component->m_Overrides;
        return (o && o->m_Material) ? o->m_Material : component->m_Resource->m_Material;
    }

    // The playback mode shares m_Flags with the state bits. It is read by a bare shift without a
    // mask, so a flag placed at or above SPRITE_PLAYBACK_SHIFT would turn up as part of the mode.
    Playback GetPlayback(const SpriteComponent* component)
    {
        return (Playback)(component->m_Flags >> SPRITE_PLAYBACK_SHIFT);
    }

    // PLAYBACK_ONCE_PINGPONG answers true here and in IsPingPong, so the two tests are
    // independent: one decides what happens at the end of the timer, the other how the timer maps
    // to frames.
    static bool IsOnce(Playback p)
    {
        return p == dmGameSystemDDF::PLAYBACK_ONCE_FORWARD || p == dmGameSystemDDF::PLAYBACK_ONCE_BACKWARD ||
               p == dmGameSystemDDF::PLAYBACK_ONCE_PINGPONG;
    }

    static bool IsBackward(Playback p)
    {
        return p == dmGameSystemDDF::PLAYBACK_ONCE_BACKWARD || p == dmGameSystemDDF::PLAYBACK_LOOP_BACKWARD;
    }

    static bool IsPingPong(Playback p)
    {
        return p == dmGameSystemDDF::PLAYBACK_LOOP_PINGPONG || p == dmGameSystemDDF::PLAYBACK_ONCE_PINGPONG;
    }

    // In auto mode m_Size is derived from the current animation frame by RefreshAutoSize, which is
    // why the property setter refuses size and slice writes in that mode.
    static bool IsAutoSize(const SpriteComponent* component)
    {
        return component->m_Resource->m_DDF->m_SizeMode == SpriteDesc::SIZE_MODE_AUTO;
    }

    // Drops the current animation id and the playing bit, and clears the playback mode by keeping
    // no more than the low byte of the flags. An id of 0 is what marks "no animation"; index 0 on
    // its own does not, since CurrentAnimation still resolves it to the first animation of a set
    // that has one.
    static void StopAnimation(SpriteComponent* component)
    {
        component->m_CurrentAnimation = 0;
        component->m_CurrentAnimationFrame = 0;
        component->m_AnimationIndex = 0;
        component->m_Flags = (uint16_t)((component->m_Flags & 0xff & ~SPRITE_PLAYING) | SPRITE_ANIM_KEY_DIRTY);
    }

    // The flip-book follows texture slot 0; other slots play no part in choosing frames. The range
    // check matters because the stored index may have been taken from a texture set that an
    // override has since replaced by one with fewer animations.
    static const TextureSetAnimation* CurrentAnimation(const SpriteComponent* component)
    {
        const TextureSetResource* set = GetTextureSet(component, 0);
        if (!set || component->m_AnimationIndex >= set->m_TextureSet->m_Animations.m_ArrayCount)
            return 0;
        return &set->m_TextureSet->m_Animations.m_Data[component->m_AnimationIndex];
    }

    // Sets m_Size from the frame on show. Without a current animation the old size stays. A
    // non-null animation also proves that the set is non-null, so the set is used below without a
    // test of its own.
    static void RefreshAutoSize(SpriteComponent* component)
    {
        const TextureSetResource* set = GetTextureSet(component, 0);
        const TextureSetAnimation* a = CurrentAnimation(component);
        if (!a)
            return;
        const dmGameSystemDDF::TextureSet* ts = set->m_TextureSet;
        // Frames are counted within the animation, while the dimension table runs over the whole
        // texture set, so the animation's start is added. With m_Start 10 and frame 2 the slot is
        // 12, and its width and height are floats 24 and 25.
        const uint32_t slot = a->m_Start + component->m_CurrentAnimationFrame;
        if (ts->m_TexDims.m_Count)
        {
            const float* dims = (const float*)ts->m_TexDims.m_Data + 2 * slot;
            component->m_Size = Vector3(dims[0], dims[1], 1.0f);
        }
        else
        {
            // Without a dimension table every frame of the animation shares the animation's own
            // width and height.
            component->m_Size = Vector3((float)a->m_Width, (float)a->m_Height, 1.0f);
        }
    }

    // NaN reads as 0.
    static float Clamp01(float v)
    {
        return v > 0.0f ? (v > 1.0f ? 1.0f : v) : 0.0f;
    }

    // Starts an animation by id on the texture set in slot 0. If the set or the id is missing,
    // whatever was running is stopped as well and false is returned, so a failed call does not
    // leave the previous animation going. On success the frame for the offset is already chosen on
    // return, without waiting for the next update.
    bool PlayAnimation(SpriteComponent* component, HashValue64 id, float offset, float rate)
    {
        TextureSetResource* set = GetTextureSet(component, 0);
        if (!set)
        {
            StopAnimation(component);
            dmLogError("Unable to play animation '%s' since the sprite has no texture.", dmHashReverseSafe64(id));
            return false;
        }
        const uint32_t* index = set->m_AnimationIds.Get(id);
        if (!index)
        {
            StopAnimation(component);
            dmLogError("Unable to play animation '%s' from texture '%s' since it could not be found.", dmHashReverseSafe64(id),
                       dmHashReverseSafe64(set->m_TexturePath));
            return false;
        }
        const TextureSetAnimation& a = set->m_TextureSet->m_Animations.m_Data[*index];
        component->m_AnimationIndex = (uint16_t)*index;
        // Has to be compared before the new id is stored below. The dirty bit makes the next
        // update look up the frame data and draw counts again.
        if (id != component->m_CurrentAnimation)
            component->m_Flags |= SPRITE_ANIM_KEY_DIRTY;
        component->m_CurrentAnimation = id;
        const uint32_t n = a.m_End - a.m_Start; // at least 1: checked at load
        component->m_FrameCount = n;
        const Playback playback = a.m_Playback;
        // One timer cycle runs from 0 to 1. Ping-pong shows the two end frames once per cycle, so
        // 4 frames make 2 * 4 - 2 = 6 steps (0 1 2 3 2 1). A single ping-pong frame would give 0
        // and divide by zero below, hence the floor of 1.
        uint32_t divisor = IsPingPong(playback) ? 2 * n - 2 : n;
        if (divisor <= 1)
            divisor = 1;
        // Speed in timer cycles per second: 4 frames at 12 fps give 12 / 4 = 3 when played forward
        // and 12 / 6 = 2 in ping-pong.
        component->m_AnimSpeed = (float)a.m_Fps / (float)divisor;
        // The old playback mode is masked away before the new one is put in, since or-ing over it
        // would mix the two. PLAYBACK_NONE leaves the playing bit clear, so AdvanceAnimation does
        // not move the timer of such an animation.
        component->m_Flags = (uint16_t)((component->m_Flags & 0xff & ~SPRITE_PLAYING) | ((uint32_t)playback << SPRITE_PLAYBACK_SHIFT) |
                                        (playback != dmGameSystemDDF::PLAYBACK_NONE ? SPRITE_PLAYING : 0));
        // The frame counted in the previous animation may lie past this one's.
        if (component->m_CurrentAnimationFrame != 0)
        {
            component->m_CurrentAnimationFrame = 0;
            component->m_Flags |= SPRITE_ANIM_KEY_DIRTY;
        }
        // Runs after the frame is reset to 0, because the size is read at m_Start plus the current
        // frame. If the offset selects another frame, UpdateCurrentAnimationFrame refreshes the
        // size once more.
        if (IsAutoSize(component))
            RefreshAutoSize(component);
        float o = Clamp01(offset);
        // A backward offset is mirrored here and again two lines down, so the timer equals the
        // offset: offset 0 gives timer 0, which UpdateCurrentAnimationFrame reads as the last
        // frame. Ping-pong halves the offset, as the way out fills the first half of the cycle:
        // offset 1 gives timer 0.5, the turning point.
        if (IsBackward(playback))
            o = Clamp01(1.0f - o);
        component->m_AnimTimer = IsPingPong(playback) ? o * 0.5f : (IsBackward(playback) ? 1.0f - o : o);
        // Zero, negative and NaN rates all become 0. The sprite then still counts as playing but
        // stays on the frame chosen by the offset.
        component->m_PlaybackRate = rate > 0.0f ? rate : 0.0f;
        component->m_Flags |= SPRITE_FRAME_DIRTY;
        UpdateCurrentAnimationFrame(component);
        return true;
    }

    // Maps the timer to a frame of the current animation, and touches the dirty bit and the auto
    // size only when the frame changes. m_FrameCount must be at least 1, otherwise the subtraction
    // of 1 from the step count wraps around; CompSpriteCreate sets it to 1 for sprites that have
    // not played anything.
    void UpdateCurrentAnimationFrame(SpriteComponent* component)
    {
        const uint32_t n = component->m_FrameCount;
        const Playback playback = GetPlayback(component);
        uint32_t f = n;
        if (IsPingPong(playback))
            f = 2 * n - 2 ? 2 * n - 2 : 1;
        // Backward playback reads the same timer from the other end, so the timer itself counts
        // upwards in every mode.
        const float t = IsBackward(playback) ? 1.0f - component->m_AnimTimer : component->m_AnimTimer;
        uint32_t k = (uint32_t)(t * (float)f);
        // A timer at exactly 1 yields one step too many: with 4 frames, 1.0 * 4 = 4 is brought
        // back to 3. This happens at the end of a forward once-animation and at the very start of
        // a backward one.
        if (k > f - 1)
            k = f - 1;
        // Steps past the last frame are folded back for ping-pong. With 4 frames, step 4 becomes 6
        // - 4 = 2 and step 5 becomes 1. Other modes have as many steps as frames, so they take the
        // first branch.
        const uint32_t frame = k < n ? k : 2 * n - 2 - k;
        if (frame != component->m_CurrentAnimationFrame)
        {
            component->m_Flags |= SPRITE_ANIM_KEY_DIRTY;
            component->m_CurrentAnimationFrame = frame;
            if (IsAutoSize(component))
                RefreshAutoSize(component);
        }
    }

    // Moves the timer by one time step and returns true when a once-animation has reached its end.
    // The timer then stays at 1, so the caller has to clear SPRITE_PLAYING, or the end would be
    // reported again on the next update.
    bool AdvanceAnimation(SpriteComponent* component, float dt)
    {
        if (!(component->m_Flags & SPRITE_PLAYING))
        {
            // A stopped sprite can still get a new cursor through its property. The dirty bit
            // brings the frame in line once, after which the sprite costs nothing here until the
            // cursor is written again.
            if (component->m_Flags & SPRITE_FRAME_DIRTY)
            {
                component->m_Flags &= ~SPRITE_FRAME_DIRTY;
                UpdateCurrentAnimationFrame(component);
            }
            return false;
        }
        const Playback playback = GetPlayback(component);
        component->m_AnimTimer += dt * component->m_AnimSpeed * component->m_PlaybackRate;
        // A loop keeps the part beyond the end so that it does not lose time: 1.25 goes on from
        // 0.25. Taking away the floor also copes with a step longer than several cycles, such as
        // 3.5 becoming 0.5.
        if (component->m_AnimTimer >= 1.0f)
            component->m_AnimTimer = IsOnce(playback) ? 1.0f : component->m_AnimTimer - floorf(component->m_AnimTimer);
        UpdateCurrentAnimationFrame(component);
        return IsOnce(playback) && component->m_AnimTimer >= 1.0f;
    }

    // Builds the component's own address from its instance and component index. The URL is zeroed
    // first, so parts that could not be resolved are 0. When ok comes back false the socket is
    // invalid or the component id was not found, and the URL must not be used as a sender.
    static dmMessage::URL SpriteURL(const SpriteComponent* component, bool* ok)
    {
        dmMessage::URL url;
        memset(&url, 0, sizeof(url));
        dmGameObject::HCollection collection = dmGameObject::GetCollection(component->m_Instance);
        url.m_Socket = dmGameObject::GetMessageSocket(collection);
        url.m_Path = dmGameObject::GetIdentifier(component->m_Instance);
        *ok = dmMessage::IsSocketValid(url.m_Socket) &&
              dmGameObject::GetComponentId(component->m_Instance, component->m_ComponentIndex, &url.m_Fragment) == dmGameObject::RESULT_OK;
        return url;
    }

    // Tells the script that started the animation that it has ended. The reply is posted only when
    // the listener uses the same socket as the sprite's own collection.
    static void PostAnimationDone(SpriteComponent* component)
    {
        bool ok = false;
        const dmMessage::URL sender = SpriteURL(component, &ok);
        if (!ok)
        {
            dmLogError("Could not send animation_done from component. Has it been deleted?");
        }
        else if (component->m_Listener.m_Socket != sender.m_Socket)
        {
            dmLogError("Could not send animation_done to instance: %s:%s#%s", dmMessage::GetSocketName(component->m_Listener.m_Socket),
                       dmHashReverseSafe64(component->m_Listener.m_Path), dmHashReverseSafe64(component->m_Listener.m_Fragment));
            return;
        }
        else
        {
            dmGameSystemDDF::AnimationDone done;
            // Frames are counted from 0 inside the component and from 1 in the message: frame 3 is
            // reported as tile 4.
            done.m_CurrentTile = component->m_CurrentAnimationFrame + 1;
            done.m_Id = component->m_CurrentAnimation;
            // The reply travels encoded; the function reference is held plus 2.
            dmArray<uint8_t> payload;
            dmDDF::SaveMessageToArray(&done, dmGameSystemDDF::AnimationDone::m_DDFDescriptor, payload);
            // A held value of 0 means there is no function, which is why zeroed memory is a valid
            // empty state. LUA_NOREF is -2, so adding 2 moves "none" to 0.
            const int function_ref = component->m_FunctionRef ? (int)component->m_FunctionRef - 2 : LUA_NOREF;
            if (dmGameObject::PostScriptMessage(dmGameSystemDDF::AnimationDone::m_DDFDescriptor, payload.Begin(), payload.Size(),
                                                &sender, &component->m_Listener, function_ref, true) != 0)
                dmLogError("Could not send animation_done to listener. Has it been deleted?");
        }
        component->m_FunctionRef = 0;
        memset(&component->m_Listener, 0, sizeof(component->m_Listener));
    }

    // Hands a held flipbook callback back to its script.
    static void ReleaseListener(SpriteComponent* component)
    {
        if (!component->m_FunctionRef)
            return;
        bool ok = false;
        const dmMessage::URL self = SpriteURL(component, &ok);
        dmGameObject::PostScriptUnrefMessage(&self, &component->m_Listener, component->m_FunctionRef - 2);
        component->m_FunctionRef = 0;
    }

    // A reloaded texture set changes the batch key of every sprite using it.
    static void TextureSetReloaded(const ResourceReloadedParams* params)
    {
        // Content set in memory comes without a file name; the pointer
        // comparison below still finds the sprites using it.
        const char* ext = params->m_Filename ? dmResource::GetExtFromPath(params->m_Filename) : 0;
        // For a named resource, the extension is compared first so that reloads of other resource
        // types do not cause a walk over all the sprites.
        if (params->m_Filename && (!ext || dmHashString64(ext) != TEXTURE_SET_EXT_HASH))
            return;
        void* resource = ResourceDescriptorGetResource(params->m_Resource);
        SpriteWorld* world = (SpriteWorld*)params->m_UserData;
        dmArray<SpriteComponent>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            for (uint32_t slot = 0; slot < components[i].m_TextureCount; ++slot)
            {
                // Asks through GetTextureSet, so a sprite is matched by the set it really uses,
                // including an override, rather than by the one in its resource.
                if (GetTextureSet(&components[i], slot) == resource)
                    components[i].m_Flags |= SPRITE_BATCH_DIRTY;
            }
        }
    }

    // Creates the per-collection storage. The pool takes the smaller of the collection's own
    // component limit and the configured sprite maximum: limits of 1000 and 128 give room for 128.
    // The bounding spheres get the same capacity, so late update can resize them to the component
    // count without growing the array.
    static dmGameObject::CreateResult CompSpriteNewWorld(const dmGameObject::ComponentNewWorldParams& params)
    {
        SpriteContext* context = (SpriteContext*)params.m_Context;
        SpriteWorld* world = new SpriteWorld();
        const uint32_t capacity = params.m_MaxComponentInstances < context->m_MaxSpriteCount ? params.m_MaxComponentInstances
                                                                                             : context->m_MaxSpriteCount;
        world->m_Components.SetCapacity(capacity);
        world->m_BoundingSpheres.SetCapacity(capacity);
        InitializeMaterialAttributeInfos(world->m_DynamicAttributes, 8);
        world->m_Context = context;
        world->m_RenderContext = (dmRender::HRenderContext)context->m_RenderContext;
        world->m_Factory = context->m_Factory;
        world->m_ReallocBuffers = 1;
        world->m_Is16BitIndex = 1;
        NewAnimationDataCache(&world->m_AnimationData);
        // The world pointer is part of the registration, and CompSpriteDeleteWorld has to pass the
        // same function and pointer to undo it.
        dmResource::RegisterResourceReloadedCallback(world->m_Factory, TextureSetReloaded, world);
        *params.m_World = world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompSpriteDeleteWorld(const dmGameObject::ComponentDeleteWorldParams& params)
    {
        SpriteWorld* world = (SpriteWorld*)params.m_World;
        // Comes before anything is torn down, as TextureSetReloaded walks this world's components
        // and would otherwise be called with a deleted world.
        dmResource::UnregisterResourceReloadedCallback(world->m_Factory, TextureSetReloaded, world);
        DeleteSpriteRenderData(world);
        DeleteAnimationDataCache(&world->m_AnimationData);
        DestroyMaterialAttributeInfos(world->m_DynamicAttributes);
        delete world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Takes a pool slot, fills it from the sprite description and hands the slot index back as
    // user data, from which the other callbacks find the component. A full pool is reported and
    // refused before a slot is taken, so there is nothing to undo.
    static dmGameObject::CreateResult CompSpriteCreate(const dmGameObject::ComponentCreateParams& params)
    {
        SpriteWorld* world = (SpriteWorld*)params.m_World;
        if (world->m_Components.Full())
        {
            ShowFullBufferError("Sprite", "sprite.max_count", (int)world->m_Components.Capacity());
            return (dmGameObject::CreateResult)-1;
        }
        const uint32_t index = world->m_Components.Alloc();
        SpriteComponent* c = &world->m_Components.Get(index);
        // The zeroes matter: no overrides, no render constants, no listener, no held callback and
        // draw counts of 0. The later calls read these as "nothing there", and the non-zero
        // defaults follow below.
        memset((void*)c, 0, sizeof(*c));
        SpriteResource* resource = (SpriteResource*)params.m_Resource;
        const SpriteDesc* desc = resource->m_DDF;
        c->m_Instance = params.m_Instance;
        c->m_Position = params.m_Position;
        c->m_Rotation = params.m_Rotation;
        c->m_Scale = params.m_Scale;
        c->m_Resource = resource;
        c->m_TextureCount = (uint8_t)resource->m_TexturesCount;
        c->m_ComponentIndex = params.m_ComponentIndex;
        // Keeps the frame arithmetic valid if no animation gets started, since
        // UpdateCurrentAnimationFrame subtracts from this count.
        c->m_FrameCount = 1;
        // CompSpriteDestroy passes this index to FreeMaterialAttribute whether or not an attribute
        // was ever set, so it must start out as the invalid marker.
        c->m_AttributeIndex = INVALID_DYNAMIC_ATTRIBUTE_INDEX;
        c->m_Pivot[0] = c->m_Pivot[1] = 0.5f;
        c->m_Flags = SPRITE_ENABLED | SPRITE_BATCH_DIRTY | SPRITE_ANIM_KEY_DIRTY;
        c->m_Slice9 = Vector4(desc->m_Slice9.m_X, desc->m_Slice9.m_Y, desc->m_Slice9.m_Z, desc->m_Slice9.m_W);
        const bool manual = desc->m_SizeMode == SpriteDesc::SIZE_MODE_MANUAL;
        const float insets = c->m_Slice9.getX() + c->m_Slice9.getY() + c->m_Slice9.getZ() + c->m_Slice9.getW();
        // Nine-slicing needs a manual size. In auto mode the insets are still stored and can be
        // read as a property, but the flag stays off and the sprite is counted as a plain quad.
        if (insets != 0.0f && manual)
            c->m_Flags |= SPRITE_SLICE9;
        // In auto mode the size comes from PlayAnimation below. Without textures that call is not
        // made, so the described size is used there in both modes.
        if (manual || resource->m_TexturesCount == 0)
            c->m_Size = Vector3(desc->m_Size.m_X, desc->m_Size.m_Y, 0.0f);
        // Called last because it reads the resource and changes the flags set above. Its result is
        // not used: an unknown default animation is logged, and the sprite is still created.
        if (resource->m_TexturesCount)
            PlayAnimation(c, resource->m_DefaultAnimation, desc->m_Offset, desc->m_PlaybackRate);
        *params.m_UserData = index;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Gives back the one reference held for each override texture set and for the override
    // material, then frees the struct. Entries without a set hold no reference. The pointer is
    // cleared, so a second call does nothing.
    static void ReleaseOverrides(HResourceFactory factory, SpriteComponent* c)
    {
        SpriteOverrides* o = c->m_Overrides;
        if (!o)
            return;
        for (uint32_t i = 0; i < o->m_Textures.Size(); ++i)
        {
            if (o->m_Textures[i].m_TextureSet)
                dmResource::Release(factory, o->m_Textures[i].m_TextureSet);
        }
        if (o->m_Material)
            dmResource::Release(factory, o->m_Material);
        delete o;
        c->m_Overrides = 0;
    }

    static dmGameObject::CreateResult CompSpriteDestroy(const dmGameObject::ComponentDestroyParams& params)
    {
        SpriteWorld* world = (SpriteWorld*)params.m_World;
        const uint32_t index = (uint32_t)*params.m_UserData;
        SpriteComponent* c = &world->m_Components.Get(index);
        // Goes first because returning the callback needs the sprite's URL, which is built from
        // the instance and component index still stored in the slot.
        ReleaseListener(c);
        if (c->m_RenderConstants)
            DestroyRenderConstants(c->m_RenderConstants);
        ReleaseOverrides(world->m_Factory, c);
        FreeMaterialAttribute(world->m_DynamicAttributes, c->m_AttributeIndex);
        world->m_Components.Free(index, true);
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Until this bit is set, both update passes skip the sprite even when it is enabled, so a
    // component can exist for a while without animating.
    static dmGameObject::CreateResult CompSpriteAddToUpdate(const dmGameObject::ComponentAddToUpdateParams& params)
    {
        SpriteWorld* world = (SpriteWorld*)params.m_World;
        world->m_Components.Get((uint32_t)*params.m_UserData).m_Flags |= SPRITE_ADDED_TO_UPDATE;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static void* CompSpriteGet(const dmGameObject::ComponentGetParams& params)
    {
        SpriteWorld* world = (SpriteWorld*)params.m_World;
        return &world->m_Components.Get((uint32_t)*params.m_UserData);
    }

    // Both bits must be present. A disabled sprite is passed over altogether, so its timer stands
    // still and the animation carries on from the same place once it is enabled again.
    static bool IsUpdated(const SpriteComponent& c)
    {
        return (c.m_Flags & (SPRITE_ENABLED | SPRITE_ADDED_TO_UPDATE)) == (SPRITE_ENABLED | SPRITE_ADDED_TO_UPDATE);
    }

    // Vertex and index counts of the frame shown (from the world's frame
    // data): its polygon when trimmed, else the nine-slice grid or the quad.
    static void UpdateDrawCounts(SpriteWorld* world, SpriteComponent* c)
    {
        // The counts are stored in the component so that late update can add them up without
        // looking up frame data. A trimmed polygon takes priority: the slice flag has no effect on
        // the counts of a frame whose data is not a quad.
        c->m_AnimationDataKey = AnimationDataKey(*c);
        const AnimationData* data = GetOrCreateAnimationData(&world->m_AnimationData, *c);
        c->m_IsQuad = data->m_IsQuad;
        const bool slice9 = (c->m_Flags & SPRITE_SLICE9) != 0;
        if (!data->m_IsQuad)
        {
            c->m_VertexCount = (uint16_t)data->m_VertexCount;
            c->m_IndexCount = (uint16_t)data->m_IndexCount;
        }
        else
        {
            c->m_VertexCount = (uint16_t)(slice9 ? SPRITE_SLICE9_VERTEX_COUNT : 4);
            c->m_IndexCount = (uint16_t)(slice9 ? SPRITE_SLICE9_INDEX_COUNT : 6);
        }
        c->m_Flags &= ~SPRITE_ANIM_KEY_DIRTY;
    }

    // Advances each active sprite and settles what it will draw. The order within the loop counts:
    // the animation step may change the frame and set the dirty bit, which the draw counts below
    // then answer, so a frame change reaches late update in the same tick.
    static dmGameObject::UpdateResult CompSpriteUpdate(const dmGameObject::ComponentsUpdateParams& params,
                                                       dmGameObject::ComponentsUpdateResult&)
    {
        SpriteWorld* world = (SpriteWorld*)params.m_World;
        const float dt = params.m_UpdateContext->m_DT;
        EvictAnimationData(&world->m_AnimationData);
        dmArray<SpriteComponent>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            SpriteComponent* c = &components[i];
            if (!IsUpdated(*c))
                continue;
            const bool ended = AdvanceAnimation(c, dt);
            UpdateBatchHash(c);
            if (c->m_Flags & SPRITE_ANIM_KEY_DIRTY)
                UpdateDrawCounts(world, c);
            if (ended)
            {
                // Clearing the bit here is what makes the end a one-time event. It is cleared
                // whether or not anyone listens.
                c->m_Flags &= ~SPRITE_PLAYING;
                // Creation and a finished reply both leave the listener zeroed, so a zero fragment
                // means there is nobody to tell, as with the default animation started at
                // creation.
                if (c->m_Listener.m_Fragment != 0)
                    PostAnimationDone(c);
            }
        }
        world->m_BufferIndex = 0;
        return dmGameObject::UPDATE_RESULT_OK;
    }

    // Builds the world matrices and bounding spheres and totals the vertices and indices. Spheres
    // are stored at the raw position in the pool, not under the index kept as user data, and a
    // skipped sprite's entry is not written.
    static dmGameObject::UpdateResult CompSpriteLateUpdate(const dmGameObject::ComponentsUpdateParams& params,
                                                           dmGameObject::ComponentsUpdateResult&)
    {
        SpriteWorld* world = (SpriteWorld*)params.m_World;
        dmArray<SpriteComponent>& components = world->m_Components.GetRawObjects();
        world->m_BoundingSpheres.SetSize(components.Size());
        uint32_t vertices = 0, indices = 0;
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            SpriteComponent* c = &components[i];
            // A new sprite has counts of 0 until its first update has run UpdateDrawCounts, so it
            // is left out here until then.
            if (!IsUpdated(*c) || !c->m_VertexCount || !c->m_IndexCount)
                continue;
            // T * R * S with the scale applied to the columns.
            Matrix4 local(c->m_Rotation, Vector3(c->m_Position));
            local.setCol0(local.getCol0() * c->m_Scale.getX());
            local.setCol1(local.getCol1() * c->m_Scale.getY());
            local.setCol2(local.getCol2() * c->m_Scale.getZ());
            c->m_World = *dmGameObject::GetWorldMatrix(c->m_Instance) * local;
            // Without subpixels x and y lose their fraction towards zero: 10.7 becomes 10 and
            // -10.7 becomes -10. Depth is left exact, as cutting it could make sprites at 0.1 and
            // 0.2 share one depth.
            if (!world->m_Context->m_Subpixels)
            {
                Vector4 t = c->m_World.getCol3();
                c->m_World.setCol3(Vector4(truncf(t.getX()), truncf(t.getY()), t.getZ(), t.getW()));
            }
            const Vector4 centre = c->m_World * Point3(-c->m_Pivot[0] * c->m_Size.getX(), -c->m_Pivot[1] * c->m_Size.getY(), 0.0f);
            // Half the diagonal in world space, so the scale and rotation of the parent count too.
            // Its squared length goes into w, which saves a square root: an unscaled 60 by 80
            // sprite has the half diagonal (30, 40) and stores 2500, not 50. Readers must compare
            // against squared distances.
            const Vector3 half = 0.5f * (c->m_Size.getX() * c->m_World.getCol0().getXYZ() + c->m_Size.getY() * c->m_World.getCol1().getXYZ());
            world->m_BoundingSpheres[i] = Vector4(centre.getXYZ(), dmVMath::lengthSqr(half));
            vertices += c->m_VertexCount;
            indices += c->m_IndexCount;
        }
        // Compares with the totals of the previous late update, which is why the stored totals are
        // replaced only afterwards. Going from 400 vertices to 404 sets the flag, while dropping
        // to 396 does not.
        if (vertices > world->m_VertexCount || indices > world->m_IndexCount)
            world->m_ReallocBuffers = 1;
        world->m_VertexCount = vertices;
        world->m_IndexCount = indices;
        return dmGameObject::UPDATE_RESULT_OK;
    }

    static SpriteComponent* ComponentOf(void* world, uintptr_t* user_data)
    {
        return &((SpriteWorld*)world)->m_Components.Get((uint32_t)*user_data);
    }

    // Applies one message to the component. Enable and disable are tested before the descriptor
    // because they read no payload. The branches after that check cast m_Data to a message struct,
    // so a message without a descriptor ends there. Unknown ids are ignored and also return OK.
    static dmGameObject::UpdateResult CompSpriteOnMessage(const dmGameObject::ComponentOnMessageParams& params)
    {
        SpriteComponent* c = ComponentOf(params.m_World, params.m_UserData);
        dmMessage::Message* m = params.m_Message;
        if (m->m_Id == MSG_ENABLE)
            c->m_Flags |= SPRITE_ENABLED;
        else if (m->m_Id == MSG_DISABLE)
            c->m_Flags &= ~SPRITE_ENABLED;
        else if (m->m_Descriptor == 0)
            return dmGameObject::UPDATE_RESULT_OK;
        else if (m->m_Id == MSG_PLAY_ANIMATION)
        {
            const dmGameSystemDDF::PlayAnimation* ddf = (const dmGameSystemDDF::PlayAnimation*)m->m_Data;
            if (PlayAnimation(c, ddf->m_Id, ddf->m_Offset, ddf->m_PlaybackRate))
            {
                // The earlier listener is replaced only once the new animation has started, and
                // its callback is returned before the field is overwritten. When the play fails,
                // the new function reference stays with the message.
                ReleaseListener(c);
                c->m_Listener = m->m_Sender;
                c->m_FunctionRef = (int)m->m_UserData2;
                // Taken: the message's destroy callback leaves it alone.
                m->m_UserData2 = 0;
            }
        }
        else if (m->m_Id == MSG_SET_FLIP_HORIZONTAL)
        {
            const bool flip = ((const dmGameSystemDDF::SetFlipHorizontal*)m->m_Data)->m_Flip != 0;
            c->m_Flags = (uint16_t)(flip ? c->m_Flags | SPRITE_FLIP_HORIZONTAL : c->m_Flags & ~SPRITE_FLIP_HORIZONTAL);
        }
        else if (m->m_Id == MSG_SET_FLIP_VERTICAL)
        {
            const bool flip = ((const dmGameSystemDDF::SetFlipVertical*)m->m_Data)->m_Flip != 0;
            c->m_Flags = (uint16_t)(flip ? c->m_Flags | SPRITE_FLIP_VERTICAL : c->m_Flags & ~SPRITE_FLIP_VERTICAL);
        }
        else if (m->m_Id == MSG_RESET_CONSTANT)
        {
            const HashValue64 name = ((const dmGameSystemDDF::ResetConstant*)m->m_Data)->m_NameHash;
            // The batch is marked only if a constant was really cleared. A sprite without
            // constants of its own has nothing to reset.
            if (c->m_RenderConstants && ClearRenderConstant(c->m_RenderConstants, name))
                c->m_Flags |= SPRITE_BATCH_DIRTY;
        }
        else if (m->m_Id == MSG_SET_SCALE)
        {
            const dmGameSystemDDF::SetScale* ddf = (const dmGameSystemDDF::SetScale*)m->m_Data;
            // No dirty flag is needed, since late update rebuilds the world matrix from m_Scale
            // every time.
            c->m_Scale = Vector3(ddf->m_Scale.m_X, ddf->m_Scale.m_Y, ddf->m_Scale.m_Z);
        }
        return dmGameObject::UPDATE_RESULT_OK;
    }

    static void CompSpriteOnReload(const dmGameObject::ComponentOnReloadParams& params)
    {
        SpriteComponent* c = ComponentOf(params.m_World, params.m_UserData);
        c->m_Flags |= SPRITE_BATCH_DIRTY;
        if (c->m_Flags & SPRITE_PLAYING)
            PlayAnimation(c, c->m_CurrentAnimation, c->m_AnimTimer, c->m_PlaybackRate);
    }

    // Turns the internal timer into the cursor a script sees, undoing the mapping in
    // CompSpriteSetProperty. A backward timer of 0.25 reads as 0.75. For ping-pong, 0.25 and 0.75
    // both read as 0.5, since the cursor rises on the way out and falls on the way back.
    static float UserCursor(const SpriteComponent* c)
    {
        const Playback p = GetPlayback(c);
        if (IsBackward(p))
            return 1.0f - c->m_AnimTimer;
        if (IsPingPong(p))
        {
            const float t = 2.0f * c->m_AnimTimer;
            return t > 1.0f ? 2.0f - t : t;
        }
        return c->m_AnimTimer;
    }

    // The description's own value of an attribute.
    static bool GetAttributeOverride(void* user_data, HashValue64 name_hash, const dmGraphics::VertexAttribute** out)
    {
        const SpriteDesc* desc = ((SpriteComponent*)user_data)->m_Resource->m_DDF;
        // 0xFFFFFFFF is the "not found" index. In that case out is left untouched. Otherwise it
        // points into the description, which belongs to the resource and not to the caller.
        const uint32_t i = FindAttributeIndex(desc->m_Attributes.m_Data, desc->m_Attributes.m_ArrayCount, name_hash);
        if (i == 0xFFFFFFFF)
            return false;
        *out = &desc->m_Attributes.m_Data[i];
        return true;
    }

    static bool GetConstantOverride(void* user_data, HashValue64 id, dmRender::HConstant* out)
    {
        SpriteComponent* c = (SpriteComponent*)user_data;
        return c->m_RenderConstants && GetRenderConstant(c->m_RenderConstants, id, out);
    }

    // Creates the constant storage on the first write, so sprites that never change a constant
    // carry none. A rejected write leaves the storage in place, and CompSpriteDestroy frees it.
    // The batch is marked only after a successful write.
    static dmGameObject::PropertyResult SetConstantOverride(void* user_data, HashValue64 id, int32_t value_index,
                                                            const uint32_t* element_index, const dmGameObject::PropertyVar& value)
    {
        SpriteComponent* c = (SpriteComponent*)user_data;
        if (!c->m_RenderConstants)
            c->m_RenderConstants = CreateRenderConstants();
        dmGameObject::PropertyResult r =
            SetRenderConstant(c->m_RenderConstants, GetMaterial(c)->m_Material, id, value_index, element_index, value);
        if (r == dmGameObject::PROPERTY_RESULT_OK)
            c->m_Flags |= SPRITE_BATCH_DIRTY;
        return r;
    }

    // The sampler name hash given as the option key, 0 without one.
    static HashValue64 OptionKey(const dmGameObject::PropertyOptions& options)
    {
        return options.m_OptionsCount && options.m_Options[0].m_HasKey ? options.m_Options[0].m_Key : 0;
    }

    // The texture slot bound to a sampler name (0 when absent or not given).
    static uint32_t SamplerSlot(const SpriteComponent* c, HashValue64 sampler)
    {
        for (uint32_t i = 0; sampler && i < c->m_TextureCount; ++i)
            if (c->m_Resource->m_Textures[i].m_SamplerNameHash == sampler)
                return i;
        return 0;
    }

    // One override entry per sampler of the material, in unit order; texture
    // sets of samplers it still has stay, the others are released.
    static void RebuildOverrideTextures(HResourceFactory factory, SpriteOverrides* o, const MaterialResource* material)
    {
        // The entries are copied out because the array is emptied and refilled in place. Each list
        // built here holds at most MAX_TEXTURE_COUNT entries, so the copy fits.
        SpriteTexture old[MAX_TEXTURE_COUNT];
        const uint32_t old_count = o->m_Textures.Size();
        for (uint32_t i = 0; i < old_count; ++i)
            old[i] = o->m_Textures[i];
        o->m_Textures.SetCapacity(MAX_TEXTURE_COUNT);
        o->m_Textures.SetSize(0);
        for (uint32_t u = 0; u < MAX_TEXTURE_COUNT; ++u)
        {
            if (!material->m_SamplerNames[u])
                continue;
            SpriteTexture entry = {material->m_SamplerNames[u], 0};
            o->m_Textures.Push(entry);
        }
        for (uint32_t i = 0; i < old_count; ++i)
        {
            SpriteTexture* kept = 0;
            // References move with the entries, so a kept set is neither acquired nor released.
            // From {A: set1, B: set2} to a material with samplers B and C the result is {B: set2,
            // C: none}, and set1 is released. A target that is already filled is passed over, so a
            // duplicate name cannot overwrite a set and lose its reference.
            for (uint32_t j = 0; j < o->m_Textures.Size() && !kept; ++j)
                if (o->m_Textures[j].m_SamplerNameHash == old[i].m_SamplerNameHash && !o->m_Textures[j].m_TextureSet)
                    kept = &o->m_Textures[j];
            if (kept)
                kept->m_TextureSet = old[i].m_TextureSet;
            else if (old[i].m_TextureSet)
                dmResource::Release(factory, old[i].m_TextureSet);
        }
    }

    // Sets or replaces the material override. The texture entries are matched to samplers by name,
    // so they are rebuilt whenever a new material is in place. If no material results, they are
    // left as they are and GetMaterial falls back to the resource's.
    static dmGameObject::PropertyResult AddOverrideMaterial(HResourceFactory factory, SpriteComponent* c, const dmGameObject::PropertyVar& v)
    {
        if (!c->m_Overrides)
            c->m_Overrides = new SpriteOverrides();
        const dmGameObject::PropertyResult r =
            SetResourceProperty(factory, v, &MATERIAL_EXT_HASH, 1, (void**)&c->m_Overrides->m_Material);
        if (r == dmGameObject::PROPERTY_RESULT_OK && c->m_Overrides->m_Material)
            RebuildOverrideTextures(factory, c->m_Overrides, c->m_Overrides->m_Material);
        return r;
    }

    // Stores a texture set under a sampler name, or in the first entry when no sampler is given.
    // The first override starts with one empty entry per sampler, and those empty entries keep
    // showing the resource's textures through GetTextureSet.
    static dmGameObject::PropertyResult AddOverrideTextureSet(HResourceFactory factory, SpriteComponent* c, HashValue64 sampler,
                                                              const dmGameObject::PropertyVar& v)
    {
        if (!c->m_Overrides)
        {
            c->m_Overrides = new SpriteOverrides();
            RebuildOverrideTextures(factory, c->m_Overrides, c->m_Resource->m_Material);
        }
        dmArray<SpriteTexture>& textures = c->m_Overrides->m_Textures;
        SpriteTexture* entry = 0;
        for (uint32_t i = 0; sampler && i < textures.Size() && !entry; ++i)
            if (textures[i].m_SamplerNameHash == sampler)
                entry = &textures[i];
        if (sampler && !entry)
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        if (!entry)
        {
            // A material without sampler names leaves the list empty. One unnamed entry is added
            // so that a set given without a sampler still has a place, which is slot 0.
            if (textures.Empty())
            {
                textures.SetCapacity(1);
                SpriteTexture empty = {0, 0};
                textures.Push(empty);
            }
            entry = &textures[0];
        }
        return SetResourceProperty(factory, v, &TEXTURE_SET_EXT_HASH, 1, (void**)&entry->m_TextureSet);
    }

    // Starts from 0, so the first element is used when the options carry no index.
    static int32_t OptionIndex(const dmGameObject::PropertyOptions& options)
    {
        int32_t index = 0;
        dmGameObject::GetPropertyOptionsIndex(&options, 0, &index);
        return index;
    }

    // Tries the component's own properties first, then the constants of the material, then its
    // vertex attributes. A constant or attribute with the same name as one of the sprite's
    // properties is therefore hidden behind it.
    static dmGameObject::PropertyResult CompSpriteGetProperty(const dmGameObject::ComponentGetPropertyParams& params,
                                                              dmGameObject::PropertyDesc& out)
    {
        SpriteComponent* c = ComponentOf(params.m_World, params.m_UserData);
        SpriteWorld* world = (SpriteWorld*)params.m_World;
        const HashValue64 id = params.m_PropertyId;
        if (GetProperty(out, id, c->m_Scale, PROP_SCALE) == dmGameObject::PROPERTY_RESULT_OK)
            return dmGameObject::PROPERTY_RESULT_OK;
        if (GetProperty(out, id, c->m_Size, PROP_SIZE) == dmGameObject::PROPERTY_RESULT_OK)
            return dmGameObject::PROPERTY_RESULT_OK;
        if (GetProperty(out, id, c->m_Slice9, PROP_SLICE) == dmGameObject::PROPERTY_RESULT_OK)
            return dmGameObject::PROPERTY_RESULT_OK;
        if (id == PROP_CURSOR)
            out.m_Variant = dmGameObject::PropertyVar(UserCursor(c));
        else if (id == PROP_PLAYBACK_RATE)
            out.m_Variant = dmGameObject::PropertyVar(c->m_PlaybackRate);
        else if (id == PROP_ANIMATION)
            out.m_Variant = dmGameObject::PropertyVar(c->m_CurrentAnimation);
        else if (id == PROP_FRAME_COUNT)
            out.m_Variant = dmGameObject::PropertyVar((float)c->m_FrameCount);
        else if (id == PROP_MATERIAL)
            return GetResourceProperty(world->m_Factory, GetMaterial(c), out);
        else if (id == PROP_IMAGE)
        {
            TextureSetResource* set = GetTextureSet(c, SamplerSlot(c, OptionKey(params.m_Options)));
            return set ? GetResourceProperty(world->m_Factory, set, out) : dmGameObject::PROPERTY_RESULT_RESOURCE_NOT_FOUND;
        }
        else if (id == PROP_TEXTURE[0])
        {
            TextureSetResource* set = GetTextureSet(c, 0);
            if (!set)
                return dmGameObject::PROPERTY_RESULT_RESOURCE_NOT_FOUND;
            out.m_Variant = dmGameObject::PropertyVar(set->m_TexturePath);
        }
        else
        {
            dmRender::HMaterial material = GetMaterial(c)->m_Material;
            const dmGameObject::PropertyResult r =
                GetMaterialConstant(material, id, OptionIndex(params.m_Options), out, true, GetConstantOverride, c);
            // Only NOT_FOUND moves on to the attributes. Any other outcome, an error included, is
            // the final answer for that name.
            if (r != dmGameObject::PROPERTY_RESULT_NOT_FOUND)
                return r;
            return GetMaterialAttribute(world->m_DynamicAttributes, c->m_AttributeIndex, material, id, out, GetAttributeOverride, c);
        }
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    // Tells whether an id is the whole vector or one of its parts, without reading or writing a
    // value, so that a write can be refused before SetProperty changes anything.
    static bool Names(const PropVector3& p, HashValue64 id)
    {
        return id == p.m_Vector || id == p.m_X || id == p.m_Y || id == p.m_Z || id == p.m_XY;
    }

    static bool Names(const PropVector4& p, HashValue64 id)
    {
        return id == p.m_Vector || id == p.m_X || id == p.m_Y || id == p.m_Z || id == p.m_W;
    }

    // Writes a property, in nearly the same order as the getter. SetProperty answers NOT_FOUND
    // when the id is not its own, and that result alone lets the search go on; a type mismatch,
    // for example, is returned at once.
    static dmGameObject::PropertyResult CompSpriteSetProperty(const dmGameObject::ComponentSetPropertyParams& params)
    {
        SpriteComponent* c = ComponentOf(params.m_World, params.m_UserData);
        SpriteWorld* world = (SpriteWorld*)params.m_World;
        const HashValue64 id = params.m_PropertyId;
        const dmGameObject::PropertyVar& v = params.m_Value;
        dmGameObject::PropertyResult r = SetProperty(id, v, c->m_Scale, PROP_SCALE);
        if (r != dmGameObject::PROPERTY_RESULT_NOT_FOUND)
            return r;
        const bool size_like = Names(PROP_SIZE, id) || Names(PROP_SLICE, id);
        // Tested before the writes below: in auto mode the next frame change would overwrite a
        // size set by hand.
        if (size_like && IsAutoSize(c))
            return dmGameObject::PROPERTY_RESULT_UNSUPPORTED_OPERATION;
        r = SetProperty(id, v, c->m_Size, PROP_SIZE);
        if (r != dmGameObject::PROPERTY_RESULT_NOT_FOUND)
            return r;
        r = SetProperty(id, v, c->m_Slice9, PROP_SLICE);
        if (r != dmGameObject::PROPERTY_RESULT_NOT_FOUND)
        {
            const float sum = c->m_Slice9.getX() + c->m_Slice9.getY() + c->m_Slice9.getZ() + c->m_Slice9.getW();
            c->m_Flags = (uint16_t)(sum != 0.0f ? c->m_Flags | SPRITE_SLICE9 : c->m_Flags & ~SPRITE_SLICE9);
            // Switching nine-slicing on or off changes the vertex count between the grid's and 4,
            // so the counts must be worked out again on the next update.
            c->m_Flags |= SPRITE_ANIM_KEY_DIRTY;
            return r;
        }
        if (id == PROP_CURSOR || id == PROP_PLAYBACK_RATE)
        {
            if (v.m_Type != dmGameObject::PROPERTY_TYPE_NUMBER)
                return dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
            if (id == PROP_PLAYBACK_RATE)
            {
                c->m_PlaybackRate = (float)v.m_Number;
                return dmGameObject::PROPERTY_RESULT_OK;
            }
            // Out-of-range cursors are clamped, not wrapped. For ping-pong the value always lands
            // on the way out: 0.5 becomes timer 0.25. Backward mirrors it, so cursor 0.75 becomes
            // timer 0.25 and reads back as 0.75.
            const float value = Clamp01((float)v.m_Number);
            const Playback p = GetPlayback(c);
            c->m_AnimTimer = IsPingPong(p) ? value * 0.5f : (IsBackward(p) ? 1.0f - value : value);
            // A playing sprite recomputes its frame on each update in any case; this bit is for a
            // stopped one, which would otherwise keep showing the old frame.
            c->m_Flags |= SPRITE_FRAME_DIRTY;
            return dmGameObject::PROPERTY_RESULT_OK;
        }
        if (id == PROP_ANIMATION || id == PROP_FRAME_COUNT)
            return dmGameObject::PROPERTY_RESULT_READ_ONLY;
        if (id == PROP_MATERIAL)
        {
            r = AddOverrideMaterial(world->m_Factory, c, v);
            if (r == dmGameObject::PROPERTY_RESULT_OK)
                c->m_Flags |= SPRITE_BATCH_DIRTY;
            return r;
        }
        if (id == PROP_IMAGE)
        {
            r = AddOverrideTextureSet(world->m_Factory, c, OptionKey(params.m_Options), v);
            if (r != dmGameObject::PROPERTY_RESULT_OK)
                return r;
            c->m_Flags |= SPRITE_BATCH_DIRTY;
            TextureSetResource* set = GetTextureSet(c, 0);
            if (!set)
                return dmGameObject::PROPERTY_RESULT_OK;
            // The stored index and frame count belong to the former set, so the animation is
            // looked up again by id in the new one. If the id is gone, the set's first animation
            // plays instead, and a set with no animations stops the sprite. Testing the id here
            // avoids the error PlayAnimation would log for a missing one.
            if (set->m_AnimationIds.Get(c->m_CurrentAnimation))
                PlayAnimation(c, c->m_CurrentAnimation, UserCursor(c), c->m_PlaybackRate);
            else if (set->m_TextureSet->m_Animations.m_ArrayCount)
                PlayAnimation(c, dmHashString64(set->m_TextureSet->m_Animations.m_Data[0].m_Id), UserCursor(c), c->m_PlaybackRate);
            else
                StopAnimation(c);
            return dmGameObject::PROPERTY_RESULT_OK;
        }
        dmRender::HMaterial material = GetMaterial(c)->m_Material;
        const dmGameObject::PropertyResult constant = SetMaterialConstant(material, id, v, OptionIndex(params.m_Options), SetConstantOverride, c);
        if (constant != dmGameObject::PROPERTY_RESULT_NOT_FOUND)
            return constant;
        // The attribute index is passed by address because the first attribute written may have to
        // give this component a storage entry. CompSpriteDestroy frees that entry.
        return SetMaterialAttribute(world->m_DynamicAttributes, &c->m_AttributeIndex, material, id, v, GetAttributeOverride, c);
    }

    // Connects the functions above to the engine's component callbacks. They rely on the engine's
    // order: a world is created before its components, Create stores the pool index that the
    // per-component calls read back, and Update runs before LateUpdate so that the draw counts are
    // ready to be totalled. Fields not assigned here keep the values the caller gave them.
    void FillSpriteComponentType(dmGameObject::ComponentType* type)
    {
        type->m_NewWorldFunction = CompSpriteNewWorld;
        type->m_DeleteWorldFunction = CompSpriteDeleteWorld;
        type->m_CreateFunction = CompSpriteCreate;
        type->m_DestroyFunction = CompSpriteDestroy;
        type->m_AddToUpdateFunction = CompSpriteAddToUpdate;
        type->m_GetFunction = CompSpriteGet;
        type->m_UpdateFunction = CompSpriteUpdate;
        type->m_LateUpdateFunction = CompSpriteLateUpdate;
        type->m_RenderFunction = CompSpriteRender;
        type->m_OnMessageFunction = CompSpriteOnMessage;
        type->m_OnReloadFunction = CompSpriteOnReload;
        type->m_GetPropertyFunction = CompSpriteGetProperty;
        type->m_SetPropertyFunction = CompSpriteSetProperty;
        type->m_IterProperties = CompSpriteIterProperties;
    }
}
