// Stream values written into mesh buffers. Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_mesh_streams.h"

#include <math.h>
#include <string.h>

#include <limits>
#include <type_traits>

#include "dlib/hash.h"
#include "dlib/log.h"

namespace dmGameSystem
{
    using namespace dmVMath;

    // The value is copied out with memcpy because a stream may begin at a byte offset that is not
    // aligned for T. A 32-bit integer beyond 24 significant bits is rounded when it becomes a
    // float.
    template <typename T>
    static float Read(const uint8_t* p)
    {
        T v;
        memcpy(&v, p, sizeof(T));
        return (float)v;
    }

    // Toward zero, held to the type's range.
    template <typename T>
    static void Write(uint8_t* p, float f)
    {
        T v;
        if (std::is_floating_point<T>::value)
            v = (T)f;
        else
        {
            // The limits are held in double because the largest 32-bit integers have no exact
            // float form: 2147483647 would round up to 2147483648, which is out of range for the
            // cast. NaN becomes 0. For uint8_t, 300.7 is cut to 300 and stored as 255, while -3.2
            // is stored as 0.
            const double lo = (double)std::numeric_limits<T>::min(), hi = (double)std::numeric_limits<T>::max();
            const double d = f != f ? 0.0 : trunc((double)f);
            v = (T)(d < lo ? lo : d > hi ? hi : d);
        }
        memcpy(p, &v, sizeof(T));
    }

    template <typename T>
    static void Apply(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t components, uint32_t stride, const Matrix4& m, float w)
    {
        // Stride counts values of T, not bytes: a float stream with stride 8 moves 32 bytes per
        // vertex. Bytes between the written components keep what the destination already held.
        const uint32_t step = stride * sizeof(T);
        for (uint32_t i = 0; i < count; ++i, src += step, dst += step)
        {
            const float z = components == 3 ? Read<T>(src + 2 * sizeof(T)) : 0.0f;
            // The whole vertex is read before its first component is written. With w 0 the
            // matrix's translation drops out, so directions are only rotated and scaled.
            const Vector4 p = m * Vector4(Read<T>(src), Read<T>(src + sizeof(T)), z, w);
            Write<T>(dst, p.getX());
            Write<T>(dst + sizeof(T), p.getY());
            if (components == 3)
                Write<T>(dst + 2 * sizeof(T), p.getZ());
        }
    }

    void FillAndApplyStream(dmBuffer::HBuffer buffer, bool is_point, const Matrix4& matrix, HashValue64 name_hash, const uint8_t* source,
                            uint8_t* destination)
    {
        void* data = 0;
        uint32_t count = 0, components = 0, stride = 0;
        dmBuffer::Result r = dmBuffer::GetStream(buffer, name_hash, &data, &count, &components, &stride);
        dmBuffer::ValueType type = dmBuffer::VALUE_TYPE_FLOAT32;
        // Starts from the component count GetStream gave and overwrites it along with the type;
        // either call failing ends in the same error below.
        if (r == dmBuffer::RESULT_OK)
            r = dmBuffer::GetStreamType(buffer, name_hash, &type, &components);
        if (r != dmBuffer::RESULT_OK)
        {
            dmLogError("Could not get stream %s from buffer when rendering mesh in world space (%d).", dmHashReverseSafe64(name_hash), (int)r);
            return;
        }
        if (components != 2 && components != 3)
        {
            dmLogError("Rendering mesh components in world space is only supported for streams with 3 or 2 components, %s has %d components.",
                       dmHashReverseSafe64(name_hash), (int)components);
            return;
        }
        void* bytes = 0;
        uint32_t size = 0;
        dmBuffer::GetBytes(buffer, &bytes, &size);
        // GetStream points into the buffer's own memory, while the work is done on two other
        // blocks with the same layout. Only the distance from the buffer's start carries over: a
        // stream 12 bytes in is found at source + 12 and destination + 12.
        const size_t offset = (const uint8_t*)data - (const uint8_t*)bytes;
        const uint8_t* src = source + offset;
        uint8_t* dst = destination + offset;
        const float w = is_point ? 1.0f : 0.0f;
        switch (type)
        {
        case dmBuffer::VALUE_TYPE_UINT8: Apply<uint8_t>(src, dst, count, components, stride, matrix, w); break;
        case dmBuffer::VALUE_TYPE_UINT16: Apply<uint16_t>(src, dst, count, components, stride, matrix, w); break;
        case dmBuffer::VALUE_TYPE_UINT32: Apply<uint32_t>(src, dst, count, components, stride, matrix, w); break;
        case dmBuffer::VALUE_TYPE_INT8: Apply<int8_t>(src, dst, count, components, stride, matrix, w); break;
        case dmBuffer::VALUE_TYPE_INT16: Apply<int16_t>(src, dst, count, components, stride, matrix, w); break;
        case dmBuffer::VALUE_TYPE_INT32: Apply<int32_t>(src, dst, count, components, stride, matrix, w); break;
        case dmBuffer::VALUE_TYPE_FLOAT32: Apply<float>(src, dst, count, components, stride, matrix, w); break;
        default:
            dmLogError("Stream type (%d) for %s is not supported.", (int)type, dmHashReverseSafe64(name_hash));
            break;
        }
    }
}
