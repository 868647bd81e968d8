// Cameras in a packed scene: the focus stack as the render script sees it
// through "set_view_projection", a sprite drawn with a camera's matrices,
// properties, and destroying one of two cameras on one object.

#include <gtest/gtest.h>

#include <vector>

#include "gamesys/camera_ddf.h"
#include "gamesys/components/comp_camera.h"
#include "gamesys/view_projection_ddf.h"
#include "world_fixture.h"

using namespace gamesystest;
using namespace dmVMath;

namespace
{
    // The pixel checks compare for exact equality, so a blended or filtered edge pixel would fail
    // against this value.
    const Rgb RED = {255, 0, 0};

    // One received message, copied out by value so that it can be kept and compared after the
    // dispatch has ended.
    struct ViewProjection
    {
        // Path hash of the sending game object. Two cameras on one object share it, so it tells
        // objects apart, not components.
        HashValue64 m_Sender;
        Matrix4     m_View;
        Matrix4     m_Projection;
    };

    // Dispatch callback. The user pointer must be a vector of ViewProjection; matches are
    // appended, so the vector keeps the order in which the messages were dispatched.
    void Collect(dmMessage::Message* message, void* user)
    {
        // Messages with another descriptor are skipped, because the cast below would read their
        // data as the wrong type.
        if (message->m_Descriptor != (uintptr_t)dmGameSystemDDF::SetViewProjection::m_DDFDescriptor)
            return;
        const dmGameSystemDDF::SetViewProjection* vp = (const dmGameSystemDDF::SetViewProjection*)message->m_Data;
        ViewProjection out;
        out.m_Sender = message->m_Sender.m_Path;
        // The byte counts come from the destination matrices, so the message fields must have the
        // same size and layout as Matrix4.
        memcpy(&out.m_View, &vp->m_View, sizeof(out.m_View));
        memcpy(&out.m_Projection, &vp->m_Projection, sizeof(out.m_Projection));
        ((std::vector<ViewProjection>*)user)->push_back(out);
    }

    // A test posts a focus change with Post, runs Frame to have it handled, then reads the
    // resulting order from another Frame. The scene is loaded in the constructor, so the cameras
    // exist before the first Frame.
    struct CameraScene : World
    {
        explicit CameraScene(dmPlatform::HWindow window)
        : World(window)
        {
            LoadMain("/camera/main.collectionc");
        }

        // What the render script receives in one frame.
        std::vector<ViewProjection> Frame(const Matrix4* view = 0, const Matrix4* projection = 0)
        {
            // Steps with a delta of 0, so no time passes between frames. The matrices are passed
            // on for drawing; null is the default when a test only wants the messages.
            Step(0.0f, view, projection);
            std::vector<ViewProjection> out;
            // Dispatching empties the socket, so each call returns only what was sent since the
            // previous one.
            dmMessage::Dispatch(dmRender::GetRenderSocket(m_Render), Collect, &out);
            return out;
        }

        // Queues a message without payload or sender for the component "camera" of the object at
        // path. It takes effect in a later Frame. A failed ASSERT_EQ returns from this method
        // only; the calling test goes on.
        void Post(const char* path, const char* id)
        {
            dmMessage::URL receiver;
            dmMessage::ResetURL(&receiver);
            receiver.m_Socket = dmGameObject::GetMessageSocket(m_Collection);
            receiver.m_Path = dmHashString64(path);
            receiver.m_Fragment = dmHashString64("camera");
            ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::Post(0, &receiver, dmHashString64(id), 0, 0, 0, 0, 0));
        }
    };

    // Keeps order and duplicates, so comparing the result checks the number of senders as well as
    // their order.
    std::vector<HashValue64> Senders(const std::vector<ViewProjection>& frame)
    {
        std::vector<HashValue64> out;
        for (const ViewProjection& vp : frame)
            out.push_back(vp.m_Sender);
        return out;
    }
}

// The camera created last is on top and reaches the render script first;
// "release_camera_focus" silences it; "acquire_camera_focus" puts it back
// on top.
TEST(Camera, FocusStackOrder)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        CameraScene scene(window);
        const HashValue64 cam1 = dmHashString64("/cam1"), cam2 = dmHashString64("/cam2");
        // This frame's messages are dropped and the order is read from the next one. The same pair
        // of frames follows each posted change below.
        scene.Frame();
        EXPECT_EQ((std::vector<HashValue64>{cam2, cam1}), Senders(scene.Frame()));
        scene.Post("/cam2", "release_camera_focus");
        scene.Frame();
        EXPECT_EQ((std::vector<HashValue64>{cam1}), Senders(scene.Frame()));
        scene.Post("/cam2", "acquire_camera_focus");
        scene.Frame();
        EXPECT_EQ((std::vector<HashValue64>{cam2, cam1}), Senders(scene.Frame()));
        // /cam1 is still in the stack here, unlike /cam2 above. It must move to the top without
        // gaining a second entry, hence two senders and not three.
        scene.Post("/cam1", "acquire_camera_focus");
        scene.Frame();
        EXPECT_EQ((std::vector<HashValue64>{cam1, cam2}), Senders(scene.Frame()));
    });
}

// A sprite at the origin under an orthographic camera (zoom 1) at
// (100, 0, 10) in a 960 by 640 view is centred at column 380.
TEST(Camera, OrthographicSpriteOnScreen)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window) {
            CameraScene scene(window);
            // The columns and rows below hold only for this window size, so another size ends the
            // test here.
            ASSERT_EQ(960u, dmGraphics::GetWindowWidth(scene.m_Graphics));
            ASSERT_EQ(640u, dmGraphics::GetWindowHeight(scene.m_Graphics));
            std::vector<ViewProjection> frame = scene.Frame();
            frame = scene.Frame();
            // Guards the index below: /cam2 is on top, which puts /cam1 at index 1.
            ASSERT_EQ(2u, frame.size());
            const ViewProjection& vp = frame[1]; // /cam1
            ASSERT_EQ(dmHashString64("/cam1"), vp.m_Sender);
            // vp refers to an element of frame, so the result is not assigned to frame while the
            // matrices are in use.
            scene.Frame(&vp.m_View, &vp.m_Projection);
            // Half the width less the camera's x gives 480 - 100 = 380; half the height gives 320.
            const int32_t centre = 380, row = 320;
            EXPECT_EQ(RED, scene.PixelAt(centre, row));
            // The 32-pixel frame spans centre - 16 to centre + 15.
            EXPECT_EQ(RED, scene.PixelAt(centre - 16, row));
            EXPECT_EQ(RED, scene.PixelAt(centre + 15, row));
            // The sprite covers columns 364 to 395, so 363 and 396 are the first background pixels
            // on either side.
            EXPECT_EQ((Rgb{0, 0, 0}), scene.PixelAt(centre - 17, row));
            EXPECT_EQ((Rgb{0, 0, 0}), scene.PixelAt(centre + 16, row));
        },
        960, 640);
}

// "orthographic_zoom" must stay above 0; "view" is read-only; "set_camera"
// with orthographic_projection 2 turns orthographic projection off (only
// bit 0 counts).
TEST(Camera, PropertiesAndSetCamera)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        CameraScene scene(window);
        dmGameObject::HInstance cam1 = scene.Instance("/cam1");
        const HashValue64 camera = dmHashString64("camera");
        dmGameObject::PropertyOptions options;
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE,
                  dmGameObject::SetProperty(cam1, camera, dmHashString64("orthographic_zoom"), options, dmGameObject::PropertyVar(0.0f)));
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  dmGameObject::SetProperty(cam1, camera, dmHashString64("orthographic_zoom"), options, dmGameObject::PropertyVar(2.0f)));
        dmGameObject::PropertyDesc desc;
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK, dmGameObject::GetProperty(cam1, camera, dmHashString64("orthographic_zoom"), options, desc));
        // Exact comparison works because 2 has an exact value both as float and as double.
        EXPECT_EQ(2.0, desc.m_Variant.m_Number);
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_READ_ONLY,
                  dmGameObject::SetProperty(cam1, camera, dmHashString64("view"), options, dmGameObject::PropertyVar(Matrix4::identity())));
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_NOT_FOUND, dmGameObject::GetProperty(cam1, camera, dmHashString64("nope"), options, desc));

        dmGameSystem::CameraComponent* c = (dmGameSystem::CameraComponent*)scene.Component("/cam1", "camera");
        dmGamesysDDF::SetCamera set;
        // Fields not assigned below are sent as 0 rather than as indeterminate bytes.
        memset(&set, 0, sizeof(set));
        set.m_AspectRatio = 1.0f;
        set.m_Fov = 1.0f;
        set.m_NearZ = 0.5f;
        set.m_FarZ = 50.0f;
        // 2 is binary 10: it is nonzero, but bit 0 is clear, so the value read back below is 0.
        set.m_OrthographicProjection = 2;
        set.m_OrthographicZoom = 1.0f;
        dmMessage::URL receiver;
        dmMessage::ResetURL(&receiver);
        receiver.m_Socket = dmGameObject::GetMessageSocket(scene.m_Collection);
        receiver.m_Path = dmHashString64("/cam1");
        receiver.m_Fragment = camera;
        dmMessage::Post(0, &receiver, dmHashString64("set_camera"), 0, (uintptr_t)dmGamesysDDF::SetCamera::m_DDFDescriptor, &set,
                        sizeof(set), 0);
        scene.Frame();
        dmRender::RenderCameraData data;
        dmRender::GetRenderCameraData(scene.m_Render, c->m_RenderCamera, &data);
        EXPECT_EQ(0, data.m_OrthographicProjection);
        // A second field of the same message, so that the flag is not the only sign that it was
        // handled.
        EXPECT_EQ(50.0f, data.m_FarZ);
    });
}

// Two cameras on one object: destroying the object removes each of them,
// and the cameras of other objects keep their stack order.
TEST(Camera, TwoCamerasOnOneObject)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        CameraScene scene(window);
        dmGameObject::HInstance duo = dmGameObject::New(scene.m_Collection, "/camera/duo.goc");
        ASSERT_NE(nullptr, (void*)duo);
        dmGameObject::SetIdentifier(scene.m_Collection, duo, dmHashString64("/duo"));
        scene.Frame();
        void* world = 0;
        scene.Component("/cam1", "camera", &world);
        // /cam1, /cam2 and the two cameras of /duo. The stack is counted directly because both
        // cameras of /duo would report the same sender.
        EXPECT_EQ(4u, ((dmGameSystem::CameraWorld*)world)->m_FocusStack.Size());
        // Capturing starts after the object is created, so the log covers its destruction and not
        // its setup.
        CapturedLog log;
        dmGameObject::Delete(scene.m_Collection, duo, false);
        // The object is removed during this frame, so the log and the stack are checked only after
        // it.
        scene.Frame();
        EXPECT_FALSE(log.Contains("Destroyed camera could not be found.")) << log.Text();
        EXPECT_EQ(2u, ((dmGameSystem::CameraWorld*)world)->m_FocusStack.Size());
        EXPECT_EQ((std::vector<HashValue64>{dmHashString64("/cam2"), dmHashString64("/cam1")}), Senders(scene.Frame()));
    });
}
