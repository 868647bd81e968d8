// The mesh resource type. Preloaded on the load thread, created on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_mesh.h"

#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gamesys/resources/res_render_target.h"
#include "graphics/graphics_vertex.h"
#include "resource/reference_fields.h"

namespace dmGameSystem
{
    using dmMeshDDF::MeshDesc;

    // Turns a mesh message into a drawable record: it takes references to a material, a buffer and
    // textures, then uploads the buffer's bytes with a vertex declaration derived from its
    // streams. Preload decodes the message and hints at what it names, create acquires those
    // resources, and recreate builds a second record and swaps it in. A callback registered from
    // create to destroy compares the buffer's version and handle with those last built from, and
    // rebuilds the vertices when either differs. That callback takes its graphics context from
    // this global, which create sets.
    dmGraphics::HContext g_GraphicsContext = 0;

    // For a value type without a case here, out is left unwritten, so the result must be tested
    // before out is read.
    static bool ToGraphicsType(dmBuffer::ValueType type, dmGraphics::Type* out)
    {
        switch (type)
        {
        case dmBuffer::VALUE_TYPE_UINT8: *out = dmGraphics::TYPE_UNSIGNED_BYTE; return true;
        case dmBuffer::VALUE_TYPE_UINT16: *out = dmGraphics::TYPE_UNSIGNED_SHORT; return true;
        case dmBuffer::VALUE_TYPE_UINT32: *out = dmGraphics::TYPE_UNSIGNED_INT; return true;
        case dmBuffer::VALUE_TYPE_INT8: *out = dmGraphics::TYPE_BYTE; return true;
        case dmBuffer::VALUE_TYPE_INT16: *out = dmGraphics::TYPE_SHORT; return true;
        case dmBuffer::VALUE_TYPE_INT32: *out = dmGraphics::TYPE_INT; return true;
        case dmBuffer::VALUE_TYPE_FLOAT32: *out = dmGraphics::TYPE_FLOAT; return true;
        default: return false;
        }
    }

    // Works in two passes: the first lists the streams to create the declaration, the second sets
    // each stream's offset. A false return deletes what was made here and leaves out unwritten.
    bool BuildVertexDeclaration(dmGraphics::HContext context, BufferResource* buffer, dmGraphics::HVertexDeclaration* out)
    {
        dmBuffer::HBuffer b = buffer->m_Buffer;
        uint32_t count = 0;
        if (!b || dmBuffer::GetNumStreams(b, &count) != dmBuffer::RESULT_OK)
            return false;
        dmGraphics::HVertexStreamDeclaration streams = dmGraphics::NewVertexStreamDeclaration(context);
        for (uint32_t i = 0; i < count; ++i)
        {
            HashValue64 name = 0;
            dmBuffer::ValueType type;
            uint32_t components = 0;
            dmGraphics::Type graphics_type;
            if (dmBuffer::GetStreamName(b, i, &name) != dmBuffer::RESULT_OK ||
                dmBuffer::GetStreamType(b, name, &type, &components) != dmBuffer::RESULT_OK)
            {
                dmGraphics::DeleteVertexStreamDeclaration(streams);
                return false;
            }
            if (!ToGraphicsType(type, &graphics_type))
            {
                dmLogError("Value type for stream %s is not supported.", dmHashReverseSafe64(name));
                dmGraphics::DeleteVertexStreamDeclaration(streams);
                return false;
            }
            dmGraphics::AddVertexStream(streams, name, components, graphics_type, false);
        }
        dmGraphics::HVertexDeclaration declaration = dmGraphics::NewVertexDeclaration(context, streams, dmBuffer::GetStructSize(b));
        dmGraphics::DeleteVertexStreamDeclaration(streams);
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t offset = 0;
            // Offsets are read from the buffer rather than summed from component sizes, so gaps
            // between streams are kept.
            if (dmBuffer::GetStreamOffset(b, i, &offset) != dmBuffer::RESULT_OK)
            {
                dmGraphics::DeleteVertexDeclaration(declaration);
                return false;
            }
            dmGraphics::SetStreamOffset(declaration, i, (uint16_t)offset);
        }
        *out = declaration;
        return true;
    }

    // Clears both handles after deleting them, so it can run repeatedly on one mesh: before each
    // build and again on release.
    static void DeleteVertices(MeshResource* mesh)
    {
        if (mesh->m_VertexBuffer)
            dmGraphics::DeleteVertexBuffer(mesh->m_VertexBuffer);
        if (mesh->m_VertexDeclaration)
            dmGraphics::DeleteVertexDeclaration(mesh->m_VertexDeclaration);
        mesh->m_VertexBuffer = 0;
        mesh->m_VertexDeclaration = 0;
    }

    // Drops the old vertices first, so after a failure the mesh has no vertex buffer. m_BuiltFrom
    // is set only on success; recording the buffer's version is left to the callers.
    bool BuildVertices(dmGraphics::HContext context, MeshResource* mesh)
    {
        DeleteVertices(mesh);
        BufferResource* buffer = mesh->m_BufferResource;
        if (!BuildVertexDeclaration(context, buffer, &mesh->m_VertexDeclaration))
        {
            dmLogError("Could not create vertex declaration from buffer resource.");
            return false;
        }
        void* bytes = 0;
        uint32_t size = 0;
        if (dmBuffer::GetBytes(buffer->m_Buffer, &bytes, &size) != dmBuffer::RESULT_OK)
        {
            dmLogError("Could not get bytes from buffer.");
            return false;
        }
        // The upload length is element count times stride: 100 elements of 32 bytes give 3200
        // bytes.
        mesh->m_VertexBuffer = dmGraphics::NewVertexBuffer(context, buffer->m_ElementCount * buffer->m_Stride, bytes,
                                                           dmGraphics::BUFFER_USAGE_STREAM_DRAW);
        mesh->m_BuiltFrom = buffer->m_Buffer;
        return true;
    }

    // Undoes AcquireResources wherever it stopped: null fields are skipped and released ones
    // cleared. The record itself is not deleted, because recreate keeps one on the stack and
    // refills the other.
    static void ReleaseResources(HResourceFactory factory, MeshResource* mesh)
    {
        if (mesh->m_MeshDDF)
            dmDDF::FreeMessage(mesh->m_MeshDDF);
        mesh->m_MeshDDF = 0;
        if (mesh->m_Material)
            dmResource::Release(factory, mesh->m_Material);
        if (mesh->m_BufferResource)
            dmResource::Release(factory, mesh->m_BufferResource);
        mesh->m_Material = 0;
        mesh->m_BufferResource = 0;
        DeleteVertices(mesh);
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        {
            // A unit holds a render target or a plain texture, and either way just one reference
            // to release.
            void* held = mesh->m_TextureOwners[i] ? (void*)mesh->m_TextureOwners[i] : (void*)mesh->m_Textures[i];
            if (held)
                dmResource::Release(factory, held);
            mesh->m_Textures[i] = 0;
            mesh->m_TextureOwners[i] = 0;
        }
    }

    static bool EndsWith(const char* text, const char* suffix)
    {
        const size_t n = strlen(text), m = strlen(suffix);
        // The length test comes first, as text + n - m would otherwise point before the string.
        return n >= m && strcmp(text + n - m, suffix) == 0;
    }

    // Also serves as an existence test: AcquireResources treats false as a missing stream.
    static bool StreamType(BufferResource* buffer, HashValue64 id, uint32_t* out)
    {
        dmBuffer::ValueType type;
        uint32_t components = 0;
        if (dmBuffer::GetStreamType(buffer->m_Buffer, id, &type, &components) != dmBuffer::RESULT_OK)
            return false;
        *out = (uint32_t)type;
        return true;
    }

    // Takes what the message names into a record that holds only it.
    static dmResource::Result AcquireResources(dmGraphics::HContext context, HResourceFactory factory, MeshResource* mesh, const char* path)
    {
        const MeshDesc* desc = mesh->m_MeshDDF;
        // Checked before anything is acquired, so an unsupported type fails with only the message
        // to free.
        switch (desc->m_PrimitiveType)
        {
        case MeshDesc::PRIMITIVE_LINES: mesh->m_PrimitiveType = dmGraphics::PRIMITIVE_LINES; break;
        case MeshDesc::PRIMITIVE_TRIANGLES: mesh->m_PrimitiveType = dmGraphics::PRIMITIVE_TRIANGLES; break;
        case MeshDesc::PRIMITIVE_TRIANGLE_STRIP: mesh->m_PrimitiveType = dmGraphics::PRIMITIVE_TRIANGLE_STRIP; break;
        default:
            dmLogError("Mesh %s has an unsupported primitive type (%d).", path ? path : "", (int)desc->m_PrimitiveType);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        dmResource::Result r = dmResource::GetReference(factory, path, "material", desc->m_Material, (void**)&mesh->m_Material);
        if (r != dmResource::RESULT_OK)
        {
            // Cleared so that ReleaseResources does not release a reference that was not obtained;
            // the buffer below is handled alike.
            mesh->m_Material = 0;
            return r;
        }
        r = dmResource::GetReference(factory, path, "vertices", desc->m_Vertices, (void**)&mesh->m_BufferResource);
        if (r != dmResource::RESULT_OK)
        {
            mesh->m_BufferResource = 0;
            return r;
        }
        // Textures past the limit are ignored without an error: with a limit of 16, a message
        // naming 20 uses the first 16.
        const uint32_t texture_count = desc->m_Textures.m_ArrayCount < MAX_TEXTURE_COUNT ? desc->m_Textures.m_ArrayCount : MAX_TEXTURE_COUNT;
        for (uint32_t i = 0; i < texture_count; ++i)
        {
            const char* texture_path = desc->m_Textures.m_Data[i];
            // An empty entry leaves its unit null instead of shifting later ones: a path, an empty
            // entry and a path fill units 0 and 2.
            if (!texture_path || !*texture_path)
                continue;
            void* resource = 0;
            r = dmResource::GetReference(factory, path, "textures", texture_path, &resource);
            if (r != dmResource::RESULT_OK)
                return r;
            // The resource arrives as an untyped pointer, and the path's extension decides which
            // struct it is cast to.
            if (EndsWith(texture_path, ".render_targetc"))
                mesh->m_TextureOwners[i] = (RenderTargetResource*)resource;
            else
                mesh->m_Textures[i] = (TextureResource*)resource;
        }
        BufferResource* buffer = mesh->m_BufferResource;
        // An empty name gives id 0, which skips the stream check below and leaves the type at 0
        // from the cleared record.
        mesh->m_PositionStreamId = *desc->m_PositionStream ? dmHashString64(desc->m_PositionStream) : 0;
        mesh->m_NormalStreamId = *desc->m_NormalStream ? dmHashString64(desc->m_NormalStream) : 0;
        if ((mesh->m_PositionStreamId && !StreamType(buffer, mesh->m_PositionStreamId, &mesh->m_PositionStreamType)) ||
            (mesh->m_NormalStreamId && !StreamType(buffer, mesh->m_NormalStreamId, &mesh->m_NormalStreamType)))
        {
            dmLogError("Mesh %s names a position or normal stream its buffer does not have.", path ? path : "");
            return dmResource::RESULT_FORMAT_ERROR;
        }
        if (!BuildVertices(context, mesh))
            return dmResource::RESULT_FORMAT_ERROR;
        mesh->m_BufferVersion = buffer->m_Version;
        return dmResource::RESULT_OK;
    }

    // Does not look at which resource was reloaded; the version and handle comparison decides
    // whether this mesh is affected.
    static void ResourceReloadedCallback(const ResourceReloadedParams* params)
    {
        MeshResource* mesh = (MeshResource*)params->m_UserData;
        BufferResource* buffer = mesh->m_BufferResource;
        if (!buffer || (buffer->m_Version == mesh->m_BufferVersion && buffer->m_Buffer == mesh->m_BuiltFrom))
            return;
        if (!BuildVertices(g_GraphicsContext, mesh))
            dmLogWarning("Reloading the mesh failed, there might be rendering errors.");
        mesh->m_BufferVersion = buffer->m_Version;
    }

    // The caller owns the returned message; null means it did not decode.
    static MeshDesc* LoadDesc(const void* buffer, uint32_t size)
    {
        MeshDesc* desc = 0;
        if (dmDDF::LoadMessage(buffer, size, MeshDesc::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return 0;
        return desc;
    }

    // Ownership of the message passes to create through m_PreloadData. Only hints are given here;
    // the references themselves are taken in create.
    dmResource::Result ResMeshPreload(const ResourcePreloadParams* params)
    {
        MeshDesc* desc = LoadDesc(params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_DDF_ERROR;
        dmResource::PreloadHint(params->m_HintInfo, desc->m_Material);
        dmResource::PreloadHint(params->m_HintInfo, desc->m_Vertices);
        const uint32_t n = desc->m_Textures.m_ArrayCount < MAX_TEXTURE_COUNT ? desc->m_Textures.m_ArrayCount : MAX_TEXTURE_COUNT;
        for (uint32_t i = 0; i < n; ++i)
            dmResource::PreloadHint(params->m_HintInfo, desc->m_Textures.m_Data[i]);
        *params->m_PreloadData = desc;
        return dmResource::RESULT_OK;
    }

    // From here the preloaded message belongs to the mesh, and ReleaseResources frees it even when
    // creation fails. The callback is registered last, after the steps that can fail, so a mesh
    // deleted on failure is not left registered.
    dmResource::Result ResMeshCreate(const ResourceCreateParams* params)
    {
        g_GraphicsContext = (dmGraphics::HContext)params->m_Context;
        MeshResource* mesh = new MeshResource();
        // ReleaseResources depends on unset fields being null.
        memset(mesh, 0, sizeof(*mesh));
        mesh->m_MeshDDF = (MeshDesc*)params->m_PreloadData;
        dmResource::Result r = AcquireResources(g_GraphicsContext, params->m_Factory, mesh, params->m_Filename);
        if (r != dmResource::RESULT_OK)
        {
            ReleaseResources(params->m_Factory, mesh);
            delete mesh;
            return r;
        }
        ResourceDescriptorSetResource(params->m_Resource, mesh);
        dmResource::RegisterResourceReloadedCallback(params->m_Factory, ResourceReloadedCallback, mesh);
        return dmResource::RESULT_OK;
    }

    // Unregisters with the same function and mesh pointer that create used, before the mesh is
    // taken apart, so a reload cannot reach a deleted record.
    dmResource::Result ResMeshDestroy(const ResourceDestroyParams* params)
    {
        MeshResource* mesh = (MeshResource*)ResourceDescriptorGetResource(params->m_Resource);
        dmResource::UnregisterResourceReloadedCallback(params->m_Factory, ResourceReloadedCallback, mesh);
        ReleaseResources(params->m_Factory, mesh);
        delete mesh;
        return dmResource::RESULT_OK;
    }

    // New references are taken before the old ones are released. The mesh keeps its address,
    // because the reload callback was registered with that pointer.
    dmResource::Result ResMeshRecreate(const ResourceRecreateParams* params)
    {
        MeshDesc* desc = LoadDesc(params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_DDF_ERROR;
        // Built in a zeroed record; a failure keeps the mesh as it was.
        MeshResource fresh;
        memset(&fresh, 0, sizeof(fresh));
        fresh.m_MeshDDF = desc;
        dmResource::Result r = AcquireResources((dmGraphics::HContext)params->m_Context, params->m_Factory, &fresh, params->m_Filename);
        if (r != dmResource::RESULT_OK)
        {
            ReleaseResources(params->m_Factory, &fresh);
            return r;
        }
        // Nothing below can return an error. The copy hands the references and graphics handles of
        // fresh to the mesh, so fresh must not be released afterwards.
        MeshResource* mesh = (MeshResource*)ResourceDescriptorGetResource(params->m_Resource);
        ReleaseResources(params->m_Factory, mesh);
        *mesh = fresh;
        return dmResource::RESULT_OK;
    }
}
