#ifndef STOREKIT_STORE_PRODUCT_VIEW_H
#define STOREKIT_STORE_PRODUCT_VIEW_H

// The store's product page controller class, as far as its methods go: on
// system versions from 15.7 to below 16.0 its instances lack
// "appWillTerminate" and "sceneDisconnected:", which the system still sends
// them. Methods can be added to the class at run time, as the platform's
// object runtime allows.

#include "foundation/foundation.h"

class SKStoreProductViewController : public NSObject
{
public:
    IMP MethodForSelector(SEL selector) const override;

    // class_addMethod: adds the implementation with its type encoding; false
    // (nothing added) when instances already answer the selector.
    static bool AddMethod(SEL selector, IMP implementation, const char* types);
    // The type encoding of a method added at run time, or null.
    static const char* AddedMethodTypes(SEL selector);
    // Forgets the added methods (tests).
    static void StandinResetAddedMethods();
};

#endif
