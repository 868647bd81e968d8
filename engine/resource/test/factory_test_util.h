/*
 * Gives tests a temporary folder to write files into and a small text resource type whose
 * callbacks count their calls. TextCreate copies the loaded bytes into a new TextResource and
 * attaches it to the descriptor, TextRecreate replaces the text inside that object, and
 * TextDestroy deletes it. The callbacks reach their TypeCounters through the type's context, which
 * may be null when nothing needs counting.
 */
#ifndef FACTORY_TEST_UTIL_H
#define FACTORY_TEST_UTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "dlib/log.h"
#include "resource/resource.h"
#include "temp_path.h"

// A folder under /tmp removed with everything in it.
class TempDir
{
public:
    TempDir() { m_Path = MakeTempFolder("resource_test"); }
    ~TempDir()
    {
        std::string command = "rm -rf '" + m_Path + "'";
        EXPECT_EQ(0, system(command.c_str()));
    }
    const std::string& Path() const { return m_Path; }

    // Writes a file below the folder, making its folders.
    void Write(const std::string& relative, const std::string& bytes) const
    {
        std::string path = m_Path + "/" + relative;
        // The search starts behind the temporary folder's own slash, so only folders below it are
        // made: "a/b/c.txt" makes a, then a/b. The result of mkdir is ignored, because a folder
        // may exist from an earlier Write.
        for (size_t slash = path.find('/', m_Path.size() + 1); slash != std::string::npos; slash = path.find('/', slash + 1))
            mkdir(path.substr(0, slash).c_str(), 0755);
        FILE* file = fopen(path.c_str(), "wb");
        ASSERT_NE((FILE*)0x0, file);
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
    }

private:
    std::string m_Path;
};

// Test resource: a copy of its file's text.
struct TextResource
{
    std::string m_Text;
};

// There are no default values, so the owner must zero the counters before use.
struct TypeCounters
{
    int m_Preloads;
    int m_Creates;
    int m_PostCreates;
    int m_Destroys;
    int m_Recreates;
};

inline ResourceResult TextCreate(const ResourceCreateParams* params)
{
    TypeCounters* counters = (TypeCounters*)params->m_Context;
    if (counters)
        counters->m_Creates++;
    TextResource* text = new TextResource;
    // The size is passed explicitly, so the text may hold NUL bytes and the buffer needs no
    // terminator.
    text->m_Text.assign((const char*)params->m_Buffer, params->m_BufferSize);
    ResourceDescriptorSetResource(params->m_Resource, text);
    return dmResource::RESULT_OK;
}

inline ResourceResult TextDestroy(const ResourceDestroyParams* params)
{
    TypeCounters* counters = (TypeCounters*)params->m_Context;
    if (counters)
        counters->m_Destroys++;
    delete (TextResource*)ResourceDescriptorGetResource(params->m_Resource);
    return dmResource::RESULT_OK;
}

inline ResourceResult TextRecreate(const ResourceRecreateParams* params)
{
    TypeCounters* counters = (TypeCounters*)params->m_Context;
    if (counters)
        counters->m_Recreates++;
    TextResource* text = (TextResource*)ResourceDescriptorGetResource(params->m_Resource);
    // The object stays the same, so resource pointers a test already holds show the new text.
    text->m_Text.assign((const char*)params->m_Buffer, params->m_BufferSize);
    return dmResource::RESULT_OK;
}

inline const std::string& TextOf(void* resource)
{
    return ((TextResource*)resource)->m_Text;
}

#endif
