// Headless back end: GL ES 3 contexts from Mesa's EGL with no window.
// Surfaceless when the platform offers it, else each context gets a 1x1
// pbuffer to be current on. A present keeps at most one frame unfinished,
// as a swap chain does: the software renderer draws on threads of its own,
// and a caller that ran ahead of them would queue scene after scene, each
// holding its memory.

#include "shell_backend.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>

namespace dmUIKitStandin
{
    // Runs GL ES 3 contexts through EGL with nothing shown on screen. Init settles on one display,
    // surfaceless first and pbuffer second, and that choice decides how later contexts are created
    // and made current. The void pointers handed to callers are heap Context records owning an EGL
    // context, perhaps a surface, and one fence. MakeCurrent notes the record in a per-thread
    // pointer, which Present reads to find the fence to wait on. Init has to succeed before
    // contexts are created, and each record ends in DestroyContext.
    class HeadlessBackend : public Backend
    {
    public:
        struct Context
        {
            // Owned by this record and destroyed with it in DestroyContext.
            EGLContext m_Context;
            // EGL_NO_SURFACE on a surfaceless display, otherwise the context's own 1x1 pbuffer.
            EGLSurface m_Surface;
            GLsync     m_LastFrame; // fence after the last frame presented
        };

        HeadlessBackend()
        : m_Display(EGL_NO_DISPLAY), m_Config(0), m_Surfaceless(false)
        {
        }

        // Matches whole names in a space-separated list, so a name that is only a prefix of
        // another does not count. Looking for EGL_KHR_image in "EGL_KHR_image_base EGL_KHR_image",
        // the first hit is followed by '_' and is passed over; the search moves on 13 characters
        // and accepts the second, which has a space before it and the terminator after it. A null
        // list gives false.
        static bool HasExtension(const char* list, const char* name)
        {
            size_t n = strlen(name);
            for (const char* p = list; p && (p = strstr(p, name)); p += n)
                if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0))
                    return true;
            return false;
        }

        // Commits m_Display and m_Surfaceless only once every check has passed, so a false return
        // leaves the members untouched for InitPbuffer.
        bool InitSurfaceless()
        {
            // Asked without a display, EGL lists its client extensions, or returns null if it has
            // no such list, which HasExtension takes as not found.
            const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
            if (!HasExtension(client, "EGL_MESA_platform_surfaceless"))
                return false;
            PFNEGLGETPLATFORMDISPLAYEXTPROC get_display =
                (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
            if (!get_display)
                return false;
            EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, 0);
            EGLint major, minor;
            if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
                return false;
            const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
            // Both are needed: the first lets a context be current with no surface, the second
            // lets CreateContext pass a null config.
            if (!HasExtension(extensions, "EGL_KHR_surfaceless_context") || !HasExtension(extensions, "EGL_KHR_no_config_context"))
            {
                eglTerminate(display);
                return false;
            }
            m_Display = display;
            m_Surfaceless = true;
            return true;
        }

        // Fallback for platforms without surfaceless support. It leaves m_Surfaceless false, which
        // makes CreateContext add a pbuffer to each context.
        bool InitPbuffer()
        {
            EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
            EGLint major, minor;
            if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
                return false;
            const EGLint attributes[] = {
                EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
                EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE,
            };
            EGLint count = 0;
            // eglChooseConfig can succeed with no match at all, so the count is tested as well as
            // the result.
            if (!eglChooseConfig(display, attributes, &m_Config, 1, &count) || count < 1)
            {
                eglTerminate(display);
                return false;
            }
            m_Display = display;
            return true;
        }

        bool Init(const UIKitStandinParams& params) override
        {
            if (!InitSurfaceless() && !InitPbuffer())
            {
                fprintf(stderr, "uikit stand-in: no EGL display for GL ES 3 (error 0x%x)\n", eglGetError());
                return false;
            }
            return eglBindAPI(EGL_OPENGL_ES_API) == EGL_TRUE;
        }

        // Returns a new Context record, or null if EGL refuses the context or its pbuffer. A
        // non-null share must be a record from this same method; the new context then shares its
        // GL objects, such as textures and buffers.
        void* CreateContext(void* share) override
        {
            const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
            EGLContext share_context = share ? ((Context*)share)->m_Context : EGL_NO_CONTEXT;
            EGLConfig config = m_Surfaceless ? (EGLConfig)0 : m_Config; // EGL_NO_CONFIG_KHR
            EGLContext context = eglCreateContext(m_Display, config, share_context, attributes);
            if (context == EGL_NO_CONTEXT)
                return 0;
            EGLSurface surface = EGL_NO_SURFACE;
            if (!m_Surfaceless)
            {
                const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
                surface = eglCreatePbufferSurface(m_Display, m_Config, size);
                if (surface == EGL_NO_SURFACE)
                {
                    // The context has no record yet, so nobody else could destroy it.
                    eglDestroyContext(m_Display, context);
                    return 0;
                }
            }
            Context* c = new Context();
            c->m_Context = context;
            c->m_Surface = surface;
            c->m_LastFrame = 0;
            return c;
        }

        // The fence goes first, while there is still a context to delete it in. The record must
        // not be null.
        void DestroyContext(void* context) override
        {
            Context* c = (Context*)context;
            DeleteLastFrameFence(c);
            // EGL puts off destroying a context that is still current, so it is released here
            // first. Clearing t_Current keeps a later Present on this thread from reading the
            // deleted record.
            if (eglGetCurrentContext() == c->m_Context)
            {
                eglMakeCurrent(m_Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
                t_Current = 0;
            }
            eglDestroyContext(m_Display, c->m_Context);
            if (c->m_Surface != EGL_NO_SURFACE)
                eglDestroySurface(m_Display, c->m_Surface);
            delete c;
        }

        // Null releases whatever is current on this thread. With a surfaceless display m_Surface
        // is EGL_NO_SURFACE, which EGL accepts here thanks to the extension checked in
        // InitSurfaceless.
        bool MakeCurrent(void* context) override
        {
            Context* c = (Context*)context;
            bool made = c ? eglMakeCurrent(m_Display, c->m_Surface, c->m_Surface, c->m_Context) == EGL_TRUE
                          : eglMakeCurrent(m_Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
            // A failed call leaves the earlier context current, so t_Current must keep its value
            // too.
            if (made)
                t_Current = c;
            return made;
        }

        void* GetProcAddress(const char* name) override
        {
            return (void*)eglGetProcAddress(name);
        }

        // Queues the frame, then waits for the one before it to be drawn.
        void Present(uint32_t renderbuffer, int32_t width, int32_t height, uint32_t* present_framebuffer) override
        {
            Context* c = t_Current;
            // The fence is queued behind all of this frame's commands, so it signals once they are
            // done.
            GLsync frame = c ? glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0) : 0;
            // Sends the fence off with the frame. The wait below passes no flush flag, so it
            // relies on the previous Present having flushed the fence it waits for.
            glFlush();
            if (!c)
                return;
            // The first frame finds no fence and returns at once. The second stores its own fence
            // after waiting for the first, the third waits for the second, and so on, leaving just
            // the newest frame possibly unfinished.
            if (c->m_LastFrame)
            {
                glClientWaitSync(c->m_LastFrame, 0, UINT64_MAX);
                glDeleteSync(c->m_LastFrame);
            }
            c->m_LastFrame = frame;
        }

        void PumpEvents(std::vector<UIKitEvent>* events) override
        {
        }

        void SetTextInput(bool active) override
        {
        }

    private:
        // A fence is deleted in its context's share group: the context is
        // made current for it, unless another thread holds it, when the
        // fence goes with the group.
        void DeleteLastFrameFence(Context* c)
        {
            if (!c->m_LastFrame)
                return;
            // What was current is saved so that the caller's context and surfaces can be put back.
            // t_Current needs no change, as the switch is undone before returning.
            EGLContext context = eglGetCurrentContext();
            EGLSurface draw = eglGetCurrentSurface(EGL_DRAW);
            EGLSurface read = eglGetCurrentSurface(EGL_READ);
            if (context == c->m_Context || eglMakeCurrent(m_Display, c->m_Surface, c->m_Surface, c->m_Context))
            {
                glDeleteSync(c->m_LastFrame);
                if (context != c->m_Context)
                    eglMakeCurrent(m_Display, draw, read, context);
            }
            c->m_LastFrame = 0;
        }

        // EGL keeps a current context per thread, and this mirrors it as a record, since EGL's own
        // handle would not lead to the fence.
        static thread_local Context* t_Current;

        EGLDisplay m_Display;
        // Set by InitPbuffer alone; stays null on a surfaceless display.
        EGLConfig  m_Config;
        bool       m_Surfaceless;
    };

    thread_local HeadlessBackend::Context* HeadlessBackend::t_Current = 0;

    // The caller owns the returned object, which has no display until Init is called.
    Backend* NewHeadlessBackend()
    {
        return new HeadlessBackend();
    }
}
