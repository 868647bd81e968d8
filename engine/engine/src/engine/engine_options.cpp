// The table of the program's command-line options and its readers.

#include "engine/engine_options.h"

#include <string.h>

namespace dmEngine
{
    // Matches command-line arguments against one table, which is indexed by OptionId, so its rows
    // must stand in the order of the enum. OptionValue tests one argument against one row;
    // FindOption repeats that over argv for one option, and IsOption over the rows for one
    // argument. Both read null as "no match", which is why a matched option without a value has to
    // give a non-null empty string. PrintOptions formats the same rows as the usage text.
    const Option OPTIONS[OPTION_COUNT] = {
        {"--config", 0, "SECTION.KEY=VALUE", "override a project setting (repeatable)"},
        {"--verbose", "-v", 0, "log everything, debug lines included"},
        {"--graphics-adapter", 0, "NAME", "the graphics adapter family to install"},
        {"--verify-graphics-calls", 0, "BOOL", "check the GL error after graphics calls (true/false)"},
        {"--use-validation-layers", 0, 0, "turn on the graphics validation layers"},
        {"--capture-dir", 0, "DIR", "write frame N of the run to DIR/frame-NNNN.png; a run that\nends before frame N exits with 1"},
        {"--capture-frame", 0, "N", "the frame --capture-dir writes (default 60)"},
        {"--help", "-h", 0, "print this text and exit"},
    };

    // Width of the column of option names in the usage text.
    static const int NAME_COLUMN = 28;

    const char* OptionValue(const char* arg, OptionId id)
    {
        const Option& option = OPTIONS[id];
        if (!option.m_Value)
        {
            const bool named = strcmp(arg, option.m_Name) == 0 || (option.m_ShortName && strcmp(arg, option.m_ShortName) == 0);
            return named ? "" : 0;
        }
        const size_t length = strlen(option.m_Name);
        // The "=" test relies on strncmp having matched first, which proves that arg is long
        // enough to index. "--capture-frame=90" gives "90"; the bare "--capture-frame" gives null.
        return strncmp(arg, option.m_Name, length) == 0 && arg[length] == '=' ? arg + length + 1 : 0;
    }

    const char* FindOption(int argc, char** argv, OptionId id)
    {
        for (int i = 1; i < argc; ++i)
        {
            if (const char* value = OptionValue(argv[i], id))
                return value;
        }
        return 0;
    }

    bool IsOption(const char* arg)
    {
        for (int id = 0; id < OPTION_COUNT; ++id)
        {
            if (OptionValue(arg, (OptionId)id))
                return true;
        }
        return false;
    }

    void PrintOptions(FILE* out)
    {
        for (const Option& option : OPTIONS)
        {
            char name[64];
            if (option.m_Value)
                snprintf(name, sizeof(name), "%s=%s", option.m_Name, option.m_Value);
            else if (option.m_ShortName)
                snprintf(name, sizeof(name), "%s, %s", option.m_Name, option.m_ShortName);
            else
                snprintf(name, sizeof(name), "%s", option.m_Name);
            const char* shown = name;
            for (const char* line = option.m_Help; line;)
            {
                const char* end = strchr(line, '\n');
                // The width is a minimum: "--verify-graphics-calls=BOOL" fills all 28 columns, and
                // a longer name would push its help out of line.
                fprintf(out, "  %-*s  %.*s\n", NAME_COLUMN, shown, (int)(end ? end - line : strlen(line)), line);
                shown = "";
                line = end ? end + 1 : 0;
            }
        }
    }
}
