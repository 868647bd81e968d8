// The inert profiler's entry points. Any thread.

#include "profile.h"

// Gives every profiler call an empty body, so callers link and run with no data collected. No
// state is kept between calls, so no order of calls is required, and initialising does not change
// what ProfileIsInitialized returns.
void ProfileInitialize() {}
void ProfileFinalize() {}
bool ProfileIsInitialized() { return false; }

void ProfileFrameBegin() {}
void ProfileFrameEnd() {}

// The cell behind name_hash is neither read nor written.
void ProfileScopeBegin(const char* name, HashValue64* name_hash) {}
void ProfileScopeEnd(const char* name, HashValue64 name_hash) {}

void ProfileLogText(const char* format, ...) {}
void ProfileSetThreadName(const char* name) {}

HProfileProperty ProfileRegisterPropertyGroup(const char* name, const char* desc, HProfileProperty parent)
{
    // The parent is ignored, so this index may itself be passed as a parent.
    return PROFILE_PROPERTY_INVALID_IDX;
}

HProfileProperty ProfileRegisterPropertyU32(const char* name, const char* desc, uint32_t value, uint32_t flags, HProfileProperty parent)
{
    return PROFILE_PROPERTY_INVALID_IDX;
}

HProfileProperty ProfileRegisterPropertyF32(const char* name, const char* desc, float value, uint32_t flags, HProfileProperty parent)
{
    return PROFILE_PROPERTY_INVALID_IDX;
}

void ProfilePropertyAddU32(HProfileProperty property, uint32_t value) {}
void ProfilePropertyAddF32(HProfileProperty property, float value) {}
void ProfilePropertySetU32(HProfileProperty property, uint32_t value) {}

namespace dmProfiler
{
    void ToggleProfiler() {}
    void SetUpdateFrequency(uint32_t frequency) {}
}
