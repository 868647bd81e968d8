// Render scripts and their instances: loading, the instance's Lua
// protocols, "@render" message dispatch and the frame update.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "dlib/dm_assert.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
#define DLIB_LOG_DOMAIN "RENDER"

#include "render/render_private.h"
#include "script/lua_source_ddf.h"
#include "script/script_type.h"

namespace dmRender
{
    // The order must match RenderScriptFunction, because the name at index i is loaded into
    // m_FunctionReferences[i]: "on_message" stands at 2, the value of
    // RENDER_SCRIPT_FUNCTION_ONMESSAGE.
    const char* RENDER_SCRIPT_FUNCTION_NAMES[MAX_RENDER_SCRIPT_FUNCTION_COUNT] = {"init", "update", "on_message", "on_reload"};

    uint32_t RENDER_SCRIPT_TYPE_HASH = 0;
    uint32_t RENDER_SCRIPT_INSTANCE_TYPE_HASH = 0;

    static const char RENDER_SCRIPT_TYPE_NAME[] = "RenderScript";
    static const char RENDER_SCRIPT_INSTANCE_TYPE_NAME[] = "RenderScriptInstance";
    static const char INSTANCE_ERROR[] =
        "You can only access render.* functions and values from a render script instance (.render_script file)";

    RenderScriptInstance* CheckRenderScriptInstance(lua_State* L)
    {
        // Pushes the current instance, which RunScript sets for the length of a call; the pop
        // below balances it. With no instance or one of another type, the conversion gives null.
        dmScript::GetInstance(L);
        RenderScriptInstance* instance = (RenderScriptInstance*)dmScript::ToUserType(L, -1, RENDER_SCRIPT_INSTANCE_TYPE_HASH);
        lua_pop(L, 1);
        // luaL_error does not return but jumps to the enclosing protected call, so callers can use
        // the result without a null test.
        if (!instance)
            luaL_error(L, INSTANCE_ERROR);
        return instance;
    }

    // Fills in the socket alone and leaves the rest as ResetURL set it, so scripts and instances
    // of one context all report the same URL.
    static dmMessage::URL RenderURL(HRenderContext context)
    {
        dmMessage::URL url;
        dmMessage::ResetURL(&url);
        url.m_Socket = context->m_Socket;
        return url;
    }

    // "RenderScript"

    static bool RenderScript_IsValid(void* object)
    {
        (void)object;
        return true;
    }

    static void RenderScript_GetURL(void* object, dmMessage::URL* url)
    {
        *url = RenderURL(((RenderScript*)object)->m_RenderContext);
    }

    // The zeros stand for callbacks that this type does not provide: the data table, context table
    // and unique id belong to an instance, not to the script it runs.
    static const dmScript::ScriptTypeProtocol RENDER_SCRIPT_PROTOCOL = {
        "RenderScript", 0, 0, 0, RenderScript_IsValid, RenderScript_GetURL, 0, 0,
    };

    // "RenderScriptInstance"

    static int RenderScriptInstance_DataTableRef(void* object)
    {
        return ((RenderScriptInstance*)object)->m_RenderScriptDataReference;
    }

    static int RenderScriptInstance_ContextTableRef(void* object)
    {
        return ((RenderScriptInstance*)object)->m_ContextTableReference;
    }

    static lua_Integer RenderScriptInstance_UniqueScriptId(void* object)
    {
        return (lua_Integer)((RenderScriptInstance*)object)->m_UniqueScriptId;
    }

    static bool RenderScriptInstance_IsValid(void* object)
    {
        return ((RenderScriptInstance*)object)->m_RenderContext != 0;
    }

    static void RenderScriptInstance_GetURL(void* object, dmMessage::URL* url)
    {
        *url = RenderURL(((RenderScriptInstance*)object)->m_RenderContext);
    }

    static const dmScript::ScriptTypeProtocol RENDER_SCRIPT_INSTANCE_PROTOCOL = {
        "RenderScript",
        RenderScriptInstance_DataTableRef,
        RenderScriptInstance_ContextTableRef,
        RenderScriptInstance_UniqueScriptId,
        RenderScriptInstance_IsValid,
        RenderScriptInstance_GetURL,
        0,
        0,
    };

    // Has to run before the first NewRenderScript, which needs the Lua state stored here and finds
    // its metatable under the type name registered here.
    void InitializeRenderScriptContext(HRenderContext render_context, dmGraphics::HContext graphics_context,
                                       dmScript::HContext script_context, uint32_t command_buffer_size)
    {
        (void)graphics_context;
        RenderScriptContext& context = render_context->m_RenderScriptContext;
        context.m_CommandBufferSize = command_buffer_size;
        lua_State* L = dmScript::GetLuaState(script_context);
        context.m_LuaState = L;
        const int top = lua_gettop(L);
        RENDER_SCRIPT_TYPE_HASH = dmScript::RegisterScriptType(L, RENDER_SCRIPT_TYPE_NAME, &RENDER_SCRIPT_PROTOCOL);
        RENDER_SCRIPT_INSTANCE_TYPE_HASH =
            dmScript::RegisterScriptType(L, RENDER_SCRIPT_INSTANCE_TYPE_NAME, &RENDER_SCRIPT_INSTANCE_PROTOCOL);
        RegisterRenderModule(L);
        // The state is shared with the rest of the script system, so registration must leave its
        // stack at the height it had.
        dmAssert(top == lua_gettop(L));
        (void)top;
    }

    // Drops the pointer without closing the state, which belongs to the script context. Scripts
    // and instances must be deleted before this, since their deletion releases registry references
    // through it.
    void FinalizeRenderScriptContext(HRenderContext render_context, dmScript::HContext script_context)
    {
        (void)script_context;
        render_context->m_RenderScriptContext.m_LuaState = 0;
    }

    // Loading

    static void ReleaseFunctions(lua_State* L, RenderScript* script)
    {
        // Each reference is reset once released, so a repeated call releases nothing twice and
        // RunScript skips the functions until a load fills them in again.
        for (uint32_t i = 0; i < MAX_RENDER_SCRIPT_FUNCTION_COUNT; ++i)
        {
            if (script->m_FunctionReferences[i] != LUA_NOREF)
                dmScript::Unref(L, LUA_REGISTRYINDEX, script->m_FunctionReferences[i]);
            script->m_FunctionReferences[i] = LUA_NOREF;
        }
        free(script->m_SourceFileName);
        script->m_SourceFileName = 0;
    }

    static bool LoadRenderScript(lua_State* L, dmLuaDDF::LuaSource* source, RenderScript* script)
    {
        if (!dmScript::LoadScriptFunctions(L, source, script->m_InstanceReference, RENDER_SCRIPT_FUNCTION_NAMES,
                                           MAX_RENDER_SCRIPT_FUNCTION_COUNT, script->m_FunctionReferences))
            return false;
        // Copied because the source belongs to the caller; the fallback keeps strdup from being
        // given null. A failed load returns earlier and so leaves the name null.
        script->m_SourceFileName = strdup(source->m_Filename ? source->m_Filename : "");
        return true;
    }

    HRenderScript NewRenderScript(HRenderContext render_context, dmLuaDDF::LuaSource* source)
    {
        lua_State* L = render_context->m_RenderScriptContext.m_LuaState;
        DM_LUA_STACK_CHECK(L, 0);
        RenderScript* script = (RenderScript*)dmScript::NewUserData(L, sizeof(RenderScript));
        memset((void*)script, 0, sizeof(*script));
        script->m_RenderContext = render_context;
        // Ref pops the value it stores, so a copy is pushed for it and the original stays on the
        // stack for lua_setmetatable. The reference must exist before loading, because
        // LoadScriptFunctions is passed it.
        lua_pushvalue(L, -1);
        script->m_InstanceReference = dmScript::Ref(L, LUA_REGISTRYINDEX);
        luaL_getmetatable(L, RENDER_SCRIPT_TYPE_NAME);
        lua_setmetatable(L, -2);
        lua_pop(L, 1);
        if (LoadRenderScript(L, source, script))
            return script;
        DeleteRenderScript(render_context, script);
        return 0;
    }

    // Keeps the RenderScript and its own reference and swaps just the functions and the name, so
    // instances need no change. The old functions are released before the new source is tried, so
    // a failed reload does not bring them back.
    bool ReloadRenderScript(HRenderContext render_context, HRenderScript render_script, dmLuaDDF::LuaSource* source)
    {
        lua_State* L = render_context->m_RenderScriptContext.m_LuaState;
        ReleaseFunctions(L, render_script);
        return LoadRenderScript(L, source, render_script);
    }

    // Does not free the struct: once the reference is gone Lua may collect it, so the handle is
    // dead afterwards. Instances that still point to the script must be given another one or
    // deleted first.
    void DeleteRenderScript(HRenderContext render_context, HRenderScript render_script)
    {
        lua_State* L = render_context->m_RenderScriptContext.m_LuaState;
        ReleaseFunctions(L, render_script);
        if (render_script->m_InstanceReference != LUA_NOREF)
            dmScript::Unref(L, LUA_REGISTRYINDEX, render_script->m_InstanceReference);
        render_script->m_InstanceReference = LUA_NOREF;
    }

    // Instances

    HRenderScriptInstance NewRenderScriptInstance(HRenderContext render_context, HRenderScript render_script)
    {
        lua_State* L = render_context->m_RenderScriptContext.m_LuaState;
        DM_LUA_STACK_CHECK(L, 0);
        RenderScriptInstance* i = (RenderScriptInstance*)dmScript::NewUserData(L, sizeof(RenderScriptInstance));
        // Userdata is raw memory, so the constructor has to run before the containers below are
        // given a capacity.
        new (i) RenderScriptInstance();
        i->m_RenderContext = render_context;
        i->m_RenderScript = render_script;
        i->m_ScriptWorld = render_context->m_ScriptWorld;
        i->m_UniqueScriptId = dmScript::GenerateUniqueScriptId();
        i->m_CommandBuffer.SetCapacity(render_context->m_RenderScriptContext.m_CommandBufferSize);
        i->m_CommandReferences.SetCapacity(16);
        i->m_RenderResources.SetCapacity(16, 8);
        lua_pushvalue(L, -1);
        i->m_InstanceReference = dmScript::Ref(L, LUA_REGISTRYINDEX);
        dmScript::NewTable(L);
        i->m_RenderScriptDataReference = dmScript::Ref(L, LUA_REGISTRYINDEX);
        dmScript::NewTable(L);
        i->m_ContextTableReference = dmScript::Ref(L, LUA_REGISTRYINDEX);
        luaL_getmetatable(L, RENDER_SCRIPT_INSTANCE_TYPE_NAME);
        lua_setmetatable(L, -2);
        // The world initialises whichever instance is current, so this waits until the metatable
        // and both tables are in place for the protocol callbacks to use.
        dmScript::SetInstance(L);
        dmScript::InitializeInstance(i->m_ScriptWorld);
        // Leaves no instance current, so a later render.* call from elsewhere fails in
        // CheckRenderScriptInstance and does not reach this one.
        lua_pushnil(L);
        dmScript::SetInstance(L);
        return i;
    }

    void ClearCommandBuffer(RenderScriptInstance* instance)
    {
        // Has to come before SetSize(0), which resets the count and frees nothing that a command
        // points to.
        for (uint32_t i = 0; i < instance->m_CommandBuffer.Size(); ++i)
            FreeCommandRecords(&instance->m_CommandBuffer[i]);
        instance->m_CommandBuffer.SetSize(0);
        lua_State* L = instance->m_RenderContext->m_RenderScriptContext.m_LuaState;
        for (uint32_t i = 0; i < instance->m_CommandReferences.Size(); ++i)
            dmScript::Unref(L, LUA_REGISTRYINDEX, instance->m_CommandReferences[i]);
        // Emptied so that the next clear, such as the one that opens each update, does not release
        // the same references again.
        instance->m_CommandReferences.SetSize(0);
    }

    void DeleteRenderScriptInstance(HRenderScriptInstance instance)
    {
        lua_State* L = instance->m_RenderContext->m_RenderScriptContext.m_LuaState;
        DM_LUA_STACK_CHECK(L, 0);
        lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_InstanceReference);
        // FinalizeInstance works on the current instance and needs it whole, so this precedes the
        // releases below.
        dmScript::SetInstance(L);
        dmScript::FinalizeInstance(instance->m_ScriptWorld);
        lua_pushnil(L);
        dmScript::SetInstance(L);
        // Reads the context pointer and both arrays, so it has to run before the destructor and
        // the memset.
        ClearCommandBuffer(instance);
        dmScript::Unref(L, LUA_REGISTRYINDEX, instance->m_InstanceReference);
        dmScript::Unref(L, LUA_REGISTRYINDEX, instance->m_RenderScriptDataReference);
        dmScript::Unref(L, LUA_REGISTRYINDEX, instance->m_ContextTableReference);
        instance->~RenderScriptInstance();
        // Lua code may still hold the userdata; the zeroed context pointer makes it report itself
        // as invalid from now on.
        memset((void*)instance, 0, sizeof(*instance));
        // LUA_NOREF is not 0, so the memset alone would not mark the references as absent.
        instance->m_InstanceReference = LUA_NOREF;
        instance->m_RenderScriptDataReference = LUA_NOREF;
        instance->m_ContextTableReference = LUA_NOREF;
    }

    // Neither retains the new script nor releases the old one, and does not run init; that is left
    // to the caller.
    void SetRenderScriptInstanceRenderScript(HRenderScriptInstance instance, HRenderScript render_script)
    {
        instance->m_RenderScript = render_script;
    }

    void AddRenderScriptInstanceRenderResource(HRenderScriptInstance instance, const char* name, uint64_t value,
                                               RenderResourceType type)
    {
        AddRenderScriptInstanceRenderResource(instance, dmHashString64(name), value, type);
    }

    void AddRenderScriptInstanceRenderResource(HRenderScriptInstance instance, HashValue64 name_hash, uint64_t value,
                                               RenderResourceType type)
    {
        dmHashTable64<RenderResource>& table = instance->m_RenderResources;
        if (table.Full())
        {
            // Doubles the room before the insert. A new instance starts with 16 buckets for 8
            // names, so adding the ninth makes capacity 16 and the call SetCapacity(32, 16). A
            // name already present has its value replaced.
            const uint32_t capacity = table.Capacity() * 2;
            table.SetCapacity(capacity * 2, capacity);
        }
        RenderResource resource = {value, type};
        table.Put(name_hash, resource);
    }

    const RenderResource* GetRenderScriptInstanceRenderResource(HRenderScriptInstance instance, HashValue64 name_hash)
    {
        // Null for an unknown name. The pointer leads into the table, so it holds only until the
        // next add or clear.
        return instance->m_RenderResources.Get(name_hash);
    }

    void ClearRenderScriptInstanceRenderResources(HRenderScriptInstance instance)
    {
        instance->m_RenderResources.Clear();
    }

    // Running the script's functions

    struct RunArguments
    {
        float              m_DT;
        dmMessage::Message* m_Message;
    };

    // Carries the call through the void pointer of PCallPushed. It can live on RunScript's stack
    // because the protected call ends before RunScript returns.
    struct ScriptCall
    {
        HRenderScriptInstance m_Instance;
        RenderScriptFunction m_Function;
        const RunArguments* m_Args;
    };

    // The function, self and its arguments, inside the protected call.
    static int PushScriptCall(lua_State* L, void* user_data)
    {
        ScriptCall* call = (ScriptCall*)user_data;
        // The function goes first, then self. The returned count leaves the function out: 1 for
        // self alone, 2 with the time step, 4 with the three message values. A wrong count would
        // make Lua call the wrong stack slot.
        lua_rawgeti(L, LUA_REGISTRYINDEX, call->m_Instance->m_RenderScript->m_FunctionReferences[call->m_Function]);
        lua_rawgeti(L, LUA_REGISTRYINDEX, call->m_Instance->m_InstanceReference);
        if (call->m_Function == RENDER_SCRIPT_FUNCTION_UPDATE)
        {
            lua_pushnumber(L, call->m_Args->m_DT);
            return 2;
        }
        if (call->m_Function == RENDER_SCRIPT_FUNCTION_ONMESSAGE)
        {
            dmScript::PushMessageArgs(L, call->m_Args->m_Message);
            return 4;
        }
        return 1;
    }

    static RenderScriptResult RunScript(HRenderScriptInstance instance, RenderScriptFunction function, const RunArguments& args)
    {
        HRenderScript script = instance->m_RenderScript;
        // Tested before anything is pushed, so this exit has no stack to restore. A script need
        // not define every function, hence a missing one counts as success.
        if (!script || script->m_FunctionReferences[function] == LUA_NOREF)
            return RENDER_SCRIPT_RESULT_OK;
        lua_State* L = instance->m_RenderContext->m_RenderScriptContext.m_LuaState;
        const int top = lua_gettop(L);
        // SetInstance takes the userdata off the stack and makes it current, which is how render.*
        // functions called by the script find their instance.
        lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_InstanceReference);
        dmScript::SetInstance(L);
        ScriptCall call = {instance, function, &args};
        const RenderScriptResult result =
            dmScript::PCallPushed(L, PushScriptCall, &call, 0) == 0 ? RENDER_SCRIPT_RESULT_OK : RENDER_SCRIPT_RESULT_FAILED;
        // Reached after a failure as well, because PCallPushed reports an error through its return
        // value, so no instance stays current.
        lua_pushnil(L);
        dmScript::SetInstance(L);
        dmAssert(top == lua_gettop(L));
        (void)top;
        return result;
    }

    RenderScriptResult InitRenderScriptInstance(HRenderScriptInstance instance)
    {
        // The empty parentheses zero the arguments, which leaves the message pointer null;
        // PushScriptCall reads neither field for init.
        return RunScript(instance, RENDER_SCRIPT_FUNCTION_INIT, RunArguments());
    }

    RenderScriptResult OnReloadRenderScriptInstance(HRenderScriptInstance instance)
    {
        return RunScript(instance, RENDER_SCRIPT_FUNCTION_ONRELOAD, RunArguments());
    }

    static dmVMath::Point3 ToPoint3(const dmMath::Point3& p) { return dmVMath::Point3(p.m_X, p.m_Y, p.m_Z); }
    static dmVMath::Vector4 ToVector4(const dmMath::Vector4& v) { return dmVMath::Vector4(v.m_X, v.m_Y, v.m_Z, v.m_W); }

    struct DispatchContext
    {
        HRenderScriptInstance m_Instance;
        RenderScriptResult    m_Result;
    };

    static void DispatchCallback(dmMessage::Message* message, void* user_ptr)
    {
        DispatchContext* context = (DispatchContext*)user_ptr;
        HRenderContext render_context = context->m_Instance->m_RenderContext;
        // The address of the descriptor identifies the message type. Two text types, lines and
        // resizing are handled here in C++, and whatever matches none of them goes to the script's
        // on_message.
        const dmDDF::Descriptor* descriptor = (const dmDDF::Descriptor*)message->m_Descriptor;
        const bool draw_text = descriptor == dmRenderDDF::DrawText::m_DDFDescriptor;
        if (draw_text || descriptor == dmRenderDDF::DrawDebugText::m_DDFDescriptor)
        {
            if (!render_context->m_SystemFontMap)
            {
                dmLogWarning("The text can not be rendered since the system font is not set.");
                context->m_Result = RENDER_SCRIPT_RESULT_FAILED;
                return;
            }
            DrawTextParams params;
            if (draw_text)
            {
                const dmRenderDDF::DrawText* m = (const dmRenderDDF::DrawText*)message->m_Data;
                // Points into the message's own data, so params must not be kept beyond this
                // callback.
                params.m_Text = m->m_Text;
                params.m_WorldTransform.setTranslation(dmVMath::Vector3(ToPoint3(m->m_Position)));
                // Text from this message is drawn in a fixed opaque blue, while the debug variant
                // below takes its colour from the message.
                params.m_FaceColor = dmVMath::Vector4(0.0f, 0.0f, 1.0f, 1.0f);
            }
            else
            {
                const dmRenderDDF::DrawDebugText* m = (const dmRenderDDF::DrawDebugText*)message->m_Data;
                params.m_Text = m->m_Text;
                params.m_WorldTransform.setTranslation(dmVMath::Vector3(ToPoint3(m->m_Position)));
                params.m_FaceColor = ToVector4(m->m_Color);
            }
            DrawText(render_context, render_context->m_SystemFontMap, 0, 0, params);
            return;
        }
        if (descriptor == dmRenderDDF::DrawLine::m_DDFDescriptor)
        {
            const dmRenderDDF::DrawLine* m = (const dmRenderDDF::DrawLine*)message->m_Data;
            // The message's one colour is passed for both ends, so the line does not fade along
            // its length.
            Line3D(render_context, ToPoint3(m->m_StartPoint), ToPoint3(m->m_EndPoint), ToVector4(m->m_Color), ToVector4(m->m_Color));
            return;
        }
        if (descriptor == dmRenderDDF::Resize::m_DDFDescriptor)
        {
            const dmRenderDDF::Resize* resize = (const dmRenderDDF::Resize*)message->m_Data;
            dmGraphics::ResizeWindow(render_context->m_GraphicsContext, resize->m_Width, resize->m_Height);
            return;
        }
        RunArguments args;
        args.m_DT = 0.0f;
        args.m_Message = message;
        context->m_Result = RunScript(context->m_Instance, RENDER_SCRIPT_FUNCTION_ONMESSAGE, args);
    }

    RenderScriptResult DispatchRenderScriptInstance(HRenderScriptInstance instance)
    {
        // Starts as OK, and drawing a line or resizing leaves it so. The socket belongs to the
        // context, so with several instances the one that dispatches first receives the waiting
        // messages.
        DispatchContext context = {instance, RENDER_SCRIPT_RESULT_OK};
        dmMessage::Dispatch(instance->m_RenderContext->m_Socket, DispatchCallback, &context);
        return context.m_Result;
    }

    RenderScriptResult UpdateRenderScriptInstance(HRenderScriptInstance instance, float dt)
    {
        // Discards what was recorded since the last update, for example by init or on_message;
        // only commands recorded from here on are executed.
        ClearCommandBuffer(instance);
        // Stands between the clear and the script's update, so a command recorded during this step
        // is kept and runs ahead of those from update.
        dmScript::UpdateScriptWorld(instance->m_ScriptWorld, dt);
        RunArguments args;
        args.m_DT = dt;
        args.m_Message = 0;
        const RenderScriptResult result = RunScript(instance, RENDER_SCRIPT_FUNCTION_UPDATE, args);
        // Does not depend on the result: if update fails halfway, the commands recorded before the
        // error are still executed and the failure is returned afterwards.
        if (instance->m_CommandBuffer.Size() > 0)
            ParseCommands(instance->m_RenderContext, instance->m_CommandBuffer.Begin(), instance->m_CommandBuffer.Size());
        // Has to wait for ParseCommands, which still uses the records and references that are
        // released here.
        ClearCommandBuffer(instance);
        return result;
    }
}
