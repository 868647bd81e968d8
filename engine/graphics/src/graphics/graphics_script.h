#ifndef DM_GRAPHICS_SCRIPT_H
#define DM_GRAPHICS_SCRIPT_H

// The graphics Lua module and the "GraphicsScript" extension that opens it;
// main thread.

struct lua_State;

namespace dmGraphics
{
    struct GraphicsContext;

    // Registers the table "graphics": the graphics enumerations as number
    // fields (those that depend on the device only when 'context' supports
    // them) and get_engine_adapters() and get_adapter_info(). A null
    // context leaves the device constants out and reports an empty device.
    // Leaves the stack as it was.
    void InitializeScriptModule(lua_State* L, GraphicsContext* context);
}

// Registers the native extension "GraphicsScript", which opens the graphics
// module on the script state with the registry's "graphics" context.
void GraphicsScriptExt();

#endif
