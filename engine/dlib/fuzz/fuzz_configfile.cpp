// Parses arbitrary settings text. A first line beginning "--config=" is
// passed as a command-line override.
#include "dlib/configfile.h"
#include "dlib/dlib.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

// Checked in every build type.
#define CHECK(cond) do { if (!(cond)) abort(); } while (0)

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Parse warnings would go to the console in debug mode.
    dLib::SetDebugMode(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = (const char*)data;
    std::string option;
    const char* argv[1];
    int argc = 0;
    // The size test comes first, so memcmp stays inside the input.
    if (size >= 9 && memcmp(text, "--config=", 9) == 0)
    {
        const char* newline = (const char*)memchr(text, '\n', size);
        // Without a newline the whole input is the option and the settings text is empty.
        // Otherwise the newline stays as the first character of the settings.
        size_t length = newline ? (size_t)(newline - text) : size;
        option.assign(text, length);
        // Cuts at the first zero byte, so the later checks see the same option as a reader of the
        // C string.
        option.resize(strlen(option.c_str()));
        argv[argc++] = option.c_str();
        text += length;
        size -= length;
    }

    // A non-null start value means a failed load must itself clear the handle to pass the next
    // check.
    HConfigFile config = (HConfigFile)0x1;
    dmConfigFile::Result r = dmConfigFile::LoadFromBuffer("fuzz", text, (uint32_t)size, argc, argv, &config);
    CHECK((r == dmConfigFile::RESULT_OK) == (config != 0x0));
    if (config)
    {
        const char* keys[] = {"project.title", ".key", "a.b", "display.width"};
        for (const char* key : keys)
        {
            const char* value = dmConfigFile::GetString(config, key, 0x0);
            if (value)
                CHECK(strlen(value) <= size + option.size());
            dmConfigFile::GetInt(config, key, 0);
            dmConfigFile::GetFloat(config, key, 0.0f);
        }
        if (argc == 1)
        {
            // Drops the nine characters of the prefix. For "--config=a.b=1" this leaves "a.b=1",
            // the equals sign is at 3, and "a.b" must then be found in the loaded settings.
            std::string key = option.substr(9);
            size_t eq = key.find('=');
            if (eq != std::string::npos)
                CHECK(dmConfigFile::GetString(config, key.substr(0, eq).c_str(), 0x0) != 0x0);
        }
        dmConfigFile::Delete(config);
    }
    return 0;
}
