// Shared error lines and resource properties of the component types. Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/gamesys_private.h"

#include <stdarg.h>
#include <stdio.h>

#include "dlib/hash.h"
#include "dlib/log.h"

namespace dmGameSystem
{
    // Reports component failures in the log and reads or swaps a component's resource through hash
    // properties. The buffer errors name the object and the limit it hit, and point to the project
    // setting when there is one to raise. Message errors are built in a fixed stack buffer, with
    // the caller's text first and the message's route appended. The two resource functions mirror
    // each other: one turns a held resource into its path hash, the other turns a path hash into a
    // resource and moves the slot's reference over to it.
    void ShowFullBufferError(const char* object_name, const char* config_key, int max_count)
    {
        dmLogError("%s could not be created since the buffer is full (%d). Increase the '%s' value in "
                   "[game.project](vorkan://open?path=/game.project)",
                   object_name, max_count, config_key);
    }

    void ShowFullBufferError(const char* object_name, int max_count)
    {
        dmLogError("%s could not be created since the buffer is full (%d). This value cannot be changed", object_name, max_count);
    }

    // A zero socket or an unnamed one gives an empty string, so the result can go straight to a
    // %s.
    static const char* SocketName(dmMessage::HSocket socket)
    {
        const char* name = socket ? dmMessage::GetSocketName(socket) : 0;
        return name ? name : "";
    }

    void LogMessageError(dmMessage::Message* message, const char* format, ...)
    {
        char buffer[512];
        va_list args;
        va_start(args, format);
        int n = vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);
        // The terminator takes a byte, so 511 characters is the longest text that fits. A longer
        // one is cut, and the route is then not appended.
        bool fits = n >= 0 && n < (int)sizeof(buffer);
        if (fits && message)
        {
            const dmMessage::URL& s = message->m_Sender;
            const dmMessage::URL& r = message->m_Receiver;
            int m = snprintf(buffer + n, sizeof(buffer) - n, " Message '%s' sent from %s:%s#%s to %s:%s#%s.",
                             dmHashReverseSafe64(message->m_Id), SocketName(s.m_Socket), dmHashReverseSafe64(s.m_Path),
                             dmHashReverseSafe64(s.m_Fragment), SocketName(r.m_Socket), dmHashReverseSafe64(r.m_Path),
                             dmHashReverseSafe64(r.m_Fragment));
            // The space left shrinks with the first text: with n = 500 just 12 bytes remain, so
            // the route is cut.
            fits = m >= 0 && m < (int)sizeof(buffer) - n;
        }
        // Text that was cut is still logged below, after this extra line.
        if (!fits)
            dmLogError("Buffer underflow when formatting message-error (LogMessageError)");
        dmLogError("%s", buffer);
    }

    dmGameObject::PropertyResult GetResourceProperty(HResourceFactory factory, void* resource, dmGameObject::PropertyDesc& desc)
    {
        HashValue64 path_hash = 0;
        // On failure the descriptor is left untouched.
        if (dmResource::GetPath(factory, resource, &path_hash) != dmResource::RESULT_OK)
            return dmGameObject::PROPERTY_RESULT_RESOURCE_NOT_FOUND;
        desc.m_Variant = dmGameObject::PropertyVar(path_hash);
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    dmGameObject::PropertyResult SetResourceProperty(HResourceFactory factory, const dmGameObject::PropertyVar& value,
                                                     const HashValue64* exts, uint32_t ext_count, void** resource_slot)
    {
        if (value.m_Type != dmGameObject::PROPERTY_TYPE_HASH)
            return dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
        // Looked up by path hash; a wrong extension is reported apart from the other failures,
        // which all read as not found.
        HResourceDescriptor descriptor = 0;
        dmResource::Result r = dmResource::GetDescriptorWithExt(factory, value.m_Hash, exts, ext_count, &descriptor);
        if (r == dmResource::RESULT_INVALID_FILE_EXTENSION)
            return dmGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE;
        if (r != dmResource::RESULT_OK)
            return dmGameObject::PROPERTY_RESULT_RESOURCE_NOT_FOUND;
        void* resource = ResourceDescriptorGetResource(descriptor);
        // The slot already holds its reference to this resource, so taking another would leak one.
        if (resource == *resource_slot)
            return dmGameObject::PROPERTY_RESULT_OK;
        // The new reference is taken before the old one is dropped, so that a release which
        // reaches the new resource cannot destroy it. An empty slot has nothing to release.
        dmResource::IncRef(factory, descriptor);
        if (*resource_slot)
            dmResource::Release(factory, *resource_slot);
        *resource_slot = resource;
        return dmGameObject::PROPERTY_RESULT_OK;
    }
}
