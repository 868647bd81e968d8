// The descriptor registry, filled at static initialisation and read by hash from any thread.

#include "dlib/hash.h"
#include "dlib/hashtable.h"

#include "ddf.h"

namespace dmDDF
{
    // Written during static initialisation: constant-initialised, so it is
    // null before any registration object runs.
    Descriptor* g_FirstDescriptor = 0;

    dmHashTable64<const Descriptor*> g_Descriptors;

    InternalRegisterDescriptor::InternalRegisterDescriptor(Descriptor** descriptors, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            descriptors[i]->m_NextDescriptor = g_FirstDescriptor;
            g_FirstDescriptor = descriptors[i];
        }
    }

    void RegisterAllTypes()
    {
        g_Descriptors.Clear();
        for (Descriptor* desc = g_FirstDescriptor; desc; desc = desc->m_NextDescriptor)
        {
            if (g_Descriptors.Full())
                g_Descriptors.SetCapacity(587, g_Descriptors.Size() + 128);
            // The list holds the most recently registered first, so of two
            // types with one name the later registered one is kept.
            HashValue64 hash = dmHashString64(desc->m_Name);
            if (!g_Descriptors.Get(hash))
                g_Descriptors.Put(hash, desc);
        }
    }

    const Descriptor* GetDescriptorFromHash(HashValue64 hash)
    {
        if (g_Descriptors.Empty())
            return 0;
        const Descriptor* const* desc = g_Descriptors.Get(hash);
        return desc ? *desc : 0;
    }
}
