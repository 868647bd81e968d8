// Message dispatch to instances and components, and the parent messages. Main thread.

#include "ddf/ddf.h"
#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
// Delivers queued messages to the instances of one collection. DispatchMessages drains the sockets
// in passes and hands each message to DispatchMessagesFunction, which finds the receiver by its
// path. Input focus and parent messages are handled right here; others go to the component named
// by the fragment, or to each component that takes messages when there is no fragment. Failures
// are logged or noted in a shared DispatchContext, and dispatch goes on.
#define DLIB_LOG_DOMAIN "GAMEOBJECT"

#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_ddf.h"

namespace dmGameObject
{
    // Passed through dmMessage::Dispatch as the user pointer. m_Success starts true and is only
    // ever set to false, so one failure marks the whole call.
    struct DispatchContext
    {
        Collection* m_Collection;
        bool        m_Success;
    };

    static const char* SocketName(dmMessage::HSocket socket)
    {
        const char* name = dmMessage::GetSocketName(socket);
        return name ? name : dmHashReverseSafe64(socket);
    }

    // The message id's text; where the reverse table has none, the name of
    // the message's descriptor ("play_sound"), whose hash the id is.
    static const char* MessageName(const dmMessage::Message* message)
    {
        const char* text = (const char*)dmHashReverse64(message->m_Id, 0);
        if (text)
            return text;
        // Used just when its hash is the message's id, so that a message sent under another id
        // isn't logged with the wrong name.
        const dmDDF::Descriptor* descriptor = (const dmDDF::Descriptor*)message->m_Descriptor;
        if (descriptor && descriptor->m_NameHash == message->m_Id)
            return descriptor->m_Name;
        return "<unknown>";
    }

    // A parent id of 0 detaches the instance. An id that isn't found is logged, and parent stays
    // null, so it is treated the same way.
    static void HandleSetParent(Collection* collection, Instance* instance, const dmGameObjectDDF::SetParent* message)
    {
        Instance* parent = 0;
        if (message->m_ParentId != 0)
        {
            parent = GetInstanceFromIdentifier(collection, message->m_ParentId);
            if (!parent)
                dmLogWarning("Could not find parent instance with id '%s'.", dmHashReverseSafe64(message->m_ParentId));
        }
        // Kept to tell whether SetParent changed anything. If the parent is the same as before,
        // the transforms are left as they are.
        const uint32_t previous_parent = instance->m_Parent;
        Result result = SetParent(collection, instance, parent);
        if (result != RESULT_OK)
        {
            dmLogWarning("Error when setting parent of '%s' to '%s', error: %i.", dmHashReverseSafe64(instance->m_Identifier),
                         dmHashReverseSafe64(message->m_ParentId), (int)result);
            return;
        }
        if (instance->m_Parent == previous_parent)
            return;

        const Matrix4 parent_world = parent ? collection->m_WorldTransforms[parent->m_Index] : Matrix4::identity();
        Matrix4& world = collection->m_WorldTransforms[instance->m_Index];
        if (message->m_KeepWorldTransform)
        {
            // World is parent times local, so the new local is the inverse of the parent times
            // world. With plain offsets, a parent at x 10 and an instance at x 12 give a local x
            // of 2.
            instance->m_Transform = dmTransform::ToTransform(dmVMath::inverse(parent_world) * world);
        }
        else
        {
            CheckEuler(instance);
            // Here the local transform stays and the instance moves: a local x of 12 under a
            // parent at x 10 puts it at 22.
            world = parent_world * LocalMatrix(instance->m_Transform);
        }
    }

    // The caller must have checked that the type has an OnMessage function. A failing result is
    // noted, and the other components still get the message.
    static void CallOnMessage(Collection* collection, Instance* instance, uint32_t component_index,
                              dmMessage::Message* message, DispatchContext* context)
    {
        Prototype::Component& component = instance->m_Prototype->m_Components[component_index];
        ComponentType* type = component.m_Type;
        ComponentOnMessageParams params = {GetInstanceHandle(collection, instance),
                                           collection->m_ComponentWorlds[component.m_TypeIndex], type->m_Context,
                                           GetComponentUserData(instance, component_index), message};
        if (type->m_OnMessageFunction(params) != UPDATE_RESULT_OK)
            context->m_Success = false;
    }

    void DispatchMessagesFunction(dmMessage::Message* message, void* user_ptr)
    {
        DispatchContext* context = (DispatchContext*)user_ptr;
        Collection* collection = context->m_Collection;

        // Looked up at delivery, not when the message was posted, so a receiver deleted in between
        // ends up in the error below.
        Instance* instance = GetInstanceFromIdentifier(collection, message->m_Receiver.m_Path);
        if (!instance)
        {
            const dmMessage::URL& sender = message->m_Sender;
            dmLogError("Instance '%s' could not be found when dispatching message '%s' sent from %s:%s#%s",
                       dmHashReverseSafe64(message->m_Receiver.m_Path), MessageName(message), SocketName(sender.m_Socket),
                       dmHashReverseSafe64(sender.m_Path), dmHashReverseSafe64(sender.m_Fragment));
            context->m_Success = false;
            return;
        }

        // These three are told apart by the address of their descriptor, not by message id, so a
        // message with the same id but no descriptor goes on to the components. Each returns at
        // once, and no component sees it.
        const uintptr_t descriptor = message->m_Descriptor;
        if (descriptor && descriptor == (uintptr_t)dmGameObjectDDF::AcquireInputFocus::m_DDFDescriptor)
        {
            AcquireInputFocus(collection, instance);
            return;
        }
        if (descriptor && descriptor == (uintptr_t)dmGameObjectDDF::ReleaseInputFocus::m_DDFDescriptor)
        {
            ReleaseInputFocus(collection, instance);
            return;
        }
        if (descriptor && descriptor == (uintptr_t)dmGameObjectDDF::SetParent::m_DDFDescriptor)
        {
            HandleSetParent(collection, instance, (const dmGameObjectDDF::SetParent*)message->m_Data);
            return;
        }

        Prototype* prototype = instance->m_Prototype;
        if (message->m_Receiver.m_Fragment != 0)
        {
            // The fragment is the hashed component id.
            int32_t index = FindComponent(instance, message->m_Receiver.m_Fragment);
            if (index < 0)
            {
                const dmMessage::URL& sender = message->m_Sender;
                dmLogError("Component '%s#%s' could not be found when dispatching message '%s' sent from %s:%s#%s",
                           dmHashReverseSafe64(message->m_Receiver.m_Path), dmHashReverseSafe64(message->m_Receiver.m_Fragment),
                           MessageName(message), SocketName(sender.m_Socket), dmHashReverseSafe64(sender.m_Path),
                           dmHashReverseSafe64(sender.m_Fragment));
                context->m_Success = false;
                return;
            }
            ComponentType* type = prototype->m_Components[index].m_Type;
            dmAssertMsg(type, "component_type");
            // Unlike a missing component, this is a warning and leaves m_Success as it is.
            if (!type->m_OnMessageFunction)
            {
                dmLogWarning("Component type is missing OnMessage function");
                return;
            }
            CallOnMessage(collection, instance, (uint32_t)index, message, context);
            return;
        }

        // Goes through the components in prototype order and quietly passes over types that take
        // no messages.
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            ComponentType* type = prototype->m_Components[i].m_Type;
            dmAssertMsg(type, "component_type");
            if (type->m_OnMessageFunction)
                CallOnMessage(collection, instance, i, message, context);
        }
    }

    // Handlers may post more messages, so the sockets are gone through again until a pass delivers
    // nothing. If A posts B to the same socket, B can go out in the second pass and the third ends
    // the loop. MAX_DISPATCH_PASSES stops handlers that keep answering each other from holding the
    // loop forever.
    bool DispatchMessages(Collection* collection, dmMessage::HSocket* sockets, uint32_t count)
    {
        CollectionBusyScope busy(collection);
        DispatchContext context = {collection, true};
        for (uint32_t pass = 0; pass < MAX_DISPATCH_PASSES; ++pass)
        {
            uint32_t dispatched = 0;
            for (uint32_t i = 0; i < count; ++i)
            {
                if (!dmMessage::HasMessages(sockets[i]))
                    continue;
                // Checked before each socket, since handlers of the one before may have moved
                // instances, and HandleSetParent reads the world transforms. Sockets without
                // messages don't cause an update.
                if (collection->m_DirtyTransforms)
                    UpdateTransforms(collection);
                dispatched += dmMessage::Dispatch(sockets[i], DispatchMessagesFunction, &context);
            }
            if (dispatched == 0)
                break;
        }
        return context.m_Success;
    }

    // False can also mean that the collection is gone, in which case nothing was dispatched.
    bool DispatchMessages(HCollection handle, dmMessage::HSocket* sockets, uint32_t count)
    {
        Collection* collection = GetCollectionFromHandle(handle);
        if (!collection)
            return false;
        return DispatchMessages(collection, sockets, count);
    }
}
