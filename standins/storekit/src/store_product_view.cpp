// The store's product page controller and the methods it lacks on some system
// versions.

#include "storekit/store_product_view.h"

#include <map>
#include <string>

#include "uikit/device.h"

namespace
{
    // Decides which implementation a product page controller has for a selector: methods added at
    // run time come first, then the two lifecycle methods on versions that have them, then
    // NSObject. Added methods sit in one map for the whole process. Adding one therefore changes
    // existing instances too, until the map is cleared.
    struct AddedMethod
    {
        IMP         m_Implementation;
        std::string m_Types;
    };

    std::map<std::string, AddedMethod>& AddedMethods()
    {
        static std::map<std::string, AddedMethod> methods;
        return methods;
    }

    void ImpNothing(NSObject*, NSInvocation*) {}

    bool LacksLifecycleMethods()
    {
        return UIKit::DeviceSystemVersionAtLeast(15, 7, 0) && !UIKit::DeviceSystemVersionAtLeast(16, 0, 0);
    }
}

IMP SKStoreProductViewController::MethodForSelector(SEL selector) const
{
    auto added = AddedMethods().find(selector);
    if (added != AddedMethods().end())
        return added->second.m_Implementation;
    if ((sel_isEqual(selector, "appWillTerminate") || sel_isEqual(selector, "sceneDisconnected:")) && !LacksLifecycleMethods())
        return ImpNothing;
    return NSObject::MethodForSelector(selector);
}

bool SKStoreProductViewController::AddMethod(SEL selector, IMP implementation, const char* types)
{
    // A throwaway instance is asked, so the refusal covers whatever instances already answer, not
    // just the map.
    SKStoreProductViewController probe;
    if (probe.RespondsToSelector(selector))
        return false;
    AddedMethods()[selector] = AddedMethod{implementation, types ? types : ""};
    return true;
}

const char* SKStoreProductViewController::AddedMethodTypes(SEL selector)
{
    auto added = AddedMethods().find(selector);
    // The text belongs to the map entry, so the pointer ends with StandinResetAddedMethods.
    return added == AddedMethods().end() ? 0 : added->second.m_Types.c_str();
}

void SKStoreProductViewController::StandinResetAddedMethods()
{
    AddedMethods().clear();
}
