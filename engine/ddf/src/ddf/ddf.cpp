// Scalar sizes and result names of the data-definition runtime. Any thread.

#include "ddf.h"

#include "dlib/dm_assert.h"
#include "dlib/enum_names.h"

namespace dmDDF
{
    // Sizes are those of the record slot, not of the wire: an int32 takes 4 bytes here however
    // many varint bytes carried it. Texts, blobs, messages and groups reach the default case,
    // which asserts and gives 0.
    uint32_t ScalarTypeSize(uint32_t type)
    {
        switch (type)
        {
        case TYPE_DOUBLE:   return 8;
        case TYPE_FLOAT:    return 4;
        case TYPE_INT64:    return 8;
        case TYPE_UINT64:   return 8;
        case TYPE_INT32:    return 4;
        case TYPE_FIXED64:  return 8;
        case TYPE_FIXED32:  return 4;
        case TYPE_BOOL:     return 1;
        case TYPE_UINT32:   return 4;
        case TYPE_ENUM:     return 4;
        case TYPE_SFIXED32: return 4;
        case TYPE_SFIXED64: return 8;
        case TYPE_SINT32:   return 4;
        case TYPE_SINT64:   return 8;
        default:
            dmAssertMsg(false, "Not a scalar type");
            return 0;
        }
    }

    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(DDF_RESULT_OK),
        DM_ENUM_NAME(DDF_RESULT_FORMAT_ERROR),
        DM_ENUM_NAME(DDF_RESULT_IO_ERROR),
        DM_ENUM_NAME(DDF_RESULT_VERSION_MISMATCH),
        DM_ENUM_NAME(DDF_RESULT_MISSING_REQUIRED),
        DM_ENUM_NAME(DDF_RESULT_INTERNAL_ERROR),
    };

    // Looks the value up in RESULT_NAMES and falls back to a fixed text when it has no entry, so a
    // new Result value needs a line in that table.
    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "<unknown>");
    }
}
