#ifndef DM_SPINE_PROPS_SCENE_H
#define DM_SPINE_PROPS_SCENE_H

// The spine scene over "/main/trees.collectionc": "/tree" and "/twin"
// (the tree skeleton with bone game objects: root with the children left
// (and its left_tip), right and target; IK constraint "aim" on left,
// skins "default" and "night", looping "walk" of 2 s), "/arm" (the arm
// skeleton), the plain game object "/target" and "/runner". The spine
// module is registered.

#include <string>

#include "script_spine.h"
#include "spine_model_scene.h"

namespace spinescene
{
    struct PropsScene : SpineScene
    {
        explicit PropsScene(dmPlatform::HWindow window) : SpineScene(window, "", false)
        {
            dmSpine::ScriptSpineRegister(L);
            LoadMain("/main/trees.collectionc");
        }

        // A frame in which every model counts as seen, as the renderer's
        // culling marks the models in view.
        void Frame(float dt = 1.0f / 60.0f)
        {
            dmSpine::SpineModelWorld* world = 0;
            if (Model("/tree", &world) && world)
            {
                dmArray<dmSpine::SpineModelComponent*>& models = world->m_Components.GetRawObjects();
                for (uint32_t i = 0; i < models.Size(); ++i)
                    models[i]->m_Flags |= dmSpine::SPINE_FLAG_VISIBLE;
            }
            SpineScene::Frame(dt);
        }

        // Runs the code once inside the runner's update (self is the
        // runner) and finishes the frame; the Lua error text, or "".
        std::string RunInScript(const std::string& code)
        {
            const std::string hook = "run_error = 'not run' test_update = function(self) test_update = nil "
                                     "local ok, e = pcall(function() " + code + "\nend) run_error = ok and '' or tostring(e) end";
            Lua(hook.c_str());
            Frame();
            return Global("run_error");
        }
    };
}

#endif
