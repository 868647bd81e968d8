// The IAP command queue's flush and close, and the freeing of product and transaction records.
// Any thread pushes; the main thread flushes.

#include "iap.h"

#include <stdlib.h>

#include "dlib/dm_assert.h"

// Adapts the command queue to a plain function pointer with a context, and frees the heap memory
// behind queued commands, transactions and product lists. Closing drops commands without
// delivering them. The Clear functions free what a record owns and leave the record itself to its
// owner.
void IAP_Queue_Flush(IAPCommandQueue* queue, IAPCommandFn fn, void* ctx)
{
    dmAssert(fn != 0);
    queue->Flush([fn, ctx](IAPCommand& command) { fn(&command, ctx); });
}

void IAP_Queue_Close(IAPCommandQueue* queue)
{
    std::vector<IAPCommand> dropped;
    queue->Close(&dropped);
    for (IAPCommand& command : dropped)
        IAP_FreeCommand(&command, 0);
}

void IAPTransaction_Clear(IAPTransaction* transaction)
{
    // Fields a state did not fill are null, which free accepts, so partly filled records need no
    // special case.
    free(transaction->ident);
    free(transaction->date);
    free(transaction->trans_ident);
    free(transaction->receipt);
    free(transaction->signature);
    free(transaction->error);
    // The original is a full record of its own, so its contents are cleared before it is deleted.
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
