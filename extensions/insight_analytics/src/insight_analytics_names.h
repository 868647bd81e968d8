#ifndef DM_INSIGHT_ANALYTICS_NAMES_H
#define DM_INSIGHT_ANALYTICS_NAMES_H

// The analytics platform's standard event, parameter and user-property
// names, as the constants of insight.analytics.

#include <stdint.h>

namespace dmInsightAnalytics
{
    struct NameConstant
    {
        const char* m_Constant;
        const char* m_Value;
    };

    extern const NameConstant NAME_CONSTANTS[];
    extern const uint32_t NAME_CONSTANT_COUNT;
}

#endif
