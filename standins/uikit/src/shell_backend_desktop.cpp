// Desktop back end: an SDL2 window the size of the simulated screen (scaled
// down when it does not fit the desktop) and GL ES 3 contexts (through EGL),
// each current on a hidden window of its own. The view's renderbuffer is
// stored in the window's byte order (B, G, R, A); presenting reads it back
// into the window's surface and turns the rows top to bottom: plain copies,
// where a GL blit into the window would be a shader pass on a software
// renderer. A view of another size than the window is first scaled by a
// linear blit. The left
// mouse button is one touch, the keyboard types into the first responder
// and SDL game controllers become gamepad events.

#include "shell_backend.h"
#include "foundation/foundation.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <SDL2/SDL.h>
#include <algorithm>
#include <stdio.h>
#include <string.h>

static_assert((uint32_t)SDL_CONTROLLER_BUTTON_MISC1 == UIKIT_GAMEPAD_BUTTON_MISC, "gamepad buttons numbered as SDL's");
static_assert((uint32_t)SDL_CONTROLLER_AXIS_TRIGGERRIGHT == UIKIT_GAMEPAD_AXIS_RIGHT_TRIGGER, "gamepad axes numbered as SDL's");

namespace dmUIKitStandin
{
    class DesktopBackend : public Backend
    {
    public:
        struct Context
        {
            SDL_GLContext m_Context;
            SDL_Window*   m_Hidden;
            // A view of another size than the window is scaled into this
            // window-sized colour renderbuffer before it is read.
            GLuint        m_ScaleFramebuffer;
            GLuint        m_ScaleRenderbuffer;
            GLint         m_ScaleWidth;
            GLint         m_ScaleHeight;
        };

        DesktopBackend()
        : m_Window(0), m_PointsPerPixelX(1), m_PointsPerPixelY(1), m_MouseDown(false)
        {
        }

        bool Init(const UIKitStandinParams& params) override
        {
            // GL ES through EGL: GLX would first make a context of its own
            // to learn its extensions.
            SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
            if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0)
            {
                fprintf(stderr, "uikit stand-in: SDL could not start: %s\n", SDL_GetError());
                return false;
            }
            // Without a reachable display SDL falls back to drivers that show
            // nothing; that is no window.
            const char* driver = SDL_GetCurrentVideoDriver();
            if (!driver || strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0)
            {
                fprintf(stderr, "uikit stand-in: no display to open a window on (SDL video driver %s)\n", driver ? driver : "none");
                SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
                return false;
            }
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
            SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
            SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
            SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
            SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
            const float scale = params.m_ScreenScale > 0 ? params.m_ScreenScale : 1;
            int width = (int)(params.m_ScreenWidth * scale + 0.5f);
            int height = (int)(params.m_ScreenHeight * scale + 0.5f);
            FitToDesktop(&width, &height);
            // Window pixels to screen points, for the mouse.
            m_PointsPerPixelX = params.m_ScreenWidth / (float)width;
            m_PointsPerPixelY = params.m_ScreenHeight / (float)height;
            const char* title = params.m_WindowTitle ? params.m_WindowTitle : "Vorkan";
            m_Window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, SDL_WINDOW_SHOWN);
            if (!m_Window)
            {
                fprintf(stderr, "uikit stand-in: no SDL window: %s\n", SDL_GetError());
                SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
                return false;
            }
            // The window's surface is an X image of its own, not a texture
            // that a renderer of SDL's would draw with a GL context more.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            SDL_StopTextInput();
            return true;
        }

        // Scales a window larger than the first display's usable area down to
        // fit it, keeping the aspect.
        static void FitToDesktop(int* width, int* height)
        {
            SDL_Rect usable;
            if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0)
                return;
            if (*width <= usable.w && *height <= usable.h)
                return;
            const double fit_x = (double)usable.w / *width;
            const double fit_y = (double)usable.h / *height;
            const double fit = fit_x < fit_y ? fit_x : fit_y;
            *width = (int)(*width * fit);
            *height = (int)(*height * fit);
            if (*width < 1)
                *width = 1;
            if (*height < 1)
                *height = 1;
        }

        void* CreateContext(void* share) override
        {
            SDL_Window* hidden = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
            if (!hidden)
                return 0;
            SDL_Window* previous_window = SDL_GL_GetCurrentWindow();
            SDL_GLContext previous = SDL_GL_GetCurrentContext();
            if (share)
                SDL_GL_MakeCurrent(((Context*)share)->m_Hidden, ((Context*)share)->m_Context);
            SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, share ? 1 : 0);
            SDL_GLContext context = SDL_GL_CreateContext(hidden);
            SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
            SDL_GL_MakeCurrent(previous_window, previous);
            if (!context)
            {
                SDL_DestroyWindow(hidden);
                return 0;
            }
            SDL_GL_SetSwapInterval(0);
            Context* c = new Context();
            memset(c, 0, sizeof(*c));
            c->m_Context = context;
            c->m_Hidden = hidden;
            return c;
        }

        void DestroyContext(void* context) override
        {
            Context* c = (Context*)context;
            if (t_Current == c)
                t_Current = 0;
            if (SDL_GL_GetCurrentContext() == c->m_Context)
                SDL_GL_MakeCurrent(0, 0);
            SDL_GL_DeleteContext(c->m_Context);
            SDL_DestroyWindow(c->m_Hidden);
            delete c;
        }

        bool MakeCurrent(void* context) override
        {
            Context* c = (Context*)context;
            if ((c ? SDL_GL_MakeCurrent(c->m_Hidden, c->m_Context) : SDL_GL_MakeCurrent(0, 0)) != 0)
                return false;
            t_Current = c;
            return true;
        }

        void* GetProcAddress(const char* name) override
        {
            return SDL_GL_GetProcAddress(name);
        }

        bool StoreDrawable(uint32_t target, int32_t width, int32_t height) override
        {
            return (width > 0 && height > 0 && StoreBlueGreenRedAlpha(target, width, height)) ||
                   Backend::StoreDrawable(target, width, height);
        }

        // B, G, R, A storage for the bound renderbuffer: the image of a
        // texture of that format, through EGL (a renderbuffer of its own
        // cannot have it). False, and the renderbuffer as it was, when the
        // contexts are not EGL's or the image cannot be made.
        static bool StoreBlueGreenRedAlpha(GLenum target, GLsizei width, GLsizei height)
        {
            EGLDisplay display = eglGetCurrentDisplay();
            PFNEGLCREATEIMAGEKHRPROC create_image = (PFNEGLCREATEIMAGEKHRPROC)eglGetProcAddress("eglCreateImageKHR");
            PFNEGLDESTROYIMAGEKHRPROC destroy_image = (PFNEGLDESTROYIMAGEKHRPROC)eglGetProcAddress("eglDestroyImageKHR");
            PFNGLEGLIMAGETARGETRENDERBUFFERSTORAGEOESPROC image_storage =
                (PFNGLEGLIMAGETARGETRENDERBUFFERSTORAGEOESPROC)eglGetProcAddress("glEGLImageTargetRenderbufferStorageOES");
            if (display == EGL_NO_DISPLAY || !create_image || !destroy_image || !image_storage)
                return false;
            while (glGetError() != GL_NO_ERROR)
            {
            }
            GLint texture_binding = 0, unpack_buffer = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_binding);
            glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buffer);
            GLuint texture = 0;
            glGenTextures(1, &texture);
            glBindTexture(GL_TEXTURE_2D, texture);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_BGRA_EXT, width, height, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE, 0);
            const EGLint attributes[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_NONE};
            EGLImageKHR image = glGetError() == GL_NO_ERROR
                                    ? create_image(display, eglGetCurrentContext(), EGL_GL_TEXTURE_2D_KHR,
                                                   (EGLClientBuffer)(uintptr_t)texture, attributes)
                                    : EGL_NO_IMAGE_KHR;
            bool stored = false;
            if (image != EGL_NO_IMAGE_KHR)
            {
                // The renderbuffer keeps the storage when the image and the
                // texture go.
                image_storage(target, image);
                stored = glGetError() == GL_NO_ERROR;
                destroy_image(display, image);
            }
            glDeleteTextures(1, &texture);
            glBindTexture(GL_TEXTURE_2D, texture_binding);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack_buffer);
            return stored;
        }

        void Present(uint32_t renderbuffer, int32_t width, int32_t height, uint32_t* present_framebuffer) override
        {
            SDL_Surface* surface = SDL_GetWindowSurface(m_Window);
            const bool scaled = surface && (surface->w != width || surface->h != height);
            // Scaling needs the calling thread's context for its renderbuffer.
            if (!surface || width <= 0 || height <= 0 || (scaled && !t_Current))
                return;
            GLint read = 0, draw = 0, pack_buffer = 0, pack[4];
            const GLenum pack_names[4] = {GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS};
            glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
            glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
            glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
            for (int i = 0; i < 4; ++i)
                glGetIntegerv(pack_names[i], &pack[i]);
            if (!*present_framebuffer)
                glGenFramebuffers(1, present_framebuffer);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, *present_framebuffer);
            glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
            if (scaled)
                ScaleToWindow(t_Current, renderbuffer, width, height, surface->w, surface->h);
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glPixelStorei(GL_PACK_SKIP_ROWS, 0);
            glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
            // The scaling blit has turned the rows top to bottom already.
            const bool bottom_up = !scaled;
            if (IsBlueGreenRedFirst(surface))
            {
                glPixelStorei(GL_PACK_ROW_LENGTH, surface->pitch / 4);
                glReadPixels(0, 0, surface->w, surface->h, GL_BGRA_EXT, GL_UNSIGNED_BYTE, surface->pixels);
                if (bottom_up)
                    FlipRows((uint8_t*)surface->pixels, (size_t)surface->w * 4, surface->pitch, surface->h);
            }
            else
            {
                glPixelStorei(GL_PACK_ROW_LENGTH, 0);
                m_Pixels.resize((size_t)surface->w * surface->h * 4);
                glReadPixels(0, 0, surface->w, surface->h, GL_RGBA, GL_UNSIGNED_BYTE, m_Pixels.data());
                if (bottom_up)
                    FlipRows(m_Pixels.data(), (size_t)surface->w * 4, surface->w * 4, surface->h);
                SDL_ConvertPixels(surface->w, surface->h, SDL_PIXELFORMAT_RGBA32, m_Pixels.data(), surface->w * 4,
                                  surface->format->format, surface->pixels, surface->pitch);
            }
            SDL_UpdateWindowSurface(m_Window);
            glBindBuffer(GL_PIXEL_PACK_BUFFER, pack_buffer);
            for (int i = 0; i < 4; ++i)
                glPixelStorei(pack_names[i], pack[i]);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
        }

        // Draws the bound read framebuffer (the view, width x height)
        // scaled to the window and top row first into the context's
        // window-sized renderbuffer, and binds that for reading.
        void ScaleToWindow(Context* c, GLuint renderbuffer, int32_t width, int32_t height, int32_t window_width,
                           int32_t window_height)
        {
            if (!c->m_ScaleFramebuffer)
            {
                glGenFramebuffers(1, &c->m_ScaleFramebuffer);
                glGenRenderbuffers(1, &c->m_ScaleRenderbuffer);
            }
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, c->m_ScaleFramebuffer);
            if (c->m_ScaleWidth != window_width || c->m_ScaleHeight != window_height)
            {
                glBindRenderbuffer(GL_RENDERBUFFER, c->m_ScaleRenderbuffer);
                StoreDrawable(GL_RENDERBUFFER, window_width, window_height);
                glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
                glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, c->m_ScaleRenderbuffer);
                c->m_ScaleWidth = window_width;
                c->m_ScaleHeight = window_height;
            }
            const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
            glDisable(GL_SCISSOR_TEST);
            glBlitFramebuffer(0, 0, width, height, 0, window_height, window_width, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            if (scissor)
                glEnable(GL_SCISSOR_TEST);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, c->m_ScaleFramebuffer);
        }

        // 32-bit pixels with bytes B, G, R, then A or unused: the X
        // server's usual 24- and 32-bit visuals.
        static bool IsBlueGreenRedFirst(const SDL_Surface* surface)
        {
            const uint32_t format = surface->format->format;
            return SDL_BYTEORDER == SDL_LIL_ENDIAN && surface->pitch % 4 == 0 &&
                   (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888);
        }

        // Exchanges the rows top and bottom.
        void FlipRows(uint8_t* pixels, size_t bytes, int pitch, int rows)
        {
            m_Row.resize(bytes);
            for (int top = 0, bottom = rows - 1; top < bottom; ++top, --bottom)
            {
                uint8_t* a = pixels + (size_t)top * pitch;
                uint8_t* b = pixels + (size_t)bottom * pitch;
                memcpy(m_Row.data(), a, bytes);
                memcpy(a, b, bytes);
                memcpy(b, m_Row.data(), bytes);
            }
        }

        UIKitEvent NewEvent(int32_t type)
        {
            UIKitEvent e;
            memset(&e, 0, sizeof(e));
            e.m_Type = type;
            return e;
        }

        void Touch(std::vector<UIKitEvent>* events, int32_t phase, int x, int y)
        {
            UIKitEvent e = NewEvent(UIKIT_EVENT_TOUCH);
            e.m_Touch.m_Id = 0;
            e.m_Touch.m_Phase = phase;
            e.m_Touch.m_X = x * m_PointsPerPixelX;
            e.m_Touch.m_Y = y * m_PointsPerPixelY;
            e.m_Touch.m_TapCount = 1;
            events->push_back(e);
        }

        void Gamepad(std::vector<UIKitEvent>* events, int32_t device, int32_t kind, uint32_t control, float value)
        {
            UIKitEvent e = NewEvent(UIKIT_EVENT_GAMEPAD);
            e.m_Gamepad.m_Device = device;
            e.m_Gamepad.m_Kind = kind;
            e.m_Gamepad.m_Control = control;
            e.m_Gamepad.m_Value = value;
            events->push_back(e);
        }

        void ControllerAdded(std::vector<UIKitEvent>* events, int index)
        {
            SDL_GameController* controller = SDL_GameControllerOpen(index);
            if (!controller)
                return;
            UIKitEvent e = NewEvent(UIKIT_EVENT_GAMEPAD);
            e.m_Gamepad.m_Device = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
            e.m_Gamepad.m_Kind = UIKIT_GAMEPAD_CONNECTED;
            e.m_Gamepad.m_VendorId = SDL_GameControllerGetVendor(controller);
            e.m_Gamepad.m_ProductId = SDL_GameControllerGetProduct(controller);
            for (uint32_t button = 0; button < UIKIT_GAMEPAD_BUTTON_COUNT; ++button)
            {
                if (SDL_GameControllerHasButton(controller, (SDL_GameControllerButton)button))
                    e.m_Gamepad.m_Buttons |= 1u << button;
            }
            const char* name = SDL_GameControllerName(controller);
            snprintf(e.m_Gamepad.m_VendorName, sizeof(e.m_Gamepad.m_VendorName), "%s", name ? name : "");
            events->push_back(e);
        }

        void PumpEvents(std::vector<UIKitEvent>* events) override
        {
            SDL_Event event;
            while (SDL_PollEvent(&event))
            {
                switch (event.type)
                {
                    case SDL_QUIT:
                        events->push_back(NewEvent(UIKIT_EVENT_TERMINATE));
                        break;
                    case SDL_MOUSEBUTTONDOWN:
                        if (event.button.button == SDL_BUTTON_LEFT && !m_MouseDown)
                        {
                            m_MouseDown = true;
                            Touch(events, UIKIT_TOUCH_BEGAN, event.button.x, event.button.y);
                        }
                        break;
                    case SDL_MOUSEMOTION:
                        if (m_MouseDown)
                            Touch(events, UIKIT_TOUCH_MOVED, event.motion.x, event.motion.y);
                        break;
                    case SDL_MOUSEBUTTONUP:
                        if (event.button.button == SDL_BUTTON_LEFT && m_MouseDown)
                        {
                            m_MouseDown = false;
                            Touch(events, UIKIT_TOUCH_ENDED, event.button.x, event.button.y);
                        }
                        break;
                    case SDL_TEXTINPUT:
                    {
                        UIKitEvent e = NewEvent(UIKIT_EVENT_TEXT);
                        snprintf(e.m_Text, sizeof(e.m_Text), "%s", event.text.text);
                        events->push_back(e);
                        break;
                    }
                    case SDL_TEXTEDITING:
                    {
                        UIKitEvent e = NewEvent(UIKIT_EVENT_MARKED_TEXT);
                        snprintf(e.m_Text, sizeof(e.m_Text), "%s", event.edit.text);
                        events->push_back(e);
                        break;
                    }
                    case SDL_KEYDOWN:
                        if (event.key.keysym.sym == SDLK_RETURN || event.key.keysym.sym == SDLK_KP_ENTER)
                        {
                            UIKitEvent e = NewEvent(UIKIT_EVENT_TEXT);
                            e.m_Text[0] = '\n';
                            events->push_back(e);
                        }
                        else if (event.key.keysym.sym == SDLK_BACKSPACE)
                        {
                            events->push_back(NewEvent(UIKIT_EVENT_BACKSPACE));
                        }
                        break;
                    case SDL_WINDOWEVENT:
                        if (event.window.event == SDL_WINDOWEVENT_MINIMIZED)
                            events->push_back(NewEvent(UIKIT_EVENT_SCENE_BACKGROUND));
                        else if (event.window.event == SDL_WINDOWEVENT_RESTORED)
                            events->push_back(NewEvent(UIKIT_EVENT_SCENE_ACTIVATE));
                        break;
                    case SDL_CONTROLLERDEVICEADDED:
                        ControllerAdded(events, event.cdevice.which);
                        break;
                    case SDL_CONTROLLERDEVICEREMOVED:
                        if (SDL_GameController* controller = SDL_GameControllerFromInstanceID(event.cdevice.which))
                            SDL_GameControllerClose(controller);
                        Gamepad(events, event.cdevice.which, UIKIT_GAMEPAD_DISCONNECTED, 0, 0);
                        break;
                    case SDL_CONTROLLERBUTTONDOWN:
                    case SDL_CONTROLLERBUTTONUP:
                        Gamepad(events, event.cbutton.which, UIKIT_GAMEPAD_BUTTON, event.cbutton.button,
                                event.type == SDL_CONTROLLERBUTTONDOWN ? 1.0f : 0.0f);
                        break;
                    case SDL_CONTROLLERAXISMOTION:
                        Gamepad(events, event.caxis.which, UIKIT_GAMEPAD_AXIS, event.caxis.axis,
                                event.caxis.value < -32767 ? -1.0f : event.caxis.value / 32767.0f);
                        break;
                    default:
                        break;
                }
            }
        }

        void SetTextInput(bool active) override
        {
            if (active)
                SDL_StartTextInput();
            else
                SDL_StopTextInput();
        }

    private:
        // The context current on the calling thread.
        static thread_local Context* t_Current;

        SDL_Window*          m_Window;
        std::vector<uint8_t> m_Pixels;
        std::vector<uint8_t> m_Row;
        float                m_PointsPerPixelX;
        float                m_PointsPerPixelY;
        bool                 m_MouseDown;
    };

    thread_local DesktopBackend::Context* DesktopBackend::t_Current = 0;

    Backend* NewDesktopBackend()
    {
        return new DesktopBackend();
    }
}
