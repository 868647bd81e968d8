// Range checks of enum fields read from resources. Any thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_enums.h"

#include "dlib/log.h"

namespace dmGameSystem
{
    // Both ends are included: with first 0 and last 3, the value 3 passes and 4 is logged and
    // refused. A null path is logged as an empty string, but field must not be null.
    bool EnumInRange(const char* path, const char* field, int32_t value, int32_t first, int32_t last)
    {
        if (value >= first && value <= last)
            return true;
        dmLogError("%s: %s %d is not one of %d..%d.", path ? path : "", field, value, first, last);
        return false;
    }

    // Stops at the first bad field, so one call logs at most one error. With count 0 it returns
    // true without reading attributes.
    bool VertexAttributeEnumsInRange(const char* path, const dmGraphics::VertexAttribute* attributes, uint32_t count)
    {
        typedef dmGraphics::VertexAttribute A;
        for (uint32_t i = 0; i < count; ++i)
        {
            const A& a = attributes[i];
            // Each pair must name the lowest and highest enumerator of its type; an enumerator
            // added beyond either end is refused until the bound here is moved.
            if (!EnumInRange(path, "semantic_type", a.m_SemanticType, A::SEMANTIC_TYPE_NONE, A::SEMANTIC_TYPE_MORPH_TARGET_WEIGHTS) ||
                !EnumInRange(path, "data_type", a.m_DataType, A::DATA_TYPE_BYTE, A::DATA_TYPE_FLOAT) ||
                !EnumInRange(path, "vector_type", a.m_VectorType, A::VECTOR_TYPE_SCALAR, A::VECTOR_TYPE_MAT4) ||
                !EnumInRange(path, "coordinate_space", a.m_CoordinateSpace, A::COORDINATE_SPACE_DEFAULT, A::COORDINATE_SPACE_LOCAL) ||
                !EnumInRange(path, "step_function", a.m_StepFunction, A::VERTEX_STEP_FUNCTION_VERTEX, A::VERTEX_STEP_FUNCTION_INSTANCE))
                return false;
        }
        return true;
    }
}
