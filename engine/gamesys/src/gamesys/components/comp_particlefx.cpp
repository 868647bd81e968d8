// The particle FX component: effects played by messages, following their
// game object, simulated by the particle runtime, swept once asleep; the
// per-emitter material, image and animation properties. Drawing is in
// comp_particlefx_render.cpp.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_particlefx_private.h"

#include <stdlib.h>
#include <string.h>

#include "dlib/configfile.h"
#include "dlib/log.h"
#include "extension/context_registry.h"
#include "gamesys/gamesys.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/particlefx_ddf.h"
#include "gamesys/scripts/script_particlefx.h"
#include "gameobject/gameobject_priorities.h"

namespace dmGameSystem
{
    using namespace dmVMath;

    static const HashValue64 MSG_PLAY = dmHashString64("play_particle_fx");
    static const HashValue64 MSG_STOP = dmHashString64("stop_particle_fx");
    static const HashValue64 MSG_SET_CONSTANT = dmHashString64("set_constant_particle_fx");
    static const HashValue64 MSG_RESET_CONSTANT = dmHashString64("reset_constant_particle_fx");

    const ParticleFXEmitterOverride* GetEmitterOverride(const ParticleFXOverrides* overrides, uint32_t emitter_index)
    {
        return overrides && emitter_index < overrides->Size() ? &(*overrides)[emitter_index] : 0;
    }

    static void ReleaseOverrides(HResourceFactory factory, ParticleFXOverrides* overrides)
    {
        if (!overrides)
            return;
        for (uint32_t i = 0; i < overrides->Size(); ++i)
        {
            if ((*overrides)[i].m_Material)
                dmResource::Release(factory, (*overrides)[i].m_Material);
            if ((*overrides)[i].m_TextureSet)
                dmResource::Release(factory, (*overrides)[i].m_TextureSet);
        }
        delete overrides;
    }

    static ParticleFXOverrides* CopyOverrides(HResourceFactory factory, const ParticleFXOverrides* source)
    {
        ParticleFXOverrides* copy = new ParticleFXOverrides();
        copy->SetCapacity(source->Size());
        for (uint32_t i = 0; i < source->Size(); ++i)
        {
            const ParticleFXEmitterOverride& o = (*source)[i];
            if (o.m_Material)
                dmResource::IncRef(factory, o.m_Material);
            if (o.m_TextureSet)
                dmResource::IncRef(factory, o.m_TextureSet);
            copy->Push(o);
        }
        return copy;
    }

    // The effects moved in memory: their instances point at them again.
    static void RegisterUserData(ParticleFXWorld* world, ParticleFXComponent* c)
    {
        if (c->m_Overrides && c->m_ParticleInstance)
            dmParticle::SetInstanceUserData(world->m_ParticleContext, c->m_ParticleInstance, c);
    }

    static void DestroyEffect(ParticleFXWorld* world, ParticleFXComponent* c)
    {
        HResourceFactory factory = world->m_Context->m_Factory;
        world->m_EmitterCount -= dmParticle::GetEmitterCount(c->m_Prototype);
        ReleaseOverrides(factory, c->m_Overrides);
        c->m_Overrides = 0;
        dmParticle::DestroyInstance(world->m_ParticleContext, c->m_ParticleInstance);
        dmResource::Release(factory, c->m_Prototype);
    }

    static dmGameObject::CreateResult CompParticleFXNewWorld(const dmGameObject::ComponentNewWorldParams& params)
    {
        ParticleFXContext* context = (ParticleFXContext*)params.m_Context;
        ParticleFXWorld* world = new ParticleFXWorld();
        const uint32_t capacity = params.m_MaxComponentInstances < context->m_MaxParticleFXCount
                                      ? params.m_MaxComponentInstances
                                      : context->m_MaxParticleFXCount;
        world->m_Context = context;
        world->m_Components.SetCapacity(capacity);
        const uint32_t emitters = context->m_MaxEmitterCount & 0xFFFF;
        world->m_RenderObjects.SetCapacity(emitters);
        world->m_ConstantBuffers.SetCapacity(emitters);
        world->m_ConstantBuffers.SetSize(emitters);
        if (emitters)
            memset(world->m_ConstantBuffers.Begin(), 0, sizeof(dmRender::HNamedConstantBuffer) * emitters);
        world->m_Prototypes.SetCapacity(capacity);
        world->m_Prototypes.SetSize(capacity);
        if (capacity)
            memset((void*)world->m_Prototypes.Begin(), 0, sizeof(ParticleFXComponentPrototype) * capacity);
        world->m_PrototypeIndices.SetCapacity(capacity);
        world->m_ParticleContext = dmParticle::CreateContext(context->m_MaxParticleFXCount, context->m_MaxParticleCount);
        world->m_VertexBuffer = dmRender::NewBufferedRenderBuffer(context->m_RenderContext, dmRender::RENDER_BUFFER_TYPE_VERTEX_BUFFER);
        const uint32_t particles = context->m_MaxParticleBufferCount < context->m_MaxParticleCount
                                       ? context->m_MaxParticleBufferCount
                                       : context->m_MaxParticleCount;
        world->m_VertexBufferData.SetCapacity(particles * 240);
        world->m_VertexBufferData.SetSize(particles * 240);
        world->m_EmitterCount = 0;
        world->m_DispatchCount = 0;
        world->m_VertexBufferSize = 0;
        world->m_VertexOffset = 0;
        world->m_WarnOutOfParticles = 0;
        *params.m_World = world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompParticleFXDeleteWorld(const dmGameObject::ComponentDeleteWorldParams& params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params.m_World;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
            DestroyEffect(world, &world->m_Components[i]);
        for (uint32_t i = 0; i < world->m_ConstantBuffers.Size(); ++i)
        {
            if (world->m_ConstantBuffers[i])
                dmRender::DeleteNamedConstantBuffer(world->m_ConstantBuffers[i]);
        }
        dmParticle::DestroyContext(world->m_ParticleContext);
        dmRender::DeleteBufferedRenderBuffer(world->m_Context->m_RenderContext, world->m_VertexBuffer);
        delete world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompParticleFXCreate(const dmGameObject::ComponentCreateParams& params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params.m_World;
        if (world->m_PrototypeIndices.Remaining() == 0)
        {
            ShowFullBufferError("ParticleFx", dmParticle::MAX_INSTANCE_COUNT_KEY, (int)world->m_Prototypes.Size());
            return (dmGameObject::CreateResult)-1;
        }
        const uint32_t index = world->m_PrototypeIndices.Pop();
        ParticleFXComponentPrototype& p = world->m_Prototypes[index];
        p.m_Translation = params.m_Position;
        p.m_Rotation = params.m_Rotation;
        p.m_Prototype = (dmParticle::HPrototype)params.m_Resource;
        p.m_Overrides = 0;
        p.m_Flags = 0;
        *params.m_UserData = index;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompParticleFXDestroy(const dmGameObject::ComponentDestroyParams& params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params.m_World;
        const uint32_t index = (uint32_t)*params.m_UserData;
        ParticleFXComponentPrototype& p = world->m_Prototypes[index];
        ReleaseOverrides(world->m_Context->m_Factory, p.m_Overrides);
        p.m_Overrides = 0;
        // Its effects are left to finish: looping emitters end with their cycle.
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            ParticleFXComponent& c = world->m_Components[i];
            if (c.m_Instance == params.m_Instance && c.m_PrototypeIndex == index)
            {
                c.m_Instance = 0;
                dmParticle::RetireInstance(world->m_ParticleContext, c.m_ParticleInstance);
            }
        }
        world->m_PrototypeIndices.Push(index);
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompParticleFXAddToUpdate(const dmGameObject::ComponentAddToUpdateParams& params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params.m_World;
        world->m_Prototypes[(uint32_t)*params.m_UserData].m_Flags |= PARTICLEFX_PROTOTYPE_ADDED_TO_UPDATE;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static void* CompParticleFXGet(const dmGameObject::ComponentGetParams& params)
    {
        return &((ParticleFXWorld*)params.m_World)->m_Prototypes[(uint32_t)*params.m_UserData];
    }

    // Places the instance at the component: uniform scale only.
    static void SetTransform(ParticleFXWorld* world, dmParticle::HInstance instance, dmGameObject::HInstance go,
                             const ParticleFXComponentPrototype& p)
    {
        const Point3 position = dmGameObject::GetWorldPosition(go);
        const Quat rotation = dmGameObject::GetWorldRotation(go);
        const Vector3 scale = dmGameObject::GetWorldScale(go);
        const Vector3 local = dmVMath::mulPerElem(scale, Vector3(p.m_Translation));
        dmParticle::SetPosition(world->m_ParticleContext, instance, position + dmVMath::rotate(rotation, local));
        dmParticle::SetRotation(world->m_ParticleContext, instance, rotation * p.m_Rotation);
        dmParticle::SetScale(world->m_ParticleContext, instance, dmVMath::minElem(scale));
    }

    static void Play(ParticleFXWorld* world, dmGameObject::HInstance go, uint32_t prototype_index, const dmMessage::Message* m)
    {
        ParticleFXComponentPrototype& p = world->m_Prototypes[prototype_index];
        HResourceFactory factory = world->m_Context->m_Factory;
        dmParticle::EmitterStateChangedData data;
        if (m->m_DataSize == sizeof(PlayParticleFXPayload))
        {
            const PlayParticleFXPayload* payload = (const PlayParticleFXPayload*)m->m_Data;
            data.m_StateChangedCallback = payload->m_Function;
            data.m_UserData = NewParticleFXStateRecord(payload->m_Record);
            data.m_ReleaseUserData = DeleteParticleFXStateRecord;
        }
        if (world->m_Components.Full())
        {
            world->m_Components.OffsetCapacity(4);
            for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
                RegisterUserData(world, &world->m_Components[i]);
        }
        ParticleFXComponent c;
        memset((void*)&c, 0, sizeof(c));
        c.m_Instance = go;
        c.m_ComponentId = m->m_Receiver.m_Fragment;
        c.m_PrototypeIndex = prototype_index;
        c.m_Prototype = p.m_Prototype;
        c.m_World = world;
        dmResource::IncRef(factory, p.m_Prototype);
        c.m_ParticleInstance = dmParticle::CreateInstance(world->m_ParticleContext, p.m_Prototype, &data);
        if (!c.m_ParticleInstance && data.m_UserData)
            DeleteParticleFXStateRecord(data.m_UserData);
        if (p.m_Flags & PARTICLEFX_PROTOTYPE_ADDED_TO_UPDATE)
            c.m_Flags |= PARTICLEFX_STARTED;
        world->m_Components.Push(c);
        ParticleFXComponent* added = &world->m_Components.Back();
        if (p.m_Overrides)
        {
            added->m_Overrides = CopyOverrides(factory, p.m_Overrides);
            RegisterUserData(world, added);
        }
        world->m_EmitterCount += dmParticle::GetEmitterCount(p.m_Prototype);
        SetTransform(world, added->m_ParticleInstance, go, p);
        if (p.m_Flags & PARTICLEFX_PROTOTYPE_ADDED_TO_UPDATE)
            dmParticle::StartInstance(world->m_ParticleContext, added->m_ParticleInstance);
    }

    static dmGameObject::UpdateResult CompParticleFXOnMessage(const dmGameObject::ComponentOnMessageParams& params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params.m_World;
        const uint32_t index = (uint32_t)*params.m_UserData;
        const dmMessage::Message* m = params.m_Message;
        if (m->m_Id == MSG_PLAY)
        {
            Play(world, params.m_Instance, index, m);
            return dmGameObject::UPDATE_RESULT_OK;
        }
        if (m->m_Id == MSG_STOP)
        {
            const bool clear = m->m_Descriptor && ((const dmGameSystemDDF::StopParticleFX*)m->m_Data)->m_ClearParticles;
            for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
            {
                ParticleFXComponent& c = world->m_Components[i];
                if (c.m_Instance == params.m_Instance && c.m_ComponentId == m->m_Receiver.m_Fragment)
                    dmParticle::StopInstance(world->m_ParticleContext, c.m_ParticleInstance, clear);
            }
            return dmGameObject::UPDATE_RESULT_OK;
        }
        const bool set = m->m_Id == MSG_SET_CONSTANT;
        if ((!set && m->m_Id != MSG_RESET_CONSTANT) || !m->m_Descriptor)
            return dmGameObject::UPDATE_RESULT_OK;
        bool found = false;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            ParticleFXComponent& c = world->m_Components[i];
            if (c.m_Instance != params.m_Instance)
                continue;
            found = true;
            if (set)
            {
                const dmGameSystemDDF::SetConstantParticleFX* ddf = (const dmGameSystemDDF::SetConstantParticleFX*)m->m_Data;
                const Matrix4 value = *(const Matrix4*)&ddf->m_Value;
                if (ddf->m_IsMatrix4)
                    dmParticle::SetRenderConstantM4(world->m_ParticleContext, c.m_ParticleInstance, ddf->m_EmitterId, ddf->m_NameHash, value);
                else
                    dmParticle::SetRenderConstant(world->m_ParticleContext, c.m_ParticleInstance, ddf->m_EmitterId, ddf->m_NameHash, value.getCol0());
            }
            else
            {
                const dmGameSystemDDF::ResetConstantParticleFX* ddf = (const dmGameSystemDDF::ResetConstantParticleFX*)m->m_Data;
                dmParticle::ResetRenderConstant(world->m_ParticleContext, c.m_ParticleInstance, ddf->m_EmitterId, ddf->m_NameHash);
            }
        }
        if (!found && set)
            dmLogWarning("Particle FX to set constant for could not be found. You need to start playing it before setting constants.");
        else if (!found)
            dmLogWarning("Particle FX to reset constant for could not be found.");
        return dmGameObject::UPDATE_RESULT_OK;
    }

    dmParticle::FetchResourcesResult FetchResourcesCallback(const dmParticle::FetchResourcesParams* params,
                                                            dmParticle::FetchResourcesData* data)
    {
        const ParticleFXComponent* c = (const ParticleFXComponent*)dmParticle::GetInstanceUserData(params->m_Context, params->m_Instance);
        MaterialResource* material = (MaterialResource*)params->m_Material;
        TextureSetResource* texture_set = (TextureSetResource*)params->m_TileSource;
        HashValue64 animation = params->m_Animation;
        if (const ParticleFXEmitterOverride* o = c ? GetEmitterOverride(c->m_Overrides, params->m_EmitterIndex) : 0)
        {
            material = o->m_Material ? o->m_Material : material;
            texture_set = o->m_TextureSet ? o->m_TextureSet : texture_set;
            animation = o->m_Animation ? o->m_Animation : animation;
        }
        data->m_Material = material;
        if (!texture_set)
        {
            data->m_AnimationData.m_StructSize = sizeof(dmParticle::AnimationData);
            return material ? dmParticle::FETCH_RESOURCES_OK : dmParticle::FETCH_RESOURCES_ERROR;
        }
        const uint32_t* index = texture_set->m_AnimationIds.Get(animation);
        if (!index)
            return dmParticle::FETCH_RESOURCES_NOT_FOUND;
        const dmGameSystemDDF::TextureSet* ts = texture_set->m_TextureSet;
        const dmGameSystemDDF::TextureSetAnimation& a = ts->m_Animations.m_Data[*index];
        // Every frame the animation shows must have its corners, its page and its size.
        const uint64_t end = a.m_End;
        const uint32_t frame_index_count = ts->m_FrameIndices.m_ArrayCount;
        const uint64_t images = ts->m_TexCoords.m_Count / (8 * sizeof(float));
        if (!ts->m_TexCoords.m_Data || a.m_Start > a.m_End || (ts->m_TexDims.m_Data && end * 2 * sizeof(float) > ts->m_TexDims.m_Count))
            return dmParticle::FETCH_RESOURCES_ERROR;
        if (frame_index_count ? end > frame_index_count : end > images)
            return dmParticle::FETCH_RESOURCES_ERROR;
        for (uint64_t f = a.m_Start; f < end && frame_index_count; ++f)
        {
            const uint32_t image = ts->m_FrameIndices.m_Data[f];
            if (image >= images || (ts->m_PageIndices.m_ArrayCount && image >= ts->m_PageIndices.m_ArrayCount))
                return dmParticle::FETCH_RESOURCES_ERROR;
        }
        dmParticle::AnimationData& anim = data->m_AnimationData;
        anim.m_Texture = texture_set->m_Texture ? (void*)(uintptr_t)texture_set->m_Texture->m_Texture : 0;
        anim.m_TexCoords = (const float*)ts->m_TexCoords.m_Data;
        anim.m_TexDims = (const float*)ts->m_TexDims.m_Data;
        anim.m_PageIndices = ts->m_PageIndices.m_ArrayCount ? ts->m_PageIndices.m_Data : 0;
        anim.m_FrameIndices = frame_index_count ? ts->m_FrameIndices.m_Data : 0;
        anim.m_TileWidth = a.m_Width;
        anim.m_TileHeight = a.m_Height;
        anim.m_StartTile = a.m_Start;
        anim.m_EndTile = a.m_End;
        anim.m_FPS = a.m_Fps;
        anim.m_HFlip = a.m_FlipHorizontal;
        anim.m_VFlip = a.m_FlipVertical;
        if ((uint32_t)a.m_Playback <= dmGameSystemDDF::PLAYBACK_ONCE_PINGPONG)
            anim.m_Playback = (uint32_t)a.m_Playback;
        anim.m_StructSize = sizeof(dmParticle::AnimationData);
        return dmParticle::FETCH_RESOURCES_OK;
    }

    static dmGameObject::UpdateResult CompParticleFXUpdate(const dmGameObject::ComponentsUpdateParams& params,
                                                           dmGameObject::ComponentsUpdateResult&)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params.m_World;
        world->m_DispatchCount = 0;
        dmArray<ParticleFXComponent>& effects = world->m_Components;
        if (effects.Empty())
            return dmGameObject::UPDATE_RESULT_OK;
        for (uint32_t i = 0; i < effects.Size(); ++i)
        {
            ParticleFXComponent& c = effects[i];
            if (!c.m_Instance)
                continue;
            const ParticleFXComponentPrototype& p = world->m_Prototypes[c.m_PrototypeIndex];
            SetTransform(world, c.m_ParticleInstance, c.m_Instance, p);
            if ((p.m_Flags & PARTICLEFX_PROTOTYPE_ADDED_TO_UPDATE) && !(c.m_Flags & PARTICLEFX_STARTED))
            {
                dmParticle::StartInstance(world->m_ParticleContext, c.m_ParticleInstance);
                c.m_Flags |= PARTICLEFX_STARTED;
            }
        }
        dmParticle::Update(world->m_ParticleContext, params.m_UpdateContext->m_DT, FetchResourcesCallback);
        uint32_t i = 0;
        while (i < effects.Size())
        {
            ParticleFXComponent& c = effects[i];
            const bool done = (c.m_Flags & PARTICLEFX_STARTED) || !c.m_Instance;
            if (done && dmParticle::IsSleeping(world->m_ParticleContext, c.m_ParticleInstance))
            {
                DestroyEffect(world, &c);
                effects.EraseSwap(i);
                if (i < effects.Size())
                    RegisterUserData(world, &effects[i]);
                continue;
            }
            ++i;
        }
        dmRender::TrimBuffer(world->m_Context->m_RenderContext, world->m_VertexBuffer);
        dmRender::RewindBuffer(world->m_Context->m_RenderContext, world->m_VertexBuffer);
        return dmGameObject::UPDATE_RESULT_OK;
    }

    static void CompParticleFXOnReload(const dmGameObject::ComponentOnReloadParams& params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params.m_World;
        world->m_EmitterCount = 0;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            ParticleFXComponent& c = world->m_Components[i];
            world->m_EmitterCount += dmParticle::GetEmitterCount(c.m_Prototype);
            if (c.m_Prototype == params.m_Resource)
                dmParticle::ReloadInstance(world->m_ParticleContext, c.m_ParticleInstance, true);
        }
    }

    // The emitter named by the property's key, or -1 (with the not-found result).
    static int32_t EmitterIndex(const ParticleFXComponentPrototype& p, const dmGameObject::PropertyOptions& options)
    {
        uint64_t key = 0;
        if (dmGameObject::GetPropertyOptionsKey(&options, 0, &key) != dmGameObject::PROPERTY_RESULT_OK)
            return -1;
        const uint32_t index = dmParticle::GetEmitterIndexFromId(p.m_Prototype, key);
        return index == 0xFFFFFFFF ? -1 : (int32_t)index;
    }

    static ParticleFXEmitterOverride* Override(ParticleFXComponentPrototype& p, uint32_t emitter_index)
    {
        if (!p.m_Overrides)
            p.m_Overrides = new ParticleFXOverrides();
        const uint32_t count = dmParticle::GetEmitterCount(p.m_Prototype);
        if (p.m_Overrides->Size() < count)
        {
            const uint32_t old = p.m_Overrides->Size();
            p.m_Overrides->SetCapacity(count);
            p.m_Overrides->SetSize(count);
            memset(p.m_Overrides->Begin() + old, 0, sizeof(ParticleFXEmitterOverride) * (count - old));
        }
        return &(*p.m_Overrides)[emitter_index];
    }

    static TextureSetResource* CurrentTextureSet(const ParticleFXComponentPrototype& p, uint32_t e)
    {
        const ParticleFXEmitterOverride* o = GetEmitterOverride(p.m_Overrides, e);
        return o && o->m_TextureSet ? o->m_TextureSet : (TextureSetResource*)dmParticle::GetTileSource(p.m_Prototype, e);
    }

    static HashValue64 CurrentAnimation(const ParticleFXComponentPrototype& p, uint32_t e)
    {
        const ParticleFXEmitterOverride* o = GetEmitterOverride(p.m_Overrides, e);
        return o && o->m_Animation ? o->m_Animation : dmParticle::GetAnimation(p.m_Prototype, e);
    }

    static dmGameObject::PropertyResult CompParticleFXGetProperty(const dmGameObject::ComponentGetPropertyParams& params,
                                                                  dmGameObject::PropertyDesc& out)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params.m_World;
        const ParticleFXComponentPrototype& p = world->m_Prototypes[(uint32_t)*params.m_UserData];
        const HashValue64 id = params.m_PropertyId;
        if (id != PROP_MATERIAL && id != PROP_IMAGE && id != PROP_ANIMATION)
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        const int32_t e = EmitterIndex(p, params.m_Options);
        if (e < 0)
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        if (id == PROP_ANIMATION)
        {
            out.m_Variant = dmGameObject::PropertyVar(CurrentAnimation(p, (uint32_t)e));
            return dmGameObject::PROPERTY_RESULT_OK;
        }
        const ParticleFXEmitterOverride* o = GetEmitterOverride(p.m_Overrides, (uint32_t)e);
        void* resource;
        if (id == PROP_MATERIAL)
            resource = o && o->m_Material ? (void*)o->m_Material : dmParticle::GetMaterial(p.m_Prototype, (uint32_t)e);
        else
            resource = CurrentTextureSet(p, (uint32_t)e);
        return GetResourceProperty(world->m_Context->m_Factory, resource, out);
    }

    static dmGameObject::PropertyResult CompParticleFXSetProperty(const dmGameObject::ComponentSetPropertyParams& params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params.m_World;
        ParticleFXComponentPrototype& p = world->m_Prototypes[(uint32_t)*params.m_UserData];
        HResourceFactory factory = world->m_Context->m_Factory;
        const HashValue64 id = params.m_PropertyId;
        if (id != PROP_MATERIAL && id != PROP_IMAGE && id != PROP_ANIMATION)
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        const int32_t index = EmitterIndex(p, params.m_Options);
        if (index < 0)
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        const uint32_t e = (uint32_t)index;
        if (id == PROP_MATERIAL)
            return SetResourceProperty(factory, params.m_Value, &MATERIAL_EXT_HASH, 1, (void**)&Override(p, e)->m_Material);
        if (id == PROP_IMAGE)
        {
            ParticleFXEmitterOverride* o = Override(p, e);
            dmGameObject::PropertyResult r = SetResourceProperty(factory, params.m_Value, &TEXTURE_SET_EXT_HASH, 1, (void**)&o->m_TextureSet);
            if (r != dmGameObject::PROPERTY_RESULT_OK)
                return r;
            const HashValue64 animation = CurrentAnimation(p, e);
            const dmGameSystemDDF::TextureSet* ts = o->m_TextureSet->m_TextureSet;
            if (o->m_TextureSet->m_AnimationIds.Get(animation))
                return r;
            if (ts->m_Animations.m_ArrayCount)
            {
                dmLogWarning("Atlas doesn't contains animation '%s'. Animation '%s' will be used", dmHashReverseSafe64(animation),
                             ts->m_Animations.m_Data[0].m_Id);
                o->m_Animation = dmHashString64(ts->m_Animations.m_Data[0].m_Id);
            }
            else
            {
                dmLogWarning("Atlas doesn't contain animation '%s'. No animation will be used", dmHashReverseSafe64(animation));
            }
            return r;
        }
        if (params.m_Value.m_Type != dmGameObject::PROPERTY_TYPE_HASH)
            return dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
        const HashValue64 animation = params.m_Value.m_Hash;
        TextureSetResource* set = CurrentTextureSet(p, e);
        if (!set || !set->m_AnimationIds.Get(animation))
        {
            dmLogError("Animation '%s' not found in atlas", dmHashReverseSafe64(animation));
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        }
        Override(p, e)->m_Animation = animation;
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    static dmGameObject::Result CompParticleFXTypeCreate(const dmGameObject::ComponentTypeCreateCtx* ctx, dmGameObject::ComponentType* type)
    {
        ParticleFXContext* context = new ParticleFXContext();
        context->m_Factory = ctx->m_Factory;
        context->m_RenderContext = (dmRender::HRenderContext)ContextRegistryGet(ctx->m_Contexts, "render");
        context->m_MaxParticleFXCount =
            dmConfigFile::GetCount(ctx->m_Config, dmParticle::MAX_INSTANCE_COUNT_KEY, 64, dmConfigFile::MAX_COUNT);
        context->m_MaxParticleBufferCount =
            dmConfigFile::GetCount(ctx->m_Config, dmParticle::MAX_PARTICLE_CPU_COUNT_KEY, 1024, dmConfigFile::MAX_COUNT);
        context->m_MaxParticleCount =
            dmConfigFile::GetCount(ctx->m_Config, dmParticle::MAX_PARTICLE_GPU_COUNT_KEY, 1024, dmConfigFile::MAX_COUNT);
        context->m_MaxEmitterCount = dmConfigFile::GetCount(ctx->m_Config, dmParticle::MAX_EMITTER_COUNT_KEY, 64, dmConfigFile::MAX_COUNT);
        if (context->m_MaxParticleFXCount > dmParticle::MAX_INSTANCE_COUNT)
        {
            dmLogWarning("'%s' is limited to %d.", dmParticle::MAX_INSTANCE_COUNT_KEY, (int)dmParticle::MAX_INSTANCE_COUNT);
            context->m_MaxParticleFXCount = dmParticle::MAX_INSTANCE_COUNT;
        }

        dmGameObject::ComponentTypeSetContext(type, context);
        dmGameObject::ComponentTypeSetPrio(type, dmGameObject::PRIORITY_PARTICLEFX);
        dmGameObject::ComponentTypeSetHasUserData(type, true);
        dmGameObject::ComponentTypeSetReadsTransforms(type, true);
        dmGameObject::ComponentTypeSetNewWorldFn(type, CompParticleFXNewWorld);
        dmGameObject::ComponentTypeSetDeleteWorldFn(type, CompParticleFXDeleteWorld);
        dmGameObject::ComponentTypeSetCreateFn(type, CompParticleFXCreate);
        dmGameObject::ComponentTypeSetDestroyFn(type, CompParticleFXDestroy);
        dmGameObject::ComponentTypeSetAddToUpdateFn(type, CompParticleFXAddToUpdate);
        dmGameObject::ComponentTypeSetGetFn(type, CompParticleFXGet);
        dmGameObject::ComponentTypeSetUpdateFn(type, CompParticleFXUpdate);
        dmGameObject::ComponentTypeSetRenderFn(type, CompParticleFXRender);
        dmGameObject::ComponentTypeSetOnMessageFn(type, CompParticleFXOnMessage);
        dmGameObject::ComponentTypeSetOnReloadFn(type, CompParticleFXOnReload);
        dmGameObject::ComponentTypeSetGetPropertyFn(type, CompParticleFXGetProperty);
        dmGameObject::ComponentTypeSetSetPropertyFn(type, CompParticleFXSetProperty);
        return dmGameObject::RESULT_OK;
    }

    static dmGameObject::Result CompParticleFXTypeDestroy(const dmGameObject::ComponentTypeCreateCtx* ctx, dmGameObject::ComponentType* type)
    {
        delete (ParticleFXContext*)dmGameObject::ComponentTypeGetContext(type);
        return dmGameObject::RESULT_OK;
    }

    static dmGameObject::ComponentTypeDescriptor g_ParticleFXComponentTypeDescriptor;
}

void ComponentTypeParticleFX()
{
    dmGameObject::RegisterComponentTypeDescriptor(&dmGameSystem::g_ParticleFXComponentTypeDescriptor, "particlefxc",
                                                  dmGameSystem::CompParticleFXTypeCreate, dmGameSystem::CompParticleFXTypeDestroy);
}
