// Shader constants of programs and the named constant buffers that
// override them per object or per draw.
#include <stdlib.h>
#include <string.h>

#include "dlib/dstrings.h"
#include "dlib/memory.h"

#include "render/render_private.h"

namespace dmRender
{
    using namespace dmVMath;

    // The memset leaves the constant without values and without ownership of an array. The user
    // type and the location -1 hold until SetConstantType and SetConstantLocation replace them.
    HConstant NewConstant(HashValue64 name_hash)
    {
        Constant* constant = new Constant();
        memset((void*)constant, 0, sizeof(*constant));
        constant->m_NameHash = name_hash;
        constant->m_Type = dmRenderDDF::MaterialDesc::CONSTANT_TYPE_USER;
        constant->m_Location = -1;
        return constant;
    }

    void DeleteConstant(HConstant constant)
    {
        // Only an array allocated by SetConstantValues is freed here; one lent through
        // SetConstantValuesRef stays with its owner.
        if (constant->m_OwnsValues)
            dmMemory::AlignedFree(constant->m_Values);
        delete constant;
    }

    Vector4* GetConstantValues(HConstant constant, uint32_t* out_count)
    {
        *out_count = constant->m_NumValues;
        return constant->m_Values;
    }

    // Copies the values in and takes over the new count. Storage is replaced only when count
    // exceeds the current one; otherwise the copy goes into the existing array, which may be one
    // lent through SetConstantValuesRef. Shrinking lowers m_NumValues, so going from 4 values to 2
    // and back to 4 allocates again at the last step.
    Result SetConstantValues(HConstant constant, const Vector4* values, uint32_t count)
    {
        if (count > constant->m_NumValues)
        {
            void* memory = 0;
            if (dmMemory::AlignedMalloc(&memory, 16, count * sizeof(Vector4)) != dmMemory::RESULT_OK)
                return RESULT_OUT_OF_RESOURCES;
            // The old array is released only after the new allocation succeeded, so a failed call
            // returns with values, count and ownership unchanged.
            if (constant->m_OwnsValues)
                dmMemory::AlignedFree(constant->m_Values);
            constant->m_Values = (Vector4*)memory;
            constant->m_OwnsValues = 1;
        }
        if (count)
            memcpy((void*)constant->m_Values, values, count * sizeof(Vector4));
        constant->m_NumValues = count;
        return RESULT_OK;
    }

    // Points the constant at the caller's array without copying. That array must outlive its use
    // here, and later changes to it show up in the next upload. An array the constant owned is
    // freed first.
    Result SetConstantValuesRef(HConstant constant, Vector4* values, uint32_t count)
    {
        if (constant->m_OwnsValues)
            dmMemory::AlignedFree(constant->m_Values);
        constant->m_Values = values;
        constant->m_NumValues = count;
        constant->m_OwnsValues = 0;
        return RESULT_OK;
    }

    HashValue64 GetConstantName(HConstant constant)            { return constant->m_NameHash; }
    ConstantType GetConstantType(HConstant constant)           { return constant->m_Type; }
    void SetConstantType(HConstant constant, ConstantType type) { constant->m_Type = type; }
    int64_t GetConstantLocation(HConstant constant)            { return constant->m_Location; }
    void SetConstantLocation(HConstant constant, int64_t loc)  { constant->m_Location = loc; }

    // Hashes the four component names: for "tint" these are "tint.x", "tint.y", "tint.z" and
    // "tint.w", in that order. scratch needs room for the name, two characters and the terminator,
    // since a shortened string would give a different hash.
    void FillElementIds(const char* name, char* scratch, uint32_t scratch_size, HashValue64 out_ids[4])
    {
        static const char* SUFFIXES[4] = {"x", "y", "z", "w"};
        for (uint32_t i = 0; i < 4; ++i)
        {
            dmSnPrintf(scratch, scratch_size, "%s.%s", name, SUFFIXES[i]);
            out_ids[i] = dmHashString64(scratch);
        }
    }

    static RenderConstant* FindProgramConstant(const dmArray<RenderConstant>& constants, HashValue64 name_hash)
    {
        for (uint32_t i = 0; i < constants.Size(); ++i)
        {
            if (constants[i].m_Constant->m_NameHash == name_hash)
                return (RenderConstant*)&constants[i];
        }
        return 0;
    }

    // Writes no more values than the constant holds, so its size stays as it is: of 6 values given
    // to a constant of 4 the first 4 are stored, while 2 values leave its last 2 as they were. An
    // unknown name is ignored.
    void SetProgramRenderConstant(const dmArray<RenderConstant>& constants, HashValue64 name_hash, const Vector4* values, uint32_t count)
    {
        RenderConstant* rc = FindProgramConstant(constants, name_hash);
        if (!rc)
            return;
        Constant* c = rc->m_Constant;
        const uint32_t n = count < c->m_NumValues ? count : c->m_NumValues;
        if (n)
            memcpy((void*)c->m_Values, values, n * sizeof(Vector4));
    }

    void SetProgramConstantType(const dmArray<RenderConstant>& constants, HashValue64 name_hash, ConstantType type)
    {
        RenderConstant* rc = FindProgramConstant(constants, name_hash);
        if (rc)
            rc->m_Constant->m_Type = type;
    }

    // When the name is missing out_constant is left untouched, so the result has to be checked
    // before the handle is used.
    bool GetProgramConstant(const dmArray<RenderConstant>& constants, HashValue64 name_hash, HConstant* out_constant)
    {
        RenderConstant* rc = FindProgramConstant(constants, name_hash);
        if (!rc)
            return false;
        *out_constant = rc->m_Constant;
        return true;
    }

    // Uploads one constant to the given location. The user types send the values stored in the
    // constant; the other types ignore those and work out a value from the render context and the
    // two matrices passed in. A type without a case uploads nothing.
    void SetProgramConstant(HRenderContext render_context, dmGraphics::HContext graphics_context, const Matrix4& world,
                            const Matrix4& texture, ConstantType type, int64_t location, HConstant constant)
    {
        typedef dmRenderDDF::MaterialDesc MD;
        Matrix4 m;
        switch (type)
        {
        case MD::CONSTANT_TYPE_USER:
        case MD::CONSTANT_TYPE_USER_COLOR:
            dmGraphics::SetConstantV4(graphics_context, constant->m_Values, constant->m_NumValues, location);
            return;
        case MD::CONSTANT_TYPE_USER_MATRIX4:
            // Four vectors make one matrix, so 8 stored values go up as 2 matrices and a remainder
            // below four is dropped.
            dmGraphics::SetConstantM4(graphics_context, constant->m_Values, constant->m_NumValues / 4, location);
            return;
        case MD::CONSTANT_TYPE_TIME:
        {
            const Vector4 time(render_context->m_Time, render_context->m_FrameTime, 0.0f, 0.0f);
            dmGraphics::SetConstantV4(graphics_context, &time, 1, location);
            return;
        }
        case MD::CONSTANT_TYPE_VIEWPROJ:              m = GetViewProjForConstants(render_context); break;
        case MD::CONSTANT_TYPE_WORLD:                 m = world; break;
        case MD::CONSTANT_TYPE_TEXTURE:               m = texture; break;
        case MD::CONSTANT_TYPE_VIEW:                  m = render_context->m_View; break;
        case MD::CONSTANT_TYPE_PROJECTION:            m = GetProjectionForConstants(render_context); break;
        case MD::CONSTANT_TYPE_NORMAL:                m = GetNormalMatrix(render_context, world); break;
        case MD::CONSTANT_TYPE_WORLDVIEW:             m = render_context->m_View * world; break;
        // Matrices multiply column vectors, so the rightmost factor applies first: world, then
        // view and projection. The inverse variants invert the whole product instead of
        // multiplying inverses.
        case MD::CONSTANT_TYPE_WORLDVIEWPROJ:         m = GetViewProjForConstants(render_context) * world; break;
        case MD::CONSTANT_TYPE_WORLD_INVERSE:         m = inverse(world); break;
        case MD::CONSTANT_TYPE_VIEW_INVERSE:          m = inverse(render_context->m_View); break;
        case MD::CONSTANT_TYPE_PROJECTION_INVERSE:    m = inverse(GetProjectionForConstants(render_context)); break;
        case MD::CONSTANT_TYPE_VIEWPROJ_INVERSE:      m = inverse(GetViewProjForConstants(render_context)); break;
        case MD::CONSTANT_TYPE_WORLDVIEW_INVERSE:     m = inverse(render_context->m_View * world); break;
        case MD::CONSTANT_TYPE_WORLDVIEWPROJ_INVERSE: m = inverse(GetViewProjForConstants(render_context) * world); break;
        default:
            return;
        }
        dmGraphics::SetConstantM4(graphics_context, (const Vector4*)&m, 1, location);
    }

    // Runs for each drawn object because the world and texture transforms differ between objects.
    // It also sends the user constants again, which replaces values that a previous object's named
    // constant buffer left in the same uniforms.
    void ApplyMaterialConstants(HRenderContext render_context, HMaterial material, const RenderObject* ro)
    {
        dmGraphics::HContext g = render_context->m_GraphicsContext;
        for (uint32_t i = 0; i < material->m_Constants.Size(); ++i)
        {
            Constant* c = material->m_Constants[i].m_Constant;
            SetProgramConstant(render_context, g, ro->m_WorldTransform, ro->m_TextureTransform, c->m_Type, c->m_Location, c);
        }
    }

    // Named constant buffers

    HNamedConstantBuffer NewNamedConstantBuffer()
    {
        // Entries describe slices of the shared m_Values array. Together the slices cover that
        // array with no gaps or overlaps, and code that inserts or removes values has to keep it
        // so. Past the 16 entries reserved here AppendEntry grows the table by 8 at a time.
        NamedConstantBuffer* buffer = new NamedConstantBuffer();
        buffer->m_Entries.SetCapacity(16);
        return buffer;
    }

    void DeleteNamedConstantBuffer(HNamedConstantBuffer buffer)
    {
        delete buffer;
    }

    // Drops entries and values together, since the entries index into the values. Setting the
    // sizes to zero keeps the memory for the next fill.
    void ClearNamedConstantBuffer(HNamedConstantBuffer buffer)
    {
        buffer->m_Entries.SetSize(0);
        buffer->m_Values.SetSize(0);
    }

    static void CopyArray(dmArray<NamedConstantBuffer::Entry>& dst, const dmArray<NamedConstantBuffer::Entry>& src)
    {
        if (dst.Capacity() < src.Size())
            dst.SetCapacity(src.Size());
        dst.SetSize(src.Size());
        if (src.Size())
            memcpy((void*)dst.Begin(), src.Begin(), src.Size() * sizeof(src[0]));
    }

    // Replaces the destination's content instead of merging. The copied entries stay valid because
    // the value array is copied whole and in the same order.
    void CopyNamedConstantBuffer(HNamedConstantBuffer destination, HNamedConstantBuffer source)
    {
        if (destination == source)
            return;
        CopyArray(destination->m_Entries, source->m_Entries);
        dmArray<Vector4>& dv = destination->m_Values;
        if (dv.Capacity() < source->m_Values.Size())
            dv.SetCapacity(source->m_Values.Size());
        dv.SetSize(source->m_Values.Size());
        if (dv.Size())
            memcpy((void*)dv.Begin(), source->m_Values.Begin(), dv.Size() * sizeof(Vector4));
    }

    static int32_t FindEntry(HNamedConstantBuffer buffer, HashValue64 name_hash)
    {
        for (uint32_t i = 0; i < buffer->m_Entries.Size(); ++i)
        {
            if (buffer->m_Entries[i].m_NameHash == name_hash)
                return (int32_t)i;
        }
        return -1;
    }

    // Makes room for 'count' more vectors at 'at', moving later values up.
    static void InsertValues(HNamedConstantBuffer buffer, uint32_t at, uint32_t count)
    {
        dmArray<Vector4>& values = buffer->m_Values;
        const uint32_t old_size = values.Size();
        if (values.Remaining() < count)
            values.OffsetCapacity((int32_t)(count - values.Remaining()));
        values.SetSize(old_size + count);
        Vector4* base = values.Begin();
        // Uses memmove because the two ranges can overlap, then zeroes the gap. With 5 values, at
        // 2 and count 1, values 2 to 4 move to 3 to 5 and slot 2 becomes zero. Entry indices are
        // not touched, so a caller that inserts in the middle must shift them itself.
        memmove((void*)(base + at + count), (void*)(base + at), (old_size - at) * sizeof(Vector4));
        memset((void*)(base + at), 0, count * sizeof(Vector4));
    }

    static void AppendEntry(HNamedConstantBuffer buffer, HashValue64 name_hash, uint32_t count, ConstantType type)
    {
        if (buffer->m_Entries.Full())
            buffer->m_Entries.OffsetCapacity(8);
        // The value index is taken before InsertValues grows the array, so it points at the first
        // of the new slots.
        NamedConstantBuffer::Entry entry = {name_hash, buffer->m_Values.Size(), count, type};
        buffer->m_Entries.Push(entry);
        InsertValues(buffer, buffer->m_Values.Size(), count);
    }

    static void CopyValues(HNamedConstantBuffer buffer, uint32_t at, const Vector4* values, uint32_t count)
    {
        if (count)
            memcpy((void*)(buffer->m_Values.Begin() + at), values, count * sizeof(Vector4));
    }

    void SetNamedConstant(HNamedConstantBuffer buffer, HashValue64 name_hash, const Vector4* values, uint32_t count)
    {
        SetNamedConstant(buffer, name_hash, values, count, dmRenderDDF::MaterialDesc::CONSTANT_TYPE_USER);
    }

    // Replaces the whole constant. An equal count overwrites the values in place; another count
    // removes the entry and appends it afresh, so its position in the table and in the value array
    // changes. A count of zero leaves a named entry without values, which ApplyNamedConstants
    // skips.
    void SetNamedConstant(HNamedConstantBuffer buffer, HashValue64 name_hash, const Vector4* values, uint32_t count, ConstantType type)
    {
        int32_t index = FindEntry(buffer, name_hash);
        if (index >= 0)
        {
            NamedConstantBuffer::Entry& entry = buffer->m_Entries[index];
            if (entry.m_NumValues == count)
            {
                CopyValues(buffer, entry.m_ValueIndex, values, count);
                return;
            }
            RemoveNamedConstant(buffer, name_hash);
        }
        AppendEntry(buffer, name_hash, count, type);
        CopyValues(buffer, buffer->m_Entries.Back().m_ValueIndex, values, count);
    }

    // Writes count values from the given vector index of the constant onwards, creating or growing
    // it as needed and leaving its other values alone. A constant that already has values must be
    // written with the type it has.
    Result SetNamedConstantAtIndex(HNamedConstantBuffer buffer, HashValue64 name_hash, const Vector4* values, uint32_t count,
                                   uint32_t index, ConstantType type)
    {
        // Summed in 64 bits: index 0xFFFFFFFF with count 2 would wrap to 1 in 32 bits and pass the
        // limit.
        const uint64_t end_index = (uint64_t)index + count;
        if (end_index > MAX_NAMED_CONSTANT_VALUES)
            return RESULT_INVALID_PARAMETER;
        int32_t e = FindEntry(buffer, name_hash);
        if (e >= 0)
        {
            NamedConstantBuffer::Entry& entry = buffer->m_Entries[e];
            if (entry.m_NumValues != 0 && entry.m_Type != type)
                return RESULT_TYPE_MISMATCH;
            if (entry.m_NumValues < end_index)
            {
                // Example: an entry at value index 4 with 2 values is written at index 3 with
                // count 2. end_index is 5, so 3 slots are inserted at slot 6. Other entries
                // starting at 6 or later move up by 3, the new values land in slots 7 and 8, and
                // slot 6 stays zero.
                const uint32_t grow = (uint32_t)(end_index - entry.m_NumValues);
                const uint32_t end = entry.m_ValueIndex + entry.m_NumValues;
                InsertValues(buffer, end, grow);
                for (uint32_t i = 0; i < buffer->m_Entries.Size(); ++i)
                {
                    // The entry itself is excluded because an empty one starts exactly at end and
                    // would be shifted away from its own new slots.
                    if (buffer->m_Entries[i].m_ValueIndex >= end && (int32_t)i != e)
                        buffer->m_Entries[i].m_ValueIndex += grow;
                }
                entry.m_NumValues += grow;
            }
            entry.m_Type = type;
            CopyValues(buffer, entry.m_ValueIndex + index, values, count);
            return RESULT_OK;
        }
        // A new constant is made as long as the write reaches: a first write at index 2 with count
        // 1 creates 3 values, the first two zero.
        AppendEntry(buffer, name_hash, (uint32_t)end_index, type);
        CopyValues(buffer, buffer->m_Entries.Back().m_ValueIndex + index, values, count);
        return RESULT_OK;
    }

    void SetNamedConstants(HNamedConstantBuffer buffer, HConstant* constants, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            Constant* c = constants[i];
            SetNamedConstant(buffer, c->m_NameHash, c->m_Values, c->m_NumValues, c->m_Type);
        }
    }

    // Hands out a pointer into the buffer, to be used before the next call that sets, removes or
    // clears constants, as those can move the values. An entry without values gives a null pointer
    // and a count of zero but still returns true. out_type may be null.
    bool GetNamedConstant(HNamedConstantBuffer buffer, HashValue64 name_hash, Vector4** out_values, uint32_t* out_count,
                          ConstantType* out_type)
    {
        int32_t index = FindEntry(buffer, name_hash);
        if (index < 0)
            return false;
        NamedConstantBuffer::Entry& entry = buffer->m_Entries[index];
        *out_values = entry.m_NumValues ? &buffer->m_Values[entry.m_ValueIndex] : 0;
        *out_count = entry.m_NumValues;
        if (out_type)
            *out_type = entry.m_Type;
        return true;
    }

    void RemoveNamedConstant(HNamedConstantBuffer buffer, HashValue64 name_hash)
    {
        int32_t index = FindEntry(buffer, name_hash);
        if (index < 0)
            return;
        // Copied by value because EraseSwap overwrites this slot with the last entry, while the
        // removed count is still needed below.
        const NamedConstantBuffer::Entry removed = buffer->m_Entries[index];
        dmArray<Vector4>& values = buffer->m_Values;
        const uint32_t end = removed.m_ValueIndex + removed.m_NumValues;
        memmove((void*)(values.Begin() + removed.m_ValueIndex), (void*)(values.Begin() + end), (values.Size() - end) * sizeof(Vector4));
        values.SetSize(values.Size() - removed.m_NumValues);
        buffer->m_Entries.EraseSwap((uint32_t)index);
        // Closes the hole in the indices too: removing 3 values at index 4 gives end 7, so an
        // entry at 7 moves to 4, while entries before the hole stay.
        for (uint32_t i = 0; i < buffer->m_Entries.Size(); ++i)
        {
            if (buffer->m_Entries[i].m_ValueIndex >= end)
                buffer->m_Entries[i].m_ValueIndex -= removed.m_NumValues;
        }
    }

    uint32_t GetNamedConstantCount(HNamedConstantBuffer buffer)
    {
        return buffer->m_Entries.Size();
    }

    // Applies the buffer's values to the uniforms of a program's constant table.
    static void ApplyNamedConstants(HRenderContext render_context, dmHashTable64<int64_t>& name_to_location,
                                    const dmArray<RenderConstant>& program_constants, HNamedConstantBuffer buffer)
    {
        dmGraphics::HContext g = render_context->m_GraphicsContext;
        for (uint32_t i = 0; i < buffer->m_Entries.Size(); ++i)
        {
            const NamedConstantBuffer::Entry& entry = buffer->m_Entries[i];
            const int64_t* location = name_to_location.Get(entry.m_NameHash);
            if (!location || entry.m_NumValues == 0)
                continue;
            const Vector4* values = &buffer->m_Values[entry.m_ValueIndex];
            // Only vector and matrix uniforms, and never more values than
            // the program's uniform holds.
            HConstant program_constant = 0;
            if (!GetProgramConstant(program_constants, entry.m_NameHash, &program_constant))
                continue;
            uint32_t count = entry.m_NumValues;
            if (count > program_constant->m_NumValues)
                count = program_constant->m_NumValues;
            if (entry.m_Type == dmRenderDDF::MaterialDesc::CONSTANT_TYPE_USER_MATRIX4)
            {
                // A uniform of 4 vectors given 8 values receives one matrix, and fewer than 4
                // values send nothing.
                if (count / 4)
                    dmGraphics::SetConstantM4(g, values, (int)(count / 4), *location);
            }
            else if (count)
            {
                dmGraphics::SetConstantV4(g, values, (int)count, *location);
            }
        }
    }

    // Expects the material's program to be enabled already and the material's own constants to
    // have been sent, since the later upload wins.
    void ApplyNamedConstantBuffer(HRenderContext render_context, HMaterial material, HNamedConstantBuffer buffer)
    {
        ApplyNamedConstants(render_context, material->m_NameHashToLocation, material->m_Constants, buffer);
    }

    void ApplyNamedConstantBuffer(HRenderContext render_context, HComputeProgram compute_program, HNamedConstantBuffer buffer)
    {
        ApplyNamedConstants(render_context, compute_program->m_NameHashToLocation, compute_program->m_Constants, buffer);
    }
}
