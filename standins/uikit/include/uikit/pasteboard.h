#ifndef UIKIT_PASTEBOARD_H
#define UIKIT_PASTEBOARD_H

// The general pasteboard (UIPasteboard.generalPasteboard). With the desktop
// back end (SDL video running) it is the desktop's clipboard; otherwise a
// text held in this process. Thread-safe.
namespace UIKit
{
    void PasteboardSetPersistent(bool persistent);
    bool PasteboardIsPersistent();

    // Replaces the pasteboard's text (copied).
    void PasteboardSetString(const char* text);

    // A copy of the pasteboard's text the caller frees with free(); null
    // when it holds no text.
    char* PasteboardCopyString();
}

#endif
