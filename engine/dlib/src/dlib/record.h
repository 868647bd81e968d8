#ifndef DM_RECORD_H
#define DM_RECORD_H

#include <stdint.h>

// Frame recorder interface. Recording is unavailable in this system: a
// recorder can never be created.
namespace dmRecord
{
    typedef struct Recorder* HRecorder;

    enum Result : int32_t
    {
        RESULT_OK                   = 0,
        RESULT_RECORD_NOT_SUPPORTED = -3,
    };

    enum BufferFormat
    {
        BUFFER_FORMAT_BGRA = 0,
    };

    struct NewParams
    {
        uint32_t    m_Width;
        uint32_t    m_Height;
        const char* m_Filename;
        uint32_t    m_Fps;

        NewParams();
    };

    const char* ResultToString(Result result);

    // RESULT_RECORD_NOT_SUPPORTED; *recorder is set to null.
    Result New(const NewParams* params, HRecorder* recorder);
    Result Delete(HRecorder recorder);
    // RESULT_RECORD_NOT_SUPPORTED.
    Result RecordFrame(HRecorder recorder, const void* frame_buffer, uint32_t frame_buffer_size, BufferFormat format);
}

#endif
