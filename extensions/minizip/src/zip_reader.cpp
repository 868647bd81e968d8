// Zip archives read from memory: listing, validation and extraction. Any thread (one archive each).

#include "zip_reader.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <minizip/unzip.h>

namespace dmMinizip
{
    namespace
    {
        // The archive bytes seen through the zip library's file functions.
        struct MemoryStream
        {
            // Borrowed from the Source, so the caller's bytes must outlive the open archive.
            const unsigned char* m_Data;
            ZPOS64_T m_Size;
            // Never goes past m_Size; ReadMemory and SeekMemory subtract it without a check and
            // rely on this.
            ZPOS64_T m_Pos;
        };

        voidpf OpenMemory(voidpf opaque, const void*, int mode)
        {
            // The archive is read only, so a request to write fails the open.
            if (mode & ZLIB_FILEFUNC_MODE_WRITE)
                return 0;
            MemoryStream* stream = (MemoryStream*)opaque;
            stream->m_Pos = 0;
            // The stream itself serves as the handle that the other callbacks get back.
            return stream;
        }

        uLong ReadMemory(voidpf, voidpf handle, void* buffer, uLong size)
        {
            MemoryStream* stream = (MemoryStream*)handle;
            ZPOS64_T left = stream->m_Size - stream->m_Pos;
            // A read past the end is cut short: with 100 bytes and position 90, a request for 16
            // gives 10. The cast loses nothing, as left is no larger than size when it is chosen.
            uLong count = size < left ? size : (uLong)left;
            memcpy(buffer, stream->m_Data + stream->m_Pos, count);
            stream->m_Pos += count;
            return count;
        }

        uLong WriteMemory(voidpf, voidpf, const void*, uLong)
        {
            // Zero bytes written tells the library that the write failed.
            return 0;
        }

        ZPOS64_T TellMemory(voidpf, voidpf handle)
        {
            return ((MemoryStream*)handle)->m_Pos;
        }

        long SeekMemory(voidpf, voidpf handle, ZPOS64_T offset, int origin)
        {
            MemoryStream* stream = (MemoryStream*)handle;
            ZPOS64_T base;
            switch (origin)
            {
            case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
            case ZLIB_FILEFUNC_SEEK_CUR: base = stream->m_Pos; break;
            case ZLIB_FILEFUNC_SEEK_END: base = stream->m_Size; break;
            default: return -1;
            }
            // Comparing with the room left avoids a sum that could wrap. With 100 bytes and
            // position 90, an offset of 10 from the current position lands on the end and 11 is
            // refused. Offsets are unsigned, so from the end only 0 passes.
            if (offset > stream->m_Size - base)
                return -1;
            stream->m_Pos = base + offset;
            return 0;
        }

        int CloseMemory(voidpf, voidpf)
        {
            // Nothing to free: the stream is a member of Archive and the bytes belong to the
            // caller.
            return 0;
        }

        int ErrorMemory(voidpf, voidpf)
        {
            return 0;
        }

        // An open archive, closed when it goes out of scope.
        class Archive
        {
        public:
            explicit Archive(const Source& source)
            {
                if (source.m_Path)
                {
                    m_Zip = unzOpen64(source.m_Path);
                    return;
                }
                m_Stream = {(const unsigned char*)source.m_Data, source.m_Size, 0};
                // A local table is enough, because the library copies it when it opens the
                // archive.
                zlib_filefunc64_def functions;
                functions.zopen64_file = OpenMemory;
                functions.zread_file = ReadMemory;
                functions.zwrite_file = WriteMemory;
                functions.ztell64_file = TellMemory;
                functions.zseek64_file = SeekMemory;
                functions.zclose_file = CloseMemory;
                functions.zerror_file = ErrorMemory;
                // The library keeps this address for each later callback, so an Archive has to
                // stay where it was built while it is open.
                functions.opaque = &m_Stream;
                m_Zip = unzOpen2_64("", &functions);
            }
            ~Archive()
            {
                if (m_Zip)
                    unzClose(m_Zip);
            }
            unzFile Get() const
            {
                return m_Zip;
            }

        private:
            MemoryStream m_Stream;
            // Stays null when opening fails; Get hands that on as the sign of failure.
            unzFile m_Zip = 0;
        };

        // Lets List recognise a folder entry whose name lacks the closing slash.
        const uLong DIRECTORY_ATTRIBUTE = 0x10;

        // The current entry's statistics and its name at its real length.
        bool CurrentEntry(unzFile zip, unz_file_info64* info, std::string* name)
        {
            // The first call passes no name buffer and only learns the length. For "readme.txt"
            // that is 10, so the second call gets 11 bytes and the name is then cut back to 10.
            if (unzGetCurrentFileInfo64(zip, info, 0, 0, 0, 0, 0, 0) != UNZ_OK)
                return false;
            // Room for the terminator the library writes after a name that fits.
            name->assign(info->size_filename + 1, 0);
            if (unzGetCurrentFileInfo64(zip, info, &(*name)[0], (uLong)name->size(), 0, 0, 0, 0) != UNZ_OK)
                return false;
            name->resize(info->size_filename);
            return true;
        }

        bool SameNameIgnoringCase(const std::string& a, const std::string& b)
        {
            if (a.size() != b.size())
                return false;
            // The lengths are equal here, so one index serves both. The casts matter because
            // tolower is undefined for negative char values other than EOF.
            for (size_t i = 0; i < a.size(); ++i)
                if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]))
                    return false;
            return true;
        }

        // Makes the first entry named name, ignoring letter case, the current one.
        bool Locate(unzFile zip, const std::string& name, unz_file_info64* info)
        {
            std::string entry;
            // Walks the entries itself, as the library's own lookup limits the name length. An
            // entry whose data cannot be read is passed over, and on a match info describes the
            // entry found.
            for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip))
                if (CurrentEntry(zip, info, &entry) && SameNameIgnoringCase(entry, name))
                    return true;
            return false;
        }
    }

    const char* OpenErrorText(const Source& source)
    {
        return source.m_Path ? "mz_zip_reader_init_file() failed!" : "mz_zip_reader_init_mem() failed!";
    }

    bool Validate(const Source& source)
    {
        // Only opening is tested; no entry is unpacked. The temporary Archive closes at the end of
        // this statement, after the handle has been compared.
        return Archive(source).Get() != 0;
    }

    bool List(const Source& source, std::vector<std::string>* names)
    {
        // Cleared first, so a failed open leaves no names from an earlier call.
        names->clear();
        Archive archive(source);
        unzFile zip = archive.Get();
        if (!zip)
            return false;
        for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip))
        {
            unz_file_info64 info;
            std::string name;
            if (!CurrentEntry(zip, &info, &name))
                continue;
            // The empty check must come first, since back() on an empty string is undefined.
            bool directory = (!name.empty() && name.back() == '/') || (info.external_fa & DIRECTORY_ATTRIBUTE);
            if (!directory)
                names->push_back(name);
        }
        return true;
    }

    ExtractResult Extract(const Source& source, const std::string& name, std::string* bytes)
    {
        bytes->clear();
        Archive archive(source);
        unzFile zip = archive.Get();
        if (!zip)
            return EXTRACT_OPEN_FAILED;
        unz_file_info64 info;
        // Locate has to succeed first: unzOpenCurrentFile opens whichever entry is current.
        if (!Locate(zip, name, &info) || unzOpenCurrentFile(zip) != UNZ_OK)
            return EXTRACT_FAILED;
        // Read to the end rather than trusting the stated size; the CRC is
        // checked when the entry closes.
        char buffer[16384];
        // Declared outside the loop because its last value is needed afterwards: 0 means the end,
        // a negative value a read error.
        int n;
        while ((n = unzReadCurrentFile(zip, buffer, sizeof(buffer))) > 0)
            bytes->append(buffer, (size_t)n);
        // Closed after a read error too, and before the checks, because the checksum result comes
        // from this call.
        int closed = unzCloseCurrentFile(zip);
        if (n < 0 || closed != UNZ_OK || bytes->size() != info.uncompressed_size)
        {
            bytes->clear();
            return EXTRACT_FAILED;
        }
        return EXTRACT_OK;
    }

    std::string ReadWholeFile(const char* path)
    {
        std::string bytes;
        struct stat info;
        // Folders, pipes and empty files stop here, so the buffer below has at least one byte and
        // taking &bytes[0] is sound.
        if (stat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0)
            return bytes;
        FILE* file = fopen(path, "rb");
        if (!file)
            return bytes;
        bytes.resize((size_t)info.st_size);
        size_t read = fread(&bytes[0], 1, bytes.size(), file);
        fclose(file);
        // A file that gave fewer bytes than stat promised counts as unreadable; no partial content
        // is returned.
        if (read != bytes.size())
            bytes.clear();
        return bytes;
    }
}
