// Reads arbitrary bytes as a zip file from memory: every entry by index and
// by name, whole and in ranges, which must agree.
#include "dlib/zip.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <minizip/unzip.h>

#include <string>

// Checked in every build type.
#define CHECK(cond) do { if (!(cond)) abort(); } while (0)

namespace
{
    const uint32_t MAX_ENTRY_SIZE = 1024 * 1024;

    // Serves as the stream for the reader callbacks and as the user data of Destroy. m_Pos never
    // exceeds m_Size, since reads are clamped and seeks are checked.
    struct Memory
    {
        const uint8_t* m_Data;
        uint64_t       m_Size;
        uint64_t       m_Pos;
        int            m_Destroyed;
    };

    // unzOpen2_64 hands its path argument through here, and that argument is the Memory itself, so
    // it becomes the stream without any file.
    voidpf OpenMemory(voidpf opaque, const void* filename, int mode) { return (voidpf)filename; }

    uLong ReadMemory(voidpf opaque, voidpf stream, void* buf, uLong size)
    {
        Memory* m = (Memory*)stream;
        // A read at the end gives 0 bytes, and a read across it gives what is left: 10 wanted with
        // 4 left returns 4.
        uint64_t left = m->m_Pos < m->m_Size ? m->m_Size - m->m_Pos : 0;
        uLong n = size < left ? size : (uLong)left;
        memcpy(buf, m->m_Data + m->m_Pos, n);
        m->m_Pos += n;
        return n;
    }

    uLong WriteMemory(voidpf opaque, voidpf stream, const void* buf, uLong size) { return 0; }
    ZPOS64_T TellMemory(voidpf opaque, voidpf stream) { return ((Memory*)stream)->m_Pos; }

    long SeekMemory(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin)
    {
        Memory* m = (Memory*)stream;
        uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? m->m_Pos : m->m_Size;
        // Testing offset by itself first keeps base + offset from wrapping, since base is at most
        // m_Size. Seeking exactly to the end is allowed.
        if (offset > m->m_Size || base + offset > m->m_Size)
            return -1;
        m->m_Pos = base + offset;
        return 0;
    }

    int CloseMemory(voidpf opaque, voidpf stream) { return 0; }
    int ErrorMemory(voidpf opaque, voidpf stream) { return 0; }

    // Counts instead of setting a flag, so a second call would show up as 2.
    void Destroy(void* user_data) { ((Memory*)user_data)->m_Destroyed++; }

    // Needs the entry at index to be open already, and leaves it open for the caller to replace or
    // close.
    void CheckEntry(dmZip::HZip zip, uint32_t index)
    {
        uint32_t open_index = 0xffffffffu;
        CHECK(dmZip::GetEntryIndex(zip, &open_index) == dmZip::RESULT_OK && open_index == index);
        uint32_t size = 0;
        CHECK(dmZip::GetEntrySize(zip, &size) == dmZip::RESULT_OK);
        // The size comes from the archive, so a few input bytes could otherwise ask for a huge
        // buffer.
        if (size > MAX_ENTRY_SIZE)
            return;

        std::string whole(size, 0);
        bool whole_ok = dmZip::GetEntryData(zip, &whole[0], size) == dmZip::RESULT_OK;
        // A buffer one byte short must be refused, not filled in part.
        if (size > 0)
            CHECK(dmZip::GetEntryData(zip, &whole[0], size - 1) == dmZip::RESULT_IO_ERROR);

        std::string ranged;
        char chunk[1000];
        // Reads until nothing comes back or a read fails. An entry of 2500 bytes arrives as 1000,
        // 1000, 500 and then 0.
        for (uint32_t offset = 0;;)
        {
            uint32_t read = 0;
            if (dmZip::GetEntryDataOffset(zip, offset, sizeof(chunk), chunk, &read) != dmZip::RESULT_OK)
                break;
            CHECK(read <= sizeof(chunk));
            if (read == 0)
                break;
            ranged.append(chunk, read);
            offset += read;
        }
        CHECK(ranged.size() <= size);
        // Data that passed its CRC check arrives the same through ranges.
        if (whole_ok)
            CHECK(ranged == whole);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Memory memory = {data, size, 0, 0};
    zlib_filefunc64_def io = {OpenMemory, ReadMemory, WriteMemory, TellMemory, SeekMemory, CloseMemory, ErrorMemory, 0};
    unzFile reader = unzOpen2_64(&memory, &io);

    dmZip::HZip zip = 0;
    dmZip::Result r = dmZip::OpenArchive(reader, &memory, Destroy, &zip);
    if (r != dmZip::RESULT_OK)
    {
        // A failed open must still call Destroy, exactly once, and leave the handle null.
        CHECK(zip == 0 && memory.m_Destroyed == 1);
        return 0;
    }

    uint32_t count = dmZip::GetNumEntries(zip);
    // The cap of 64 bounds the time spent on one input.
    for (uint32_t i = 0; i < count && i < 64; ++i)
    {
        if (dmZip::OpenEntry(zip, i) != dmZip::RESULT_OK)
            continue;
        // Copied, because it is compared again after another entry has been opened.
        std::string name = dmZip::GetEntryName(zip);
        CheckEntry(zip, i);
        // By name the first entry of that name opens.
        if (dmZip::OpenEntry(zip, name.c_str()) == dmZip::RESULT_OK)
        {
            uint32_t index = 0xffffffffu;
            // With duplicate names an earlier entry may open instead, so index can be below i but
            // not above it.
            CHECK(dmZip::GetEntryIndex(zip, &index) == dmZip::RESULT_OK && index <= i);
            CHECK(name == dmZip::GetEntryName(zip));
        }
        CHECK(dmZip::CloseEntry(zip) == dmZip::RESULT_OK);
    }
    // Valid indices end at count - 1.
    CHECK(dmZip::OpenEntry(zip, count) == dmZip::RESULT_NOT_FOUND);
    dmZip::Close(zip);
    CHECK(memory.m_Destroyed == 1);
    return 0;
}
