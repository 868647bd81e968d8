// Canonical resource paths, their hashes and extensions. Any thread.

#include <string.h>

#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "resource/resource.h"

namespace dmResource
{
    const char* MAX_RESOURCES_KEY = "resource.max_resources";

    // Returns string literals, so the caller must not free them. A result without a case here
    // comes out as RESULT_UNDEFINED, so a new enum value needs its own line.
    const char* ResultToString(Result result)
    {
        switch (result)
        {
        case RESULT_OK:                     return "OK";
        case RESULT_INVALID_DATA:           return "INVALID_DATA";
        case RESULT_DDF_ERROR:              return "DDF_ERROR";
        case RESULT_RESOURCE_NOT_FOUND:     return "RESOURCE_NOT_FOUND";
        case RESULT_MISSING_FILE_EXTENSION: return "MISSING_FILE_EXTENSION";
        case RESULT_ALREADY_REGISTERED:     return "ALREADY_REGISTERED";
        case RESULT_INVAL:                  return "INVAL";
        case RESULT_UNKNOWN_RESOURCE_TYPE:  return "UNKNOWN_RESOURCE_TYPE";
        case RESULT_OUT_OF_MEMORY:          return "OUT_OF_MEMORY";
        case RESULT_IO_ERROR:               return "IO_ERROR";
        case RESULT_NOT_LOADED:             return "NOT_LOADED";
        case RESULT_OUT_OF_RESOURCES:       return "OUT_OF_RESOURCES";
        case RESULT_STREAMBUFFER_TOO_SMALL: return "STREAMBUFFER_TOO_SMALL";
        case RESULT_FORMAT_ERROR:           return "FORMAT_ERROR";
        case RESULT_CONSTANT_ERROR:         return "CONSTANT_ERROR";
        case RESULT_NOT_SUPPORTED:          return "NOT_SUPPORTED";
        case RESULT_RESOURCE_LOOP_ERROR:    return "RESOURCE_LOOP_ERROR";
        case RESULT_PENDING:                return "PENDING";
        case RESULT_VERSION_MISMATCH:       return "VERSION_MISMATCH";
        case RESULT_SIGNATURE_MISMATCH:     return "SIGNATURE_MISMATCH";
        case RESULT_UNKNOWN_ERROR:          return "UNKNOWN_ERROR";
        case RESULT_TOO_MANY_COMPONENTS:    return "TOO_MANY_COMPONENTS";
        default:                            return "RESULT_UNDEFINED";
        }
    }

    // Collapses every run of '/' in place; returns the new length.
    static uint32_t CollapseSlashes(char* buf)
    {
        // The write position never passes the read position, which makes working in place
        // possible. "//a///b" becomes "/a/b" and gives 4.
        char* out = buf;
        for (const char* in = buf; *in; ++in)
        {
            // The out > buf test comes first because out[-1] would otherwise read before the
            // buffer on the first character.
            if (*in == '/' && out > buf && out[-1] == '/')
                continue;
            *out++ = *in;
        }
        *out = 0;
        return (uint32_t)(out - buf);
    }

    // Puts a '/' in front without checking for one, since the collapse removes a double: "a/b",
    // "/a/b" and "//a//b" all become "/a/b". A text too long for buf is cut, and the returned
    // length is that of the cut text. With buf_size 0 nothing is written.
    uint32_t GetCanonicalPath(const char* path, char* buf, uint32_t buf_size)
    {
        if (buf_size == 0)
            return 0;
        // dmStrlCat appends to what is there, so the buffer must start as an empty string.
        buf[0] = 0;
        dmStrlCat(buf, "/", buf_size);
        dmStrlCat(buf, path, buf_size);
        return CollapseSlashes(buf);
    }

    // Base and path may each have or lack slashes at their ends: "build/" and "/main.x" give
    // "/build//main.x" before the collapse and "/build/main.x" after it.
    uint32_t GetCanonicalPathFromBase(const char* base_dir, const char* path, char* buf, uint32_t buf_size)
    {
        if (buf_size == 0)
            return 0;
        buf[0] = 0;
        dmStrlCat(buf, "/", buf_size);
        dmStrlCat(buf, base_dir, buf_size);
        dmStrlCat(buf, "/", buf_size);
        dmStrlCat(buf, path, buf_size);
        return CollapseSlashes(buf);
    }

    // Different spellings of one path give one hash, the same value the preloader keeps as
    // m_CanonicalPathHash. The path must fit in RESOURCE_PATH_MAX together with the added slash
    // and the final zero.
    HashValue64 GetCanonicalPathHash(const char* path)
    {
        char canonical[RESOURCE_PATH_MAX];
        uint32_t length = GetCanonicalPath(path, canonical, sizeof(canonical));
        return dmHashBuffer64(canonical, length);
    }

    // The result points into path and lives as long as it does. "/a/b.tar.gz" gives "gz", "/a/b."
    // gives an empty string, and a path without a dot gives null.
    const char* GetExtFromPath(const char* path)
    {
        const char* dot = strrchr(path, '.');
        return dot ? dot + 1 : 0x0;
    }
}

void ResourceTypeReset(HResourceType type)
{
    memset(type, 0, sizeof(*type));
    // ResourceTypeIsStreaming compares with this constant, so a reset type must hold it explicitly
    // to count as not streaming.
    type->m_PreloadSize = RESOURCE_PRELOAD_SIZE_NOT_STREAMING;
}

HashValue64 ResourceTypeGetNameHash(HResourceType type)            { return type->m_NameHash; }
void*       ResourceTypeGetContext(HResourceType type)             { return type->m_Context; }
void        ResourceTypeSetStreaming(HResourceType type, uint32_t preload_size) { type->m_PreloadSize = preload_size; }
bool        ResourceTypeIsStreaming(HResourceType type)            { return type->m_PreloadSize != RESOURCE_PRELOAD_SIZE_NOT_STREAMING; }
// Meaningful as a size only while ResourceTypeIsStreaming is true; otherwise it returns the marker
// constant.
uint32_t    ResourceTypeGetPreloadSize(HResourceType type)         { return type->m_PreloadSize; }

HashValue64   ResourceDescriptorGetNameHash(HResourceDescriptor rd)             { return rd->m_NameHash; }
void*         ResourceDescriptorGetResource(HResourceDescriptor rd)             { return rd->m_Resource; }
// Only replaces the pointer; the object it pointed to before is not destroyed.
void          ResourceDescriptorSetResource(HResourceDescriptor rd, void* r)    { rd->m_Resource = r; }
void*         ResourceDescriptorGetPrevResource(HResourceDescriptor rd)         { return rd->m_PrevResource; }
void          ResourceDescriptorSetPrevResource(HResourceDescriptor rd, void* r) { rd->m_PrevResource = r; }
// During a post-create function in the preloader, rd is the queue's own copy. RunPostCreate
// carries a non-zero size over to the factory's descriptor afterwards.
void          ResourceDescriptorSetResourceSize(HResourceDescriptor rd, uint32_t size) { rd->m_ResourceSize = size; }
uint32_t      ResourceDescriptorGetResourceSize(HResourceDescriptor rd)         { return rd->m_ResourceSize; }
HResourceType ResourceDescriptorGetType(HResourceDescriptor rd)                 { return rd->m_Type; }
uint16_t      ResourceDescriptorGetVersion(HResourceDescriptor rd)              { return rd->m_Version; }
