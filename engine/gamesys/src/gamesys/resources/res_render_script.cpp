// The render script resource type. Main thread.

#include "gamesys/resources/res_render_script.h"

#include "ddf/ddf.h"
#include "gameobject/gameobject_script.h"
#include "render/render.h"
#include "script/lua_ddf.h"

namespace dmGameSystem
{
    // The module with its bytecode chosen and its required modules loaded.
    static dmLuaDDF::LuaModule* LoadModule(dmRender::HRenderContext render_context, HResourceFactory factory, const void* buffer,
                                           uint32_t size)
    {
        // Stays 0 if decoding fails. On success the caller owns the message and must free it with
        // FreeMessage.
        dmLuaDDF::LuaModule* module = 0;
        if (dmDDF::LoadMessage(buffer, size, dmLuaDDF::LuaModule::m_DDFDescriptor, (void**)&module) != dmDDF::DDF_RESULT_OK)
            return 0;
        // Edits the source in place, so it has to run before the callers hand m_Source to
        // NewRenderScript or ReloadRenderScript.
        dmGameObject::PatchLuaBytecode(&module->m_Source);
        if (!dmGameObject::RegisterSubModules(factory, dmRender::GetScriptContext(render_context), module))
        {
            // The caller only sees 0 and cannot free the message, so it is released here.
            dmDDF::FreeMessage(module);
            return 0;
        }
        return module;
    }

    // The script text is left out of the reported size: a 5000 byte file with 4200 bytes of text
    // counts as 800. A text as large as the file or larger gives 0, because the unsigned
    // subtraction would otherwise wrap to a huge value.
    static uint32_t ScriptResourceSize(uint32_t file_size, const dmLuaDDF::LuaModule* module)
    {
        const uint32_t text = module->m_Source.m_Script.m_Count;
        return file_size > text ? file_size - text : 0;
    }

    dmResource::Result ResRenderScriptCreate(const ResourceCreateParams* params)
    {
        dmRender::HRenderContext render_context = (dmRender::HRenderContext)params->m_Context;
        dmLuaDDF::LuaModule* module = LoadModule(render_context, params->m_Factory, params->m_Buffer, params->m_BufferSize);
        if (!module)
            return dmResource::RESULT_FORMAT_ERROR;
        dmRender::HRenderScript script = dmRender::NewRenderScript(render_context, &module->m_Source);
        // Read before FreeMessage, since the text count lives in the module. The module is freed
        // before the script is tested, so both outcomes release it.
        const uint32_t size = ScriptResourceSize(params->m_FileSize, module);
        dmDDF::FreeMessage(module);
        if (!script)
            return dmResource::RESULT_FORMAT_ERROR;
        ResourceDescriptorSetResource(params->m_Resource, script);
        ResourceDescriptorSetResourceSize(params->m_Resource, size);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResRenderScriptDestroy(const ResourceDestroyParams* params)
    {
        dmRender::DeleteRenderScript((dmRender::HRenderContext)params->m_Context,
                                     (dmRender::HRenderScript)ResourceDescriptorGetResource(params->m_Resource));
        return dmResource::RESULT_OK;
    }

    // Reloads into the existing script, so the handle stored in the descriptor stays the same for
    // those who hold it. The recorded size changes only after a successful reload.
    dmResource::Result ResRenderScriptRecreate(const ResourceRecreateParams* params)
    {
        dmRender::HRenderContext render_context = (dmRender::HRenderContext)params->m_Context;
        dmLuaDDF::LuaModule* module = LoadModule(render_context, params->m_Factory, params->m_Buffer, params->m_BufferSize);
        if (!module)
            return dmResource::RESULT_FORMAT_ERROR;
        dmRender::HRenderScript script = (dmRender::HRenderScript)ResourceDescriptorGetResource(params->m_Resource);
        const bool ok = dmRender::ReloadRenderScript(render_context, script, &module->m_Source);
        const uint32_t size = ScriptResourceSize(params->m_FileSize, module);
        dmDDF::FreeMessage(module);
        if (!ok)
            return dmResource::RESULT_FORMAT_ERROR;
        ResourceDescriptorSetResourceSize(params->m_Resource, size);
        return dmResource::RESULT_OK;
    }
}
