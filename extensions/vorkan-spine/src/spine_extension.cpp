// The extension "SpineExt" and the registration of its resource types.
#define DLIB_LOG_DOMAIN "SPINEEXT"

#include <dlib/log.h>
#include <extension/extension.h>

#include "gui_spine_node.h"
#include "res_spine.h"
#include "script_spine.h"
#include "spine_resource_script.h"

// Connects the spine code to the Defold engine through five registration functions that take no
// arguments. SpineExt hands over Initialize and Finalize as callbacks, while the other four tie a
// file extension to the function that registers its resource type. Each of the five passes its own
// static buffer for the descriptor.
void SpineExt();
void ResourceTypeSpineJsonExt();
void ResourceTypeSpineSkelExt();
void ResourceTypeSpineModelExt();
void ResourceTypeSpineSceneExt();

namespace dmSpine
{

    static ExtensionResult Initialize(ExtensionParams* params)
    {
        ScriptSpineRegister(params->m_L);
        RegisterResourceScript(params->m_L, params->m_ResourceFactory);
        GuiSpineInitialize(params->m_ResourceFactory);
        dmLogInfo("Registered spine extension\n");
        return EXTENSION_RESULT_OK;
    }

    // Shuts down the resource script before the GUI part, the same order in which Initialize
    // starts them. ScriptSpineRegister has no counterpart here.
    static ExtensionResult Finalize(ExtensionParams*)
    {
        FinalizeResourceScript();
        GuiSpineFinalize();
        return EXTENSION_RESULT_OK;
    }

    static ExtensionDescBuffer g_Extension;

    // Static storage keeps each descriptor valid for the whole run. These are arrays, so sizeof at
    // the registrations yields the full 128 bytes; with a pointer it would yield only the
    // pointer's size.
    alignas(16) static uint8_t g_SpineJsonType[128];
    alignas(16) static uint8_t g_SpineSkelType[128];
    alignas(16) static uint8_t g_SpineModelType[128];
    alignas(16) static uint8_t g_SpineSceneType[128];
}

void SpineExt()
{
    ExtensionRegister(&dmSpine::g_Extension, sizeof(dmSpine::g_Extension), "SpineExt", ExtensionAppInitializeNothing, 0,
                      dmSpine::Initialize, dmSpine::Finalize, 0, 0);
}

void ResourceTypeSpineJsonExt()
{
    ResourceRegisterTypeCreatorDesc(dmSpine::g_SpineJsonType, sizeof(dmSpine::g_SpineJsonType), "spinejsonc",
                                    dmSpine::RegisterSpineJsonResourceType, 0);
}

void ResourceTypeSpineSkelExt()
{
    // The same register function serves "spinejsonc" and "skelc", so a change in it reaches both.
    ResourceRegisterTypeCreatorDesc(dmSpine::g_SpineSkelType, sizeof(dmSpine::g_SpineSkelType), "skelc",
                                    dmSpine::RegisterSpineJsonResourceType, 0);
}

void ResourceTypeSpineModelExt()
{
    ResourceRegisterTypeCreatorDesc(dmSpine::g_SpineModelType, sizeof(dmSpine::g_SpineModelType), "spinemodelc",
                                    dmSpine::RegisterSpineModelResourceType, 0);
}

void ResourceTypeSpineSceneExt()
{
    ResourceRegisterTypeCreatorDesc(dmSpine::g_SpineSceneType, sizeof(dmSpine::g_SpineSceneType), "spinescenec",
                                    dmSpine::RegisterSpineSceneResourceType, 0);
}
