#ifndef DM_GAMESYS_COMP_CAMERA_H
#define DM_GAMESYS_COMP_CAMERA_H

// The camera component "camerac": a render camera per component, a focus
// stack per collection, and "set_view_projection" to "@render" for each
// active camera after every update, the top of the stack first.

#include <stdint.h>

#include "dlib/array.h"
#include "gameobject/gameobject.h"
#include "render/render.h"

namespace dmGameSystem
{
    struct CameraWorld;

    struct CameraComponent
    {
        dmGameObject::HInstance m_Instance;
        dmRender::HRenderCamera m_RenderCamera;
        CameraWorld*            m_World;
        dmVMath::Matrix4        m_View;
        dmVMath::Matrix4        m_Projection;
        uint16_t                m_ComponentIndex;
        uint8_t                 m_AddedToUpdate : 1;
        uint8_t                 m_InUse : 1;
    };

    struct CameraWorld
    {
        dmRender::HRenderContext  m_RenderContext;
        dmArray<CameraComponent>  m_Cameras;    // slots never move
        dmArray<CameraComponent*> m_FocusStack; // the last on top
    };

    // At most this many cameras per collection.
    const uint32_t MAX_CAMERA_COUNT = 64;

    void FillCameraComponentType(dmGameObject::ComponentType* type);
}

#endif
