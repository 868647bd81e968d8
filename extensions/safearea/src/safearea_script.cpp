// The Lua module safearea and the extension "safearea" over the engine's
// native view.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include <uikit/layout.h>
#include <uikit/shell_uikit.h>

#include "dlib/configfile.h"
#include "extension/extension.h"
#include "graphics/graphics.h"
#include "safearea.h"
#include "safearea_script.h"
#include "script/script_fields.h"

namespace
{
    // Holds the constraints made at initialization until FinalizeSafeArea deactivates and releases
    // them. It stays empty when resizing is switched off or the view has no safe area, and
    // finalizing then has nothing to undo.
    std::vector<NSLayoutConstraint*> g_Constraints;

    UIView* EngineView()
    {
        return (UIView*)dmGraphics::GetNativeiOSUIView();
    }

    // Returns a table {bottom, left, right, top} and the status.
    int GetInsets(lua_State* L)
    {
        // The zeros matter: GetInsets writes nothing unless it succeeds, so a script still gets a
        // complete table, with 0 in each field, beside STATUS_NOT_AVAILABLE.
        safeareans::Insets insets = {0, 0, 0, 0};
        safeareans::Status status = safeareans::GetInsets(EngineView(), &insets);
        lua_createtable(L, 0, 4);
        const struct
        {
            const char* m_Name;
            float m_Value;
        } fields[] = {{"bottom", insets.m_Bottom}, {"left", insets.m_Left}, {"right", insets.m_Right}, {"top", insets.m_Top}};
        for (const auto& f : fields)
        {
            dmScript::SetField(L, f.m_Name, f.m_Value);
        }
        lua_pushinteger(L, status);
        return 2;
    }

    const luaL_Reg SAFEAREA_FUNCTIONS[] = {
        {"get_insets", GetInsets},
        {0, 0},
    };

    ExtensionResult InitializeSafeArea(ExtensionParams* params)
    {
        HConfigFile config = params->m_ConfigFile;
        // Resizing is on by default; only an explicit 0 in the configuration turns it off. The
        // colour parts default to 0, which gives black margins.
        if (dmConfigFile::GetInt(config, "safearea.resize_game_view", 1) != 0)
        {
            g_Constraints = safeareans::ResizeGameView(EngineView(), dmConfigFile::GetFloat(config, "safearea.background_red", 0.0f),
                                                       dmConfigFile::GetFloat(config, "safearea.background_green", 0.0f),
                                                       dmConfigFile::GetFloat(config, "safearea.background_blue", 0.0f));
        }
        dmSafeArea::OpenModule(params->m_L);
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult FinalizeSafeArea(ExtensionParams*)
    {
        // Deactivated before the references are released, so that the layout no longer uses the
        // constraints when they may go away.
        NSLayoutConstraint::DeactivateConstraints(g_Constraints);
        for (NSLayoutConstraint* c : g_Constraints)
            c->Release();
        // Drops the released pointers, so they cannot be released a second time.
        g_Constraints.clear();
        return EXTENSION_RESULT_OK;
    }
}

namespace dmSafeArea
{
    void OpenModule(lua_State* L)
    {
        // Leaves the module table on top of the stack, where SetField adds the constants; the pop
        // at the end removes it.
        luaL_register(L, "safearea", SAFEAREA_FUNCTIONS);
        const struct
        {
            const char* m_Name;
            int m_Value;
        } constants[] = {{"STATUS_OK", safeareans::STATUS_OK},
                         {"STATUS_NOT_AVAILABLE", safeareans::STATUS_NOT_AVAILABLE},
                         {"STATUS_NOT_READY_YET", safeareans::STATUS_NOT_READY_YET}};
        for (const auto& c : constants)
        {
            dmScript::SetField(L, c.m_Name, c.m_Value);
        }
        lua_pop(L, 1);
    }
}

static ExtensionDescBuffer g_SafeAreaDesc;

void safearea()
{
    ExtensionRegister(&g_SafeAreaDesc, sizeof(g_SafeAreaDesc), "safearea", 0, 0, InitializeSafeArea, FinalizeSafeArea,
                      0, 0);
}
