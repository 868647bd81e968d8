// The gui module's animation and flipbook functions. Main thread.

#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "gui/gui_script_private.h"

namespace dmGui
{
    // Implements the Lua functions that animate node properties, play flipbooks and control
    // particle effects. Arguments are checked first, then whatever must outlive the call is
    // stored: a script callback, a reference to the node value in the scene's context table, or a
    // holder for a custom easing vector. These travel as untyped user data with the animation or
    // particle instance and come back to the completion and release functions, which give them up.
    // Code that registers something therefore has to see it either handed over or released on
    // failure.
    struct CompletionArgs
    {
        Scene* m_Scene;
        int    m_NodeReference;
    };

    // Pushes the very node value the script passed in, fetched by reference, so the callback
    // receives it without a lookup of the node in the scene.
    static void PushCompletionNode(lua_State* L, void* user_data)
    {
        CompletionArgs* args = (CompletionArgs*)user_data;
        PushFromSceneContext(L, args->m_Scene, args->m_NodeReference);
    }

    // Runs the script's callback of a finished animation; releases it and
    // the node value in every case.
    static void LuaAnimationComplete(HScene scene, HNode node, bool finished, void* user_data1, void* user_data2)
    {
        lua_State* L = scene->m_Context->m_LuaState;
        DM_LUA_STACK_CHECK(L, 0);
        dmScript::LuaCallbackInfo* callback = (dmScript::LuaCallbackInfo*)user_data1;
        CompletionArgs args = {scene, (int)(intptr_t)user_data2};
        // A cancelled animation arrives with finished false and skips the call. The releases come
        // after it because PushCompletionNode still needs the reference while the callback is
        // being invoked.
        if (finished && dmScript::IsCallbackValid(callback))
            dmScript::InvokeCallback(callback, PushCompletionNode, &args);
        UnrefInSceneContext(L, scene, args.m_NodeReference);
        dmScript::DestroyCallback(callback);
    }

    // Custom curves live in a holder {vector, copies} in the scene's context
    // table; each animation that carries a copy releases it once.
    static void LuaCurveRelease(dmEasing::Curve* curve)
    {
        Scene* scene = (Scene*)curve->m_UserData1;
        int reference = (int)(intptr_t)curve->m_UserData2;
        lua_State* L = scene->m_Context->m_LuaState;
        DM_LUA_STACK_CHECK(L, 0);
        PushFromSceneContext(L, scene, reference);
        lua_rawgeti(L, -1, 2);
        int copies = (int)lua_tointeger(L, -1) - 1;
        lua_pop(L, 1);
        if (copies <= 0)
        {
            UnrefInSceneContext(L, scene, reference);
        }
        else
        {
            lua_pushinteger(L, copies);
            lua_rawseti(L, -2, 2);
        }
        lua_pop(L, 1);
        // The curve pointed at a vector kept alive by the holder, so the pointer and the user data
        // are cleared along with this copy's claim on it.
        curve->m_Vector = 0;
        curve->m_UserData1 = 0;
        curve->m_UserData2 = 0;
    }

    // Turns the easing argument into a curve. A number must be at least 0 and below
    // TYPE_FLOAT_VECTOR, since that type needs a vector to go with it. Both errors are raised
    // before anything is stored.
    static dmEasing::Curve CheckEasing(lua_State* L, int index, Scene* scene, int copies)
    {
        if (lua_isnumber(L, index))
        {
            lua_Integer type = lua_tointeger(L, index);
            if (type < 0 || type >= dmEasing::TYPE_FLOAT_VECTOR)
                luaL_error(L, "invalid easing constant");
            return dmEasing::Curve((dmEasing::Type)type);
        }
        if (!dmScript::IsVector(L, index))
            luaL_error(L, "easing must be either a easing constant or a vmath.vector");
        dmEasing::Curve curve(dmEasing::TYPE_FLOAT_VECTOR);
        curve.m_Vector = dmScript::CheckVector(L, index);
        // The curve keeps a bare pointer to the vector, which Lua could collect once the script
        // lets go of it. The holder keeps it reachable: slot 1 is the vector, slot 2 the number of
        // copies still to be released.
        lua_newtable(L);
        lua_pushvalue(L, index);
        lua_rawseti(L, -2, 1);
        lua_pushinteger(L, copies);
        lua_rawseti(L, -2, 2);
        curve.m_ReleaseCallback = LuaCurveRelease;
        curve.m_UserData1 = scene;
        curve.m_UserData2 = (void*)(intptr_t)RefInSceneContext(L, scene, -1);
        lua_pop(L, 1);
        return curve;
    }

    // What an animation needs to report its end. A null m_Function means no callback was
    // registered and there is nothing to release.
    struct Completion
    {
        AnimationComplete m_Function;
        void*             m_UserData1;
        void*             m_UserData2;
    };

    // Creates the callback before taking the node reference, so a failure there can return an
    // empty completion with nothing to undo.
    static Completion MakeCompletion(lua_State* L, Scene* scene, int function_index, int node_index)
    {
        Completion c = {0, 0, 0};
        dmScript::LuaCallbackInfo* callback = dmScript::CreateCallback(L, function_index);
        if (!callback)
            return c;
        c.m_Function = LuaAnimationComplete;
        c.m_UserData1 = callback;
        c.m_UserData2 = (void*)(intptr_t)RefInSceneContext(L, scene, node_index);
        return c;
    }

    // For a completion that no animation took over. Once one has, LuaAnimationComplete does this
    // release, and doing both would release the same reference twice.
    static void ReleaseCompletion(lua_State* L, Scene* scene, const Completion& c)
    {
        if (!c.m_Function)
            return;
        UnrefInSceneContext(L, scene, (int)(intptr_t)c.m_UserData2);
        dmScript::DestroyCallback((dmScript::LuaCallbackInfo*)c.m_UserData1);
    }

    // A duration or delay: a finite number within the range of a float.
    static float CheckSeconds(lua_State* L, int index, const char* name)
    {
        const lua_Number seconds = luaL_checknumber(L, index);
        // Written as a negated comparison so that NaN, for which the comparison is false, is
        // refused along with infinities. A value like 1e39 is a valid Lua number but exceeds
        // FLT_MAX and is refused too; negative values pass.
        if (!(fabs(seconds) <= FLT_MAX))
            luaL_error(L, "%s must be a finite number, got %f", name, seconds);
        return (float)seconds;
    }

    // Arguments are node, property, target, easing, duration, delay, callback and playback. A Lua
    // error leaves the function at once, so the argument checks come before the curve holder and
    // the completion are created; otherwise a bad duration would leave those references behind.
    static int LuaAnimate(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        HNode node = LuaCheckNode(L, 1);
        HashValue64 property = dmScript::CheckHashOrString(L, 2);
        if (!HasPropertyHash(scene, node, property))
        {
            char text[128];
            return DM_LUA_ERROR("property '%s' not found", dmScript::GetStringFromHashOrString(L, 2, text, sizeof(text)));
        }
        const PropDesc* desc = GetPropertyDesc(property);
        dmVMath::Vector4 to;
        // A single number fills all four components. A vector3 takes its fourth from the
        // property's current value, so that component does not move. Whatever is not a number,
        // vector3 or quaternion must be a vector4 or raises an error.
        if (lua_isnumber(L, 3))
            to = dmVMath::Vector4((float)lua_tonumber(L, 3));
        else if (dmVMath::Vector3* v3 = dmScript::ToVector3(L, 3))
            to = dmVMath::Vector4(*v3, GetNodePropertyHash(scene, node, property).getW());
        else if (dmVMath::Quat* q = dmScript::ToQuat(L, 3))
            to = dmVMath::Vector4(*q);
        else
            to = *dmScript::CheckVector4(L, 3);
        // Tests just the type this early; CheckEasing checks the range later, when the other
        // arguments have passed.
        if (!lua_isnumber(L, 4) && !dmScript::IsVector(L, 4))
            return DM_LUA_ERROR("easing must be either a easing constant or a vmath.vector");
        float duration = CheckSeconds(L, 5, "duration");
        float delay = 0.0f;
        bool with_callback = false;
        if (lua_isnumber(L, 6))
        {
            delay = CheckSeconds(L, 6, "delay");
            // The callback is looked at only when a delay was given, so a script that wants one
            // without waiting passes 0 as the delay.
            with_callback = lua_isfunction(L, 7);
        }
        else if (!lua_isnone(L, 6))
        {
            // Reached when the sixth argument is present but not a number, so this raises the
            // argument error. An explicit nil counts as present and ends here as well.
            luaL_checknumber(L, 6);
        }
        Playback playback = lua_isnumber(L, 8) ? (Playback)dmScript::CheckInteger<int32_t>(L, 8) : PLAYBACK_ONCE_FORWARD;
        // Animating a whole property uses four copies of the curve, one for each component, while
        // a single component uses one. The holder's count must equal the number of releases: too
        // low would drop the vector early, too high would keep it forever.
        dmEasing::Curve curve = CheckEasing(L, 4, scene, desc->m_Component == PROPERTY_WHOLE ? 4 : 1);
        Completion c = with_callback ? MakeCompletion(L, scene, 7, 1) : Completion{0, 0, 0};
        AnimateNodeHash(scene, node, property, to, curve, playback, duration, delay, c.m_Function, c.m_UserData1, c.m_UserData2);
        return 0;
    }

    static int LuaCancelAnimations(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        HNode node = LuaCheckNode(L, 1);
        HashValue64 property = 0;
        // Without a property, or with nil, the hash stays 0 and goes on as such; a property that
        // is named must exist on the node.
        if (lua_gettop(L) >= 2 && !lua_isnil(L, 2))
        {
            property = dmScript::CheckHashOrString(L, 2);
            if (!HasPropertyHash(scene, node, property))
                return DM_LUA_ERROR("property '%s' not found", dmHashReverseSafe64(property));
        }
        CancelAnimationHash(scene, node, property);
        return 0;
    }

    // The default applies to a missing field alone; a present value that is not a number raises an
    // error. The table index must be absolute, as the field is pushed on top before it is read.
    static float ReadNumberField(lua_State* L, int table, const char* key, float default_value)
    {
        lua_getfield(L, table, key);
        float value = lua_isnil(L, -1) ? default_value : (float)luaL_checknumber(L, -1);
        lua_pop(L, 1);
        return value;
    }

    static int LuaPlayFlipbook(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        float offset = 0.0f, rate = 1.0f;
        if (lua_gettop(L) > 3)
        {
            // Read before the node is resolved: an __index could delete it.
            static const char* const FIELDS[] = {"offset", "playback_rate", 0};
            dmScript::CopyArgumentTable(L, 4, FIELDS);
            // The copy takes the place of argument 4, so the two reads below work on it and not on
            // the script's own table.
            lua_replace(L, 4);
            offset = ReadNumberField(L, 4, "offset", 0.0f);
            rate = ReadNumberField(L, 4, "playback_rate", 1.0f);
        }
        Scene* scene = LuaCheckScene(L);
        HNode node = LuaCheckNode(L, 1);
        HashValue64 animation = dmScript::CheckHashOrString(L, 2);
        Completion c = lua_isfunction(L, 3) ? MakeCompletion(L, scene, 3, 1) : Completion{0, 0, 0};
        // Offset and rate keep their defaults of 0 and 1 when no options table is given, which
        // plays from the start at normal speed.
        Result r = PlayNodeFlipbookAnim(scene, node, animation, offset, rate, c.m_Function, c.m_UserData1, c.m_UserData2);
        if (r != RESULT_OK)
        {
            // The animation was refused, so its completion will not be called and the callback and
            // node reference have to be released here, before the error leaves the function.
            ReleaseCompletion(L, scene, c);
            char anim_text[128];
            // The message needs two reverse lookups; the first name is kept in a local buffer so
            // that it does not depend on the second.
            dmStrlCpy(anim_text, dmHashReverseSafe64(animation), sizeof(anim_text));
            return DM_LUA_ERROR("Animation '%s' invalid for node '%s' (no animation set)", anim_text,
                                dmHashReverseSafe64(GetNodeId(scene, node)));
        }
        return 0;
    }

    static int LuaCancelFlipbook(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        CancelNodeFlipbookAnim(LuaCheckScene(L), node);
        return 0;
    }

    static int LuaGetFlipbook(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        dmScript::PushHash(L, GetNodeFlipbookAnimId(LuaCheckScene(L), node));
        return 1;
    }

    // Resolves argument 1 and raises the given message for a bone, so callers can use the returned
    // handle without testing it again.
    static HNode CheckNotBone(lua_State* L, const char* message)
    {
        HNode node = 0;
        InternalNode* n = LuaCheckNodeInternal(L, 1, &node);
        if (HasFlag(n->m_Node, STATE_IS_BONE))
            luaL_error(L, "%s", message);
        return node;
    }

    static int LuaGetFlipbookCursor(lua_State* L)
    {
        HNode node = CheckNotBone(L, "cannot get cursor for bone");
        lua_pushnumber(L, GetNodeFlipbookCursor(LuaCheckScene(L), node));
        return 1;
    }

    static int LuaSetFlipbookCursor(lua_State* L)
    {
        HNode node = CheckNotBone(L, "cannot set cursor for bone");
        // The number is checked while the arguments are being evaluated, so a bad cursor raises an
        // error before the node is changed.
        SetNodeFlipbookCursor(LuaCheckScene(L), node, (float)luaL_checknumber(L, 2));
        return 0;
    }

    static int LuaGetFlipbookPlaybackRate(lua_State* L)
    {
        HNode node = CheckNotBone(L, "cannot get playback rate for bone");
        lua_pushnumber(L, GetNodeFlipbookPlaybackRate(LuaCheckScene(L), node));
        return 1;
    }

    static int LuaSetFlipbookPlaybackRate(lua_State* L)
    {
        HNode node = CheckNotBone(L, "cannot set playback rate for bone");
        SetNodeFlipbookPlaybackRate(LuaCheckScene(L), node, (float)luaL_checknumber(L, 2));
        return 0;
    }

    // -- Particle effects --

    // Owned by the particle instance once it starts; released with it.
    struct EmitterStateRecord
    {
        dmParticle::EmitterStateChanged m_Function;
        void*                           m_UserData;
        dmScript::LuaCallbackInfo*      m_Callback;
        Scene*                          m_Scene;
        HNode                           m_Node;
    };

    // Lives on the stack of EmitterStateChangedCallback for the length of one callback, joining
    // the lasting record with the values of this state change.
    struct EmitterStateArgs
    {
        EmitterStateRecord* m_Record;
        HashValue64         m_EmitterId;
        int                 m_State;
    };

    static void PushEmitterStateArgs(lua_State* L, void* user_data)
    {
        EmitterStateArgs* args = (EmitterStateArgs*)user_data;
        Scene* scene = args->m_Record->m_Scene;
        HNode node = args->m_Record->m_Node;
        // The effect can outlast its node, so the stored handle is tested on each call. The script
        // gets nil in place of a node that is gone or flagged as deleted, followed by the emitter
        // id and the state.
        if (IsNodeValid(scene, node) && !HasFlag(GetNode(scene, node)->m_Node, STATE_DELETED))
            LuaPushNode(L, scene, node);
        else
            lua_pushnil(L);
        dmScript::PushHash(L, args->m_EmitterId);
        lua_pushinteger(L, args->m_State);
    }

    static void EmitterStateChangedCallback(uint32_t awake_count, HashValue64 emitter_id, dmParticle::EmitterState state, void* user_data)
    {
        EmitterStateRecord* record = (EmitterStateRecord*)user_data;
        if (!record->m_Callback || !dmScript::IsCallbackValid(record->m_Callback))
            return;
        EmitterStateArgs args = {record, emitter_id, (int)state};
        dmScript::InvokeCallback(record->m_Callback, PushEmitterStateArgs, &args);
        // When the last emitter falls asleep the callback has nothing more to report and is
        // dropped. Setting the pointer to null makes later state changes return early and keeps
        // ReleaseEmitterStateRecord from destroying it a second time.
        if (awake_count == 0 && state == dmParticle::EMITTER_STATE_SLEEPING)
        {
            dmScript::DestroyCallback(record->m_Callback);
            record->m_Callback = 0;
        }
    }

    static void ReleaseEmitterStateRecord(void* user_data)
    {
        EmitterStateRecord* record = (EmitterStateRecord*)user_data;
        if (record->m_Callback)
            dmScript::DestroyCallback(record->m_Callback);
        free(record);
    }

    // The optional second argument is a function told of emitter state changes; nil counts as
    // absent. The callback is created before the record is allocated, so its failure leaves no
    // memory to free.
    static int LuaPlayParticlefx(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        HNode node = LuaCheckNode(L, 1);
        EmitterStateRecord* record = 0;
        if (!lua_isnoneornil(L, 2))
        {
            dmScript::LuaCallbackInfo* callback = dmScript::CreateCallback(L, 2);
            if (!callback)
                return DM_LUA_ERROR("Could not create callback for particlefx.");
            record = (EmitterStateRecord*)malloc(sizeof(EmitterStateRecord));
            record->m_Function = EmitterStateChangedCallback;
            record->m_UserData = record;
            record->m_Callback = callback;
            record->m_Scene = scene;
            // The record keeps the handle and not a reference to the Lua value, so it does not
            // keep the node alive; PushEmitterStateArgs checks the handle for that reason.
            record->m_Node = node;
        }
        dmParticle::EmitterStateChangedData data;
        data.m_StateChangedCallback = EmitterStateChangedCallback;
        data.m_UserData = record;
        data.m_ReleaseUserData = ReleaseEmitterStateRecord;
        Result r = PlayNodeParticlefx(scene, node, &data);
        if (r != RESULT_OK)
        {
            // Refused before any instance took the record.
            if (record)
                ReleaseEmitterStateRecord(record);
            // Only a wrong node type is raised as a Lua error. After other failures the record is
            // released and the script continues.
            if (r == RESULT_WRONG_TYPE)
                return DM_LUA_ERROR("Could not play particlefx on non-particlefx node.");
        }
        return 0;
    }

    static int LuaStopParticlefx(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // The options first: reading them may run a finalizer.
        bool clear = false;
        // An explicit nil as second argument counts as given and fails the table check; leaving
        // the argument out keeps clear false.
        if (lua_gettop(L) >= 2)
        {
            luaL_checktype(L, 2, LUA_TTABLE);
            lua_pushnil(L);
            while (lua_next(L, 2))
            {
                // Keys without a text form are ignored.
                if (lua_type(L, -2) == LUA_TSTRING || lua_type(L, -2) == LUA_TNUMBER)
                {
                    // lua_tostring turns a number into a string in place, which would confuse
                    // lua_next if done to the key itself, so a copy is converted. With the copy on
                    // top, the value is at -2.
                    lua_pushvalue(L, -2);
                    const char* key = lua_tostring(L, -1);
                    if (strcmp(key, "clear") == 0)
                        clear = lua_toboolean(L, -2) != 0;
                    else
                        dmLogWarning("Unknown option to gui.stop_particlefx() %s", key);
                    lua_pop(L, 1);
                }
                // Removes the value and leaves the key, which lua_next needs to find the following
                // entry.
                lua_pop(L, 1);
            }
        }
        Scene* scene = LuaCheckScene(L);
        HNode node = LuaCheckNode(L, 1);
        if (StopNodeParticlefx(scene, node, clear) == RESULT_WRONG_TYPE)
            return DM_LUA_ERROR("Could not stop particlefx on GUI node");
        return 0;
    }

    // The two failures get separate messages: an unknown effect is reported by the name or hash
    // the script passed, a node of another type by a fixed text.
    static int LuaSetParticlefx(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        HNode node = LuaCheckNode(L, 1);
        HashValue64 particlefx = dmScript::CheckHashOrString(L, 2);
        Result r = SetNodeParticlefx(LuaCheckScene(L), node, particlefx);
        if (r == RESULT_RESOURCE_NOT_FOUND)
        {
            char name[128];
            return DM_LUA_ERROR("No particle system named: '%s'", dmScript::GetStringFromHashOrString(L, 2, name, sizeof(name)));
        }
        if (r == RESULT_WRONG_TYPE)
            return DM_LUA_ERROR("Can only set particle system on particlefx nodes!");
        return 0;
    }

    // The stack check expects one value more on return, the pushed hash. id starts at 0 and is
    // filled in through the reference parameter.
    static int LuaGetParticlefx(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HNode node = LuaCheckNode(L, 1);
        HashValue64 id = 0;
        if (GetNodeParticlefx(LuaCheckScene(L), node, id) == RESULT_WRONG_TYPE)
            return DM_LUA_ERROR("Can only get particle system on particlefx nodes!");
        dmScript::PushHash(L, id);
        return 1;
    }

    // Maps the names scripts use to the functions above. The closing pair of zeros ends the list
    // for Lua's registration functions, so new entries go before it.
    const luaL_Reg GUI_ANIMATION_FUNCTIONS[] = {
        {"animate", LuaAnimate},
        {"cancel_animations", LuaCancelAnimations},
        {"play_flipbook", LuaPlayFlipbook},
        {"cancel_flipbook", LuaCancelFlipbook},
        {"get_flipbook", LuaGetFlipbook},
        {"get_flipbook_cursor", LuaGetFlipbookCursor},
        {"set_flipbook_cursor", LuaSetFlipbookCursor},
        {"get_flipbook_playback_rate", LuaGetFlipbookPlaybackRate},
        {"set_flipbook_playback_rate", LuaSetFlipbookPlaybackRate},
        {"play_particlefx", LuaPlayParticlefx},
        {"stop_particlefx", LuaStopParticlefx},
        {"set_particlefx", LuaSetParticlefx},
        {"get_particlefx", LuaGetParticlefx},
        {0, 0},
    };
}
