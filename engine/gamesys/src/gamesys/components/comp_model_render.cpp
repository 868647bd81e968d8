// Turns the meshes of model components into draws. SetupRenderItems builds one item per mesh,
// UpdateRenderItemMatrices and UpdateBatchKeys keep its world matrix and sort key current, and
// CompModelRender passes pointers to enabled items to the render list. The list calls back into
// RenderListDispatch: its batch step appends bytes to CPU arrays and adds render objects, and its
// end step uploads those arrays. Buffers, scratch constants and the bone texture live in
// ModelWorld, are created by NewModelRenderState before other use and are rewound by
// ResetFrameBuffers. A component's item array must not move between submit and the end of the
// dispatch.
#define DLIB_LOG_DOMAIN "GAMESYS"

// Drawing of model components: render items per mesh, batch keys, the bone
// matrix texture, and the dispatch of runs of equal keys in local space
// (instanced or one draw per item) or skinned into world space.

#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/intersection.h"
#include "dlib/log.h"
#include "gamesys/components/comp_model.h"
#include "gamesys/resources/res_render_target.h"
#include "gamesys/resources/res_texture.h"
#include "graphics/graphics_vertex.h"

namespace dmGameSystem
{
    using dmVMath::Matrix4;
    using dmVMath::Point3;
    using dmVMath::Vector3;
    using dmVMath::Vector4;
    typedef dmGraphics::VertexAttribute VA;

    // Per-instance bytes for materials without custom attributes, 128 in total. The order must
    // match the mtx_world and mtx_normal streams of NewDeclaration, because
    // RenderBatchLocalVSInstanced copies both matrices by fixed offsets, 0 and 64.
    struct ModelInstanceData
    {
        float m_World[16];
        float m_Normal[16];
    };

    // The unskinned layout with one more vec4 at byte 128, which makes 144 bytes. The extra field
    // carries what AnimationData returns, so the shader can find the instance's bones in the bone
    // matrix texture.
    struct ModelSkinnedInstanceData
    {
        float m_World[16];
        float m_Normal[16];
        float m_AnimationData[4];
    };

    // Converts between two math libraries field by field. The resulting matrix applies scale
    // first, then rotation, then translation.
    static Matrix4 ToMatrix(const dmMath::Transform& t)
    {
        return dmTransform::ToMatrix4(dmTransform::Transform(Vector3(t.m_Translation.m_X, t.m_Translation.m_Y, t.m_Translation.m_Z),
                                                             dmVMath::Quat(t.m_Rotation.m_X, t.m_Rotation.m_Y, t.m_Rotation.m_Z, t.m_Rotation.m_W),
                                                             Vector3(t.m_Scale.m_X, t.m_Scale.m_Y, t.m_Scale.m_Z)));
    }

    // -- world state --

    static dmGraphics::HVertexDeclaration NewDeclaration(dmGraphics::HContext context, bool skinned, bool instance)
    {
        // The step function decides whether the GPU advances a stream per vertex or per instance.
        // The streams added below must follow the byte order of the data they describe, since each
        // offset comes from the sizes of the streams before it.
        dmGraphics::HVertexStreamDeclaration s =
            dmGraphics::NewVertexStreamDeclaration(context, instance ? VA::VERTEX_STEP_FUNCTION_INSTANCE : VA::VERTEX_STEP_FUNCTION_VERTEX);
        if (instance)
        {
            // 16 + 16 floats give 128 bytes, and animation_data raises that to 144. The instanced
            // path asserts these strides against the two instance structs before it copies.
            dmGraphics::AddVertexStream(s, "mtx_world", 16, dmGraphics::TYPE_FLOAT, false);
            dmGraphics::AddVertexStream(s, "mtx_normal", 16, dmGraphics::TYPE_FLOAT, false);
            if (skinned)
                dmGraphics::AddVertexStream(s, "animation_data", 4, dmGraphics::TYPE_FLOAT, false);
        }
        else
        {
            const struct { const char* name; uint32_t size; } streams[] = {
                {"position", 3}, {"normal", 3}, {"tangent", 4}, {"color", 4}, {"texcoord0", 2}, {"texcoord1", 2},
                {"bone_weights", 4}, {"bone_indices", 4},
            };
            // The bone streams come last, so the unskinned layout is a plain prefix of the table:
            // 3+3+4+4+2+2 = 18 floats or 72 bytes, against 26 floats or 104 bytes with bones.
            for (uint32_t i = 0; i < (skinned ? 8u : 6u); ++i)
                dmGraphics::AddVertexStream(s, streams[i].name, streams[i].size, dmGraphics::TYPE_FLOAT, false);
        }
        dmGraphics::HVertexDeclaration d = dmGraphics::NewVertexDeclaration(context, s);
        dmGraphics::DeleteVertexStreamDeclaration(s);
        return d;
    }

    // m_RenderContext and m_Context must be set in the world before this call, since handles and
    // texture limits are read through them. DeleteModelRenderState is the counterpart that
    // releases what is created here.
    void NewModelRenderState(ModelWorld* world)
    {
        dmRender::HRenderContext render = world->m_RenderContext;
        dmGraphics::HContext graphics = dmRender::GetGraphicsContext(render);
        world->m_VertexDeclaration = NewDeclaration(graphics, false, false);
        world->m_SkinnedVertexDeclaration = NewDeclaration(graphics, true, false);
        world->m_InstanceDeclaration = NewDeclaration(graphics, false, true);
        world->m_SkinnedInstanceDeclaration = NewDeclaration(graphics, true, true);
        world->m_InstanceBuffer = dmRender::NewBufferedRenderBuffer(render, dmRender::RENDER_BUFFER_TYPE_VERTEX_BUFFER);
        // Counts uploads since the last ResetFrameBuffers. Compared with the buffer's current
        // index, it tells a later dispatch that the current buffer already holds data which
        // earlier draws still need.
        world->m_InstanceUploads = 0;
        for (uint32_t i = 0; i < VERTEX_BUFFER_MAX_BATCHES; ++i)
        {
            world->m_BatchBuffers[i] = dmRender::NewBufferedRenderBuffer(render, dmRender::RENDER_BUFFER_TYPE_VERTEX_BUFFER);
            world->m_BatchUploads[i] = 0;
        }
        InitializeMaterialAttributeInfos(world->m_DynamicAttributes, 8);
        world->m_ScratchConstantsUsed = 0;
        world->m_MaxBatchIndex = 0;
        world->m_FrameCounter = 0;
        world->m_MaxElementsVertices = dmGraphics::GetMaxElementsVertices(graphics);
        const uint32_t max_size = dmGraphics::GetMaxTextureSize(graphics);
        // The smaller of the device limit and the configured limit wins: a device limit of 4096
        // with 1024 configured gives 1024. WritePoseMatricesToTexture never exceeds this size.
        world->m_MaxBoneTextureWidth = (uint16_t)(max_size < world->m_Context->m_MaxBoneMatrixTextureWidth ? max_size
                                                                                                           : world->m_Context->m_MaxBoneMatrixTextureWidth);
        world->m_MaxBoneTextureHeight = (uint16_t)(max_size < world->m_Context->m_MaxBoneMatrixTextureHeight ? max_size
                                                                                                             : world->m_Context->m_MaxBoneMatrixTextureHeight);
        // A single-pixel texture gives draws something valid to bind before the first pose
        // matrices are written. The same handle is later refilled at a larger size and in a float
        // format.
        dmGraphics::TextureCreationParams cp;
        cp.m_Type = dmGraphics::TEXTURE_TYPE_2D;
        cp.m_Width = cp.m_Height = 1;
        cp.m_OriginalWidth = cp.m_OriginalHeight = 1;
        cp.m_MipMapCount = 1;
        world->m_BoneTexture = dmGraphics::NewTexture(graphics, cp);
        const uint8_t zero[4] = {0, 0, 0, 0};
        dmGraphics::TextureParams tp;
        tp.m_Data = zero;
        tp.m_DataSize = 4;
        tp.m_Format = dmGraphics::TEXTURE_FORMAT_RGBA;
        tp.m_Width = tp.m_Height = 1;
        dmGraphics::SetTexture(graphics, world->m_BoneTexture, tp);
        // Zero means that no pose data has been stored yet, so the first write with data records
        // its size, although the placeholder is one pixel wide.
        world->m_BoneTextureWidth = world->m_BoneTextureHeight = 0;
    }

    // Item constants and dynamic attribute slots are released per component by DestroyRenderItems,
    // which still needs m_DynamicAttributes, so components have to be torn down before this runs.
    void DeleteModelRenderState(ModelWorld* world)
    {
        dmRender::HRenderContext render = world->m_RenderContext;
        dmGraphics::DeleteVertexDeclaration(world->m_VertexDeclaration);
        dmGraphics::DeleteVertexDeclaration(world->m_SkinnedVertexDeclaration);
        dmGraphics::DeleteVertexDeclaration(world->m_InstanceDeclaration);
        dmGraphics::DeleteVertexDeclaration(world->m_SkinnedInstanceDeclaration);
        dmRender::DeleteBufferedRenderBuffer(render, world->m_InstanceBuffer);
        for (uint32_t i = 0; i < VERTEX_BUFFER_MAX_BATCHES; ++i)
            dmRender::DeleteBufferedRenderBuffer(render, world->m_BatchBuffers[i]);
        // Runs over the size of the pool and not m_ScratchConstantsUsed, because that counter
        // covers just the objects handed out since the last reset.
        for (uint32_t i = 0; i < world->m_ScratchConstants.Size(); ++i)
            DestroyRenderConstants(world->m_ScratchConstants[i]);
        DestroyMaterialAttributeInfos(world->m_DynamicAttributes);
        dmGraphics::DeleteTexture(dmRender::GetGraphicsContext(render), world->m_BoneTexture);
    }

    // -- render items --

    MaterialResource* GetItemMaterial(const ModelComponent* c, const MeshRenderItem& item)
    {
        // A material set on the component replaces the model's material for all its meshes.
        if (c->m_Material)
            return c->m_Material;
        const dmArray<MaterialInfo>& materials = c->m_Resource->m_Materials;
        // An index outside the list falls back to entry 0: with two materials, index 5 gives
        // materials[0]. The model must therefore have at least one material.
        return materials[item.m_MaterialIndex < materials.Size() ? item.m_MaterialIndex : 0].m_Material;
    }

    // Ignores a material set on the component, unlike GetItemMaterial. The textures and attribute
    // values that belong to the model thus remain available when the component's own material
    // draws the mesh.
    const MaterialInfo& GetItemMaterialInfo(const ModelComponent* c, const MeshRenderItem& item)
    {
        const dmArray<MaterialInfo>& materials = c->m_Resource->m_Materials;
        return materials[item.m_MaterialIndex < materials.Size() ? item.m_MaterialIndex : 0];
    }

    // Numbers just the items whose material has custom attributes, so the data array has no unused
    // entries. If the first and third of three meshes have them, those get 0 and 1 and the second
    // keeps the invalid index. The old data is released first because a different material can
    // change the numbering.
    void AssignAttributeRenderData(ModelComponent* c)
    {
        ReleaseAttributeRenderData(c);
        uint16_t count = 0;
        for (uint32_t i = 0; i < c->m_RenderItems.Size(); ++i)
        {
            MeshRenderItem& item = c->m_RenderItems[i];
            item.m_AttributeRenderDataIndex = INVALID_ATTRIBUTE_RENDER_DATA_INDEX;
            if (HasCustomVertexAttributes(GetItemMaterial(c, item)->m_Material))
                item.m_AttributeRenderDataIndex = count++;
            // Marks items with and without custom attributes alike, so that ItemAttributeData
            // writes the per-vertex values again at the next draw that uses them.
            item.m_Flags |= MESH_ITEM_REWRITE_ATTRIBUTES;
        }
        c->m_AttributeRenderData.SetCapacity(count);
        c->m_AttributeRenderData.SetSize(count);
        // Resizing the array does not clear it, so the entries are zeroed here; otherwise stale
        // bytes could be taken for live buffer or declaration handles.
        if (count)
            memset((void*)c->m_AttributeRenderData.Begin(), 0, count * sizeof(MeshAttributeRenderData));
    }

    // Drops existing items without freeing what they own, so a component that already has items
    // goes through DestroyRenderItems first. The pointers stored in an item are borrowed from the
    // model resource, which has to outlive it.
    void SetupRenderItems(ModelWorld*, ModelComponent* c)
    {
        const ModelResource* resource = c->m_Resource;
        const RigSceneResource* scene = resource->m_RigScene;
        // Exactly one item is pushed per mesh, so this capacity is enough and no push outgrows it.
        c->m_RenderItems.SetCapacity(resource->m_Meshes.Size());
        c->m_RenderItems.SetSize(0);
        bool skinned = false;
        for (uint32_t i = 0; i < resource->m_Meshes.Size(); ++i)
        {
            const MeshInfo& info = resource->m_Meshes[i];
            MeshRenderItem item;
            memset((void*)&item, 0, sizeof(item));
            item.m_World = Matrix4::identity();
            item.m_AabbMin = Vector3(info.m_Mesh->m_AabbMin.m_X, info.m_Mesh->m_AabbMin.m_Y, info.m_Mesh->m_AabbMin.m_Z);
            item.m_AabbMax = Vector3(info.m_Mesh->m_AabbMax.m_X, info.m_Mesh->m_AabbMax.m_Y, info.m_Mesh->m_AabbMax.m_Z);
            item.m_Component = c;
            item.m_Buffers = info.m_Buffers;
            item.m_Model = info.m_Model;
            item.m_Mesh = info.m_Mesh;
            item.m_MorphTargetTexture = info.m_MorphTargetTexture ? info.m_MorphTargetTexture->m_Texture : 0;
            item.m_ModelId = info.m_ModelId;
            item.m_BoneIndex = -1;
            // A mesh's model can be attached to a bone. The index stays -1 when there is no bone
            // id or no skeleton, and also when the skeleton does not know the id; the mesh then
            // follows the component alone.
            if (info.m_Model->m_BoneId && scene->m_SkeletonRes)
            {
                const uint32_t* index = scene->m_SkeletonRes->m_BoneIndices.Get(info.m_Model->m_BoneId);
                item.m_BoneIndex = index ? (int32_t)*index : -1;
            }
            item.m_MaterialIndex = info.m_Mesh->m_MaterialIndex;
            item.m_DynamicAttributeIndex = INVALID_DYNAMIC_ATTRIBUTE_INDEX;
            item.m_Flags = MESH_ITEM_REWRITE_ATTRIBUTES | MESH_ITEM_ENABLED;
            skinned |= info.m_Buffers->m_Skinned != 0;
            c->m_RenderItems.Push(item);
        }
        AssignAttributeRenderData(c);
        // The flag needs both a skinned mesh and a rig instance, so the rig instance has to exist
        // before this call. It is cleared in the other cases, which keeps a flag from a previous
        // model from surviving.
        c->m_Flags = (uint8_t)(skinned && c->m_RigInstance ? c->m_Flags | MODEL_HAS_SKINNED_MESHES : c->m_Flags & ~MODEL_HAS_SKINNED_MESHES);
    }

    // Frees what the items own: constants, dynamic attribute slots and attribute render data.
    // Buffers, meshes and morph textures belong to the model resource and are left alone.
    void DestroyRenderItems(ModelWorld* world, ModelComponent* c)
    {
        for (uint32_t i = 0; i < c->m_RenderItems.Size(); ++i)
        {
            MeshRenderItem& item = c->m_RenderItems[i];
            if (item.m_Constants)
                DestroyRenderConstants(item.m_Constants);
            FreeMaterialAttribute(world->m_DynamicAttributes, item.m_DynamicAttributeIndex);
        }
        c->m_RenderItems.SetSize(0);
        ReleaseAttributeRenderData(c);
        c->m_Flags &= ~MODEL_HAS_SKINNED_MESHES;
    }

    static bool IsLocalSpace(dmRender::HMaterial material)
    {
        return dmRender::GetMaterialVertexSpace(material) == dmRenderDDF::MaterialDesc::VERTEX_SPACE_LOCAL;
    }

    // UpdateBatchKeys, RenderBatch and CompModelRender share this test for instancing, so changing
    // it affects batch keys, draw path and sort order together.
    static bool HasInstanceDeclaration(dmRender::HMaterial material)
    {
        return dmRender::GetVertexDeclaration(material, VA::VERTEX_STEP_FUNCTION_INSTANCE) != 0;
    }

    // Picks the first source available: weights overridden on the component, then animated weights
    // of the rig, then the base weights of the mesh. The pointer refers to storage owned elsewhere
    // and must not be freed or kept. The count can differ from the mesh's number of morph targets,
    // so callers have to clamp it.
    const float* GetItemMorphWeights(const ModelComponent* c, const MeshRenderItem& item, uint32_t* out_count)
    {
        if ((c->m_Flags & MODEL_BLEND_WEIGHT_OVERRIDE) && !c->m_BlendWeights.Empty())
        {
            *out_count = c->m_BlendWeights.Size();
            return c->m_BlendWeights.Begin();
        }
        if (c->m_RigInstance)
        {
            if (const float* w = dmRig::GetMorphWeights(c->m_RigInstance, item.m_ModelId, out_count))
                return w;
        }
        *out_count = item.m_Mesh->m_MorphBaseWeights.m_ArrayCount;
        return item.m_Mesh->m_MorphBaseWeights.m_Data;
    }

    // Hashes addresses and not contents. Items that share one loaded material get equal input,
    // while two separate resources with identical settings do not.
    static void HashMaterialTextures(HashState32* state, const MaterialResource* material)
    {
        dmHashUpdateBuffer32(state, &material, sizeof(material));
        dmHashUpdateBuffer32(state, material->m_Textures, sizeof(material->m_Textures));
    }

    // Equal keys let the render list join items into one batch, and a joined draw takes its
    // textures and constants from the first item. What the whole component has in common is hashed
    // once into base; copying that state for each item continues the hash without repeating the
    // work.
    void UpdateBatchKeys(ModelWorld* world, ModelComponent* c)
    {
        HashState32 base;
        dmHashInit32(&base, false);
        dmHashUpdateBuffer32(&base, c->m_Textures, sizeof(c->m_Textures));
        if (c->m_Material)
            HashMaterialTextures(&base, c->m_Material);
        if (c->m_RenderConstants)
            HashRenderConstants(c->m_RenderConstants, &base);
        for (uint32_t i = 0; i < c->m_RenderItems.Size(); ++i)
        {
            MeshRenderItem& item = c->m_RenderItems[i];
            HashState32 state = base;
            const MaterialInfo& info = GetItemMaterialInfo(c, item);
            for (uint32_t t = 0; t < info.m_TexturesCount; ++t)
            {
                const TextureResource* texture = GetInfoTexture(info.m_Textures[t]);
                // The model's own textures enter the key even when the component overrides the
                // material, because FillTextures still looks them up by sampler name.
                dmHashUpdateBuffer32(&state, &texture, sizeof(texture));
            }
            dmRender::HMaterial material = GetItemMaterial(c, item)->m_Material;
            if (IsLocalSpace(material) && HasInstanceDeclaration(material))
            {
                // Instanced: one draw per mesh record and morph state.
                dmHashUpdateBuffer32(&state, &item.m_Mesh, sizeof(item.m_Mesh));
                if (item.m_MorphTargetTexture)
                {
                    dmHashUpdateBuffer32(&state, &item.m_MorphTargetTexture, sizeof(item.m_MorphTargetTexture));
                    uint32_t count = 0;
                    const float* weights = GetItemMorphWeights(c, item, &count);
                    // Weights passed as a uniform are the same for a whole draw, so items with
                    // different weights must not share a key. Weights passed as an instance
                    // attribute can differ within a draw and need no split.
                    if (!dmRender::GetMaterialHasMorphTargetWeightsAttribute(material) && count)
                        dmHashUpdateBuffer32(&state, weights, count * sizeof(float));
                }
                // A run shares the first item's per-vertex attribute values.
                if (!(c->m_Material && c->m_Material->m_Material == material))
                    HashItemAttributeValues(&state, world, c, item, material);
            }
            else
            {
                // The mesh is left out of this key on purpose. A world-space batch writes
                // different meshes into one buffer, and the uninstanced path makes a draw per
                // item, so neither needs a run to share a mesh.
                HashMaterialTextures(&state, info.m_Material);
            }
            item.m_BatchKey = dmHashFinal32(&state);
        }
        // The keys now match the component's state; code that changes textures, material or
        // constants has to set the flag again to get new ones.
        c->m_Flags &= ~MODEL_DIRTY;
    }

    // Must run after the component transform and pose are updated and before the render list is
    // built, since sorting, culling and the local-space draws read m_World. Disabled items are
    // skipped and keep their last matrix.
    void UpdateRenderItemMatrices(ModelComponent* c)
    {
        for (uint32_t i = 0; i < c->m_RenderItems.Size(); ++i)
        {
            MeshRenderItem& item = c->m_RenderItems[i];
            if (!(item.m_Flags & MESH_ITEM_ENABLED))
                continue;
            const Matrix4 local = ToMatrix(item.m_Model->m_Local);
            // A skinned mesh gets its bones in the shader or during vertex generation, so adding
            // its bone here would apply the pose twice. The last test guards against a bone index
            // beyond the current pose.
            if (item.m_BoneIndex < 0 || item.m_Buffers->m_Skinned || !c->m_RigInstance ||
                (uint32_t)item.m_BoneIndex >= dmRig::GetPose(c->m_RigInstance).Size())
                item.m_World = c->m_World * local;
            else
                item.m_World = c->m_World * dmTransform::ToMatrix4(dmRig::GetPose(c->m_RigInstance)[item.m_BoneIndex].m_World) * local;
        }
    }

    // -- bone matrix texture --

    void WritePoseMatricesToTexture(ModelWorld* world)
    {
        // The rig context must have filled its matrix cache by now. With an empty cache the
        // texture keeps its former contents.
        const Matrix4* matrices = 0;
        uint32_t count = 0;
        dmRig::GetPoseMatrixCacheData(world->m_RigContext, &matrices, &count);
        if (count == 0)
            return;
        const uint32_t max_w = world->m_MaxBoneTextureWidth, max_h = world->m_MaxBoneTextureHeight;
        // A matrix takes three pixels. With a maximum width of 1024, 100 matrices need 300 pixels
        // and fit in 300x1, while 400 need 1200 and get 1024x2. The row formula yields one spare
        // row when the pixels fill the last row exactly.
        const uint32_t pixels = count * 3;
        const uint32_t w = pixels < max_w ? pixels : max_w;
        const uint32_t rows = pixels / max_w + 1;
        const uint32_t h = rows < max_h ? rows : max_h;
        if (w * h < pixels)
        {
            static bool logged = false;
            if (!logged)
                dmLogError("Bone matrix texture cache is too small to fit %d pixels of bone data. Increase "
                           "model.max_bone_matrix_texture_width and/or max_bone_matrix_texture_height.", (int)pixels);
            logged = true;
            // Writes only the matrices that fit as a whole: 1024x1 pixels hold 341 matrices in
            // 1023 pixels. Without this limit the loop below would run past the end of
            // m_BonePixels.
            count = w * h / 3;
        }
        if (w > world->m_BoneTextureWidth || h > world->m_BoneTextureHeight)
        {
            world->m_BonePixels.SetCapacity(w * h * 4);
            world->m_BoneTextureWidth = (uint16_t)w;
            world->m_BoneTextureHeight = (uint16_t)h;
        }
        world->m_BonePixels.SetSize(w * h * 4);
        float* out = world->m_BonePixels.Begin();
        for (uint32_t k = 0; k < count; ++k)
        {
            // Pixel j holds x, y and z of column j, with component j of the translation in its
            // fourth channel, so pixel 0 ends in the x translation. The bottom row of the matrix
            // is not stored, which suits affine transforms; a shader has to rebuild the matrix in
            // this same arrangement.
            for (uint32_t j = 0; j < 3; ++j)
            {
                const Vector4 col = matrices[k].getCol(j);
                float* p = out + (k * 3 + j) * 4;
                p[0] = col.getX();
                p[1] = col.getY();
                p[2] = col.getZ();
                p[3] = matrices[k].getCol3()[j];
            }
        }
        dmGraphics::TextureParams tp;
        tp.m_Data = out;
        // Four floats per pixel make 16 bytes.
        tp.m_DataSize = w * h * 16;
        tp.m_Format = dmGraphics::TEXTURE_FORMAT_RGBA32F;
        tp.m_Width = (uint16_t)w;
        tp.m_Height = (uint16_t)h;
        // Nearest filtering is required because neighbouring pixels are unrelated matrix columns;
        // blending them would give meaningless bones.
        tp.m_MinFilter = dmGraphics::TEXTURE_FILTER_NEAREST;
        tp.m_MagFilter = dmGraphics::TEXTURE_FILTER_NEAREST;
        tp.m_UWrap = dmGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        tp.m_VWrap = dmGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        dmGraphics::HContext graphics = dmRender::GetGraphicsContext(world->m_RenderContext);
        dmGraphics::SetTexture(graphics, world->m_BoneTexture, tp);
        dmGraphics::SetTextureParams(graphics, world->m_BoneTexture, dmGraphics::TEXTURE_FILTER_NEAREST, dmGraphics::TEXTURE_FILTER_NEAREST,
                                     dmGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE, dmGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE,
                                     dmGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE, 1.0f);
    }

    // Starts a new round of buffer use: upload counters go back to zero together with the rewound
    // buffers, as the two are compared when deciding whether to add a buffer. It must not run
    // between dispatches whose draws still need the data.
    void ResetFrameBuffers(ModelWorld* world)
    {
        dmAssert(world->m_MaxBatchIndex < VERTEX_BUFFER_MAX_BATCHES);
        // Buffers above m_MaxBatchIndex were not written since the last reset, so the loop can
        // stop there. The index itself is included, which means buffer 0 is handled even in a
        // frame without world-space draws.
        for (uint32_t i = 0; i <= world->m_MaxBatchIndex; ++i)
        {
            dmRender::TrimBuffer(world->m_RenderContext, world->m_BatchBuffers[i]);
            dmRender::RewindBuffer(world->m_RenderContext, world->m_BatchBuffers[i]);
            world->m_BatchUploads[i] = 0;
        }
        dmRender::TrimBuffer(world->m_RenderContext, world->m_InstanceBuffer);
        dmRender::RewindBuffer(world->m_RenderContext, world->m_InstanceBuffer);
        world->m_InstanceUploads = 0;
        world->m_MaxBatchIndex = 0;
        // Hands the pooled constants out again from the start. This happens here and not at the
        // start of a dispatch, so constants of an earlier dispatch in the same frame are not
        // overwritten.
        world->m_ScratchConstantsUsed = 0;
        // Counts from 0 to 254 and then returns to 0, so 255 is never reached.
        world->m_FrameCounter = (uint8_t)(world->m_FrameCounter >= 254 ? 0 : world->m_FrameCounter + 1);
    }

    // -- dispatch --

    static CompRenderConstants* ScratchConstants(ModelWorld* world)
    {
        // The pool grows when each object in it has been handed out since the last reset. Objects
        // stay in the pool for reuse, and it is the world that owns them, not the caller.
        if (world->m_ScratchConstantsUsed == world->m_ScratchConstants.Size())
        {
            if (world->m_ScratchConstants.Full())
                world->m_ScratchConstants.OffsetCapacity(8);
            world->m_ScratchConstants.Push(CreateRenderConstants());
        }
        CompRenderConstants* constants = world->m_ScratchConstants[world->m_ScratchConstantsUsed++];
        // Values of its last use are dropped.
        while (!constants->m_Constants.Empty())
            ClearRenderConstant(constants, dmRender::GetConstantName(constants->m_Constants[0]));
        return constants;
    }

    // Constants already in the target under the same name are replaced and its others stay, which
    // lets Submit lay the component's values over the PBR values.
    static void CopyRenderConstants(CompRenderConstants* to, CompRenderConstants* from)
    {
        for (uint32_t i = 0; i < from->m_Constants.Size(); ++i)
        {
            uint32_t count = 0;
            const Vector4* values = dmRender::GetConstantValues(from->m_Constants[i], &count);
            SetRenderConstant(to, dmRender::GetConstantName(from->m_Constants[i]), values, count);
        }
    }

    static dmRender::RenderObject* NextRenderObject(ModelWorld* world)
    {
        // Growing the array here would move render objects whose addresses the render context
        // already holds. CompModelRender reserves enough beforehand, and this assert catches a
        // dispatch that needs more.
        dmAssert(!world->m_RenderObjects.Full());
        world->m_RenderObjects.SetSize(world->m_RenderObjects.Size() + 1);
        dmRender::RenderObject* ro = &world->m_RenderObjects.Back();
        ro->Init();
        return ro;
    }

    // Texture units of a draw; the first unit left empty, -1 when all are used.
    static int32_t FillTextures(dmRender::RenderObject* ro, const ModelComponent* c, const MeshRenderItem& item)
    {
        // Three sources are tried for each unit, in order: the component's override, the model
        // texture whose sampler name matches the unit, then the material's own texture. The
        // material may come from the component, but the named textures still come from the model.
        const MaterialResource* material = GetItemMaterial(c, item);
        const MaterialInfo& info = GetItemMaterialInfo(c, item);
        int32_t first_free = -1;
        for (uint32_t u = 0; u < MAX_TEXTURE_COUNT; ++u)
        {
            dmGraphics::HTexture texture = 0;
            if (void* o = c->m_Textures[u])
            {
                // A render target override draws its first colour attachment.
                const bool target = c->m_TextureRenderTargets & (1u << u);
                const TextureResource* t = HeldTexture(target ? 0 : (TextureResource*)o, target ? (RenderTargetResource*)o : 0);
                texture = t ? t->m_Texture : 0;
            }
            if (!texture)
            {
                const HashValue64 sampler = dmRender::GetMaterialSamplerNameHash(material->m_Material, u);
                // A sampler hash of 0 means the unit has no named sampler, so the search is
                // skipped and no texture can match it by accident.
                for (uint32_t t = 0; t < info.m_TexturesCount && !texture && sampler; ++t)
                {
                    const TextureResource* held = GetInfoTexture(info.m_Textures[t]);
                    if (info.m_Textures[t].m_SamplerNameHash == sampler && held)
                        texture = held->m_Texture;
                }
            }
            if (!texture && u < material->m_NumTextures && material->m_Textures[u])
                texture = material->m_Textures[u]->m_Texture;
            ro->m_Textures[u] = texture;
            // Remembers the lowest empty unit, which the caller can use for the bone matrix
            // texture. Units 0 and 2 filled and 1 empty gives 1.
            if (!texture && first_free < 0)
                first_free = (int32_t)u;
        }
        return first_free;
    }

    // Binds the bone matrix texture to the material's pose matrix sampler.
    static void SetupSkinnedMatrixCache(ModelWorld* world, dmRender::RenderObject* ro, dmRender::HMaterial material, int32_t unit)
    {
        if (unit < 0)
        {
            static bool logged = false;
            if (!logged)
                dmLogError("Unable to bind the bone matrix texture, no free texture slot available.");
            logged = true;
            return;
        }
        // If the sampler cannot be set, the unit stays empty and remains free for the morph target
        // texture.
        if (!dmRender::SetMaterialSampler(material, dmRender::SAMPLER_POSE_MATRIX_CACHE, (uint32_t)unit, dmGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE,
                                          dmGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE, dmGraphics::TEXTURE_FILTER_NEAREST,
                                          dmGraphics::TEXTURE_FILTER_NEAREST, 1.0f))
            return;
        ro->m_Textures[unit] = world->m_BoneTexture;
    }

    // Callers check that the component has a rig instance before they call. A zero vector stands
    // for no animation: no skeleton, no animated pose or no entry in the cache, so the bone count
    // the shader sees is then 0.
    static Vector4 AnimationData(ModelWorld* world, const ModelComponent* c)
    {
        const uint32_t offset = dmRig::GetPoseMatrixCacheDataOffset(world->m_RigContext, c->m_RigInstance);
        if (!c->m_Resource->m_RigScene->m_SkeletonRes || !dmRig::HasPoseMatrixCacheAnimatedPose(c->m_RigInstance) ||
            offset == dmRig::INVALID_CACHE_ENTRY)
            return Vector4(0.0f);
        // The cache counts in matrices and the texture in pixels, three per matrix, so a pose at
        // offset 10 starts at pixel 30.
        return Vector4((float)(offset * 3), (float)dmRig::GetBoneCount(c->m_RigInstance), (float)world->m_BoneTextureWidth,
                       (float)world->m_BoneTextureHeight);
    }

    static void ApplyMorphToRenderObject(ModelWorld* world, dmRender::RenderObject* ro, const ModelComponent* c, const MeshRenderItem& item,
                                         dmRender::HMaterial material, CompRenderConstants** constants)
    {
        const uint32_t targets = item.m_Mesh->m_MorphTargetCount;
        if (targets == 0 || !dmRender::GetMaterialHasMorphTargetsSampler(material))
            return;
        // The textures are searched again instead of reusing FillTextures' result, because the
        // bone matrix texture may have taken that unit in the meantime. Both therefore have to be
        // bound before this runs.
        int32_t unit = -1;
        for (uint32_t u = 0; u < MAX_TEXTURE_COUNT && unit < 0; ++u)
            unit = ro->m_Textures[u] ? -1 : (int32_t)u;
        if (unit < 0)
        {
            static bool logged = false;
            if (!logged)
                dmLogError("Unable to bind morph_targets texture for component '%s', no free texture slot available.",
                           dmHashReverseSafe64(dmGameObject::GetIdentifier(c->m_Instance)));
            logged = true;
            return;
        }
        if (!dmRender::SetMaterialSampler(material, dmRender::SAMPLER_MORPH_TARGETS, (uint32_t)unit, dmGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE,
                                          dmGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE, dmGraphics::TEXTURE_FILTER_NEAREST,
                                          dmGraphics::TEXTURE_FILTER_NEAREST, 1.0f))
        {
            static bool logged = false;
            if (!logged)
                dmLogError("Unable to bind morph_targets texture for component '%s', does the material declare sampler 'morph_targets'?",
                           dmHashReverseSafe64(dmGameObject::GetIdentifier(c->m_Instance)));
            logged = true;
            return;
        }
        ro->m_Textures[unit] = item.m_MorphTargetTexture;
        // Weights sent as an instance attribute are already in the instance data, so no uniform is
        // needed.
        if (dmRender::GetMaterialHasMorphTargetWeightsAttribute(material))
            return;
        HashValue64 constant_id = 0;
        HashValue64* element_ids = 0;
        int32_t element_index = -1;
        uint16_t slots = 0;
        dmRender::GetMaterialProgramConstantInfo(material, dmRender::CONSTANT_MORPH_TARGETS_WEIGHTS, &constant_id, &element_ids,
                                                 &element_index, &slots);
        // A material that reports no size is treated as having one vec4, enough for four weights.
        // A slot holds four weights: ten targets with two slots keep the first eight.
        slots = slots ? slots : 1;
        if (4u * slots < targets)
        {
            static bool logged = false;
            if (!logged)
                dmLogError("Model mesh has %u morph targets; material uniform `morph_targets_weights` has %u vec4 slot(s) (%u weights). "
                           "Increase the array size in the vertex shader. Extra weights are ignored.",
                           targets, (uint32_t)slots, 4u * slots);
            logged = true;
        }
        uint32_t count = 0;
        const float* weights = GetItemMorphWeights(c, item, &count);
        // Limits the weights to the targets the mesh has. Together with the slot limit in the loop
        // this guards both the source and the destination array.
        count = count < targets ? count : targets;
        world->m_ScratchWeights.SetCapacity(slots);
        world->m_ScratchWeights.SetSize(slots);
        float* out = (float*)world->m_ScratchWeights.Begin();
        // Clears the slots first, so targets without a weight get 0 and not a value left by the
        // previous mesh.
        memset(out, 0, slots * sizeof(Vector4));
        for (uint32_t i = 0; i < count && i < 4u * slots; ++i)
            out[i] = weights[i];
        if (!*constants)
            *constants = ScratchConstants(world);
        SetRenderConstant(*constants, dmRender::CONSTANT_MORPH_TARGETS_WEIGHTS, world->m_ScratchWeights.Begin(), slots);
    }

    // PBR values, the component's constants over them, morph weights; then the draw.
    static void Submit(ModelWorld* world, dmRender::RenderObject* ro, ModelComponent* c, MeshRenderItem& item, dmRender::HMaterial material,
                       CompRenderConstants* constants)
    {
        // When PBR constants apply, the item's own constants object is used for the draw and the
        // component's values are copied in afterwards, so they win for equal names. Without them
        // the object passed in is used directly.
        if (FillPBRConstants(c->m_Resource, &GetItemMaterialInfo(c, item), &item.m_Constants, material, item.m_MaterialIndex))
        {
            if (constants)
                CopyRenderConstants(item.m_Constants, constants);
            constants = item.m_Constants;
        }
        if (!constants && item.m_Mesh->m_MorphTargetCount && dmRender::GetMaterialHasMorphTargetsSampler(material) &&
            !dmRender::GetMaterialHasMorphTargetWeightsAttribute(material))
            constants = ScratchConstants(world);
        ApplyMorphToRenderObject(world, ro, c, item, material, &constants);
        if (constants)
            EnableRenderObjectConstants(ro, constants);
        // Textures and constants must be complete by this point, since the render object is handed
        // over here.
        dmRender::AddToRender(world->m_RenderContext, ro);
    }

    // The range in params holds indices into m_Buf, and the user data found there is the item
    // address stored by CompModelRender. That address is valid only while the component's
    // m_RenderItems is neither resized nor freed.
    static MeshRenderItem& ItemOf(const dmRender::RenderListDispatchParams& params, const uint32_t* i)
    {
        return *(MeshRenderItem*)(uintptr_t)params.m_Buf[*i].m_UserData;
    }

    static void SetMeshBuffers(ModelWorld* world, dmRender::RenderObject* ro, const MeshRenderItem& item)
    {
        ro->m_VertexBuffers[0] = item.m_Buffers->m_VertexBuffer;
        // The declaration follows the bytes in the mesh's buffer, not the way it is drawn: a
        // skinned mesh keeps its 104-byte stride even if the material ignores the bone streams.
        ro->m_VertexDeclarations[0] = item.m_Buffers->m_Skinned ? world->m_SkinnedVertexDeclaration : world->m_VertexDeclaration;
        ro->m_IndexBuffer = item.m_Buffers->m_IndexBuffer;
        ro->m_IndexType = (dmGraphics::Type)item.m_Buffers->m_IndexType;
        ro->m_PrimitiveType = dmGraphics::PRIMITIVE_TRIANGLES;
        ro->m_VertexCount = item.m_Buffers->m_IndexCount;
    }

    // Whether an item draws through attribute render data.
    static bool UsesAttributeData(ModelWorld* world, const MeshRenderItem& item, dmRender::HMaterial material, bool instanced)
    {
        // The fixed instance structs have no room for morph weights, so the material's own
        // instance layout has to be written.
        if (instanced && dmRender::GetMaterialHasMorphTargetWeightsAttribute(material))
            return true;
        // A context material replaces the item's material, and the item's index was assigned for
        // the latter. The context material therefore has to be checked by itself.
        if (material == dmRender::GetContextMaterial(world->m_RenderContext) && HasCustomVertexAttributes(material))
            return true;
        return item.m_AttributeRenderDataIndex != INVALID_ATTRIBUTE_RENDER_DATA_INDEX;
    }

    // The item's entry for the material, its per-vertex values rewritten when marked.
    static MeshAttributeRenderData ItemAttributeData(ModelWorld* world, MeshRenderItem& item, dmRender::HMaterial material)
    {
        ModelComponent* c = item.m_Component;
        // The index is worked out from the address, so the item must be a reference into the
        // component's array and not a copy.
        const uint32_t index = (uint32_t)(&item - c->m_RenderItems.Begin());
        MeshAttributeRenderData* data = GetOrCreateMeshAttributeRenderDataForMaterial(world, c, index, material);
        if (item.m_Flags & MESH_ITEM_REWRITE_ATTRIBUTES)
            SetMeshAttributeRenderData(world, c, item, data);
        return *data;
    }

    // Draws a run as a single render object. The mesh, textures, constants and per-vertex
    // attributes come from the first item; the others add just their instance data. A first mesh
    // without buffers ends the whole batch.
    static void RenderBatchLocalVSInstanced(ModelWorld* world, dmRender::HMaterial material, const dmRender::RenderListDispatchParams& params)
    {
        MeshRenderItem& first = ItemOf(params, params.m_Begin);
        if (!first.m_Buffers->m_VertexBuffer || !first.m_Buffers->m_IndexBuffer)
            return;
        // The buffer must not be overwritten once a dispatch has uploaded to it. In the first
        // dispatch index 0 and 0 uploads add nothing; after its upload the next one sees 0 < 1 and
        // moves to a new buffer. Further batches of that dispatch then see 1 < 1 and share it.
        if (dmRender::GetBufferIndex(world->m_RenderContext, world->m_InstanceBuffer) < world->m_InstanceUploads)
            dmRender::AddRenderBuffer(world->m_RenderContext, world->m_InstanceBuffer);
        const bool skinned = first.m_Buffers->m_Skinned && first.m_Component->m_RigInstance && dmRender::GetMaterialHasSkinnedAttributes(material);
        const bool attributes = UsesAttributeData(world, first, material, true);
        uint32_t stride = skinned ? sizeof(ModelSkinnedInstanceData) : sizeof(ModelInstanceData);
        // Custom attributes are written in the material's own layout, so its stride replaces the
        // struct size. The choice is made from the first item and holds for the whole run.
        if (attributes)
            stride = dmGraphics::GetVertexDeclarationStride(dmRender::GetVertexDeclaration(material, VA::VERTEX_STEP_FUNCTION_INSTANCE));
        else
            dmAssert(dmGraphics::GetVertexDeclarationStride(skinned ? world->m_SkinnedInstanceDeclaration : world->m_InstanceDeclaration) == stride);
        // Batches share one byte array that is uploaded at the end of the dispatch. This start is
        // passed on as the byte offset of the instance stream; the pointer into the array is taken
        // after the resize, which may move it.
        const uint32_t offset = world->m_InstanceData.Size();
        const uint32_t count = (uint32_t)(params.m_End - params.m_Begin);
        if (world->m_InstanceData.Capacity() < offset + count * stride)
            world->m_InstanceData.OffsetCapacity((int32_t)(offset + count * stride - world->m_InstanceData.Capacity()));
        world->m_InstanceData.SetSize(offset + count * stride);

        dmRender::RenderObject* ro = NextRenderObject(world);
        ro->m_Material = material;
        SetMeshBuffers(world, ro, first);
        ro->m_VertexBuffers[1] = (dmGraphics::HVertexBuffer)dmRender::GetBuffer(world->m_RenderContext, world->m_InstanceBuffer);
        ro->m_VertexDeclarations[1] = skinned ? world->m_SkinnedInstanceDeclaration : world->m_InstanceDeclaration;
        ro->m_VertexBufferOffsets[1] = offset;
        ro->m_InstanceCount = count;
        ro->m_WorldTransform = first.m_World;
        const int32_t free_unit = FillTextures(ro, first.m_Component, first);

        uint8_t* write = world->m_InstanceData.Begin() + offset;
        for (const uint32_t* i = params.m_Begin; i != params.m_End; ++i, write += stride)
        {
            MeshRenderItem& item = ItemOf(params, i);
            const bool item_skinned = item.m_Buffers->m_Skinned && item.m_Component->m_RigInstance;
            // Checked per item, so an instance without a rig in a skinned run gets zero animation
            // data instead of another instance's pose.
            const Vector4 animation = item_skinned ? AnimationData(world, item.m_Component) : Vector4(0.0f);
            if (!attributes)
            {
                const Matrix4 normal = dmRender::GetNormalMatrix(world->m_RenderContext, item.m_World);
                memcpy(write, &item.m_World, 64);
                memcpy(write + 64, &normal, 64);
                if (skinned)
                    memcpy(write + 128, &animation, 16);
                continue;
            }
            const MeshAttributeRenderData data = ItemAttributeData(world, item, material);
            // The per-vertex attribute buffer can be bound once per draw, so the first item's is
            // used. The material's instance declaration replaces the fixed one if it has streams.
            if (i == params.m_Begin)
            {
                ro->m_VertexBuffers[2] = data.m_VertexBuffer;
                ro->m_VertexDeclarations[2] = data.m_VertexDeclaration;
                if (data.m_InstanceDeclaration && dmGraphics::GetVertexDeclarationStreamCount(data.m_InstanceDeclaration))
                    ro->m_VertexDeclarations[1] = data.m_InstanceDeclaration;
            }
            dmGraphics::VertexAttributeInfos infos;
            GetItemAttributeInfos(world, item.m_Component, item, material, &infos);
            WriteMeshAttributes(world, item.m_Component, item, VA::VERTEX_STEP_FUNCTION_INSTANCE, &infos, write, 1,
                                item_skinned ? &animation : 0);
        }
        // Takes the free unit before Submit, which then looks for another empty one for the morph
        // targets.
        if (skinned)
            SetupSkinnedMatrixCache(world, ro, material, free_unit);
        Submit(world, ro, first.m_Component, first, material, first.m_Component->m_RenderConstants);
    }

    // One render object per item, with the item's matrix as its world transform. A mesh without
    // buffers is skipped and does not affect the rest of the run.
    static void RenderBatchLocalVSUninstanced(ModelWorld* world, dmRender::HMaterial material, const dmRender::RenderListDispatchParams& params)
    {
        for (const uint32_t* i = params.m_Begin; i != params.m_End; ++i)
        {
            MeshRenderItem& item = ItemOf(params, i);
            ModelComponent* c = item.m_Component;
            if (!item.m_Buffers->m_VertexBuffer || !item.m_Buffers->m_IndexBuffer)
                continue;
            dmRender::RenderObject* ro = NextRenderObject(world);
            ro->m_Material = material;
            SetMeshBuffers(world, ro, item);
            if (UsesAttributeData(world, item, material, false))
            {
                const MeshAttributeRenderData data = ItemAttributeData(world, item, material);
                ro->m_VertexBuffers[1] = data.m_VertexBuffer;
                ro->m_VertexDeclarations[1] = data.m_VertexDeclaration;
            }
            ro->m_WorldTransform = item.m_World;
            const int32_t free_unit = FillTextures(ro, c, item);
            CompRenderConstants* constants = c->m_RenderConstants;
            if (item.m_Buffers->m_Skinned && c->m_RigInstance)
            {
                SetupSkinnedMatrixCache(world, ro, material, free_unit);
                // The animation data travels as a constant here, as there is no instance stream to
                // carry it. A component without constants of its own borrows an object from the
                // scratch pool.
                if (!constants)
                    constants = ScratchConstants(world);
                const Vector4 data = AnimationData(world, c);
                SetRenderConstant(constants, dmRender::VERTEX_STREAM_ANIMATION_DATA, &data, 1);
            }
            Submit(world, ro, c, item, material, constants);
        }
    }

    // Standard streams only, all float: the fixed vertex layout is written.
    static bool UsesStandardLayout(dmRender::HMaterial material)
    {
        // Decides between the fixed layout and the general attribute writer in RenderBatchWorldVS.
        // One unknown name, a type other than float or a per-instance stream is enough to rule out
        // the fixed layout; a material that reports no attributes passes.
        const dmGraphics::VertexAttributeInfo* infos = 0;
        uint32_t count = 0;
        dmRender::GetMaterialProgramVertexAttributeInfos(material, &infos, &count);
        static const HashValue64 standard[] = {
            dmRender::VERTEX_STREAM_POSITION, dmRender::VERTEX_STREAM_TEXCOORD0, dmRender::VERTEX_STREAM_TEXCOORD1, dmRender::VERTEX_STREAM_COLOR,
            dmRender::VERTEX_STREAM_NORMAL, dmRender::VERTEX_STREAM_TANGENT, dmRender::VERTEX_STREAM_BONE_WEIGHTS, dmRender::VERTEX_STREAM_BONE_INDICES,
        };
        for (uint32_t i = 0; i < count; ++i)
        {
            bool known = false;
            for (HashValue64 name : standard)
                known |= infos[i].m_NameHash == name;
            if (!known || infos[i].m_DataType != VA::DATA_TYPE_FLOAT || infos[i].m_StepFunction != VA::VERTEX_STEP_FUNCTION_VERTEX)
                return false;
        }
        return true;
    }

    // Poses and transforms the vertices on the CPU and joins the run into one draw without an
    // index buffer. Meshes in a run may differ, since their triangles are written one after
    // another.
    static void RenderBatchWorldVS(ModelWorld* world, dmRender::HMaterial material, const dmRender::RenderListDispatchParams& params)
    {
        // The minor order given by CompModelRender doubles as the index of the batch buffer. The
        // highest one is recorded so that ResetFrameBuffers knows how far to rewind.
        const uint32_t batch = params.m_Buf[*params.m_Begin].m_MinorOrder;
        world->m_MaxBatchIndex = batch > world->m_MaxBatchIndex ? batch : world->m_MaxBatchIndex;
        uint32_t vertex_count = 0, index_count = 0;
        for (const uint32_t* i = params.m_Begin; i != params.m_End; ++i)
        {
            vertex_count += ItemOf(params, i).m_Buffers->m_VertexCount;
            // Shared vertices are written out once per index, so the space is sized by index
            // count: a quad with 4 vertices and 6 indices takes 6 vertices.
            index_count += ItemOf(params, i).m_Buffers->m_IndexCount;
        }
        if (vertex_count == 0 || index_count == 0)
            return;
        const bool standard = UsesStandardLayout(material);
        dmGraphics::HVertexDeclaration declaration =
            standard ? world->m_VertexDeclaration : dmRender::GetVertexDeclaration(material, VA::VERTEX_STEP_FUNCTION_VERTEX);
        if (!declaration)
            return;
        const uint32_t stride = dmGraphics::GetVertexDeclarationStride(declaration);
        dmRender::HBufferedRenderBuffer buffer = world->m_BatchBuffers[batch];
        if (dmRender::GetBufferIndex(world->m_RenderContext, buffer) < world->m_BatchUploads[batch])
            dmRender::AddRenderBuffer(world->m_RenderContext, buffer);
        dmArray<uint8_t>& data = world->m_BatchData[batch];
        // Rounds up to a multiple of this batch's stride, because m_VertexStart counts whole
        // vertices. With 100 bytes in the array and a stride of 72, writing starts at byte 144,
        // which is vertex 2. An earlier batch with another stride makes this necessary.
        const uint32_t start = (data.Size() + stride - 1) / stride * stride;
        const uint32_t needed = start + (index_count + 1) * stride;
        if (data.Capacity() < needed)
            data.OffsetCapacity((int32_t)(needed - data.Capacity()));
        data.SetSize(start);

        dmArray<dmGraphics::VertexAttributeInfo>& storage = world->m_ScratchAttributeInfos;
        const dmGraphics::VertexAttributeInfo* material_infos = 0;
        uint32_t material_count = 0;
        dmRender::GetMaterialProgramVertexAttributeInfos(material, &material_infos, &material_count);
        if (storage.Capacity() < material_count)
            storage.SetCapacity(material_count);
        storage.SetSize(material_count);
        // Writing goes beyond the array's current size but stays within the capacity reserved
        // above. Nothing may resize the array until the final size is set after the loop.
        uint8_t* write = data.Begin() + start;
        MeshRenderItem& first = ItemOf(params, params.m_Begin);
        for (const uint32_t* i = params.m_Begin; i != params.m_End; ++i)
        {
            MeshRenderItem& item = ItemOf(params, i);
            ModelComponent* c = item.m_Component;
            // Vertex generation needs a rig instance, so items without one add no vertices. If
            // this holds for the whole run, the draw is dropped further down.
            if (!c->m_RigInstance)
                continue;
            Matrix4 w = c->m_World;
            if (item.m_BoneIndex >= 0 && !item.m_Buffers->m_Skinned && (uint32_t)item.m_BoneIndex < dmRig::GetPose(c->m_RigInstance).Size())
                w = w * dmTransform::ToMatrix4(dmRig::GetPose(c->m_RigInstance)[item.m_BoneIndex].m_World);
            w = w * ToMatrix(item.m_Model->m_Local);
            if (standard)
            {
                // The generator returns the position after the last vertex, so the meshes end up
                // packed. Its vertex struct has to match the 72 bytes of m_VertexDeclaration, from
                // which the stride was taken.
                write = (uint8_t*)dmRig::GenerateVertexData(world->m_RigContext, c->m_RigInstance, item.m_Mesh, w, (dmRig::RigModelVertex*)write);
                continue;
            }
            dmGraphics::VertexAttributeInfos material_list;
            material_list.m_Infos = (dmGraphics::VertexAttributeInfo*)material_infos;
            material_list.m_NumInfos = material_count;
            material_list.m_VertexStride = stride;
            dmGraphics::VertexAttributeInfos merged;
            merged.m_Infos = storage.Begin();
            const MaterialInfo& info = GetItemMaterialInfo(c, item);
            // Combines the material's attributes with the model's values and the item's dynamic
            // ones into the scratch array, which has room for one entry per material attribute. It
            // is refilled for each item because the values can differ between them.
            FillAttributeInfos(&world->m_DynamicAttributes, item.m_DynamicAttributeIndex, info.m_Attributes, info.m_AttributeCount,
                               &material_list, &merged, VA::COORDINATE_SPACE_WORLD);
            // A joined draw has no instances, so values meant per instance are repeated for each
            // vertex.
            for (uint32_t k = 0; k < merged.m_NumInfos; ++k)
                storage[k].m_StepFunction = VA::VERTEX_STEP_FUNCTION_VERTEX;
            const Matrix4 normal = dmRender::GetNormalMatrix(world->m_RenderContext, w);
            write = dmRig::GenerateVertexDataFromAttributes(world->m_RigContext, c->m_RigInstance, item.m_Mesh, w, normal, &merged, stride, write);
        }
        // Measured from what was really written, since skipped items make it smaller than the
        // reserved space.
        const uint32_t written = (uint32_t)(write - (data.Begin() + start));
        data.SetSize(start + written);
        if (written == 0)
            return;
        dmRender::RenderObject* ro = NextRenderObject(world);
        ro->m_Material = material;
        ro->m_VertexBuffers[0] = (dmGraphics::HVertexBuffer)dmRender::GetBuffer(world->m_RenderContext, buffer);
        ro->m_VertexDeclarations[0] = declaration;
        ro->m_VertexStart = start / stride;
        ro->m_VertexCount = written / stride;
        ro->m_PrimitiveType = dmGraphics::PRIMITIVE_TRIANGLES;
        // The vertices are already in world space; passing a component's matrix here would apply
        // the transform twice.
        ro->m_WorldTransform = Matrix4::identity();
        FillTextures(ro, first.m_Component, first);
        if (first.m_Component->m_RenderConstants)
            EnableRenderObjectConstants(ro, first.m_Component->m_RenderConstants);
        dmRender::AddToRender(world->m_RenderContext, ro);
    }

    static void RenderBatch(ModelWorld* world, const dmRender::RenderListDispatchParams& params)
    {
        MeshRenderItem& first = ItemOf(params, params.m_Begin);
        dmRender::HMaterial context_material = dmRender::GetContextMaterial(world->m_RenderContext);
        // A material set on the render context takes precedence over the items' materials. It then
        // also decides the vertex space and thus the draw path.
        dmRender::HMaterial material = context_material ? context_material : GetItemMaterial(first.m_Component, first)->m_Material;
        bool local = IsLocalSpace(material);
        const bool instanced = HasInstanceDeclaration(material);
        // A local-space material whose shader asks for world positions and has no instance
        // declaration takes the world path, where such positions are generated on the CPU.
        if (local && !instanced && (dmRender::GetMaterialProgramAttributeMetadata(material) & dmRender::ATTRIBUTE_POSITION_WORLD))
            local = false;
        if (!local)
            RenderBatchWorldVS(world, material, params);
        else if (instanced)
            RenderBatchLocalVSInstanced(world, material, params);
        else
            RenderBatchLocalVSUninstanced(world, material, params);
    }

    // Called by the render list with one begin, then a batch step per run, then one end. The world
    // arrives as user data because the callback is a plain function.
    static void RenderListDispatch(const dmRender::RenderListDispatchParams& params)
    {
        ModelWorld* world = (ModelWorld*)params.m_UserData;
        switch (params.m_Operation)
        {
        case dmRender::RENDER_LIST_OPERATION_BEGIN:
            // Empties the arrays but keeps their capacity. The render objects of the previous
            // dispatch are reused from here on, so their addresses must no longer be needed.
            world->m_InstanceData.SetSize(0);
            world->m_RenderObjects.SetSize(0);
            for (uint32_t i = 0; i < VERTEX_BUFFER_MAX_BATCHES; ++i)
                world->m_BatchData[i].SetSize(0);
            break;
        case dmRender::RENDER_LIST_OPERATION_BATCH:
            RenderBatch(world, params);
            break;
        case dmRender::RENDER_LIST_OPERATION_END:
            // Uploading after the last batch means each buffer is filled once per dispatch,
            // however many batches appended to it. The draws already refer to the buffer by handle
            // and offset.
            if (!world->m_InstanceData.Empty())
            {
                dmRender::SetBufferData(world->m_RenderContext, world->m_InstanceBuffer, world->m_InstanceData.Size(),
                                        world->m_InstanceData.Begin(), dmGraphics::BUFFER_USAGE_STATIC_DRAW);
                ++world->m_InstanceUploads;
            }
            for (uint32_t i = 0; i < VERTEX_BUFFER_MAX_BATCHES; ++i)
            {
                // An empty array is skipped so that its upload counter stays unchanged; counting
                // it would make the next dispatch move to a new buffer without need.
                if (world->m_BatchData[i].Empty())
                    continue;
                dmRender::SetBufferData(world->m_RenderContext, world->m_BatchBuffers[i], world->m_BatchData[i].Size(),
                                        world->m_BatchData[i].Begin(), dmGraphics::BUFFER_USAGE_STATIC_DRAW);
                ++world->m_BatchUploads[i];
            }
            break;
        default:
            break;
        }
    }

    static void RenderListFrustumCulling(const dmRender::RenderListVisibilityParams& params)
    {
        for (uint32_t i = 0; i < params.m_NumEntries; ++i)
        {
            dmRender::RenderListEntry& e = params.m_Entries[i];
            const MeshRenderItem& item = *(const MeshRenderItem*)(uintptr_t)e.m_UserData;
            // Tests the mesh's local bounds as an oriented box placed by the item's world matrix,
            // so UpdateRenderItemMatrices must have run for the current frame.
            e.m_Visibility = dmIntersection::TestFrustumOBB(*params.m_Frustum, item.m_World, item.m_AabbMin, item.m_AabbMax);
        }
    }

    dmGameObject::UpdateResult CompModelRender(const dmGameObject::ComponentsRenderParams& params)
    {
        ModelWorld* world = (ModelWorld*)params.m_World;
        dmArray<ModelComponent*>& components = world->m_Components.GetRawObjects();
        uint32_t count = 0;
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            // Disabled items are counted as well, so this is an upper bound. It is enough for the
            // render objects too: a joined run makes at most one and the uninstanced path at most
            // one per item.
            if (components[i]->m_Flags & MODEL_UPDATED)
                count += components[i]->m_RenderItems.Size();
        }
        if (count == 0)
            return dmGameObject::UPDATE_RESULT_OK;
        // Render objects are handed out by address during the dispatch.
        if (world->m_RenderObjects.Capacity() < count)
            world->m_RenderObjects.SetCapacity(count);
        dmRender::RenderListEntry* entries = dmRender::RenderListAlloc(world->m_RenderContext, count);
        const uint8_t dispatch = dmRender::RenderListMakeDispatch(world->m_RenderContext, RenderListDispatch, RenderListFrustumCulling, world);
        dmRender::RenderListEntry* write = entries;
        uint32_t batch_vertices = 0, batch_index = 0;
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            ModelComponent* c = components[i];
            if (!(c->m_Flags & MODEL_UPDATED))
                continue;
            for (uint32_t k = 0; k < c->m_RenderItems.Size(); ++k)
            {
                MeshRenderItem& item = c->m_RenderItems[k];
                if (!(item.m_Flags & MESH_ITEM_ENABLED))
                    continue;
                dmRender::HMaterial material = GetItemMaterial(c, item)->m_Material;
                const Vector4 t = item.m_World.getCol3();
                write->m_WorldPosition = Point3(t.getX(), t.getY(), t.getZ());
                // The list keeps the item's address, which ItemOf and the culling callback turn
                // back into a reference.
                write->m_UserData = (uint64_t)(uintptr_t)&item;
                write->m_BatchKey = item.m_BatchKey;
                write->m_TagListKey = dmRender::GetMaterialTagListKey(material);
                write->m_Dispatch = dispatch;
                const uint32_t v = item.m_Buffers->m_VertexCount;
                // Splits items over the batch buffers so that their summed vertex count stays
                // below the device limit. With a limit of 65536, meshes of 40000 and 30000
                // vertices would reach 70000, so the second starts batch 1 with 30000.
                if (batch_vertices + v < world->m_MaxElementsVertices)
                    batch_vertices += v;
                else
                {
                    // The index stops at the last buffer, because it is used directly to address
                    // m_BatchBuffers and m_BatchData. Further overflow is then collected there.
                    batch_index = batch_index + 1 < VERTEX_BUFFER_MAX_BATCHES ? batch_index + 1 : VERTEX_BUFFER_MAX_BATCHES - 1;
                    batch_vertices = v;
                }
                write->m_MinorOrder = batch_index;
                const bool instanced = HasInstanceDeclaration(material);
                write->m_MajorOrder = instanced ? 0 : dmRender::RENDER_ORDER_WORLD;
                write->m_Order = 0;
                ++write;
            }
        }
        // Submits the range up to write and not the full allocation, as disabled items left
        // entries at the end unfilled.
        dmRender::RenderListSubmit(world->m_RenderContext, entries, write);
        return dmGameObject::UPDATE_RESULT_OK;
    }
}
