// GL version and extension queries of the window layer. Main thread.

#include "vwin/vwin_internal.h"

#include <GLES3/gl3.h>
#include <string.h>

#ifndef GL_CONTEXT_FLAGS
// Reads the version of the current context into _vwinWin, and the later checks branch on it: flags
// from 3.0, profile from 3.2, and extensions by index from 3.0 when GetStringi is loaded.
// _vwinRefreshContextParams therefore has to run before vwinExtensionSupported can pick the right
// branch. The enums are defined here in case the GL header lacks them.
#define GL_CONTEXT_FLAGS 0x821E
#endif
#ifndef GL_CONTEXT_PROFILE_MASK
#define GL_CONTEXT_PROFILE_MASK 0x9126
#endif
#define VWIN_CONTEXT_FLAG_FORWARD_COMPATIBLE 0x1
#define VWIN_CONTEXT_CORE_PROFILE_BIT 0x1
#define VWIN_CONTEXT_COMPATIBILITY_PROFILE_BIT 0x2

static void DrainErrors()
{
    while (glGetError() != GL_NO_ERROR)
    {
    }
}

// Leaves the cursor on the first character that is not a digit; with no digit at all it returns 0
// and does not move.
static int ParseNumber(const char** cursor)
{
    int value = 0;
    while (**cursor >= '0' && **cursor <= '9')
    {
        value = value * 10 + (**cursor - '0');
        ++*cursor;
    }
    return value;
}

// The outputs are zeroed first, so a null or short string still sets all three. "OpenGL ES 3.0 x"
// skips 10 characters and gives 3, 0, 0.
void _vwinParseGLVersion(const char* version, int* major, int* minor, int* revision)
{
    *major = *minor = *revision = 0;
    if (!version)
        return;
    if (strstr(version, "OpenGL ES "))
        version += 10;
    *major = ParseNumber(&version);
    if (*version != '.')
        return;
    ++version;
    *minor = ParseNumber(&version);
    if (*version != '.')
        return;
    ++version;
    *revision = ParseNumber(&version);
}

void _vwinRefreshContextParams(void)
{
    // Errors left by earlier calls would make the version queries below look failed.
    DrainErrors();
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (glGetError() == GL_NO_ERROR)
    {
        _vwinWin.glMajor = major;
        _vwinWin.glMinor = minor;
        _vwinWin.glRevision = 0;
    }
    else
    {
        // Contexts before 3.0 reject the integer queries, so the version string is parsed instead.
        DrainErrors();
        _vwinParseGLVersion((const char*)glGetString(GL_VERSION), &_vwinWin.glMajor, &_vwinWin.glMinor, &_vwinWin.glRevision);
    }

    _vwinWin.glForward = 0;
    _vwinWin.glProfile = 0;
    if (_vwinWin.glMajor >= 3)
    {
        GLint flags = 0;
        glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
        if (flags & VWIN_CONTEXT_FLAG_FORWARD_COMPATIBLE)
            _vwinWin.glForward = 1;
    }
    if (_vwinWin.glMajor > 3 || (_vwinWin.glMajor == 3 && _vwinWin.glMinor > 1))
    {
        GLint mask = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        if (mask & VWIN_CONTEXT_CORE_PROFILE_BIT)
            _vwinWin.glProfile = VWIN_OPENGL_CORE_PROFILE;
        else if (mask & VWIN_CONTEXT_COMPATIBILITY_PROFILE_BIT)
            _vwinWin.glProfile = VWIN_OPENGL_COMPAT_PROFILE;
    }
    // A context that rejects the flag or profile query leaves the zero default and an error, which
    // must not reach later callers.
    DrainErrors();
}

// Matches whole words only: for GL_EXT_a in "GL_EXT_ab GL_EXT_a" the hit at 0 is followed by b, so
// the search resumes at 8 and accepts the hit at 10. The name must not be empty, since the search
// advances by its length.
int _vwinStringInExtensionString(const char* name, const char* extensions)
{
    if (!extensions)
        return 0;
    size_t length = strlen(name);
    for (const char* start = extensions;; start += length)
    {
        const char* where = strstr(start, name);
        if (!where)
            return 0;
        const char* end = where + length;
        if ((where == extensions || where[-1] == ' ') && (*end == ' ' || *end == 0))
            return 1;
        start = where;
    }
}

int vwinExtensionSupported(const char* name)
{
    // A name with a space could match across two neighbouring entries of the extension string.
    if (!_vwinInitialized || !_vwinWin.opened || !name || !*name || strchr(name, ' '))
        return 0;
    if (_vwinWin.glMajor >= 3 && _vwinWin.GetStringi)
    {
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i)
        {
            const char* extension = (const char*)_vwinWin.GetStringi(GL_EXTENSIONS, (GLuint)i);
            if (extension && strcmp(extension, name) == 0)
                return 1;
        }
    }
    else if (_vwinStringInExtensionString(name, (const char*)glGetString(GL_EXTENSIONS)))
    {
        return 1;
    }
    return _vwinPlatformExtensionSupported(name);
}
