// Render cameras: view and projection from a position, a rotation and the
// camera settings, and conversions between screen and world positions.
#include <math.h>
#include <string.h>

#include "dlib/dm_assert.h"

#include "render/render_private.h"

namespace dmRender
{
    using namespace dmVMath;

    // Keeps render cameras in a handle container on the render context and turns a position, a
    // rotation and the camera settings into view, projection and combined matrices.
    // UpdateRenderCamera does the maths and stores the matrices with the pose they came from;
    // ApplySelectedCamera hands those of the selected camera to the render context. The
    // conversions between screen and world read the same stored matrix and pose, so they answer
    // for the last update and need one to have run. A handle that finds no camera is ignored by
    // the setters and matrix getters, while the conversions assert.
    RenderCameraData::RenderCameraData()
    : m_Viewport(0.0f, 0.0f, 1.0f, 1.0f)
    , m_AspectRatio(0.0f)
    , m_Fov(0.0f)
    , m_NearZ(0.0f)
    , m_FarZ(0.0f)
    , m_OrthographicZoom(1.0f)
    , m_AutoAspectRatio(0)
    , m_OrthographicProjection(0)
    , m_OrthographicMode(ORTHO_MODE_FIXED)
    {
    }

    RenderCamera* GetRenderCamera(HRenderContext render_context, HRenderCamera camera)
    {
        return render_context->m_RenderCameras.Get(camera);
    }

    HRenderCamera NewRenderCamera(HRenderContext render_context)
    {
        dmOpaqueHandleContainer<RenderCamera>& cameras = render_context->m_RenderCameras;
        // Room is made before Put, four slots at a time.
        if (cameras.Full())
            cameras.Allocate(4);
        RenderCamera* camera = new RenderCamera();
        // Clearing the whole struct also wipes the defaults its constructor set, so m_Data is
        // assigned again right after; otherwise the viewport size and orthographic zoom would be 0
        // instead of 1. RenderCamera must not gain members that own memory, as this would
        // overwrite them.
        memset((void*)camera, 0, sizeof(*camera));
        camera->m_Data = RenderCameraData();
        // The matrices stay all zero until the first UpdateRenderCamera. Such a matrix has no
        // inverse, so CameraScreenToWorld can't be used before then.
        camera->m_View = Matrix4(Vector4(0.0f), Vector4(0.0f), Vector4(0.0f), Vector4(0.0f));
        camera->m_Projection = camera->m_View;
        camera->m_ViewProjection = camera->m_View;
        camera->m_LastRotation = Quat(0.0f, 0.0f, 0.0f, 0.0f);
        camera->m_OrthographicAutoZoom = 1.0f;
        // The camera keeps its own handle because DeleteCameras and ApplySelectedCamera work from
        // the pointer and need the handle for further calls.
        camera->m_Handle = cameras.Put(camera);
        return camera->m_Handle;
    }

    void DeleteRenderCamera(HRenderContext render_context, HRenderCamera handle)
    {
        RenderCamera* camera = GetRenderCamera(render_context, handle);
        if (!camera)
            return;
        // The slot is released before the delete, so the container doesn't keep a pointer to freed
        // memory.
        render_context->m_RenderCameras.Release(handle);
        delete camera;
    }

    void DeleteCameras(HRenderContext render_context)
    {
        dmOpaqueHandleContainer<RenderCamera>& cameras = render_context->m_RenderCameras;
        // Slots may be empty in between after single deletions, so the loop covers the capacity
        // and skips null entries. The handle is read from the camera, hence Release before delete.
        for (uint32_t i = 0; i < cameras.Capacity(); ++i)
        {
            RenderCamera* camera = cameras.GetByIndex(i);
            if (camera)
            {
                cameras.Release(camera->m_Handle);
                delete camera;
            }
        }
    }

    void SetRenderCameraURL(HRenderContext render_context, HRenderCamera handle, const dmMessage::URL* camera_url)
    {
        RenderCamera* camera = GetRenderCamera(render_context, handle);
        // Copies the URL, so the caller's one needn't outlive the call; camera_url must not be
        // null.
        if (camera)
            camera->m_URL = *camera_url;
    }

    void SetRenderCameraData(HRenderContext render_context, HRenderCamera handle, const RenderCameraData* data)
    {
        RenderCamera* camera = GetRenderCamera(render_context, handle);
        if (!camera)
            return;
        camera->m_Data = *data;
        // UpdateRenderCamera divides by the zoom, so zero and negative values become 1. The change
        // is made in the camera's copy, which GetRenderCameraData then returns.
        if (camera->m_Data.m_OrthographicZoom <= 0.0f)
            camera->m_Data.m_OrthographicZoom = 1.0f;
    }

    void GetRenderCameraData(HRenderContext render_context, HRenderCamera handle, RenderCameraData* out_data)
    {
        RenderCamera* camera = GetRenderCamera(render_context, handle);
        // Without a camera out_data is left untouched, so a caller that may hold an old handle
        // should fill it beforehand. The view and projection getters behave the same way.
        if (camera)
            *out_data = camera->m_Data;
    }

    void SetRenderCameraEnabled(HRenderContext render_context, HRenderCamera handle, bool enabled)
    {
        RenderCamera* camera = GetRenderCamera(render_context, handle);
        if (camera)
            camera->m_Enabled = enabled;
    }

    void GetRenderCameraView(HRenderContext render_context, HRenderCamera handle, Matrix4* out)
    {
        RenderCamera* camera = GetRenderCamera(render_context, handle);
        if (camera)
            *out = camera->m_View;
    }

    void GetRenderCameraProjection(HRenderContext render_context, HRenderCamera handle, Matrix4* out)
    {
        RenderCamera* camera = GetRenderCamera(render_context, handle);
        if (camera)
            *out = camera->m_Projection;
    }

    static Matrix4 MatrixFromRows(const Vector4& r0, const Vector4& r1, const Vector4& r2, const Vector4& r3)
    {
        // Matrix4 is built from columns; the transpose lets callers write their matrices row by
        // row.
        return transpose(Matrix4(r0, r1, r2, r3));
    }

    static Matrix4 LookAt(const Point3& eye, const Point3& target, const Vector3& up)
    {
        // The camera looks down its negative z axis, so z points from the target back to the eye.
        // With the eye at (0, 0, 5), the target at (0, 0, 4) and y up, the last term of the z row
        // is -5, which puts the world origin at z = -5, in front of the camera. The up vector must
        // not be parallel to z, or the cross product has no direction.
        const Vector3 z = normalize(eye - target);
        const Vector3 x = normalize(cross(up, z));
        const Vector3 y = cross(z, x);
        const Vector3 e(eye);
        return MatrixFromRows(Vector4(x, -dot(x, e)), Vector4(y, -dot(y, e)), Vector4(z, -dot(z, e)), Vector4(0, 0, 0, 1));
    }

    static float OrPositive(float value)
    {
        // Replaces just 0, to keep sizes usable as divisors; other values pass through.
        return value == 0.0f ? 1.0f : value;
    }

    void UpdateRenderCamera(HRenderContext render_context, HRenderCamera handle, const Point3* position, const Quat* rotation)
    {
        RenderCamera* camera = GetRenderCamera(render_context, handle);
        if (!camera)
            return;
        dmGraphics::HContext g = render_context->m_GraphicsContext;
        const float w = (float)dmGraphics::GetWindowWidth(g);
        const float h = (float)dmGraphics::GetWindowHeight(g);
        const RenderCameraData& d = camera->m_Data;
        const float n = d.m_NearZ, f = d.m_FarZ;
        // Reset on each update, so a camera that has left the auto modes doesn't go on reporting
        // an old zoom.
        camera->m_OrthographicAutoZoom = 1.0f;
        if (!d.m_OrthographicProjection)
        {
            const float a = d.m_AutoAspectRatio ? w / h : d.m_AspectRatio;
            // This is the cotangent of half the vertical field of view, in radians: 90 degrees
            // gives 1. Dividing it by the aspect ratio for x means a ratio of 2 halves the
            // horizontal scale.
            const float c = tanf((float)M_PI_2 - d.m_Fov / 2.0f);
            // Depth ends up from -1 at the near plane to 1 at the far plane. With n = 1 and f = 3
            // the third row is -2z - 3: z = -1 gives -1 over w = 1, and z = -3 gives 3 over w = 3.
            // The planes must differ and the aspect ratio must not be 0.
            camera->m_Projection = MatrixFromRows(Vector4(c / a, 0, 0, 0), Vector4(0, c, 0, 0),
                                                  Vector4(0, 0, (n + f) / (n - f), 2.0f * n * f / (n - f)), Vector4(0, 0, -1, 0));
        }
        else
        {
            const float s = dmGraphics::GetDisplayScaleFactor(g);
            float zoom = d.m_OrthographicZoom;
            if (d.m_OrthographicMode == ORTHO_MODE_AUTO_FIT || d.m_OrthographicMode == ORTHO_MODE_AUTO_COVER)
            {
                const float gw = OrPositive((float)dmGraphics::GetWidth(g));
                const float gh = OrPositive((float)dmGraphics::GetHeight(g));
                const float zx = w / (gw * s), zy = h / (gh * s);
                // Fit takes the smaller ratio so the whole area stays visible, cover the larger so
                // the window is filled. For a 1920x1080 window, a 960x640 area and scale 1 the
                // ratios are 2 and 1.6875: fit shows about 1138x640 units, cover 960x540.
                float auto_zoom = d.m_OrthographicMode == ORTHO_MODE_AUTO_FIT ? fminf(zx, zy) : fmaxf(zx, zy);
                // A window with zero width or height makes a ratio of 0, and zoom is a divisor
                // below.
                if (auto_zoom <= 0.0f)
                    auto_zoom = 1.0f;
                camera->m_OrthographicAutoZoom = auto_zoom;
                // The configured zoom still applies on top, while m_OrthographicAutoZoom holds the
                // automatic factor alone.
                zoom *= auto_zoom;
            }
            // Dividing by the display scale makes one world unit one scaled pixel at zoom 1. The
            // extent is centred on the camera, so l = -r and b = -t.
            const float width = w / s / zoom, height = h / s / zoom;
            const float l = -width / 2, r = width / 2, b = -height / 2, t = height / 2;
            camera->m_Projection = MatrixFromRows(Vector4(2 / (r - l), 0, 0, -(r + l) / (r - l)),
                                                  Vector4(0, 2 / (t - b), 0, -(t + b) / (t - b)),
                                                  Vector4(0, 0, 2 / (n - f), (n + f) / (n - f)), Vector4(0, 0, 0, 1));
        }
        // Forward and up are two perpendicular axes turned by the same rotation, so LookAt doesn't
        // get parallel vectors from a valid rotation.
        const Point3 target = *position + rotate(*rotation, Vector3(0, 0, -1));
        camera->m_View = LookAt(*position, target, rotate(*rotation, Vector3(0, 1, 0)));
        // The view is applied to a point first and the projection second, so the order of the
        // factors matters.
        camera->m_ViewProjection = camera->m_Projection * camera->m_View;
        // The conversions measure depth from this pose, so it has to be stored together with the
        // matrices made from it.
        camera->m_LastPosition = *position;
        camera->m_LastRotation = *rotation;
        camera->m_Dirty = 0;
    }

    float GetRenderCameraEffectiveAspectRatio(HRenderContext render_context, HRenderCamera handle)
    {
        RenderCamera* camera = GetRenderCamera(render_context, handle);
        dmAssert(camera);
        if (!camera->m_Data.m_AutoAspectRatio)
            return camera->m_Data.m_AspectRatio;
        dmGraphics::HContext g = render_context->m_GraphicsContext;
        return (float)dmGraphics::GetWindowWidth(g) / (float)dmGraphics::GetWindowHeight(g);
    }

    float GetRenderCameraOrthographicAutoZoom(HRenderContext render_context, HRenderCamera handle)
    {
        RenderCamera* camera = GetRenderCamera(render_context, handle);
        // The neutral factor 1 is returned when there is no camera.
        return camera ? camera->m_OrthographicAutoZoom : 1.0f;
    }

    // The camera's viewport in window pixels: offsets and size.
    static void ViewportPixels(HRenderContext render_context, const RenderCamera* camera, float* ox, float* oy, float* vw, float* vh)
    {
        dmGraphics::HContext g = render_context->m_GraphicsContext;
        const float w = OrPositive((float)dmGraphics::GetWindowWidth(g));
        const float h = OrPositive((float)dmGraphics::GetWindowHeight(g));
        const Vector4& viewport = camera->m_Data.m_Viewport;
        *vw = w * viewport.getZ();
        *vh = h * viewport.getW();
        // An empty viewport falls back to the whole window, since CameraScreenToWorld divides by
        // this size. In an 800x600 window a viewport of (0.5, 0, 0.5, 1) gives offset (400, 0) and
        // size 400x600.
        if (*vw <= 0.0f || *vh <= 0.0f)
        {
            *ox = *oy = 0.0f;
            *vw = w;
            *vh = h;
            return;
        }
        *ox = viewport.getX() * w;
        *oy = viewport.getY() * h;
    }

    static Vector3 Forward(const RenderCamera* camera)
    {
        // Unit length matters, because the callers use dot products with this vector as distances.
        return normalize(rotate(camera->m_LastRotation, Vector3(0, 0, -1)));
    }

    Result CameraScreenToWorld(HRenderContext render_context, HRenderCamera handle, float x, float y, float z, Vector3* out_world)
    {
        // Turns the pixel into a ray through the view volume and walks along it to depth z. That
        // depth is measured from the camera position along its forward direction, not along the
        // ray and not from the near plane.
        RenderCamera* camera = GetRenderCamera(render_context, handle);
        dmAssert(camera);
        float ox, oy, vw, vh;
        ViewportPixels(render_context, camera, &ox, &oy, &vw, &vh);
        // Maps the viewport to -1..1: with offset 0 and width 800, x = 400 gives 0 and x = 800
        // gives 1.
        const float nx = 2.0f * (x - ox) / vw - 1.0f;
        const float ny = 2.0f * (y - oy) / vh - 1.0f;
        const Matrix4 m = inverse(camera->m_ViewProjection);
        // The same pixel is taken back to the world at both depth ends, -1 and 1. Each result
        // needs its division by w before the two can be subtracted.
        const Vector4 a = m * Vector4(nx, ny, -1.0f, 1.0f);
        const Vector4 b = m * Vector4(nx, ny, 1.0f, 1.0f);
        const Vector3 p0 = a.getXYZ() / a.getW();
        const Vector3 p1 = b.getXYZ() / b.getW();
        const Vector3 dir = normalize(p1 - p0);
        const Vector3 forward = Forward(camera);
        const float along = dot(dir, forward);
        // A ray at right angles to forward doesn't change depth, so no t would reach z. out_world
        // isn't written then.
        if (fabsf(along) < 1e-6f)
            return RESULT_INVALID_PARAMETER;
        // Depth still to cover, divided by depth gained per unit of ray. Looking straight ahead
        // from the origin with the near plane at 1, z = 10 gives t = (10 - 1) / 1 = 9.
        const float t = (z - dot(p0 - Vector3(camera->m_LastPosition), forward)) / along;
        *out_world = p0 + dir * t;
        return RESULT_OK;
    }

    Result CameraWorldToScreen(HRenderContext render_context, HRenderCamera handle, const Vector3& world, Vector3* out_screen)
    {
        RenderCamera* camera = GetRenderCamera(render_context, handle);
        dmAssert(camera);
        const Vector4 clip = camera->m_ViewProjection * Vector4(world, 1.0f);
        // For a perspective camera w is the distance in front of it, so this rejects points in the
        // plane through the camera; with an orthographic projection w is 1.
        if (fabsf(clip.getW()) < 1e-6f)
            return RESULT_INVALID_PARAMETER;
        float ox, oy, vw, vh;
        ViewportPixels(render_context, camera, &ox, &oy, &vw, &vh);
        const float sx = ox + vw * (clip.getX() / clip.getW() + 1.0f) / 2.0f;
        const float sy = oy + vh * (clip.getY() / clip.getW() + 1.0f) / 2.0f;
        // The same depth measure that CameraScreenToWorld takes as z, so a result can be passed
        // back to it. It is negative for a point behind the camera.
        const float sz = dot(world - Vector3(camera->m_LastPosition), Forward(camera));
        *out_screen = Vector3(sx, sy, sz);
        return RESULT_OK;
    }

    void ApplySelectedCamera(HRenderContext render_context, const Matrix4** frustum_matrix)
    {
        RenderCamera* camera = GetRenderCamera(render_context, render_context->m_CurrentRenderCamera);
        // With no camera selected, or the selected one deleted, the context's matrices and the
        // caller's frustum matrix stay as they were.
        if (!camera)
            return;
        // The pose of the last update is used again; UpdateRenderCamera clears the flag.
        if (camera->m_Dirty)
            UpdateRenderCamera(render_context, camera->m_Handle, &camera->m_LastPosition, &camera->m_LastRotation);
        SetViewMatrix(render_context, camera->m_View);
        SetProjectionMatrix(render_context, camera->m_Projection);
        // The caller gets a pointer into the camera, not a copy, so it must not be used after the
        // camera is deleted, and it follows later updates.
        if (render_context->m_UseCameraFrustum)
            *frustum_matrix = &camera->m_ViewProjection;
    }
}
