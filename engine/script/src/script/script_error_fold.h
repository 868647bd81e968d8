#ifndef DM_SCRIPT_ERROR_FOLD_H
#define DM_SCRIPT_ERROR_FOLD_H

// Folds repeated script errors in the log, so that an error raised every
// frame is read once: the first of a kind is logged in full; the same
// error (text and traceback) again within a second of its last occurrence
// is only counted, and the count is logged once a second as "the same error
// N more times: TEXT". Main thread only; times are monotonic microseconds.

#include <stdint.h>

namespace dmScript
{
    // True when the error is to be logged in full, false when it was
    // counted. Logs the counts that are due first.
    bool FoldError(const char* error, const char* traceback, uint64_t now);

    // Logs the counts that are due (once a second per error).
    void LogFoldedErrors(uint64_t now);

    // Logs every count still held and forgets every error.
    void FlushFoldedErrors();
}

#endif
