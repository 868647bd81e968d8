// The context registry: named engine contexts by hash. Main thread.

#include "context_registry.h"

#include "dlib/hash.h"
#include "dlib/hashtable.h"

// Maps the 64-bit hash of a name to a raw pointer. The by-name calls hash first and share one
// table; it stores pointers only, so destroying the registry leaves the pointed-to contexts alone.
struct ContextRegistry
{
    dmHashTable64<void*> m_Contexts;
};

HContextRegistry ContextRegistryCreate()
{
    return new ContextRegistry;
}

void ContextRegistryDestroy(HContextRegistry registry)
{
    delete registry;
}

int ContextRegistrySet(HContextRegistry registry, const char* name, void* context)
{
    return ContextRegistrySetByHash(registry, dmHashString64(name), context);
}

int ContextRegistrySetByHash(HContextRegistry registry, HashValue64 name_hash, void* context)
{
    dmHashTable64<void*>& contexts = registry->m_Contexts;
    if (context == 0x0)
    {
        // The lookup first makes removing a name that was never stored a no-op.
        if (contexts.Get(name_hash))
            contexts.Erase(name_hash);
        return 0;
    }
    // The table has a fixed capacity, so it grows before Put: from empty to 4 entries and 2
    // buckets, then at 4 entries to 8 and 5.
    if (contexts.Full())
    {
        uint32_t capacity = contexts.Size() + 4;
        uint32_t buckets = capacity * 2 / 3;
        contexts.SetCapacity(buckets > 0 ? buckets : 1, capacity);
    }
    contexts.Put(name_hash, context);
    return 0;
}

void* ContextRegistryGet(HContextRegistry registry, const char* name)
{
    void** context = registry->m_Contexts.Get(dmHashString64(name));
    return context ? *context : 0x0;
}
