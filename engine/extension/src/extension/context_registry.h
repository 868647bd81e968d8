#ifndef DM_CONTEXT_REGISTRY_H
#define DM_CONTEXT_REGISTRY_H

// The context registry: named engine contexts by hash. Main thread.

#include <stdint.h>

#include "dlib/hash_types.h"

// Named engine contexts: pointers keyed by the 64-bit hash of their name,
// filled by the engine host and read by extensions. Not locked: main thread
// only.
struct ContextRegistry;
typedef struct ContextRegistry* HContextRegistry;

extern "C"
{
    HContextRegistry ContextRegistryCreate();
    // Null allowed.
    void ContextRegistryDestroy(HContextRegistry registry);
    // Stores or replaces the pointer under the name; a null pointer removes
    // the entry. Returns 0.
    int ContextRegistrySet(HContextRegistry registry, const char* name, void* context);
    int ContextRegistrySetByHash(HContextRegistry registry, HashValue64 name_hash, void* context);
    // The pointer stored under the name, or null.
    void* ContextRegistryGet(HContextRegistry registry, const char* name);
}

#endif
