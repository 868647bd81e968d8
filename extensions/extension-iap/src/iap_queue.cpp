#include "iap.h"

#include <stdlib.h>

#include "dlib/dm_assert.h"

void IAP_Queue_Create(IAPCommandQueue* queue)
{
    queue->m_Mutex = dmMutex::New();
}

void IAP_Queue_Destroy(IAPCommandQueue* queue)
{
    if (!queue->m_Mutex)
        return;
    dmMutex::Delete(queue->m_Mutex);
    queue->m_Mutex = 0;
    queue->m_Commands.SetCapacity(0);
}

void IAP_Queue_Push(IAPCommandQueue* queue, IAPCommand* command)
{
    dmMutex::Lock(queue->m_Mutex);
    if (queue->m_Commands.Full())
        queue->m_Commands.OffsetCapacity(2);
    queue->m_Commands.Push(*command);
    dmMutex::Unlock(queue->m_Mutex);
}

void IAP_Queue_Flush(IAPCommandQueue* queue, IAPCommandFn fn, void* ctx)
{
    dmAssert(fn != 0);
    if (!queue->m_Mutex)
        return;
    dmArray<IAPCommand> taken;
    dmMutex::Lock(queue->m_Mutex);
    if (!queue->m_Commands.Empty())
    {
        taken.SetCapacity(queue->m_Commands.Size());
        taken.PushArray(queue->m_Commands.Begin(), queue->m_Commands.Size());
        queue->m_Commands.SetSize(0);
    }
    dmMutex::Unlock(queue->m_Mutex);
    for (uint32_t i = 0; i < taken.Size(); ++i)
        fn(&taken[i], ctx);
}

void IAPTransaction_Clear(IAPTransaction* transaction)
{
    free(transaction->ident);
    free(transaction->date);
    free(transaction->trans_ident);
    free(transaction->receipt);
    free(transaction->signature);
    free(transaction->error);
    if (transaction->original)
    {
        IAPTransaction_Clear(transaction->original);
        delete transaction->original;
    }
    *transaction = IAPTransaction();
}

void IAPResponse_Clear(IAPResponse* response)
{
    free(response->error);
    response->error = 0;
    for (uint32_t i = 0; i < response->m_Products.Size(); ++i)
    {
        IAPProduct& p = response->m_Products[i];
        free(p.ident);
        free(p.title);
        free(p.description);
        free(p.price_string);
        free(p.currency_code);
    }
    response->m_Products.SetCapacity(0);
}
