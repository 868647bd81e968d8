// go.animate and go.cancel_animations. Main thread.

#include "dlib/easing.h"
#include "dlib/hash.h"

#include "gameobject/gameobject_anim.h"
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_props_lua.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/gameobject_script_private.h"

// go.animate and go.cancel_animations.

namespace dmGameObject
{
    // Keeps a custom curve's vector alive while an animation uses it.
    static void ReleaseCurve(dmEasing::Curve* curve)
    {
        // Go_Animate packs both fields: the Lua state goes in m_UserData1 and the registry
        // reference in m_UserData2, cast through intptr_t. The casts here must mirror that
        // packing, or the wrong reference is dropped.
        lua_State* L = (lua_State*)curve->m_UserData1;
        DM_LUA_STACK_CHECK(L, 0);
        dmScript::Unref(L, LUA_REGISTRYINDEX, (int)(intptr_t)curve->m_UserData2);
        // Both fields are cleared once the reference is given up, so the curve no longer carries a
        // number that the registry may hand out again.
        curve->m_UserData1 = 0;
        curve->m_UserData2 = 0;
    }

    // Carries the callback's arguments through the single void pointer of InvokeCallback. It lives
    // on the stack of LuaAnimationStopped, so the pointer must not be kept beyond that call.
    struct StoppedArguments
    {
        dmMessage::URL m_URL;
        uint64_t       m_PropertyId;
    };

    // The push order is the order in which the Lua function receives them: the URL first, then the
    // property id. Swapping the two lines would change the script-facing signature.
    static void PushStoppedArguments(lua_State* L, void* user_data)
    {
        const StoppedArguments* args = (const StoppedArguments*)user_data;
        dmScript::PushURL(L, args->m_URL);
        dmScript::PushHash(L, args->m_PropertyId);
    }

    // The listener Go_Animate registers when the script passed a function; userdata1 is the
    // callback created there. An animation that ends with finished false calls no Lua code but
    // still gives the callback up.
    static void LuaAnimationStopped(HInstance instance, uint64_t component_id, uint64_t property_id, bool finished,
                                    void* userdata1, void* userdata2)
    {
        (void)component_id;
        (void)userdata2;
        dmScript::LuaCallbackInfo* callback = (dmScript::LuaCallbackInfo*)userdata1;
        if (finished && dmScript::IsCallbackValid(callback))
        {
            StoppedArguments args;
            dmMessage::ResetURL(&args.m_URL);
            // The URL is built from the instance as it is now, with its collection's socket and
            // its identifier, so nothing about the target has to be stored with the callback.
            args.m_URL.m_Socket = GetMessageSocket(GetCollection(instance));
            args.m_URL.m_Path = GetIdentifier(instance);
            args.m_PropertyId = property_id;
            dmScript::InvokeCallback(callback, PushStoppedArguments, &args);
        }
        // Runs on each path, also when nothing was invoked, because a callback that Animate kept
        // has no other owner in this file. Returning early above would leak its references.
        dmScript::DestroyCallback(callback);
    }

    // Accepts a plain string or a ready-made hash. The test is lua_type rather than lua_isstring
    // because the latter also accepts numbers, which would then be hashed as text instead of being
    // refused by CheckHash.
    static uint64_t PropertyIdArg(lua_State* L, int index)
    {
        if (lua_type(L, index) == LUA_TSTRING)
            return dmHashString64(lua_tostring(L, index));
        return dmScript::CheckHash(L, index);
    }

    // Formats the URL into the caller's buffer and returns the text for use as a %s argument, so
    // the buffer must stay in scope until luaL_error has formatted its message.
    static const char* TargetText(lua_State* L, const dmMessage::URL& url, char* buffer, uint32_t size)
    {
        (void)L;
        return dmScript::UrlToString(&url, buffer, size);
    }

    // Takes url, property, playback, target value, easing, duration, and optionally a delay and a
    // callback. The work runs in three stages: check the arguments, take the Lua references, then
    // call Animate and give back whatever it did not keep.
    int Go_Animate(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        Collection* collection = 0;
        dmMessage::URL target;
        Instance* instance = ResolveAnimationTarget(L, &collection, &target);
        const uint64_t property_id = PropertyIdArg(L, 2);

        // Read as 64 bits and range checked before the cast to Playback, so a large number is
        // refused rather than narrowed into a valid mode.
        const int64_t playback = dmScript::CheckInteger<int64_t>(L, 3);
        if (playback < 0 || playback >= PLAYBACK_COUNT)
            return luaL_error(L, "invalid playback mode when starting an animation");

        PropertyVar to;
        if (LuaToVar(L, 4, to) != PROPERTY_RESULT_OK)
            return luaL_error(L, "only numerical values can be used as target values for animation");

        // Every argument is checked before the curve and the callback take
        // references, so a raised error leaves nothing behind.
        dmEasing::Curve curve;
        // The number test comes first, so argument 5 is either an easing constant or a vector,
        // never both. Anything else raises in the last branch below.
        const bool vector_curve = !lua_isnumber(L, 5) && dmScript::IsVector(L, 5);
        if (lua_isnumber(L, 5))
        {
            const int64_t type = dmScript::CheckInteger<int64_t>(L, 5);
            // TYPE_FLOAT_VECTOR itself is refused as a number: that type needs m_Vector, which is
            // only filled in when a vector is passed.
            if (type < 0 || type >= dmEasing::TYPE_FLOAT_VECTOR)
                return luaL_error(L, "invalid easing constant");
            curve.m_Type = (uint32_t)type;
        }
        else if (!vector_curve)
        {
            return luaL_error(L, "easing must be either a easing constant or a vmath.vector");
        }
        // Taken before anything is pushed, so it counts the script's own arguments. With six
        // arguments the delay is 0; with eight, argument 7 is the delay and argument 8 the
        // callback, so a callback can only be given together with a delay.
        const int top = lua_gettop(L);
        const float duration = (float)luaL_checknumber(L, 6);
        const float delay = top > 6 ? (float)luaL_checknumber(L, 7) : 0.0f;

        if (vector_curve)
        {
            curve.m_Type = dmEasing::TYPE_FLOAT_VECTOR;
            // This points into memory owned by Lua. The registry reference taken below stops the
            // garbage collector from freeing the vector while the curve is in use. Ref pops the
            // copy pushed for it, which keeps the stack balanced.
            curve.m_Vector = dmScript::CheckVector(L, 5);
            lua_pushvalue(L, 5);
            curve.m_UserData1 = L;
            curve.m_UserData2 = (void*)(intptr_t)dmScript::Ref(L, LUA_REGISTRYINDEX);
            curve.m_ReleaseCallback = ReleaseCurve;
        }
        // Stays 0 when argument 8 is missing or is not a function; Animate then gets no listener
        // either, so the two are always set or left out together.
        dmScript::LuaCallbackInfo* callback = 0;
        if (top > 7 && lua_isfunction(L, 8))
            callback = dmScript::CreateCallback(L, 8);

        // Animate reports here which of the callback and the curve it took over. On failure this
        // decides who must release them: releasing a kept one would free it twice, and skipping
        // one that was not kept would leak it.
        AnimateKept kept;
        const PropertyResult result = Animate(collection->m_Handle, GetInstanceHandle(collection, instance), target.m_Fragment,
                                              property_id, (Playback)playback, to, curve,
                                              callback ? LuaAnimationStopped : 0, duration, delay, callback, 0, &kept);
        if (result == PROPERTY_RESULT_OK)
            return 0;

        // A refused animation may still run (without a listener, or as a
        // composite whose elements did not all fit); what it keeps it
        // releases itself.
        if (callback && !kept.m_Listener)
            dmScript::DestroyCallback(callback);
        // Both releases must come before the switch, since each branch there ends in luaL_error,
        // which jumps out of this function and would skip any later cleanup.
        if (curve.m_ReleaseCallback && !kept.m_Curve)
            curve.m_ReleaseCallback(&curve);
        // A plain stack array, because luaL_error leaves by a jump and a heap buffer would not be
        // freed.
        char text[256];
        switch (result)
        {
        case PROPERTY_RESULT_NOT_FOUND:
            return luaL_error(L, "'%s' does not have any property called '%s'", TargetText(L, target, text, sizeof(text)),
                              dmHashReverseSafe64(property_id));
        case PROPERTY_RESULT_UNSUPPORTED_TYPE:
        case PROPERTY_RESULT_TYPE_MISMATCH:
            return luaL_error(L, "The property '%s' of '%s' has incorrect type %d (errcode: %d)", dmHashReverseSafe64(property_id),
                              TargetText(L, target, text, sizeof(text)), (int)to.m_Type, (int)result);
        case PROPERTY_RESULT_COMP_NOT_FOUND:
            return luaL_error(L, "could not find component '%s' when resolving '%s'", dmHashReverseSafe64(target.m_Fragment),
                              ArgText(L, 1));
        case PROPERTY_RESULT_UNSUPPORTED_OPERATION:
            return luaL_error(L, "Animation of the property '%s' of '%s' is unsupported", dmHashReverseSafe64(property_id),
                              TargetText(L, target, text, sizeof(text)));
        default:
            return luaL_error(L, "go.animate failed with error code %d", (int)result);
        }
    }

    // Resolves the target by the same rules as go.animate. It creates no callback or curve
    // reference, so its error branches have nothing to give back.
    int Go_CancelAnimations(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        Collection* collection = 0;
        dmMessage::URL target;
        Instance* instance = ResolveAnimationTarget(L, &collection, &target);
        // A missing or nil second argument leaves the id at 0, which is handed on as it is; only a
        // real argument goes through PropertyIdArg and can raise for a wrong type.
        uint64_t property_id = 0;
        if (lua_gettop(L) >= 2 && !lua_isnil(L, 2))
            property_id = PropertyIdArg(L, 2);
        const PropertyResult result = CancelAnimations(collection->m_Handle, GetInstanceHandle(collection, instance),
                                                       target.m_Fragment, property_id);
        char text[256];
        switch (result)
        {
        case PROPERTY_RESULT_OK:
            return 0;
        case PROPERTY_RESULT_NOT_FOUND:
            return luaL_error(L, "'%s' does not have any property called '%s'", TargetText(L, target, text, sizeof(text)),
                              dmHashReverseSafe64(property_id));
        case PROPERTY_RESULT_UNSUPPORTED_TYPE:
        case PROPERTY_RESULT_TYPE_MISMATCH:
            return luaL_error(L, "The property '%s' must be of a numerical type", dmHashReverseSafe64(property_id));
        case PROPERTY_RESULT_COMP_NOT_FOUND:
            return luaL_error(L, "could not find component '%s' when resolving '%s'", dmHashReverseSafe64(target.m_Fragment),
                              ArgText(L, 1));
        default:
            return luaL_error(L, "go.cancel_animations failed with error code %d", (int)result);
        }
    }
}
