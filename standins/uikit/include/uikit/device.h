#ifndef UIKIT_DEVICE_H
#define UIKIT_DEVICE_H

#include <stddef.h>

// The current device (UIDevice.currentDevice): operating-system version and
// the identifier for the vendor.
namespace UIKit
{
    // Text length of an identifier: 8-4-4-4-12 uppercase hexadecimal digits.
    const size_t UUID_TEXT_LENGTH = 36;

    // The operating-system version text: the host's kernel release unless a
    // test has set another text.
    const char* DeviceSystemVersion();

    // Replaces the version text (copied); null goes back to the host's.
    void SetDeviceSystemVersion(const char* version);

    // The platform's version test: the version text read as up to three
    // dot-separated numbers (missing ones are 0) compared with the given.
    bool DeviceSystemVersionAtLeast(int major, int minor, int patch);

    // The user-interface idiom (0 phone, 1 pad); phone unless set.
    enum Idiom
    {
        IDIOM_PHONE = 0,
        IDIOM_PAD   = 1,
    };
    Idiom DeviceUserInterfaceIdiom();
    void SetDeviceUserInterfaceIdiom(Idiom idiom);

    // The identifier for the vendor as UUID text (UUID_TEXT_LENGTH + 1 bytes
    // with the NUL). Made once and kept in the file "identifier_for_vendor"
    // of the stand-in's folder in the user's data folder ($XDG_DATA_HOME, or
    // $HOME/.local/share), so every later call, in this process or another,
    // gives the same text. False, and the buffer empty, when there is no
    // such folder or it cannot be written (the device has no identifier yet).
    bool DeviceIdentifierForVendor(char* buffer, size_t buffer_size);
}

#endif
