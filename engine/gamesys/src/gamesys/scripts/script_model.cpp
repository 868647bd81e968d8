// The model Lua module: animations with a completion callback or message,
// bone game objects, render constants, meshes, bounds and blend weights.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include <string.h>

// Backs the Lua table "model" with functions that resolve the component in argument 1 and then act
// on it in one of two ways. Most call the CompModel functions directly and return their results as
// Lua values, while cancel and reset_constant post a message to the component. Playing an
// animation allocates a ModelAnimationRecord that travels with the play as user data;
// ScriptModelAnimationCallback later reports completion to a Lua function or to the sender, and
// frees it. Lua errors jump out of the C++ code, so arguments are checked before anything is
// allocated.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "dlib/message.h"
#include "extension/extension.h"
#include "gameobject/gameobject_script.h"
#include "gamesys/components/comp_model.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/model_ddf.h"
#include "gamesys/scripts/script_model.h"
#include "gamesys/sprite_ddf.h"
#include "script/script.h"

namespace dmGameSystem
{
    // Created for one call of play_anim. A null m_Callback selects the message route, in which
    // m_Sender receives the completion.
    struct ModelAnimationRecord
    {
        dmScript::LuaCallbackInfo* m_Callback;
        dmMessage::URL             m_Sender;
    };

    // Frees the Lua callback together with the record. Must run exactly once per record, either
    // from the completion callback or from Model_PlayAnim when the play fails to start.
    static void FreeRecord(ModelAnimationRecord* record)
    {
        if (record->m_Callback)
            dmScript::DestroyCallback(record->m_Callback);
        delete record;
    }

    // Pushes the message id and a table made from the message as arguments for the Lua callback.
    // The user data is the message on the stack of ScriptModelAnimationCallback, so it is valid
    // only during the invocation.
    static void PushAnimationDone(lua_State* L, void* user_data)
    {
        const dmDDF::Descriptor* descriptor = dmModelDDF::ModelAnimationDone::m_DDFDescriptor;
        dmScript::PushHash(L, dmHashString64(descriptor->m_Name));
        dmScript::PushDDF(L, descriptor, (const char*)user_data, false);
    }

    // Called through the component with the completion of its play; an
    // event type outside the rig's (with no record) frees the record unused.
    static void ScriptModelAnimationCallback(void* user_data, dmRig::RigEventType type, void* event_data)
    {
        ModelAnimationRecord* record = (ModelAnimationRecord*)user_data;
        // Without event data there is nothing to report, so the listener is not told and only the
        // record is released.
        if (!event_data)
        {
            FreeRecord(record);
            return;
        }
        const dmRig::RigDoneEventRecord* done = (const dmRig::RigDoneEventRecord*)event_data;
        dmModelDDF::ModelAnimationDone message;
        // The message is filled in for a completion only; the branches below use it under the same
        // condition.
        if (type == dmRig::RIG_EVENT_TYPE_COMPLETED)
        {
            message.m_AnimationId = done->m_AnimationId;
            message.m_Playback = done->m_Playback;
        }
        const dmDDF::Descriptor* descriptor = dmModelDDF::ModelAnimationDone::m_DDFDescriptor;
        if (record->m_Callback)
        {
            // A callback that is no longer valid is skipped silently. It does not fall back to the
            // message route, which is reserved for plays started without a function.
            if (dmScript::IsCallbackValid(record->m_Callback))
            {
                if (type != dmRig::RIG_EVENT_TYPE_COMPLETED)
                {
                    dmLogError("Unknown rig event received (%d).", (int)type);
                }
                else
                {
                    bool set_up = false;
                    // The flag reports whether the callback could be set up, so the log line below
                    // concerns the setup and not the outcome of the script's own code.
                    dmScript::InvokeCallback(record->m_Callback, PushAnimationDone, &message, &set_up);
                    if (!set_up)
                        dmLogError("Failed to setup model animation callback");
                }
            }
        }
        else if (type == dmRig::RIG_EVENT_TYPE_COMPLETED)
        {
            // The message is handed over with its size and its descriptor, which identifies its
            // layout to the receiver. A failed post is only logged, and the record is still freed
            // afterwards.
            if (dmMessage::Post(0, &record->m_Sender, dmHashString64(descriptor->m_Name), 0, (uintptr_t)descriptor, &message,
                                sizeof(message), 0) != dmMessage::MESSAGE_RESULT_OK)
                dmLogError("Could not send animation_done to listener.");
        }
        else
        {
            dmLogError("Unknown rig event received (%d).", (int)type);
        }
        // Ends the life of the record on every path that had event data, so the component must not
        // use this user data again.
        FreeRecord(record);
    }

    // Finds the model named by argument 1, or raises a Lua error if there is none, so callers need
    // no null check. The world is handed out only to callers that ask for it.
    static ModelComponent* CheckModel(lua_State* L, ModelWorld** world = 0)
    {
        void* w = 0;
        void* component = 0;
        dmScript::GetComponentFromLua(L, 1, "modelc", &w, &component, 0);
        if (!component)
        {
            char text[256];
            luaL_error(L, "the component '%s' could not be found", dmScript::GetStringFromHashOrString(L, 1, text, sizeof(text)));
        }
        if (world)
            *world = (ModelWorld*)w;
        return (ModelComponent*)component;
    }

    // A missing field gives the fallback, but a field that is present and not a number raises a
    // Lua error.
    static float OptionNumber(lua_State* L, int table, const char* name, float fallback)
    {
        lua_getfield(L, table, name);
        const float v = lua_isnil(L, -1) ? fallback : (float)luaL_checknumber(L, -1);
        lua_pop(L, 1);
        return v;
    }

    static int Model_PlayAnim(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        CheckGoInstance(L);
        // Everything that can reject the arguments runs before the record is allocated. A Lua
        // error raised after that point would skip FreeRecord and leak it.
        const HashValue64 animation = dmScript::CheckHashOrString(L, 2);
        const int64_t playback = dmScript::CheckIntegerInRange(L, 3, dmRig::PLAYBACK_NONE, dmRig::PLAYBACK_LOOP_PINGPONG);
        dmMessage::URL receiver, sender;
        // The receiver is needed only for the error text below, while the sender is where the
        // completion message goes.
        dmScript::ResolveURL(L, 1, &receiver, &sender);
        float blend = 0.0f, offset = 0.0f, rate = 1.0f;
        // With no options table, or nil in its place, the play uses no blending, starts at offset
        // 0 and runs at normal rate 1.
        if (lua_gettop(L) >= 4 && !lua_isnil(L, 4))
        {
            luaL_checktype(L, 4, LUA_TTABLE);
            blend = OptionNumber(L, 4, "blend_duration", 0.0f);
            offset = OptionNumber(L, 4, "offset", 0.0f);
            rate = OptionNumber(L, 4, "playback_rate", 1.0f);
        }
        ModelWorld* world = 0;
        ModelComponent* component = CheckModel(L, &world);
        ModelAnimationRecord* record = new ModelAnimationRecord();
        // A fifth argument that is not a function is ignored without an error, and completion is
        // then reported by message.
        record->m_Callback = lua_gettop(L) >= 5 && lua_isfunction(L, 5) ? dmScript::CreateCallback(L, 5) : 0;
        record->m_Sender = sender;
        // On success the record passes to the component, which gives it back through
        // ScriptModelAnimationCallback. It must not be touched here after that.
        const dmRig::Result r = CompModelPlayAnimation(world, component, animation, (dmRig::RigPlayback)playback, blend, offset, rate,
                                                       ScriptModelAnimationCallback, record);
        // A play that did not start leaves the record with this function, so it is freed here. The
        // failure is logged and not raised, which lets the script carry on.
        if (r != dmRig::RESULT_OK)
        {
            FreeRecord(record);
            dmLogError("'%s:%s#%s' has no animation named '%s'", dmMessage::GetSocketName(receiver.m_Socket),
                       dmHashReverseSafe64(receiver.m_Path), dmHashReverseSafe64(receiver.m_Fragment), dmHashReverseSafe64(animation));
        }
        return 0;
    }

    // Sends a message to the component in argument 1 on behalf of the calling script. The data is
    // described by its descriptor and byte size, so both must belong to the same message type.
    static void PostToComponent(lua_State* L, const dmDDF::Descriptor* descriptor, const void* data, uint32_t size)
    {
        CheckGoInstance(L);
        dmMessage::URL receiver, sender;
        dmScript::ResolveURL(L, 1, &receiver, &sender);
        // Replaces the sender found by ResolveURL with the URL of the running script instance.
        dmScript::GetURL(L, &sender);
        // The calling game object instance travels along as the message's user data.
        dmMessage::Post(&sender, &receiver, dmHashString64(descriptor->m_Name), (uintptr_t)dmGameObject::GetInstanceFromLua(L),
                        (uintptr_t)descriptor, data, size, 0);
    }

    static int Model_Cancel(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmModelDDF::ModelCancelAnimation message;
        PostToComponent(L, dmModelDDF::ModelCancelAnimation::m_DDFDescriptor, &message, sizeof(message));
        return 0;
    }

    static int Model_ResetConstant(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmGameSystemDDF::ResetConstant message;
        // The constant name is read before posting, so a bad argument raises an error and no
        // message is sent.
        message.m_NameHash = dmScript::CheckHashOrString(L, 2);
        PostToComponent(L, dmGameSystemDDF::ResetConstant::m_DDFDescriptor, &message, sizeof(message));
        return 0;
    }

    // Goes from bone name to bone index through the skeleton, from the index to the game object
    // that follows the bone, and from there to its id. Each step that fails has its own error
    // text.
    static int Model_GetGo(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        CheckGoInstance(L);
        ModelComponent* component = CheckModel(L);
        const HashValue64 bone_id = dmScript::CheckHashOrString(L, 2);
        char text[256];
        // The hash above is used for the lookup; this readable form serves the error messages.
        const char* bone = dmScript::GetStringFromHashOrString(L, 2, text, sizeof(text));
        ModelResource* resource = CompModelGetModelResource(component);
        // A model may lack a resource or a rig scene. The null is carried along, so such a model
        // ends in the same "bone could not be found" error as an unknown name.
        SkeletonResource* skeleton = resource && resource->m_RigScene ? resource->m_RigScene->m_SkeletonRes : 0;
        // Yields a pointer to the index, so bone 0 is distinguishable from a bone that is missing.
        const uint32_t* index = skeleton ? skeleton->m_BoneIndices.Get(bone_id) : 0;
        if (!index)
            return DM_LUA_ERROR("the bone '%s' could not be found", bone);
        dmGameObject::HInstance instance = CompModelGetNodeInstance(component, *index);
        if (!instance)
            return DM_LUA_ERROR("no game object found for the bone '%s'", bone);
        const HashValue64 id = dmGameObject::GetIdentifier(instance);
        // A zero id cannot be used by a script to address the object, so it is an error and not a
        // result.
        if (id == 0)
            return DM_LUA_ERROR("game object contains no identifier for the bone '%s'", bone);
        dmScript::PushHash(L, id);
        return 1;
    }

    // Takes the component from argument 1 and the mesh from argument 2, so it suits only functions
    // with that argument order. It does not return, which is why the callers go on without a
    // return of their own.
    static int MeshError(lua_State* L)
    {
        char url[256], mesh[256];
        return luaL_error(L, "Component %s had no mesh with id %s", dmScript::GetStringFromHashOrString(L, 1, url, sizeof(url)),
                          dmScript::GetStringFromHashOrString(L, 2, mesh, sizeof(mesh)));
    }

    static int Model_SetMeshEnabled(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        CheckGoInstance(L);
        ModelComponent* component = CheckModel(L);
        const HashValue64 mesh = dmScript::CheckHashOrString(L, 2);
        // Demands a real boolean. Without this check a forgotten argument would read as false and
        // disable the mesh.
        luaL_checktype(L, 3, LUA_TBOOLEAN);
        if (!CompModelSetMeshEnabled(component, mesh, lua_toboolean(L, 3) != 0))
            MeshError(L);
        return 0;
    }

    static int Model_GetMeshEnabled(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        CheckGoInstance(L);
        ModelComponent* component = CheckModel(L);
        bool enabled = false;
        // The flag is pushed only if the mesh was found, since MeshError leaves the function.
        if (!CompModelGetMeshEnabled(component, dmScript::CheckHashOrString(L, 2), &enabled))
            MeshError(L);
        lua_pushboolean(L, enabled);
        return 1;
    }

    // Leaves one new table with "min" and "max" on top of the stack, for the caller to return or
    // store.
    static void PushBounds(lua_State* L, const dmVMath::Vector3& min, const dmVMath::Vector3& max)
    {
        lua_createtable(L, 0, 2);
        dmScript::PushVector3(L, min);
        lua_setfield(L, -2, "min");
        dmScript::PushVector3(L, max);
        lua_setfield(L, -2, "max");
    }

    static int Model_GetAABB(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        CheckGoInstance(L);
        dmVMath::Vector3 min, max;
        CompModelGetAABB(CheckModel(L), &min, &max);
        PushBounds(L, min, max);
        return 1;
    }

    static int Model_GetMeshAABB(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        CheckGoInstance(L);
        ModelComponent* component = CheckModel(L);
        // The result is keyed by mesh id and not by index. Meshes that share an id overwrite one
        // another, so the table can have fewer entries than the model has meshes, and a model
        // without meshes gives an empty table.
        lua_newtable(L);
        for (uint32_t i = 0; i < CompModelGetMeshCount(component); ++i)
        {
            uint64_t id = 0;
            dmVMath::Vector3 min, max;
            CompModelGetMeshAABB(component, i, &id, &min, &max);
            dmScript::PushHash(L, id);
            PushBounds(L, min, max);
            // The id lies at -2 and its bounds at -1, so the result table is at -3. Both are
            // popped, which keeps the stack level from one mesh to the next.
            lua_settable(L, -3);
        }
        return 1;
    }

    static int Model_GetBlendWeights(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        CheckGoInstance(L);
        const float* weights = 0;
        uint32_t count = 0;
        // If the component has no weights to give, the script receives an empty table and no
        // error.
        if (!CompModelGetBlendWeights(CheckModel(L), &weights, &count))
            count = 0;
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            // The weights are copied into Lua at once; the array itself is not owned or freed
            // here.
            lua_pushnumber(L, weights[i]);
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    static int Model_SetBlendWeights(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        CheckGoInstance(L);
        ModelComponent* component = CheckModel(L);
        // A missing argument and an explicit nil both mean a reset, whereas an empty table is
        // rejected below. This keeps a table that is empty by accident from resetting the weights.
        if (lua_gettop(L) < 2 || lua_isnil(L, 2))
        {
            CompModelResetBlendWeights(component);
            return 0;
        }
        luaL_checktype(L, 2, LUA_TTABLE);
        const uint32_t n = (uint32_t)lua_objlen(L, 2);
        if (n == 0)
            return DM_LUA_ERROR("blend weights table must not be empty (use model.set_blend_weights without weights or pass nil to reset)");
        // Checked first: a Lua error must not leave a copy behind.
        for (uint32_t i = 1; i <= n; ++i)
        {
            lua_rawgeti(L, 2, (int)i);
            // Compares the type itself, so a string such as "0.5" is refused although Lua could
            // convert it. A hole inside the table reads as nil and is reported with its index.
            const bool number = lua_type(L, -1) == LUA_TNUMBER;
            lua_pop(L, 1);
            if (!number)
                return DM_LUA_ERROR("blend weights must be numbers (bad value at index %d)", (int)i);
        }
        dmArray<float> weights;
        // dmArray does not grow on Push, so the capacity must be set for all n values beforehand.
        weights.SetCapacity(n);
        for (uint32_t i = 1; i <= n; ++i)
        {
            lua_rawgeti(L, 2, (int)i);
            // Needs no check of its own, because the first pass has already confirmed that the
            // value is a number.
            weights.Push((float)lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
        // Passes the array's own storage, which is freed when this function returns.
        CompModelSetBlendWeights(component, weights.Begin(), n);
        return 0;
    }

    static const luaL_Reg MODEL_FUNCTIONS[] = {
        {"play_anim", Model_PlayAnim},
        {"cancel", Model_Cancel},
        {"get_go", Model_GetGo},
        {"reset_constant", Model_ResetConstant},
        {"set_mesh_enabled", Model_SetMeshEnabled},
        {"get_mesh_enabled", Model_GetMeshEnabled},
        {"get_aabb", Model_GetAABB},
        {"get_mesh_aabb", Model_GetMeshAABB},
        {"get_blend_weights", Model_GetBlendWeights},
        {"set_blend_weights", Model_SetBlendWeights},
        {0, 0},
    };

    void ScriptModelRegister(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Leaves the module table on the stack; the pop below removes it to satisfy the stack
        // check.
        luaL_register(L, "model", MODEL_FUNCTIONS);
        lua_pop(L, 1);
    }

    static ExtensionResult ScriptModelInitialize(ExtensionParams* params)
    {
        ScriptModelRegister(params->m_L);
        return EXTENSION_RESULT_OK;
    }

    // Nothing needs undoing, as this module keeps no factory or other state between calls.
    static ExtensionResult ScriptModelFinalize(ExtensionParams*)
    {
        return EXTENSION_RESULT_OK;
    }
}

// Static storage keeps the descriptor's memory in place after ScriptModelExt returns.
static ExtensionDescBuffer g_ScriptModelDesc;

// Registers the two hooks above under the name "ScriptModel". The Lua table appears only when the
// initialize hook runs, not at this call.
void ScriptModelExt()
{
    ExtensionRegister(&g_ScriptModelDesc, sizeof(g_ScriptModelDesc), "ScriptModel", 0, 0, dmGameSystem::ScriptModelInitialize,
                      dmGameSystem::ScriptModelFinalize, 0, 0);
}
