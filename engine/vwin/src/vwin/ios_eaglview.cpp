// The two concrete engine views: the OpenGL ES 3 view with its framebuffer
// and contexts, and the Metal-layer view that only tracks its drawable size.

#define DLIB_LOG_DOMAIN "VWIN"
#include "dlib/dm_assert.h"
#include "dlib/log.h"

#include "vwin/vwin_ios.h"

#include <GLES3/gl3.h>
#include <math.h>
#include <stdio.h>

// The two contexts are strong references that outlive a view, so a recreated view can take them
// over. The two view pointers below are not retained, and each view's destructor clears its own.
EAGLContext* g_glContext = 0;
EAGLContext* g_glAuxContext = 0;
EAGLView*    g_EAGLView = 0;
MetalView*   g_MetalView = 0;

// The loop form makes the macro a single statement, usable in an unbraced if. glGetError also
// reports errors from earlier calls, so a failure here may stem from any GL call since the last
// check.
#define CHECK_GL_ERROR                          \
    do {                                        \
        GLenum error = glGetError();            \
        if (error != GL_NO_ERROR)               \
        {                                       \
            printf("gl error %d\n", error);     \
            dmAssert(error == GL_NO_ERROR);     \
        }                                       \
    } while (0)

// Falls back to the main screen as long as there is no application window.
static CGFloat ApplicationScreenScale()
{
    return g_ApplicationWindow ? g_ApplicationWindow->Screen()->Scale() : UIScreen::MainScreen()->Scale();
}

// -- EAGLView --

BaseView* EAGLView::CreateView(CGRect frame, bool recreate)
{
    // Each local owns one reference, from Retain or from the init call, and gives it up at the end
    // of the function.
    EAGLContext* context = 0;
    EAGLContext* aux_context = 0;
    if (recreate && g_glContext)
    {
        // Reusing the contexts keeps the GL objects created in them alive across the change of
        // view.
        context = (EAGLContext*)g_glContext->Retain();
        aux_context = g_glAuxContext ? (EAGLContext*)g_glAuxContext->Retain() : 0;
    }
    else
    {
        context = EAGLContext::InitWithAPI(kEAGLRenderingAPIOpenGLES3);
        // A context that cannot be made current is dropped. The view is still created, but without
        // a framebuffer, and SwapBuffers then does nothing.
        if (context && !EAGLContext::SetCurrentContext(context))
        {
            context->Release();
            context = 0;
        }
        // The share group lets both contexts use the same textures and buffers.
        if (context)
            aux_context = EAGLContext::InitWithAPISharegroup(context->API(), context->Sharegroup());
    }
    objc_storeStrong(&g_glContext, context);
    objc_storeStrong(&g_glAuxContext, aux_context);

    EAGLView* view = new EAGLView();
    view->InitWithFrame(frame);
    // Must be set before CreateFramebuffer, which gives up without m_Context.
    objc_storeStrong(&view->m_Context, context);
    objc_storeStrong(&view->m_AuxContext, aux_context);
    CGFloat scale = ApplicationScreenScale();
    // The scale has to be set before the framebuffer is created, because the drawable's pixel size
    // follows from it: 100 points at scale 3 give 300 pixels.
    view->SetContentScaleFactor(scale);
    view->Layer()->SetContentsScale(scale);
    view->CreateFramebuffer();
    g_EAGLView = view;

    if (context)
        context->Release();
    if (aux_context)
        aux_context->Release();
    return view;
}

EAGLView::~EAGLView()
{
    TeardownView();
    // If a newer view has already taken the pointer, destroying the old one must leave it alone.
    if (g_EAGLView == this)
        g_EAGLView = 0;
}

// SetupView and the framebuffer code cast Layer() to this type without a check, so the two must
// change together.
CALayer* EAGLView::MakeLayer() const
{
    return new CAEAGLLayer();
}

void EAGLView::SetupView()
{
    // Zero means "no object" to DestroyFramebuffer and LayoutSubviews.
    m_ViewRenderbuffer = 0;
    m_ViewFramebuffer = 0;
    m_DepthStencilRenderbuffer = 0;
    CAEAGLLayer* layer = (CAEAGLLayer*)Layer();
    layer->SetOpaque(true);
    // The first argument turns off retained backing, so the contents need not survive a present
    // and each frame has to be drawn in full.
    layer->SetDrawableProperties(false, kEAGLColorFormatRGBA8);
}

void EAGLView::SetCurrentContext()
{
    EAGLContext::SetCurrentContext(m_Context);
}

bool EAGLView::CreateFramebuffer()
{
    // Without a context there is nothing to draw into.
    if (!m_Context)
        return false;
    SetCurrentContext();
    glGenFramebuffers(1, &m_ViewFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_ViewFramebuffer);
    glGenRenderbuffers(1, &m_ViewRenderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, m_ViewRenderbuffer);
    // The colour storage comes from the layer, not from glRenderbufferStorage, which is what
    // allows it to be presented. Its size is therefore read back below and reused for the depth
    // and stencil storage.
    m_Context->RenderbufferStorageFromDrawable(GL_RENDERBUFFER, (CAEAGLLayer*)Layer());
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_ViewRenderbuffer);

    GLint width = 0, height = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    m_BackingWidth = width;
    m_BackingHeight = height;
    // Called on every creation without comparing sizes. LayoutSubviews avoids needless calls by
    // recreating only when the size differs.
    if (_vwinWin.windowSizeCallback)
        _vwinWin.windowSizeCallback(m_BackingWidth, m_BackingHeight);

    glGenRenderbuffers(1, &m_DepthStencilRenderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, m_DepthStencilRenderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, m_BackingWidth, m_BackingHeight);
    // One packed buffer serves as both depth and stencil attachment.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_DepthStencilRenderbuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_DepthStencilRenderbuffer);

    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
    {
        // The object names are kept on this path, so a later DestroyFramebuffer still frees them.
        dmLogError("failed to make complete framebuffer object %x", status);
        return false;
    }
    CHECK_GL_ERROR;
    return true;
}

// Needs m_Context to be current. A second call returns at once, because the framebuffer name is
// zeroed.
void EAGLView::DestroyFramebuffer()
{
    if (!m_ViewFramebuffer)
        return;
    glBindRenderbuffer(GL_RENDERBUFFER, m_ViewRenderbuffer);
    // Detaches the layer's storage from the renderbuffer before the renderbuffer is deleted.
    m_Context->RenderbufferStorageFromDrawable(GL_RENDERBUFFER, 0);
    CHECK_GL_ERROR;
    glDeleteFramebuffers(1, &m_ViewFramebuffer);
    m_ViewFramebuffer = 0;
    CHECK_GL_ERROR;
    glDeleteRenderbuffers(1, &m_ViewRenderbuffer);
    m_ViewRenderbuffer = 0;
    CHECK_GL_ERROR;
    if (m_DepthStencilRenderbuffer)
    {
        glDeleteRenderbuffers(1, &m_DepthStencilRenderbuffer);
        m_DepthStencilRenderbuffer = 0;
        CHECK_GL_ERROR;
    }
}

void EAGLView::LayoutSubviews()
{
    SetCurrentContext();
    // A layout that keeps the drawable's size keeps its storage.
    CAEAGLLayer* layer = (CAEAGLLayer*)Layer();
    const CGRect bounds = layer->Bounds();
    // Rounded to whole pixels for comparison with the stored size: 320.5 points at scale 3 are
    // 961.5, which becomes 962.
    const long width = lround(bounds.size.width * layer->ContentsScale());
    const long height = lround(bounds.size.height * layer->ContentsScale());
    GLint stored_width = 0, stored_height = 0;
    if (m_ViewRenderbuffer)
    {
        glBindRenderbuffer(GL_RENDERBUFFER, m_ViewRenderbuffer);
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &stored_width);
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &stored_height);
    }
    if (!m_ViewFramebuffer || width != stored_width || height != stored_height)
    {
        DestroyFramebuffer();
        CreateFramebuffer();
    }
    SwapBuffers();
}

// Does not make the context current itself, so the caller must have done so.
void EAGLView::SwapBuffers()
{
    if (_vwinWin.iconified || !m_Context)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, m_ViewFramebuffer);
    const GLenum discards[] = {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT};
    // Depth and stencil are not needed once the frame is drawn, and dropping them spares the GPU
    // writing them to memory. Colour is left out because it is about to be presented.
    glInvalidateFramebuffer(GL_FRAMEBUFFER, 2, discards);
    glBindRenderbuffer(GL_RENDERBUFFER, m_ViewRenderbuffer);
    m_Context->PresentRenderbuffer(GL_RENDERBUFFER);
}

void EAGLView::TeardownView()
{
    if (m_Context)
    {
        // The GL objects can be deleted only while their context is current, so this comes before
        // the references are released. With m_Context cleared, a repeated call skips the GL part.
        SetCurrentContext();
        DestroyFramebuffer();
        EAGLContext::SetCurrentContext(0);
    }
    objc_storeStrong(&m_AuxContext, (EAGLContext*)0);
    objc_storeStrong(&m_Context, (EAGLContext*)0);
}

// -- MetalView --

BaseView* MetalView::CreateView(CGRect frame, bool recreate)
{
    // The recreate flag has no effect here, as this view has no contexts to carry over.
    MetalView* view = new MetalView();
    view->InitWithFrame(frame);
    CGFloat scale = ApplicationScreenScale();
    view->SetContentScaleFactor(scale);
    view->Layer()->SetContentsScale(scale);
    g_MetalView = view;
    return view;
}

MetalView::~MetalView()
{
    if (g_MetalView == this)
        g_MetalView = 0;
}

CALayer* MetalView::MakeLayer() const
{
    return new CAMetalLayer();
}

void MetalView::LayoutSubviews()
{
    UIView::LayoutSubviews();
    UpdateWindowSize(this, true);
}

// Computes the size in pixels from the view, or from the application window if the view is null or
// has empty bounds. For example, 390 x 844 points at scale 3 give 1170 x 2532.
void UpdateWindowSize(BaseView* view, bool notify)
{
    CGSize size = {0, 0};
    CGFloat scale = 0;
    if (view)
    {
        size = view->Bounds().size;
        scale = view->ContentScaleFactor();
    }
    if (size.width <= 0 || size.height <= 0)
    {
        if (!g_ApplicationWindow)
            return;
        size = g_ApplicationWindow->Bounds().size;
        scale = g_ApplicationWindow->Screen()->Scale();
    }
    int width = (int)(scale * size.width + 0.5);
    int height = (int)(scale * size.height + 0.5);
    // An empty result leaves the last known size in place and notifies nobody.
    if (width <= 0 || height <= 0)
        return;
    if (view)
    {
        view->SetBackingSize(width, height);
        // Only a Metal layer takes a drawable size. For a view with another layer, just the
        // backing size is set.
        if (CAMetalLayer* layer = dynamic_cast<CAMetalLayer*>(view->Layer()))
            layer->SetDrawableSize(CGSize{scale * size.width, scale * size.height});
    }
    // Compared before the stored size is overwritten, so a layout that keeps the size does not
    // trigger the callback.
    bool changed = width != _vwinWin.width || height != _vwinWin.height;
    _vwinWin.width = width;
    _vwinWin.height = height;
    if (notify && changed && _vwinWin.windowSizeCallback)
        _vwinWin.windowSizeCallback(width, height);
}
