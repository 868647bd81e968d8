// The current device: system version text and the identifier for the vendor.

#include "uikit/device.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdlib.h>

namespace UIKit
{
    // Answers questions about the device: its system version, its interface idiom and an
    // identifier that stays the same between runs. The version comes from the running kernel
    // unless a caller sets one, and is compared number by number. The identifier is a random UUID
    // kept in a file in the user's data folder. It is read from there when valid, else created
    // under a temporary name and moved into place, so that processes starting together agree on
    // one.
    static const char STORE_FOLDER[] = "uikit-standin";
    static const char IDENTIFIER_FILE[] = "identifier_for_vendor";

    static char g_SystemVersion[65];
    static bool g_SystemVersionSet = false;

    const char* DeviceSystemVersion()
    {
        // Without a set version the kernel release is read anew on each call, so passing null to
        // SetDeviceSystemVersion brings it back.
        if (!g_SystemVersionSet)
        {
            struct utsname name;
            if (uname(&name) == 0)
                snprintf(g_SystemVersion, sizeof(g_SystemVersion), "%s", name.release);
            else
                g_SystemVersion[0] = 0;
        }
        return g_SystemVersion;
    }

    static std::mutex g_SystemVersionMutex;

    void SetDeviceSystemVersion(const char* version)
    {
        std::lock_guard<std::mutex> lock(g_SystemVersionMutex);
        g_SystemVersionSet = version != 0;
        if (version)
            snprintf(g_SystemVersion, sizeof(g_SystemVersion), "%s", version);
    }

    // Compares the leading numbers of the version and takes missing ones as 0. "6.8.0-45-generic"
    // gives 6, 8, 0, which is at least 6.5.0 because 8 > 5 decides; "17" equals 17.0.0.
    bool DeviceSystemVersionAtLeast(int major, int minor, int patch)
    {
        int parts[3] = {0, 0, 0};
        {
            // DeviceSystemVersion takes no lock itself, so it can be called while this one is
            // held. The lock covers the parsing too, as the text is a shared buffer.
            std::lock_guard<std::mutex> lock(g_SystemVersionMutex);
            const char* text = DeviceSystemVersion();
            for (int i = 0; i < 3 && *text >= '0' && *text <= '9'; ++i)
            {
                char* end = 0;
                parts[i] = (int)strtol(text, &end, 10);
                text = end;
                if (*text != '.')
                    break;
                ++text;
            }
        }
        const int wanted[3] = {major, minor, patch};
        for (int i = 0; i < 3; ++i)
            if (parts[i] != wanted[i])
                return parts[i] > wanted[i];
        return true;
    }

    static std::atomic<int> g_Idiom(IDIOM_PHONE);

    Idiom DeviceUserInterfaceIdiom()
    {
        return (Idiom)g_Idiom.load();
    }

    void SetDeviceUserInterfaceIdiom(Idiom idiom)
    {
        g_Idiom = idiom;
    }

    // Checks the shape 8-4-4-4-12 in hex digits of either case; the version digit is not looked
    // at.
    static bool IsUuidText(const char* text, size_t length)
    {
        if (length != UUID_TEXT_LENGTH)
            return false;
        for (size_t i = 0; i < length; ++i)
        {
            char c = text[i];
            bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
            bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
            if (hyphen_place ? c != '-' : !hex)
                return false;
        }
        return true;
    }

    // The stand-in's folder in the user's data folder, created when missing.
    static bool StoreFolder(char* out, size_t size)
    {
        const char* data_home = getenv("XDG_DATA_HOME");
        const char* home = getenv("HOME");
        int n;
        if (data_home && data_home[0] == '/')
            n = snprintf(out, size, "%s/%s", data_home, STORE_FOLDER);
        else if (home && home[0] == '/')
            n = snprintf(out, size, "%s/.local/share/%s", home, STORE_FOLDER);
        else
            return false;
        // snprintf returns the length it needed, so a value of size or more means that the path
        // was cut off.
        if (n < 0 || (size_t)n >= size)
            return false;

        // Creates each parent in turn by ending the string at every slash for a moment:
        // /home/a/.local makes /home, /home/a and then /home/a/.local. Starting at out + 1 skips
        // the root slash.
        for (char* p = out + 1; ; ++p)
        {
            if (*p != '/' && *p != 0)
                continue;
            char c = *p;
            *p = 0;
            bool ok = mkdir(out, 0755) == 0 || errno == EEXIST;
            *p = c;
            if (!ok)
                return false;
            if (c == 0)
                break;
        }
        // mkdir also reports EEXIST for a plain file, so the result has to be checked for being a
        // folder.
        struct stat st;
        return stat(out, &st) == 0 && S_ISDIR(st.st_mode);
    }

    // Reads an identifier file; errno tells a missing file from a bad one.
    static bool ReadIdentifier(const char* path, char* out)
    {
        FILE* file = fopen(path, "rb");
        if (!file)
            return false;
        // Room for a line end and one more character, so that a file that is too long fails the
        // length check instead of being cut to fit.
        char text[UUID_TEXT_LENGTH + 2];
        size_t length = fread(text, 1, sizeof(text), file);
        fclose(file);
        if (length > 0 && text[length - 1] == '\n')
            --length;
        if (!IsUuidText(text, length))
        {
            errno = EINVAL;
            return false;
        }
        memcpy(out, text, UUID_TEXT_LENGTH);
        out[UUID_TEXT_LENGTH] = 0;
        return true;
    }

    // A random (version 4) UUID as uppercase text.
    static bool NewIdentifier(char* out)
    {
        uint8_t bytes[16];
        size_t got = 0;
        while (got < sizeof(bytes))
        {
            // getrandom may return fewer bytes than asked or be interrupted, so the loop goes on
            // until all 16 are there.
            ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
            if (n < 0 && errno != EINTR)
                return false;
            if (n > 0)
                got += (size_t)n;
        }
        // Puts the version 4 in the high half of byte 6 and the variant in the top two bits of
        // byte 8: 0xE7 becomes 0x47, and 0xFF becomes 0xBF.
        bytes[6] = (uint8_t)((bytes[6] & 0x0F) | 0x40);
        bytes[8] = (uint8_t)((bytes[8] & 0x3F) | 0x80);
        static const char HEX[] = "0123456789ABCDEF";
        char* p = out;
        for (int i = 0; i < 16; ++i)
        {
            if (i == 4 || i == 6 || i == 8 || i == 10)
                *p++ = '-';
            *p++ = HEX[bytes[i] >> 4];
            *p++ = HEX[bytes[i] & 15];
        }
        *p = 0;
        return true;
    }

    static bool WriteFile(const char* path, const char* text)
    {
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        size_t length = strlen(text);
        bool ok = write(fd, text, length) == (ssize_t)length;
        // close comes first in the condition, so the descriptor is closed after a failed write
        // too.
        ok = close(fd) == 0 && ok;
        return ok;
    }

    // Stores a new identifier unless another process stored one first; the
    // identifier in the file afterwards is the answer.
    static bool StoreIdentifier(const char* folder, const char* path, bool replace, char* out)
    {
        char id[UUID_TEXT_LENGTH + 1];
        char temp[PATH_MAX];
        // The process id keeps two processes from sharing a temporary file. It lies in the same
        // folder because link and rename do not work across file systems.
        int n = snprintf(temp, sizeof(temp), "%s/.%s.%d", folder, IDENTIFIER_FILE, (int)getpid());
        if (n < 0 || (size_t)n >= sizeof(temp) || !NewIdentifier(id) || !WriteFile(temp, id))
        {
            unlink(temp);
            return false;
        }
        // link() never replaces a file, so a concurrent first run keeps the
        // identifier that reached the file first; a bad file is replaced.
        bool placed = replace ? rename(temp, path) == 0 : (link(temp, path) == 0 || errno == EEXIST);
        unlink(temp);
        // Read back from the file, since the stored identifier may be the one of another process.
        return placed && ReadIdentifier(path, out);
    }

    // Needs room for the text and its end. On failure the buffer holds an empty string, provided
    // it has any size.
    bool DeviceIdentifierForVendor(char* buffer, size_t buffer_size)
    {
        if (buffer_size > 0)
            buffer[0] = 0;
        if (buffer_size <= UUID_TEXT_LENGTH)
            return false;

        char folder[PATH_MAX];
        char path[PATH_MAX];
        if (!StoreFolder(folder, sizeof(folder)))
            return false;
        int n = snprintf(path, sizeof(path), "%s/%s", folder, IDENTIFIER_FILE);
        if (n < 0 || (size_t)n >= sizeof(path))
            return false;

        if (ReadIdentifier(path, buffer))
            return true;
        // errno still comes from ReadIdentifier, so no call may be put in between. A file that
        // exists but could not be used is replaced.
        bool replace = errno != ENOENT;
        if (StoreIdentifier(folder, path, replace, buffer))
            return true;
        buffer[0] = 0;
        return false;
    }
}
