// The program's command-line options, in one table that --help prints, the
// unknown-option warning checks and start-up reads.
#ifndef DM_ENGINE_OPTIONS_H
#define DM_ENGINE_OPTIONS_H

#include <stdio.h>

namespace dmEngine
{
    enum OptionId
    {
        OPTION_CONFIG,
        OPTION_VERBOSE,
        OPTION_GRAPHICS_ADAPTER,
        OPTION_VERIFY_GRAPHICS_CALLS,
        OPTION_USE_VALIDATION_LAYERS,
        OPTION_CAPTURE_DIR,
        OPTION_CAPTURE_FRAME,
        OPTION_HELP,
        OPTION_COUNT
    };

    struct Option
    {
        const char* m_Name;      // "--name"
        const char* m_ShortName; // "-n", or null
        const char* m_Value;     // what the help shows after "=", null when the option takes no value
        const char* m_Help;      // lines after the first are shown under it
    };

    extern const Option OPTIONS[OPTION_COUNT];

    // What arg gives the option: the text after "=" for an option that
    // takes a value, "" for one that takes none; null when arg is not it.
    const char* OptionValue(const char* arg, OptionId id);
    // The value of the first of argv[1..argc-1] that is the option, or null.
    const char* FindOption(int argc, char** argv, OptionId id);
    // True when arg is one of the table's options.
    bool IsOption(const char* arg);
    // The table as the usage text lists it, one option a line.
    void PrintOptions(FILE* out);
}

#endif
