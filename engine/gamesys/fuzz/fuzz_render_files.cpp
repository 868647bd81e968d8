// Render resources as a game gets them, on a real GL ES context (Mesa,
// headless): the first byte picks the type (shader program, material,
// compute program, render target, display profiles, render prototype), the
// rest is a pair of files. The first is got through a resource factory, the
// live resource is replaced by the second, as resource.set does, and
// released. The files the seeds name ("/units.spc", "/two.texturec",
// "/units.materialc", "/target.render_targetc", "/pipeline.render_scriptc")
// are real files the folder holds from the start; render scripts are not
// fuzzed here, as loading one runs its chunk.

#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gamesys/gamesys.h"
#include "graphics/graphics_adapter.h"
#include "render/render.h"
#include "script/script.h"

#include "fuzz_factory.h"
#include "fuzz_gl_host.h"
#include "fuzz_pair.h"

namespace
{
    const char* const PATHS[] = {
        "/fuzz.spc", "/fuzz.materialc", "/fuzz.computec", "/fuzz.render_targetc", "/fuzz.display_profilesc", "/fuzz.renderc",
    };
    const uint32_t PATH_COUNT = sizeof(PATHS) / sizeof(PATHS[0]);

    struct Scene
    {
        FuzzFactory                  m_Files;
        dmGraphics::HContext         m_Graphics;
        dmScript::HContext           m_Script;
        dmRender::HRenderContext     m_Render;
        dmGameSystem::PhysicsContext m_Physics;
        dmGameSystem::ModelContext   m_Models;
    };

    bool CopyDependencies(const FuzzFolder& folder)
    {
        DIR* dir = opendir(VK_FUZZ_RENDER_DEPS);
        if (!dir)
            return false;
        bool ok = true;
        while (dirent* entry = readdir(dir))
        {
            if (entry->d_name[0] == '.')
                continue;
            const std::string path = std::string(VK_FUZZ_RENDER_DEPS "/") + entry->d_name;
            FILE* file = fopen(path.c_str(), "rb");
            if (!file)
                return false;
            std::vector<uint8_t> bytes;
            uint8_t buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
                bytes.insert(bytes.end(), buffer, buffer + n);
            fclose(file);
            ok = ok && folder.Write(entry->d_name, bytes.data(), (uint32_t)bytes.size());
        }
        closedir(dir);
        return ok;
    }

    Scene* g_Scene = 0;

    // At the end of the run, before the leak check: the script world of
    // the render context is held from Lua memory, which is not scanned.
    void Teardown()
    {
        Scene* scene = g_Scene;
        dmResource::DeleteFactory(scene->m_Files.m_Factory);
        dmRender::DeleteRenderContext(scene->m_Render, scene->m_Script);
        dmScript::Finalize(scene->m_Script);
        dmScript::DeleteContext(scene->m_Script);
        dmGraphics::DeleteContext(scene->m_Graphics);
        delete scene;
    }

    bool Setup()
    {
        dmLogSetLevel(LOG_SEVERITY_FATAL);
        Scene* scene = g_Scene = new Scene();
        atexit(Teardown);
        dmDDF::RegisterAllTypes();
        scene->m_Graphics = FuzzNewGraphics();
        if (!scene->m_Graphics)
            return false;
        // Mesa's GL ES context has no compute shaders; compute programs are
        // made from the programs they name when the feature bit is set.
        ((dmGraphics::GraphicsContext*)scene->m_Graphics)->m_ContextFeatures |= 1u << dmGraphics::CONTEXT_FEATURE_COMPUTE_SHADER;
        dmScript::ContextParams sp;
        sp.m_GraphicsContext = scene->m_Graphics;
        scene->m_Script = dmScript::NewContext(sp);
        dmScript::Initialize(scene->m_Script);
        dmRender::RenderContextParams rp;
        rp.m_ScriptContext = scene->m_Script;
        rp.m_MaxInstances = 64;
        rp.m_MaxCharacters = 256;
        rp.m_MaxBatches = 16;
        scene->m_Render = dmRender::NewRenderContext(scene->m_Graphics, rp);
        scene->m_Physics = {};
        scene->m_Physics.m_PhysicsType = dmGameSystem::PHYSICS_TYPE_2D;
        scene->m_Models = {scene->m_Render, scene->m_Files.m_Factory, 16, 1024, 1024};
        return scene->m_Files.m_Factory && CopyDependencies(scene->m_Files) &&
               dmGameSystem::RegisterResourceTypes(scene->m_Files.m_Factory, scene->m_Render, 0, &scene->m_Physics, &scene->m_Models) ==
                   dmResource::RESULT_OK;
    }

    int Input(const uint8_t* data, size_t size)
    {
        Scene* scene = g_Scene;
        FuzzPair pair;
        if (size < 1 || size > (1u << 20) || !SplitFuzzPair(data + 1, size - 1, &pair))
            return 0;
        const char* path = PATHS[data[0] % PATH_COUNT];
        if (!scene->m_Files.Write(path + 1, pair.m_First, pair.m_FirstSize))
            return 0;
        void* resource = 0;
        if (dmResource::Get(scene->m_Files.m_Factory, path, &resource) != dmResource::RESULT_OK)
            return 0;
        scene->m_Files.Set(path, pair.m_Second, pair.m_SecondSize);
        dmResource::Release(scene->m_Files.m_Factory, resource);
        return 0;
    }
}

int main(int argc, char** argv)
{
    return FuzzRunWithGL(argc, argv, Setup, Input);
}
