// The engine's GUI context: creation, resize, safe area and display profiles. Main thread.

#include "engine/engine_private.h"

#include "gui/gui.h"
#include "platform/window.h"

namespace dmEngine
{
    // Keeps the GUI context in step with the window: it is made from m_GuiParams and gets the new
    // resolution and safe area on a resize. The context is held in the engine's m_GuiContext, and
    // until CreateGuiContext has set it, resizing, setting profiles and deleting leave the GUI
    // alone.
    static dmGui::HContext GuiContext(Engine* engine)
    {
        return (dmGui::HContext)engine->m_GuiContext;
    }

    void UpdateGuiSafeArea(Engine* engine, uint32_t width, uint32_t height)
    {
        dmPlatform::WindowSafeArea area;
        // Without a window, or when it reports no safe area, all four insets are 0.
        if (!engine->m_Window || !dmPlatform::GetSafeArea(engine->m_Window, &area))
            memset(&area, 0, sizeof(area));
        dmGui::UpdateSafeAreaAdjust(GuiContext(engine), dmGui::ParseSafeAreaMode(engine->m_GuiParams.m_SafeAreaMode), width, height,
                                    area.m_InsetLeft, area.m_InsetTop, area.m_InsetRight, area.m_InsetBottom);
    }

    void CreateGuiContext(Engine* engine)
    {
        const GuiParams& gui = engine->m_GuiParams;
        dmGui::NewContextParams params;
        dmGui::SetDefaultNewContextParams(&params);
        params.m_ScriptContext = gui.m_ScriptContext;
        params.m_HidContext = gui.m_HidContext;
        params.m_PhysicalWidth = gui.m_PhysicalWidth;
        params.m_PhysicalHeight = gui.m_PhysicalHeight;
        params.m_DefaultProjectWidth = gui.m_DefaultProjectWidth;
        params.m_DefaultProjectHeight = gui.m_DefaultProjectHeight;
        params.m_Dpi = gui.m_Dpi;
        engine->m_GuiContext = dmGui::NewContext(&params);
        // The context has to be stored in the engine first, because UpdateGuiSafeArea reads it
        // from there.
        UpdateGuiSafeArea(engine, gui.m_PhysicalWidth, gui.m_PhysicalHeight);
    }

    void ResizeGuiContext(Engine* engine, uint32_t width, uint32_t height)
    {
        // A resize may come before the context exists; OnWindowResize has by then put the size in
        // m_GuiParams.
        if (!engine->m_GuiContext)
            return;
        dmGui::SetPhysicalResolution(GuiContext(engine), width, height);
        UpdateGuiSafeArea(engine, width, height);
    }

    void SetGuiDisplayProfiles(Engine* engine)
    {
        if (engine->m_GuiContext)
            dmGui::SetDisplayProfiles(GuiContext(engine), engine->m_DisplayProfiles);
    }

    void DeleteGuiContext(Engine* engine)
    {
        if (engine->m_GuiContext)
            dmGui::DeleteContext(GuiContext(engine), engine->m_ScriptContext);
        // Cleared so that a second call or a later resize finds null instead of a deleted context.
        engine->m_GuiContext = 0;
    }
}
