// Property containers: the packed property values of a component. Any thread (one each).

#include <stdlib.h>
#include <string.h>

#include "dlib/dm_assert.h"

#include "gameobject/gameobject.h"
#include "script/properties_ddf.h"

namespace dmGameObject
{
    // Packs typed property values into one heap block: the header, then per-entry ids, positions,
    // text lengths and kinds, then the hash, float, URL and character areas. Building takes two
    // passes: the values are counted, PropertyContainerCreateBuilder sizes the block from the
    // counts, the push functions fill it in call order, and PropertyContainerCreate hands it over.
    // The header's pointers lead into its own block, so copying, serialising and restoring are a
    // memcpy followed by RelocateAreas. Lookups go through PropertyContainerGetPropertyCallback,
    // which ContainerPropertySet installs in a property set; it also decides whether that set
    // frees the container.
    static_assert(sizeof(PropertyContainer) == 72, "property container header is 72 bytes");

    // Also the smallest block PropertyContainerAllocateWithSize returns and the offset at which
    // the ids begin.
    static const uint32_t HEADER_SIZE = sizeof(PropertyContainer);
    // Byte offsets of the eight area pointers in the header.
    static const uint32_t AREA_POINTERS_OFFSET = 8;
    // Covers m_Ids to m_Characters: 8 + 8 * 8 = 72 bytes, the asserted header size. A pointer
    // added to the header must be counted here, or RelocateAreas leaves it aimed at the old block.
    static const uint32_t AREA_POINTER_COUNT = 8;

    // Rounds up to the next multiple of 8: 132 becomes 136, and 136 stays 136.
    static uint64_t Align8(uint64_t v)
    {
        return (v + 7) & ~(uint64_t)7;
    }

    PropertyContainerBuilderParams::PropertyContainerBuilderParams()
    {
        // Zeroed counters let callers fill in only the kinds they use and let CountEntry simply
        // add to them.
        memset((void*)this, 0, sizeof(*this));
    }

    // Adds delta to every area pointer of a header at memory (which need
    // not be aligned).
    static void RelocateAreas(uint8_t* memory, intptr_t delta)
    {
        // Steps through the pointers as raw 8-byte slots, with memcpy because a serialised buffer
        // may start at any address. A negative delta works through unsigned wrap-around.
        for (uint32_t i = 0; i < AREA_POINTER_COUNT; ++i)
        {
            uintptr_t value;
            memcpy(&value, memory + AREA_POINTERS_OFFSET + i * 8, sizeof(value));
            value += (uintptr_t)delta;
            memcpy(memory + AREA_POINTERS_OFFSET + i * 8, &value, sizeof(value));
        }
    }

    // Lays out the block from the counts and allocates it in one piece. The counts must cover
    // every later push, since no area can grow afterwards. For one number, one hash and one bool
    // there are 3 entries: ids at 72, positions at 96, lengths at 108, kinds at 120, hashes at
    // 136, floats at 144, URLs and characters at 152, 153 bytes in all.
    HPropertyContainerBuilder PropertyContainerCreateBuilder(const PropertyContainerBuilderParams& params)
    {
        // The sums are done in 64 bits so that large counts reach the size check below instead of
        // wrapping to a small block.
        const uint64_t count = (uint64_t)params.m_NumberCount + params.m_HashCount + params.m_URLStringCount + params.m_URLCount +
                               params.m_Vector3Count + params.m_Vector4Count + params.m_QuatCount + params.m_BoolCount +
                               params.m_StringCount;
        // Bools are left out because each takes one byte of the character area, added in the total
        // size.
        const uint64_t float_count = (uint64_t)params.m_NumberCount + 3ull * params.m_Vector3Count +
                                     4ull * params.m_Vector4Count + 4ull * params.m_QuatCount;
        const uint64_t ids_offset = HEADER_SIZE;
        const uint64_t positions_offset = ids_offset + 8 * count;
        const uint64_t lengths_offset = ids_offset + 12 * count;
        const uint64_t kinds_offset = ids_offset + 16 * count;
        // The three 4-byte arrays before it can end on a multiple of 4 only, and the hashes are
        // read as 8-byte values.
        const uint64_t hashes_offset = Align8(ids_offset + 20 * count);
        const uint64_t floats_offset = hashes_offset + 8ull * params.m_HashCount;
        // An odd number of floats leaves 4 bytes of padding here, which keeps the URL area on an
        // 8-byte boundary.
        const uint64_t urls_offset = Align8(floats_offset + 4 * float_count);
        const uint64_t characters_offset = urls_offset + sizeof(dmMessage::URL) * (uint64_t)params.m_URLCount;
        const uint64_t size = characters_offset + params.m_BoolCount + (uint64_t)params.m_URLStringSize + params.m_StringSize;
        // m_MemSize is 32 bits wide, so a larger block could not record its own size.
        if (size > 0xFFFFFFFFull)
            return 0;

        // Zeroed memory gives padding and unpushed entries a defined content, which matters
        // because copying and serialising take the whole block, padding included.
        uint8_t* memory = (uint8_t*)calloc(1, (size_t)size);
        if (!memory)
            return 0;
        PropertyContainer* container = (PropertyContainer*)memory;
        container->m_MemSize = (uint32_t)size;
        // The count is final from here on, not raised by each push. An entry that was counted but
        // never pushed would stay visible to lookups with id 0 and kind 0.
        container->m_Count = (uint32_t)count;
        container->m_Ids = (uint64_t*)(memory + ids_offset);
        container->m_Positions = (uint32_t*)(memory + positions_offset);
        container->m_TextLengths = (uint32_t*)(memory + lengths_offset);
        container->m_Kinds = (uint32_t*)(memory + kinds_offset);
        container->m_Hashes = (uint64_t*)(memory + hashes_offset);
        container->m_Floats = (float*)(memory + floats_offset);
        container->m_URLs = (dmMessage::URL*)(memory + urls_offset);
        container->m_Characters = (char*)(memory + characters_offset);

        PropertyContainerBuilder* builder = new PropertyContainerBuilder;
        // All offsets start at zero, relative to their own area rather than to the block.
        memset(builder, 0, sizeof(*builder));
        builder->m_PropertyContainer = container;
        return builder;
    }

    // Takes the next entry; the value position is written once the value
    // has its room.
    static uint32_t PushEntryHeader(HPropertyContainerBuilder builder, uint64_t id, uint32_t kind)
    {
        PropertyContainer* container = builder->m_PropertyContainer;
        // Guards the per-entry arrays; the value areas have their own checks in the Take
        // functions.
        dmAssertMsg(builder->m_EntryOffset < builder->m_PropertyContainer->m_Count,
                    "builder->m_EntryOffset < builder->m_PropertyContainer->m_Count");
        // Entries keep push order, and a repeated id gets a second entry rather than replacing the
        // first; lookups then return the earlier one.
        const uint32_t entry = builder->m_EntryOffset++;
        container->m_Ids[entry] = id;
        container->m_Kinds[entry] = kind;
        container->m_Positions[entry] = 0;
        // Only PropertyContainerPushText sets a length afterwards; for the other kinds it stays
        // zero.
        container->m_TextLengths[entry] = 0;
        return entry;
    }

    // Room checks of the value areas, so that pushes beyond what was counted
    // stop instead of writing past the block.
    static uint32_t TakeFloats(HPropertyContainerBuilder builder, uint32_t count)
    {
        const PropertyContainer* c = builder->m_PropertyContainer;
        // The area's size is not stored but taken from the start of the next one. Alignment
        // padding counts as room, so one counted float gives a capacity of 2, still inside the
        // block.
        const uint32_t capacity = (uint32_t)(((const uint8_t*)c->m_URLs - (const uint8_t*)c->m_Floats) / sizeof(float));
        dmAssertMsg(builder->m_FloatOffset + count <= capacity, "builder->m_FloatOffset + count <= float capacity");
        const uint32_t position = builder->m_FloatOffset;
        builder->m_FloatOffset += count;
        // The position is an index in floats, not bytes; a vector3 pushed after one number gets
        // position 1 and moves the offset to 4.
        return position;
    }

    static uint32_t TakeHash(HPropertyContainerBuilder builder)
    {
        const PropertyContainer* c = builder->m_PropertyContainer;
        // No padding lies between hashes and floats, so this is exactly the number of hashes
        // counted.
        const uint32_t capacity = (uint32_t)(((const uint8_t*)c->m_Floats - (const uint8_t*)c->m_Hashes) / sizeof(uint64_t));
        dmAssertMsg(builder->m_HashOffset < capacity, "builder->m_HashOffset < hash capacity");
        return builder->m_HashOffset++;
    }

    static uint32_t TakeURL(HPropertyContainerBuilder builder)
    {
        const PropertyContainer* c = builder->m_PropertyContainer;
        // Unlike the float and hash capacities this one is in bytes, as are m_URLOffset and the
        // returned position, so the second URL sits at sizeof(dmMessage::URL) and not at 1.
        const uint32_t capacity = (uint32_t)((const uint8_t*)c->m_Characters - (const uint8_t*)c->m_URLs);
        dmAssertMsg(builder->m_URLOffset + sizeof(dmMessage::URL) <= capacity, "builder->m_URLOffset + 32 <= URL capacity");
        const uint32_t position = builder->m_URLOffset;
        builder->m_URLOffset += sizeof(dmMessage::URL);
        return position;
    }

    static uint32_t TakeCharacters(HPropertyContainerBuilder builder, uint32_t count)
    {
        const PropertyContainer* c = builder->m_PropertyContainer;
        // Characters are the last area, so their room runs to the end of the block. Bools, URL
        // texts and plain texts share it in push order.
        const uint32_t capacity = c->m_MemSize - (uint32_t)((const uint8_t*)c->m_Characters - (const uint8_t*)c);
        dmAssertMsg((uint64_t)builder->m_CharacterOffset + count <= capacity, "builder->m_CharacterOffset + count <= character capacity");
        const uint32_t position = builder->m_CharacterOffset;
        builder->m_CharacterOffset += count;
        return position;
    }

    // Shared by the float-based kinds: claims an entry, then count consecutive floats, and ties
    // them together through the position. The kind alone tells a reader how many floats to take,
    // as no width is stored.
    static void PushFloats(HPropertyContainerBuilder builder, uint64_t id, uint32_t kind, const float* values, uint32_t count)
    {
        const uint32_t entry = PushEntryHeader(builder, id, kind);
        const uint32_t position = TakeFloats(builder, count);
        builder->m_PropertyContainer->m_Positions[entry] = position;
        memcpy(builder->m_PropertyContainer->m_Floats + position, values, sizeof(float) * count);
    }

    void PropertyContainerPushFloat(HPropertyContainerBuilder builder, uint64_t id, float value)
    {
        PushFloats(builder, id, PROPERTY_TYPE_NUMBER, &value, 1);
    }

    void PropertyContainerPushVector3(HPropertyContainerBuilder builder, uint64_t id, const float values[3])
    {
        PushFloats(builder, id, PROPERTY_TYPE_VECTOR3, values, 3);
    }

    void PropertyContainerPushVector4(HPropertyContainerBuilder builder, uint64_t id, const float values[4])
    {
        PushFloats(builder, id, PROPERTY_TYPE_VECTOR4, values, 4);
    }

    void PropertyContainerPushQuat(HPropertyContainerBuilder builder, uint64_t id, const float values[4])
    {
        PushFloats(builder, id, PROPERTY_TYPE_QUAT, values, 4);
    }

    void PropertyContainerPushBool(HPropertyContainerBuilder builder, uint64_t id, bool value)
    {
        const uint32_t entry = PushEntryHeader(builder, id, PROPERTY_TYPE_BOOLEAN);
        // One byte in the character area, which has no alignment needs, so bools and texts can
        // follow each other freely.
        const uint32_t position = TakeCharacters(builder, 1);
        builder->m_PropertyContainer->m_Positions[entry] = position;
        builder->m_PropertyContainer->m_Characters[position] = value ? 1 : 0;
    }

    void PropertyContainerPushHash(HPropertyContainerBuilder builder, uint64_t id, uint64_t value)
    {
        const uint32_t entry = PushEntryHeader(builder, id, PROPERTY_TYPE_HASH);
        const uint32_t position = TakeHash(builder);
        builder->m_PropertyContainer->m_Positions[entry] = position;
        builder->m_PropertyContainer->m_Hashes[position] = value;
    }

    void PropertyContainerPushURL(HPropertyContainerBuilder builder, uint64_t id, const dmMessage::URL& url)
    {
        const uint32_t entry = PushEntryHeader(builder, id, PROPERTY_TYPE_URL);
        const uint32_t position = TakeURL(builder);
        builder->m_PropertyContainer->m_Positions[entry] = position;
        // The position is a byte offset, so it is added to a byte pointer; adding it to m_URLs
        // directly would scale it by the URL size.
        memcpy((uint8_t*)builder->m_PropertyContainer->m_URLs + position, &url, sizeof(url));
    }

    void PropertyContainerPushURLString(HPropertyContainerBuilder builder, uint64_t id, const char* text)
    {
        // Includes the NUL, as m_URLStringSize must when the builder is sized.
        const uint32_t size = (uint32_t)strlen(text) + 1;
        // This kind has the same value, 7, as PROPERTY_TYPE_MATRIX4, so a container cannot hold
        // matrices: an entry of that kind is always read as URL text.
        const uint32_t entry = PushEntryHeader(builder, id, PROPERTY_CONTAINER_KIND_URL_STRING);
        const uint32_t position = TakeCharacters(builder, size);
        builder->m_PropertyContainer->m_Positions[entry] = position;
        memcpy(builder->m_PropertyContainer->m_Characters + position, text, size);
    }

    // Stores length characters and a NUL of its own, so text need not be terminated at length. A
    // text of length 3 takes 4 characters and records 3.
    void PropertyContainerPushText(HPropertyContainerBuilder builder, uint64_t id, const char* text, uint32_t length)
    {
        const uint32_t entry = PushEntryHeader(builder, id, PROPERTY_TYPE_CHAR_ARRAY);
        const uint32_t position = TakeCharacters(builder, length + 1);
        PropertyContainer* container = builder->m_PropertyContainer;
        container->m_Positions[entry] = position;
        memcpy(container->m_Characters + position, text, length);
        // The source may go on past length, for instance when a declaration asks for only part of
        // a string, so the terminator cannot be copied from it.
        container->m_Characters[position + length] = 0;
        container->m_TextLengths[entry] = length;
    }

    // Goes through the ordinary push functions because the value lands at a new position in the
    // target; only id, kind and value carry over. The builder must have been sized with this entry
    // counted, which is CountEntry's part.
    void PropertyContainerPushEntry(HPropertyContainerBuilder builder, const PropertyContainer* container, uint32_t index)
    {
        const uint64_t id = container->m_Ids[index];
        const uint32_t position = container->m_Positions[index];
        switch (container->m_Kinds[index])
        {
        case PROPERTY_TYPE_NUMBER:
            PropertyContainerPushFloat(builder, id, container->m_Floats[position]);
            break;
        case PROPERTY_TYPE_HASH:
            PropertyContainerPushHash(builder, id, container->m_Hashes[position]);
            break;
        case PROPERTY_TYPE_URL:
        {
            // A local copy taken by byte offset, matching how TakeURL hands out positions.
            dmMessage::URL url;
            memcpy(&url, (const uint8_t*)container->m_URLs + position, sizeof(url));
            PropertyContainerPushURL(builder, id, url);
            break;
        }
        case PROPERTY_TYPE_VECTOR3:
            PropertyContainerPushVector3(builder, id, container->m_Floats + position);
            break;
        case PROPERTY_TYPE_VECTOR4:
            PropertyContainerPushVector4(builder, id, container->m_Floats + position);
            break;
        case PROPERTY_TYPE_QUAT:
            PropertyContainerPushQuat(builder, id, container->m_Floats + position);
            break;
        case PROPERTY_TYPE_BOOLEAN:
            PropertyContainerPushBool(builder, id, container->m_Characters[position] != 0);
            break;
        case PROPERTY_CONTAINER_KIND_URL_STRING:
            PropertyContainerPushURLString(builder, id, container->m_Characters + position);
            break;
        case PROPERTY_TYPE_CHAR_ARRAY:
            PropertyContainerPushText(builder, id, container->m_Characters + position, container->m_TextLengths[index]);
            break;
        default:
            dmAssertMsg(false, "unknown property container entry kind");
        }
    }

    // Must mirror PropertyContainerPushEntry kind by kind: whatever a push takes from an area has
    // to be counted here, or the Take checks fail during the merge. A new kind therefore needs a
    // case in both, and one in the lookup.
    void CountEntry(PropertyContainerBuilderParams& params, const PropertyContainer* container, uint32_t index)
    {
        const uint32_t position = container->m_Positions[index];
        switch (container->m_Kinds[index])
        {
        case PROPERTY_TYPE_NUMBER:  params.m_NumberCount++; break;
        case PROPERTY_TYPE_HASH:    params.m_HashCount++; break;
        case PROPERTY_TYPE_URL:     params.m_URLCount++; break;
        case PROPERTY_TYPE_VECTOR3: params.m_Vector3Count++; break;
        case PROPERTY_TYPE_VECTOR4: params.m_Vector4Count++; break;
        case PROPERTY_TYPE_QUAT:    params.m_QuatCount++; break;
        case PROPERTY_TYPE_BOOLEAN: params.m_BoolCount++; break;
        case PROPERTY_CONTAINER_KIND_URL_STRING:
            params.m_URLStringCount++;
            // The length of a URL text is not recorded in its entry, so it is measured again.
            params.m_URLStringSize += (uint32_t)strlen(container->m_Characters + position) + 1;
            break;
        case PROPERTY_TYPE_CHAR_ARRAY:
            params.m_StringCount++;
            // Uses the recorded length, as the push does, plus one for the NUL.
            params.m_StringSize += container->m_TextLengths[index] + 1;
            break;
        default:
            dmAssertMsg(false, "unknown property container entry kind");
        }
    }

    HPropertyContainer PropertyContainerCreate(HPropertyContainerBuilder builder)
    {
        // Fetched before the builder is deleted. From here the caller owns the block and frees it
        // with PropertyContainerDestroy.
        HPropertyContainer container = builder->m_PropertyContainer;
        delete builder;
        return container;
    }

    void PropertyContainerDestroy(HPropertyContainer container)
    {
        // Header and all areas are one malloc or calloc block, so a single free releases
        // everything, including texts handed out by lookups.
        free(container);
    }

    void PropertyContainerDestroyCallback(uintptr_t user_data)
    {
        if (user_data)
            PropertyContainerDestroy((HPropertyContainer)user_data);
    }

    // Makes a target for PropertyContainerDeserialize. Until that fills it, the count is 0 and the
    // area pointers are null, so a lookup ends with not-found before it touches them.
    HPropertyContainer PropertyContainerAllocateWithSize(uint32_t size)
    {
        if (size < HEADER_SIZE)
            size = HEADER_SIZE;
        PropertyContainer* container = (PropertyContainer*)calloc(1, size);
        if (!container)
            return 0;
        container->m_MemSize = size;
        return container;
    }

    void PropertyContainerSerialize(const PropertyContainer* container, uint8_t* buffer, uint32_t buffer_size)
    {
        dmAssertMsg(buffer_size >= container->m_MemSize, "buffer_size >= container->m_MemSize");
        memcpy(buffer, container, container->m_MemSize);
        // Subtracting the block's own address turns pointers into offsets: with the container at
        // 0x1000, m_Ids goes from 0x1048 to 0x48, which is 72. Only the buffer is changed, the
        // container stays usable.
        RelocateAreas(buffer, -(intptr_t)container);
    }

    void PropertyContainerDeserialize(const uint8_t* buffer, uint32_t buffer_size, HPropertyContainer out)
    {
        dmAssertMsg(buffer_size >= HEADER_SIZE, "buffer_size >= sizeof(PropertyContainer)");
        uint32_t original_size;
        // Read with memcpy because the buffer may be unaligned; m_MemSize is the first field of
        // the header.
        memcpy(&original_size, buffer, sizeof(original_size));
        dmAssertMsg(original_size <= buffer_size, "original->m_MemSize <= buffer_size");
        dmAssertMsg(out->m_MemSize >= original_size, "out->m_MemSize >= original->m_MemSize");
        dmAssertMsg(out->m_MemSize >= buffer_size, "out->m_MemSize >= buffer_size");
        // Saved before the copy overwrites the header. Out may be larger than the serialised
        // block, and its size has to keep describing its own allocation.
        const uint32_t own_size = out->m_MemSize;
        memcpy(out, buffer, original_size);
        out->m_MemSize = own_size;
        // The reverse of serialising: adding the new address turns each offset into a pointer into
        // out.
        RelocateAreas((uint8_t*)out, (intptr_t)out);
    }

    // Returns an independent block that the caller must destroy, or null when memory runs out.
    HPropertyContainer PropertyContainerCopy(const PropertyContainer* container)
    {
        PropertyContainer* copy = (PropertyContainer*)malloc(container->m_MemSize);
        if (!copy)
            return 0;
        memcpy(copy, container, container->m_MemSize);
        // The pointers copied still lead into the source, so they are shifted by the distance
        // between the blocks. Without this the copy would read the source's values, even after it
        // was freed.
        RelocateAreas((uint8_t*)copy, (intptr_t)copy - (intptr_t)container);
        return copy;
    }

    // A linear scan, which makes a merge cost the product of both entry counts.
    static bool HasId(const PropertyContainer* container, uint64_t id)
    {
        for (uint32_t i = 0; i < container->m_Count; ++i)
        {
            if (container->m_Ids[i] == id)
                return true;
        }
        return false;
    }

    // Counts first, then pushes, in two passes that must apply the same filter. With overrides
    // holding a and base holding a and b, the result has two entries: a from overrides, then b
    // from base. Neither input is changed or freed.
    HPropertyContainer PropertyContainerMerge(const PropertyContainer* base, const PropertyContainer* overrides)
    {
        PropertyContainerBuilderParams params;
        for (uint32_t i = 0; i < overrides->m_Count; ++i)
            CountEntry(params, overrides, i);
        for (uint32_t i = 0; i < base->m_Count; ++i)
        {
            if (!HasId(overrides, base->m_Ids[i]))
                CountEntry(params, base, i);
        }
        HPropertyContainerBuilder builder = PropertyContainerCreateBuilder(params);
        if (!builder)
            return 0;
        for (uint32_t i = 0; i < overrides->m_Count; ++i)
            PropertyContainerPushEntry(builder, overrides, i);
        for (uint32_t i = 0; i < base->m_Count; ++i)
        {
            if (!HasId(overrides, base->m_Ids[i]))
                PropertyContainerPushEntry(builder, base, i);
        }
        return PropertyContainerCreate(builder);
    }

    // A null container gives a set without callbacks. With owning false no free function is set,
    // so the container must outlive the set that reads it.
    PropertySet ContainerPropertySet(HPropertyContainer container, bool owning)
    {
        PropertySet set;
        if (container)
        {
            set.m_GetPropertyCallback = PropertyContainerGetPropertyCallback;
            set.m_FreeUserDataCallback = owning ? PropertyContainerDestroyCallback : 0;
            set.m_UserData = (uintptr_t)container;
        }
        return set;
    }

    // Finds the entry by linear search, the first match winning, and converts it to a PropertyVar.
    // On not-found or an unresolvable URL text, out is left as it was.
    PropertyResult PropertyContainerGetPropertyCallback(const HProperties properties, uintptr_t user_data, uint64_t id, PropertyVar& out)
    {
        const PropertyContainer* container = (const PropertyContainer*)user_data;
        if (!container)
            return PROPERTY_RESULT_NOT_FOUND;
        uint32_t index = 0;
        while (index < container->m_Count && container->m_Ids[index] != id)
            ++index;
        if (index == container->m_Count)
            return PROPERTY_RESULT_NOT_FOUND;

        // The unit depends on the kind: an element index for floats and hashes, a byte offset for
        // URLs, bools and texts. The floats pointer below is therefore meaningful only in the
        // float cases.
        const uint32_t position = container->m_Positions[index];
        const float* floats = container->m_Floats + position;
        switch (container->m_Kinds[index])
        {
        case PROPERTY_TYPE_NUMBER:
            out.m_Type = PROPERTY_TYPE_NUMBER;
            out.m_Number = floats[0];
            break;
        case PROPERTY_TYPE_HASH:
            out.m_Type = PROPERTY_TYPE_HASH;
            out.m_Hash = container->m_Hashes[position];
            break;
        case PROPERTY_TYPE_URL:
            out.m_Type = PROPERTY_TYPE_URL;
            memcpy(&out.m_URL, (const uint8_t*)container->m_URLs + position, sizeof(out.m_URL));
            break;
        case PROPERTY_TYPE_VECTOR3:
            out.m_Type = PROPERTY_TYPE_VECTOR3;
            // Fills three of the four floats; the fourth is not written and must not be read for
            // this type.
            memcpy(out.m_V4, floats, 3 * sizeof(float));
            break;
        case PROPERTY_TYPE_VECTOR4:
        case PROPERTY_TYPE_QUAT:
            // Both kinds hold four floats and differ only in the type reported.
            out.m_Type = (PropertyType)container->m_Kinds[index];
            memcpy(out.m_V4, floats, 4 * sizeof(float));
            break;
        case PROPERTY_TYPE_BOOLEAN:
            out.m_Type = PROPERTY_TYPE_BOOLEAN;
            out.m_Bool = container->m_Characters[position] != 0;
            break;
        case PROPERTY_TYPE_CHAR_ARRAY:
            out.m_Type = PROPERTY_TYPE_CHAR_ARRAY;
            // Points into the container rather than at a copy, so the text is valid only as long
            // as the container lives.
            out.m_String = container->m_Characters + position;
            break;
        case PROPERTY_CONTAINER_KIND_URL_STRING:
        {
            // URL texts are resolved anew at each lookup, because the result can depend on the
            // owner asking. The owner's own address serves as the default; without properties or a
            // URL function it stays a reset URL.
            dmMessage::URL default_url;
            dmMessage::ResetURL(&default_url);
            lua_State* L = properties ? (lua_State*)properties->m_Params.m_ResolvePathUserData : 0;
            if (properties && properties->m_Params.m_GetURLCallback)
                properties->m_Params.m_GetURLCallback(L, &default_url);
            dmMessage::URL url;
            dmMessage::ResetURL(&url);
            const ExternalFunctions& ext = GetExternalFunctions();
            // A missing resolver and a failed resolve give the same result. Out is assigned only
            // after success.
            if (!ext.m_ResolveURL || ext.m_ResolveURL(L, container->m_Characters + position, &url, &default_url) != 0)
                return PROPERTY_RESULT_INVALID_FORMAT;
            out.m_Type = PROPERTY_TYPE_URL;
            out.m_URL = url;
            break;
        }
        default:
            dmAssertMsg(false, "unknown property container entry kind");
        }
        return PROPERTY_RESULT_OK;
    }

    // Measures the declarations, builds a block of that size, then pushes numbers, vector3s,
    // vector4s, quats, bools, hashes, URL texts and texts in that order. Values are copied, so the
    // result does not refer to the declarations.
    HPropertyContainer PropertyContainerCreateFromDDF(const dmPropertiesDDF::PropertyDeclarations* declarations)
    {
        const auto& floats = declarations->m_FloatValues;
        const auto& hashes = declarations->m_HashValues;
        const auto& strings = declarations->m_StringValues;

        PropertyContainerBuilderParams params;
        params.m_NumberCount = declarations->m_NumberEntries.m_ArrayCount;
        params.m_HashCount = declarations->m_HashEntries.m_ArrayCount;
        // Declared URLs are kept as text, since no owner is known yet to resolve them against;
        // m_URLCount stays zero.
        params.m_URLStringCount = declarations->m_UrlEntries.m_ArrayCount;
        for (uint32_t i = 0; i < declarations->m_UrlEntries.m_ArrayCount; ++i)
        {
            const uint32_t index = declarations->m_UrlEntries.m_Data[i].m_Index;
            // Checks the index before it is used to measure the string; the push loop further down
            // relies on this check.
            dmAssertMsg(index < strings.m_ArrayCount, "index < string_values count");
            params.m_URLStringSize += (uint32_t)strlen(strings.m_Data[index]) + 1;
        }
        params.m_Vector3Count = declarations->m_Vector3Entries.m_ArrayCount;
        params.m_Vector4Count = declarations->m_Vector4Entries.m_ArrayCount;
        params.m_QuatCount = declarations->m_QuatEntries.m_ArrayCount;
        params.m_BoolCount = declarations->m_BoolEntries.m_ArrayCount;
        params.m_StringCount = declarations->m_TextEntries.m_ArrayCount;
        for (uint32_t i = 0; i < declarations->m_TextEntries.m_ArrayCount; ++i)
        {
            const dmPropertiesDDF::PropertyDeclarationEntry& entry = declarations->m_TextEntries.m_Data[i];
            dmAssertMsg(entry.m_Index < strings.m_ArrayCount, "index < string_values count");
            // A declared length never reaches past the text's end.
            params.m_StringSize += (uint32_t)strnlen(strings.m_Data[entry.m_Index], entry.m_ValueLength) + 1;
        }

        HPropertyContainerBuilder builder = PropertyContainerCreateBuilder(params);
        if (!builder)
            return 0;

        // One row per kind whose declared values sit in the float array: its entries, how many
        // floats each spans, and the push that stores it.
        struct FloatGroup
        {
            const dmPropertiesDDF::PropertyDeclarationEntry* m_Entries;
            uint32_t m_Count;
            uint32_t m_Width;
            void (*m_Push)(HPropertyContainerBuilder, uint64_t, const float*);
        };
        // Captureless lambdas convert to plain function pointers and give pushes of different
        // signatures a common one. The bool row turns its float into true for anything but zero.
        const FloatGroup groups[] = {
            {declarations->m_NumberEntries.m_Data, declarations->m_NumberEntries.m_ArrayCount, 1,
             [](HPropertyContainerBuilder b, uint64_t id, const float* v) { PropertyContainerPushFloat(b, id, v[0]); }},
            {declarations->m_Vector3Entries.m_Data, declarations->m_Vector3Entries.m_ArrayCount, 3,
             [](HPropertyContainerBuilder b, uint64_t id, const float* v) { PropertyContainerPushVector3(b, id, v); }},
            {declarations->m_Vector4Entries.m_Data, declarations->m_Vector4Entries.m_ArrayCount, 4,
             [](HPropertyContainerBuilder b, uint64_t id, const float* v) { PropertyContainerPushVector4(b, id, v); }},
            {declarations->m_QuatEntries.m_Data, declarations->m_QuatEntries.m_ArrayCount, 4,
             [](HPropertyContainerBuilder b, uint64_t id, const float* v) { PropertyContainerPushQuat(b, id, v); }},
            {declarations->m_BoolEntries.m_Data, declarations->m_BoolEntries.m_ArrayCount, 1,
             [](HPropertyContainerBuilder b, uint64_t id, const float* v) { PropertyContainerPushBool(b, id, v[0] != 0.0f); }},
        };
        for (const FloatGroup& group : groups)
        {
            for (uint32_t i = 0; i < group.m_Count; ++i)
            {
                const dmPropertiesDDF::PropertyDeclarationEntry& entry = group.m_Entries[i];
                // Covers the whole value and not just its first float: a vector3 at index 4 needs
                // at least 7 floats.
                dmAssertMsg((uint64_t)entry.m_Index + group.m_Width <= floats.m_ArrayCount, "index < float_values count");
                group.m_Push(builder, entry.m_Id, floats.m_Data + entry.m_Index);
            }
        }
        for (uint32_t i = 0; i < declarations->m_HashEntries.m_ArrayCount; ++i)
        {
            const dmPropertiesDDF::PropertyDeclarationEntry& entry = declarations->m_HashEntries.m_Data[i];
            dmAssertMsg(entry.m_Index < hashes.m_ArrayCount, "index < hash_values count");
            PropertyContainerPushHash(builder, entry.m_Id, hashes.m_Data[entry.m_Index]);
        }
        for (uint32_t i = 0; i < declarations->m_UrlEntries.m_ArrayCount; ++i)
        {
            const dmPropertiesDDF::PropertyDeclarationEntry& entry = declarations->m_UrlEntries.m_Data[i];
            PropertyContainerPushURLString(builder, entry.m_Id, strings.m_Data[entry.m_Index]);
        }
        for (uint32_t i = 0; i < declarations->m_TextEntries.m_ArrayCount; ++i)
        {
            const dmPropertiesDDF::PropertyDeclarationEntry& entry = declarations->m_TextEntries.m_Data[i];
            const char* text = strings.m_Data[entry.m_Index];
            // Must give the same length as the measuring loop above: for "hello" with a declared
            // length of 3, both use 3 and the entry takes 4 characters; with a declared length of
            // 9, both use 5.
            PropertyContainerPushText(builder, entry.m_Id, text, (uint32_t)strnlen(text, entry.m_ValueLength));
        }
        return PropertyContainerCreate(builder);
    }
}
