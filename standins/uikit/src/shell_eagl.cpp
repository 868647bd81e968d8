// The GL ES contexts of the shell and the current context per thread.

#include "uikit/shell_uikit.h"
#include "shell_backend.h"

#include <GLES3/gl3.h>
#include <algorithm>
#include <math.h>

// Creates GL ES contexts through the shell's backend, remembers which one each thread has current,
// and hands renderbuffers to the backend for storage and presenting. The contexts of a sharegroup
// list their backend handles in it, and a new context shares with the handle at the front. A
// caller makes a context current, gives a renderbuffer its storage from a layer, draws and then
// presents; presenting fails on a context that is not the calling thread's current one.
static thread_local EAGLContext* t_CurrentContext = 0;

EAGLContext::EAGLContext()
: m_API(kEAGLRenderingAPIOpenGLES3), m_Sharegroup(0), m_Backend(0), m_PresentFramebuffer(0)
{
}

EAGLContext::~EAGLContext()
{
    dmUIKitStandin::Backend* backend = dmUIKitStandin::GetBackend();
    if (m_Backend && backend)
        backend->DestroyContext(m_Backend);
    if (m_Sharegroup)
    {
        std::vector<void*>& members = m_Sharegroup->m_Members;
        // The handle is only compared here, so it does not matter that the backend has destroyed
        // it. Leaving it listed would let a later context of the group try to share with it.
        std::vector<void*>::iterator it = std::find(members.begin(), members.end(), m_Backend);
        if (it != members.end())
            members.erase(it);
        m_Sharegroup->Release();
    }
}

EAGLContext* EAGLContext::InitWithAPI(EAGLRenderingAPI api)
{
    return InitWithAPISharegroup(api, 0);
}

EAGLContext* EAGLContext::InitWithAPISharegroup(EAGLRenderingAPI api, EAGLSharegroup* sharegroup)
{
    dmUIKitStandin::Backend* backend = dmUIKitStandin::GetBackend();
    if (!backend || (api != kEAGLRenderingAPIOpenGLES2 && api != kEAGLRenderingAPIOpenGLES3))
        return 0;
    EAGLContext* context = new EAGLContext();
    context->m_API = api;
    if (sharegroup)
        sharegroup->Retain();
    else
        sharegroup = new EAGLSharegroup();
    context->m_Sharegroup = sharegroup;
    // The first context of a group has nothing to share with and passes null.
    void* share = sharegroup->m_Members.empty() ? 0 : sharegroup->m_Members.front();
    context->m_Backend = backend->CreateContext(share);
    if (!context->m_Backend)
    {
        // The destructor gives back the sharegroup; the null handle was never listed, so nothing
        // is erased.
        context->Release();
        return 0;
    }
    sharegroup->m_Members.push_back(context->m_Backend);
    return context;
}

bool EAGLContext::SetCurrentContext(EAGLContext* context)
{
    dmUIKitStandin::Backend* backend = dmUIKitStandin::GetBackend();
    if (!backend)
        return false;
    // The backend switches first: if it fails, the thread's record still names the old context. A
    // null context asks the backend for none.
    if (!backend->MakeCurrent(context ? context->m_Backend : 0))
        return false;
    // The thread keeps its current context alive.
    objc_storeStrong(&t_CurrentContext, context);
    return true;
}

EAGLContext* EAGLContext::CurrentContext()
{
    return t_CurrentContext;
}

bool EAGLContext::RenderbufferStorageFromDrawable(uint32_t target, CAEAGLLayer* layer)
{
    GLsizei width = 0, height = 0;
    if (layer)
    {
        CGRect bounds = layer->Bounds();
        // Bounds are in points and storage is in pixels: 33.3 points at scale 3 give 99.9, rounded
        // to 100.
        width = (GLsizei)lround(bounds.size.width * layer->ContentsScale());
        height = (GLsizei)lround(bounds.size.height * layer->ContentsScale());
    }
    // Drains errors of earlier calls, which StoreDrawable's check would otherwise take for a
    // failed allocation.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    dmUIKitStandin::Backend* backend = dmUIKitStandin::GetBackend();
    // Without a layer the size is 0 by 0 and success depends on the backend alone; with a layer an
    // empty size is reported as failure.
    return backend && backend->StoreDrawable(target, width, height, !layer || layer->RetainedBacking()) &&
           (!layer || (width > 0 && height > 0));
}

bool dmUIKitStandin::Backend::StoreDrawable(uint32_t target, int32_t width, int32_t height, bool retained)
{
    glRenderbufferStorage(target, GL_RGBA8, width, height);
    return glGetError() == GL_NO_ERROR;
}

bool EAGLContext::PresentRenderbuffer(uint32_t target)
{
    dmUIKitStandin::Backend* backend = dmUIKitStandin::GetBackend();
    if (!backend || t_CurrentContext != this)
        return false;
    GLint renderbuffer = 0, width = 0, height = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
    if (!renderbuffer)
        return false;
    glGetRenderbufferParameteriv(target, GL_RENDERBUFFER_WIDTH, &width);
    glGetRenderbufferParameteriv(target, GL_RENDERBUFFER_HEIGHT, &height);
    // The framebuffer name is kept in the context because GL does not share framebuffers between
    // contexts.
    backend->Present((uint32_t)renderbuffer, width, height, &m_PresentFramebuffer);
    dmUIKitStandin::CountPresent();
    return true;
}
