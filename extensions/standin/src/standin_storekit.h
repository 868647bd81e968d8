#ifndef STANDIN_STOREKIT_H
#define STANDIN_STOREKIT_H

// The store stand-in's part of scenarios and of the standin module.

#include "standin_reader.h"

namespace dmStandin
{
    // "storekit": {"products": [...], "products_failure": text,
    //   "outcomes": {id: "purchased"|"cancelled"|"failed"|"deferred"},
    //   "storefront": text, "payment_delay_ms": n,
    //   "transactions_file": path, "reset": true}
    bool ReadStoreKit(Reader& r, void* user);
    // standin.storekit_unfinished() -> {{ident=, state=}, ...}
    int StoreKitUnfinished(lua_State* L);
}

#endif
