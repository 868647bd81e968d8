// The model resource type. Preloaded on the load thread, created on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_model.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "ddf/ddf.h"
#include "dlib/dstrings.h"
#include "dlib/log.h"
#include "gamesys/resources/res_enums.h"
#include "gamesys/gamesys.h"
#include "gamesys/resources/res_render_target.h"
#include "gamesys/resources/res_texture.h"
#include "render/render.h"
#include "resource/reference_fields.h"

namespace dmGameSystem
{
    // Builds a drawable model from a model message and the rig scene it names. Loading takes the
    // rig scene, chooses meshes from its mesh set and uploads them, takes materials and textures,
    // and last checks the device; later steps read what earlier ones stored. Mesh records point
    // into the rig scene's data and material records into the message, so both must outlive those
    // records. Recreate builds a second model and moves its contents over, while
    // RefreshModelMeshes rebuilds just the meshes when the rig scene's data generation has
    // changed.
    static const uint32_t MAX_PRELOADED_TEXTURES = 16;

    static bool EndsWith(const char* text, const char* suffix)
    {
        const size_t n = strlen(text), m = strlen(suffix);
        // Without the length test first, a text shorter than the suffix would be read from before
        // its start.
        return n >= m && strcmp(text + n - m, suffix) == 0;
    }

    // -- meshes --

    static void ReleaseMeshes(HResourceFactory factory, ModelResource* model)
    {
        for (uint32_t i = 0; i < model->m_Meshes.Size(); ++i)
        {
            MeshInfo& info = model->m_Meshes[i];
            if (info.m_MorphTargetTexture)
                dmResource::Release(factory, info.m_MorphTargetTexture);
            // The buffers inside may be null: a mesh whose index format the device lacks keeps an
            // empty record.
            if (MeshBuffers* b = info.m_Buffers)
            {
                if (b->m_VertexBuffer)
                    dmGraphics::DeleteVertexBuffer(b->m_VertexBuffer);
                if (b->m_IndexBuffer)
                    dmGraphics::DeleteIndexBuffer(b->m_IndexBuffer);
                delete b;
            }
        }
        // The records are dropped without freeing m_Mesh or m_Model, which point to data owned
        // elsewhere.
        model->m_Meshes.SetSize(0);
    }

    // Stores pointers, not copies. The owner and the source of the geometry can differ: for a
    // selected mesh the owner is the model's own adjusted copy, while the source stays in the mesh
    // set.
    static void PushMeshes(ModelResource* model, const dmRigDDF::Model* owner, const dmRigDDF::Model* source, uint64_t id)
    {
        for (uint32_t k = 0; k < source->m_Meshes.m_ArrayCount; ++k)
        {
            // Room is made by hand, eight records at a time, because dmArray does not grow on
            // Push.
            if (model->m_Meshes.Full())
                model->m_Meshes.OffsetCapacity(8);
            MeshInfo info = {0, owner, &source->m_Meshes.m_Data[k], 0, id};
            model->m_Meshes.Push(info);
        }
    }

    // Returns the first match, or null when no entry has the index.
    static const dmRigDDF::Model* FindByMeshIndex(const dmRigDDF::Model* models, uint32_t count, uint32_t mesh_index)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            if (models[i].m_MeshIndex == mesh_index)
                return &models[i];
        }
        return 0;
    }

    // Appends to m_Meshes, which must be empty beforehand. An index of 0xFFFFFFFF takes the meshes
    // of every entry in m_Models, each entry being its own owner; another index takes the meshes
    // of one entry, looked up in both m_RawModels and m_Models.
    static void SelectMeshes(ModelResource* model)
    {
        const dmRigDDF::MeshSet* set = model->m_RigScene->m_MeshSetRes->m_MeshSet;
        const uint32_t mesh_index = model->m_Model->m_MeshIndex;
        if (mesh_index == 0xFFFFFFFFu)
        {
            for (uint32_t i = 0; i < set->m_Models.m_ArrayCount; ++i)
                PushMeshes(model, &set->m_Models.m_Data[i], &set->m_Models.m_Data[i], set->m_Models.m_Data[i].m_Id);
            return;
        }
        const dmRigDDF::Model* raw = FindByMeshIndex(set->m_RawModels.m_Data, set->m_RawModels.m_ArrayCount, mesh_index);
        const dmRigDDF::Model* split = FindByMeshIndex(set->m_Models.m_Data, set->m_Models.m_ArrayCount, mesh_index);
        // No usable entry leaves the model without meshes and is not an error. Past this test
        // source cannot be null: when split is missing, raw is present and has meshes.
        if (!split && (!raw || raw->m_Meshes.m_ArrayCount == 0))
            return;
        // Copied because the transform is reset to identity and the bone to 0, while the mesh set,
        // which belongs to the rig scene, must stay unchanged. The copy is shallow, so its arrays
        // still point into the mesh set.
        model->m_SelectedModel = raw ? *raw : *split;
        dmMath::Transform& local = model->m_SelectedModel.m_Local;
        local.m_Rotation.m_X = local.m_Rotation.m_Y = local.m_Rotation.m_Z = 0.0f;
        local.m_Rotation.m_W = 1.0f;
        local.m_Translation.m_X = local.m_Translation.m_Y = local.m_Translation.m_Z = 0.0f;
        local.m_Scale.m_X = local.m_Scale.m_Y = local.m_Scale.m_Z = 1.0f;
        model->m_SelectedModel.m_BoneId = 0;
        // A raw entry may match yet have no meshes; the geometry then comes from split, although
        // the copy was made from raw. The id comes from split whenever it exists.
        const dmRigDDF::Model* source = raw && raw->m_Meshes.m_ArrayCount ? raw : split;
        PushMeshes(model, &model->m_SelectedModel, source, split ? split->m_Id : raw->m_Id);
    }

    // Vertex data of a mesh in the model's static layout.
    static void BuildVertices(const dmRigDDF::Mesh& mesh, bool skinned, dmArray<float>& out)
    {
        // Each vertex writes 3 + 3 + 4 + 4 + 2 + 2 = 18 floats, or 26 with four weights and four
        // bone indices. The stride constants must cover that sum, since PushArray needs its room
        // reserved here.
        const uint32_t n = mesh.m_Positions.m_ArrayCount / 3;
        const uint32_t stride = skinned ? MODEL_SKINNED_VERTEX_FLOATS : MODEL_VERTEX_FLOATS;
        out.SetCapacity(n * stride);
        out.SetSize(0);
        static const float ZERO[4] = {0, 0, 0, 0};
        static const float WHITE[4] = {1, 1, 1, 1};
        for (uint32_t v = 0; v < n; ++v)
        {
            // The stream of vertex v, or the fallback when the mesh lacks it.
            auto stream = [&](const float* data, uint32_t count, uint32_t width, uint32_t read, const float* fallback) {
                // The fallback is chosen per vertex: with 8 texcoord floats of width 2, vertices 0
                // to 3 read the data, while vertex 4 would need 10 and gets the fallback.
                out.PushArray(data && count >= (v + 1) * width ? data + v * width : fallback, read);
            };
            stream(mesh.m_Positions.m_Data, mesh.m_Positions.m_ArrayCount, 3, 3, ZERO);
            stream(mesh.m_Normals.m_Data, mesh.m_Normals.m_ArrayCount, 3, 3, ZERO);
            stream(mesh.m_Tangents.m_Data, mesh.m_Tangents.m_ArrayCount, 4, 4, ZERO);
            stream(mesh.m_Colors.m_Data, mesh.m_Colors.m_ArrayCount, 4, 4, WHITE);
            stream(mesh.m_Texcoord0.m_Data, mesh.m_Texcoord0.m_ArrayCount, 2, 2, ZERO);
            stream(mesh.m_Texcoord1.m_Data, mesh.m_Texcoord1.m_ArrayCount, 2, 2, ZERO);
            if (skinned)
            {
                stream(mesh.m_Weights.m_Data, mesh.m_Weights.m_ArrayCount, 4, 4, ZERO);
                // Read without a length check: the caller sets skinned only if there are four
                // indices for every vertex. They become floats because the vertex is one float
                // array.
                for (uint32_t k = 0; k < 4; ++k)
                    out.Push((float)mesh.m_BoneIndices.m_Data[v * 4 + k]);
            }
        }
    }

    // Puts meshes with the same material index next to each other; std::sort does not promise to
    // keep the order of equal ones.
    static bool LessByMaterial(const MeshInfo& a, const MeshInfo& b) { return a.m_Mesh->m_MaterialIndex < b.m_Mesh->m_MaterialIndex; }

    // Runs on first load and again from RefreshModelMeshes. On failure the records made so far
    // stay in the model, where ReleaseMeshes finds them.
    static dmResource::Result CreateMeshBuffers(HResourceFactory factory, ModelResource* model)
    {
        SelectMeshes(model);
        std::sort(model->m_Meshes.Begin(), model->m_Meshes.End(), LessByMaterial);
        dmGraphics::HContext context = model->m_GraphicsContext;
        dmArray<float> vertices;
        for (uint32_t i = 0; i < model->m_Meshes.Size(); ++i)
        {
            MeshInfo& info = model->m_Meshes[i];
            const dmRigDDF::Mesh& mesh = *info.m_Mesh;
            // Attached and zeroed before the format check, so a mesh skipped below still has a
            // record, with null buffers and counts of 0.
            MeshBuffers* b = new MeshBuffers();
            memset(b, 0, sizeof(*b));
            info.m_Buffers = b;
            const bool wide = mesh.m_IndicesFormat == dmRigDDF::INDEXBUFFER_FORMAT_32;
            if (wide && !dmGraphics::IsIndexBufferFormatSupported(context, dmGraphics::INDEXBUFFER_FORMAT_32))
            {
                dmLogError("The platform doesn't support 32 bit index buffers. See the setting 'model.split_large_meshes'");
                continue;
            }
            const uint32_t n = mesh.m_Positions.m_ArrayCount / 3;
            // Weights alone do not make a mesh skinned: 10 vertices also need at least 40 bone
            // indices, otherwise the static layout is used.
            const bool skinned = mesh.m_Weights.m_ArrayCount && mesh.m_BoneIndices.m_ArrayCount >= n * 4;
            BuildVertices(mesh, skinned, vertices);
            b->m_VertexBuffer = dmGraphics::NewVertexBuffer(context, vertices.Size() * sizeof(float), vertices.Begin(),
                                                            dmGraphics::BUFFER_USAGE_DYNAMIC_DRAW);
            b->m_VertexCount = n;
            b->m_Skinned = skinned ? 1 : 0;
            b->m_IndexType = wide ? dmGraphics::TYPE_UNSIGNED_INT : dmGraphics::TYPE_UNSIGNED_SHORT;
            if (mesh.m_Indices.m_Count)
            {
                // m_Indices counts bytes: 12 bytes are 6 indices of 16 bits or 3 of 32 bits.
                // Multiplying back for the upload leaves out an incomplete last index.
                b->m_IndexCount = mesh.m_Indices.m_Count / (wide ? 4 : 2);
                b->m_IndexBuffer = dmGraphics::NewIndexBuffer(context, b->m_IndexCount * (wide ? 4 : 2), mesh.m_Indices.m_Data,
                                                              dmGraphics::BUFFER_USAGE_DYNAMIC_DRAW);
            }
        }
        for (uint32_t i = 0; i < model->m_Meshes.Size(); ++i)
        {
            MeshInfo& info = model->m_Meshes[i];
            const char* path = info.m_Mesh->m_MorphTargetTexture;
            if (!path || !*path)
                continue;
            // The mesh set is passed as the referring file, since it names this texture and the
            // model message does not.
            dmResource::Result r = dmResource::GetReference(factory, model->m_RigScene->m_RigScene->m_MeshSet,
                                                            "models.meshes.morph_target_texture", path, (void**)&info.m_MorphTargetTexture);
            if (r != dmResource::RESULT_OK)
            {
                info.m_MorphTargetTexture = 0;
                return r;
            }
        }
        // Stored only after full success, so when a refresh fails, the next RefreshModelMeshes
        // still sees a difference and tries again.
        model->m_DataGeneration = RigSceneDataGeneration(model->m_RigScene);
        return dmResource::RESULT_OK;
    }

    // -- materials --

    static void ReleaseMaterials(HResourceFactory factory, ModelResource* model)
    {
        for (uint32_t i = 0; i < model->m_Materials.Size(); ++i)
        {
            MaterialInfo& info = model->m_Materials[i];
            // Pairs with the strdup in AcquireMaterials. m_Attributes is not freed here, because
            // it belongs to the model message.
            free(info.m_Name);
            if (info.m_Material)
                dmResource::Release(factory, info.m_Material);
            // The count covers acquired entries, which after a failure can be fewer than the array
            // was allocated for.
            for (uint32_t t = 0; t < info.m_TexturesCount; ++t)
            {
                MaterialTextureInfo& tex = info.m_Textures[t];
                if (tex.m_RenderTarget)
                    dmResource::Release(factory, tex.m_RenderTarget);
                else if (tex.m_Texture)
                    dmResource::Release(factory, tex.m_Texture);
            }
            delete[] info.m_Textures;
        }
        model->m_Materials.SetSize(0);
    }

    // The first match wins when names repeat; a name the mesh set lacks gives -1 and does not fail
    // the load.
    static int32_t MeshSetMaterialIndex(const dmRigDDF::MeshSet* set, const char* name)
    {
        for (uint32_t i = 0; i < set->m_Materials.m_ArrayCount; ++i)
        {
            if (strcmp(set->m_Materials.m_Data[i].m_Name, name) == 0)
                return (int32_t)i;
        }
        return -1;
    }

    // Fills the entries in message order, then sorts them by sampler location. info must already
    // hold its material, where the samplers are looked up. After a failure the textures taken so
    // far stay in info for ReleaseMaterials.
    static dmResource::Result AcquireTextures(HResourceFactory factory, const char* path, const dmModelDDF::Material& desc,
                                              MaterialInfo* info)
    {
        const uint32_t n = desc.m_Textures.m_ArrayCount;
        info->m_Textures = n ? new MaterialTextureInfo[n]() : 0;
        dmRender::HMaterial material = info->m_Material->m_Material;
        for (uint32_t t = 0; t < n; ++t)
        {
            const dmModelDDF::Texture& texture = desc.m_Textures.m_Data[t];
            void* resource = 0;
            dmResource::Result r = dmResource::GetReference(factory, path, "materials.textures.texture", texture.m_Texture, &resource);
            if (r != dmResource::RESULT_OK)
                return r;
            MaterialTextureInfo& out = info->m_Textures[t];
            // Raised only once the reference is held, so ReleaseMaterials does not go past the
            // filled entries.
            ++info->m_TexturesCount;
            if (EndsWith(texture.m_Texture, "render_targetc"))
                out.m_RenderTarget = (RenderTargetResource*)resource;
            else
                out.m_Texture = (TextureResource*)resource;
            const uint64_t hash = dmHashString64(texture.m_Sampler);
            // A texture without a sampler name is matched by position: entry t gets the material's
            // sampler t. This has to be settled before the sort moves entries.
            out.m_SamplerNameHash = *texture.m_Sampler ? hash : dmRender::GetMaterialSamplerNameHash(material, t);
        }
        // Ascending sampler location; samplers the program lacks go last.
        for (uint32_t a = 0; a + 1 < info->m_TexturesCount; ++a)
        {
            uint32_t best = a;
            for (uint32_t b = a + 1; b < info->m_TexturesCount; ++b)
            {
                // The unsigned cast turns a negative location into a huge value. Locations 2, -1,
                // 0 first become 0, -1, 2 and then 0, 2, -1.
                const uint64_t lb = (uint64_t)dmRender::GetMaterialConstantLocation(material, info->m_Textures[b].m_SamplerNameHash);
                const uint64_t lm = (uint64_t)dmRender::GetMaterialConstantLocation(material, info->m_Textures[best].m_SamplerNameHash);
                if (lb < lm)
                    best = b;
            }
            if (best != a)
                std::swap(info->m_Textures[a], info->m_Textures[best]);
        }
        return dmResource::RESULT_OK;
    }

    static bool LessByMeshSetMaterial(const MaterialInfo& a, const MaterialInfo& b)
    {
        return a.m_MeshSetMaterialIndex < b.m_MeshSetMaterialIndex;
    }

    // Needs at least one material in the message, which AcquireResources checks beforehand,
    // because entry 0 fills in for those the message lacks.
    static dmResource::Result AcquireMaterials(HResourceFactory factory, const char* path, ModelResource* model)
    {
        const dmRigDDF::MeshSet* set = model->m_RigScene->m_MeshSetRes->m_MeshSet;
        const uint32_t own = model->m_Model->m_Materials.m_ArrayCount;
        // With 1 material in the message and 3 in the mesh set, n is 3 and the last two records
        // are built from entry 0, each with its own references and name copy.
        const uint32_t n = own > set->m_Materials.m_ArrayCount ? own : set->m_Materials.m_ArrayCount;
        model->m_Materials.SetCapacity(n);
        for (uint32_t k = 0; k < n; ++k)
        {
            const dmModelDDF::Material& desc = model->m_Model->m_Materials.m_Data[k < own ? k : 0];
            MaterialInfo info;
            memset(&info, 0, sizeof(info));
            dmResource::Result r = dmResource::GetReference(factory, path, "materials.material", desc.m_Material, (void**)&info.m_Material);
            if (r != dmResource::RESULT_OK)
                return r;
            info.m_Name = strdup(desc.m_Name);
            info.m_MeshSetMaterialIndex = MeshSetMaterialIndex(set, desc.m_Name);
            // Points into the message, which therefore must not be freed before the material
            // records are gone.
            info.m_Attributes = desc.m_Attributes.m_Data;
            info.m_AttributeCount = desc.m_Attributes.m_ArrayCount;
            r = AcquireTextures(factory, path, desc, &info);
            // Pushed before the result is tested, so that after a texture failure ReleaseMaterials
            // still finds the material, the name and the textures already taken.
            model->m_Materials.Push(info);
            if (r != dmResource::RESULT_OK)
                return r;
        }
        std::sort(model->m_Materials.Begin(), model->m_Materials.End(), LessByMeshSetMaterial);
        return dmResource::RESULT_OK;
    }

    // Models with neither a skeleton nor an animation set pass at once. For the others, one
    // material in local vertex space is enough to fail on a device without RGBA32F textures.
    static dmResource::Result CheckDevice(ModelResource* model)
    {
        const RigSceneResource* scene = model->m_RigScene;
        if (!scene->m_SkeletonRes && !scene->m_AnimationSetRes)
            return dmResource::RESULT_OK;
        for (uint32_t i = 0; i < model->m_Materials.Size(); ++i)
        {
            if (dmRender::GetMaterialVertexSpace(model->m_Materials[i].m_Material->m_Material) ==
                    dmRenderDDF::MaterialDesc::VERTEX_SPACE_LOCAL &&
                !dmGraphics::IsTextureFormatSupported(model->m_GraphicsContext, dmGraphics::TEXTURE_FORMAT_RGBA32F))
            {
                dmLogError("Failed to create Model component. One or more materials has vertex space option VERTEX_SPACE_LOCAL,"
                           "which requires a float texture for storing animation data but the format (%s) isn't supported.",
                           "TEXTURE_FORMAT_RGBA32F");
                return dmResource::RESULT_NOT_SUPPORTED;
            }
        }
        return dmResource::RESULT_OK;
    }

    // -- the record --

    static void ReleaseModel(HResourceFactory factory, ModelResource* model)
    {
        // The records are released before the message and the rig scene they point into. Null
        // fields are skipped and everything is cleared, so a partly built or already emptied model
        // is accepted too.
        ReleaseMeshes(factory, model);
        ReleaseMaterials(factory, model);
        if (model->m_Model)
            dmDDF::FreeMessage(model->m_Model);
        model->m_Model = 0;
        if (model->m_RigScene)
            dmResource::Release(factory, model->m_RigScene);
        model->m_RigScene = 0;
    }

    // The order is fixed: mesh selection and material indices read the rig scene's mesh set, and
    // CheckDevice reads the materials. A failure undoes nothing here; the callers pass the model
    // to ReleaseModel.
    static dmResource::Result AcquireResources(HResourceFactory factory, ModelResource* model, const char* path)
    {
        if (model->m_Model->m_Materials.m_ArrayCount == 0)
        {
            dmLogError("Model %s has no materials.", path ? path : "");
            return dmResource::RESULT_FORMAT_ERROR;
        }
        dmResource::Result r = dmResource::GetReference(factory, path, "rig_scene", model->m_Model->m_RigScene, (void**)&model->m_RigScene);
        if (r != dmResource::RESULT_OK)
        {
            model->m_RigScene = 0;
            return r;
        }
        r = CreateMeshBuffers(factory, model);
        if (r == dmResource::RESULT_OK)
            r = AcquireMaterials(factory, path, model);
        if (r == dmResource::RESULT_OK)
            r = CheckDevice(model);
        return r;
    }

    // Takes ownership of desc, which ReleaseModel frees. Only m_SelectedModel is cleared with
    // memset; the arrays are left as their constructors made them.
    static ModelResource* NewModel(dmModelDDF::Model* desc, void* context)
    {
        ModelResource* model = new ModelResource();
        model->m_Model = desc;
        model->m_RigScene = 0;
        memset((void*)&model->m_SelectedModel, 0, sizeof(model->m_SelectedModel));
        model->m_DataGeneration = 0;
        ModelContext* model_context = (ModelContext*)context;
        model->m_GraphicsContext = dmRender::GetGraphicsContext((dmRender::HRenderContext)model_context->m_RenderContext);
        return model;
    }

    // True means the old meshes were released, even if the rebuild then failed, so mesh and buffer
    // pointers taken before the call are no longer valid. False means the meshes were not touched.
    bool RefreshModelMeshes(HResourceFactory factory, ModelResource* model)
    {
        if (!model->m_RigScene)
            return false;
        RigSceneResource* scene = model->m_RigScene;
        // A scene behind its skeleton is refreshed before the generations are compared, so the
        // comparison sees its current state.
        if (scene->m_SkeletonRes && scene->m_SkeletonGeneration != scene->m_SkeletonRes->m_Generation)
            RefreshRigScene(scene);
        if (model->m_DataGeneration == RigSceneDataGeneration(scene))
            return false;
        ReleaseMeshes(factory, model);
        if (CreateMeshBuffers(factory, model) != dmResource::RESULT_OK)
            dmLogWarning("Reloading the meshes of a model failed, there might be rendering errors.");
        return true;
    }

    // Null stands for both an undecodable message and vertex attribute enums out of range, and the
    // callers report either as a DDF error. Otherwise the caller owns the message.
    static dmModelDDF::Model* Decode(const char* path, const void* buffer, uint32_t size)
    {
        dmModelDDF::Model* desc = 0;
        if (dmDDF::LoadMessage(buffer, size, dmModelDDF::Model::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return 0;
        for (uint32_t i = 0; i < desc->m_Materials.m_ArrayCount; ++i)
        {
            const dmModelDDF::Material& m = desc->m_Materials.m_Data[i];
            if (!VertexAttributeEnumsInRange(path, m.m_Attributes.m_Data, m.m_Attributes.m_ArrayCount))
            {
                dmDDF::FreeMessage(desc);
                return 0;
            }
        }
        return desc;
    }

    dmResource::Result ResModelPreload(const ResourcePreloadParams* params)
    {
        dmModelDDF::Model* desc = Decode(params->m_Filename, params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_DDF_ERROR;
        for (uint32_t i = 0; i < desc->m_Materials.m_ArrayCount; ++i)
        {
            const dmModelDDF::Material& m = desc->m_Materials.m_Data[i];
            dmResource::PreloadHint(params->m_HintInfo, m.m_Material);
            // The limit applies to the hints alone: of 20 textures 16 are hinted, while
            // AcquireTextures later takes all 20.
            const uint32_t n = m.m_Textures.m_ArrayCount < MAX_PRELOADED_TEXTURES ? m.m_Textures.m_ArrayCount : MAX_PRELOADED_TEXTURES;
            for (uint32_t t = 0; t < n; ++t)
                dmResource::PreloadHint(params->m_HintInfo, m.m_Textures.m_Data[t].m_Texture);
        }
        dmResource::PreloadHint(params->m_HintInfo, desc->m_RigScene);
        *params->m_PreloadData = desc;
        return dmResource::RESULT_OK;
    }

    // The preloaded message belongs to the model from the first line on, so a failure frees it
    // through ReleaseModel together with whatever was acquired.
    dmResource::Result ResModelCreate(const ResourceCreateParams* params)
    {
        ModelResource* model = NewModel((dmModelDDF::Model*)params->m_PreloadData, params->m_Context);
        dmResource::Result r = AcquireResources(params->m_Factory, model, params->m_Filename);
        if (r != dmResource::RESULT_OK)
        {
            ReleaseModel(params->m_Factory, model);
            delete model;
            return r;
        }
        ResourceDescriptorSetResource(params->m_Resource, model);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResModelDestroy(const ResourceDestroyParams* params)
    {
        ModelResource* model = (ModelResource*)ResourceDescriptorGetResource(params->m_Resource);
        ReleaseModel(params->m_Factory, model);
        delete model;
        return dmResource::RESULT_OK;
    }

    // Moves the records of 'from' (left empty) into the empty 'to'.
    template <typename T> static void TakeAll(dmArray<T>& to, dmArray<T>& from)
    {
        // The capacity must be set first, since PushArray does not grow the array. Emptying from
        // releases nothing, so each reference ends up with one owner.
        to.SetCapacity(from.Size());
        to.PushArray(from.Begin(), from.Size());
        from.SetSize(0);
    }

    // The new contents are built aside and swapped in on success, so a
    // failed reload keeps the model as it was.
    dmResource::Result ResModelRecreate(const ResourceRecreateParams* params)
    {
        dmModelDDF::Model* desc = Decode(params->m_Filename, params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_DDF_ERROR;
        ModelResource* model = (ModelResource*)ResourceDescriptorGetResource(params->m_Resource);
        ModelResource* fresh = NewModel(desc, params->m_Context);
        dmResource::Result r = AcquireResources(params->m_Factory, fresh, params->m_Filename);
        if (r == dmResource::RESULT_OK)
        {
            // The old contents go only now that the new ones are complete. The model object itself
            // stays, so pointers to it remain valid.
            ReleaseModel(params->m_Factory, model);
            model->m_Model = fresh->m_Model;
            model->m_RigScene = fresh->m_RigScene;
            TakeAll(model->m_Meshes, fresh->m_Meshes);
            TakeAll(model->m_Materials, fresh->m_Materials);
            model->m_SelectedModel = fresh->m_SelectedModel;
            model->m_DataGeneration = fresh->m_DataGeneration;
            // Mesh entries made from the selected-model copy point at the copy of the record kept.
            for (uint32_t i = 0; i < model->m_Meshes.Size(); ++i)
            {
                // fresh is deleted below, which would leave a pointer to its m_SelectedModel
                // dangling. Other owners lie in the mesh set of the rig scene just taken over and
                // need no change.
                if (model->m_Meshes[i].m_Model == &fresh->m_SelectedModel)
                    model->m_Meshes[i].m_Model = &model->m_SelectedModel;
            }
            // Cleared because the kept model now owns both; ReleaseModel below would otherwise
            // free them. TakeAll has already emptied the arrays.
            fresh->m_Model = 0;
            fresh->m_RigScene = 0;
        }
        // Serves both outcomes: after success nothing is left in fresh to release, after failure
        // this drops the new message and whatever was acquired for it.
        ReleaseModel(params->m_Factory, fresh);
        delete fresh;
        return r;
    }
}
