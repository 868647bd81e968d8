#ifndef UIKIT_SHELL_BACKEND_H
#define UIKIT_SHELL_BACKEND_H

// What the platform objects need from a back end: GL ES 3 contexts that can
// share objects, a place to present, a clock of refreshes and platform
// events. One back end serves the process; it starts on first use.

#include "uikit/shell_standin.h"

#include <stdint.h>
#include <vector>

namespace dmUIKitStandin
{
    class Backend
    {
    public:
        virtual ~Backend() {}
        virtual bool Init(const UIKitStandinParams& params) = 0;
        // A GL ES 3 context sharing objects with 'share' (or none); null on failure.
        virtual void* CreateContext(void* share) = 0;
        virtual void DestroyContext(void* context) = 0;
        // Makes the context current on the calling thread; null releases.
        virtual bool MakeCurrent(void* context) = 0;
        virtual void* GetProcAddress(const char* name) = 0;
        // Storage for the bound renderbuffer ('target') of a drawable of
        // width x height pixels, current context; RGBA8 unless the back end
        // has a better one. A drawable that is not 'retained' may lose its
        // contents at each present. False on a GL error.
        virtual bool StoreDrawable(uint32_t target, int32_t width, int32_t height, bool retained);
        // Shows the colour renderbuffer of the current context.
        virtual void Present(uint32_t renderbuffer, int32_t width, int32_t height, uint32_t* present_framebuffer) = 0;
        // Platform events since the last call, as stand-in events for the
        // current tick.
        virtual void PumpEvents(std::vector<UIKitEvent>* events) = 0;
        virtual void SetTextInput(bool active) = 0;
    };

    // The process's back end, started with the current parameters on first
    // use; null when it could not start. A kind that failed is not tried
    // again, another kind is once the parameters name it.
    Backend* GetBackend();

    Backend* NewHeadlessBackend();
    Backend* NewDesktopBackend();

    // Counters the platform objects update.
    void CountPresent();
}

#endif
