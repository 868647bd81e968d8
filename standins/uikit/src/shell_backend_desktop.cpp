// Desktop back end: an SDL2 window the size of the simulated screen (scaled
// down when it does not fit the desktop) and GL ES 3 contexts (through EGL),
// each current on a hidden window of its own. The view's renderbuffer is
// stored in the window's byte order (B, G, R, A). A layer that does not
// retain its backing draws into two images in turn: a present starts the
// rasteriser on the one drawn and shows the one before it, so the engine's
// next frame runs while this one is rasterised; a frame reaches the window
// at the next present, or when the events are next pumped if it is drawn by
// then. Showing reads the image into the window's surface and turns the
// rows top to bottom: plain copies, where a GL blit into the window would be
// a shader pass on a software renderer. A view of another size than the
// window is first scaled by a linear blit. The left mouse button is one
// touch, the keyboard types into the first responder and its keys go to
// the desktop key listener, and SDL game controllers become gamepad events.

#include "shell_backend.h"
#include "shell_desktop_keys.h"
#include "foundation/foundation.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <SDL2/SDL.h>
#include <algorithm>
#include <stdio.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static_assert((uint32_t)SDL_CONTROLLER_BUTTON_MISC1 == UIKIT_GAMEPAD_BUTTON_MISC, "gamepad buttons numbered as SDL's");
static_assert((uint32_t)SDL_CONTROLLER_AXIS_TRIGGERRIGHT == UIKIT_GAMEPAD_AXIS_RIGHT_TRIGGER, "gamepad axes numbered as SDL's");

namespace dmUIKitStandin
{
    class DesktopBackend : public Backend
    {
    public:
        // A B, G, R, A texture and an EGL image of it.
        struct ImageTexture
        {
            GLuint      m_Texture;
            EGLImageKHR m_Image;
        };

        // The two images a view's renderbuffer draws into in turn, each
        // readable through a framebuffer of its own; m_Pending is the one
        // drawn and not yet shown (or -1), done when m_PendingFence signals.
        struct Chain
        {
            GLuint       m_Renderbuffer;
            ImageTexture m_Images[2];
            GLuint       m_Framebuffers[2];
            GLint        m_Width;
            GLint        m_Height;
            int          m_Drawing;
            int          m_Pending;
            GLsync       m_PendingFence;
        };

        struct Context
        {
            SDL_GLContext m_Context;
            SDL_Window*   m_Hidden;
            Chain         m_Chain;
            // A view of another size than the window is scaled into this
            // window-sized colour renderbuffer before it is read.
            GLuint        m_ScaleFramebuffer;
            GLuint        m_ScaleRenderbuffer;
            GLint         m_ScaleWidth;
            GLint         m_ScaleHeight;
        };

        DesktopBackend()
        : m_Window(0), m_CreateImage(0), m_DestroyImage(0), m_ImageStorage(0), m_PointsPerPixelX(1),
          m_PointsPerPixelY(1), m_MouseDown(false)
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
            c->m_Chain.m_Pending = -1;
            c->m_Context = context;
            c->m_Hidden = hidden;
            return c;
        }

        void DestroyContext(void* context) override
        {
            Context* c = (Context*)context;
            ReleaseObjectsOf(c);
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

        bool StoreDrawable(uint32_t target, int32_t width, int32_t height, bool retained) override
        {
            Context* c = t_Current;
            GLint bound = 0;
            glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
            if (c && bound && c->m_Chain.m_Renderbuffer == (GLuint)bound)
                ReleaseChain(&c->m_Chain);
            if (width <= 0 || height <= 0)
                return Backend::StoreDrawable(target, width, height, retained);
            if (!retained && c && !c->m_Chain.m_Renderbuffer && NewChain(&c->m_Chain, target, bound, width, height))
                return true;
            return StoreBlueGreenRedAlpha(target, width, height) || Backend::StoreDrawable(target, width, height, retained);
        }

        // B, G, R, A storage for the bound renderbuffer, kept when the
        // image goes. False, and the renderbuffer as it was, when the
        // contexts are not EGL's or the image cannot be made (a renderbuffer
        // of its own cannot have that format).
        bool StoreBlueGreenRedAlpha(GLenum target, GLsizei width, GLsizei height)
        {
            ImageTexture image;
            if (!NewImageTexture(width, height, &image))
                return false;
            const bool stored = UseImage(target, image.m_Image);
            DeleteImageTexture(&image);
            return stored;
        }

        bool LoadImageFunctions()
        {
            if (!m_CreateImage)
            {
                m_CreateImage = (PFNEGLCREATEIMAGEKHRPROC)eglGetProcAddress("eglCreateImageKHR");
                m_DestroyImage = (PFNEGLDESTROYIMAGEKHRPROC)eglGetProcAddress("eglDestroyImageKHR");
                m_ImageStorage = (PFNGLEGLIMAGETARGETRENDERBUFFERSTORAGEOESPROC)eglGetProcAddress(
                    "glEGLImageTargetRenderbufferStorageOES");
            }
            return m_CreateImage && m_DestroyImage && m_ImageStorage && eglGetCurrentDisplay() != EGL_NO_DISPLAY;
        }

        bool NewImageTexture(GLsizei width, GLsizei height, ImageTexture* out)
        {
            if (!LoadImageFunctions())
                return false;
            while (glGetError() != GL_NO_ERROR)
            {
            }
            GLint texture_binding = 0, unpack_buffer = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_binding);
            glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buffer);
            glGenTextures(1, &out->m_Texture);
            glBindTexture(GL_TEXTURE_2D, out->m_Texture);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_BGRA_EXT, width, height, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE, 0);
            const EGLint attributes[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_NONE};
            out->m_Image = glGetError() == GL_NO_ERROR
                               ? m_CreateImage(eglGetCurrentDisplay(), eglGetCurrentContext(), EGL_GL_TEXTURE_2D_KHR,
                                               (EGLClientBuffer)(uintptr_t)out->m_Texture, attributes)
                               : EGL_NO_IMAGE_KHR;
            glBindTexture(GL_TEXTURE_2D, texture_binding);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack_buffer);
            if (out->m_Image != EGL_NO_IMAGE_KHR)
                return true;
            glDeleteTextures(1, &out->m_Texture);
            out->m_Texture = 0;
            return false;
        }

        void DeleteImageTexture(ImageTexture* image)
        {
            if (image->m_Image != EGL_NO_IMAGE_KHR)
                m_DestroyImage(eglGetCurrentDisplay(), image->m_Image);
            glDeleteTextures(1, &image->m_Texture);
            image->m_Image = EGL_NO_IMAGE_KHR;
            image->m_Texture = 0;
        }

        // The bound renderbuffer takes the image's storage.
        bool UseImage(GLenum target, EGLImageKHR image)
        {
            m_ImageStorage(target, image);
            return glGetError() == GL_NO_ERROR;
        }

        bool NewChain(Chain* chain, GLenum target, GLuint renderbuffer, GLsizei width, GLsizei height)
        {
            if (!NewImageTexture(width, height, &chain->m_Images[0]))
                return false;
            if (!NewImageTexture(width, height, &chain->m_Images[1]) || !UseImage(target, chain->m_Images[0].m_Image))
            {
                DeleteImageTexture(&chain->m_Images[0]);
                DeleteImageTexture(&chain->m_Images[1]);
                return false;
            }
            GLint read = 0;
            glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
            glGenFramebuffers(2, chain->m_Framebuffers);
            for (int i = 0; i < 2; ++i)
            {
                glBindFramebuffer(GL_READ_FRAMEBUFFER, chain->m_Framebuffers[i]);
                glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                       chain->m_Images[i].m_Texture, 0);
            }
            glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
            chain->m_Renderbuffer = renderbuffer;
            chain->m_Width = width;
            chain->m_Height = height;
            chain->m_Drawing = 0;
            chain->m_Pending = -1;
            return true;
        }

        // With the chain's context current; its renderbuffer keeps the
        // storage of the image it draws into.
        void ReleaseChain(Chain* chain)
        {
            DropPending(chain);
            glDeleteFramebuffers(2, chain->m_Framebuffers);
            for (int i = 0; i < 2; ++i)
                DeleteImageTexture(&chain->m_Images[i]);
            chain->m_Renderbuffer = 0;
        }

        // The chain and the scaling renderbuffer of a context at its end:
        // made current for it, unless another thread holds it, when they go
        // with the share group.
        void ReleaseObjectsOf(Context* c)
        {
            if (!c->m_Chain.m_Renderbuffer && !c->m_ScaleFramebuffer)
                return;
            SDL_Window* previous_window = SDL_GL_GetCurrentWindow();
            SDL_GLContext previous = SDL_GL_GetCurrentContext();
            if (previous == c->m_Context || SDL_GL_MakeCurrent(c->m_Hidden, c->m_Context) == 0)
            {
                if (c->m_Chain.m_Renderbuffer)
                    ReleaseChain(&c->m_Chain);
                glDeleteFramebuffers(1, &c->m_ScaleFramebuffer);
                glDeleteRenderbuffers(1, &c->m_ScaleRenderbuffer);
                if (previous != c->m_Context)
                    SDL_GL_MakeCurrent(previous_window, previous);
            }
            c->m_Chain.m_Renderbuffer = 0;
            c->m_ScaleFramebuffer = 0;
        }

        static void DropPending(Chain* chain)
        {
            if (chain->m_PendingFence)
                glDeleteSync(chain->m_PendingFence);
            chain->m_PendingFence = 0;
            chain->m_Pending = -1;
        }

        // The read and pack state showing a frame changes, restored when
        // it ends.
        struct SavedReadState
        {
            GLint m_Read, m_Draw, m_PackBuffer, m_Pack[4];

            static const GLenum* PackNames()
            {
                static const GLenum names[4] = {GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS};
                return names;
            }

            SavedReadState()
            {
                glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_Read);
                glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_Draw);
                glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &m_PackBuffer);
                for (int i = 0; i < 4; ++i)
                    glGetIntegerv(PackNames()[i], &m_Pack[i]);
            }

            ~SavedReadState()
            {
                glBindBuffer(GL_PIXEL_PACK_BUFFER, m_PackBuffer);
                for (int i = 0; i < 4; ++i)
                    glPixelStorei(PackNames()[i], m_Pack[i]);
                glBindFramebuffer(GL_READ_FRAMEBUFFER, m_Read);
                glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_Draw);
            }
        };

        void Present(uint32_t renderbuffer, int32_t width, int32_t height, uint32_t* present_framebuffer) override
        {
            SDL_Surface* surface = SDL_GetWindowSurface(m_Window);
            Context* c = t_Current;
            if (!surface || width <= 0 || height <= 0)
                return;
            Chain* chain = c ? &c->m_Chain : 0;
            if (chain && chain->m_Renderbuffer == renderbuffer && chain->m_Width == width && chain->m_Height == height)
            {
                GLsync drawn = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
                glFlush();
                if (chain->m_Pending >= 0)
                    ShowPending(c, surface);
                chain->m_Pending = chain->m_Drawing;
                chain->m_PendingFence = drawn;
                chain->m_Drawing ^= 1;
                // The caller has the renderbuffer bound.
                UseImage(GL_RENDERBUFFER, chain->m_Images[chain->m_Drawing].m_Image);
                return;
            }
            SavedReadState saved;
            if (!*present_framebuffer)
                glGenFramebuffers(1, present_framebuffer);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, *present_framebuffer);
            glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
            ShowRead(c, surface, width, height);
        }

        void ShowPending(Context* c, SDL_Surface* surface)
        {
            Chain* chain = &c->m_Chain;
            SavedReadState saved;
            glBindFramebuffer(GL_READ_FRAMEBUFFER, chain->m_Framebuffers[chain->m_Pending]);
            ShowRead(c, surface, chain->m_Width, chain->m_Height);
            DropPending(chain);
        }

        // Shows the calling thread's pending frame if it is drawn.
        void ShowPendingIfDrawn()
        {
            Context* c = t_Current;
            SDL_Surface* surface = c && c->m_Chain.m_Pending >= 0 ? SDL_GetWindowSurface(m_Window) : 0;
            if (!surface)
                return;
            const GLenum state = glClientWaitSync(c->m_Chain.m_PendingFence, 0, 0);
            if (state == GL_ALREADY_SIGNALED || state == GL_CONDITION_SATISFIED)
                ShowPending(c, surface);
        }

        // Shows the bound read framebuffer, width x height, in the window.
        void ShowRead(Context* c, SDL_Surface* surface, int32_t width, int32_t height)
        {
            const bool scaled = surface->w != width || surface->h != height;
            // Scaling needs the calling thread's context for its renderbuffer.
            if (scaled && !c)
                return;
            if (scaled)
                ScaleToWindow(c, width, height, surface->w, surface->h);
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glPixelStorei(GL_PACK_SKIP_ROWS, 0);
            glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
            // The scaling blit has turned the rows top to bottom already.
            const bool bottom_up = !scaled;
            if (IsBlueGreenRedFirst(surface) && !bottom_up)
            {
                glPixelStorei(GL_PACK_ROW_LENGTH, surface->pitch / 4);
                glReadPixels(0, 0, surface->w, surface->h, GL_BGRA_EXT, GL_UNSIGNED_BYTE, surface->pixels);
            }
            else if (IsBlueGreenRedFirst(surface))
            {
                // Read tight a band of rows at a time (not a whole frame
                // beside the window's), then one copy puts them top first.
                glPixelStorei(GL_PACK_ROW_LENGTH, 0);
                const size_t row = (size_t)surface->w * 4;
                const int band = surface->h < READ_BAND_ROWS ? surface->h : READ_BAND_ROWS;
                m_Pixels.resize(row * band);
                for (int first = 0; first < surface->h; first += band)
                {
                    const int rows = surface->h - first < band ? surface->h - first : band;
                    glReadPixels(0, first, surface->w, rows, GL_BGRA_EXT, GL_UNSIGNED_BYTE, m_Pixels.data());
                    for (int r = 0; r < rows; ++r)
                        CopyToWindow((uint8_t*)surface->pixels + (size_t)(surface->h - 1 - first - r) * surface->pitch,
                                     m_Pixels.data() + (size_t)r * row, row);
                }
                FinishWindowCopies();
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
        }

        // Draws the bound read framebuffer (the view, width x height)
        // scaled to the window and top row first into the context's
        // window-sized renderbuffer, and binds that for reading.
        void ScaleToWindow(Context* c, int32_t width, int32_t height, int32_t window_width, int32_t window_height)
        {
            if (!c->m_ScaleFramebuffer)
            {
                glGenFramebuffers(1, &c->m_ScaleFramebuffer);
                glGenRenderbuffers(1, &c->m_ScaleRenderbuffer);
            }
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, c->m_ScaleFramebuffer);
            if (c->m_ScaleWidth != window_width || c->m_ScaleHeight != window_height)
            {
                GLint bound = 0;
                glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
                glBindRenderbuffer(GL_RENDERBUFFER, c->m_ScaleRenderbuffer);
                if (!StoreBlueGreenRedAlpha(GL_RENDERBUFFER, window_width, window_height))
                    Backend::StoreDrawable(GL_RENDERBUFFER, window_width, window_height, true);
                glBindRenderbuffer(GL_RENDERBUFFER, bound);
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

        // Rows read back per call when they must be turned.
        static const int READ_BAND_ROWS = 64;

        // A copy into the window's pixels, which the X server reads next:
        // stored past the caches where the machine can, so that writing
        // them does not first fetch what the server last read.
        static void CopyToWindow(uint8_t* to, const uint8_t* from, size_t bytes)
        {
#if defined(__SSE2__)
            if (((uintptr_t)to | (uintptr_t)from | bytes) % 16 == 0)
            {
                for (size_t i = 0; i < bytes; i += 16)
                    _mm_stream_si128((__m128i*)(to + i), _mm_load_si128((const __m128i*)(from + i)));
                return;
            }
#endif
            memcpy(to, from, bytes);
        }

        static void FinishWindowCopies()
        {
#if defined(__SSE2__)
            _mm_sfence();
#endif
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
            ShowPendingIfDrawn();
            m_Keys.BeginPump();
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
                    case SDL_KEYUP: m_Keys.Key(event.key.keysym.sym, false); break;
                    case SDL_KEYDOWN:
                        m_Keys.Key(event.key.keysym.sym, true);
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
                        // The contexts' hidden windows stay open, so SDL sends
                        // no quit when the game's window is closed.
                        else if (event.window.event == SDL_WINDOWEVENT_CLOSE && event.window.windowID == SDL_GetWindowID(m_Window))
                            events->push_back(NewEvent(UIKIT_EVENT_TERMINATE));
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
        PFNEGLCREATEIMAGEKHRPROC                     m_CreateImage;
        PFNEGLDESTROYIMAGEKHRPROC                    m_DestroyImage;
        PFNGLEGLIMAGETARGETRENDERBUFFERSTORAGEOESPROC m_ImageStorage;
        std::vector<uint8_t> m_Pixels;
        std::vector<uint8_t> m_Row;
        float                m_PointsPerPixelX;
        float                m_PointsPerPixelY;
        bool                 m_MouseDown;
        DesktopKeys m_Keys;
    };

    thread_local DesktopBackend::Context* DesktopBackend::t_Current = 0;

    Backend* NewDesktopBackend()
    {
        return new DesktopBackend();
    }
}
