// Playback of a spine model: the tracks, playing and cancelling, the
// animation-state listener and the "spine_animation_done" / "spine_event"
// messages or Lua callbacks they report through.
#define DLIB_LOG_DOMAIN "SPINEEXT"

#include <string.h>

#include <dlib/hash.h>
#include <dlib/log.h>
#include <gamesys/gamesys_script.h>
#include <script/script.h>

// Plays and cancels animations on a component's tracks and reports their events and completions to
// whoever started them. A play fills the track slot, hands the animation to the Spine animation
// state and stores the listener or Lua callback last, because starting the entry clears both. The
// animation state then calls the listener here, which finds the track through the entry's track
// index and either runs the callback or posts a message. Callbacks and state calls can re-enter
// this code and move the track array, so track pointers are fetched again afterwards. A depth
// counter on the component delays destroying callbacks while one is running.
extern "C"
{
#include <lua.h>
}

#include "comp_spine_model.h"
#include "spine_model_groups.h"
#include "spine/Animation.h"
#include "spine/SkeletonData.h"

namespace dmSpine
{
    using dmGameSystemDDF::SpineAnimationDone;
    using dmGameSystemDDF::SpineEvent;

    // Decides two things: whether the Spine entry is started as a loop, and whether the listener
    // reports a completion, which it does just for playbacks that do not loop.
    static bool IsLooping(int32_t playback)
    {
        return playback == SPINE_PLAYBACK_LOOP_FORWARD || playback == SPINE_PLAYBACK_LOOP_BACKWARD ||
               playback == SPINE_PLAYBACK_LOOP_PINGPONG;
    }

    static void ResetTrack(SpineAnimationTrack* track)
    {
        // Array growth does not initialise new elements, so the whole slot is zeroed: no entry, no
        // callback, no listener, play counter 0. The saved time scale is the exception, since
        // restoring a 0 would stop the entry's time.
        memset(track, 0, sizeof(*track));
        track->m_SavedTimeScale = 1.0f;
    }

    // The pointer is detached from the track before anything else, so a second call for the same
    // track finds null and does nothing. That lets play, cancel, dispose and completion all call
    // it without destroying a callback twice.
    void ClearCompletionCallback(SpineModelComponent* component, SpineAnimationTrack* track)
    {
        dmScript::LuaCallbackInfo* callback = track->m_CallbackInfo;
        track->m_CallbackInfo = 0;
        if (!callback)
            return;
        // A depth above 0 means a callback of this component is on the stack, possibly this very
        // one. Destroying it now would pull it away from under its own invocation, so it is queued
        // and InvokeTrackCallback destroys it when the depth returns to 0.
        if (component->m_CallbackInvocationDepth == 0)
        {
            dmScript::DestroyCallback(callback);
            return;
        }
        dmArray<dmScript::LuaCallbackInfo*>& deferred = component->m_CallbacksToDestroy;
        // Push needs free capacity and does not grow the array itself.
        if (deferred.Full())
            deferred.OffsetCapacity(4);
        deferred.Push(callback);
    }

    // Recomputed from all tracks rather than switched per track, because another track may still
    // have a listener. A track counts when it has a live entry and either a callback or a valid
    // listener socket; the scan stops at the first such track.
    void UpdateListenerFlag(SpineModelComponent* component)
    {
        bool listening = false;
        for (uint32_t i = 0; i < component->m_AnimationTracks.Size() && !listening; ++i)
        {
            const SpineAnimationTrack& t = component->m_AnimationTracks[i];
            listening = t.m_AnimationInstance && (t.m_CallbackInfo || dmMessage::IsSocketValid(t.m_Listener.m_Socket));
        }
        if (listening)
            component->m_Flags |= SPINE_FLAG_HAS_LISTENER;
        else
            component->m_Flags &= ~SPINE_FLAG_HAS_LISTENER;
    }

    // Writes back the scales kept in m_SavedTimeScale for every track with an entry, then drops
    // the flag so that the saved values are not applied a second time over newer ones.
    static void RestoreTimeScales(SpineModelComponent* component)
    {
        for (uint32_t i = 0; i < component->m_AnimationTracks.Size(); ++i)
        {
            SpineAnimationTrack& t = component->m_AnimationTracks[i];
            if (t.m_AnimationInstance)
                t.m_AnimationInstance->timeScale = t.m_SavedTimeScale;
        }
        component->m_Flags &= ~SPINE_FLAG_TIME_SCALES_SAVED;
    }

    // The checks come first and return before any state is touched, so a refused play leaves the
    // track's current animation, callback and listener as they were. On success the track has no
    // listener and no callback; a caller that wants one sets it afterwards.
    bool PlayAnimation(SpineModelComponent* component, HashValue64 animation_id, int32_t playback, float blend_duration,
                       float offset, float playback_rate, int32_t track_index, int32_t mix_blend, float alpha)
    {
        SpineSceneResource* scene = GetSpineScene(component);
        const uint32_t* index = scene->m_AnimationNameToIndex.Get(animation_id);
        if (!index)
        {
            dmLogError("No animation '%s' found", dmHashReverseSafe64(animation_id));
            return false;
        }
        const uint32_t animation_count = (uint32_t)scene->m_Skeleton->animationsCount;
        // The name table is separate from the skeleton's animation array, so the index is checked
        // before it is used on that raw array.
        if (*index >= animation_count)
        {
            dmLogError("No animation index %u is too large. Number of animations are %u", *index, animation_count);
            return false;
        }
        // The runtime refuses tracks at and above its cap.
        if (track_index < 0 || track_index >= SP_MAX_TRACKS)
        {
            dmLogError("Invalid track index %d", track_index);
            return false;
        }

        dmArray<SpineAnimationTrack>& tracks = component->m_AnimationTracks;
        const uint32_t t = (uint32_t)track_index;
        // Capacity must exceed the index. With an empty array, playing track 2 reserves 6 slots,
        // and the loop below then creates slots 0, 1 and 2. Slots 0 and 1 stay without an entry,
        // which the other methods treat as nothing playing.
        if (tracks.Capacity() <= t)
            tracks.SetCapacity(t + 4);
        while (tracks.Size() <= t)
        {
            tracks.SetSize(tracks.Size() + 1);
            ResetTrack(&tracks.Back());
        }
        SpineAnimationTrack* track = &tracks[t];
        // Replacing an animation drops its callback without reporting it done. When the play comes
        // from inside that callback, the destruction is deferred.
        ClearCompletionCallback(component, track);
        // Done before the new entry is set, while the tracks still point at the old entries, so
        // the outgoing entry has its own speed back if it is mixed out. Scales of all tracks are
        // restored, though just a play on track 0 triggers it.
        if (t == 0 && (component->m_Flags & SPINE_FLAG_TIME_SCALES_SAVED))
            RestoreTimeScales(component);

        spAnimation* animation = scene->m_Skeleton->animations[*index];
        track->m_AnimationId = animation_id;
        spTrackEntry* entry =
            spAnimationState_setAnimation(component->m_AnimationStateInstance, track_index, animation, IsLooping(playback));
        track = &tracks[t]; // the listener may have run
        track->m_AnimationInstance = entry;
        track->m_Playback = playback;
        // Lets SendAnimationDone tell whether a callback started a new animation on the same track
        // while it ran.
        ++track->m_PlayCounter;
        if (entry)
        {
            entry->reverse = playback == SPINE_PLAYBACK_ONCE_BACKWARD || playback == SPINE_PLAYBACK_LOOP_BACKWARD;
            entry->mixDuration = blend_duration;
            // The offset is clamped to the animation's range. With a start of 0 and an end of 2,
            // an offset of -1 gives 0 and 2.5 gives 2.
            float time = offset < entry->animationStart ? entry->animationStart : offset;
            entry->trackTime = time > entry->animationEnd ? entry->animationEnd : time;
            // Values 0 to 3 pass through; anything else, such as -1 or 4, falls back to replace.
            entry->mixBlend = (spMixBlend)(mix_blend >= 0 && mix_blend < 4 ? mix_blend : dmGameSystemDDF::MIX_BLEND_REPLACE);
            entry->timeScale = playback_rate;
            entry->alpha = alpha;
        }
        track->m_CallbackInfo = 0;
        memset(&track->m_Listener, 0, sizeof(track->m_Listener));
        if (t == 0)
            RestartSoleGroupMaster(component);
        return true;
    }

    bool CompSpineModelPlayAnimation(SpineModelComponent* component, const SpinePlayRecord* play, const dmMessage::URL* sender,
                                     dmScript::LuaCallbackInfo* callback, lua_State*)
    {
        // Tracks are 1-based in the record and 0-based below, so track 1 becomes index 0. Track 0
        // becomes -1, which PlayAnimation refuses.
        const int32_t t = play->m_Track - 1;
        // On failure the callback has not been stored, so it still belongs to the caller.
        if (!PlayAnimation(component, play->m_AnimationId, (int32_t)play->m_Playback, play->m_BlendDuration, play->m_Offset,
                           play->m_PlaybackRate, t, (int32_t)play->m_MixBlend, play->m_Alpha))
            return false;
        // Has to follow PlayAnimation, which creates the slot if needed and clears the listener
        // and callback. The flag is updated last because it depends on both.
        SpineAnimationTrack& track = component->m_AnimationTracks[(uint32_t)t];
        track.m_Listener = *sender;
        track.m_CallbackInfo = callback;
        UpdateListenerFlag(component);
        return true;
    }

    static void CancelTrack(SpineModelComponent* component, uint32_t index)
    {
        if (index >= component->m_AnimationTracks.Size())
            return;
        SpineAnimationTrack* track = &component->m_AnimationTracks[index];
        if (!track->m_AnimationInstance)
            return;
        // Clearing the track notifies the listener, whose dispose case may already have detached
        // the callback and the entry. The steps below repeat that harmlessly and leave the slot
        // empty in either case.
        spAnimationState_clearTrack(component->m_AnimationStateInstance, track->m_AnimationInstance->trackIndex);
        track = &component->m_AnimationTracks[index];
        ClearCompletionCallback(component, track);
        track->m_AnimationInstance = 0;
    }

    // Track 0, negative values other than -1 and tracks past the end cancel nothing, yet the
    // result is still true.
    bool CompSpineModelCancelAnimation(SpineModelComponent* component, const dmGameSystemDDF::SpineCancelAnimation* cancel)
    {
        if (cancel->m_Track == -1)
        {
            for (uint32_t i = 0; i < component->m_AnimationTracks.Size(); ++i)
                CancelTrack(component, i);
            // No track has an entry any more, so the flag can be dropped without a scan.
            component->m_Flags &= ~SPINE_FLAG_HAS_LISTENER;
            return true;
        }
        if (cancel->m_Track > 0)
            CancelTrack(component, (uint32_t)(cancel->m_Track - 1));
        UpdateListenerFlag(component);
        return true;
    }

    // Borrowed pointers for one callback invocation. The struct lives on the stack of
    // RunTrackCallback, which is enough because the arguments are pushed during that call.
    struct TrackEvent
    {
        const dmDDF::Descriptor* m_Descriptor;
        const char* m_Message;
        const dmMessage::URL* m_Sender;
    };

    // Pushes the message id, the message table and the sender URL, in that order, so a callback
    // receives the same values as a script's message handler. The final false tells PushDDF that
    // pointers in the message are real addresses and not offsets.
    static void PushTrackEvent(lua_State* L, void* user_data)
    {
        const TrackEvent* event = (const TrackEvent*)user_data;
        dmScript::PushHash(L, dmHashString64(event->m_Descriptor->m_Name));
        dmScript::PushDDF(L, event->m_Descriptor, event->m_Message, false);
        dmScript::PushURL(L, *event->m_Sender);
    }

    void RunTrackCallback(dmScript::LuaCallbackInfo* callback, const dmDDF::Descriptor* descriptor, const char* message,
                          const dmMessage::URL* sender)
    {
        if (!dmScript::IsCallbackValid(callback))
        {
            dmLogError("Spine models callback is invalid.");
            return;
        }
        TrackEvent event = {descriptor, message, sender};
        // Starts as false so that an invocation which never gets set up is logged.
        bool set_up = false;
        dmScript::InvokeCallback(callback, PushTrackEvent, &event, &set_up);
        if (!set_up)
            dmLogError("Failed to setup spine animation callback");
    }

    // The component's own URL; false (logged) when it cannot be built.
    static bool GetSender(const SpineModelComponent* component, dmMessage::URL* url)
    {
        memset(url, 0, sizeof(*url));
        dmGameObject::HCollection collection = dmGameObject::GetCollection(component->m_Instance);
        url->m_Socket = dmGameObject::GetMessageSocket(collection);
        url->m_Path = dmGameObject::GetIdentifier(component->m_Instance);
        // The socket is tested first, so the component id is not looked up for an invalid one. The
        // id goes into the fragment, which lets a receiver tell apart several models on one game
        // object.
        const bool ok = dmMessage::IsSocketValid(url->m_Socket) &&
                        dmGameObject::GetComponentId(component->m_Instance, component->m_ComponentIndex, &url->m_Fragment) ==
                            dmGameObject::RESULT_OK;
        if (!ok)
            dmLogError("Could not send animation_done to listener because of incomplete component.");
        return ok;
    }

    // Runs the track's callback; deferred destructions happen once no
    // callback of the component runs any more.
    static void InvokeTrackCallback(SpineModelComponent* component, dmScript::LuaCallbackInfo* callback,
                                    const dmDDF::Descriptor* descriptor, const void* message, const dmMessage::URL* sender)
    {
        // Callbacks can nest: if one leads to another on the same component, the depth goes 1, 2,
        // 1, 0. The queue is emptied just at 0, because at 1 the outer callback is still running
        // and may itself be queued.
        ++component->m_CallbackInvocationDepth;
        RunTrackCallback(callback, descriptor, (const char*)message, sender);
        if (--component->m_CallbackInvocationDepth == 0)
        {
            for (uint32_t i = 0; i < component->m_CallbacksToDestroy.Size(); ++i)
                dmScript::DestroyCallback(component->m_CallbacksToDestroy[i]);
            component->m_CallbacksToDestroy.SetSize(0);
        }
    }

    static SpineAnimationTrack* TrackOf(SpineModelComponent* component, const spTrackEntry* entry)
    {
        // The cast turns a negative index into a very large one, so a single comparison rejects
        // both ends.
        const uint32_t index = (uint32_t)entry->trackIndex;
        return index < component->m_AnimationTracks.Size() ? &component->m_AnimationTracks[index] : 0;
    }

    // The entry's track and the component's URL for a report; null when
    // either is missing.
    static SpineAnimationTrack* ReportingTrack(SpineModelComponent* component, const spTrackEntry* entry, dmMessage::URL* sender)
    {
        SpineAnimationTrack* track = TrackOf(component, entry);
        return track && GetSender(component, sender) ? track : 0;
    }

    // Reports through the callback if the track has one, otherwise as a message to the listener. A
    // callback gets this report once and is then released.
    void SendAnimationDone(SpineModelComponent* component, spTrackEntry* entry)
    {
        dmMessage::URL sender;
        SpineAnimationTrack* track = ReportingTrack(component, entry, &sender);
        if (!track)
            return;
        SpineAnimationDone message;
        message.m_AnimationId = dmHashString64(entry->animation->name);
        message.m_Playback = (uint32_t)track->m_Playback;
        message.m_Track = entry->trackIndex + 1;
        const dmDDF::Descriptor* descriptor = SpineAnimationDone::m_DDFDescriptor;
        if (track->m_CallbackInfo)
        {
            // Copied before the call because the track pointer may be stale once the callback
            // returns.
            const uint32_t index = (uint32_t)entry->trackIndex;
            const uint32_t play_counter = track->m_PlayCounter;
            InvokeTrackCallback(component, track->m_CallbackInfo, descriptor, &message, &sender);
            // The callback may have grown, emptied or replayed the tracks.
            if (index >= component->m_AnimationTracks.Size())
                return;
            track = &component->m_AnimationTracks[index];
            // An unchanged counter means the callback did not replay this track, so it is finished
            // with. If the counter went from 3 to 4, the track now holds the new play's callback,
            // which must be kept.
            if (track->m_PlayCounter == play_counter)
                ClearCompletionCallback(component, track);
            return;
        }
        const dmMessage::Result r = dmGameSystem::PostDDF(&sender, &track->m_Listener, descriptor, &message, sizeof(message));
        if (r != dmMessage::MESSAGE_RESULT_OK)
            dmLogError("Could not send animation_done to listener: %d", (int)r);
    }

    void SendSpineEvent(SpineModelComponent* component, spTrackEntry* entry, spEvent* event)
    {
        dmMessage::URL sender;
        SpineAnimationTrack* track = ReportingTrack(component, entry, &sender);
        if (!track)
            return;
        SpineEvent message;
        memset((void*)&message, 0, sizeof(message));
        message.m_EventId = dmHashString64(event->data->name);
        message.m_AnimationId = dmHashString64(entry->animation->name);
        message.m_T = event->time;
        message.m_BlendWeight = 0.0f;
        message.m_Integer = event->intValue;
        message.m_Float = event->floatValue;
        message.m_String = dmHashString64(event->stringValue ? event->stringValue : "");
        message.m_Track = entry->trackIndex + 1;
        // Without a valid listener the event goes to the component's own game object. The zero
        // fragment addresses the object's components in general rather than this model alone.
        dmMessage::URL receiver = track->m_Listener;
        if (!dmMessage::IsSocketValid(receiver.m_Socket))
        {
            receiver = sender;
            receiver.m_Fragment = 0;
        }
        const dmDDF::Descriptor* descriptor = SpineEvent::m_DDFDescriptor;
        if (track->m_CallbackInfo)
        {
            // Unlike on completion, the callback stays attached, since later events and the
            // completion go through it too.
            InvokeTrackCallback(component, track->m_CallbackInfo, descriptor, &message, &sender);
            return;
        }
        const dmMessage::Result r = dmGameSystem::PostDDF(&sender, &receiver, descriptor, &message, sizeof(message));
        if (r != dmMessage::MESSAGE_RESULT_OK)
            dmLogError("Could not send animation event '%s' from animation '%s' to listener: %d", event->data->name,
                       entry->animation->name, (int)r);
    }

    // Relies on the state's user data being the component.
    void SpineEventListener(spAnimationState* state, spEventType type, spTrackEntry* entry, spEvent* event)
    {
        SpineModelComponent* component = (SpineModelComponent*)state->userData;
        switch (type)
        {
        case SP_ANIMATION_EVENT:
            SendSpineEvent(component, entry, event);
            break;
        case SP_ANIMATION_DISPOSE:
        {
            SpineAnimationTrack* track = TrackOf(component, entry);
            // A disposed entry may be an old one while the track already holds its successor.
            // Comparing the pointers keeps the successor's callback and entry; on a match the
            // pointer is cleared because the runtime frees the entry afterwards.
            if (track && track->m_AnimationInstance == entry)
            {
                ClearCompletionCallback(component, track);
                track->m_AnimationInstance = 0;
            }
            break;
        }
        case SP_ANIMATION_COMPLETE:
        {
            SpineAnimationTrack* track = TrackOf(component, entry);
            // An entry with mixingTo set is being faded out in favour of another, so its
            // completion is neither reported nor used to turn it round.
            if (!track || entry->mixingTo)
                break;
            // Read before reporting, because a callback may grow the track array and leave the
            // track pointer stale.
            const int32_t playback = track->m_Playback;
            if (!IsLooping(playback))
                SendAnimationDone(component, entry);
            // Each completed pass flips the direction, so a looping ping-pong runs forward,
            // backward, forward and so on.
            if (playback == SPINE_PLAYBACK_ONCE_PINGPONG || playback == SPINE_PLAYBACK_LOOP_PINGPONG)
                entry->reverse = !entry->reverse;
            break;
        }
        default:
            break;
        }
    }
}
