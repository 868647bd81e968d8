// The HTTP cache: content files, entries, validation and the index. Any thread; the cache is
// locked.

#include "http_cache.h"

#include "array.h"
#include "dm_assert.h"
#include "dmtime.h"
#include "dstrings.h"
#include "hash.h"
#include "hashtable.h"
#include "http_cache_headers.h"
#include "http_cache_index.h"
#include "index_pool.h"
#include "log.h"
#include "uri.h"
#include "mutex.h"
#include "pool_allocator.h"
#include "sys.h"
#include "dlib/enum_names.h"

#include <algorithm>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dmHttpCache
{
    static const uint32_t DEFAULT_MAX_CACHE_ENTRY_AGE = 60 * 60 * 24 * 5;
    static const uint32_t STRING_POOL_PAGE_SIZE = 4096;
    // Room kept after the folder name for "/xx/" and 14 digits, "/temp0000"
    // or "/index.tmp".
    static const uint32_t PATH_SUFFIX_ROOM = 32;

    struct Entry
    {
        EntryInfo m_Info;
        uint8_t   m_ReadLockCount;  // open readers
        uint8_t   m_WriteLock : 1;  // a body is being written
    };

    struct CacheCreator
    {
        char*       m_Filename;  // the temporary file, owned; null while the slot is free
        FILE*       m_File;
        HashState64 m_ChecksumState;
        uint64_t    m_IdentifierHash;
        // The body the new one replaces (another ETag); 0 when none.
        uint64_t    m_SupersededHash;
        uint64_t    m_UriHash;
        uint16_t    m_Index;
        uint8_t     m_Error : 1;
    };

    struct Cache
    {
        char*                  m_Path;
        uint64_t               m_MaxCacheEntryAge;  // microseconds
        dmHashTable64<Entry>   m_CacheTable;
        dmMutex::HMutex        m_Mutex;
        dmIndexPool16          m_FreeSlots;
        CacheCreator           m_CacheCreators[MAX_CACHE_CREATORS];
        ConsistencyPolicy      m_Policy;
        dmPoolAllocator::HPool m_StringAllocator;
        // Held shared while the cache is open, by every process that opens
        // it; -1 when the lock file could not be opened.
        int m_LockFile;
        bool                   m_Dirty;
    };

    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(RESULT_OK),
        DM_ENUM_NAME(RESULT_ALREADY_CACHED),
        DM_ENUM_NAME(RESULT_NO_ENTRY),
        DM_ENUM_NAME(RESULT_LOCKED),
        DM_ENUM_NAME(RESULT_INVALID_PATH),
        DM_ENUM_NAME(RESULT_IO_ERROR),
        DM_ENUM_NAME(RESULT_OUT_OF_RESOURCES),
        DM_ENUM_NAME(RESULT_NO_ETAG),
        DM_ENUM_NAME(RESULT_NOT_CACHEABLE),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNDEFINED");
    }

    void SetDefaultParams(NewParams* params)
    {
        memset(params, 0, sizeof(*params));
        params->m_MaxCacheEntryAge = DEFAULT_MAX_CACHE_ENTRY_AGE;
    }

    static uint64_t UriHash(const char* uri)
    {
        return dmHashBufferNoReverse64(uri, (uint32_t)strlen(uri));
    }

    static uint64_t IdentifierHash(const char* uri, const char* etag)
    {
        HashState64 state;
        dmHashInit64(&state, false);
        dmHashUpdateBuffer64(&state, uri, (uint32_t)strlen(uri));
        dmHashUpdateBuffer64(&state, etag, (uint32_t)strlen(etag));
        return dmHashFinal64(&state);
    }

    // "<folder>/<first two digits>" of the identifier hash.
    static void ContentFolder(const Cache* cache, uint64_t identifier_hash, char* path, uint32_t size)
    {
        char hex[17];
        dmSnPrintf(hex, sizeof(hex), "%016llx", (unsigned long long)identifier_hash);
        dmSnPrintf(path, size, "%s/%c%c", cache->m_Path, hex[0], hex[1]);
    }

    // "<folder>/<first two digits>/<other 14 digits>" of the identifier hash.
    static void ContentPath(const Cache* cache, uint64_t identifier_hash, char* path, uint32_t size)
    {
        char hex[17];
        dmSnPrintf(hex, sizeof(hex), "%016llx", (unsigned long long)identifier_hash);
        dmSnPrintf(path, size, "%s/%c%c/%s", cache->m_Path, hex[0], hex[1], hex + 2);
    }

    static void IndexPath(const Cache* cache, char* path, uint32_t size)
    {
        dmSnPrintf(path, size, "%s/%s", cache->m_Path, "index");
    }

    // The index holds URLs with their queries: the cache's files are the
    // user's alone.
    static const mode_t PRIVATE_FOLDER_MODE = 0700;
    static const mode_t PRIVATE_FILE_MODE = 0600;

    static FILE* CreatePrivateFile(const char* path)
    {
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, PRIVATE_FILE_MODE);
        if (fd < 0)
            return 0x0;
        FILE* file = fdopen(fd, "wb");
        if (!file)
            close(fd);
        return file;
    }

    // Writes the stream's bytes to the disk and closes it; false when any
    // byte may be lost.
    static bool CloseDurably(FILE* file)
    {
        bool ok = fflush(file) == 0 && fsync(fileno(file)) == 0;
        return fclose(file) == 0 && ok;
    }

    // Makes a rename into the folder durable.
    static void SyncFolder(const char* path)
    {
        int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        fsync(fd);
        close(fd);
    }

    static void GrowTable(Cache* cache, uint32_t capacity)
    {
        uint32_t buckets = capacity * 2 / 3;
        cache->m_CacheTable.SetCapacity(buckets > 0 ? buckets : 1, capacity);
    }

    // Reads the whole file; false when it cannot be read.
    static bool ReadWholeFile(const char* path, uint8_t** data, uint32_t* size)
    {
        uint32_t file_size;
        if (dmSys::ResourceSize(path, &file_size) != dmSys::SYS_RESULT_OK)
            return false;
        uint8_t* buffer = (uint8_t*)malloc(file_size ? file_size : 1);
        dmAssert(buffer);
        if (dmSys::LoadResource(path, buffer, file_size, size) != dmSys::SYS_RESULT_OK)
        {
            free(buffer);
            return false;
        }
        *data = buffer;
        return true;
    }

    static void LoadIndex(Cache* cache)
    {
        char path[PATH_MAX];
        IndexPath(cache, path, sizeof(path));
        uint8_t* data;
        uint32_t size;
        if (!ReadWholeFile(path, &data, &size))
            return;

        uint32_t count = 0;
        dmHttpCacheIndex::CheckResult check = dmHttpCacheIndex::Check(data, size, &count);
        if (check != dmHttpCacheIndex::CHECK_OK)
        {
            if (check == dmHttpCacheIndex::CHECK_INVALID)
                dmLogError("Invalid cache index file '%s'. Removing file.", path);
            else
                dmLogError("Corrupt cache index file '%s'. Removing file.", path);
            dmSys::Unlink(path);
            free(data);
            return;
        }

        GrowTable(cache, count + 128);

        uint64_t now = dmTime::GetTime();
        dmHttpCacheIndex::Record* record = new dmHttpCacheIndex::Record;
        for (uint32_t i = 0; i < count; ++i)
        {
            dmHttpCacheIndex::ReadRecord(data, i, record);
            if (now > cache->m_MaxCacheEntryAge && record->m_LastAccessed < now - cache->m_MaxCacheEntryAge)
            {
                char content[PATH_MAX];
                ContentPath(cache, record->m_IdentifierHash, content, sizeof(content));
                if (dmSys::Unlink(content) != dmSys::SYS_RESULT_OK)
                {
                    dmLogWarning("Unable to remove %s", content);
                    cache->m_Dirty = true;
                }
                continue;
            }

            Entry entry;
            memset(&entry, 0, sizeof(entry));
            memcpy(entry.m_Info.m_ETag, record->m_ETag, sizeof(entry.m_Info.m_ETag));
            entry.m_Info.m_URI = dmPoolAllocator::Duplicate(cache->m_StringAllocator, record->m_URI);
            entry.m_Info.m_IdentifierHash = record->m_IdentifierHash;
            entry.m_Info.m_LastAccessed = record->m_LastAccessed;
            entry.m_Info.m_Expires = record->m_Expires;
            entry.m_Info.m_Checksum = record->m_Checksum;
            entry.m_Info.m_RangeStart = record->m_RangeStart;
            entry.m_Info.m_RangeEnd = record->m_RangeEnd;
            entry.m_Info.m_DocumentSize = record->m_DocumentSize;
            cache->m_CacheTable.Put(record->m_UriHash, entry);
        }
        delete record;
        free(data);
    }

    static int HexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    }

    // Reads count lower-case hexadecimal digits, the whole name, into *value.
    static bool ReadHex(const char* name, uint32_t count, uint64_t* value)
    {
        uint64_t v = *value;
        for (uint32_t i = 0; i < count; ++i)
        {
            int d = HexDigit(name[i]);
            if (d < 0)
                return false;
            v = (v << 4) | (uint64_t)d;
        }
        *value = v;
        return name[count] == '\0';
    }

    // "temp" and four digits, or the index being written.
    static bool IsTemporaryName(const char* name)
    {
        if (strcmp(name, "index.tmp") == 0)
            return true;
        if (strncmp(name, "temp", 4) != 0 || strlen(name) != 8)
            return false;
        for (int i = 4; i < 8; ++i)
        {
            if (name[i] < '0' || name[i] > '9')
                return false;
        }
        return true;
    }

    static void CollectIdentifier(dmArray<uint64_t>* named, const uint64_t*, Entry* entry)
    {
        named->Push(entry->m_Info.m_IdentifierHash);
    }

    static uint32_t RemoveFile(const char* folder, const char* name)
    {
        char path[PATH_MAX];
        dmSnPrintf(path, sizeof(path), "%s/%s", folder, name);
        if (unlink(path) == 0)
            return 1;
        dmLogWarning("Unable to remove %s", path);
        return 0;
    }

    // Removes the content files of one sub-folder that no entry names.
    static uint32_t SweepFolder(const char* folder, uint64_t prefix, const dmArray<uint64_t>& named)
    {
        DIR* dir = opendir(folder);
        if (!dir)
            return 0;
        uint32_t removed = 0;
        while (struct dirent* e = readdir(dir))
        {
            uint64_t hash = prefix;
            if (!ReadHex(e->d_name, 14, &hash))
                continue;
            if (!std::binary_search(named.Begin(), named.End(), hash))
                removed += RemoveFile(folder, e->d_name);
        }
        closedir(dir);
        return removed;
    }

    // Bodies and temporary files a killed run left behind: everything of the
    // cache's own names that the index does not name. Only ever called
    // while no other process has the cache open.
    static void SweepUnnamed(Cache* cache)
    {
        dmArray<uint64_t> named;
        named.SetCapacity(cache->m_CacheTable.Size() + 1);
        cache->m_CacheTable.Iterate(CollectIdentifier, &named);
        std::sort(named.Begin(), named.End());

        DIR* dir = opendir(cache->m_Path);
        if (!dir)
            return;
        uint32_t removed = 0;
        while (struct dirent* e = readdir(dir))
        {
            if (IsTemporaryName(e->d_name))
            {
                removed += RemoveFile(cache->m_Path, e->d_name);
                continue;
            }
            uint64_t prefix = 0;
            if (!ReadHex(e->d_name, 2, &prefix))
                continue;
            char folder[PATH_MAX];
            dmSnPrintf(folder, sizeof(folder), "%s/%s", cache->m_Path, e->d_name);
            if (dmSys::IsDir(folder) != dmSys::SYS_RESULT_OK)
                continue;
            chmod(folder, PRIVATE_FOLDER_MODE);
            removed += SweepFolder(folder, prefix, named);
            // An emptied folder goes too; one that holds bodies stays.
            rmdir(folder);
        }
        closedir(dir);
        if (removed > 0)
            dmLogInfo("Removed %u http cache files that its index does not name", removed);
    }

    Result Open(NewParams* params, Cache** cache_out)
    {
        dmAssert(params && params->m_Path && cache_out);
        *cache_out = 0x0;
        const char* path = params->m_Path;
        // Every file name of the cache must fit a path buffer.
        if (strlen(path) + PATH_SUFFIX_ROOM > PATH_MAX)
            return RESULT_INVALID_PATH;

        if (!dmSys::Exists(path))
        {
            dmSys::Result r = dmSys::Mkdir(path, PRIVATE_FOLDER_MODE);
            if (r != dmSys::SYS_RESULT_OK)
            {
                dmLogError("Unable to create directory '%s' (%d)", path, (int)r);
                return RESULT_IO_ERROR;
            }
        }
        else if (dmSys::IsDir(path) != dmSys::SYS_RESULT_OK)
        {
            dmLogError("Unable to use '%s' as http cache directory. Path exists and is not a directory.", path);
            return RESULT_INVALID_PATH;
        }
        Cache* cache = new Cache;
        cache->m_Path = strdup(path);
        cache->m_MaxCacheEntryAge = (uint64_t)params->m_MaxCacheEntryAge * 1000000u;
        cache->m_Mutex = dmMutex::New();
        cache->m_FreeSlots.SetCapacity(MAX_CACHE_CREATORS);
        memset(cache->m_CacheCreators, 0, sizeof(cache->m_CacheCreators));
        cache->m_Policy = CONSISTENCY_POLICY_VERIFY;
        cache->m_StringAllocator = dmPoolAllocator::New(STRING_POOL_PAGE_SIZE);
        cache->m_Dirty = false;

        // Only a process that is alone with the cache may take the files
        // its index does not name for a killed run's.
        char lock_path[PATH_MAX];
        dmSnPrintf(lock_path, sizeof(lock_path), "%s/lock", path);
        cache->m_LockFile = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, PRIVATE_FILE_MODE);
        bool alone = cache->m_LockFile >= 0 && flock(cache->m_LockFile, LOCK_EX | LOCK_NB) == 0;

        LoadIndex(cache);
        if (cache->m_CacheTable.Capacity() == 0)
            cache->m_CacheTable.SetCapacity(11, 32);
        if (alone)
        {
            chmod(path, PRIVATE_FOLDER_MODE);
            SweepUnnamed(cache);
        }
        if (cache->m_LockFile >= 0)
            flock(cache->m_LockFile, LOCK_SH);

        *cache_out = cache;
        return RESULT_OK;
    }

    // Closes the slot's file, deletes its temporary file and returns the slot.
    static void FreeSlot(Cache* cache, CacheCreator* creator)
    {
        if (creator->m_File)
            fclose(creator->m_File);
        dmSys::Unlink(creator->m_Filename);
        free(creator->m_Filename);
        uint16_t index = creator->m_Index;
        memset(creator, 0, sizeof(*creator));
        cache->m_FreeSlots.Push(index);
    }

    // A content file: the header block's size (32 bits) and checksum (64
    // bits, little-endian), the block, then the body.
    static const uint32_t CONTENT_PREFIX_SIZE = 12;

    static bool WriteContentPrefix(FILE* file, const void* headers, uint32_t headers_size)
    {
        uint8_t prefix[CONTENT_PREFIX_SIZE];
        uint64_t checksum = dmHashBufferNoReverse64(headers_size ? headers : "", headers_size);
        for (int i = 0; i < 4; ++i)
            prefix[i] = (uint8_t)(headers_size >> (8 * i));
        for (int i = 0; i < 8; ++i)
            prefix[4 + i] = (uint8_t)(checksum >> (8 * i));
        return fwrite(prefix, 1, sizeof(prefix), file) == sizeof(prefix) &&
               (headers_size == 0 || fwrite(headers, 1, headers_size, file) == headers_size);
    }

    // Reads the header block at the start of a content file, leaving the
    // stream at the body; false when it is cut, too large or does not match
    // its checksum.
    static bool ReadContentPrefix(FILE* file, uint64_t file_size, uint8_t** headers, uint32_t* headers_size)
    {
        uint8_t prefix[CONTENT_PREFIX_SIZE];
        if (file_size < CONTENT_PREFIX_SIZE || fread(prefix, 1, sizeof(prefix), file) != sizeof(prefix))
            return false;
        uint32_t size = 0;
        uint64_t checksum = 0;
        for (int i = 0; i < 4; ++i)
            size |= (uint32_t)prefix[i] << (8 * i);
        for (int i = 0; i < 8; ++i)
            checksum |= (uint64_t)prefix[4 + i] << (8 * i);
        if (size > dmHttpCacheHeaders::MAX_BLOCK_SIZE || size > file_size - CONTENT_PREFIX_SIZE)
            return false;
        uint8_t* block = size ? (uint8_t*)malloc(size) : 0;
        if (size && (!block || fread(block, 1, size, file) != size))
        {
            free(block);
            return false;
        }
        if (dmHashBufferNoReverse64(block ? (const void*)block : "", size) != checksum)
        {
            free(block);
            return false;
        }
        *headers = block;
        *headers_size = size;
        return true;
    }

    Result Begin(Cache* cache, const char* uri, const char* etag, uint32_t max_age, uint32_t range_start, uint32_t range_end,
                 uint32_t document_size, CacheCreator** creator_out, const void* headers, uint32_t headers_size)
    {
        *creator_out = 0x0;
        if (max_age == 0 && etag[0] == '\0')
            return RESULT_NOT_CACHEABLE;
        if (headers_size > dmHttpCacheHeaders::MAX_BLOCK_SIZE)
            return RESULT_NOT_CACHEABLE;
        // The index cannot hold a longer URI.
        if (strlen(uri) > dmHttpCacheIndex::MAX_URI_LENGTH)
            return RESULT_NOT_CACHEABLE;

        DM_MUTEX_SCOPED_LOCK(cache->m_Mutex);

        uint64_t uri_hash = UriHash(uri);
        uint64_t identifier_hash = IdentifierHash(uri, etag);

        Entry* entry = cache->m_CacheTable.Get(uri_hash);
        if (entry)
        {
            // The key is a URL: logged with its query masked.
            char shown[2200];
            dmURI::MaskForLog(uri, shown, sizeof(shown));
            if (entry->m_Info.m_IdentifierHash == identifier_hash && etag[0] != '\0')
            {
                dmLogWarning("Trying to update existing cache entry for uri: '%s' with etag: '%s'.", shown, etag);
                return RESULT_ALREADY_CACHED;
            }
            if (entry->m_ReadLockCount > 0)
            {
                dmLogWarning("Cache entry for uri: '%s' with etag: '%s' is locked. Cannot update.", shown, etag);
                return RESULT_LOCKED;
            }
            if (entry->m_WriteLock)
            {
                dmLogWarning("Cache entry for uri: '%s' with etag: '%s' is already locked for update.", shown, etag);
                return RESULT_LOCKED;
            }
        }

        // The slot and its file come first, so that a failure leaves the
        // entry as it was.
        if (cache->m_FreeSlots.Remaining() == 0)
            return RESULT_OUT_OF_RESOURCES;
        uint16_t index = cache->m_FreeSlots.Pop();
        char filename[PATH_MAX];
        dmSnPrintf(filename, sizeof(filename), "%s/temp%04d", cache->m_Path, (int)index);
        FILE* file = CreatePrivateFile(filename);
        if (!file)
        {
            dmLogError("Unable to open temporary file: '%s'", filename);
            cache->m_FreeSlots.Push(index);
            return RESULT_IO_ERROR;
        }
        if (!WriteContentPrefix(file, headers, headers_size))
        {
            dmLogError("Error writing to cache file: '%s'", filename);
            fclose(file);
            dmSys::Unlink(filename);
            cache->m_FreeSlots.Push(index);
            return RESULT_IO_ERROR;
        }

        if (!entry)
        {
            if (cache->m_CacheTable.Full())
                GrowTable(cache, cache->m_CacheTable.Size() + 128);
            Entry empty;
            memset(&empty, 0, sizeof(empty));
            cache->m_CacheTable.Put(uri_hash, empty);
            entry = cache->m_CacheTable.Get(uri_hash);
        }

        uint64_t superseded = entry->m_Info.m_IdentifierHash != identifier_hash ? entry->m_Info.m_IdentifierHash : 0;
        uint64_t now = dmTime::GetTime();
        dmStrlCpy(entry->m_Info.m_ETag, etag, sizeof(entry->m_Info.m_ETag));
        if (entry->m_Info.m_URI == 0x0 || strcmp(entry->m_Info.m_URI, uri) != 0)
            entry->m_Info.m_URI = dmPoolAllocator::Duplicate(cache->m_StringAllocator, uri);
        entry->m_Info.m_IdentifierHash = identifier_hash;
        entry->m_Info.m_LastAccessed = now;
        entry->m_Info.m_RangeStart = range_start;
        entry->m_Info.m_RangeEnd = range_end;
        entry->m_Info.m_DocumentSize = document_size;
        entry->m_Info.m_Expires = max_age > 0 ? now + (uint64_t)max_age * 1000000u : 0;
        entry->m_WriteLock = 1;

        CacheCreator* creator = &cache->m_CacheCreators[index];
        creator->m_Filename = strdup(filename);
        creator->m_File = file;
        dmHashInit64(&creator->m_ChecksumState, false);
        creator->m_IdentifierHash = identifier_hash;
        creator->m_SupersededHash = superseded;
        creator->m_UriHash = uri_hash;
        creator->m_Index = index;
        creator->m_Error = 0;
        *creator_out = creator;
        return RESULT_OK;
    }

    Result Add(Cache* cache, CacheCreator* creator, const void* data, uint32_t length)
    {
        dmAssertMsg(creator->m_File && creator->m_Filename, "cache_creator->m_File && cache_creator->m_Filename");
        dmHashUpdateBuffer64(&creator->m_ChecksumState, data, length);
        if (creator->m_Error)
            return RESULT_IO_ERROR;
        if (fwrite(data, 1, length, creator->m_File) != length)
        {
            dmLogError("Error writing to cache file: '%s'", creator->m_Filename);
            creator->m_Error = 1;
            return RESULT_IO_ERROR;
        }
        return RESULT_OK;
    }

    Result SetError(Cache* cache, CacheCreator* creator)
    {
        creator->m_Error = 1;
        return RESULT_OK;
    }

    // Deletes the body an entry held before its ETag changed.
    static void RemoveSuperseded(Cache* cache, const CacheCreator* creator)
    {
        if (creator->m_SupersededHash == 0)
            return;
        char path[PATH_MAX];
        ContentPath(cache, creator->m_SupersededHash, path, sizeof(path));
        if (dmSys::Exists(path) && dmSys::Unlink(path) != dmSys::SYS_RESULT_OK)
            dmLogWarning("Unable to remove %s", path);
    }

    // Discards a body: the slot goes back and the entry is erased, with the
    // body it held before.
    static Result Discard(Cache* cache, CacheCreator* creator)
    {
        uint64_t uri_hash = creator->m_UriHash;
        RemoveSuperseded(cache, creator);
        FreeSlot(cache, creator);
        cache->m_CacheTable.Erase(uri_hash);
        return RESULT_IO_ERROR;
    }

    Result End(Cache* cache, CacheCreator* creator)
    {
        DM_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        dmAssertMsg(creator->m_File && creator->m_Filename, "cache_creator->m_File && cache_creator->m_Filename");
        // The body is on the disk before the index can name it; a failed
        // close may have lost buffered bytes.
        if (!CloseDurably(creator->m_File))
            creator->m_Error = 1;
        creator->m_File = 0x0;

        Entry* entry = cache->m_CacheTable.Get(creator->m_UriHash);
        dmAssertMsg(entry, "entry");

        if (creator->m_Error)
            return Discard(cache, creator);

        uint64_t identifier_hash = creator->m_IdentifierHash;
        char path[PATH_MAX];
        ContentPath(cache, identifier_hash, path, sizeof(path));
        char folder[PATH_MAX];
        ContentFolder(cache, identifier_hash, folder, sizeof(folder));
        if (!dmSys::Exists(path))
        {
            if (dmSys::IsDir(folder) != dmSys::SYS_RESULT_OK && dmSys::Mkdir(folder, PRIVATE_FOLDER_MODE) != dmSys::SYS_RESULT_OK)
            {
                dmLogError("Unable to create directory '%s'", folder);
                return Discard(cache, creator);
            }
        }
        else if (dmSys::Unlink(path) != dmSys::SYS_RESULT_OK)
        {
            dmLogError("Unable to remove cache file: %s", path);
            return Discard(cache, creator);
        }

        dmAssertMsg(entry->m_WriteLock, "entry->m_WriteLock");
        dmAssertMsg(entry->m_Info.m_IdentifierHash == identifier_hash, "entry->m_Info.m_IdentifierHash == identifier_hash");
        entry->m_WriteLock = 0;
        entry->m_Info.m_Checksum = dmHashFinal64(&creator->m_ChecksumState);

        if (dmSys::Rename(path, creator->m_Filename) != dmSys::SYS_RESULT_OK)
        {
            int err = errno;
            char text[128];
            dmStrError(text, sizeof(text), err);
            dmLogError("Unable to rename temporary cache file from '%s' to '%s'. %s (%d)", creator->m_Filename, path, text, err);
            return Discard(cache, creator);
        }
        SyncFolder(folder);
        RemoveSuperseded(cache, creator);
        FreeSlot(cache, creator);
        cache->m_Dirty = true;
        return RESULT_OK;
    }

    Result GetETag(Cache* cache, const char* uri, char* buffer, uint32_t size)
    {
        DM_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        const Entry* entry = cache->m_CacheTable.Get(UriHash(uri));
        if (!entry)
            return RESULT_NO_ENTRY;
        if (entry->m_Info.m_ETag[0] == '\0')
            return RESULT_NO_ETAG;
        dmStrlCpy(buffer, entry->m_Info.m_ETag, size);
        return RESULT_OK;
    }

    Result GetInfo(Cache* cache, const char* uri, EntryInfo* info)
    {
        DM_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        const Entry* entry = cache->m_CacheTable.Get(UriHash(uri));
        if (!entry)
            return RESULT_NO_ENTRY;
        *info = entry->m_Info;
        info->m_Valid = dmTime::GetTime() < entry->m_Info.m_Expires;
        return RESULT_OK;
    }

    Result Get(Cache* cache, const char* uri, const char* etag, FILE** file, uint32_t* file_size, uint64_t* checksum, uint32_t* range_start,
               uint32_t* range_end, uint32_t* document_size, uint8_t** headers, uint32_t* headers_size)
    {
        DM_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        uint64_t uri_hash = UriHash(uri);
        Entry* entry = cache->m_CacheTable.Get(uri_hash);
        if (!entry || entry->m_Info.m_IdentifierHash != IdentifierHash(uri, etag))
            return RESULT_NO_ENTRY;
        if (entry->m_WriteLock)
        {
            dmLogWarning("Cache entry locked.");
            return RESULT_LOCKED;
        }
        // The reader count must not wrap.
        if (entry->m_ReadLockCount == UINT8_MAX)
            return RESULT_LOCKED;

        entry->m_Info.m_LastAccessed = dmTime::GetTime();

        char path[PATH_MAX];
        ContentPath(cache, entry->m_Info.m_IdentifierHash, path, sizeof(path));
        FILE* f = fopen(path, "rb");
        if (!f)
        {
            dmLogError("Unable to open %s", path);
            // Open readers still release this entry.
            if (entry->m_ReadLockCount == 0)
                cache->m_CacheTable.Erase(uri_hash);
            return RESULT_NO_ENTRY;
        }

        fseek(f, 0, SEEK_END);
        long size = ftell(f);
        fseek(f, 0, SEEK_SET);
        uint8_t* block = 0;
        uint32_t block_size = 0;
        if (size < 0 || !ReadContentPrefix(f, (uint64_t)size, &block, &block_size))
        {
            fclose(f);
            dmLogError("Dropped the cached http response in %s: its stored headers are damaged", path);
            if (entry->m_ReadLockCount == 0)
            {
                dmSys::Unlink(path);
                cache->m_CacheTable.Erase(uri_hash);
                cache->m_Dirty = true;
            }
            return RESULT_NO_ENTRY;
        }
        if (file_size)
            *file_size = (uint32_t)((uint64_t)size - CONTENT_PREFIX_SIZE - block_size);
        if (headers)
            *headers = block;
        else
            free(block);
        if (headers_size)
            *headers_size = block_size;
        if (checksum)
            *checksum = entry->m_Info.m_Checksum;
        if (range_start)
            *range_start = entry->m_Info.m_RangeStart;
        if (range_end)
            *range_end = entry->m_Info.m_RangeEnd;
        if (document_size)
            *document_size = entry->m_Info.m_DocumentSize;
        entry->m_ReadLockCount++;
        *file = f;
        return RESULT_OK;
    }

    Result Release(Cache* cache, const char* uri, const char* etag, FILE* file)
    {
        DM_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        uint64_t identifier_hash = IdentifierHash(uri, etag);
        Entry* entry = cache->m_CacheTable.Get(UriHash(uri));
        dmAssertMsg(entry, "entry");
        dmAssertMsg(entry->m_Info.m_IdentifierHash == identifier_hash, "entry->m_Info.m_IdentifierHash == identifier_hash");
        dmAssertMsg(strcmp(uri, entry->m_Info.m_URI) == 0, "strcmp(uri, entry->m_Info.m_URI) == 0");
        dmAssertMsg(entry->m_ReadLockCount > 0, "entry->m_ReadLockCount > 0");
        entry->m_ReadLockCount--;
        fclose(file);
        return RESULT_OK;
    }

    Result Remove(Cache* cache, const char* uri)
    {
        DM_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        uint64_t uri_hash = UriHash(uri);
        Entry* entry = cache->m_CacheTable.Get(uri_hash);
        if (!entry)
            return RESULT_NO_ENTRY;
        if (entry->m_ReadLockCount > 0 || entry->m_WriteLock)
            return RESULT_LOCKED;
        char path[PATH_MAX];
        ContentPath(cache, entry->m_Info.m_IdentifierHash, path, sizeof(path));
        if (dmSys::Unlink(path) != dmSys::SYS_RESULT_OK && dmSys::Exists(path))
            dmLogWarning("Unable to remove %s", path);
        cache->m_CacheTable.Erase(uri_hash);
        cache->m_Dirty = true;
        return RESULT_OK;
    }

    Result SetVerified(Cache* cache, const char* uri, bool verified)
    {
        DM_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        Entry* entry = cache->m_CacheTable.Get(UriHash(uri));
        if (!entry)
            return RESULT_NO_ENTRY;
        entry->m_Info.m_Verified = verified;
        return RESULT_OK;
    }

    struct FlushContext
    {
        FILE*                     m_File;
        HashState64               m_Hash;
        dmHttpCacheIndex::Record* m_Record;
        uint8_t                   m_Buffer[dmHttpCacheIndex::RECORD_SIZE];
        bool                      m_Ok;
    };

    static void WriteEntry(FlushContext* context, const uint64_t* uri_hash, Entry* entry)
    {
        if (entry->m_WriteLock)
        {
            dmLogWarning("Invalid http cache state. Not yet flushed cache entry (etag: %s).", entry->m_Info.m_ETag);
            return;
        }
        if (!context->m_Ok)
            return;

        dmHttpCacheIndex::Record* r = context->m_Record;
        r->m_UriHash = *uri_hash;
        dmStrlCpy(r->m_ETag, entry->m_Info.m_ETag, sizeof(r->m_ETag));
        dmStrlCpy(r->m_URI, entry->m_Info.m_URI, sizeof(r->m_URI));
        r->m_IdentifierHash = entry->m_Info.m_IdentifierHash;
        r->m_LastAccessed = entry->m_Info.m_LastAccessed;
        r->m_Expires = entry->m_Info.m_Expires;
        r->m_Checksum = entry->m_Info.m_Checksum;
        r->m_RangeStart = entry->m_Info.m_RangeStart;
        r->m_RangeEnd = entry->m_Info.m_RangeEnd;
        r->m_DocumentSize = entry->m_Info.m_DocumentSize;
        dmHttpCacheIndex::WriteRecord(r, context->m_Buffer);
        dmHashUpdateBuffer64(&context->m_Hash, context->m_Buffer, sizeof(context->m_Buffer));
        context->m_Ok = fwrite(context->m_Buffer, 1, sizeof(context->m_Buffer), context->m_File) == sizeof(context->m_Buffer);
    }

    static bool WriteHeader(FILE* file, uint64_t checksum)
    {
        uint8_t header[dmHttpCacheIndex::HEADER_SIZE];
        dmHttpCacheIndex::WriteHeader(checksum, header);
        return fwrite(header, 1, sizeof(header), file) == sizeof(header);
    }

    Result Flush(Cache* cache)
    {
        DM_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        if (!cache->m_Dirty)
            return RESULT_OK;
        dmLogInfo("Flushing http cache to disk");

        char path[PATH_MAX];
        char temp_path[PATH_MAX];
        IndexPath(cache, path, sizeof(path));
        dmSnPrintf(temp_path, sizeof(temp_path), "%s.tmp", path);

        FlushContext* context = new FlushContext;
        context->m_File = CreatePrivateFile(temp_path);
        if (!context->m_File)
        {
            dmLogError("Unable to open index file '%s'", temp_path);
            delete context;
            return RESULT_IO_ERROR;
        }
        context->m_Record = new dmHttpCacheIndex::Record;
        dmHashInit64(&context->m_Hash, false);
        context->m_Ok = WriteHeader(context->m_File, 0);
        cache->m_CacheTable.Iterate(WriteEntry, context);
        uint64_t checksum = dmHashFinal64(&context->m_Hash);
        if (context->m_Ok)
            context->m_Ok = fseek(context->m_File, 0, SEEK_SET) == 0 && WriteHeader(context->m_File, checksum);
        bool closed = CloseDurably(context->m_File);
        bool ok = context->m_Ok && closed && dmSys::Rename(path, temp_path) == dmSys::SYS_RESULT_OK;
        if (ok)
            SyncFolder(cache->m_Path);
        delete context->m_Record;
        delete context;

        if (!ok)
        {
            dmLogError("Error writing to index file '%s'", path);
            dmSys::Unlink(temp_path);
            return RESULT_IO_ERROR;
        }
        cache->m_Dirty = false;
        return RESULT_OK;
    }

    ConsistencyPolicy GetConsistencyPolicy(Cache* cache)
    {
        DM_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        return cache->m_Policy;
    }

    Result Close(Cache* cache)
    {
        for (uint32_t i = 0; i < MAX_CACHE_CREATORS; ++i)
        {
            CacheCreator* creator = &cache->m_CacheCreators[i];
            if (creator->m_File)
                fclose(creator->m_File);
            free(creator->m_Filename);
        }
        Result r = Flush(cache);
        if (cache->m_LockFile >= 0)
            close(cache->m_LockFile);
        dmMutex::Delete(cache->m_Mutex);
        dmPoolAllocator::Delete(cache->m_StringAllocator);
        free(cache->m_Path);
        delete cache;
        return r;
    }
}
