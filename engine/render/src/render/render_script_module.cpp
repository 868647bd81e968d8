// The "render" Lua module: argument checks, render resources by name, and
// recording of render commands into the running instance's buffer.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
#define DLIB_LOG_DOMAIN "RENDER"

#include "render/render_private.h"

namespace dmRender
{
    using namespace dmVMath;

    // Type hashes that ToUserType and CheckUserType compare against to recognise this module's
    // userdata. They are 0 until RegisterRenderModule fills them in, so that must run before a
    // script can create or pass one of these objects.
    uint32_t RENDER_SCRIPT_CONSTANTBUFFER_TYPE_HASH = 0;
    uint32_t RENDER_SCRIPT_PREDICATE_TYPE_HASH = 0;
    uint32_t RENDER_SCRIPT_CONSTANTBUFFER_ARRAY_TYPE_HASH = 0;

    static const char RENDER_SCRIPT_LIB_NAME[] = "render";
    static const char PREDICATE_TYPE_NAME[] = "RenderScriptPredicate";
    static const char CONSTANT_BUFFER_TYPE_NAME[] = "RenderScriptConstantBuffer";
    static const char CONSTANT_BUFFER_ARRAY_TYPE_NAME[] = "RenderScriptConstantBufferArray";

    typedef dmRenderDDF::MaterialDesc MD;

    // -- Recording --

    static void Record(lua_State* L, RenderScriptInstance* instance, Command command)
    {
        dmArray<Command>& buffer = instance->m_CommandBuffer;
        // The buffer is not grown here, so a script that records too many commands gets an error.
        // Record owns the command from the moment it is called: it either stores it or releases
        // it.
        if (buffer.Full())
        {
            // This must come before luaL_error, which leaves the function without returning.
            // Matrices and frustum options hang off the command as heap pointers, and after the
            // jump nobody would hold them any more.
            FreeCommandRecords(&command);
            luaL_error(L, "Command buffer is full (%d).", (int)buffer.Capacity());
        }
        buffer.Push(command);
    }

    // Keeps the exact bits of a float in a 64-bit command operand, with the upper half zero: 1.0f
    // is stored as 0x3F800000. A plain integer conversion would lose fractions and signs. Whoever
    // runs the command has to copy the low 32 bits back into a float.
    static uint64_t FloatOperand(float value)
    {
        uint32_t bits;
        memcpy(&bits, &value, sizeof(bits));
        return bits;
    }

    static uint32_t CheckEnum(lua_State* L, int index)
    {
        return dmScript::CheckInteger<uint32_t>(L, index);
    }

    // Called before a command's heap operands or pushed constants are made. A full buffer then
    // raises while there is nothing to release, and the later Record call finds the room that was
    // checked here.
    static void CheckRoom(lua_State* L, RenderScriptInstance* instance)
    {
        if (instance->m_CommandBuffer.Full())
            luaL_error(L, "Command buffer is full (%d).", (int)instance->m_CommandBuffer.Capacity());
    }

    // -- Render resources and asset handles --

    static const char* AssetText(dmGraphics::HContext g, uint64_t handle, char* buffer, uint32_t size)
    {
        (void)g;
        // Writes into the caller's buffer and returns it, so the call can stand directly among the
        // arguments of luaL_error. The buffer must live until the message has been formatted, and
        // text that does not fit is cut off.
        dmSnPrintf(buffer, size, "(asset %llu type=%s)", (unsigned long long)handle,
                   dmGraphics::GetAssetTypeLiteral(dmGraphics::GetAssetType(handle)));
        return buffer;
    }

    // Returns a handle that has passed the validity test and, unless type is ASSET_TYPE_NONE, the
    // type test. The text in 'invalid' is used as a format string and must contain exactly one %s,
    // which receives the description of the handle.
    static uint64_t CheckAssetHandle(lua_State* L, int index, dmGraphics::HContext g, dmGraphics::AssetType type, const char* invalid)
    {
        int64_t whole = 0;
        // Script numbers are doubles, so a handle may arrive as a fraction, a negative or a huge
        // value. Those become 0 and go through the validity test like any other handle, which
        // avoids an undefined cast to an integer.
        const uint64_t handle =
            dmScript::ToIntegerInRange(lua_tonumber(L, index), 0, INT64_MAX, &whole) == dmScript::INTEGER_OK ? (uint64_t)whole : 0;
        char text[128];
        if (!dmGraphics::IsAssetHandleValid(g, handle))
            luaL_error(L, invalid, AssetText(g, handle, text, sizeof(text)));
        if (type != dmGraphics::ASSET_TYPE_NONE && dmGraphics::GetAssetType(handle) != type)
            luaL_error(L, "Asset handle '%s' does not have the correct type.", AssetText(g, handle, text, sizeof(text)));
        return handle;
    }

    static RenderResource* FindRenderResource(RenderScriptInstance* instance, HashValue64 name)
    {
        return instance->m_RenderResources.Get(name);
    }

    // Accepts a render target in two forms: a number is an asset handle, as returned by
    // render.render_target, and a hash or string names one of the instance's render resources.
    // Both end as a graphics handle, so callers need not know which form the script used.
    static uint64_t CheckRenderTarget(lua_State* L, int index, RenderScriptInstance* instance)
    {
        dmGraphics::HContext g = instance->m_RenderContext->m_GraphicsContext;
        if (lua_type(L, index) == LUA_TNUMBER)
            return CheckAssetHandle(L, index, g, dmGraphics::ASSET_TYPE_RENDER_TARGET, "Asset handle '%s' is not valid.");
        // lua_type is compared directly because lua_isstring would also accept numbers. Other
        // types, such as nil or a table, stop here with a message about render targets.
        if (!dmScript::IsHash(L, index) && lua_type(L, index) != LUA_TSTRING)
            luaL_error(L, "Invalid render target.");
        const HashValue64 name = dmScript::CheckHashOrString(L, index);
        RenderResource* resource = FindRenderResource(instance, name);
        if (!resource)
            luaL_error(L, "Could not find render target '%s'", dmHashReverseSafe64(name));
        // All kinds of render resource share one name table, so a name that exists may still
        // belong to a material or a compute program. Its m_Resource must not be used as a render
        // target until the type is known.
        if (resource->m_Type != RENDER_RESOURCE_TYPE_RENDER_TARGET)
            luaL_error(L, "Render resource is not a render target");
        return resource->m_Resource;
    }

    static bool IsBufferType(uint32_t type)
    {
        // A buffer type that the graphics layer does not know gives a negative index. Testing the
        // index keeps this check in step with ReadTargetBuffer, which uses the same index to
        // choose an attachment slot.
        return dmGraphics::GetBufferTypeIndex((dmGraphics::BufferType)type) >= 0;
    }

    static dmGraphics::BufferType CheckBufferType(lua_State* L, int index)
    {
        const uint32_t type = CheckEnum(L, index);
        if (!IsBufferType(type))
            luaL_error(L, "Unknown buffer type supplied (%d).", (int)type);
        return (dmGraphics::BufferType)type;
    }

    // -- State --

    static int CheckState(lua_State* L, const char* function)
    {
        const uint32_t state = CheckEnum(L, 1);
        // The accepted states are listed one by one, so a new graphics state stays closed to
        // scripts until it is added here. The function name is passed in only so that enable_state
        // and disable_state can share the check and still name themselves in the error.
        switch (state)
        {
        case dmGraphics::STATE_DEPTH_TEST:
        case dmGraphics::STATE_STENCIL_TEST:
        case dmGraphics::STATE_BLEND:
        case dmGraphics::STATE_CULL_FACE:
        case dmGraphics::STATE_POLYGON_OFFSET_FILL:
            return (int)state;
        default:
            return luaL_error(L, "Invalid state: %s.%s(%d).", RENDER_SCRIPT_LIB_NAME, function, (int)state);
        }
    }

    static int Render_EnableState(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        const int state = CheckState(L, "enable_state");
        Record(L, i, Command(COMMAND_TYPE_ENABLE_STATE, (uint64_t)state));
        return 0;
    }

    static int Render_DisableState(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        const int state = CheckState(L, "disable_state");
        Record(L, i, Command(COMMAND_TYPE_DISABLE_STATE, (uint64_t)state));
        return 0;
    }

    static int Render_SetViewport(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        const int32_t x = dmScript::CheckInteger<int32_t>(L, 1), y = dmScript::CheckInteger<int32_t>(L, 2);
        const int32_t w = dmScript::CheckInteger<int32_t>(L, 3), h = dmScript::CheckInteger<int32_t>(L, 4);
        // Each value goes through uint32_t on its way to 64 bits so that the sign is not extended:
        // x = -1 is stored as 0x00000000FFFFFFFF. Casting the low 32 bits back to int32_t gives -1
        // again.
        Record(L, i, Command(COMMAND_TYPE_SET_VIEWPORT, (uint64_t)(uint32_t)x, (uint64_t)(uint32_t)y, (uint64_t)(uint32_t)w,
                             (uint64_t)(uint32_t)h));
        return 0;
    }

    // Shared by set_view and set_projection. The command holds a pointer to its own heap copy,
    // because the script may change or drop its matrix before the command runs. Once recorded, the
    // copy belongs to the command.
    static int RecordMatrix(lua_State* L, CommandType type)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        const Matrix4* m = dmScript::CheckMatrix4(L, 1);
        // The order matters: the matrix check and the room check can both raise, so they come
        // before malloc. After the allocation only Record can raise, and it frees the command's
        // records first.
        CheckRoom(L, i);
        Matrix4* copy = (Matrix4*)malloc(sizeof(Matrix4));
        *copy = *m;
        Record(L, i, Command(type, (uint64_t)(uintptr_t)copy));
        return 0;
    }

    static int Render_SetView(lua_State* L)       { return RecordMatrix(L, COMMAND_TYPE_SET_VIEW); }
    static int Render_SetProjection(lua_State* L) { return RecordMatrix(L, COMMAND_TYPE_SET_PROJECTION); }

    static int Render_SetBlendFunc(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        const uint32_t s = CheckEnum(L, 1), d = CheckEnum(L, 2);
        // The factors are unsigned, so comparing with the last one is the whole range check. A
        // negative script number does not get this far as a small value, since CheckEnum reads the
        // argument as uint32_t.
        if (s > dmGraphics::BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA || d > dmGraphics::BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA)
            return luaL_error(L, "Invalid blend types: %s.set_blend_func(self, %d, %d)", RENDER_SCRIPT_LIB_NAME, (int)s, (int)d);
        Record(L, i, Command(COMMAND_TYPE_SET_BLEND_FUNC, s, d));
        return 0;
    }

    static int Render_SetBlendFuncSeparate(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        uint32_t f[4];
        for (int k = 0; k < 4; ++k)
        {
            f[k] = CheckEnum(L, k + 1);
            if (f[k] > dmGraphics::BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA)
                return luaL_error(L, "Invalid blend factor in %s.set_blend_func_separate", RENDER_SCRIPT_LIB_NAME);
        }
        Record(L, i, Command(COMMAND_TYPE_SET_BLEND_FUNC_SEPARATE, f[0], f[1], f[2], f[3]));
        return 0;
    }

    static int Render_SetBlendEquationSeparate(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        const uint32_t c = CheckEnum(L, 1), a = CheckEnum(L, 2);
        if (c > dmGraphics::BLEND_EQUATION_MAX || a > dmGraphics::BLEND_EQUATION_MAX)
            return luaL_error(L, "Invalid blend equation in %s.set_blend_equation_separate", RENDER_SCRIPT_LIB_NAME);
        // MIN and MAX are the two highest equations and need a device feature. Support is tested
        // while recording, so the error points at the script line that asked for them. One of the
        // two arguments is enough to require the feature.
        const bool min_max = c >= dmGraphics::BLEND_EQUATION_MIN || a >= dmGraphics::BLEND_EQUATION_MIN;
        if (min_max && !dmGraphics::IsContextFeatureSupported(i->m_RenderContext->m_GraphicsContext,
                                                              dmGraphics::CONTEXT_FEATURE_BLEND_EQUATION_MIN_MAX))
            return luaL_error(L, "Blend equation MIN/MAX is not supported on this device in %s.set_blend_equation_separate",
                              RENDER_SCRIPT_LIB_NAME);
        Record(L, i, Command(COMMAND_TYPE_SET_BLEND_EQUATION_SEPARATE, c, a));
        return 0;
    }

    static int Render_SetColorMask(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        for (int k = 1; k <= 4; ++k)
        {
            // Only real booleans are accepted. In Lua the number 0 counts as true, so letting
            // lua_toboolean judge any value would turn a mask of 0, 0, 0, 0 into all channels
            // enabled.
            if (!lua_isboolean(L, k))
                return luaL_error(L, "Expected booleans but got %s, %s, %s, %s.", luaL_typename(L, 1), luaL_typename(L, 2),
                                  luaL_typename(L, 3), luaL_typename(L, 4));
        }
        Record(L, i, Command(COMMAND_TYPE_SET_COLOR_MASK, lua_toboolean(L, 1) != 0, lua_toboolean(L, 2) != 0,
                             lua_toboolean(L, 3) != 0, lua_toboolean(L, 4) != 0));
        return 0;
    }

    static int Render_SetDepthMask(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        if (!lua_isboolean(L, 1))
            return luaL_error(L, "Expected boolean but got %s.", luaL_typename(L, 1));
        Record(L, i, Command(COMMAND_TYPE_SET_DEPTH_MASK, lua_toboolean(L, 1) != 0));
        return 0;
    }

    static int Render_SetDepthFunc(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        const uint32_t f = CheckEnum(L, 1);
        // COMPARE_FUNC_ALWAYS is the upper limit here as in set_stencil_func. If a comparison is
        // ever added after it, both checks need the new limit.
        if (f > dmGraphics::COMPARE_FUNC_ALWAYS)
            return luaL_error(L, "Invalid depth func: %s.set_depth_func(self, %d)", RENDER_SCRIPT_LIB_NAME, (int)f);
        Record(L, i, Command(COMMAND_TYPE_SET_DEPTH_FUNC, f));
        return 0;
    }

    static int Render_SetStencilMask(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        Record(L, i, Command(COMMAND_TYPE_SET_STENCIL_MASK, dmScript::CheckInteger<uint32_t>(L, 1)));
        return 0;
    }

    static int Render_SetStencilFunc(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        const uint32_t f = CheckEnum(L, 1);
        if (f > dmGraphics::COMPARE_FUNC_ALWAYS)
            return luaL_error(L, "Invalid stencil func: %s.set_stencil_func(self, %d)", RENDER_SCRIPT_LIB_NAME, (int)f);
        const uint32_t ref = dmScript::CheckInteger<uint32_t>(L, 2), mask = dmScript::CheckInteger<uint32_t>(L, 3);
        Record(L, i, Command(COMMAND_TYPE_SET_STENCIL_FUNC, f, ref, mask));
        return 0;
    }

    static int Render_SetStencilOp(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        const uint32_t a = CheckEnum(L, 1), b = CheckEnum(L, 2), c = CheckEnum(L, 3);
        // All three operations are checked before anything is recorded, and the message lists them
        // together so that the wrong one can be seen. They are stored in the order in which the
        // script passed them.
        if (a > dmGraphics::STENCIL_OP_INVERT || b > dmGraphics::STENCIL_OP_INVERT || c > dmGraphics::STENCIL_OP_INVERT)
            return luaL_error(L, "Invalid stencil ops: %s.set_stencil_op(self, %d, %d, %d)", RENDER_SCRIPT_LIB_NAME, (int)a, (int)b, (int)c);
        Record(L, i, Command(COMMAND_TYPE_SET_STENCIL_OP, a, b, c));
        return 0;
    }

    static int Render_SetCullFace(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        const uint32_t f = CheckEnum(L, 1);
        if (f > dmGraphics::FACE_TYPE_FRONT_AND_BACK)
            return luaL_error(L, "Invalid face types: %s.set_cull_face(self, %d)", RENDER_SCRIPT_LIB_NAME, (int)f);
        Record(L, i, Command(COMMAND_TYPE_SET_CULL_FACE, f));
        return 0;
    }

    static int Render_SetPolygonOffset(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        const float factor = (float)luaL_checknumber(L, 1), units = (float)luaL_checknumber(L, 2);
        // Factor and units are often negative or fractional. FloatOperand keeps them intact, where
        // a direct conversion to the 64-bit operand would turn 0.5 into 0.
        Record(L, i, Command(COMMAND_TYPE_SET_POLYGON_OFFSET, FloatOperand(factor), FloatOperand(units)));
        return 0;
    }

    // A colour channel as a byte, clamped to 0..1 first: a script or a
    // setting may pass any number.
    static uint32_t ColorByte(float channel)
    {
        // The product is cut off, not rounded: 0.5 gives 127.5 and is stored as 127, while 1.0
        // gives 255. Clamping first keeps each result within 8 bits, so a channel cannot spill
        // into its neighbour when Render_Clear packs them.
        return (uint32_t)((channel < 0.0f ? 0.0f : (channel > 1.0f ? 1.0f : channel)) * 255.0f);
    }

    static int Render_Clear(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        luaL_checktype(L, 1, LUA_TTABLE);
        uint32_t mask = 0, color = 0, stencil = 0;
        float depth = 0.0f;
        lua_pushnil(L);
        // Each entry maps a buffer type to its clear value, and lua_next visits them in no fixed
        // order. The values therefore go into separate variables, and one command is recorded
        // after the loop.
        while (lua_next(L, 1))
        {
            const uint32_t type =
                lua_type(L, -2) == LUA_TNUMBER ? (uint32_t)dmScript::CheckIntegerInRange(L, -2, 0, UINT32_MAX, "buffer type") : 0;
            // Exactly one buffer bit is allowed per key. Two bits joined in one key match none of
            // the three constants and raise, which also guarantees that the final else branch
            // below can only be the stencil buffer.
            if (lua_type(L, -2) != LUA_TNUMBER ||
                (type != dmGraphics::BUFFER_TYPE_COLOR0_BIT && type != dmGraphics::BUFFER_TYPE_DEPTH_BIT &&
                 type != dmGraphics::BUFFER_TYPE_STENCIL_BIT))
                return luaL_error(L, "Unknown buffer type supplied to %s.clear.", RENDER_SCRIPT_LIB_NAME);
            mask |= type;
            if (type == dmGraphics::BUFFER_TYPE_COLOR0_BIT)
            {
                const Vector4* c = dmScript::CheckVector4(L, -1);
                // Red is in the lowest byte and alpha in the highest. The vector (1, 0.5, 0, 1)
                // gives the bytes 255, 127, 0 and 255, which pack to 0xFF007FFF.
                color = ColorByte(c->getX()) | ColorByte(c->getY()) << 8 | ColorByte(c->getZ()) << 16 | ColorByte(c->getW()) << 24;
            }
            else if (type == dmGraphics::BUFFER_TYPE_DEPTH_BIT)
            {
                depth = (float)luaL_checknumber(L, -1);
            }
            else
            {
                stencil = dmScript::CheckInteger<uint32_t>(L, -1, "stencil");
            }
            lua_pop(L, 1);
        }
        // The mask tells which of the values count: a buffer left out of the table keeps its 0
        // here, but its bit is not set. An empty table records a clear with mask 0.
        Record(L, i, Command(COMMAND_TYPE_CLEAR, mask, color, FloatOperand(depth), stencil));
        return 0;
    }

    // -- Predicates and constant buffers --

    static HPredicate* CheckPredicateArg(lua_State* L, int index)
    {
        // Points at the handle inside the userdata, not at the predicate itself. A value of
        // another type gives null, which Render_Draw reports as an error and Predicate_gc skips.
        return (HPredicate*)dmScript::ToUserType(L, index, RENDER_SCRIPT_PREDICATE_TYPE_HASH);
    }

    // The userdata behind render.constant_buffer. It owns m_Buffer, which ConstantBuffer_gc
    // deletes when Lua collects the object. Lua code reads and writes constants on it by name
    // through the __index and __newindex metamethods.
    struct ConstantBufferObject
    {
        HNamedConstantBuffer m_Buffer;
    };

    // What a script gets when it reads an array constant, so that buffer.name[2] can reach one
    // element. It stores no values: each access looks the name up in the buffer again. It borrows
    // m_Buffer and relies on its Lua environment to keep the owner alive.
    struct ConstantArrayProxy
    {
        HNamedConstantBuffer m_Buffer;
        HashValue64          m_NameHash;
    };

    static ConstantBufferObject* ToConstantBuffer(lua_State* L, int index)
    {
        return (ConstantBufferObject*)dmScript::ToUserType(L, index, RENDER_SCRIPT_CONSTANTBUFFER_TYPE_HASH);
    }

    // Reads frustum and frustum_planes of an options table; null without a
    // frustum.
    static FrustumOptions* ReadFrustumOptions(lua_State* L, int options)
    {
        // The options index must be absolute, as it is for both callers, because the values pushed
        // here would shift a relative one.
        lua_getfield(L, options, "frustum");
        FrustumOptions* frustum = 0;
        if (!lua_isnil(L, -1))
        {
            const Matrix4* m = dmScript::CheckMatrix4(L, -1);
            lua_getfield(L, options, "frustum_planes");
            const lua_Number planes = lua_isnil(L, -1) ? (lua_Number)FRUSTUM_PLANES_SIDES : luaL_checknumber(L, -1);
            // The number is compared before it is cast, so a fraction cannot be cut down to a
            // valid constant. Without the option, the side planes are used.
            if (planes != FRUSTUM_PLANES_SIDES && planes != FRUSTUM_PLANES_ALL)
                luaL_error(L, "Invalid frustum_planes %f: must be render.FRUSTUM_PLANES_SIDES or render.FRUSTUM_PLANES_ALL", planes);
            lua_pop(L, 1);
            // Allocated only after the last check that can raise, so a bad option leaves nothing
            // behind. The matrix pointer is still good at this point because its Lua value stays
            // on the stack until the pop below. The command that receives the result owns it.
            frustum = (FrustumOptions*)malloc(sizeof(FrustumOptions));
            frustum->m_Matrix = *m;
            frustum->m_NumPlanes = (uint32_t)planes;
        }
        lua_pop(L, 1);
        return frustum;
    }

    // Records a draw of the entities matching a predicate. Arguments are checked first, then the
    // room in the buffer, and only then are the frustum, the predicate reference and the constants
    // created, since each of those would need undoing if a later check failed.
    static int Render_Draw(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        if (!lua_isuserdata(L, 1))
            return luaL_error(L, "No render predicate specified.");
        HPredicate* predicate = CheckPredicateArg(L, 1);
        if (!predicate)
            return luaL_error(L, "Expected a render predicate (acquired from the render.predicate function)");
        const int options_type = lua_type(L, 2);
        if (options_type != LUA_TNONE && options_type != LUA_TNIL && options_type != LUA_TTABLE)
            return luaL_error(L, "Invalid argument #2 type. Should be table or nil");

        HNamedConstantBuffer constants = 0;
        uint32_t sort_order = 0;
        if (options_type == LUA_TTABLE)
        {
            // The options are read while there is still nothing to release, so any of them may
            // raise. The buffer pointer stays usable after the pop because the options table,
            // still on the stack, refers to the object that owns it.
            lua_getfield(L, 2, "constants");
            if (!lua_isnil(L, -1))
            {
                ConstantBufferObject* cb = ToConstantBuffer(L, -1);
                if (!cb)
                    return luaL_error(L, "Expected a constant buffer (acquired from a render.* function)");
                constants = cb->m_Buffer;
            }
            lua_pop(L, 1);
            lua_getfield(L, 2, "sort_order");
            if (!lua_isnil(L, -1))
                sort_order = dmScript::CheckInteger<uint32_t>(L, -1, "sort_order");
            lua_pop(L, 1);
        }
        CheckRoom(L, i);
        FrustumOptions* frustum = options_type == LUA_TTABLE ? ReadFrustumOptions(L, 2) : 0;
        // The predicate stays referenced until the command has run.
        if (i->m_CommandReferences.Full())
            i->m_CommandReferences.OffsetCapacity(16);
        // A copy is pushed because Ref takes its value from the top of the stack. The reference
        // keeps Predicate_gc from deleting the predicate while the command still holds its raw
        // pointer, even if the script drops its last variable right after the call.
        lua_pushvalue(L, 1);
        i->m_CommandReferences.Push(dmScript::Ref(L, LUA_REGISTRYINDEX));
        // The command carries the buffer returned here, not the script's own, which the script may
        // change or lose before the command runs. Without a constants option, null is passed in.
        HNamedConstantBuffer frozen = PushRenderConstants(i->m_RenderContext, constants);
        Record(L, i, Command(COMMAND_TYPE_DRAW, (uint64_t)(uintptr_t)*predicate, (uint64_t)(uintptr_t)frozen,
                             (uint64_t)(uintptr_t)frustum, sort_order));
        return 0;
    }

    static int Render_DrawDebug3d(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        CheckRoom(L, i);
        // Without a table, or with a table that has no frustum field, the operand is null. The
        // room check above comes first because ReadFrustumOptions can allocate.
        FrustumOptions* frustum = lua_istable(L, 1) ? ReadFrustumOptions(L, 1) : 0;
        Record(L, i, Command(COMMAND_TYPE_DRAW_DEBUG3D, (uint64_t)(uintptr_t)frustum));
        return 0;
    }

    static int Render_Predicate(lua_State* L)
    {
        CheckRenderScriptInstance(L);
        luaL_checktype(L, 1, LUA_TTABLE);
        HPredicate predicate = NewPredicate();
        lua_pushnil(L);
        while (lua_next(L, 1))
        {
            const HashValue64 tag = dmScript::CheckHashOrString(L, -1);
            // A tag that cannot be added is logged and left out, and the loop goes on. The script
            // still gets a predicate, made from the tags that were accepted.
            if (AddPredicateTag(predicate, tag) != RESULT_OK)
                dmLogWarning("Unable to add predicate tag. Max number of tags (%i) reached?", (int)MAX_PREDICATE_TAG_COUNT);
            lua_pop(L, 1);
        }
        // The userdata is only a cell for the handle. Its metatable gives it the type that
        // CheckPredicateArg looks for and the __gc that deletes the predicate.
        HPredicate* p = (HPredicate*)lua_newuserdata(L, sizeof(HPredicate));
        *p = predicate;
        luaL_getmetatable(L, PREDICATE_TYPE_NAME);
        lua_setmetatable(L, -2);
        return 1;
    }

    static int Predicate_gc(lua_State* L)
    {
        HPredicate* p = CheckPredicateArg(L, 1);
        if (p && *p)
        {
            // The handle is cleared after deletion so that a second run of __gc on the same
            // object, for example by a direct call, finds null and does nothing.
            DeletePredicate(*p);
            *p = 0;
        }
        return 0;
    }

    static int Predicate_tostring(lua_State* L)
    {
        lua_pushfstring(L, "Predicate: %p", lua_touserdata(L, 1));
        return 1;
    }

    static const luaL_Reg Predicate_meta[] = {{"__gc", Predicate_gc}, {"__tostring", Predicate_tostring}, {0, 0}};

    static int Render_ConstantBuffer(lua_State* L)
    {
        CheckRenderScriptInstance(L);
        ConstantBufferObject* cb = (ConstantBufferObject*)lua_newuserdata(L, sizeof(ConstantBufferObject));
        cb->m_Buffer = NewNamedConstantBuffer();
        luaL_getmetatable(L, CONSTANT_BUFFER_TYPE_NAME);
        lua_setmetatable(L, -2);
        // The environment keeps the buffer's array proxies by name.
        lua_newtable(L);
        // Lua 5.1 gives a new userdata the environment of the function that created it. Without a
        // table of its own, every constant buffer would share one environment, and an array stored
        // in one would show up under the same name in the others.
        lua_setfenv(L, -2);
        return 1;
    }

    static int ConstantBuffer_gc(lua_State* L)
    {
        ConstantBufferObject* cb = ToConstantBuffer(L, 1);
        // Deletes the buffer once and clears the pointer, as Predicate_gc does. The array proxies
        // need no clean-up here, because they own nothing.
        if (cb && cb->m_Buffer)
        {
            DeleteNamedConstantBuffer(cb->m_Buffer);
            cb->m_Buffer = 0;
        }
        return 0;
    }

    static int ConstantBuffer_tostring(lua_State* L)
    {
        lua_pushfstring(L, "ConstantBuffer: %p", lua_touserdata(L, 1));
        return 1;
    }

    static void PushConstantValue(lua_State* L, const Vector4* values, ConstantType type)
    {
        // A matrix is stored as four Vector4 in a row and read back as one Matrix4. The caller
        // must make sure that four values are present; both index functions check the count before
        // they call this.
        if (type == MD::CONSTANT_TYPE_USER_MATRIX4)
            dmScript::PushMatrix4(L, *(const Matrix4*)values);
        else
            dmScript::PushVector4(L, *values);
    }

    static int ConstantBuffer_index(lua_State* L)
    {
        ConstantBufferObject* cb = ToConstantBuffer(L, 1);
        const HashValue64 name = dmHashString64(luaL_checkstring(L, 2));
        // Looks for an array proxy first. ConstantBuffer_newindex keeps one in the environment
        // under the constant's name, and the raw access avoids any metamethods. When one is found
        // it is on top of the stack and becomes the result.
        lua_getfenv(L, 1);
        lua_pushvalue(L, 2);
        lua_rawget(L, -2);
        if (!lua_isnil(L, -1))
            return 1;
        lua_pop(L, 2);
        Vector4* values = 0;
        uint32_t count = 0;
        ConstantType type;
        // No proxy exists, so the constant is read by its hash as a single value. An unknown name
        // is an error, not nil, which makes a misspelt constant show up at once.
        if (!GetNamedConstant(cb->m_Buffer, name, &values, &count, &type))
            return luaL_error(L, "Constant %s not set.", dmHashReverseSafe64(name));
        // Constants of other types, or without values, cannot be shown as a vector or matrix.
        // Returning no results makes the expression nil in Lua. The same goes for a matrix with
        // fewer than the four rows it needs.
        if (count == 0 || (type != MD::CONSTANT_TYPE_USER && type != MD::CONSTANT_TYPE_USER_COLOR &&
                           type != MD::CONSTANT_TYPE_USER_MATRIX4))
            return 0;
        if (type == MD::CONSTANT_TYPE_USER_MATRIX4 && count < 4)
            return 0;
        PushConstantValue(L, values, type);
        return 1;
    }

    // Highest element number a script may give an array constant.
    static const lua_Number MAX_CONSTANT_ARRAY_ELEMENTS = MAX_NAMED_CONSTANT_VALUES / 4;

    // The 1-based element number 'key' as the number it is; 0 for NaN,
    // fractions, numbers below 1 and numbers past the cap.
    static uint32_t ArrayElement(lua_Number key)
    {
        // The range is tested before the cast, because converting a double that does not fit in
        // uint32_t is undefined. NaN fails the first comparison, and 2.5 fails the last one
        // because its floor is 2.
        if (key >= 1 && key <= MAX_CONSTANT_ARRAY_ELEMENTS && key == floor(key))
            return (uint32_t)key;
        return 0;
    }

    // "Constant %s[%d] not set." with the key printed whole, then 'detail'.
    static int ElementError(lua_State* L, const char* text, lua_Number key, const char* detail)
    {
        char number[32];
        // Formatted here and passed on as text because Lua's own %d would force the number into an
        // int. This way 2.5 appears as 2.5 and 10000000000 with all its digits.
        dmSnPrintf(number, sizeof(number), "%.17g", key);
        return luaL_error(L, "Constant %s[%s] not set.%s", text, number, detail);
    }

    // Stores one element (1-based) of an array constant.
    static void SetArrayElement(lua_State* L, HNamedConstantBuffer buffer, HashValue64 name, int key_index, int value_index)
    {
        const char* text = dmHashReverseSafe64(name);
        // The type is tested strictly, so the string key "1" is refused instead of being
        // converted. That also catches named keys in a table assigned as an array.
        if (lua_type(L, key_index) != LUA_TNUMBER)
            luaL_error(L, "Constant %s not set. Indices must be numbers", text);
        const lua_Number number = lua_tonumber(L, key_index);
        const uint32_t key = ArrayElement(number);
        // The hint about starting from 1 is only given for whole numbers below 1, such as 0. A
        // fraction or an index past the cap gets the plain message, since the hint would mislead
        // there.
        if (key == 0)
            ElementError(L, text, number, number < 1 && number == floor(number) ? " Indices must start from 1" : "");
        const bool matrix = dmScript::IsMatrix4(L, value_index);
        const uint64_t width = matrix ? 4 : 1;
        // The offset counts Vector4 values, not elements. Element 3 of a vector array is at offset
        // 2, while element 3 of a matrix array is at 4 * 2 = 8. The cap in ArrayElement leaves
        // room for four values per element, so both kinds fit.
        const uint32_t offset = (uint32_t)(width * (key - 1));
        Result r;
        if (matrix)
            r = SetNamedConstantAtIndex(buffer, name, (const Vector4*)dmScript::ToMatrix4(L, value_index), 4, offset,
                                        MD::CONSTANT_TYPE_USER_MATRIX4);
        else
            r = SetNamedConstantAtIndex(buffer, name, dmScript::CheckVector4(L, value_index), 1, offset,
                                        MD::CONSTANT_TYPE_USER);
        // An array holds either vectors or matrices. Storing the other kind would break the
        // offsets computed above, so the mismatch reported by the buffer is raised with its own
        // explanation.
        if (r != RESULT_OK)
            ElementError(L, text, number, r == RESULT_TYPE_MISMATCH ? " Mixing types in array not allowed" : "");
    }

    // Handles buffer.name = value. A table makes the name an array: a new proxy is put into the
    // buffer's environment and every element is stored. A single vector or matrix removes such a
    // proxy and replaces the value.
    static int ConstantBuffer_newindex(lua_State* L)
    {
        ConstantBufferObject* cb = ToConstantBuffer(L, 1);
        const char* name_text = luaL_checkstring(L, 2);
        const HashValue64 name = dmHashString64(name_text);
        if (lua_istable(L, 3))
        {
            ConstantArrayProxy* proxy = (ConstantArrayProxy*)lua_newuserdata(L, sizeof(ConstantArrayProxy));
            proxy->m_Buffer = cb->m_Buffer;
            proxy->m_NameHash = name;
            luaL_getmetatable(L, CONSTANT_BUFFER_ARRAY_TYPE_NAME);
            lua_setmetatable(L, -2);
            // The proxy keeps its buffer alive; the buffer keeps the proxy.
            lua_newtable(L);
            // The buffer object is stored at index 1 of the proxy's environment. A script may keep
            // only the proxy, and without this reference the buffer could be collected and deleted
            // while the proxy still points to it.
            lua_pushvalue(L, 1);
            lua_rawseti(L, -2, 1);
            lua_setfenv(L, -2);
            // Stores the proxy under the constant's name in the buffer's environment, where
            // ConstantBuffer_index finds it. With the environment and the name pushed, index -3 is
            // the proxy. The final pop removes the environment and the proxy, leaving just the
            // three arguments.
            lua_getfenv(L, 1);
            lua_pushvalue(L, 2);
            lua_pushvalue(L, -3);
            lua_rawset(L, -3);
            lua_pop(L, 2);
            // Elements may come in any order, and each key gives its own place in the array. An
            // empty table stores no values but still leaves the proxy, and reading an element of
            // it raises if the name has no values.
            lua_pushnil(L);
            while (lua_next(L, 3))
            {
                SetArrayElement(L, cb->m_Buffer, name, -2, -1);
                lua_pop(L, 1);
            }
            return 0;
        }
        // Setting the entry to nil removes an array proxy left by an earlier table. Otherwise
        // ConstantBuffer_index would keep returning that proxy and the new single value could not
        // be read.
        lua_getfenv(L, 1);
        lua_pushvalue(L, 2);
        lua_pushnil(L);
        lua_rawset(L, -3);
        lua_pop(L, 1);
        if (dmScript::IsMatrix4(L, 3))
            SetNamedConstant(cb->m_Buffer, name, (const Vector4*)dmScript::ToMatrix4(L, 3), 4, MD::CONSTANT_TYPE_USER_MATRIX4);
        else
            SetNamedConstant(cb->m_Buffer, name, dmScript::CheckVector4(L, 3), 1, MD::CONSTANT_TYPE_USER);
        return 0;
    }

    static const luaL_Reg ConstantBuffer_meta[] = {
        {"__gc", ConstantBuffer_gc},
        {"__tostring", ConstantBuffer_tostring},
        {"__index", ConstantBuffer_index},
        {"__newindex", ConstantBuffer_newindex},
        {0, 0},
    };

    static ConstantArrayProxy* CheckProxy(lua_State* L)
    {
        return (ConstantArrayProxy*)dmScript::CheckUserType(L, 1, RENDER_SCRIPT_CONSTANTBUFFER_ARRAY_TYPE_HASH, 0);
    }

    static int ConstantArray_index(lua_State* L)
    {
        ConstantArrayProxy* proxy = CheckProxy(L);
        const char* text = dmHashReverseSafe64(proxy->m_NameHash);
        const lua_Number number = luaL_checknumber(L, 2);
        Vector4* values = 0;
        uint32_t count = 0;
        ConstantType type;
        if (!GetNamedConstant(proxy->m_Buffer, proxy->m_NameHash, &values, &count, &type))
            return luaL_error(L, "Constant %s not set.", text);
        const uint32_t key = ArrayElement(number);
        // The stored type decides the element size, so the lookup has to come before the bounds
        // check. Elements take four values each for matrices and one for vectors.
        const uint64_t width = type == MD::CONSTANT_TYPE_USER_MATRIX4 ? 4 : 1;
        // The count is in Vector4 values. Two matrices make a count of 8: element 2 needs 2 * 4 =
        // 8 and passes, starting at value 4, while element 3 needs 12 and raises. The product is
        // 64 bits wide and cannot wrap.
        if (key == 0 || key * width > count)
            return ElementError(L, text, number, "");
        PushConstantValue(L, values + (key - 1) * width, type);
        return 1;
    }

    static int ConstantArray_newindex(lua_State* L)
    {
        ConstantArrayProxy* proxy = CheckProxy(L);
        SetArrayElement(L, proxy->m_Buffer, proxy->m_NameHash, 2, 3);
        return 0;
    }

    // There is no __gc entry because a proxy owns neither the buffer nor the values. Dropping it
    // just releases its reference to the buffer object.
    static const luaL_Reg ConstantArray_meta[] = {
        {"__index", ConstantArray_index},
        {"__newindex", ConstantArray_newindex},
        {0, 0},
    };

    // -- Textures and render targets --

    static int Render_EnableTexture(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        dmGraphics::HContext g = i->m_RenderContext->m_GraphicsContext;
        // A texture is bound either to a numbered unit or to a sampler name. Both operands are
        // always recorded: the one not used stays 0, and a sampler that is not 0 marks the call as
        // one by name.
        HashValue64 sampler = 0;
        uint32_t unit = 0;
        if (lua_type(L, 1) == LUA_TNUMBER)
            unit = dmScript::CheckInteger<uint32_t>(L, 1);
        else
            sampler = dmScript::CheckHashOrString(L, 1);
        // A unit that is out of range is logged and nothing is recorded, so the rest of the render
        // script keeps running. With MAX_TEXTURE_COUNT units, the last valid number is one less.
        // Samplers skip this test.
        if (!sampler && unit >= MAX_TEXTURE_COUNT)
        {
            dmLogWarning("Unable to bind texture to unit %d, max %d texture units are supported.", (int)unit, (int)MAX_TEXTURE_COUNT);
            return 0;
        }

        dmGraphics::HTexture texture = 0;
        uint64_t render_target = 0;
        if (lua_type(L, 2) == LUA_TNUMBER)
        {
            // Any asset type is let through, since the number may stand for a texture or for a
            // render target. The type then decides which variable is filled, and only a render
            // target goes through the extra step below.
            const uint64_t handle = CheckAssetHandle(L, 2, g, dmGraphics::ASSET_TYPE_NONE, "Texture handle '%s' is not valid.");
            if (dmGraphics::GetAssetType(handle) == dmGraphics::ASSET_TYPE_TEXTURE)
                texture = handle;
            else
                render_target = handle;
        }
        else if (dmScript::IsHash(L, 2) || lua_type(L, 2) == LUA_TSTRING)
        {
            render_target = CheckRenderTarget(L, 2, i);
        }
        else
        {
            return luaL_error(L, "%s.enable_texture(unit, handle, buffer_type) for unit %d called with illegal parameters.",
                              RENDER_SCRIPT_LIB_NAME, (int)unit);
        }
        if (render_target)
        {
            const dmGraphics::BufferType type = lua_isnoneornil(L, 3) ? dmGraphics::BUFFER_TYPE_COLOR0_BIT : CheckBufferType(L, 3);
            // A render target is replaced by the texture of one of its attachments already while
            // recording, so the command carries an ordinary texture. The color buffer is used when
            // no buffer type is given. An attachment without a texture cannot be bound and raises.
            texture = dmGraphics::GetRenderTargetTexture(g, render_target, type);
            if (!texture)
            {
                char text[128];
                return luaL_error(L, "Render target '%s' does not have a texture for the specified buffer type (type=%s).",
                                  AssetText(g, render_target, text, sizeof(text)), dmGraphics::GetBufferTypeLiteral(type));
            }
        }
        Record(L, i, Command(COMMAND_TYPE_ENABLE_TEXTURE, sampler, unit, texture));
        return 0;
    }

    static int Render_DisableTexture(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        HashValue64 sampler = 0;
        uint32_t unit = 0;
        if (lua_type(L, 1) == LUA_TNUMBER)
            unit = dmScript::CheckInteger<uint32_t>(L, 1);
        else
            sampler = dmScript::CheckHashOrString(L, 1);
        // The operands have the same places as in enable_texture: sampler first, then unit. Keep
        // the two commands alike when changing one of them.
        Record(L, i, Command(COMMAND_TYPE_DISABLE_TEXTURE, sampler, unit));
        return 0;
    }

    static int Render_SetRenderTarget(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        dmGraphics::HContext g = i->m_RenderContext->m_GraphicsContext;
        // No argument or nil gives target 0, which is recorded like any other handle. A given
        // target must pass CheckRenderTarget, so a mistyped name raises and does not end up as 0.
        const uint64_t target = lua_isnoneornil(L, 1) ? 0 : CheckRenderTarget(L, 1, i);
        uint32_t transient = 0, face = 0;
        if (lua_istable(L, 2))
        {
            lua_getfield(L, 2, "transient");
            if (lua_istable(L, -1))
            {
                lua_pushnil(L);
                while (lua_next(L, -2))
                {
                    // The values of the list are joined into one bit mask, so their order does not
                    // matter and duplicates change nothing. An option that is not a table is
                    // ignored and leaves the mask at 0.
                    transient |= CheckBufferType(L, -1);
                    lua_pop(L, 1);
                }
            }
            lua_pop(L, 1);
            lua_getfield(L, 2, "face");
            if (!lua_isnil(L, -1))
            {
                face = dmScript::CheckInteger<uint32_t>(L, -1, "face");
                // A cube map has six faces, numbered 0 to 5. The face is used only with a target
                // that is a cube map; giving the option with no target or a 2D target raises, even
                // for face 0, which is also the default.
                if (face > 5)
                    return luaL_error(L, "Invalid cubemap face: %d.", (int)face);
                if (!target || dmGraphics::GetRenderTargetTextureType(g, target) != dmGraphics::TEXTURE_TYPE_CUBE_MAP)
                    return luaL_error(L, "The 'face' option can only be used with a cubemap render target.");
            }
            lua_pop(L, 1);
        }
        Record(L, i, Command(COMMAND_TYPE_SET_RENDER_TARGET, target, transient, face));
        return 0;
    }

    static void CheckTargetSize(lua_State* L, dmGraphics::HContext g, int32_t width, int32_t height)
    {
        // This has to come before the comparison with the maximum, which casts to unsigned: a
        // width of -1 would become 4294967295 and be reported as too large instead of as not
        // positive.
        if (width <= 0 || height <= 0)
            luaL_error(L, "Invalid render target size: width %d and height %d. Width and height must be greater than 0.", width, height);
        const uint32_t max = dmGraphics::GetMaxTextureSize(g);
        if ((uint32_t)width > max || (uint32_t)height > max)
            luaL_error(L, "Render target size %d x %d exceeds max supported texture size %u for this platform.", width, height, max);
    }

    // The position of a name is the case number in ReadTargetBuffer's switch, and its loop and
    // error message count on nine entries. A new key needs all of these changed together.
    static const char* TARGET_KEYS[] = {"format", "width", "height", "min_filter", "mag_filter", "u_wrap", "v_wrap", "w_wrap", "flags"};

    // One buffer table of render.render_target.
    static void ReadTargetBuffer(lua_State* L, dmGraphics::HContext g, dmGraphics::BufferType type, int table,
                                 dmGraphics::RenderTargetCreationParams& p, uint32_t* flags)
    {
        // The loop further down sees only the keys that are present, so it cannot notice a missing
        // one. Testing the three required keys first gives an error that names the one left out.
        for (const char* key : {"format", "width", "height"})
        {
            lua_getfield(L, table, key);
            if (lua_isnil(L, -1))
                luaL_error(L, "Required parameter key not found: '%s'", key);
            lua_pop(L, 1);
        }
        // Color attachments have the lowest indexes and can use theirs directly in the color
        // arrays. Depth and stencil have single fields instead, so an index past the color range
        // is resolved by comparing the buffer type.
        const int32_t index = dmGraphics::GetBufferTypeIndex(type);
        const bool color = index < (int32_t)dmGraphics::MAX_BUFFER_COLOR_ATTACHMENTS;
        dmGraphics::TextureCreationParams* creation = color ? &p.m_ColorBufferCreationParams[index]
                                                            : (type == dmGraphics::BUFFER_TYPE_DEPTH_BIT ? &p.m_DepthBufferCreationParams
                                                                                                          : &p.m_StencilBufferCreationParams);
        dmGraphics::TextureParams* params = color ? &p.m_ColorBufferParams[index]
                                                  : (type == dmGraphics::BUFFER_TYPE_DEPTH_BIT ? &p.m_DepthBufferParams : &p.m_StencilBufferParams);
        if (color)
        {
            p.m_ColorBufferLoadOps[index] = 0;
            p.m_ColorBufferStoreOps[index] = 2;
        }
        int32_t width = 0, height = 0;
        lua_pushnil(L);
        while (lua_next(L, table))
        {
            // lua_tostring is called only on real strings, because it converts a number in place
            // and that would confuse lua_next. Other keys become an empty text, which matches none
            // of the known names and ends in the unknown key error.
            const char* key = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : "";
            if (lua_isnil(L, -1))
                luaL_error(L, "nil value supplied to %s.render_target: %s.", RENDER_SCRIPT_LIB_NAME, key);
            int k = -1;
            for (int n = 0; n < 9 && k < 0; ++n)
            {
                if (strncmp(key, TARGET_KEYS[n], strlen(TARGET_KEYS[n])) == 0)
                    k = n;
            }
            if (k < 0)
                luaL_error(L, "Unknown key supplied to %s.rendertarget: %s. Available keys are: %s, %s, %s, %s, %s, %s, %s, %s, %s.",
                           RENDER_SCRIPT_LIB_NAME, key, TARGET_KEYS[0], TARGET_KEYS[1], TARGET_KEYS[2], TARGET_KEYS[3],
                           TARGET_KEYS[4], TARGET_KEYS[5], TARGET_KEYS[6], TARGET_KEYS[7], TARGET_KEYS[8]);
            const int32_t value = dmScript::CheckInteger<int32_t>(L, -1, key);
            switch (k)
            {
            case 0:
                // Depth and stencil buffers accept only their own format. For color buffers the
                // format is passed on without a check in this function.
                if (type == dmGraphics::BUFFER_TYPE_DEPTH_BIT && value != dmGraphics::TEXTURE_FORMAT_DEPTH)
                    luaL_error(L, "The only valid format for depth buffers is FORMAT_DEPTH.");
                if (type == dmGraphics::BUFFER_TYPE_STENCIL_BIT && value != dmGraphics::TEXTURE_FORMAT_STENCIL)
                    luaL_error(L, "The only valid format for stencil buffers is FORMAT_STENCIL.");
                params->m_Format = (dmGraphics::TextureFormat)value;
                break;
            case 1: width = value; break;
            case 2: height = value; break;
            case 3: params->m_MinFilter = (dmGraphics::TextureFilter)value; break;
            case 4: params->m_MagFilter = (dmGraphics::TextureFilter)value; break;
            case 5: params->m_UWrap = (dmGraphics::TextureWrap)value; break;
            case 6: params->m_VWrap = (dmGraphics::TextureWrap)value; break;
            case 7: params->m_WWrap = (dmGraphics::TextureWrap)value; break;
            default:
                // Bit 1 is the TEXTURE_BIT constant that RegisterRenderModule gives to scripts. It
                // asks for a depth buffer that can be read as a texture. For stencil it only leads
                // to a warning, and for color buffers it has no effect.
                if (type == dmGraphics::BUFFER_TYPE_DEPTH_BIT && (value & 1))
                    p.m_DepthTexture = 1;
                else if (type == dmGraphics::BUFFER_TYPE_STENCIL_BIT && (value & 1))
                    dmLogWarning("Creating a render target with a stencil texture attachment is currently not supported, defaulting to render buffer.");
                break;
            }
            lua_pop(L, 1);
        }
        // Width and height can turn up in any order, so they are kept aside and checked together
        // after the loop. They are then written to both parameter sets, which must agree. The
        // buffer's bit joins the flags only once its table has been accepted.
        CheckTargetSize(L, g, width, height);
        params->m_Width = (uint16_t)width;
        params->m_Height = (uint16_t)height;
        creation->m_Width = (uint16_t)width;
        creation->m_Height = (uint16_t)height;
        *flags |= type;
    }

    static int Render_RenderTarget(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        dmGraphics::HContext g = i->m_RenderContext->m_GraphicsContext;
        // The table may be the first or the second argument. When something else comes first, such
        // as a name, it is passed over without being used.
        const int table = lua_istable(L, 1) ? 1 : 2;
        luaL_checktype(L, table, LUA_TTABLE);
        dmGraphics::RenderTargetCreationParams p;
        p.m_SampleCount = 1;
        p.m_TextureType = dmGraphics::TEXTURE_TYPE_2D;
        uint32_t flags = 0;
        lua_pushnil(L);
        while (lua_next(L, table))
        {
            // Text keys hold settings for the whole target, and number keys are buffer types with
            // a table each. The text is fetched only for real strings so that lua_next gets its
            // key back unchanged.
            const char* key = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : 0;
            if (key && strcmp(key, "sample_count") == 0)
            {
                const int32_t samples = dmScript::CheckInteger<int32_t>(L, -1, "sample_count");
                if (samples <= 0)
                    luaL_error(L, "Invalid render target sample count: %d. Sample count must be greater than 0.", samples);
                p.m_SampleCount = (uint32_t)samples;
            }
            else if (key && strcmp(key, "type") == 0)
            {
                const int32_t type = dmScript::CheckInteger<int32_t>(L, -1, "type");
                if (type != dmGraphics::TEXTURE_TYPE_2D && type != dmGraphics::TEXTURE_TYPE_CUBE_MAP)
                    luaL_error(L, "Invalid render target texture type: %d. Expected graphics.TEXTURE_TYPE_2D or graphics.TEXTURE_TYPE_CUBE_MAP.", type);
                p.m_TextureType = (dmGraphics::TextureType)type;
            }
            else
            {
                // The key is converted only if it is a number. Otherwise type stays 0 and the
                // check below raises, so a misspelt setting name ends in the buffer type error.
                const uint32_t type =
                    lua_type(L, -2) == LUA_TNUMBER ? (uint32_t)dmScript::CheckIntegerInRange(L, -2, 0, UINT32_MAX, "buffer type") : 0;
                if (lua_type(L, -2) != LUA_TNUMBER || !IsBufferType(type))
                    luaL_error(L, "Unknown buffer type supplied (%d).", (int)type);
                luaL_checktype(L, -1, LUA_TTABLE);
                // The buffer table is on top of the stack, and lua_gettop turns that into an
                // absolute index. A relative -1 would point elsewhere as soon as ReadTargetBuffer
                // pushes a key.
                ReadTargetBuffer(L, g, (dmGraphics::BufferType)type, lua_gettop(L), p, &flags);
            }
            lua_pop(L, 1);
        }
        const dmGraphics::HRenderTarget target = dmGraphics::NewRenderTarget(g, flags, p);
        if (!target)
            return luaL_error(L, "Unable to create render target.");
        // The handle goes to the script as a plain number, the form CheckAssetHandle reads back. A
        // double holds whole numbers exactly up to 2^53. Nothing here deletes the target when the
        // script forgets the number; that takes delete_render_target.
        lua_pushnumber(L, (lua_Number)target);
        return 1;
    }

    static int Render_DeleteRenderTarget(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        // Only a handle is accepted, not a resource name as in CheckRenderTarget, so targets known
        // by name cannot be deleted through this function. The deletion happens at once and is not
        // recorded as a command.
        if (lua_type(L, 1) != LUA_TNUMBER)
            return luaL_error(L, "Invalid render target (nil) supplied to %s.delete_render_target.", RENDER_SCRIPT_LIB_NAME);
        dmGraphics::HContext g = i->m_RenderContext->m_GraphicsContext;
        const uint64_t target = CheckAssetHandle(L, 1, g, dmGraphics::ASSET_TYPE_RENDER_TARGET, "Asset handle '%s' is not valid.");
        dmGraphics::DeleteRenderTarget(g, target);
        return 0;
    }

    static int Render_SetRenderTargetSize(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        dmGraphics::HContext g = i->m_RenderContext->m_GraphicsContext;
        const uint64_t target = CheckRenderTarget(L, 1, i);
        const int32_t width = dmScript::CheckInteger<int32_t>(L, 2), height = dmScript::CheckInteger<int32_t>(L, 3);
        // The new size is checked in full before the target is touched, so a refused call leaves
        // it as it was. Like deletion, the change takes effect during the call and not when the
        // command buffer runs.
        CheckTargetSize(L, g, width, height);
        // The faces of a cube map are square, so 512 x 256 is refused for one although it is a
        // fine size for a 2D target.
        if (dmGraphics::GetRenderTargetTextureType(g, target) == dmGraphics::TEXTURE_TYPE_CUBE_MAP && width != height)
            return luaL_error(L, "Cubemap render target dimensions must be square.");
        dmGraphics::SetRenderTargetSize(g, target, (uint32_t)width, (uint32_t)height);
        return 0;
    }

    static int RenderTargetDimension(lua_State* L, bool width)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        const uint64_t target = CheckRenderTarget(L, 1, i);
        const dmGraphics::BufferType type = CheckBufferType(L, 2);
        uint32_t w = 0, h = 0;
        // Each attachment is asked for its own size, which is why the script must name a buffer
        // type. Width and height come back together, and the flag only picks the one to return.
        dmGraphics::GetRenderTargetSize(i->m_RenderContext->m_GraphicsContext, target, type, w, h);
        lua_pushnumber(L, width ? w : h);
        return 1;
    }

    static int Render_GetRenderTargetWidth(lua_State* L)  { return RenderTargetDimension(L, true); }
    static int Render_GetRenderTargetHeight(lua_State* L) { return RenderTargetDimension(L, false); }

    // Takes the graphics function to call as a parameter, so the four size getters differ in one
    // name. The value is read when the script calls, so it is current even while earlier commands
    // still wait in the buffer.
    static int PushSize(lua_State* L, uint32_t (*size)(dmGraphics::HContext))
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        lua_pushnumber(L, size(i->m_RenderContext->m_GraphicsContext));
        return 1;
    }

    static int Render_GetWidth(lua_State* L)        { return PushSize(L, dmGraphics::GetWidth); }
    static int Render_GetHeight(lua_State* L)       { return PushSize(L, dmGraphics::GetHeight); }
    static int Render_GetWindowWidth(lua_State* L)  { return PushSize(L, dmGraphics::GetWindowWidth); }
    static int Render_GetWindowHeight(lua_State* L) { return PushSize(L, dmGraphics::GetWindowHeight); }

    // -- Materials, compute, cameras and the context listener --

    static int Render_EnableMaterial(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        if (lua_isnoneornil(L, 1))
            return luaL_error(L, "%s.enable_material was supplied nil as material.", RENDER_SCRIPT_LIB_NAME);
        const HashValue64 name = dmScript::CheckHashOrString(L, 1);
        RenderResource* resource = FindRenderResource(i, name);
        if (!resource)
            return luaL_error(L, "Could not find material '%s'", dmHashReverseSafe64(name));
        if (resource->m_Type != RENDER_RESOURCE_TYPE_MATERIAL)
            return luaL_error(L, "Render resource is not a material.");
        // The name is resolved while recording, so the command needs no lookup later and a wrong
        // name raises at the script line that used it. The operand is the resource's handle, taken
        // only after the type check.
        Record(L, i, Command(COMMAND_TYPE_ENABLE_MATERIAL, resource->m_Resource));
        return 0;
    }

    static int Render_DisableMaterial(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        Record(L, i, Command(COMMAND_TYPE_DISABLE_MATERIAL));
        return 0;
    }

    static void CheckCompute(lua_State* L, RenderScriptInstance* i)
    {
        // Called first by both compute functions, so a device without compute shaders gives this
        // error before any argument is looked at. Even set_compute with nil raises there.
        if (!dmGraphics::IsContextFeatureSupported(i->m_RenderContext->m_GraphicsContext, dmGraphics::CONTEXT_FEATURE_COMPUTE_SHADER))
            luaL_error(L, "Compute shaders are not supported on this device or platform.");
    }

    static int Render_SetCompute(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        CheckCompute(L, i);
        // Program 0 is recorded when the argument is nil or absent. A name must lead to a compute
        // resource, since a material under the same table would give a handle of the wrong kind.
        uint64_t program = 0;
        if (!lua_isnoneornil(L, 1))
        {
            const HashValue64 name = dmScript::CheckHashOrString(L, 1);
            RenderResource* resource = FindRenderResource(i, name);
            if (!resource)
                return luaL_error(L, "Could not find compute program '%s'", dmHashReverseSafe64(name));
            if (resource->m_Type != RENDER_RESOURCE_TYPE_COMPUTE)
                return luaL_error(L, "Render resource is not a compute program.");
            program = resource->m_Resource;
        }
        Record(L, i, Command(COMMAND_TYPE_SET_COMPUTE, program));
        return 0;
    }

    static int Render_DispatchCompute(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        CheckCompute(L, i);
        const uint32_t x = dmScript::CheckInteger<uint32_t>(L, 1), y = dmScript::CheckInteger<uint32_t>(L, 2), z = dmScript::CheckInteger<uint32_t>(L, 3);
        HNamedConstantBuffer constants = 0;
        if (lua_istable(L, 4))
        {
            lua_getfield(L, 4, "constants");
            ConstantBufferObject* cb = lua_isnil(L, -1) ? 0 : ToConstantBuffer(L, -1);
            // A missing constants field is allowed and gives a null buffer, but a value of another
            // type raises. The test looks at the stack again because cb is null in both cases.
            if (!lua_isnil(L, -1) && !cb)
                return luaL_error(L, "Expected a constant buffer (acquired from a render.* function)");
            constants = cb ? cb->m_Buffer : 0;
            lua_pop(L, 1);
        }
        // PushRenderConstants runs while the command is being built, before Record can look at the
        // buffer. Checking the room here raises before any constants are pushed.
        CheckRoom(L, i);
        Record(L, i, Command(COMMAND_TYPE_DISPATCH_COMPUTE, x, y, z, (uint64_t)(uintptr_t)PushRenderConstants(i->m_RenderContext, constants)));
        return 0;
    }

    static int Render_SetCamera(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        HRenderCamera camera = 0;
        if (!lua_isnoneornil(L, 1))
            camera = CheckRenderCamera(L, 1, i->m_RenderContext)->m_Handle;
        bool use_frustum = false;
        if (lua_istable(L, 2))
        {
            lua_getfield(L, 2, "use_frustum");
            // Lua truth applies here: a missing field, nil or false gives false, and any other
            // value, even 0, gives true.
            use_frustum = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
        }
        Record(L, i, Command(COMMAND_TYPE_SET_CAMERA, camera, use_frustum ? 1 : 0));
        return 0;
    }

    static int Render_SetListener(lua_State* L)
    {
        RenderScriptInstance* i = CheckRenderScriptInstance(L);
        const int type = lua_type(L, 1);
        if (type != LUA_TNONE && type != LUA_TNIL && type != LUA_TFUNCTION)
            return luaL_error(L, "argument 1 to render.set_listener() must be either nil or function");
        HRenderContext context = i->m_RenderContext;
        // The callback belongs to the render context, not to the script instance, so a new
        // listener replaces the one before it, whichever instance set it. The old callback is
        // released first, and nil or no argument leaves none. This happens at once, without a
        // command.
        if (context->m_CallbackInfo)
            dmScript::DestroyCallback(context->m_CallbackInfo);
        context->m_CallbackInfo = type == LUA_TFUNCTION ? dmScript::CreateCallback(L, 1) : 0;
        return 0;
    }

    static const luaL_Reg Render_methods[] = {
        {"enable_state", Render_EnableState},
        {"disable_state", Render_DisableState},
        {"set_viewport", Render_SetViewport},
        {"set_view", Render_SetView},
        {"set_projection", Render_SetProjection},
        {"set_blend_func", Render_SetBlendFunc},
        {"set_blend_func_separate", Render_SetBlendFuncSeparate},
        {"set_blend_equation_separate", Render_SetBlendEquationSeparate},
        {"set_color_mask", Render_SetColorMask},
        {"set_depth_mask", Render_SetDepthMask},
        {"set_depth_func", Render_SetDepthFunc},
        {"set_stencil_mask", Render_SetStencilMask},
        {"set_stencil_func", Render_SetStencilFunc},
        {"set_stencil_op", Render_SetStencilOp},
        {"set_cull_face", Render_SetCullFace},
        {"set_polygon_offset", Render_SetPolygonOffset},
        {"clear", Render_Clear},
        {"draw", Render_Draw},
        {"draw_debug3d", Render_DrawDebug3d},
        {"enable_texture", Render_EnableTexture},
        {"disable_texture", Render_DisableTexture},
        {"set_render_target", Render_SetRenderTarget},
        {"render_target", Render_RenderTarget},
        {"delete_render_target", Render_DeleteRenderTarget},
        {"set_render_target_size", Render_SetRenderTargetSize},
        {"get_render_target_width", Render_GetRenderTargetWidth},
        {"get_render_target_height", Render_GetRenderTargetHeight},
        {"get_width", Render_GetWidth},
        {"get_height", Render_GetHeight},
        {"get_window_width", Render_GetWindowWidth},
        {"get_window_height", Render_GetWindowHeight},
        {"predicate", Render_Predicate},
        {"constant_buffer", Render_ConstantBuffer},
        {"enable_material", Render_EnableMaterial},
        {"disable_material", Render_DisableMaterial},
        {"set_compute", Render_SetCompute},
        {"dispatch_compute", Render_DispatchCompute},
        {"set_camera", Render_SetCamera},
        {"set_listener", Render_SetListener},
        {0, 0},
    };

    // Makes the module available to scripts: the three userdata types first, then the function
    // table and its constants. The stack check requires that nothing is left on the Lua stack at
    // the end.
    void RegisterRenderModule(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        static const luaL_Reg no_methods[] = {{0, 0}};
        // The returned hashes are what the argument checks compare with, and the registered names
        // are the ones passed to luaL_getmetatable when objects are created. The types have no
        // named methods, so everything they do comes from their metatables.
        RENDER_SCRIPT_CONSTANTBUFFER_TYPE_HASH = dmScript::RegisterUserType(L, CONSTANT_BUFFER_TYPE_NAME, no_methods, ConstantBuffer_meta);
        RENDER_SCRIPT_PREDICATE_TYPE_HASH = dmScript::RegisterUserType(L, PREDICATE_TYPE_NAME, no_methods, Predicate_meta);
        RENDER_SCRIPT_CONSTANTBUFFER_ARRAY_TYPE_HASH =
            dmScript::RegisterUserType(L, CONSTANT_BUFFER_ARRAY_TYPE_NAME, no_methods, ConstantArray_meta);

        luaL_register(L, RENDER_SCRIPT_LIB_NAME, Render_methods);
        // These are added to the table that luaL_register left on the stack. TEXTURE_BIT must
        // remain 1, because ReadTargetBuffer tests that bit directly in the flags value.
        const struct { const char* m_Name; int m_Value; } constants[] = {
            {"FRUSTUM_PLANES_SIDES", FRUSTUM_PLANES_SIDES}, {"FRUSTUM_PLANES_ALL", FRUSTUM_PLANES_ALL},
            {"SORT_BACK_TO_FRONT", SORT_BACK_TO_FRONT},     {"SORT_FRONT_TO_BACK", SORT_FRONT_TO_BACK},
            {"SORT_NONE", SORT_NONE},                       {"TEXTURE_BIT", 1},
            {"CONTEXT_EVENT_CONTEXT_LOST", CONTEXT_LOST},   {"CONTEXT_EVENT_CONTEXT_RESTORED", CONTEXT_RESTORED},
        };
        for (const auto& c : constants)
        {
            dmScript::SetField(L, c.m_Name, c.m_Value);
        }
        lua_pop(L, 1);
    }
}
