#include "resource/resource.h"

namespace dmResource
{
    const char* ResultToString(Result result)
    {
        switch (result)
        {
        case RESULT_OK:                     return "OK";
        case RESULT_INVALID_DATA:           return "INVALID_DATA";
        case RESULT_DDF_ERROR:              return "DDF_ERROR";
        case RESULT_RESOURCE_NOT_FOUND:     return "RESOURCE_NOT_FOUND";
        case RESULT_MISSING_FILE_EXTENSION: return "MISSING_FILE_EXTENSION";
        case RESULT_ALREADY_REGISTERED:     return "ALREADY_REGISTERED";
        case RESULT_INVAL:                  return "INVAL";
        case RESULT_UNKNOWN_RESOURCE_TYPE:  return "UNKNOWN_RESOURCE_TYPE";
        case RESULT_OUT_OF_MEMORY:          return "OUT_OF_MEMORY";
        case RESULT_IO_ERROR:               return "IO_ERROR";
        case RESULT_NOT_LOADED:             return "NOT_LOADED";
        case RESULT_OUT_OF_RESOURCES:       return "OUT_OF_RESOURCES";
        case RESULT_STREAMBUFFER_TOO_SMALL: return "STREAMBUFFER_TOO_SMALL";
        case RESULT_FORMAT_ERROR:           return "FORMAT_ERROR";
        case RESULT_CONSTANT_ERROR:         return "CONSTANT_ERROR";
        case RESULT_NOT_SUPPORTED:          return "NOT_SUPPORTED";
        case RESULT_RESOURCE_LOOP_ERROR:    return "RESOURCE_LOOP_ERROR";
        case RESULT_PENDING:                return "PENDING";
        case RESULT_VERSION_MISMATCH:       return "VERSION_MISMATCH";
        case RESULT_SIGNATURE_MISMATCH:     return "SIGNATURE_MISMATCH";
        case RESULT_UNKNOWN_ERROR:          return "UNKNOWN_ERROR";
        case RESULT_TOO_MANY_COMPONENTS:    return "TOO_MANY_COMPONENTS";
        default:                            return "RESULT_UNDEFINED";
        }
    }
}
