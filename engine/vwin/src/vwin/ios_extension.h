#ifndef VWIN_IOS_EXTENSION_H
#define VWIN_IOS_EXTENSION_H

// Extension-facing registration of application and scene delegates
// (objects of the platform's delegate protocols, passed untyped). Called
// from static initialisers and the matching static destructors, on the main
// thread; at most 32 of each kind.

namespace dmExtension
{
    void RegisteriOSUIApplicationDelegate(void* delegate);
    void UnregisteriOSUIApplicationDelegate(void* delegate);
    void RegisteriOSUISceneDelegate(void* delegate);
    void UnregisteriOSUISceneDelegate(void* delegate);
}

#endif
