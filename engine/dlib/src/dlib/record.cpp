// The frame recorder's interface (no encoder in this build). Main thread.

#include "record.h"
#include "dlib/enum_names.h"

namespace dmRecord
{
    // Answers the recorder calls without recording: New and RecordFrame report that it is
    // unsupported, while Delete succeeds. The parameters start empty, at 30 frames per second.
    NewParams::NewParams()
    : m_Width(0), m_Height(0), m_Filename(0x0), m_Fps(30)
    {
    }

    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(RESULT_OK),
        DM_ENUM_NAME(RESULT_RECORD_NOT_SUPPORTED),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNKNOWN");
    }

    Result New(const NewParams* params, HRecorder* recorder)
    {
        *recorder = 0x0;
        return RESULT_RECORD_NOT_SUPPORTED;
    }

    Result Delete(HRecorder recorder)
    {
        // Succeeds for the null handle that New leaves, so clean-up needs no special case.
        return RESULT_OK;
    }

    Result RecordFrame(HRecorder recorder, const void* frame_buffer, uint32_t frame_buffer_size, BufferFormat format)
    {
        return RESULT_RECORD_NOT_SUPPORTED;
    }
}
