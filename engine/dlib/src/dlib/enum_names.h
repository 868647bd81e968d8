#ifndef DM_ENUM_NAMES_H
#define DM_ENUM_NAMES_H

// Names of enumeration values from a table of (value, name) pairs, for the
// ResultToString functions whose names are the values' own:
//
//   static const dmEnumName RESULT_NAMES[] = {DM_ENUM_NAME(RESULT_OK), ...};
//   return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNDEFINED");

#include <stddef.h>

struct dmEnumName
{
    int m_Value;
    const char* m_Name;
};

// A table entry named as the value is written.
#define DM_ENUM_NAME(value)                                                                                                                \
    {                                                                                                                                      \
        (int)(value), #value                                                                                                               \
    }

// The name of value in the table, or unknown when it has none.
template <size_t N> const char* dmEnumNameOf(const dmEnumName (&names)[N], int value, const char* unknown)
{
    for (size_t i = 0; i < N; ++i)
        if (names[i].m_Value == value)
            return names[i].m_Name;
    return unknown;
}

#endif
