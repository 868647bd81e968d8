// Resource types of the game's input bindings and gamepad maps.
#define DLIB_LOG_DOMAIN "ENGINE"

#include "engine/engine_private.h"

#include "ddf/ddf.h"
#include "input/input_ddf.h"

namespace dmEngine
{
    // Lets the resource factory load input bindings and gamepad maps. The create callbacks parse a
    // DDF message from the file's bytes; a binding is built from its message, which is then freed,
    // whereas for gamepad maps the parsed message itself is the resource.
    // RegisterInputResourceTypes ties the callbacks to the file extensions and has to run before
    // LoadBootstrapContent asks for either type.
    static dmResource::Result BindingCreate(const ResourceCreateParams* params)
    {
        dmInputDDF::InputBinding* ddf = 0;
        if (dmDDF::LoadMessage(params->m_Buffer, params->m_BufferSize, &ddf) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_DDF_ERROR;
        dmInput::HBinding binding = dmInput::NewBinding((dmInput::HContext)params->m_Context);
        dmInput::SetBinding(binding, ddf);
        dmDDF::FreeMessage(ddf);
        ResourceDescriptorSetResource(params->m_Resource, binding);
        return dmResource::RESULT_OK;
    }

    static dmResource::Result BindingDestroy(const ResourceDestroyParams* params)
    {
        dmInput::DeleteBinding((dmInput::HBinding)ResourceDescriptorGetResource(params->m_Resource));
        return dmResource::RESULT_OK;
    }

    // Puts the new contents into the existing binding, so that pointers to it, such as
    // m_GameInputBinding, stay valid. The message is parsed first: if that fails, the binding is
    // left as it was.
    static dmResource::Result BindingRecreate(const ResourceRecreateParams* params)
    {
        dmInputDDF::InputBinding* ddf = 0;
        if (dmDDF::LoadMessage(params->m_Buffer, params->m_BufferSize, &ddf) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_DDF_ERROR;
        dmInput::SetBinding((dmInput::HBinding)ResourceDescriptorGetResource(params->m_Resource), ddf);
        dmDDF::FreeMessage(ddf);
        return dmResource::RESULT_OK;
    }

    static dmResource::Result GamepadsCreate(const ResourceCreateParams* params)
    {
        dmInputDDF::GamepadMapsRuntime* ddf = 0;
        if (dmDDF::LoadMessage(params->m_Buffer, params->m_BufferSize, &ddf) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_DDF_ERROR;
        ResourceDescriptorSetResource(params->m_Resource, ddf);
        return dmResource::RESULT_OK;
    }

    static dmResource::Result GamepadsDestroy(const ResourceDestroyParams* params)
    {
        // The resource is the message that LoadMessage allocated in GamepadsCreate, so it is freed
        // as one.
        dmDDF::FreeMessage(ResourceDescriptorGetResource(params->m_Resource));
        return dmResource::RESULT_OK;
    }

    dmResource::Result RegisterInputResourceTypes(dmResource::HFactory factory, dmInput::HContext input_context)
    {
        dmResource::Result r = dmResource::RegisterType(factory, "input_bindingc", input_context, 0, BindingCreate, 0,
                                                        BindingDestroy, BindingRecreate);
        if (r != dmResource::RESULT_OK)
            return r;
        // The last argument is 0: gamepad maps have no recreate callback, unlike bindings.
        return dmResource::RegisterType(factory, "gamepadsc", input_context, 0, GamepadsCreate, 0, GamepadsDestroy, 0);
    }
}
