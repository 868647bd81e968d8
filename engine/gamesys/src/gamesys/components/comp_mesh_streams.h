#ifndef DM_GAMESYS_COMP_MESH_STREAMS_H
#define DM_GAMESYS_COMP_MESH_STREAMS_H

// Moving a copy of a buffer's position or normal stream into world space.

#include <stdint.h>

#include "dlib/buffer.h"
#include "dlib/vmath.h"

namespace dmGameSystem
{
    // Transforms stream name_hash of the buffer, read from source (the
    // buffer's bytes), into destination (a copy of them) at the same
    // offsets: as points (w 1) or directions (w 0). Streams of 2 or 3
    // components of 8, 16 or 32-bit integers or floats; others are logged
    // and left as copied.
    void FillAndApplyStream(dmBuffer::HBuffer buffer, bool is_point, const dmVMath::Matrix4& matrix, HashValue64 name_hash,
                            const uint8_t* source, uint8_t* destination);
}

#endif
