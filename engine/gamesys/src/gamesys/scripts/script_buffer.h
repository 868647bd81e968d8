#ifndef DM_GAMESYS_SCRIPT_BUFFER_H
#define DM_GAMESYS_SCRIPT_BUFFER_H

// The buffer Lua module and the native entry points through which modules
// and extensions hand buffers to Lua and take them back.
//
// buffer.get_bytes(buffer [, stream_name]) returns a Lua string: without a
// stream name all element data of the buffer (stride × count bytes, as
// stored); with one, the values of that stream only, element after element
// (components × value size bytes each).

#include <stdint.h>

#include "dlib/buffer.h"
#include "dlib/hash_types.h"
#include "resource/resource.h"

struct lua_State;

namespace dmGameSystem
{
    struct BufferResource;
    struct ScriptLibContext;
}

namespace dmScript
{
    enum LuaBufferOwnership : uint32_t
    {
        OWNER_C   = 0, // native code owns the buffer
        OWNER_LUA = 1, // destroyed when the Lua value is collected
        OWNER_RES = 2, // a buffer resource holds it; the value holds one reference
    };

    struct LuaHBuffer
    {
        union
        {
            dmBuffer::HBuffer               m_Buffer;
            dmGameSystem::BufferResource*   m_BufferRes;
        };
        LuaBufferOwnership m_Owner;
        HashValue64        m_BufferResPathHash; // OWNER_RES with a factory, else 0
        uint16_t           m_BufferResVersion;  // OWNER_RES with a factory, else all ones

        LuaHBuffer() : m_BufferRes(0), m_Owner(OWNER_C), m_BufferResPathHash(0), m_BufferResVersion(0xffff) {}
        LuaHBuffer(dmBuffer::HBuffer buffer, LuaBufferOwnership owner)
            : m_BufferRes(0), m_Owner(owner), m_BufferResPathHash(0), m_BufferResVersion(0xffff)
        {
            m_Buffer = buffer;
        }
        // OWNER_RES; with a factory the resource's path and version are recorded.
        LuaHBuffer(HResourceFactory factory, dmGameSystem::BufferResource* resource);
    };

    // Pushes a "buffer" value holding a copy of the record.
    void PushBuffer(lua_State* L, const LuaHBuffer& buffer);
    // The record of a valid "buffer" argument; raises otherwise.
    LuaHBuffer* CheckBuffer(lua_State* L, int index);
    // The record of a valid "buffer" value, else null; never raises.
    LuaHBuffer* ToBuffer(lua_State* L, int index);
    bool IsBuffer(lua_State* L, int index);
}

namespace dmGameSystem
{
    void ScriptBufferRegister(const ScriptLibContext& context);
    // Forgets the resource factory: buffer values of resources collected
    // later (when the Lua state closes) no longer release them.
    void ScriptBufferFinalize(const ScriptLibContext& context);
    // A new buffer of 'count' elements of one uint8 stream "data" with
    // 'components' values each, filled from 'bytes' (count × components
    // bytes). On failure nothing is written and *out is 0.
    dmBuffer::Result NewDataBuffer(const void* bytes, uint32_t count, uint8_t components, dmBuffer::HBuffer* out);
    // The buffer handle of a record (read through the resource for OWNER_RES).
    dmBuffer::HBuffer UnpackLuaBuffer(dmScript::LuaHBuffer* buffer);
}

#endif
