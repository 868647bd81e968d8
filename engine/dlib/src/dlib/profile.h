#ifndef DM_PROFILE_H
#define DM_PROFILE_H

// The profiler interface; inert in this system. Any thread.

#include <stdint.h>

#include "dlib/hash_types.h"

// Profiler interface. The profiler of this system is inert: every call is
// accepted and does nothing, registration yields the invalid property.

typedef uint32_t HProfileProperty;
static const HProfileProperty PROFILE_PROPERTY_INVALID_IDX = 0xffffffff;

void ProfileInitialize();
void ProfileFinalize();
// False: the profiler never collects.
bool ProfileIsInitialized();

void ProfileFrameBegin();
void ProfileFrameEnd();

// 'name_hash' is a cell in which the caller caches the hash of 'name'.
void ProfileScopeBegin(const char* name, HashValue64* name_hash);
void ProfileScopeEnd(const char* name, HashValue64 name_hash);

void ProfileLogText(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ProfileSetThreadName(const char* name);

HProfileProperty ProfileRegisterPropertyGroup(const char* name, const char* desc, HProfileProperty parent);
HProfileProperty ProfileRegisterPropertyU32(const char* name, const char* desc, uint32_t value, uint32_t flags, HProfileProperty parent);
HProfileProperty ProfileRegisterPropertyF32(const char* name, const char* desc, float value, uint32_t flags, HProfileProperty parent);

void ProfilePropertyAddU32(HProfileProperty property, uint32_t value);
void ProfilePropertyAddF32(HProfileProperty property, float value);
void ProfilePropertySetU32(HProfileProperty property, uint32_t value);

namespace dmProfiler
{
    void ToggleProfiler();
    void SetUpdateFrequency(uint32_t frequency);
}

// Scope markers for hot code; they compile to nothing and do not evaluate
// their arguments.
#define DM_PROFILE(name) ((void)sizeof(name))
#define DM_PROFILE_DYN(name, name_hash) ((void)sizeof(name), (void)sizeof(name_hash))

#endif
