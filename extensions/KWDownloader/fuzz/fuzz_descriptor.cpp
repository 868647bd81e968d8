// The descriptor reader on arbitrary bytes: JSON parsing, the block-table
// check of the restore and a content record built from the object.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "kwd_content.h"
#include "kwd_value.h"
#include "temp_path.h"

static std::string g_Documents;

static void RemoveDocuments()
{
    std::error_code ec;
    std::filesystem::remove_all(g_Documents, ec);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Contents look at their files in a folder of their own.
    g_Documents = MakeTempFolder("kwd-fuzz");
    if (!g_Documents.empty())
    {
        setenv("XDG_DOCUMENTS_DIR", g_Documents.c_str(), 1);
        atexit(RemoveDocuments);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KWDValue json;
    if (!KWDParseJson((const char*)data, size, &json) || !json.IsObject())
        return 0;
    KWDContent::DescriptorBlocksMatch(json);
    KWDContent content(json);
    content.getProgress();
    content.calcGettingStateWith(content.checksum());
    std::string text = KWDWriteJson(content.descriptorJson());
    KWDValue again;
    if (!KWDParseJson(text.data(), text.size(), &again))
        abort();
    return 0;
}
