#ifndef DM_DLIB_H
#define DM_DLIB_H

// Library-wide debug-mode flag.
namespace dLib
{
    void SetDebugMode(bool debug_mode);
    bool IsDebugMode();
}

#endif
