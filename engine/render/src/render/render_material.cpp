// Materials: a program with its constants, samplers, vertex attributes,
// vertex declarations and tag list.
#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
// Builds a material from a linked program by reading its attributes and uniforms, then lets
// callers refine and query the result. NewMaterial first derives attribute descriptions from
// shader types and well-known names, then the vertex declarations, then constants, samplers and a
// table from name to location. SetMaterialProgramAttributes later overrides attribute settings,
// lays out the value bytes again and rebuilds the declarations. Attribute infos, their details and
// their value bytes live in parallel arrays that must stay in step. The constant and sampler
// functions named after a program take plain arrays, and the material functions pass their own to
// them.
#define DLIB_LOG_DOMAIN "RENDER"

#include "render/render_private.h"

namespace dmRender
{
    using namespace dmVMath;
    typedef dmGraphics::VertexAttribute VA;

    // Location -1 means not configured: ApplyProgramSampler ignores the sampler until
    // SetProgramSampler has given it a location. The type is replaced when the program's uniforms
    // are read.
    Sampler::Sampler()
    : m_NameHash(0)
    , m_Type(dmGraphics::TEXTURE_TYPE_2D)
    , m_MinFilter(dmGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST)
    , m_MagFilter(dmGraphics::TEXTURE_FILTER_LINEAR)
    , m_UWrap(dmGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE)
    , m_VWrap(dmGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE)
    , m_WWrap(dmGraphics::TEXTURE_WRAP_REPEAT)
    , m_Location(-1)
    , m_MaxAnisotropy(1.0f)
    , m_ArraySize(0)
    {
    }

    static bool IsConstantType(dmGraphics::Type type)
    {
        return type == dmGraphics::TYPE_FLOAT_VEC4 || type == dmGraphics::TYPE_FLOAT_MAT4;
    }

    // Only the return value matters here; the texture type is a required output that is thrown
    // away.
    static bool IsSamplerType(dmGraphics::Type type)
    {
        dmGraphics::TextureType texture_type;
        return dmGraphics::GetTextureTypeFromUniformType(type, &texture_type);
    }

    // Sorts uniforms into constants and samplers by the same tests as SetProgramConstantValues,
    // because the counts size the arrays that function fills. Uniforms without a location are
    // counted too, so the counts are upper limits. TYPE_SAMPLER is in neither count and gives no
    // warning.
    void GetProgramUniformCount(dmGraphics::HProgram program, uint32_t uniform_count, uint32_t* out_constant_count,
                                uint32_t* out_sampler_count)
    {
        uint32_t constants = 0, samplers = 0;
        for (uint32_t i = 0; i < uniform_count; ++i)
        {
            dmGraphics::Uniform uniform;
            dmGraphics::GetUniform(program, i, &uniform);
            if (IsConstantType(uniform.m_Type))
                ++constants;
            else if (IsSamplerType(uniform.m_Type))
                ++samplers;
            else if (uniform.m_Type != dmGraphics::TYPE_SAMPLER)
                dmLogWarning("Type for uniform %s is not supported (%d)", uniform.m_Name, (int)uniform.m_Type);
        }
        *out_constant_count = constants;
        *out_sampler_count = samplers;
    }

    // Expects the samplers array to be filled with default entries already, and fills them in the
    // order the uniforms appear. A sampler uniform without a location uses no slot: if the first
    // of two has none, the second lands in unit 0 and unit 1 keeps its defaults.
    void SetProgramConstantValues(dmGraphics::HContext graphics_context, dmGraphics::HProgram program, uint32_t uniform_count,
                                  dmHashTable64<int64_t>& name_to_location, dmArray<RenderConstant>& constants,
                                  dmArray<Sampler>& samplers)
    {
        (void)graphics_context;
        // Scratch memory shared by all constants of the loop; it grows to the largest one needed.
        dmArray<Vector4> zeros;
        uint32_t sampler_index = 0;
        for (uint32_t i = 0; i < uniform_count; ++i)
        {
            dmGraphics::Uniform uniform;
            dmGraphics::GetUniform(program, i, &uniform);
            if (uniform.m_Location == dmGraphics::INVALID_UNIFORM_LOCATION)
                continue;
            const bool constant = IsConstantType(uniform.m_Type);
            const bool sampler = IsSamplerType(uniform.m_Type);
            if (!constant && !sampler && uniform.m_Type != dmGraphics::TYPE_SAMPLER)
                continue;
            // The table is sized for constants and samplers alone, while TYPE_SAMPLER uniforms
            // reach this line as well. The check stops Put from overfilling it; a name that finds
            // no room is then unknown to later lookups.
            if (!name_to_location.Full())
                name_to_location.Put(uniform.m_NameHash, uniform.m_Location);

            if (constant)
            {
                // The material's constant list owns this object, and DeleteMaterial frees it.
                HConstant c = NewConstant(uniform.m_NameHash);
                c->m_Location = uniform.m_Location;
                HConstant shared = 0;
                // A name can occur more than once among the uniforms. The later constant keeps its
                // own location but takes the values and type of the one already in the list.
                if (GetProgramConstant(constants, uniform.m_NameHash, &shared))
                {
                    SetConstantValuesRef(c, shared->m_Values, shared->m_NumValues);
                    c->m_Type = shared->m_Type;
                }
                else
                {
                    uint32_t count = uniform.m_Count;
                    if (uniform.m_Type == dmGraphics::TYPE_FLOAT_MAT4)
                    {
                        c->m_Type = dmRenderDDF::MaterialDesc::CONSTANT_TYPE_USER_MATRIX4;
                        // Values are stored as four-component vectors and a matrix takes four of
                        // them, so an array of 3 matrices needs 12.
                        count *= 4;
                    }
                    if (zeros.Capacity() < count)
                        zeros.SetCapacity(count);
                    zeros.SetSize(count);
                    memset((void*)zeros.Begin(), 0, count * sizeof(Vector4));
                    SetConstantValues(c, zeros.Begin(), count);
                }
                RenderConstant rc;
                rc.m_Constant = c;
                // Zero means no element id. Matrices keep all four at zero, as just vectors have
                // elements that can be addressed by name.
                memset(rc.m_ElementIds, 0, sizeof(rc.m_ElementIds));
                if (uniform.m_Type == dmGraphics::TYPE_FLOAT_VEC4)
                {
                    char scratch[128];
                    FillElementIds(uniform.m_Name, scratch, sizeof(scratch), rc.m_ElementIds);
                }
                if (constants.Full())
                    constants.OffsetCapacity(4);
                constants.Push(rc);
            }
            else if (sampler && sampler_index < samplers.Size())
            {
                // The slot's position is the texture unit. Name and location stay unset here;
                // SetProgramSampler supplies them.
                Sampler& s = samplers[sampler_index++];
                s.m_ArraySize = (uint8_t)uniform.m_Count;
                // Called outside the assert because it also writes the sampler's type, which must
                // happen whether or not asserts are compiled in.
                bool known = dmGraphics::GetTextureTypeFromUniformType(uniform.m_Type, &s.m_Type);
                dmAssert(known);
                (void)known;
            }
        }
    }

    // Vertex attributes

    static VA::VectorType VectorTypeFromShaderType(dmGraphics::Type type)
    {
        // Switching on an integer allows the plain values 0 to 6 as cases; they all map to a
        // scalar. An unlisted type asserts, and falls back to a scalar where asserts do nothing.
        switch ((int32_t)type)
        {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: return VA::VECTOR_TYPE_SCALAR;
        case dmGraphics::TYPE_FLOAT_VEC4: return VA::VECTOR_TYPE_VEC4;
        case dmGraphics::TYPE_FLOAT_MAT4: return VA::VECTOR_TYPE_MAT4;
        case dmGraphics::TYPE_FLOAT_VEC2: return VA::VECTOR_TYPE_VEC2;
        case dmGraphics::TYPE_FLOAT_VEC3: return VA::VECTOR_TYPE_VEC3;
        case dmGraphics::TYPE_FLOAT_MAT2: return VA::VECTOR_TYPE_MAT2;
        case dmGraphics::TYPE_FLOAT_MAT3: return VA::VECTOR_TYPE_MAT3;
        default:
            dmAssert(0 && "Type not supported");
            return VA::VECTOR_TYPE_SCALAR;
        }
    }

    // Semantic, coordinate space and step function that a name implies.
    static void ApplyAttributeName(dmGraphics::VertexAttributeInfo& info, bool instancing)
    {
        // The name is held by pointer, so the hash is read from the global variable when the rule
        // is tested. A space of -1 means the attribute keeps the coordinate space it already has.
        struct Rule { HashValue64* m_Name; VA::SemanticType m_Semantic; int32_t m_Space; bool m_PerInstance; };
        const Rule rules[] = {
            {&VERTEX_STREAM_POSITION, VA::SEMANTIC_TYPE_POSITION, VA::COORDINATE_SPACE_DEFAULT, false},
            {&VERTEX_STREAM_TEXCOORD0, VA::SEMANTIC_TYPE_TEXCOORD, VA::COORDINATE_SPACE_LOCAL, false},
            {&VERTEX_STREAM_TEXCOORD1, VA::SEMANTIC_TYPE_TEXCOORD, VA::COORDINATE_SPACE_LOCAL, false},
            {&VERTEX_STREAM_COLOR, VA::SEMANTIC_TYPE_COLOR, VA::COORDINATE_SPACE_LOCAL, false},
            {&VERTEX_STREAM_PAGE_INDEX, VA::SEMANTIC_TYPE_PAGE_INDEX, VA::COORDINATE_SPACE_LOCAL, false},
            {&VERTEX_STREAM_NORMAL, VA::SEMANTIC_TYPE_NORMAL, VA::COORDINATE_SPACE_DEFAULT, false},
            {&VERTEX_STREAM_TANGENT, VA::SEMANTIC_TYPE_TANGENT, VA::COORDINATE_SPACE_DEFAULT, false},
            {&VERTEX_STREAM_BONE_WEIGHTS, VA::SEMANTIC_TYPE_BONE_WEIGHTS, -1, false},
            {&VERTEX_STREAM_BONE_INDICES, VA::SEMANTIC_TYPE_BONE_INDICES, -1, false},
            {&VERTEX_STREAM_WORLD_MATRIX, VA::SEMANTIC_TYPE_WORLD_MATRIX, -1, true},
            {&VERTEX_STREAM_NORMAL_MATRIX, VA::SEMANTIC_TYPE_NORMAL_MATRIX, -1, true},
            {&VERTEX_STREAM_ANIMATION_DATA, VA::SEMANTIC_TYPE_NONE, -1, true},
            {&VERTEX_STREAM_TEXTURE_TRANSFORM_2D, VA::SEMANTIC_TYPE_TEXTURE_TRANSFORM_2D, VA::COORDINATE_SPACE_LOCAL, false},
            {&VERTEX_STREAM_MORPH_TARGET_WEIGHTS, VA::SEMANTIC_TYPE_MORPH_TARGET_WEIGHTS, -1, true},
        };
        // The first rule with the name decides. An attribute whose name is not listed keeps the
        // defaults that CreateAttributes gave it.
        for (const Rule& rule : rules)
        {
            if (*rule.m_Name != info.m_NameHash)
                continue;
            info.m_SemanticType = rule.m_Semantic;
            if (rule.m_Space >= 0)
                info.m_CoordinateSpace = (VA::CoordinateSpace)rule.m_Space;
            // Without instancing support the attribute stays per vertex, so no instance
            // declaration is asked for.
            if (rule.m_PerInstance && instancing)
                info.m_StepFunction = VA::VERTEX_STEP_FUNCTION_INSTANCE;
            return;
        }
    }

    // The infos point straight into the value array, so this must be repeated whenever that array
    // is resized or the value offsets change. Both CreateAttributes and
    // SetMaterialProgramAttributes end their layout with it.
    static void PointAttributeValues(HMaterial material)
    {
        for (uint32_t i = 0; i < material->m_VertexAttributes.Size(); ++i)
            material->m_VertexAttributes[i].m_ValuePtr = material->m_MaterialAttributeValues.Begin() +
                                                         material->m_MaterialAttributes[i].m_ValueIndex;
    }

    // A position has separate bits for world and local space and none for any other space,
    // including the default one that its name implies. Semantics not listed, such as bone weights,
    // add no bit either.
    static uint32_t AttributeMaskBit(const dmGraphics::VertexAttributeInfo& info)
    {
        switch (info.m_SemanticType)
        {
        case VA::SEMANTIC_TYPE_POSITION:
            if (info.m_CoordinateSpace == VA::COORDINATE_SPACE_WORLD)
                return ATTRIBUTE_POSITION_WORLD;
            return info.m_CoordinateSpace == VA::COORDINATE_SPACE_LOCAL ? ATTRIBUTE_POSITION_LOCAL : 0;
        case VA::SEMANTIC_TYPE_NORMAL:               return ATTRIBUTE_NORMAL;
        case VA::SEMANTIC_TYPE_TANGENT:              return ATTRIBUTE_TANGENT;
        case VA::SEMANTIC_TYPE_COLOR:                return ATTRIBUTE_COLOR;
        case VA::SEMANTIC_TYPE_TEXCOORD:             return ATTRIBUTE_TEXCOORD;
        case VA::SEMANTIC_TYPE_PAGE_INDEX:           return ATTRIBUTE_PAGE_INDEX;
        case VA::SEMANTIC_TYPE_WORLD_MATRIX:         return ATTRIBUTE_WORLD_MATRIX;
        case VA::SEMANTIC_TYPE_NORMAL_MATRIX:        return ATTRIBUTE_NORMAL_MATRIX;
        case VA::SEMANTIC_TYPE_NONE:                 return ATTRIBUTE_NONE;
        case VA::SEMANTIC_TYPE_TEXTURE_TRANSFORM_2D: return ATTRIBUTE_TEXTURE_TRANSFORM_2D;
        case VA::SEMANTIC_TYPE_MORPH_TARGET_WEIGHTS: return ATTRIBUTE_MORPH_TARGET_WEIGHTS;
        default:                                     return 0;
        }
    }

    // Runs at creation and again after each attribute change, so it starts by releasing the
    // previous declarations. The skinning and morph flags and the attribute mask are recomputed
    // from the same attributes, which keeps them in step with the streams.
    static void CreateVertexDeclarations(HMaterial material)
    {
        dmGraphics::HContext g = material->m_RenderContext->m_GraphicsContext;
        dmGraphics::DeleteVertexDeclaration(material->m_VertexDeclarationShared);
        dmGraphics::DeleteVertexDeclaration(material->m_VertexDeclarationPerVertex);
        dmGraphics::DeleteVertexDeclaration(material->m_VertexDeclarationPerInstance);
        // Two of the three are recreated only if some attribute is per instance. Without the
        // reset, a material that lost its last such attribute would keep handles to deleted
        // declarations.
        material->m_VertexDeclarationShared = 0;
        material->m_VertexDeclarationPerVertex = 0;
        material->m_VertexDeclarationPerInstance = 0;

        const dmArray<dmGraphics::VertexAttributeInfo>& attributes = material->m_VertexAttributes;
        bool per_instance = false;
        material->m_HasSkinnedAttributes = 0;
        material->m_HasMorphTargetWeights = 0;
        for (uint32_t i = 0; i < attributes.Size(); ++i)
        {
            const dmGraphics::VertexAttributeInfo& a = attributes[i];
            per_instance |= a.m_StepFunction == VA::VERTEX_STEP_FUNCTION_INSTANCE;
            // Either bone stream alone sets the flag.
            if (a.m_NameHash == VERTEX_STREAM_BONE_WEIGHTS || a.m_NameHash == VERTEX_STREAM_BONE_INDICES)
                material->m_HasSkinnedAttributes = 1;
            // Morph weights count only when they step per instance; as a per-vertex stream they
            // leave the flag at 0.
            if (a.m_NameHash == VERTEX_STREAM_MORPH_TARGET_WEIGHTS && a.m_StepFunction == VA::VERTEX_STEP_FUNCTION_INSTANCE)
                material->m_HasMorphTargetWeights = 1;
        }

        // The shared declaration holds all attributes whatever their step function. With a
        // per-vertex position and a per-instance world matrix, shared gets both, the vertex
        // declaration the position and the instance declaration the matrix.
        dmGraphics::HVertexStreamDeclaration shared = dmGraphics::NewVertexStreamDeclaration(g);
        dmGraphics::HVertexStreamDeclaration vertex = 0, instance = 0;
        if (per_instance)
        {
            vertex = dmGraphics::NewVertexStreamDeclaration(g, VA::VERTEX_STEP_FUNCTION_VERTEX);
            instance = dmGraphics::NewVertexStreamDeclaration(g, VA::VERTEX_STEP_FUNCTION_INSTANCE);
        }
        material->m_AttributeMask = 0;
        for (uint32_t i = 0; i < attributes.Size(); ++i)
        {
            const dmGraphics::VertexAttributeInfo& a = attributes[i];
            material->m_AttributeMask |= AttributeMaskBit(a);
            const dmGraphics::Type type = dmGraphics::GetGraphicsType(a.m_DataType);
            // Streams are added in attribute order, the same order in which the values are laid
            // out.
            dmGraphics::AddVertexStream(shared, a.m_NameHash, a.m_ValueComponentCount, type, a.m_Normalize);
            if (per_instance)
                dmGraphics::AddVertexStream(a.m_StepFunction == VA::VERTEX_STEP_FUNCTION_INSTANCE ? instance : vertex,
                                            a.m_NameHash, a.m_ValueComponentCount, type, a.m_Normalize);
        }
        material->m_VertexDeclarationShared = dmGraphics::NewVertexDeclaration(g, shared);
        // The stream list is needed only to build the declaration and is released at once.
        dmGraphics::DeleteVertexStreamDeclaration(shared);
        if (per_instance)
        {
            material->m_VertexDeclarationPerVertex = dmGraphics::NewVertexDeclaration(g, vertex);
            material->m_VertexDeclarationPerInstance = dmGraphics::NewVertexDeclaration(g, instance);
            dmGraphics::DeleteVertexStreamDeclaration(vertex);
            dmGraphics::DeleteVertexStreamDeclaration(instance);
        }
    }

    // Describes each program attribute with defaults, then lets its name adjust them. Value
    // offsets are in bytes and cover one float per element: element counts of 3 and 4 give offsets
    // 0 and 12 and a total of 28 bytes.
    static void CreateAttributes(HMaterial material)
    {
        dmGraphics::HProgram program = material->m_Program;
        const uint32_t count = dmGraphics::GetAttributeCount(program);
        material->m_VertexAttributes.SetCapacity(count);
        material->m_MaterialAttributes.SetCapacity(count);
        uint32_t offset = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            HashValue64 name_hash = 0;
            dmGraphics::Type type = dmGraphics::TYPE_FLOAT;
            uint32_t element_count = 0, value_count = 0;
            int32_t location = -1;
            dmGraphics::GetAttribute(program, i, &name_hash, &type, &element_count, &value_count, &location);

            MaterialAttribute details;
            // A zero id means that the element has no name; GetMaterialProgramAttributeInfo never
            // matches such an id.
            memset(details.m_ElementIds, 0, sizeof(details.m_ElementIds));
            details.m_Location = location;
            details.m_ValueIndex = (uint16_t)offset;
            details.m_ValueCount = (uint16_t)value_count;
            material->m_MaterialAttributes.Push(details);

            dmGraphics::VertexAttributeInfo info;
            // Leaves normalization off and the value pointer null. The pointer can be set only
            // after the loop, once the total size is known and the array has been allocated.
            memset((void*)&info, 0, sizeof(info));
            info.m_NameHash = name_hash;
            info.m_DataType = VA::DATA_TYPE_FLOAT;
            info.m_StepFunction = VA::VERTEX_STEP_FUNCTION_VERTEX;
            info.m_CoordinateSpace = VA::COORDINATE_SPACE_WORLD;
            info.m_VectorType = VectorTypeFromShaderType(type);
            info.m_ValueVectorType = info.m_VectorType;
            info.m_ValueComponentCount = element_count;
            info.m_ElementCount = element_count;
            info.m_SemanticType = VA::SEMANTIC_TYPE_NONE;
            // Must follow the defaults above, since it overwrites some of them and leaves the
            // rest.
            ApplyAttributeName(info, material->m_InstancingSupported);
            material->m_VertexAttributes.Push(info);
            offset += element_count * sizeof(float);
        }
        material->m_MaterialAttributeValues.SetCapacity(offset);
        material->m_MaterialAttributeValues.SetSize(offset);
        // Attributes start with all values zero until SetMaterialProgramAttributes supplies data.
        if (offset)
            memset(material->m_MaterialAttributeValues.Begin(), 0, offset);
        PointAttributeValues(material);
    }

    // The order is fixed: count the uniforms, size the containers, create the default samplers,
    // then fill them in. SetProgramConstantValues writes only into sampler slots that exist, so
    // without the loop here no sampler would be recorded.
    void CreateProgramConstants(dmGraphics::HContext graphics_context, dmGraphics::HProgram program,
                                dmHashTable64<int64_t>& name_to_location, dmArray<RenderConstant>& constants,
                                dmArray<Sampler>& samplers)
    {
        const uint32_t uniform_count = dmGraphics::GetUniformCount(program);
        uint32_t constant_count = 0, sampler_count = 0;
        GetProgramUniformCount(program, uniform_count, &constant_count, &sampler_count);
        const uint32_t total = constant_count + sampler_count;
        if (total > 0)
        {
            // The first argument is the number of buckets, the second the number of entries. With
            // 3 constants and 2 samplers that is 4 buckets for 5 names.
            name_to_location.SetCapacity((total + 1) / 2 + 1, total);
            constants.SetCapacity(constant_count);
        }
        samplers.SetCapacity(sampler_count);
        for (uint32_t i = 0; i < sampler_count; ++i)
            samplers.Push(Sampler());
        SetProgramConstantValues(graphics_context, program, uniform_count, name_to_location, constants, samplers);
    }

    static void CreateConstants(HMaterial material)
    {
        CreateProgramConstants(material->m_RenderContext->m_GraphicsContext, material->m_Program, material->m_NameHashToLocation,
                               material->m_Constants, material->m_Samplers);
        // The location table holds samplers as well as constants, so a name found in it means the
        // program has that uniform with a valid location.
        material->m_HasSkinnedMatrixCache = material->m_NameHashToLocation.Get(SAMPLER_POSE_MATRIX_CACHE) != 0;
        material->m_HasMorphTargetsSampler = material->m_NameHashToLocation.Get(SAMPLER_MORPH_TARGETS) != 0;
    }

    // Returns 0 for a null program. The material keeps the program handle but does not own it:
    // DeleteMaterial leaves the program alone, and it must stay alive as long as the material
    // does.
    HMaterial NewMaterial(HRenderContext render_context, dmGraphics::HProgram program)
    {
        if (program == 0)
            return 0;
        Material* material = new Material();
        material->m_RenderContext = render_context;
        material->m_Program = program;
        material->m_VertexSpace = dmRenderDDF::MaterialDesc::VERTEX_SPACE_LOCAL;
        memset((void*)&material->m_PbrParameters, 0, sizeof(material->m_PbrParameters));
        // Has to be known before CreateAttributes, which consults it when it picks the step
        // function of attributes such as the world matrix.
        material->m_InstancingSupported =
            dmGraphics::IsContextFeatureSupported(render_context->m_GraphicsContext, dmGraphics::CONTEXT_FEATURE_INSTANCING);
        // The declarations are built from the attributes, so these two calls cannot change places.
        CreateAttributes(material);
        CreateVertexDeclarations(material);
        CreateConstants(material);
        bool has_light_buffer = false;
        GetProgramLightBufferBinding(render_context, program, &has_light_buffer, &material->m_LightBufferSet,
                                     &material->m_LightBufferBinding, &material->m_LightCount);
        material->m_HasLightBuffer = has_light_buffer;
        return material;
    }

    // Works on the context stored in the material and not on the argument. The program is not
    // deleted.
    void DeleteMaterial(HRenderContext render_context, HMaterial material)
    {
        (void)render_context;
        // Done while the material still exists, before any of its resources are released.
        ForgetFaceOnlyTextMaterial(material->m_RenderContext, material);
        dmGraphics::DeleteVertexDeclaration(material->m_VertexDeclarationShared);
        dmGraphics::DeleteVertexDeclaration(material->m_VertexDeclarationPerVertex);
        dmGraphics::DeleteVertexDeclaration(material->m_VertexDeclarationPerInstance);
        for (uint32_t i = 0; i < material->m_Constants.Size(); ++i)
            DeleteConstant(material->m_Constants[i].m_Constant);
        delete material;
    }

    HRenderContext GetMaterialRenderContext(HMaterial material) { return material->m_RenderContext; }
    dmGraphics::HProgram GetMaterialProgram(HMaterial material) { return material->m_Program; }

    // Constants

    uint32_t GetMaterialConstantCount(HMaterial material)
    {
        return material->m_Constants.Size();
    }

    // For an index past the end it returns false and leaves out_hash unwritten. Indices run in the
    // order the uniforms were read.
    bool GetMaterialConstantNameHash(HMaterial material, uint32_t index, HashValue64* out_hash)
    {
        if (index >= material->m_Constants.Size())
            return false;
        *out_hash = material->m_Constants[index].m_Constant->m_NameHash;
        return true;
    }

    // Returns -1 for an unknown name. Sampler names are found too, since they share the table with
    // the constants.
    int64_t GetMaterialConstantLocation(HMaterial material, HashValue64 name_hash)
    {
        const int64_t* location = material->m_NameHashToLocation.Get(name_hash);
        return location ? *location : -1;
    }

    void SetMaterialProgramConstant(HMaterial material, HashValue64 name_hash, const Vector4* values, uint32_t count)
    {
        SetProgramRenderConstant(material->m_Constants, name_hash, values, count);
    }

    void SetMaterialProgramConstantType(HMaterial material, HashValue64 name_hash, ConstantType type)
    {
        SetProgramConstantType(material->m_Constants, name_hash, type);
    }

    bool GetMaterialProgramConstant(HMaterial material, HashValue64 name_hash, HConstant* out_constant)
    {
        return GetProgramConstant(material->m_Constants, name_hash, out_constant);
    }

    // Accepts the name of a whole constant or of one of its elements. A whole constant gives
    // element index -1 and its array of element ids. An element gives the name of its constant and
    // an index from 0 to 3, so the third id yields 2; out_element_ids is then not written.
    bool GetMaterialProgramConstantInfo(HMaterial material, HashValue64 hash, HashValue64* out_constant_id,
                                        HashValue64** out_element_ids, int32_t* out_element_index, uint16_t* out_value_count)
    {
        // Unused element ids are 0, so a zero hash would otherwise match the first constant that
        // has one.
        if (hash == 0)
            return false;
        for (uint32_t i = 0; i < material->m_Constants.Size(); ++i)
        {
            RenderConstant& rc = material->m_Constants[i];
            const HashValue64 name = rc.m_Constant->m_NameHash;
            if (name == hash)
            {
                *out_constant_id = hash;
                *out_element_ids = rc.m_ElementIds;
                *out_element_index = -1;
                *out_value_count = rc.m_Constant->m_NumValues;
                return true;
            }
            for (int32_t k = 0; k < 4; ++k)
            {
                if (rc.m_ElementIds[k] == hash)
                {
                    *out_constant_id = name;
                    *out_element_index = k;
                    *out_value_count = rc.m_Constant->m_NumValues;
                    return true;
                }
            }
        }
        return false;
    }

    // Samplers

    Sampler* GetProgramSampler(dmArray<Sampler>& samplers, uint32_t unit)
    {
        return unit < samplers.Size() ? &samplers[unit] : 0;
    }

    // Finds samplers by the name that SetProgramSampler stored, so one not configured yet cannot
    // be found by its name and gives -1.
    int32_t GetProgramSamplerUnit(const dmArray<Sampler>& samplers, HashValue64 name_hash)
    {
        for (uint32_t i = 0; i < samplers.Size(); ++i)
        {
            if (samplers[i].m_NameHash == name_hash)
                return (int32_t)i;
        }
        return -1;
    }

    Sampler* GetMaterialSampler(HMaterial material, uint32_t unit)
    {
        return GetProgramSampler(material->m_Samplers, unit);
    }

    // The result is 0 both for a unit that does not exist and for a sampler that has not been
    // given a name.
    HashValue64 GetMaterialSamplerNameHash(HMaterial material, uint32_t unit)
    {
        Sampler* sampler = GetMaterialSampler(material, unit);
        return sampler ? sampler->m_NameHash : 0;
    }

    int32_t GetMaterialSamplerUnit(HMaterial material, HashValue64 name_hash)
    {
        return GetProgramSamplerUnit(material->m_Samplers, name_hash);
    }

    // Ties a name to a unit and sets its filtering and wrapping. It fails without changing
    // anything if the hash is 0, the unit is out of range or the program has no such uniform. Type
    // and array size stay as read from the uniform that filled this slot.
    bool SetProgramSampler(dmArray<Sampler>& samplers, dmHashTable64<int64_t>& name_to_location, HashValue64 name_hash,
                           uint32_t unit, dmGraphics::TextureWrap u_wrap, dmGraphics::TextureWrap v_wrap,
                           dmGraphics::TextureWrap w_wrap, dmGraphics::TextureFilter min_filter,
                           dmGraphics::TextureFilter mag_filter, float max_anisotropy)
    {
        if (name_hash == 0 || unit >= samplers.Size())
            return false;
        const int64_t* location = name_to_location.Get(name_hash);
        if (!location)
            return false;
        Sampler& s = samplers[unit];
        s.m_NameHash = name_hash;
        s.m_Location = *location;
        s.m_UWrap = u_wrap;
        s.m_VWrap = v_wrap;
        s.m_WWrap = w_wrap;
        s.m_MinFilter = min_filter;
        s.m_MagFilter = mag_filter;
        s.m_MaxAnisotropy = max_anisotropy;
        return true;
    }

    // Uses the horizontal wrap mode for the third axis as well.
    bool SetMaterialSampler(HMaterial material, HashValue64 name_hash, uint32_t unit, dmGraphics::TextureWrap u_wrap,
                            dmGraphics::TextureWrap v_wrap, dmGraphics::TextureFilter min_filter,
                            dmGraphics::TextureFilter mag_filter, float max_anisotropy)
    {
        return SetMaterialSampler(material, name_hash, unit, u_wrap, v_wrap, u_wrap, min_filter, mag_filter, max_anisotropy);
    }

    bool SetMaterialSampler(HMaterial material, HashValue64 name_hash, uint32_t unit, dmGraphics::TextureWrap u_wrap,
                            dmGraphics::TextureWrap v_wrap, dmGraphics::TextureWrap w_wrap,
                            dmGraphics::TextureFilter min_filter, dmGraphics::TextureFilter mag_filter, float max_anisotropy)
    {
        return SetProgramSampler(material->m_Samplers, material->m_NameHashToLocation, name_hash, unit, u_wrap, v_wrap,
                                 w_wrap, min_filter, mag_filter, max_anisotropy);
    }

    // Copies the settings out, so the result stays usable after the sampler changes. The array
    // size is not part of it.
    bool GetSamplerInfo(const Sampler* sampler, SamplerInfo* out_info)
    {
        if (!sampler || !out_info)
            return false;
        out_info->m_NameHash = sampler->m_NameHash;
        out_info->m_Type = sampler->m_Type;
        out_info->m_Location = sampler->m_Location;
        out_info->m_UWrap = sampler->m_UWrap;
        out_info->m_VWrap = sampler->m_VWrap;
        out_info->m_WWrap = sampler->m_WWrap;
        out_info->m_MinFilter = sampler->m_MinFilter;
        out_info->m_MagFilter = sampler->m_MagFilter;
        out_info->m_MaxAnisotropy = sampler->m_MaxAnisotropy;
        return true;
    }

    void ApplyProgramSampler(HRenderContext render_context, const Sampler* sampler, uint32_t unit, dmGraphics::HTexture texture)
    {
        // Location -1 is the default of a sampler that was never configured; there is no uniform
        // to assign the unit to.
        if (!sampler || sampler->m_Location == -1)
            return;
        dmGraphics::HContext g = render_context->m_GraphicsContext;
        dmGraphics::SetSampler(g, sampler->m_Location, (int32_t)unit);
        dmGraphics::SetTextureParams(g, texture, sampler->m_MinFilter, sampler->m_MagFilter, sampler->m_UWrap,
                                     sampler->m_VWrap, sampler->m_WWrap, sampler->m_MaxAnisotropy);
    }

    // Attributes

    void GetMaterialProgramVertexAttributeInfos(HMaterial material, const dmGraphics::VertexAttributeInfo** out_infos,
                                                uint32_t* out_count)
    {
        *out_infos = material->m_VertexAttributes.Begin();
        *out_count = material->m_VertexAttributes.Size();
    }

    // 255 means not found, so the result must be compared with it before it is used as an index.
    uint8_t GetMaterialAttributeIndex(HMaterial material, HashValue64 name_hash)
    {
        for (uint32_t i = 0; i < material->m_VertexAttributes.Size(); ++i)
        {
            if (material->m_VertexAttributes[i].m_NameHash == name_hash)
                return (uint8_t)i;
        }
        return 255;
    }

    // Finds an attribute by its own name or by an element's name. A match on the whole name also
    // gives element index 0, so compare m_AttributeNameHash with the hash to tell it from the
    // first element. The pointers lead into the material's arrays; the value pointer goes stale
    // when SetMaterialProgramAttributes resizes the values.
    bool GetMaterialProgramAttributeInfo(HMaterial material, HashValue64 hash, MaterialProgramAttributeInfo* out_info)
    {
        for (uint32_t i = 0; i < material->m_VertexAttributes.Size(); ++i)
        {
            const dmGraphics::VertexAttributeInfo& a = material->m_VertexAttributes[i];
            const MaterialAttribute& details = material->m_MaterialAttributes[i];
            int32_t element = a.m_NameHash == hash ? 0 : -1;
            for (int32_t k = 0; element < 0 && k < 4; ++k)
            {
                // Ids without a name are 0, so a zero hash must not be allowed to match them.
                if (details.m_ElementIds[k] == hash && hash != 0)
                    element = k;
            }
            if (element < 0)
                continue;
            out_info->m_AttributeNameHash = a.m_NameHash;
            out_info->m_Attribute = &a;
            out_info->m_ValuePtr = a.m_ValuePtr;
            out_info->m_ElementIds = details.m_ElementIds;
            out_info->m_ElementIndex = (uint32_t)element;
            return true;
        }
        return false;
    }

    uint32_t GetMaterialProgramAttributeMetadata(HMaterial material)
    {
        return material->m_AttributeMask;
    }

    // Indexed by the enum's numeric value, so the table must follow the order of VectorType. The
    // unsigned cast turns a negative value into a large one, which then yields 0 like any other
    // out of range.
    static uint32_t ComponentCount(VA::VectorType type)
    {
        static const uint32_t COUNTS[] = {0, 1, 2, 3, 4, 4, 9, 16};
        return (uint32_t)type < sizeof(COUNTS) / sizeof(COUNTS[0]) ? COUNTS[type] : 0;
    }

    // If a name is given twice, the first one counts.
    static const VA* FindGivenAttribute(const VA* attributes, uint32_t count, HashValue64 name_hash)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            if (attributes[i].m_NameHash == name_hash)
                return &attributes[i];
        }
        return 0;
    }

    // Overwrites what the shader type and name implied. m_ElementCount is left alone and still
    // holds the program's count, while m_ValueComponentCount now describes the stored values.
    static void TakeAttributeSettings(HMaterial material, dmGraphics::VertexAttributeInfo& info, const VA& given)
    {
        info.m_DataType = given.m_DataType;
        info.m_Normalize = given.m_Normalize;
        info.m_VectorType = given.m_VectorType;
        info.m_ValueVectorType = given.m_VectorType;
        info.m_ValueComponentCount = ComponentCount(given.m_VectorType);
        info.m_SemanticType = given.m_SemanticType;
        info.m_CoordinateSpace = given.m_CoordinateSpace;
        // A per-instance request is turned into per-vertex where the context cannot draw
        // instances.
        info.m_StepFunction = material->m_InstancingSupported ? given.m_StepFunction : VA::VERTEX_STEP_FUNCTION_VERTEX;
    }

    // Takes over the settings first, because the new component counts and data types decide the
    // layout. Then it computes new offsets, carries over values of attributes that were not given,
    // and writes the given ones. If no name matches the program, nothing is changed and the
    // declarations are not rebuilt.
    void SetMaterialProgramAttributes(HMaterial material, const VA* attributes, uint32_t count)
    {
        if (count == 0)
            return;
        dmArray<dmGraphics::VertexAttributeInfo>& infos = material->m_VertexAttributes;
        bool matched = false;
        for (uint32_t i = 0; i < infos.Size(); ++i)
        {
            const VA* given = FindGivenAttribute(attributes, count, infos[i].m_NameHash);
            if (given)
            {
                TakeAttributeSettings(material, infos[i], *given);
                matched = true;
            }
        }
        if (!matched)
            return;

        // The attributes not given keep their values (their layout is unchanged).
        dmArray<uint8_t>& values = material->m_MaterialAttributeValues;
        // Both the bytes and their old offsets are saved, since the same arrays are overwritten by
        // the new layout.
        dmArray<uint8_t> previous;
        previous.SetCapacity(values.Size());
        previous.SetSize(values.Size());
        if (values.Size())
            memcpy(previous.Begin(), values.Begin(), values.Size());
        dmArray<uint16_t> previous_index;
        previous_index.SetCapacity(infos.Size());
        for (uint32_t i = 0; i < infos.Size(); ++i)
            previous_index.Push(material->m_MaterialAttributes[i].m_ValueIndex);

        uint32_t offset = 0;
        for (uint32_t i = 0; i < infos.Size(); ++i)
        {
            // Suppose a four-float color lies before a three-float position, at offsets 0 and 16.
            // If the color is now given as four one-byte components, the new offsets are 0 and 4
            // and the total shrinks from 28 to 16 bytes.
            material->m_MaterialAttributes[i].m_ValueIndex = (uint16_t)offset;
            offset += infos[i].m_ValueComponentCount * dmGraphics::GetTypeSize(dmGraphics::GetGraphicsType(infos[i].m_DataType));
        }
        values.SetCapacity(offset);
        values.SetSize(offset);
        // Given data may be shorter than its slot; the remainder then reads as zero.
        if (offset)
            memset(values.Begin(), 0, offset);
        for (uint32_t i = 0; i < infos.Size(); ++i)
        {
            if (FindGivenAttribute(attributes, count, infos[i].m_NameHash))
                continue;
            // The size of an attribute that was not given is unchanged, only its place moves. In
            // the example above the position's 12 bytes go from offset 16 to 4.
            const uint32_t size = infos[i].m_ValueComponentCount * dmGraphics::GetTypeSize(dmGraphics::GetGraphicsType(infos[i].m_DataType));
            const uint32_t from = previous_index[i];
            if (size && from + size <= previous.Size())
                memcpy(values.Begin() + material->m_MaterialAttributes[i].m_ValueIndex, previous.Begin() + from, size);
        }

        for (uint32_t i = 0; i < infos.Size(); ++i)
        {
            const VA* given = FindGivenAttribute(attributes, count, infos[i].m_NameHash);
            if (!given)
                continue;
            MaterialAttribute& details = material->m_MaterialAttributes[i];
            const uint8_t* data = 0;
            uint32_t data_size = 0;
            dmGraphics::GetAttributeValues(*given, &data, &data_size);
            const uint32_t element_size = dmGraphics::GetTypeSize(dmGraphics::GetGraphicsType(infos[i].m_DataType));
            uint32_t room = infos[i].m_ValueComponentCount * element_size * (details.m_ValueCount ? details.m_ValueCount : 1);
            // The slot ends where the next attribute begins, or at the end of the array for the
            // last one. The cap matters when the value count is above 1: four floats with a count
            // of 2 make room 32, but the slot has just 16 bytes, and more would overwrite the next
            // attribute.
            const uint32_t slot_end = i + 1 < infos.Size() ? material->m_MaterialAttributes[i + 1].m_ValueIndex : offset;
            if (room > slot_end - details.m_ValueIndex)
                room = slot_end - details.m_ValueIndex;
            // Copies no more than the caller supplied and no more than the slot holds.
            const uint32_t n = data_size < room ? data_size : room;
            if (n)
                memcpy(values.Begin() + details.m_ValueIndex, data, n);
            // The name text is optional. Without it the element ids stay as they were.
            if (given->m_Name && given->m_Name[0])
            {
                char scratch[128];
                FillElementIds(given->m_Name, scratch, sizeof(scratch), details.m_ElementIds);
            }
            TakeAttributeSettings(material, infos[i], *given);
        }
        // The array may have moved and the offsets have changed, so the pointers are renewed. The
        // declarations follow because data types, component counts and step functions may differ
        // now.
        PointAttributeValues(material);
        CreateVertexDeclarations(material);
    }

    // The instance declaration is 0 when no attribute steps per instance. For per-vertex use, the
    // split declaration is returned if there is one, otherwise the shared one that holds every
    // attribute.
    dmGraphics::HVertexDeclaration GetVertexDeclaration(HMaterial material, VA::StepFunction step_function)
    {
        if (step_function == VA::VERTEX_STEP_FUNCTION_INSTANCE)
            return material->m_VertexDeclarationPerInstance;
        if (step_function == VA::VERTEX_STEP_FUNCTION_VERTEX)
        {
            if (material->m_InstancingSupported && material->m_VertexDeclarationPerVertex)
                return material->m_VertexDeclarationPerVertex;
            return material->m_VertexDeclarationShared;
        }
        dmAssert(0 && "Step function not supported");
        return 0;
    }

    // The two attribute flags are recomputed with the vertex declarations and may change after
    // SetMaterialProgramAttributes. The matrix cache and morph sampler flags depend on the
    // program's uniforms and are set once, at creation.
    bool GetMaterialHasSkinnedAttributes(HMaterial material)           { return material->m_HasSkinnedAttributes; }
    bool GetMaterialHasSkinnedMatrixCache(HMaterial material)          { return material->m_HasSkinnedMatrixCache; }
    bool GetMaterialHasMorphTargetsSampler(HMaterial material)         { return material->m_HasMorphTargetsSampler; }
    bool GetMaterialHasMorphTargetWeightsAttribute(HMaterial material) { return material->m_HasMorphTargetWeights; }

    // Tags must be in ascending order, as predicates are matched against the stored list in one
    // pass. The key is the value that render list entries carry in m_TagListKey. Setting other
    // tags changes only this material's key; the earlier list stays registered in the context.
    uint32_t SetMaterialTags(HMaterial material, uint32_t tag_count, const HashValue64* tags)
    {
        material->m_TagListKey = RegisterMaterialTagList(material->m_RenderContext, tag_count, tags);
        return material->m_TagListKey;
    }

    uint32_t GetMaterialTagListKey(HMaterial material)
    {
        return material->m_TagListKey;
    }

    // Until this is called the material uses local space, the value set by NewMaterial.
    void SetMaterialVertexSpace(HMaterial material, dmRenderDDF::MaterialDesc::VertexSpace vertex_space)
    {
        material->m_VertexSpace = vertex_space;
    }

    dmRenderDDF::MaterialDesc::VertexSpace GetMaterialVertexSpace(HMaterial material)
    {
        return material->m_VertexSpace;
    }

    // Copies the whole structure, so the caller's may go away afterwards. The pointer must not be
    // null. Before the first call the stored parameters are all zero.
    void SetMaterialPBRParameters(HMaterial material, const dmRenderDDF::MaterialDesc::PbrParameters* parameters)
    {
        material->m_PbrParameters = *parameters;
    }

    void GetMaterialPBRParameters(HMaterial material, dmRenderDDF::MaterialDesc::PbrParameters* out_parameters)
    {
        *out_parameters = material->m_PbrParameters;
    }
}
