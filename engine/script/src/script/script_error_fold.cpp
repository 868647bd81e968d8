// The folding of repeated script errors (script_error_fold.h): a few recent
// errors, each with the time it last occurred and the repeats not yet said.

#define DLIB_LOG_DOMAIN "SCRIPT"

#include "script/script_error_fold.h"

#include <string.h>

#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "dlib/log.h"

namespace dmScript
{
    // Microseconds. It bounds both the gap within which a repeat folds and the time between two
    // count lines of one error.
    static const uint64_t FOLD_PERIOD = 1000000;
    // Errors told apart at once; a further one replaces the least recent.
    static const uint32_t MAX_FOLDED_ERRORS = 8;

    struct FoldedError
    {
        HashValue64 m_Key; // error text and traceback
        uint64_t m_Last;   // last occurrence
        uint64_t m_Said;   // start of the count's period
        uint32_t m_Count;  // repeats not yet said
        bool m_Used;
        char m_Text[256];
    };

    static FoldedError g_Folded[MAX_FOLDED_ERRORS];

    static void SayCount(FoldedError* folded, uint64_t now)
    {
        if (folded->m_Count > 0)
            dmLogError("the same error %u more time%s: %s", folded->m_Count, folded->m_Count == 1 ? "" : "s", folded->m_Text);
        folded->m_Count = 0;
        folded->m_Said = now;
    }

    static HashValue64 Key(const char* error, const char* traceback)
    {
        HashState64 state;
        dmHashInit64(&state, false);
        // The + 1 hashes the terminating zero as a separator, so "ab" with "c" and "a" with "bc"
        // give different input.
        dmHashUpdateBuffer64(&state, error, (uint32_t)strlen(error) + 1);
        dmHashUpdateBuffer64(&state, traceback, (uint32_t)strlen(traceback));
        return dmHashFinal64(&state);
    }

    void LogFoldedErrors(uint64_t now)
    {
        for (FoldedError& folded : g_Folded)
        {
            // An error logged at 0 and repeated at 400000 and 800000 is reported as 2 more times
            // by a call at 1000000.
            if (folded.m_Used && folded.m_Count > 0 && now - folded.m_Said >= FOLD_PERIOD)
                SayCount(&folded, now);
        }
    }

    bool FoldError(const char* error, const char* traceback, uint64_t now)
    {
        LogFoldedErrors(now);
        HashValue64 key = Key(error, traceback);
        FoldedError* slot = &g_Folded[0];
        for (FoldedError& folded : g_Folded)
        {
            if (folded.m_Used && folded.m_Key == key)
            {
                // The gap runs from the last occurrence, not the first, so an error raised every
                // frame stays folded however long it lasts.
                if (now - folded.m_Last < FOLD_PERIOD)
                {
                    folded.m_Count++;
                    folded.m_Last = now;
                    return false;
                }
                slot = &folded;
                break;
            }
            // An unused slot wins over a used one, else the oldest m_Last does. The search goes on
            // after a free slot, as the key may sit further along.
            if (!folded.m_Used || (slot->m_Used && folded.m_Last < slot->m_Last))
                slot = &folded;
        }
        // Logs what the slot still counts before its text is overwritten, whether the error is
        // replaced or returns after a pause.
        if (slot->m_Used)
            SayCount(slot, now);
        slot->m_Used = true;
        slot->m_Key = key;
        slot->m_Last = now;
        slot->m_Said = now;
        slot->m_Count = 0;
        dmStrlCpy(slot->m_Text, error, sizeof(slot->m_Text));
        return true;
    }

    void FlushFoldedErrors()
    {
        for (FoldedError& folded : g_Folded)
        {
            // The time 0 is never read, since FoldError sets m_Said anew when it fills a slot.
            if (folded.m_Used)
                SayCount(&folded, 0);
            folded.m_Used = false;
        }
    }
}
