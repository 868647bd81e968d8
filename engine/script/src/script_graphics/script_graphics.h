#ifndef DM_SCRIPT_GRAPHICS_H
#define DM_SCRIPT_GRAPHICS_H

// The graphics module: adapter information and enumerations for scripts. Main thread.

struct lua_State;

namespace dmGraphics
{
    struct GraphicsContext;
}

namespace dmScript
{
    // Registers the table "graphics": the graphics enumerations as number
    // fields (those that depend on the device only when 'context' supports
    // them) and get_engine_adapters() and get_adapter_info(). A null
    // context leaves the device constants out and reports an empty device.
    // Leaves the stack as it was.
    void InitializeGraphics(lua_State* L, dmGraphics::GraphicsContext* context);
}

#endif
