// The shader program resource type. Preloaded on the load thread, created on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_shader_program.h"

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "graphics/graphics.h"

namespace dmGameSystem
{
    static const uint32_t ERROR_BUFFER_SIZE = 4096;
    static const char NO_ERROR_INFO[] = "No error information was provided by the graphics backend.";

    // Decodes the bytes into a newly allocated message, or gives null when they don't parse; the
    // caller owns the message and must pass it to dmDDF::FreeMessage.
    static dmGraphics::ShaderDesc* LoadShaderDesc(const void* buffer, uint32_t size)
    {
        dmGraphics::ShaderDesc* desc = 0;
        if (dmDDF::LoadMessage(buffer, size, dmGraphics::ShaderDesc::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return 0;
        return desc;
    }

    // Makes no graphics call: the decoded message goes to create through m_PreloadData, and create
    // then owns it. On a decode failure m_PreloadData is left as it was.
    dmResource::Result ResShaderProgramPreload(const ResourcePreloadParams* params)
    {
        dmGraphics::ShaderDesc* desc = LoadShaderDesc(params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_DDF_ERROR;
        *params->m_PreloadData = desc;
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResShaderProgramCreate(const ResourceCreateParams* params)
    {
        dmGraphics::ShaderDesc* desc = (dmGraphics::ShaderDesc*)params->m_PreloadData;
        // Zero-filled so that error[0] stays 0 when the backend writes no text, which is how the
        // log below picks NO_ERROR_INFO.
        char error[ERROR_BUFFER_SIZE] = {0};
        dmGraphics::HProgram program = dmGraphics::NewProgram((dmGraphics::HContext)params->m_Context, desc, error, sizeof(error));
        // Freed before the check so that the success and the failure path both release it.
        dmDDF::FreeMessage(desc);
        if (!program)
        {
            dmLogError("Failed to create shader program '%s': %s", params->m_Filename, error[0] ? error : NO_ERROR_INFO);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        // The handle itself is stored in the pointer, with no record around it; destroy and
        // recreate cast it back the same way.
        ResourceDescriptorSetResource(params->m_Resource, (void*)(uintptr_t)program);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResShaderProgramDestroy(const ResourceDestroyParams* params)
    {
        dmGraphics::DeleteProgram((dmGraphics::HContext)params->m_Context,
                                  (dmGraphics::HProgram)(uintptr_t)ResourceDescriptorGetResource(params->m_Resource));
        return dmResource::RESULT_OK;
    }

    // Reloads the program in place: the descriptor keeps the same handle, so holders of it need
    // not fetch it again. The description is decoded here from the buffer rather than taken from
    // preload data.
    dmResource::Result ResShaderProgramRecreate(const ResourceRecreateParams* params)
    {
        dmGraphics::HProgram program = (dmGraphics::HProgram)(uintptr_t)ResourceDescriptorGetResource(params->m_Resource);
        if (!program)
            return dmResource::RESULT_FORMAT_ERROR;
        dmGraphics::ShaderDesc* desc = LoadShaderDesc(params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_FORMAT_ERROR;
        char error[ERROR_BUFFER_SIZE] = {0};
        const bool ok = dmGraphics::ReloadProgram((dmGraphics::HContext)params->m_Context, program, desc, error, sizeof(error));
        dmDDF::FreeMessage(desc);
        if (!ok)
        {
            dmLogError("Failed to reload shader program '%s': %s", params->m_Filename ? params->m_Filename : "<unknown shader resource>",
                       error[0] ? error : NO_ERROR_INFO);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        return dmResource::RESULT_OK;
    }
}
