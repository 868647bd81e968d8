// Uniform values, the CPU copies of uniform blocks with their upload at
// draw time, caller-owned uniform buffers and the storage-buffer slots.

#include "graphics_opengl_program.h"

#include <stdlib.h>
#include <string.h>

#include "dlib/log.h"

// Moves uniform values from the engine to GL by two routes. A plain location goes straight to
// glUniform*, while a block location is written to a CPU copy that BindUniformBlocks uploads at
// draw time if it changed. BuildUniformBlocks creates those copies and their GL buffers for a
// program, and ReleaseUniformBlocks frees them. Caller-owned uniform buffers sit in a set/binding
// table on the context, and a compatible one takes the place of the block's own buffer at draw
// time. FillUniformFunctions exposes the static functions through the adapter table.
#define GRAPHICS_LOG_DOMAIN "GRAPHICS"

namespace dmGraphics
{
    // Stored in m_Binding and m_Set of a uniform buffer that is in no slot.
    static const uint8_t UNBOUND = 255;

    // -- Uniform blocks --

    // Bytes from each member's offset to the next member, or to the end of
    // the block for the last one: what a constant set may write there.
    static void ComputeMemberRoom(OpenGLUniformBlock& block)
    {
        // Members are not assumed to be sorted by offset, so each one is compared with all the
        // others. Offsets 0, 16 and 80 in a 96-byte block give rooms of 16, 64 and 16 bytes.
        for (uint32_t m = 0; m < block.m_UniformCount; ++m)
        {
            const uint32_t offset = (uint32_t)block.m_Offsets[m];
            uint32_t end = block.m_Size;
            for (uint32_t n = 0; n < block.m_UniformCount; ++n)
            {
                const uint32_t other = (uint32_t)block.m_Offsets[n];
                // The strict comparison makes members with equal offsets skip each other, so both
                // get the room up to the next higher offset.
                if (other > offset && other < end)
                    end = other;
            }
            // An offset at or past the block's end gets no room, which turns a later
            // SetBlockConstant on that member into a copy of zero bytes.
            block.m_Room[m] = offset < end ? end - offset : 0;
        }
    }

    // Matches each uniform buffer in the shader metadata to a GL block by name, then sets up its
    // CPU copy, member tables and GL buffer. An entry's position in m_UniformBlocks is the GL
    // block index. The array must hold no built blocks on entry, because clearing it drops their
    // pointers and handles without freeing them.
    void BuildUniformBlocks(OpenGLContext* context, OpenGLProgram* program)
    {
        GLuint gl_program = GetGLHandle(context, program->m_Handle);
        GLint block_count = 0;
        glGetProgramiv(gl_program, GL_ACTIVE_UNIFORM_BLOCKS, &block_count);
        CHECK_GL_ERROR(context);
        dmArray<OpenGLUniformBlock>& blocks = program->m_UniformBlocks;
        blocks.SetCapacity(block_count > 0 ? block_count : 0);
        blocks.SetSize(blocks.Capacity());
        // Zeroing gives unmatched entries a null m_Data, the mark by which the duplicate test
        // below, BindUniformBlocks and ReleaseUniformBlocks recognise an entry that was not built.
        if (blocks.Size())
            memset(blocks.Begin(), 0, sizeof(OpenGLUniformBlock) * blocks.Size());

        const dmArray<ShaderResourceBinding>& resources = program->m_ShaderMeta.m_UniformBuffers;
        uint32_t binding_point = 0;
        for (uint32_t i = 0; i < resources.Size(); ++i)
        {
            const ShaderResourceBinding& res = resources[i];
            GLuint block_index = glGetUniformBlockIndex(gl_program, res.m_Name);
            CHECK_GL_ERROR(context);
            // A block that is not active in the linked program has no index. When two resources
            // name the same block, the first one wins; building it again would leak the first
            // one's memory and buffer.
            if (block_index == GL_INVALID_INDEX || block_index >= blocks.Size() || blocks[block_index].m_Data)
                continue;

            OpenGLUniformBlock& block = blocks[block_index];
            GLint size = 0, count = 0;
            glGetActiveUniformBlockiv(gl_program, block_index, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
            glGetActiveUniformBlockiv(gl_program, block_index, GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS, &count);
            CHECK_GL_ERROR(context);
            // Points into the program's table instead of copying from it, so BindCallerBuffer sees
            // what the slot holds at draw time.
            if (res.m_Set < MAX_SET_COUNT && res.m_Binding < MAX_BINDINGS_PER_SET_COUNT)
                block.m_Binding = &program->m_ResourceBindings[res.m_Set][res.m_Binding];
            block.m_ResourceBinding = (uint8_t)res.m_Binding;
            block.m_Set = (uint8_t)res.m_Set;
            // Binding points are numbered by blocks built, not by set and binding: if the second
            // of three resources is skipped, the first gets 0 and the third gets 1.
            block.m_BindingPoint = binding_point++;
            block.m_Size = (uint32_t)size;
            block.m_UniformCount = (uint32_t)count;
            // At least one byte is requested because calloc may return null for zero bytes, and a
            // null m_Data would mark the block as not built.
            block.m_Data = (uint8_t*)calloc(size > 0 ? size : 1, 1);
            block.m_Indices = (GLint*)calloc(count > 0 ? count : 1, sizeof(GLint));
            block.m_Offsets = (GLint*)calloc(count > 0 ? count : 1, sizeof(GLint));
            block.m_Room = (uint32_t*)calloc(count > 0 ? count : 1, sizeof(uint32_t));
            if (count > 0)
            {
                // m_Indices, m_Offsets and m_Room run in parallel; the position in them is the
                // member number that SetBlockConstant takes from a location.
                glGetActiveUniformBlockiv(gl_program, block_index, GL_UNIFORM_BLOCK_ACTIVE_UNIFORM_INDICES, block.m_Indices);
                glGetActiveUniformsiv(gl_program, count, (const GLuint*)block.m_Indices, GL_UNIFORM_OFFSET, block.m_Offsets);
                CHECK_GL_ERROR(context);
            }
            // Needs m_Size, m_UniformCount and m_Offsets, so it has to follow the queries above.
            ComputeMemberRoom(block);

            GLuint buffer = 0;
            glGenBuffers(1, &buffer);
            block.m_Handle = AddNewGLHandle(context, buffer);
            glBindBuffer(GL_UNIFORM_BUFFER, buffer);
            // Uploading the zeroed copy makes both sides equal from the start, which is why
            // m_Dirty can begin at 0.
            glBufferData(GL_UNIFORM_BUFFER, size, block.m_Data, GL_STATIC_DRAW);
            // The buffer binding belongs to the context, and other programs reuse the same points
            // from 0, so BindUniformBlocks repeats it for each draw. The block-to-point assignment
            // on the next line is kept in the GL program and is made once.
            glBindBufferBase(GL_UNIFORM_BUFFER, block.m_BindingPoint, buffer);
            glUniformBlockBinding(gl_program, block_index, block.m_BindingPoint);
            glBindBuffer(GL_UNIFORM_BUFFER, 0);
            CHECK_GL_ERROR(context);
        }
    }

    // Frees what BuildUniformBlocks allocated and leaves the array empty, so the blocks can be
    // built again. Entries that were not built own nothing and are passed over.
    void ReleaseUniformBlocks(OpenGLContext* context, OpenGLProgram* program)
    {
        dmArray<OpenGLUniformBlock>& blocks = program->m_UniformBlocks;
        for (uint32_t i = 0; i < blocks.Size(); ++i)
        {
            OpenGLUniformBlock& block = blocks[i];
            if (!block.m_Data)
                continue;
            // The GL name has to be read before CleanupGLHandle gives up the handle.
            GLuint buffer = GetGLHandle(context, block.m_Handle);
            glDeleteBuffers(1, &buffer);
            CleanupGLHandle(context, block.m_Handle);
            free(block.m_Data);
            free(block.m_Indices);
            free(block.m_Offsets);
            free(block.m_Room);
        }
        blocks.SetCapacity(0);
    }

    // Searches the whole table because a buffer can be enabled in several slots while m_Set and
    // m_Binding record just the latest. After enabling at set 0, binding 1 and then set 1, binding
    // 2, both slots are cleared. The buffer must not be null.
    static void RemoveUniformBuffer(OpenGLContext* context, OpenGLUniformBuffer* buffer)
    {
        for (uint32_t set = 0; set < MAX_SET_COUNT; ++set)
        {
            for (uint32_t binding = 0; binding < MAX_BINDINGS_PER_SET_COUNT; ++binding)
            {
                if (context->m_CurrentUniformBuffers[set][binding] == buffer)
                    context->m_CurrentUniformBuffers[set][binding] = 0;
            }
        }
        buffer->m_BaseUniformBuffer.m_Binding = UNBOUND;
        buffer->m_BaseUniformBuffer.m_Set = UNBOUND;
    }

    // A caller's buffer in the block's slot serves the block when its
    // layout matches; otherwise it is dropped from its slots.
    static bool BindCallerBuffer(OpenGLContext* context, const OpenGLUniformBlock& block)
    {
        OpenGLUniformBuffer* buffer = context->m_CurrentUniformBuffers[block.m_Set][block.m_ResourceBinding];
        if (!buffer)
            return false;
        const ProgramResourceBinding* slot = block.m_Binding;
        // A failed reload leaves the slot empty: nothing to match against.
        const bool has_layout = slot && slot->m_Res && slot->m_LayoutHash;
        // The fallback 0 is used for the warning text alone; has_layout keeps it out of the
        // compatibility check.
        const uint32_t layout_hash = has_layout ? *slot->m_LayoutHash : 0;
        const UniformBuffer& base = buffer->m_BaseUniformBuffer;
        if (has_layout && IsUniformBufferLayoutCompatible(base.m_LayoutHash, base.m_Size, layout_hash, block.m_Size))
        {
            glBindBufferBase(GL_UNIFORM_BUFFER, block.m_BindingPoint, GetGLHandle(context, buffer->m_Handle));
            CHECK_GL_ERROR(context);
            return true;
        }
        LogInternal(LOG_SEVERITY_WARNING, GRAPHICS_LOG_DOMAIN,
                    "Uniform buffer with hash %d has an incompatible layout with the currently bound program at the shader binding '%s' (hash=%d)",
                    (int32_t)base.m_LayoutHash, has_layout && slot->m_Res->m_Name ? slot->m_Res->m_Name : "", (int32_t)layout_hash);
        // With the buffer out of its slots, the warning is not repeated on later draws unless the
        // caller enables the buffer again.
        RemoveUniformBuffer(context, buffer);
        return false;
    }

    // Gives each built block of the current program a buffer: the caller's if one fits, otherwise
    // the block's own, uploaded first if its copy has changed. Does nothing without a current
    // program.
    void BindUniformBlocks(OpenGLContext* context)
    {
        OpenGLProgram* program = context->m_CurrentProgram;
        if (!program)
            return;
        dmArray<OpenGLUniformBlock>& blocks = program->m_UniformBlocks;
        for (uint32_t i = 0; i < blocks.Size(); ++i)
        {
            OpenGLUniformBlock& block = blocks[i];
            // The m_Data test must come first: an unbuilt entry is all zero and would otherwise
            // pick up the caller buffer in set 0, binding 0. When a caller buffer is used, m_Dirty
            // is left alone, so pending constants are still uploaded once the block's own buffer
            // is back in use.
            if (!block.m_Data || BindCallerBuffer(context, block) || block.m_UniformCount == 0)
                continue;
            GLuint buffer = GetGLHandle(context, block.m_Handle);
            glBindBufferBase(GL_UNIFORM_BUFFER, block.m_BindingPoint, buffer);
            CHECK_GL_ERROR(context);
            // The whole block is sent at once, so any number of constants set between two draws
            // costs one upload.
            if (block.m_Dirty)
            {
                glBindBuffer(GL_UNIFORM_BUFFER, buffer);
                glBufferData(GL_UNIFORM_BUFFER, block.m_Size, block.m_Data, GL_STATIC_DRAW);
                glBindBuffer(GL_UNIFORM_BUFFER, 0);
                CHECK_GL_ERROR(context);
                block.m_Dirty = 0;
            }
        }
    }

    // -- Constants and samplers --

    // Copies into the block's CPU copy at the member's offset, at most the
    // member's room, so an oversized set never writes past the copy.
    static void SetBlockConstant(OpenGLContext* context, const void* data, int count, uint32_t value_size, HUniformLocation location)
    {
        OpenGLProgram* program = context->m_CurrentProgram;
        dmAssert(program);
        // The low 16 bits select the block and the next 16 the member: 0x00020001 means member 2
        // of block 1.
        const uint32_t block_index = (uint32_t)location & 0xFFFF;
        const uint32_t member = ((uint32_t)location >> 16) & 0xFFFF;
        dmAssert(block_index < program->m_UniformBlocks.Size());
        OpenGLUniformBlock& block = program->m_UniformBlocks[block_index];
        dmAssert(member < block.m_UniformCount);
        // The product is formed in 64 bits so a large count cannot wrap, and a zero or negative
        // count copies nothing. Four vectors of 16 bytes make 64 bytes; with a room of 48, just
        // the first three are copied.
        uint64_t bytes = count > 0 ? (uint64_t)count * value_size : 0;
        if (bytes > block.m_Room[member])
            bytes = block.m_Room[member];
        memcpy(block.m_Data + block.m_Offsets[member], data, (size_t)bytes);
        block.m_Dirty = 1;
    }

    static void OpenGLSetConstantV4(HContext _context, const dmVMath::Vector4* data, int count, HUniformLocation base_location)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        // GL ignores location -1; so do the block copies.
        if (base_location == INVALID_UNIFORM_LOCATION)
            return;
        // Tested after the invalid location, which must not be split into a block and member
        // number. Other locations go to glUniform4fv, which writes to the program in use.
        if (IsBlockLocation(base_location))
        {
            SetBlockConstant(context, data, count, 16, base_location);
            return;
        }
        glUniform4fv((GLint)base_location, count, (const GLfloat*)data);
        CHECK_GL_ERROR(context);
    }

    static void OpenGLSetConstantM4(HContext _context, const dmVMath::Vector4* data, int count, HUniformLocation base_location)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        // GL ignores location -1; so do the block copies.
        if (base_location == INVALID_UNIFORM_LOCATION)
            return;
        if (IsBlockLocation(base_location))
        {
            // 'count' is in matrices of 16 floats, so 'data' must hold four vectors for each: a
            // count of 2 reads 8 vectors, or 128 bytes.
            SetBlockConstant(context, data, count, 64, base_location);
            return;
        }
        glUniformMatrix4fv((GLint)base_location, count, GL_FALSE, (const GLfloat*)data);
        CHECK_GL_ERROR(context);
    }

    // There is no block branch here because GLSL does not allow samplers inside uniform blocks.
    static void OpenGLSetSampler(HContext _context, HUniformLocation location, int32_t unit)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        if (location == INVALID_UNIFORM_LOCATION)
            return;
        // The unsigned cast turns a negative unit into a very large number, so one comparison
        // rejects both ends of the range.
        if ((uint32_t)unit >= DM_MAX_TEXTURE_UNITS)
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "Texture unit %d is out of range [0, %d).", unit, (int32_t)DM_MAX_TEXTURE_UNITS);
            return;
        }
        glUniform1i((GLint)location, unit);
        CHECK_GL_ERROR(context);
    }

    // -- Caller-owned uniform buffers --

    static OpenGLUniformBuffer* ToUniformBuffer(HUniformBuffer handle)
    {
        // The handle is the object's address, so it must not be used after
        // OpenGLDeleteUniformBuffer.
        return (OpenGLUniformBuffer*)(uintptr_t)handle;
    }

    static HUniformBuffer OpenGLNewUniformBuffer(HContext _context, uint32_t size, uint32_t layout_hash)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        OpenGLUniformBuffer* buffer = new OpenGLUniformBuffer();
        buffer->m_BaseUniformBuffer.m_LayoutHash = layout_hash;
        buffer->m_BaseUniformBuffer.m_Size = size;
        buffer->m_BaseUniformBuffer.m_Binding = UNBOUND;
        buffer->m_BaseUniformBuffer.m_Set = UNBOUND;
        GLuint name = 0;
        glGenBuffers(1, &name);
        CHECK_GL_ERROR(context);
        buffer->m_Handle = AddNewGLHandle(context, name);
        HUniformBuffer handle = (HUniformBuffer)(uintptr_t)buffer;
        // Offset 0 with the full size is the case OpenGLSetUniformBuffer handles with
        // glBufferData, where null data reserves storage without filling it. m_Size and m_Handle
        // must be set by then.
        SetUniformBuffer(context, handle, 0, size, 0);
        return handle;
    }

    static void OpenGLSetUniformBuffer(HContext _context, HUniformBuffer uniform_buffer, uint32_t offset, uint32_t size, const void* data)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        OpenGLUniformBuffer* ubo = ToUniformBuffer(uniform_buffer);
        // The sum is taken in 64 bits: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32
        // bits and pass.
        dmAssertMsg((uint64_t)offset + size <= ubo->m_BaseUniformBuffer.m_Size, "offset + size <= ubo->m_BaseUniformBuffer.m_Size");
        glBindBuffer(GL_UNIFORM_BUFFER, GetGLHandle(context, ubo->m_Handle));
        // A full write replaces the storage, while a partial one, such as 32 bytes at offset 16 of
        // 64, updates it in place and relies on storage reserved earlier.
        if (offset == 0 && size == ubo->m_BaseUniformBuffer.m_Size)
            glBufferData(GL_UNIFORM_BUFFER, size, data, GL_DYNAMIC_DRAW);
        else
            glBufferSubData(GL_UNIFORM_BUFFER, offset, size, data);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        CHECK_GL_ERROR(context);
    }

    // Records the buffer in the slot without any GL call; BindCallerBuffer checks its layout and
    // binds it at draw time. A buffer already in the slot is displaced.
    static void OpenGLEnableUniformBuffer(HContext _context, HUniformBuffer uniform_buffer, uint32_t binding, uint32_t set)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        dmAssertMsg(set < MAX_SET_COUNT && binding < MAX_BINDINGS_PER_SET_COUNT, "set < MAX_SET_COUNT && binding < MAX_BINDINGS_PER_SET_COUNT");
        OpenGLUniformBuffer* buffer = ToUniformBuffer(uniform_buffer);
        buffer->m_BaseUniformBuffer.m_Binding = (uint8_t)binding;
        buffer->m_BaseUniformBuffer.m_Set = (uint8_t)set;
        context->m_CurrentUniformBuffers[set][binding] = buffer;
    }

    // Empties the buffer's slots but keeps its GL storage, so it can be enabled again with its
    // contents.
    static void OpenGLDisableUniformBuffer(HContext _context, HUniformBuffer uniform_buffer)
    {
        RemoveUniformBuffer((OpenGLContext*)_context, ToUniformBuffer(uniform_buffer));
    }

    static void OpenGLDeleteUniformBuffer(HContext _context, HUniformBuffer uniform_buffer)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        OpenGLUniformBuffer* buffer = ToUniformBuffer(uniform_buffer);
        if (!buffer)
            return;
        // Must precede the delete, or the slots would keep a dangling pointer for BindCallerBuffer
        // to follow.
        RemoveUniformBuffer(context, buffer);
        GLuint name = GetGLHandle(context, buffer->m_Handle);
        glDeleteBuffers(1, &name);
        CleanupGLHandle(context, buffer->m_Handle);
        CHECK_GL_ERROR(context);
        delete buffer;
    }

    // -- Storage buffers: not backed by this adapter --

    static OpenGLStorageBuffer* ToStorageBuffer(HStorageBuffer handle)
    {
        return (OpenGLStorageBuffer*)(uintptr_t)handle;
    }

    // Compares pointers without reading through 'buffer', so a null one changes nothing.
    static void RemoveStorageBuffer(OpenGLContext* context, OpenGLStorageBuffer* buffer)
    {
        for (uint32_t set = 0; set < MAX_SET_COUNT; ++set)
        {
            for (uint32_t binding = 0; binding < MAX_BINDINGS_PER_SET_COUNT; ++binding)
            {
                if (context->m_CurrentStorageBuffers[set][binding] == buffer)
                    context->m_CurrentStorageBuffers[set][binding] = 0;
            }
        }
    }

    // Returns the zero handle, for which the size query gives 0 and deletion does nothing.
    static HStorageBuffer OpenGLNewStorageBuffer(HContext, uint32_t)
    {
        return 0;
    }

    static void OpenGLSetStorageBufferData(HContext, HStorageBuffer, uint32_t, const void*)
    {
    }

    static void OpenGLSetStorageBufferSubData(HContext, HStorageBuffer, uint32_t, uint32_t, const void*)
    {
    }

    static uint32_t OpenGLGetStorageBufferSize(HContext, HStorageBuffer storage_buffer)
    {
        OpenGLStorageBuffer* buffer = ToStorageBuffer(storage_buffer);
        return buffer ? buffer->m_Size : 0;
    }

    static void OpenGLEnableStorageBuffer(HContext _context, HStorageBuffer storage_buffer, uint32_t binding, uint32_t set)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        dmAssertMsg(set < MAX_SET_COUNT && binding < MAX_BINDINGS_PER_SET_COUNT, "set < MAX_SET_COUNT && binding < MAX_BINDINGS_PER_SET_COUNT");
        // A zero handle empties the slot.
        context->m_CurrentStorageBuffers[set][binding] = ToStorageBuffer(storage_buffer);
    }

    static void OpenGLDisableStorageBuffer(HContext _context, HStorageBuffer storage_buffer)
    {
        RemoveStorageBuffer((OpenGLContext*)_context, ToStorageBuffer(storage_buffer));
    }

    static void OpenGLDeleteStorageBuffer(HContext _context, HStorageBuffer storage_buffer)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        OpenGLStorageBuffer* buffer = ToStorageBuffer(storage_buffer);
        if (!buffer)
            return;
        // Slots are cleared before the object is freed so that none keeps its address.
        RemoveStorageBuffer(context, buffer);
        GLuint name = GetGLHandle(context, buffer->m_Handle);
        glDeleteBuffers(1, &name);
        CleanupGLHandle(context, buffer->m_Handle);
        CHECK_GL_ERROR(context);
        delete buffer;
    }

    // The functions above are static, so other source files reach them through these table
    // entries.
    void FillUniformFunctions(GraphicsAdapterFunctionTable& table)
    {
        table.m_SetConstantV4 = OpenGLSetConstantV4;
        table.m_SetConstantM4 = OpenGLSetConstantM4;
        table.m_SetSampler = OpenGLSetSampler;
        table.m_NewUniformBuffer = OpenGLNewUniformBuffer;
        table.m_DeleteUniformBuffer = OpenGLDeleteUniformBuffer;
        table.m_SetUniformBuffer = OpenGLSetUniformBuffer;
        table.m_EnableUniformBuffer = OpenGLEnableUniformBuffer;
        table.m_DisableUniformBuffer = OpenGLDisableUniformBuffer;
        table.m_NewStorageBuffer = OpenGLNewStorageBuffer;
        table.m_DeleteStorageBuffer = OpenGLDeleteStorageBuffer;
        table.m_SetStorageBufferData = OpenGLSetStorageBufferData;
        table.m_SetStorageBufferSubData = OpenGLSetStorageBufferSubData;
        table.m_GetStorageBufferSize = OpenGLGetStorageBufferSize;
        table.m_EnableStorageBuffer = OpenGLEnableStorageBuffer;
        table.m_DisableStorageBuffer = OpenGLDisableStorageBuffer;
    }
}
