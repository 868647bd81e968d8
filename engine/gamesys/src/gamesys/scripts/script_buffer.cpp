// The buffer Lua module: the user types "buffer" and "bufferstream".
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/scripts/script_buffer.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <limits>

// Gives Lua scripts typed access to native data buffers. A script value wraps either a buffer
// handle or a buffer resource, and UnpackLuaBuffer resolves both to a handle at the moment of use.
// Creating a stream caches its data pointer, layout and a getter and setter picked by value type,
// so indexing it from Lua goes straight to memory after a validity check. Three file-wide values,
// two type hashes and the resource factory, are shared by the type checks and the collector, so
// ScriptBufferRegister has to run before a buffer value is pushed or checked.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "gamesys/resources/res_buffer.h"
#include "gamesys/scripts/script_libs.h"
#include "script/script.h"

namespace dmScript
{
    // No reference is taken here, yet Buffer_gc releases one for a value with a recorded version,
    // so whoever builds the value hands over a reference it holds.
    LuaHBuffer::LuaHBuffer(HResourceFactory factory, dmGameSystem::BufferResource* resource)
        : m_BufferRes(resource), m_Owner(OWNER_RES), m_BufferResPathHash(0), m_BufferResVersion(0xffff)
    {
        // Without a factory, or when either lookup fails, the path stays 0 and the version 0xffff.
        // That pair marks a value whose resource Buffer_gc will not release.
        if (factory)
        {
            HResourceDescriptor rd = 0;
            HashValue64 path = 0;
            if (dmResource::GetPath(factory, resource, &path) == dmResource::RESULT_OK && (rd = dmResource::FindByHash(factory, path)))
            {
                // Path and version are stored together, so a version other than 0xffff implies
                // that a path was found too.
                m_BufferResPathHash = path;
                m_BufferResVersion = ResourceDescriptorGetVersion(rd);
            }
        }
    }
}

namespace dmGameSystem
{
    // Serves as metatable name, as the global module table's name and as text in messages, so
    // changing it changes what scripts have to write.
    static const char* BUFFER_TYPE_NAME = "buffer";
    static const char* STREAM_TYPE_NAME = "bufferstream";

    // Both hashes come from RegisterUserType and are what the user type checks compare against;
    // they are 0 until registration.
    static uint32_t g_BufferTypeHash = 0;
    static uint32_t g_StreamTypeHash = 0;
    // Null before registration and after ScriptBufferFinalize. Buffer_gc tests it before releasing
    // a resource.
    static HResourceFactory g_Factory = 0;

    typedef double (*GetValueFn)(const void* data, uint32_t index);
    typedef void (*SetValueFn)(void* data, uint32_t index, double value);

    // Toward zero; NaN is 0 and values out of range stop at the limits of I.
    template <typename I> static I Saturate(double v)
    {
        // NaN is the one value that differs from itself. It has to be caught first, since it would
        // fail both limit tests below and reach the cast.
        if (v != v)
            return 0;
        // Converting a double outside the range of an integer type is undefined in C++, so both
        // limits are handled before the cast. With a 32-bit signed I, 2.9 gives 2, -2.9 gives -2
        // and 3e9 gives 2147483647.
        if (v <= (double)std::numeric_limits<I>::lowest())
            return std::numeric_limits<I>::lowest();
        // The largest 64-bit values round up when turned into a double (the signed one to 2^63),
        // so the test must be >= and not >, or 2^63 itself would reach the cast.
        if (v >= (double)std::numeric_limits<I>::max())
            return std::numeric_limits<I>::max();
        return (I)v;
    }

    template <typename T> static double GetValue(const void* data, uint32_t index)
    {
        // The index counts values of T, not bytes or elements. 64-bit integers beyond 2^53 lose
        // low bits here: 9007199254740993 reads back as 9007199254740992.
        return (double)((const T*)data)[index];
    }

    // Stored type T reached through the wider integer W.
    template <typename T, typename W> static void SetValue(void* data, uint32_t index, double value)
    {
        ((T*)data)[index] = (T)Saturate<W>(value);
    }

    // Floats bypass Saturate, which would cut the fraction: 0.5 stays 0.5 here but would be stored
    // as 0 through the integer path.
    static void SetFloat(void* data, uint32_t index, double value)
    {
        ((float*)data)[index] = (float)value;
    }

    // Indexed directly by dmBuffer::ValueType, so the order of entries in this table and the next
    // must follow that enumeration. A misplaced entry would read or write with the wrong width.
    static const GetValueFn GETTERS[dmBuffer::MAX_VALUE_TYPE_COUNT] = {
        GetValue<uint8_t>, GetValue<uint16_t>, GetValue<uint32_t>, GetValue<uint64_t>, GetValue<int8_t>,
        GetValue<int16_t>, GetValue<int32_t>,  GetValue<int64_t>,  GetValue<float>,
    };
    // The 8 and 16-bit types saturate at the int32 range and then keep the low bits, so they wrap:
    // 300 stored as uint8 becomes 44, and -1 becomes 255. The wider integers stop at their own
    // limits, so -1 stored as uint32 becomes 0.
    static const SetValueFn SETTERS[dmBuffer::MAX_VALUE_TYPE_COUNT] = {
        SetValue<uint8_t, int32_t>, SetValue<uint16_t, int32_t>, SetValue<uint32_t, uint32_t>,
        SetValue<uint64_t, uint64_t>, SetValue<int8_t, int32_t>, SetValue<int16_t, int32_t>,
        SetValue<int32_t, int32_t>,   SetValue<int64_t, int64_t>, SetFloat,
    };

    // A view into one stream of a buffer, used both as the Lua userdata and as a plain local in
    // Buffer_CopyBuffer. It owns no data.
    struct BufferStream
    {
        // The handle as it was when the view was made. If a resource later holds another buffer,
        // the view does not follow; it stays tied to this handle.
        dmBuffer::HBuffer   m_Buffer;
        HashValue64         m_Name;
        // Points into the buffer's own memory, so it may be followed only after m_Buffer has been
        // found valid. CheckStream and ElementStream make that test on every use from Lua.
        void*               m_Data;
        SetValueFn          m_Set;
        GetValueFn          m_Get;
        // Elements, not values: a stream of 4 elements with 3 components has m_Count 4 and a
        // length of 12.
        uint32_t            m_Count;
        // Distance between the starts of two elements, counted in values of m_Type and not in
        // bytes. It exceeds m_Components when other data lies between the elements.
        uint32_t            m_Stride;
        uint32_t            m_Components;
        dmBuffer::ValueType m_Type;
        // Registry reference to the Lua buffer value, which keeps the collector from destroying
        // the buffer while the stream is reachable. Stream_gc gives it back.
        int                 m_BufferRef;
    };

    // Position of one-based-less value p in a stream of that layout.
    static inline uint64_t ValuePosition(uint64_t p, uint32_t components, uint32_t stride)
    {
        // The first term picks the component, the second skips whole elements. With 3 components
        // and a stride of 5, value 4 is component 1 of element 1, at 1 + 5 * 1 = 6.
        return (p % components) + (uint64_t)stride * (p / components);
    }

    // The resource of an OWNER_RES value while the factory still holds it
    // at the recorded path (and version, when asked); null once released.
    static BufferResource* LiveResource(const dmScript::LuaHBuffer* buffer, bool check_version)
    {
        // With no factory there is nothing to compare against, so the recorded pointer is returned
        // as it is.
        if (!g_Factory)
            return buffer->m_BufferRes;
        HashValue64 path = 0;
        // The pointer is only used as a lookup key here. It must not be dereferenced before the
        // factory has confirmed that it still knows it.
        if (dmResource::GetPath(g_Factory, buffer->m_BufferRes, &path) != dmResource::RESULT_OK)
            return 0;
        // A path that differs means the address now belongs to another resource, so the value no
        // longer refers to it. A recorded path of 0 skips the comparison.
        if (buffer->m_BufferResPathHash != 0 && path != buffer->m_BufferResPathHash)
            return 0;
        // Reading through the value passes false and ignores the version; only Buffer_gc asks for
        // it, because giving back a reference needs the stricter match.
        if (check_version && buffer->m_BufferResVersion != 0xffff)
        {
            HResourceDescriptor rd = dmResource::FindByHash(g_Factory, path);
            if (!rd || ResourceDescriptorGetVersion(rd) != buffer->m_BufferResVersion)
                return 0;
        }
        return buffer->m_BufferRes;
    }

    // Makes a buffer with a single uint8 stream named "data" and fills it from bytes, which must
    // hold count * components bytes: 3 elements of 4 components read 12. On success the caller
    // owns *out; on failure *out is 0.
    dmBuffer::Result NewDataBuffer(const void* bytes, uint32_t count, uint8_t components, dmBuffer::HBuffer* out)
    {
        *out = 0;
        dmBuffer::StreamDeclaration decl = {dmHashString64("data"), dmBuffer::VALUE_TYPE_UINT8, components, 0};
        dmBuffer::HBuffer buffer = 0;
        dmBuffer::Result r = dmBuffer::Create(count, &decl, 1, &buffer);
        void* data = 0;
        uint32_t size = 0;
        if (r == dmBuffer::RESULT_OK)
            r = dmBuffer::GetBytes(buffer, &data, &size);
        if (r != dmBuffer::RESULT_OK)
        {
            // Create may have succeeded with GetBytes failing afterwards, and then the new buffer
            // would leak without this call.
            dmBuffer::Destroy(buffer);
            return r;
        }
        // With a count of 0 the source is not touched, so bytes may be null in that case.
        if (count)
            memcpy(data, bytes, (size_t)count * components);
        *out = buffer;
        return dmBuffer::RESULT_OK;
    }

    // A resource is asked for its current buffer on each call, so a value follows a resource whose
    // buffer is replaced. The result is 0 once the factory no longer holds the resource, and
    // callers have to test the handle before using it.
    dmBuffer::HBuffer UnpackLuaBuffer(dmScript::LuaHBuffer* buffer)
    {
        if (buffer->m_Owner == dmScript::OWNER_RES)
        {
            BufferResource* resource = LiveResource(buffer, false);
            return resource ? resource->m_Buffer : 0;
        }
        return buffer->m_Buffer;
    }

    // Raises a Lua error for a wrong type or a dead buffer, so code after the call can rely on a
    // non-null stream with readable data.
    static BufferStream* CheckStream(lua_State* L, int index)
    {
        BufferStream* stream = (BufferStream*)dmScript::CheckUserType(L, index, g_StreamTypeHash, 0);
        if (!dmBuffer::IsBufferValid(stream->m_Buffer))
            luaL_error(L, "The buffer handle is invalid");
        return stream;
    }

    static uint32_t StreamLength(const BufferStream* stream)
    {
        // Length in values, the unit that stream indices and copy_stream offsets use.
        return stream->m_Count * stream->m_Components;
    }

    // Raises unless 1 <= i <= length; the zero-based value position.
    static uint32_t CheckStreamIndex(lua_State* L, const BufferStream* stream, lua_Integer i)
    {
        const uint32_t length = StreamLength(stream);
        // The lower bound is tested first, so the cast to unsigned never sees a negative number.
        if (i >= 1 && (uint64_t)i <= length)
        {
            const uint32_t p = (uint32_t)(i - 1);
            // Packed and single-component streams need no division.
            if (stream->m_Stride == stream->m_Components)
                return p;
            if (stream->m_Components == 1)
                return stream->m_Stride * p;
            // Same formula as ValuePosition, in 32 bits. Index 5 with 3 components and a stride of
            // 4 gives p = 4, so 4 % 3 + 4 * (4 / 3) = 5.
            return (p % stream->m_Components) + stream->m_Stride * (p / stream->m_Components);
        }
        // An empty stream gets its own message, as "between 1 and 0" would tell the script
        // nothing.
        if (length == 0)
            luaL_error(L, "%s.%s has no addressable indices, size is 0.", BUFFER_TYPE_NAME, STREAM_TYPE_NAME);
        luaL_error(L, "%s.%s only has valid indices between 1 and %d.", BUFFER_TYPE_NAME, STREAM_TYPE_NAME, (int)length);
        return 0;
    }

    static const char* ValueTypeName(dmBuffer::ValueType type)
    {
        return dmBuffer::GetValueTypeString(type);
    }
}

namespace dmScript
{
    using namespace dmGameSystem;

    static bool IsValidOwner(LuaBufferOwnership owner)
    {
        // Relies on OWNER_RES being the highest enumerator; an owner added after it would trip the
        // assert in PushBuffer.
        return owner <= OWNER_RES;
    }

    // The userdata gets a bitwise-simple copy of the struct and acts on its owner field when
    // collected. Pushing one handle twice as OWNER_LUA would therefore make two values that each
    // destroy it.
    void PushBuffer(lua_State* L, const LuaHBuffer& buffer)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const LuaHBuffer* luabuf = &buffer;
        dmAssert(IsValidOwner(luabuf->m_Owner));
        LuaHBuffer* data = (LuaHBuffer*)lua_newuserdata(L, sizeof(LuaHBuffer));
        *data = buffer;
        luaL_getmetatable(L, BUFFER_TYPE_NAME);
        lua_setmetatable(L, -2);
    }

    bool IsBuffer(lua_State* L, int index)
    {
        // Looks at the type only: a value whose buffer is gone still counts as a buffer here,
        // whereas ToBuffer returns null for it.
        return ToUserType(L, index, g_BufferTypeHash) != 0;
    }

    // Raising counterpart of ToBuffer. It does not return for a wrong type, a released resource or
    // a dead handle, so callers need no null test.
    LuaHBuffer* CheckBuffer(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TUSERDATA)
            luaL_typerror(L, index, BUFFER_TYPE_NAME);
        LuaHBuffer* buffer = (LuaHBuffer*)CheckUserType(L, index, g_BufferTypeHash, 0);
        // Tested apart from the handle so that a released resource reports "stale" and a destroyed
        // buffer "invalid".
        if (buffer->m_Owner == OWNER_RES && !LiveResource(buffer, false))
            luaL_error(L, "The buffer handle was stale");
        if (!dmBuffer::IsBufferValid(UnpackLuaBuffer(buffer)))
            luaL_error(L, "The buffer handle is invalid");
        return buffer;
    }

    // Makes the same tests as CheckBuffer in the same order, but answers null where that one
    // raises. A change to one usually belongs in the other.
    LuaHBuffer* ToBuffer(lua_State* L, int index)
    {
        LuaHBuffer* buffer = (LuaHBuffer*)ToUserType(L, index, g_BufferTypeHash);
        if (!buffer)
            return 0;
        if (buffer->m_Owner == OWNER_RES && !LiveResource(buffer, false))
            return 0;
        return dmBuffer::IsBufferValid(UnpackLuaBuffer(buffer)) ? buffer : 0;
    }
}

namespace dmGameSystem
{
    static dmBuffer::HBuffer CheckBufferHandle(lua_State* L, int index)
    {
        return UnpackLuaBuffer(dmScript::CheckBuffer(L, index));
    }

    // One stream declaration from the table on top of the stack.
    static void ReadDeclaration(lua_State* L, dmBuffer::StreamDeclaration* decl)
    {
        // The caller's lua_next loop depends on the stack being unchanged on return, with the
        // declaration table on top again.
        if (!lua_istable(L, -1))
            luaL_error(L, "buffer.create: Expected table, got %s", luaL_typename(L, -1));
        bool has_type = false;
        lua_pushnil(L);
        while (lua_next(L, -2))
        {
            if (lua_type(L, -2) != LUA_TSTRING)
            {
                // lua_tostring turns a number into a string in place. Working on a copy leaves the
                // key itself alone, so luaL_typename at -3 still reports its real type.
                lua_pushvalue(L, -2);
                const char* text = lua_tostring(L, -1);
                luaL_error(L, "buffer.create: Unknown index type: %s - %s", luaL_typename(L, -3), text ? text : "?");
            }
            const char* key = lua_tostring(L, -2);
            if (strcmp(key, "name") == 0)
                decl->m_Name = dmScript::CheckHashOrString(L, -1);
            else if (strcmp(key, "type") == 0)
            {
                decl->m_Type = (dmBuffer::ValueType)dmScript::CheckInteger<int32_t>(L, -1, "buffer.create: type");
                has_type = true;
            }
            else if (strcmp(key, "count") == 0)
                decl->m_Count = dmScript::CheckInteger<uint8_t>(L, -1, "buffer.create: count");
            else
                luaL_error(L, "buffer.create: Unknown index name: %s", key);
            lua_pop(L, 1);
        }
        // The declaration starts zeroed and 0 is a valid type, so an absent type is replaced by
        // the out-of-range maximum to fail the test below. A negative type fails as well, since -1
        // becomes 4294967295 when unsigned.
        const uint32_t type = has_type ? (uint32_t)decl->m_Type : dmBuffer::MAX_VALUE_TYPE_COUNT;
        if (type >= dmBuffer::MAX_VALUE_TYPE_COUNT)
            luaL_error(L, "buffer.create: Invalid stream value type: %d. Must be between %d and %d. Is it a nil value in the declaration?",
                       (int)type, 0, dmBuffer::MAX_VALUE_TYPE_COUNT - 1);
    }

    static int Buffer_Create(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        // The lower bound is left wide open so that 0 and negative counts reach the clearer
        // message below.
        const int64_t count = dmScript::CheckIntegerInRange(L, 1, INT64_MIN, UINT32_MAX);
        if (count < 1)
            return DM_LUA_ERROR("buffer.create: Number of elements must be positive: %f", (double)count);
        if (!lua_istable(L, 2))
            return DM_LUA_ERROR("buffer.create: Second argument must be a table");
        const uint32_t length = (uint32_t)lua_objlen(L, 2);
        if (length < 1)
            return DM_LUA_ERROR("buffer.create: You must specify at least one stream declaration");
        if (length > dmBuffer::MAX_STREAM_COUNT)
            return DM_LUA_ERROR("buffer.create: At most %u stream declarations are supported", dmBuffer::MAX_STREAM_COUNT);

        // Lives in Lua so that a raised error frees it.
        dmBuffer::StreamDeclaration* decls =
            (dmBuffer::StreamDeclaration*)lua_newuserdata(L, sizeof(dmBuffer::StreamDeclaration) * length);
        // Fields a declaration leaves out stay 0; only a missing type is refused by
        // ReadDeclaration itself.
        memset(decls, 0, sizeof(dmBuffer::StreamDeclaration) * length);
        uint32_t n = 0;
        lua_pushnil(L);
        while (lua_next(L, 2))
        {
            // The array was sized by lua_objlen, but lua_next also visits entries outside that
            // length. Those are counted and not read, which keeps the writes inside the array.
            if (n < length)
                ReadDeclaration(L, &decls[n]);
            ++n;
            lua_pop(L, 1);
        }
        // n can also be smaller than length: {a, nil, c} may report a length of 3 yet yields two
        // declarations, and then only those two are passed on.
        if (n > length)
            n = length;

        dmBuffer::HBuffer handle = 0;
        dmBuffer::Result r = dmBuffer::Create((uint32_t)count, decls, (uint8_t)n, &handle);
        // Drops the declaration array before the result is looked at, so both outcomes start from
        // the same stack.
        lua_pop(L, 1);
        if (r != dmBuffer::RESULT_OK)
            return DM_LUA_ERROR("buffer.create: Failed creating buffer: %s", dmBuffer::GetResultString(r));
        dmScript::PushBuffer(L, dmScript::LuaHBuffer(handle, dmScript::OWNER_LUA));
        return 1;
    }

    // Looks the stream up once and stores everything indexing needs, so later element access
    // involves no lookup by name.
    static int Buffer_GetStream(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const dmBuffer::HBuffer buffer = CheckBufferHandle(L, 1);
        const HashValue64 name = dmScript::CheckHashOrString(L, 2);
        dmBuffer::ValueType type;
        uint32_t components = 0;
        dmBuffer::Result r = dmBuffer::GetStreamType(buffer, name, &type, &components);
        if (r != dmBuffer::RESULT_OK)
            return DM_LUA_ERROR("Failed to get stream type: %s", dmBuffer::GetResultString(r));
        void* data = 0;
        uint32_t count = 0, stride = 0;
        r = dmBuffer::GetStream(buffer, name, &data, &count, &components, &stride);
        if (r != dmBuffer::RESULT_OK)
            return DM_LUA_ERROR("Failed to get stream bytes: %s", dmBuffer::GetResultString(r));
        // The type is about to index SETTERS and GETTERS, so a value outside the tables has to
        // stop here.
        if ((uint32_t)type >= dmBuffer::MAX_VALUE_TYPE_COUNT)
        {
            dmLogWarning("buffer.stream has unknown data type");
            return DM_LUA_ERROR("Failed to get stream getter and setter!");
        }
        BufferStream* stream = (BufferStream*)lua_newuserdata(L, sizeof(BufferStream));
        stream->m_Buffer = buffer;
        stream->m_Name = name;
        stream->m_Data = data;
        stream->m_Set = SETTERS[type];
        stream->m_Get = GETTERS[type];
        stream->m_Count = count;
        stream->m_Stride = stride;
        stream->m_Components = components;
        stream->m_Type = type;
        // References the whole Lua value at argument 1, not just its handle, because it is the
        // collection of that value that destroys or releases the buffer.
        lua_pushvalue(L, 1);
        stream->m_BufferRef = dmScript::Ref(L, LUA_REGISTRYINDEX);
        // The metatable goes on last. An error raised earlier leaves a plain userdata without
        // __gc, so Stream_gc cannot see a half-filled m_BufferRef.
        luaL_getmetatable(L, STREAM_TYPE_NAME);
        lua_setmetatable(L, -2);
        return 1;
    }

    static int Buffer_GetBytes(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const dmBuffer::HBuffer buffer = CheckBufferHandle(L, 1);
        // Without a stream name the raw memory is returned as it lies, including whatever sits
        // between streams; with a name the values come out packed.
        if (lua_isnoneornil(L, 2))
        {
            void* data = 0;
            uint32_t size = 0;
            dmBuffer::Result r = dmBuffer::GetBytes(buffer, &data, &size);
            if (r != dmBuffer::RESULT_OK)
                return DM_LUA_ERROR("buffer.get_bytes: Failed getting buffer bytes: %s", dmBuffer::GetResultString(r));
            lua_pushlstring(L, (const char*)data, size);
            return 1;
        }
        const HashValue64 name = dmScript::CheckHashOrString(L, 2);
        dmBuffer::ValueType type;
        void* data = 0;
        uint32_t count = 0, components = 0, stride = 0;
        dmBuffer::Result r = dmBuffer::GetStreamType(buffer, name, &type, &components);
        if (r == dmBuffer::RESULT_OK)
            r = dmBuffer::GetStream(buffer, name, &data, &count, &components, &stride);
        if (r != dmBuffer::RESULT_OK)
            return DM_LUA_ERROR("buffer.get_bytes: Failed getting stream %s: %s", dmHashReverseSafe64(name), dmBuffer::GetResultString(r));
        const uint32_t value_size = dmBuffer::GetSizeForValueType(type);
        const uint32_t element_size = components * value_size;
        luaL_Buffer out;
        luaL_buffinit(L, &out);
        // Steps by stride but copies only the components. With 3 components of 2 bytes and a
        // stride of 4, each round adds 6 bytes and moves on by 8.
        for (uint32_t i = 0; i < count; ++i)
            luaL_addlstring(&out, (const char*)data + (size_t)i * stride * value_size, element_size);
        luaL_pushresult(&out);
        return 1;
    }

    // Offsets and counts of the copies: integers of 0 or more.
    static uint32_t CheckNonNegative(lua_State* L, int index, const char* function)
    {
        // Read as 64 bits so that -1 or 2^32 is still recognisable and gets refused, where a
        // 32-bit read could not tell them from valid values.
        const int64_t v = dmScript::CheckInteger<int64_t>(L, index);
        if (v < 0 || v > (int64_t)UINT32_MAX)
            luaL_error(L, "buffer.%s: Offsets and counts must be between 0 and %u, got %f", function, UINT32_MAX, (double)v);
        return (uint32_t)v;
    }

    // count values from value position src_offset of src to dst_offset of
    // dst, each walked by its own stride.
    static void CopyValues(const BufferStream& dst, uint32_t dst_offset, const BufferStream& src, uint32_t src_offset, uint32_t count)
    {
        // Type and component count are taken from dst for both sides, so callers must have
        // verified that the two streams agree on them. The ranges must be verified too, as nothing
        // is checked in the loop.
        const uint32_t size = dmBuffer::GetSizeForValueType(dst.m_Type);
        uint8_t* d = (uint8_t*)dst.m_Data;
        const uint8_t* s = (const uint8_t*)src.m_Data;
        // k is 64 bits wide, which makes offset + k a 64-bit sum that cannot wrap.
        for (uint64_t k = 0; k < count; ++k)
        {
            const uint64_t dp = ValuePosition(dst_offset + k, dst.m_Components, dst.m_Stride);
            const uint64_t sp = ValuePosition(src_offset + k, dst.m_Components, src.m_Stride);
            memcpy(d + dp * size, s + sp * size, size);
        }
    }

    // Offsets and count are in values, so a copy may start or end in the middle of an element. A
    // count of 0 is accepted and copies nothing.
    static int Buffer_CopyStream(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        BufferStream* dst = CheckStream(L, 1);
        const uint32_t dst_offset = CheckNonNegative(L, 2, "copy_stream");
        BufferStream* src = CheckStream(L, 3);
        const uint32_t src_offset = CheckNonNegative(L, 4, "copy_stream");
        const uint32_t count = CheckNonNegative(L, 5, "copy_stream");
        // Bytes are copied without conversion, so differing types cannot be bridged.
        if (dst->m_Type != src->m_Type)
            return DM_LUA_ERROR("The types of the streams differ. Expected 'buffer.%s', got 'buffer.%s'", ValueTypeName(dst->m_Type),
                                ValueTypeName(src->m_Type));
        if (dst->m_Components != src->m_Components)
            return DM_LUA_ERROR("The type count of the streams differ. Expected %u 'buffer.%s', got %u 'buffer.%s'", dst->m_Components,
                                ValueTypeName(dst->m_Type), src->m_Components, ValueTypeName(src->m_Type));
        // Added in 64 bits: offset 4294967295 plus count 2 would wrap to 1 in 32 bits and pass the
        // test.
        if ((uint64_t)dst_offset + count > StreamLength(dst))
            return DM_LUA_ERROR("Trying to write too many values: Stream length: %d, Offset: %d, Values to copy: %d", (int)dst->m_Count,
                                (int)dst_offset, (int)count);
        if ((uint64_t)src_offset + count > StreamLength(src))
            return DM_LUA_ERROR("Trying to read too many values: Stream length: %d, Offset: %d, Values to copy: %d", (int)src->m_Count,
                                (int)src_offset, (int)count);
        CopyValues(*dst, dst_offset, *src, src_offset, count);
        return 0;
    }

    // The stream view of one named stream, without a Lua value.
    static dmBuffer::Result GetStreamView(dmBuffer::HBuffer buffer, HashValue64 name, BufferStream* out)
    {
        // Leaves m_Get, m_Set and m_BufferRef at 0, so such a view serves CopyValues but must not
        // be indexed or handed to Lua.
        memset(out, 0, sizeof(*out));
        out->m_Buffer = buffer;
        out->m_Name = name;
        dmBuffer::Result r = dmBuffer::GetStreamType(buffer, name, &out->m_Type, &out->m_Components);
        if (r != dmBuffer::RESULT_OK)
            return r;
        return dmBuffer::GetStream(buffer, name, &out->m_Data, &out->m_Count, &out->m_Components, &out->m_Stride);
    }

    // Offsets and count are in whole elements here, unlike in copy_stream, because streams with
    // different component counts are copied together.
    static int Buffer_CopyBuffer(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const dmBuffer::HBuffer dst = CheckBufferHandle(L, 1);
        const uint32_t dst_offset = CheckNonNegative(L, 2, "copy_buffer");
        const dmBuffer::HBuffer src = CheckBufferHandle(L, 3);
        const uint32_t src_offset = CheckNonNegative(L, 4, "copy_buffer");
        const int64_t count_arg = dmScript::CheckInteger<int64_t>(L, 5);
        // A count of 0 is an error, which differs from copy_stream.
        if (count_arg < 1 || count_arg > (int64_t)UINT32_MAX)
            return DM_LUA_ERROR("Invalid elements to copy: %u", (uint32_t)count_arg);
        const uint32_t count = (uint32_t)count_arg;
        uint32_t dst_count = 0, src_count = 0;
        dmBuffer::GetCount(dst, &dst_count);
        dmBuffer::GetCount(src, &src_count);
        if ((uint64_t)count + dst_offset > dst_count)
            return DM_LUA_ERROR("Trying to write too many elements: Destination buffer length: %u, Offset: %u, Values to copy: %u",
                                dst_count, dst_offset, count);
        if ((uint64_t)count + src_offset > src_count)
            return DM_LUA_ERROR("Trying to read too many elements: Source buffer length: %u, Offset: %u, Values to copy: %u", src_count,
                                src_offset, count);

        uint32_t streams = 0;
        // The source decides which streams take part. Each of them must exist in the destination
        // with the same type and component count; further destination streams are left as they
        // are.
        dmBuffer::GetNumStreams(src, &streams);
        // Every stream is checked before anything is copied.
        for (int pass = 0; pass < 2; ++pass)
        {
            for (uint32_t i = 0; i < streams; ++i)
            {
                HashValue64 name = 0;
                dmBuffer::GetStreamName(src, i, &name);
                BufferStream s, d;
                GetStreamView(src, name, &s);
                dmBuffer::Result r = GetStreamView(dst, name, &d);
                if (r == dmBuffer::RESULT_STREAM_MISSING)
                    return DM_LUA_ERROR("buffer.copy_buffer: Destination buffer has no stream named: %s", dmHashReverseSafe64(name));
                if (r != dmBuffer::RESULT_OK)
                    return DM_LUA_ERROR("buffer.copy_buffer: Failed getting destination byte array: %s", dmBuffer::GetResultString(r));
                if (d.m_Type != s.m_Type)
                    return DM_LUA_ERROR("buffer.copy_buffer: The streams (%s) have mismatching types: %s != %s", dmHashReverseSafe64(name),
                                        ValueTypeName(d.m_Type), ValueTypeName(s.m_Type));
                if (d.m_Components != s.m_Components)
                    return DM_LUA_ERROR("buffer.copy_buffer: The streams (%s) have mismatching type count: %d != %d",
                                        dmHashReverseSafe64(name), (int)d.m_Components, (int)s.m_Components);
                // Turns elements into values for this stream: with 3 components, offset 2 and
                // count 4 become value offset 6 and 12 values.
                if (pass == 1)
                    CopyValues(d, dst_offset * d.m_Components, s, src_offset * s.m_Components, count * s.m_Components);
            }
        }
        return 0;
    }

    // Packs the table at argument 3 into an array of the type given at argument 4 and stores it
    // under the name at argument 2.
    static int Buffer_SetMetadata(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const dmBuffer::HBuffer buffer = CheckBufferHandle(L, 1);
        const HashValue64 name = dmScript::CheckHashOrString(L, 2);
        const int64_t type = dmScript::CheckInteger<int64_t>(L, 4);
        luaL_checktype(L, 3, LUA_TTABLE);
        const uint32_t n = (uint32_t)lua_objlen(L, 3);
        if (n == 0)
            return DM_LUA_ERROR("invalid metadata");
        if (type < 0 || type >= dmBuffer::MAX_VALUE_TYPE_COUNT)
            return DM_LUA_ERROR("invalid metadata value type supplied: %f", (double)type);
        if (type == dmBuffer::VALUE_TYPE_UINT64 || type == dmBuffer::VALUE_TYPE_INT64)
            return DM_LUA_ERROR("64 bit integer metadata are not supported.");
        const dmBuffer::ValueType value_type = (dmBuffer::ValueType)type;
        const uint32_t size = dmBuffer::GetSizeForValueType(value_type);
        // In Lua so that a raised error frees it.
        uint8_t* values = (uint8_t*)lua_newuserdata(L, (size_t)n * size);
        uint32_t written = 0;
        lua_pushnil(L);
        // Values are packed in the order lua_next yields them; the key is checked to be an integer
        // but does not choose the slot. Stopping at n keeps the writes inside the block sized
        // above.
        while (written < n && lua_next(L, 3))
        {
            luaL_checkinteger(L, -2);
            uint8_t* out = values + (size_t)written * size;
            if (value_type == dmBuffer::VALUE_TYPE_FLOAT32)
            {
                const float f = (float)luaL_checknumber(L, -1);
                memcpy(out, &f, size);
            }
            else
            {
                const lua_Integer v = luaL_checkinteger(L, -1);
                // Signed and unsigned types of one width can share a case because their low bits
                // are identical: 200 and -56 both store the byte 0xC8.
                switch (value_type)
                {
                case dmBuffer::VALUE_TYPE_UINT8:
                case dmBuffer::VALUE_TYPE_INT8: *(int8_t*)out = (int8_t)v; break;
                case dmBuffer::VALUE_TYPE_UINT16:
                case dmBuffer::VALUE_TYPE_INT16: { int16_t h = (int16_t)v; memcpy(out, &h, 2); break; }
                case dmBuffer::VALUE_TYPE_UINT32: { uint32_t u = (uint32_t)v; memcpy(out, &u, 4); break; }
                default: { int32_t s = (int32_t)v; memcpy(out, &s, 4); break; }
                }
            }
            ++written;
            lua_pop(L, 1);
        }
        // A loop that ends because lua_next ran out has no key left on the stack, so popping in
        // that case would remove the userdata instead.
        if (written == n)
            lua_pop(L, 1); // the key lua_next left when it stopped early
        // Passes written and not n, since a table with holes can report a length above the number
        // of entries it yields.
        dmBuffer::Result r = dmBuffer::SetMetaData(buffer, name, values, written, value_type);
        lua_pop(L, 1);
        if (r != dmBuffer::RESULT_OK)
            return DM_LUA_ERROR("cannot set metadata for buffer: %s", dmBuffer::GetResultString(r));
        return 0;
    }

    static int Buffer_GetMetadata(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 2);
        const dmBuffer::HBuffer buffer = CheckBufferHandle(L, 1);
        const HashValue64 name = dmScript::CheckHashOrString(L, 2);
        void* values = 0;
        uint32_t count = 0;
        dmBuffer::ValueType type;
        dmBuffer::Result r = dmBuffer::GetMetaData(buffer, name, &values, &count, &type);
        // A missing name is an ordinary answer, not an error: the script receives nil for both the
        // values and the type.
        if (r == dmBuffer::RESULT_METADATA_MISSING)
        {
            lua_pushnil(L);
            lua_pushnil(L);
            return 2;
        }
        if (r != dmBuffer::RESULT_OK)
            return DM_LUA_ERROR("error getting metadata for buffer: %s", dmBuffer::GetResultString(r));
        if (type == dmBuffer::VALUE_TYPE_UINT64 || type == dmBuffer::VALUE_TYPE_INT64)
            return DM_LUA_ERROR("retrieving 64 bit integer metadata is not supported");
        if ((uint32_t)type >= dmBuffer::MAX_VALUE_TYPE_COUNT)
            return DM_LUA_ERROR("invalid value type supplied: %d", (int)type);
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            // Metadata is packed, so i indexes it directly. The remaining integer types have at
            // most 32 bits and pass through a double unchanged.
            const double v = GETTERS[type](values, i);
            if (type == dmBuffer::VALUE_TYPE_FLOAT32)
                lua_pushnumber(L, v);
            else
                lua_pushinteger(L, (lua_Integer)v);
            lua_rawseti(L, -2, (int)i + 1);
        }
        // The same number the module's type constants hold, so a script can hand it back to
        // set_metadata.
        lua_pushinteger(L, type);
        return 2;
    }

    static int Buffer_gc(lua_State* L)
    {
        // A value of another metatable that holds this __gc is left alone.
        dmScript::LuaHBuffer* buffer = (dmScript::LuaHBuffer*)dmScript::ToUserType(L, 1, g_BufferTypeHash);
        if (!buffer)
            return 0;
        // A value with any other owner falls through both branches, and its buffer is left to
        // whoever created it.
        if (buffer->m_Owner == dmScript::OWNER_LUA)
            dmBuffer::Destroy(buffer->m_Buffer);
        else if (buffer->m_Owner == dmScript::OWNER_RES && buffer->m_BufferResVersion != 0xffff && g_Factory)
        {
            // Only a resource still held at the recorded path and version
            // is touched; a released one may be freed memory.
            if (BufferResource* resource = LiveResource(buffer, true))
                dmResource::Release(g_Factory, resource);
        }
        return 0;
    }

    static int Buffer_tostring(lua_State* L)
    {
        // Checks the type alone, not through CheckBuffer, so printing a value whose buffer is gone
        // gives "invalid" and does not raise.
        dmScript::LuaHBuffer* luabuf = (dmScript::LuaHBuffer*)dmScript::CheckUserType(L, 1, g_BufferTypeHash, 0);
        const dmBuffer::HBuffer buffer = UnpackLuaBuffer(luabuf);
        uint32_t count = 0;
        if (dmBuffer::GetCount(buffer, &count) != dmBuffer::RESULT_OK)
        {
            lua_pushfstring(L, "buffer.%s(invalid)", BUFFER_TYPE_NAME);
            return 1;
        }
        uint32_t version = 0, streams = 0;
        dmBuffer::GetContentVersion(buffer, &version);
        dmBuffer::GetNumStreams(buffer, &streams);
        luaL_Buffer out;
        luaL_buffinit(L, &out);
        char piece[128];
        snprintf(piece, sizeof(piece), "buffer.%s(count = %d, version = %u, handle = %u, ", BUFFER_TYPE_NAME, (int)count, version, buffer);
        luaL_addstring(&out, piece);
        for (uint32_t i = 0; i < streams; ++i)
        {
            HashValue64 name = 0;
            dmBuffer::ValueType type = dmBuffer::VALUE_TYPE_UINT8;
            uint32_t components = 0;
            dmBuffer::GetStreamName(buffer, i, &name);
            dmBuffer::GetStreamType(buffer, name, &type, &components);
            // The separator is left out after the last stream, so the list closes directly with
            // the bracket added below.
            snprintf(piece, sizeof(piece), "{ hash(\"%s\"), buffer.%s, %d }%s", dmHashReverseSafe64(name), ValueTypeName(type),
                     (int)components, i + 1 < streams ? ", " : "");
            luaL_addstring(&out, piece);
        }
        luaL_addstring(&out, ")");
        luaL_pushresult(&out);
        return 1;
    }

    // Counts elements, while the length of a stream counts values: for 4 elements of 3 components
    // the buffer answers 4 and the stream 12.
    static int Buffer_len(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const dmBuffer::HBuffer buffer = CheckBufferHandle(L, 1);
        uint32_t count = 0;
        if (dmBuffer::GetCount(buffer, &count) != dmBuffer::RESULT_OK)
            return DM_LUA_ERROR("%s.%s could not get buffer length", BUFFER_TYPE_NAME, BUFFER_TYPE_NAME);
        lua_pushinteger(L, count);
        return 1;
    }

    static int Stream_gc(lua_State* L)
    {
        BufferStream* stream = (BufferStream*)dmScript::ToUserType(L, 1, g_StreamTypeHash);
        // A foreign value must not get further, as its bytes would be taken for a reference and
        // could free someone else's registry slot.
        if (!stream)
            return 0;
        // Released whether or not the buffer still lives: the reference
        // only keeps the buffer value alive.
        dmScript::Unref(L, LUA_REGISTRYINDEX, stream->m_BufferRef);
        return 0;
    }

    static int Stream_tostring(lua_State* L)
    {
        BufferStream* stream = (BufferStream*)dmScript::ToUserType(L, 1, g_StreamTypeHash);
        if (!stream)
            return 0;
        dmBuffer::ValueType type;
        uint32_t components = 0;
        // Asks the buffer again and does not use the cached type, so a stream whose buffer has
        // gone is printed as unknown.
        if (dmBuffer::GetStreamType(stream->m_Buffer, stream->m_Name, &type, &components) != dmBuffer::RESULT_OK)
            lua_pushfstring(L, "%s.%s({ hash(\"%s\"), unknown, unknown })", BUFFER_TYPE_NAME, STREAM_TYPE_NAME,
                            dmHashReverseSafe64(stream->m_Name));
        else
            lua_pushfstring(L, "%s.%s({ hash(\"%s\"), buffer.%s, %d })", BUFFER_TYPE_NAME, STREAM_TYPE_NAME,
                            dmHashReverseSafe64(stream->m_Name), ValueTypeName(type), (int)components);
        return 1;
    }

    static int Stream_len(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        BufferStream* stream = CheckStream(L, 1);
        lua_pushinteger(L, StreamLength(stream));
        return 1;
    }

    // Argument 1 of the element metamethods, which hold the stream
    // metatable as upvalue 1: comparing it is the type check.
    static BufferStream* ElementStream(lua_State* L)
    {
        // Gives null for anything that is not a userdata, and the && below then skips the
        // metatable lookup, which pushes nothing in that case.
        BufferStream* stream = (BufferStream*)lua_touserdata(L, 1);
        bool ours = stream && lua_getmetatable(L, 1);
        if (ours)
        {
            ours = lua_rawequal(L, -1, lua_upvalueindex(1)) != 0;
            lua_pop(L, 1);
        }
        // The slow path exists for its error message: a value with another metatable is rejected
        // there with the usual type error.
        if (!ours)
            return CheckStream(L, 1);
        if (!dmBuffer::IsBufferValid(stream->m_Buffer))
            luaL_error(L, "The buffer handle is invalid");
        return stream;
    }

    // The value position of the element index at argument 2. lua_tonumber
    // converts as the checked path does, so a whole index in range needs no
    // other call; anything else takes the checked path and its errors.
    static uint32_t ElementPosition(lua_State* L, const BufferStream* stream)
    {
        const lua_Number n = lua_tonumber(L, 2);
        // The range test comes before the cast, so only numbers that fit are converted. 2.0
        // passes; 2.5 fails the whole-number test; text that is no number reads as 0 and fails n
        // >= 1; NaN fails the first comparison.
        if (n >= 1 && n <= (lua_Number)StreamLength(stream) && (lua_Number)(uint32_t)n == n)
            return CheckStreamIndex(L, stream, (int64_t)n);
        return CheckStreamIndex(L, stream, dmScript::CheckInteger<int64_t>(L, 2));
    }

    // Answers numeric indices only, so a name such as stream.foo ends in the integer check's error
    // and not in nil.
    static int Stream_index(lua_State* L)
    {
        BufferStream* stream = ElementStream(L);
        const uint32_t at = ElementPosition(L, stream);
        lua_pushnumber(L, stream->m_Get(stream->m_Data, at));
        return 1;
    }

    static int Stream_newindex(lua_State* L)
    {
        BufferStream* stream = ElementStream(L);
        const uint32_t at = ElementPosition(L, stream);
        lua_Number value = lua_tonumber(L, 3);
        // lua_tonumber also gives 0 for something that is not a number, so only a 0 needs the
        // second look. A bad value raises here, before anything is written.
        if (value == 0 && !lua_isnumber(L, 3))
            value = luaL_checknumber(L, 3);
        stream->m_Set(stream->m_Data, at, value);
        // Bumped once per assigned element, so code comparing content versions can tell that the
        // data changed.
        dmBuffer::UpdateContentVersion(stream->m_Buffer);
        return 0;
    }

    static const luaL_Reg BUFFER_FUNCTIONS[] = {
        {"create", Buffer_Create},
        {"get_stream", Buffer_GetStream},
        {"get_bytes", Buffer_GetBytes},
        {"copy_stream", Buffer_CopyStream},
        {"copy_buffer", Buffer_CopyBuffer},
        {"set_metadata", Buffer_SetMetadata},
        {"get_metadata", Buffer_GetMetadata},
        {0, 0},
    };

    static const luaL_Reg BUFFER_META[] = {
        {"__gc", Buffer_gc},
        {"__tostring", Buffer_tostring},
        {"__len", Buffer_len},
        {0, 0},
    };

    // Empty because ScriptBufferRegister replaces __index with Stream_index, which leaves no way
    // to reach a method through a stream.
    static const luaL_Reg STREAM_FUNCTIONS[] = {{0, 0}};

    static const luaL_Reg STREAM_META[] = {
        {"__gc", Stream_gc},
        {"__tostring", Stream_tostring},
        {"__len", Stream_len},
        {0, 0},
    };

    void ScriptBufferFinalize(const ScriptLibContext&)
    {
        // Values collected after this leave their resources to the factory's teardown.
        g_Factory = 0;
    }

    // Registration must come before the metatable and module table are fetched below, as both are
    // created by it.
    void ScriptBufferRegister(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        const int top = lua_gettop(L);
        (void)top;
        g_Factory = context.m_Factory;
        g_BufferTypeHash = dmScript::RegisterUserType(L, BUFFER_TYPE_NAME, BUFFER_FUNCTIONS, BUFFER_META);
        g_StreamTypeHash = dmScript::RegisterUserType(L, STREAM_TYPE_NAME, STREAM_FUNCTIONS, STREAM_META);
        // Each closure carries the metatable as upvalue 1, which ElementStream compares with the
        // metatable of its argument. Installing either function without that upvalue would send
        // every access down the slow path.
        luaL_getmetatable(L, STREAM_TYPE_NAME);
        lua_pushvalue(L, -1);
        lua_pushcclosure(L, Stream_index, 1);
        lua_setfield(L, -2, "__index");
        lua_pushvalue(L, -1);
        lua_pushcclosure(L, Stream_newindex, 1);
        lua_setfield(L, -2, "__newindex");
        lua_pop(L, 1);
        lua_getglobal(L, BUFFER_TYPE_NAME);
        // Publishes each value type under its own name in the module table, with the enumeration
        // value as number. These are the numbers that buffer.create and set_metadata range-check
        // and use as types.
        for (uint32_t t = 0; t < dmBuffer::MAX_VALUE_TYPE_COUNT; ++t)
        {
            dmScript::SetField(L, dmBuffer::GetValueTypeString((dmBuffer::ValueType)t), t);
        }
        lua_pop(L, 1);
        // An unbalanced stack here would shift the slots of whatever the caller registers next.
        dmAssert(top == lua_gettop(L));
    }
}
