#ifndef STANDIN_NAMES_H
#define STANDIN_NAMES_H

// The names scenarios and the standin module use for stand-in values.

#include <stdint.h>
#include <string.h>

namespace dmStandin
{
    struct Name
    {
        const char* m_Text;
        int32_t     m_Value;
    };

    // Tables end with a null text.
    inline bool FindName(const Name* names, const char* text, int32_t* value)
    {
        for (; names->m_Text; ++names)
        {
            if (strcmp(names->m_Text, text) == 0)
            {
                *value = names->m_Value;
                return true;
            }
        }
        return false;
    }

    extern const Name IDIOM_NAMES[];
    extern const Name SCENE_STATE_NAMES[];
    extern const Name AGE_ERROR_NAMES[];
    extern const Name AGE_RESPONSE_NAMES[];
    extern const Name AGE_DECLARATION_NAMES[];
    extern const Name ANSWER_THREAD_NAMES[];
}

#endif
