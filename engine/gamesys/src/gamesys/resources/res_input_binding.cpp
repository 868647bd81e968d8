// The input binding and gamepad map resource types. Main thread.

#include "gamesys/resources/res_input_binding.h"

#include "ddf/ddf.h"
#include "input/input.h"
#include "input/input_ddf.h"

namespace dmGameSystem
{
    // The caller owns the returned message and must free it with dmDDF::FreeMessage; a null return
    // stands for a failed parse, which the callers turn into RESULT_FORMAT_ERROR.
    template <typename T>
    static T* LoadInputMessage(const void* buffer, uint32_t size)
    {
        T* ddf = 0;
        if (dmDDF::LoadMessage(buffer, size, &ddf) != dmDDF::DDF_RESULT_OK)
            return 0;
        return ddf;
    }

    dmResource::Result ResInputBindingCreate(const ResourceCreateParams* params)
    {
        dmInputDDF::InputBinding* ddf = LoadInputMessage<dmInputDDF::InputBinding>(params->m_Buffer, params->m_BufferSize);
        if (!ddf)
            return dmResource::RESULT_FORMAT_ERROR;
        // The binding is made only after the message has parsed, so the error return above has no
        // handle to clean up.
        dmInput::HBinding binding = dmInput::NewBinding((dmInput::HContext)params->m_Context);
        dmInput::SetBinding(binding, ddf);
        // The message ends here, so the binding must not depend on its memory after SetBinding
        // returns.
        dmDDF::FreeMessage(ddf);
        ResourceDescriptorSetResource(params->m_Resource, binding);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResInputBindingDestroy(const ResourceDestroyParams* params)
    {
        dmInput::DeleteBinding((dmInput::HBinding)ResourceDescriptorGetResource(params->m_Resource));
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResInputBindingRecreate(const ResourceRecreateParams* params)
    {
        dmInputDDF::InputBinding* ddf = LoadInputMessage<dmInputDDF::InputBinding>(params->m_Buffer, params->m_BufferSize);
        if (!ddf)
            return dmResource::RESULT_FORMAT_ERROR;
        // The same handle is refilled, so code that holds the binding needs no update after a
        // reload. A file that does not parse has returned before this point and leaves the old
        // contents in force.
        dmInput::SetBinding((dmInput::HBinding)ResourceDescriptorGetResource(params->m_Resource), ddf);
        dmDDF::FreeMessage(ddf);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResGamepadMapCreate(const ResourceCreateParams* params)
    {
        dmInputDDF::GamepadMapsRuntime* ddf =
            LoadInputMessage<dmInputDDF::GamepadMapsRuntime>(params->m_Buffer, params->m_BufferSize);
        if (!ddf)
            return dmResource::RESULT_FORMAT_ERROR;
        // Here the parsed message itself is the resource, so unlike the input binding it is not
        // freed after loading; ResGamepadMapDestroy frees it.
        ResourceDescriptorSetResource(params->m_Resource, ddf);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResGamepadMapDestroy(const ResourceDestroyParams* params)
    {
        dmDDF::FreeMessage(ResourceDescriptorGetResource(params->m_Resource));
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResGamepadMapRecreate(const ResourceRecreateParams*)
    {
        return dmResource::RESULT_NOT_SUPPORTED;
    }
}
