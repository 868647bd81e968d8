// Shader compilation, program linking with their error texts, reflection
// of attributes and uniforms, reloading and deletion.

#include "graphics_opengl_program.h"

#include <stdlib.h>
#include <string.h>

#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "dlib/log.h"

// Builds GL programs from shader descriptions and describes the result to the engine. Creation
// picks the shader variants, derives the storage buffer bindings, compiles and links, and then
// BuildReflection reads the active uniforms and attributes back from GL. Reloading keeps the GL
// names of the shaders and the program, and tries the new shaders in a scratch program before it
// relinks the live one. Records hold indices into the context's handle table, which GetGLHandle
// turns into GL names. The entry points are file-local and reach callers through
// FillProgramFunctions.
#define GRAPHICS_LOG_DOMAIN "GRAPHICS"

namespace dmGraphics
{
    // Room for a GL name with its terminator. GL cuts longer names to fit, so at most 255
    // characters take part in hashing and matching.
    static const uint32_t NAME_BUFFER_SIZE = 256;

    // These names go into error texts only. They are string literals, so nobody frees them.
    static const char* GetLanguageName(ShaderDesc::Language language)
    {
        switch (language)
        {
        case ShaderDesc::LANGUAGE_GLSL_SM120: return "LANGUAGE_GLSL_SM120";
        case ShaderDesc::LANGUAGE_GLES_SM100: return "LANGUAGE_GLES_SM100";
        case ShaderDesc::LANGUAGE_GLES_SM300: return "LANGUAGE_GLES_SM300";
        case ShaderDesc::LANGUAGE_SPIRV:      return "LANGUAGE_SPIRV";
        case ShaderDesc::LANGUAGE_PSSL:       return "LANGUAGE_PSSL";
        case ShaderDesc::LANGUAGE_GLSL_SM430: return "LANGUAGE_GLSL_SM430";
        case ShaderDesc::LANGUAGE_GLSL_SM330: return "LANGUAGE_GLSL_SM330";
        case ShaderDesc::LANGUAGE_WGSL:       return "LANGUAGE_WGSL";
        default:                              return "<unknown ShaderDesc::Language>";
        }
    }

    static const char* GetStageName(GLenum stage)
    {
        switch (stage)
        {
        case GL_VERTEX_SHADER:   return "vertex";
        case GL_FRAGMENT_SHADER: return "fragment";
        // Written as a number because the OpenGL ES 3.0 header does not define the compute enum.
        case 0x91B9:             return "compute"; // GL_COMPUTE_SHADER
        default:                 return "unknown";
        }
    }

    static const char* GetVariantName(const ShaderDesc::Shader* entry)
    {
        return entry->m_VariantTextureArray ? "texture-array fallback" : "base";
    }

    // Null and empty names count the same; the error texts then use a wording without the name.
    static bool HasName(const char* name)
    {
        return name && name[0];
    }

    // The error texts go to the caller's buffer only when there is one.
    #define WRITE_ERROR(buffer, size, ...)                  \
        do {                                                \
            if ((buffer) && (size))                         \
                dmSnPrintf((buffer), (size), __VA_ARGS__);  \
        } while (0)

    // Maps the types GL reports to the engine's own. An unlisted type, GL_INT_VEC2 for one, gives
    // (Type)-1, which OpenGLBuildUniforms stores as it is.
    Type GetGraphicsType(GLenum type)
    {
        switch (type)
        {
        case GL_BYTE:             return TYPE_BYTE;
        case GL_UNSIGNED_BYTE:    return TYPE_UNSIGNED_BYTE;
        case GL_SHORT:            return TYPE_SHORT;
        case GL_UNSIGNED_SHORT:   return TYPE_UNSIGNED_SHORT;
        case GL_INT:              return TYPE_INT;
        case GL_UNSIGNED_INT:     return TYPE_UNSIGNED_INT;
        case GL_FLOAT:            return TYPE_FLOAT;
        case GL_FLOAT_VEC4:       return TYPE_FLOAT_VEC4;
        case GL_FLOAT_MAT4:       return TYPE_FLOAT_MAT4;
        case GL_SAMPLER_2D:       return TYPE_SAMPLER_2D;
        case GL_SAMPLER_CUBE:     return TYPE_SAMPLER_CUBE;
        case GL_SAMPLER_2D_ARRAY: return TYPE_SAMPLER_2D_ARRAY;
        case GL_FLOAT_VEC2:       return TYPE_FLOAT_VEC2;
        case GL_FLOAT_VEC3:       return TYPE_FLOAT_VEC3;
        case GL_FLOAT_MAT2:       return TYPE_FLOAT_MAT2;
        case GL_FLOAT_MAT3:       return TYPE_FLOAT_MAT3;
        case 0x904D:              return TYPE_IMAGE_2D; // GL_IMAGE_2D
        case GL_SAMPLER_3D:       return TYPE_SAMPLER_3D;
        case 0x904E:              return TYPE_IMAGE_3D; // GL_IMAGE_3D
        default:                  return (Type)-1;
        }
    }

    // A driver log, or null when it has none.
    static char* ReadInfoLog(GLuint object, bool is_program)
    {
        // Stays 0 if the query fails, which then reads as having no log.
        GLint length = 0;
        if (is_program)
            glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
        else
            glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
        if (length <= 0)
            return 0;
        // GL's length already counts the terminator; the extra byte lets the line after the read
        // terminate the text whatever the driver wrote.
        char* log = (char*)malloc(length + 1);
        if (is_program)
            glGetProgramInfoLog(object, length, 0, log);
        else
            glGetShaderInfoLog(object, length, 0, log);
        log[length] = 0;
        // Some logs hold nothing but a terminator. They are treated as absent, so that the
        // caller's fallback text is used instead of an empty error.
        if (log[0] == 0)
        {
            free(log);
            return 0;
        }
        // The caller owns the text and releases it with free.
        return log;
    }

    // Used when GL gives no shader name, both on creation and on reload, where the handle slot
    // resolves to 0.
    static void WriteCreateError(GLenum stage, const ShaderDesc::Shader* entry, const char* name, char* error_buffer, uint32_t size)
    {
        if (HasName(name))
            WRITE_ERROR(error_buffer, size, "Unable to create %s shader '%s'.\nVariant: %s (%s).",
                        GetStageName(stage), name, GetLanguageName(entry->m_Language), GetVariantName(entry));
        else
            WRITE_ERROR(error_buffer, size, "Unable to create %s shader.\nVariant: %s (%s).",
                        GetStageName(stage), GetLanguageName(entry->m_Language), GetVariantName(entry));
    }

    // Compiles the entry's source into 'shader'; on failure the compile
    // error text is written.
    static bool CompileShader(GLuint shader, GLenum stage, const ShaderDesc::Shader* entry, const char* name, char* error_buffer, uint32_t size)
    {
        const GLchar* source = (const GLchar*)entry->m_Source.m_Data;
        // The length is passed explicitly, so the source bytes need no terminator.
        const GLint length = (GLint)entry->m_Source.m_Count;
        glShaderSource(shader, 1, &source, &length);
        glCompileShader(shader);
        GLint status = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
        if (status)
            return true;

        char* log = ReadInfoLog(shader, false);
        // Points either into the log or at a literal, so the log can be freed only after the error
        // text is written; freeing a null log does nothing.
        const char* error = log ? log : "No compiler log was provided by the graphics driver.";
        if (HasName(name))
            WRITE_ERROR(error_buffer, size, "Unable to compile %s shader '%s'.\nVariant: %s (%s).\nError: %s",
                        GetStageName(stage), name, GetLanguageName(entry->m_Language), GetVariantName(entry), error);
        else
            WRITE_ERROR(error_buffer, size, "Unable to compile %s shader.\nVariant: %s (%s).\nError: %s",
                        GetStageName(stage), GetLanguageName(entry->m_Language), GetVariantName(entry), error);
        free(log);
        return false;
    }

    // Returns a record that DeleteShader must release, or null with the error text written. The
    // stage is vertex or fragment in both calls made here.
    static OpenGLShader* CreateShader(OpenGLContext* context, GLenum stage, const ShaderDesc::Shader* entry, const char* name,
                                      char* error_buffer, uint32_t size)
    {
        GLuint shader = glCreateShader(stage);
        if (shader == 0)
        {
            WriteCreateError(stage, entry, name, error_buffer, size);
            return 0;
        }
        if (!CompileShader(shader, stage, entry, name, error_buffer, size))
        {
            // The name is not in the handle table yet, so it is deleted directly.
            glDeleteShader(shader);
            return 0;
        }
        OpenGLShader* result = new OpenGLShader();
        result->m_Handle = AddNewGLHandle(context, shader);
        result->m_Language = entry->m_Language;
        // Stores 1 for a vertex shader and 2 for a fragment shader.
        result->m_Stage = stage == GL_VERTEX_SHADER ? 1 : 2;
        return result;
    }

    // Recompiles an existing shader in place: its GL name, handle slot and
    // attachment to the program stay.
    static bool ReloadShader(OpenGLContext* context, OpenGLShader* shader, const ShaderDesc::Shader* entry, GLenum stage, const char* name,
                             char* error_buffer, uint32_t size)
    {
        // Reached for compute reloads in particular, as programs made here have no compute shader.
        if (!shader)
        {
            WRITE_ERROR(error_buffer, size, "Unable to reload %s shader: the program has none.", GetStageName(stage));
            return false;
        }
        GLuint gl_shader = GetGLHandle(context, shader->m_Handle);
        if (gl_shader == 0)
        {
            WriteCreateError(stage, entry, name, error_buffer, size);
            return false;
        }
        // Compiling into an attached shader does not disturb a program that is already linked: it
        // keeps its executable until the next link. A failed compile therefore leaves the program
        // drawing as before.
        if (!CompileShader(gl_shader, stage, entry, name, error_buffer, size))
            return false;
        // Updated after success only, as OpenGLReloadProgram copies it into the program.
        shader->m_Language = entry->m_Language;
        return true;
    }

    static void DeleteShader(OpenGLContext* context, OpenGLShader* shader)
    {
        // FreeProgram passes null for stages that were not created.
        if (!shader)
            return;
        // The GL name is read from the table before the slot is given up.
        glDeleteShader(GetGLHandle(context, shader->m_Handle));
        CleanupGLHandle(context, shader->m_Handle);
        delete shader;
    }

    // Links and, on failure, writes the driver's log with the variants involved. It neither
    // deletes the program nor detaches shaders, so cleaning up stays with the caller.
    static bool LinkProgram(OpenGLContext* context, GLuint program, ShaderDesc* desc, char* error_buffer, uint32_t size)
    {
        glLinkProgram(program);
        GLint status = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &status);
        if (status)
            return true;

        char* log = ReadInfoLog(program, true);
        const char* error = log ? log : "No linker log was provided by the graphics driver.";
        ShaderDesc::Shader *vertex = 0, *fragment = 0, *compute = 0;
        // The variants are chosen again just to name them in the error text; a successful link
        // returns before this.
        GetShaderProgram(context, desc, &vertex, &fragment, &compute);
        if (compute)
        {
            if (HasName(desc->m_ComputeProgram))
                WRITE_ERROR(error_buffer, size, "Unable to link shader program (compute '%s').\nVariant: %s (%s).\nError: %s",
                            desc->m_ComputeProgram, GetLanguageName(compute->m_Language), GetVariantName(compute), error);
            else
                WRITE_ERROR(error_buffer, size, "Unable to link compute shader program.\nVariant: %s (%s).\nError: %s",
                            GetLanguageName(compute->m_Language), GetVariantName(compute), error);
        }
        else if (vertex && fragment)
        {
            // Both names are needed for the detailed wording. With one missing, the text falls
            // back to the variants alone.
            if (HasName(desc->m_VertexProgram) && HasName(desc->m_FragmentProgram))
                WRITE_ERROR(error_buffer, size,
                            "Unable to link shader program (vertex '%s', fragment '%s').\nVariants: vertex %s (%s), fragment %s (%s).\nError: %s",
                            desc->m_VertexProgram, desc->m_FragmentProgram, GetLanguageName(vertex->m_Language), GetVariantName(vertex),
                            GetLanguageName(fragment->m_Language), GetVariantName(fragment), error);
            else
                WRITE_ERROR(error_buffer, size, "Unable to link shader program.\nVariants: vertex %s (%s), fragment %s (%s).\nError: %s",
                            GetLanguageName(vertex->m_Language), GetVariantName(vertex), GetLanguageName(fragment->m_Language),
                            GetVariantName(fragment), error);
        }
        else
        {
            WRITE_ERROR(error_buffer, size, "Unable to link shader program.\nError: %s", error);
        }
        free(log);
        return false;
    }

    // Links the given shaders into a scratch program, to test them before
    // the live program is relinked.
    static bool TryLinkProgram(OpenGLContext* context, const GLuint* shaders, uint32_t count, ShaderDesc* desc, char* error_buffer, uint32_t size)
    {
        // Shaders may be attached to several GL programs at once, so the live program's shaders
        // can be tested here while they stay attached to it.
        GLuint program = glCreateProgram();
        if (program == 0)
        {
            WRITE_ERROR(error_buffer, size, "Unable to create shader program.");
            return false;
        }
        for (uint32_t i = 0; i < count; ++i)
            glAttachShader(program, shaders[i]);
        bool linked = LinkProgram(context, program, desc, error_buffer, size);
        // Deleting the scratch program also detaches the shaders; they survive, since nobody has
        // deleted them.
        glDeleteProgram(program);
        return linked;
    }

    struct SetBinding
    {
        uint32_t m_Set;
        uint32_t m_Binding;
    };

    // Gives each storage buffer a dense index by its rank among the distinct (set, binding) pairs.
    // For (1,0), (0,2), (0,2), (0,0) the result is 2, 1, 1, 0: duplicates share an index and gaps
    // close up. The result runs parallel to m_StorageBuffers, entry for entry.
    static bool BuildStorageBufferBindings(OpenGLContext* context, OpenGLProgram* program, char* error_buffer, uint32_t size)
    {
        const dmArray<ShaderResourceBinding>& buffers = program->m_ShaderMeta.m_StorageBuffers;
        program->m_StorageBufferBindings.SetCapacity(buffers.Size());
        program->m_StorageBufferBindings.SetSize(0);
        for (uint32_t i = 0; i < buffers.Size(); ++i)
        {
            const SetBinding own = {buffers[i].m_Set, buffers[i].m_Binding};
            // Distinct (set, binding) pairs that sort before this one.
            uint32_t index = 0;
            for (uint32_t j = 0; j < buffers.Size(); ++j)
            {
                const SetBinding other = {buffers[j].m_Set, buffers[j].m_Binding};
                const bool before = other.m_Set < own.m_Set || (other.m_Set == own.m_Set && other.m_Binding < own.m_Binding);
                if (!before)
                    continue;
                bool seen = false;
                // Counts a pair at its first appearance only. In the example above, (1,0) sees
                // (0,2) twice but counts it once.
                for (uint32_t k = 0; k < j && !seen; ++k)
                    seen = buffers[k].m_Set == other.m_Set && buffers[k].m_Binding == other.m_Binding;
                if (!seen)
                    ++index;
            }
            // Without storage buffer support even index 0 fails. A program that declares none does
            // not enter the loop and passes on every adapter.
            if (!context->m_StorageBufferSupport || index >= context->m_ContextLimits.m_MaxStorageBuffersPerStage)
            {
                WRITE_ERROR(error_buffer, size, "Storage buffer binding %u exceeds the adapter's supported binding range.", index);
                return false;
            }
            // Capacity was set to the full buffer count above, so there is room for each push.
            program->m_StorageBufferBindings.Push(index);
        }
        return true;
    }

    // Whether the storage buffers of the description fit this adapter; the
    // error text names the first that does not.
    static bool StorageBufferBindingsFit(OpenGLContext* context, ShaderDesc* desc, char* error_buffer, uint32_t size)
    {
        // A throwaway program carries the new reflection, so the check uses the same code as the
        // real build without touching the live program.
        OpenGLProgram* staged = new OpenGLProgram();
        CreateShaderMeta(&desc->m_Reflection, staged);
        const bool fit = BuildStorageBufferBindings(context, staged, error_buffer, size);
        DestroyProgram(staged);
        delete staged;
        return fit;
    }

    static void BuildAttributes(OpenGLContext* context, OpenGLProgram* program)
    {
        // Needs a linked program, as GL knows its active attributes only after linking.
        GLuint gl_program = GetGLHandle(context, program->m_Handle);
        GLint count = 0;
        glGetProgramiv(gl_program, GL_ACTIVE_ATTRIBUTES, &count);
        CHECK_GL_ERROR(context);
        // Sized for the new count and emptied, so a reload replaces the old list instead of adding
        // to it.
        program->m_Attributes.SetCapacity(count > 0 ? count : 0);
        program->m_Attributes.SetSize(0);
        for (GLint i = 0; i < count; ++i)
        {
            char name[NAME_BUFFER_SIZE];
            GLsizei length = 0;
            OpenGLAttribute attribute;
            glGetActiveAttrib(gl_program, (GLuint)i, sizeof(name), &length, &attribute.m_Count, &attribute.m_Type, name);
            CHECK_GL_ERROR(context);
            // The location is a separate query because the active index i is not the location.
            // Built-in inputs such as gl_VertexID can be listed too and have location -1.
            attribute.m_Location = glGetAttribLocation(gl_program, name);
            // Hashes the name as GL gives it, without the clean-up that uniform names go through.
            attribute.m_NameHash = dmHashString64(name);
            program->m_Attributes.Push(attribute);
        }
    }

    // -- Uniforms --

    // One entry per uniform leaf of the reflection: offsets into the
    // text buffer, -1 when a string is absent.
    struct CanonicalPath
    {
        int32_t m_CanonicalName;
        int32_t m_BindingName;
        int32_t m_InstanceName;
    };

    // Collects names during the reflection walk for CanonicalUniformName to search. Entries hold
    // offsets rather than pointers because m_Text can move when it grows.
    struct CanonicalPaths
    {
        dmArray<CanonicalPath> m_Entries;
        dmArray<char>          m_Text;

        int32_t Add(const char* text)
        {
            if (!text)
                return -1;
            const uint32_t length = (uint32_t)strlen(text) + 1;
            // Grows by at least 256 bytes, or by the text's length if that is more, so the push
            // below fits and short names do not cause a reallocation each.
            if (m_Text.Remaining() < length)
                m_Text.OffsetCapacity(length > 256 ? length : 256);
            const int32_t offset = (int32_t)m_Text.Size();
            // The length includes the terminator, so Get can hand out plain C strings.
            m_Text.PushArray(text, length);
            return offset;
        }

        const char* Get(int32_t offset) const
        {
            // The pointer is good until the next Add, which may move the text.
            return offset < 0 ? 0 : m_Text.Begin() + offset;
        }
    };

    static void BuildCanonicalPathsCallback(const char* name, const char* binding_name, const ShaderResourceMember* member, uint32_t,
                                            const char* instance_name, ProgramResourceBinding*, void* user_data)
    {
        // Called once per reflected uniform leaf by IterateUniforms. The strings are copied, so
        // the entry does not depend on how long the arguments live.
        CanonicalPaths* paths = (CanonicalPaths*)user_data;
        CanonicalPath entry;
        entry.m_CanonicalName = paths->Add(name);
        // Textures and storage buffers keep the name alone.
        entry.m_BindingName = member ? paths->Add(binding_name) : -1;
        entry.m_InstanceName = member ? paths->Add(instance_name) : -1;
        if (paths->m_Entries.Full())
            paths->m_Entries.OffsetCapacity(16);
        paths->m_Entries.Push(entry);
    }

    // Removes every "[...]" part in place.
    static void DropIndices(char* name)
    {
        // The write position never passes the read position, so one buffer is enough. "a[0].b[12]"
        // becomes "a.b".
        char* out = name;
        for (const char* in = name; *in; ++in)
        {
            if (*in == '[')
            {
                while (*in && *in != ']')
                    ++in;
                // An opening bracket with no closing one ends the name there.
                if (!*in)
                    break;
                continue;
            }
            *out++ = *in;
        }
        *out = 0;
    }

    // The stored name of an active uniform (written into 'out').
    static void CanonicalUniformName(const CanonicalPaths& paths, char* name, bool in_block, char* out, uint32_t out_size)
    {
        // Changes the caller's buffer, so code that needs the indices must use the name before
        // this call.
        DropIndices(name);
        const char* result = name;
        // Outside a block only the last part counts: "lights[1].color" has become "lights.color"
        // and is stored as "color".
        if (!in_block)
        {
            const char* last_dot = strrchr(name, '.');
            if (last_dot)
                result = last_dot + 1;
        }
        const char* dot = strchr(result, '.');
        // This covers names outside blocks, which have no dot left, and block members that GL
        // reports without a block prefix.
        if (!dot)
        {
            dmStrlCpy(out, result, out_size);
            return;
        }
        // Splits at the first dot, so nested members stay together: "Block.light.color" gives the
        // block "Block" and the member "light.color".
        const size_t block_length = (size_t)(dot - result);
        const char* member = dot + 1;
        for (uint32_t i = 0; i < paths.m_Entries.Size(); ++i)
        {
            const CanonicalPath& entry = paths.m_Entries[i];
            const char* binding_name = paths.Get(entry.m_BindingName);
            // The lengths are compared first because 'result' runs on past the block name; a
            // prefix match alone would take "fs" for "fs_main".
            if (!binding_name || strlen(binding_name) != block_length || strncmp(binding_name, result, block_length) != 0)
                continue;
            const char* canonical_name = paths.Get(entry.m_CanonicalName);
            dmAssert(canonical_name);
            if (strcmp(canonical_name, member) != 0)
                continue;
            const char* instance_name = paths.Get(entry.m_InstanceName);
            // The shader's instance name replaces the block name. With block "Params", instance
            // "ubo" and member "tint", "Params.tint" is stored as "ubo.tint"; without an instance
            // name it is just "tint".
            if (HasName(instance_name))
                dmSnPrintf(out, out_size, "%s.%s", instance_name, canonical_name);
            else
                dmStrlCpy(out, canonical_name, out_size);
            return;
        }
        // No reflected path matches, so GL's own name is kept, minus its indices.
        dmStrlCpy(out, result, out_size);
    }

    // Translates GL's uniform index into the member's position within its block, then packs block
    // and position into one location value.
    static HUniformLocation GetBlockMemberLocation(const OpenGLProgram* program, GLint block, GLuint uniform_index)
    {
        uint32_t member = 0;
        if ((uint32_t)block < program->m_UniformBlocks.Size())
        {
            const OpenGLUniformBlock& entry = program->m_UniformBlocks[block];
            for (uint32_t m = 0; m < entry.m_UniformCount; ++m)
            {
                // m_Indices holds GL uniform indices in member order, so the position found here
                // is the member number.
                if ((GLuint)entry.m_Indices[m] == uniform_index)
                {
                    member = m;
                    break;
                }
            }
        }
        return MakeBlockLocation((uint32_t)block, member);
    }

    static void OpenGLBuildUniforms(OpenGLContext* context, OpenGLProgram* program)
    {
        // Must come first: the loop below tests the blocks' data and looks up member positions in
        // them.
        BuildUniformBlocks(context, program);

        GLuint gl_program = GetGLHandle(context, program->m_Handle);
        GLint count = 0;
        glGetProgramiv(gl_program, GL_ACTIVE_UNIFORMS, &count);
        CHECK_GL_ERROR(context);

        CanonicalPaths paths;
        IterateUniforms((HProgram)(uintptr_t)program, false, BuildCanonicalPathsCallback, &paths);

        // The names are strdup copies owned by the list, so they are freed before it is emptied.
        for (uint32_t i = 0; i < program->m_Uniforms.Size(); ++i)
            free(program->m_Uniforms[i].m_Name);
        // The loop pushes at most one entry per active uniform, so this capacity is enough;
        // skipped uniforms leave the list shorter than GL's count.
        program->m_Uniforms.SetCapacity(count > 0 ? count : 0);
        program->m_Uniforms.SetSize(0);
        for (GLint i = 0; i < count; ++i)
        {
            char gl_name[NAME_BUFFER_SIZE];
            GLsizei length = 0;
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(gl_program, (GLuint)i, sizeof(gl_name), &length, &size, &type, gl_name);
            CHECK_GL_ERROR(context);

            const GLuint index = (GLuint)i;
            GLint block = -1;
            // GL answers -1 for a uniform outside any block, which selects the plain location
            // lookup below.
            glGetActiveUniformsiv(gl_program, 1, &index, GL_UNIFORM_BLOCK_INDEX, &block);
            CHECK_GL_ERROR(context);

            HUniformLocation location;
            if (block >= 0)
            {
                // A block the reflection does not list has no CPU copy to
                // write into: its members are left out.
                if ((uint32_t)block >= program->m_UniformBlocks.Size() || !program->m_UniformBlocks[block].m_Data)
                {
                    LogInternal(LOG_SEVERITY_WARNING, GRAPHICS_LOG_DOMAIN,
                                "The uniform '%s' belongs to a block the program's reflection does not list; it is ignored.", gl_name);
                    // An undersized block list or a block without data ends here, which is why the
                    // member lookup below can rely on both.
                    continue;
                }
                location = GetBlockMemberLocation(program, block, index);
            }
            else
            {
                // Uses GL's full name, indices included. It has to run before CanonicalUniformName
                // strips them, as "lights[1].color" cannot be found as "lights.color".
                location = glGetUniformLocation(gl_program, gl_name);
                // Leaves no error behind from a failed lookup; with verification on, the next
                // check would treat it as fatal. The uniform is still listed, with location -1.
                if (location == -1)
                    DrainGLErrors(context);
            }

            char name[NAME_BUFFER_SIZE];
            CanonicalUniformName(paths, gl_name, block >= 0, name, sizeof(name));

            Uniform uniform;
            uniform.m_Name = strdup(name);
            uniform.m_NameHash = dmHashString64(name);
            uniform.m_Location = location;
            uniform.m_Type = GetGraphicsType(type);
            // The array length as GL reports it: "vec4 tint[4]" is stored as "tint" with count 4,
            // and a single value has count 1.
            uniform.m_Count = (uint32_t)size;
            program->m_Uniforms.Push(uniform);
        }
    }

    // Fills the binding table and the uniform and attribute lists of a
    // linked program.
    static void BuildReflection(OpenGLContext* context, OpenGLProgram* program)
    {
        // Scratch table for the fill; it is cleared first, and from 'info' the highest set and
        // binding are kept in the program.
        ResourceBindingDesc descs[MAX_SET_COUNT][MAX_BINDINGS_PER_SET_COUNT];
        memset(descs, 0, sizeof(descs));
        ProgramResourceBindingsInfo info;
        memset(&info, 0, sizeof(info));
        FillProgramResourceBindings(program, descs, 0, info);
        program->m_MaxSet = (uint8_t)info.m_MaxSet;
        program->m_MaxBinding = (uint8_t)info.m_MaxBinding;
        OpenGLBuildUniforms(context, program);
        BuildAttributes(context, program);
    }

    // Also cleans up half-built programs, so shaders may be missing. It does not touch the
    // program's GL name, which the callers delete themselves.
    static void FreeProgram(OpenGLContext* context, OpenGLProgram* program)
    {
        DeleteShader(context, program->m_VertexShader);
        DeleteShader(context, program->m_FragmentShader);
        DeleteShader(context, program->m_ComputeShader);
        ReleaseUniformBlocks(context, program);
        DestroyProgram(program);
        delete program;
    }

    // -- Function table slots --

    static HProgram OpenGLNewProgram(HContext _context, ShaderDesc* desc, char* error_buffer, uint32_t error_buffer_size)
    {
        // Each failure below frees what exists so far and returns null, so the caller has nothing
        // to release unless it gets a program.
        OpenGLContext* context = (OpenGLContext*)_context;
        ShaderDesc::Shader *vertex = 0, *fragment = 0, *compute = 0;
        if (!GetShaderProgram(context, desc, &vertex, &fragment, &compute))
        {
            WRITE_ERROR(error_buffer, error_buffer_size, "No shader variant of the program is supported by this adapter.");
            return 0;
        }

        OpenGLProgram* program = new OpenGLProgram();
        CreateShaderMeta(&desc->m_Reflection, program);
        // Runs before any shader is created, so a program with too many storage buffers fails
        // without a compile.
        if (!BuildStorageBufferBindings(context, program, error_buffer, error_buffer_size))
        {
            FreeProgram(context, program);
            return 0;
        }
        if (compute)
        {
            WRITE_ERROR(error_buffer, error_buffer_size, "Compute Shaders are not supported for OpenGL on this platform.");
            FreeProgram(context, program);
            return 0;
        }

        program->m_VertexShader = CreateShader(context, GL_VERTEX_SHADER, vertex, desc->m_VertexProgram, error_buffer, error_buffer_size);
        if (program->m_VertexShader)
            program->m_FragmentShader = CreateShader(context, GL_FRAGMENT_SHADER, fragment, desc->m_FragmentProgram, error_buffer, error_buffer_size);
        // One test covers both stages, because the fragment shader is attempted only if the vertex
        // shader was created.
        if (!program->m_FragmentShader)
        {
            FreeProgram(context, program);
            return 0;
        }

        context->m_ModificationVersion++;
        GLuint gl_program = glCreateProgram();
        if (gl_program == 0)
        {
            WRITE_ERROR(error_buffer, error_buffer_size, "Unable to create shader program.");
            FreeProgram(context, program);
            return 0;
        }
        glAttachShader(gl_program, GetGLHandle(context, program->m_VertexShader->m_Handle));
        CHECK_GL_ERROR(context);
        glAttachShader(gl_program, GetGLHandle(context, program->m_FragmentShader->m_Handle));
        CHECK_GL_ERROR(context);
        if (!LinkProgram(context, gl_program, desc, error_buffer, error_buffer_size))
        {
            // The GL name enters the handle table only after a successful link, so here it is
            // deleted directly.
            glDeleteProgram(gl_program);
            FreeProgram(context, program);
            return 0;
        }

        program->m_Handle = AddNewGLHandle(context, gl_program);
        program->m_Language = program->m_VertexShader->m_Language;
        // Reads m_Handle to find the GL program, so the handle must be stored before this call.
        BuildReflection(context, program);
        return (HProgram)(uintptr_t)program;
    }

    static bool OpenGLReloadProgram(HContext _context, HProgram program_handle, ShaderDesc* desc, char* error_buffer, uint32_t error_buffer_size)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        OpenGLProgram* program = (OpenGLProgram*)(uintptr_t)program_handle;
        ShaderDesc::Shader *vertex = 0, *fragment = 0, *compute = 0;
        if (!GetShaderProgram(context, desc, &vertex, &fragment, &compute))
        {
            WRITE_ERROR(error_buffer, error_buffer_size, "No shader variant of the program is supported by this adapter.");
            return false;
        }
        // Everything that can fail runs before the live program changes, so
        // a failed reload leaves it with its uniforms and bindings.
        if (!StorageBufferBindingsFit(context, desc, error_buffer, error_buffer_size))
            return false;
        GLuint shaders[2] = {0, 0};
        uint32_t shader_count = 0;
        if (compute)
        {
            // This adapter never creates compute programs, so there is no
            // compute shader to reload.
            if (!ReloadShader(context, program->m_ComputeShader, compute, 0x91B9, desc->m_ComputeProgram, error_buffer, error_buffer_size))
                return false;
            shaders[shader_count++] = GetGLHandle(context, program->m_ComputeShader->m_Handle);
        }
        else
        {
            if (!ReloadShader(context, program->m_VertexShader, vertex, GL_VERTEX_SHADER, desc->m_VertexProgram, error_buffer, error_buffer_size))
                return false;
            // Fails after the vertex shader may already have new code in it. The linked program
            // does not see that code until it is relinked, so drawing goes on with the old
            // executable.
            if (!ReloadShader(context, program->m_FragmentShader, fragment, GL_FRAGMENT_SHADER, desc->m_FragmentProgram, error_buffer, error_buffer_size))
                return false;
            shaders[shader_count++] = GetGLHandle(context, program->m_VertexShader->m_Handle);
            shaders[shader_count++] = GetGLHandle(context, program->m_FragmentShader->m_Handle);
        }
        if (!TryLinkProgram(context, shaders, shader_count, desc, error_buffer, error_buffer_size))
            return false;

        // Releases the old reflection before the new one is created in the same record; the record
        // itself stays, so the caller's handle remains good.
        DestroyProgram(program);
        CreateShaderMeta(&desc->m_Reflection, program);
        // The result needs no test, since StorageBufferBindingsFit has passed for the same
        // description.
        BuildStorageBufferBindings(context, program, error_buffer, error_buffer_size);
        GLuint gl_program = GetGLHandle(context, program->m_Handle);
        // The shaders are still attached from creation and have just linked together in the
        // scratch program. Keeping the GL name means the handle slot stays the same.
        glLinkProgram(gl_program);
        CHECK_GL_ERROR(context);
        if (!compute)
            program->m_Language = program->m_VertexShader->m_Language;
        // Attribute locations may have moved.
        context->m_ModificationVersion++;
        // The old uniform blocks go before BuildReflection creates those of the new link.
        ReleaseUniformBlocks(context, program);
        BuildReflection(context, program);
        return true;
    }

    static void OpenGLDeleteProgram(HContext _context, HProgram program_handle)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        OpenGLProgram* program = (OpenGLProgram*)(uintptr_t)program_handle;
        if (!program)
            return;
        // Clears the context's pointer so that the draw setup does not follow it into the freed
        // program.
        if (context->m_CurrentProgram == program)
            context->m_CurrentProgram = 0;
        glDeleteProgram(GetGLHandle(context, program->m_Handle));
        CleanupGLHandle(context, program->m_Handle);
        CHECK_GL_ERROR(context);
        // Comes last because the handle index read above lives in the record freed here.
        FreeProgram(context, program);
    }

    static void OpenGLEnableProgram(HContext _context, HProgram program_handle)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        OpenGLProgram* program = (OpenGLProgram*)(uintptr_t)program_handle;
        context->m_CurrentProgram = program;
        // Reads the program's handle, so the program must not be null; OpenGLDisableProgram is the
        // way to select none.
        glUseProgram(GetGLHandle(context, program->m_Handle));
        CHECK_GL_ERROR(context);
    }

    static void OpenGLDisableProgram(HContext _context)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        context->m_CurrentProgram = 0;
        glUseProgram(0);
        CHECK_GL_ERROR(context);
    }

    static ShaderDesc::Language OpenGLGetProgramLanguage(HContext, HProgram program)
    {
        return ((OpenGLProgram*)(uintptr_t)program)->m_Language;
    }

    static bool OpenGLIsShaderLanguageSupported(HContext, ShaderDesc::Language language, ShaderDesc::ShaderType)
    {
        // Only GLSL ES 3.00 is accepted, whatever the shader type.
        return language == ShaderDesc::LANGUAGE_GLES_SM300;
    }

    static uint32_t OpenGLGetAttributeCount(HProgram prog)
    {
        dmAssert(prog);
        return ((OpenGLProgram*)(uintptr_t)prog)->m_Attributes.Size();
    }

    // Counts scalar components: a vec3 has 3, a mat3 9 and a mat4 16. Array length is not
    // included; OpenGLGetAttribute returns it separately.
    static uint32_t GetAttributeElementCount(GLenum type)
    {
        switch (type)
        {
        case GL_INT:
        case GL_UNSIGNED_INT:
        case GL_FLOAT:        return 1;
        case GL_FLOAT_VEC2:
        case GL_INT_VEC2:     return 2;
        case GL_FLOAT_VEC3:
        case GL_INT_VEC3:     return 3;
        case GL_FLOAT_VEC4:
        case GL_INT_VEC4:
        case GL_FLOAT_MAT2:   return 4;
        case GL_FLOAT_MAT3:   return 9;
        case GL_FLOAT_MAT4:   return 16;
        default:
            dmAssertMsg(0, "Unsupported type");
            return 0;
        }
    }

    static void OpenGLGetAttribute(HProgram prog, uint32_t index, HashValue64* name_hash, Type* type, uint32_t* element_count, uint32_t* num_values, int32_t* location)
    {
        dmAssert(prog);
        const OpenGLProgram* program = (OpenGLProgram*)(uintptr_t)prog;
        // An index past the end returns without writing, so the output variables keep what the
        // caller had in them.
        if (index >= program->m_Attributes.Size())
            return;
        const OpenGLAttribute& attribute = program->m_Attributes[index];
        *name_hash = attribute.m_NameHash;
        *type = GetGraphicsType(attribute.m_Type);
        *element_count = GetAttributeElementCount(attribute.m_Type);
        *num_values = (uint32_t)attribute.m_Count;
        *location = attribute.m_Location;
    }

    // Does nothing, in line with OpenGLNewProgram, which refuses compute programs; the slot still
    // has a function to call.
    static void OpenGLDispatchCompute(HContext, uint32_t, uint32_t, uint32_t)
    {
    }

    // Fills in the program slots and leaves the table's other slots alone.
    void FillProgramFunctions(GraphicsAdapterFunctionTable& table)
    {
        table.m_DispatchCompute = OpenGLDispatchCompute;
        table.m_NewProgram = OpenGLNewProgram;
        table.m_DeleteProgram = OpenGLDeleteProgram;
        table.m_GetProgramLanguage = OpenGLGetProgramLanguage;
        table.m_IsShaderLanguageSupported = OpenGLIsShaderLanguageSupported;
        table.m_EnableProgram = OpenGLEnableProgram;
        table.m_DisableProgram = OpenGLDisableProgram;
        table.m_ReloadProgram = OpenGLReloadProgram;
        table.m_GetAttributeCount = OpenGLGetAttributeCount;
        table.m_GetAttribute = OpenGLGetAttribute;
    }
}
