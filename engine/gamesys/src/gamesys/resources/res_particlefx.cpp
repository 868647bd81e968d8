// The particle effect resource type. Preloaded on the load thread, created on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_particlefx.h"

#include "ddf/ddf.h"
#include "dlib/array.h"
#include "dlib/log.h"
#include "gamesys/resources/res_material.h"
#include "gamesys/resources/res_textureset.h"
#include "particle/particle_ddf.h"
#include "resource/reference_fields.h"

namespace dmGameSystem
{
    // Turns serialized effect data into a particle prototype whose emitters hold references to
    // their texture sets and materials. Preload parses and checks the message, hints the emitters'
    // files and passes the message on as preload data; create builds the prototype from it and
    // acquires the references. Recreate parses its own buffer and then builds and acquires the
    // same way. The emitter slots are the only record of what is held: a reference goes into its
    // slot right after it is acquired, so ReleaseResources can undo a finished acquire or one that
    // stopped halfway.
    static dmResource::Result LoadMessage(const void* buffer, uint32_t size, dmParticleDDF::ParticleFX** out)
    {
        if (dmDDF::LoadMessage(buffer, size, dmParticleDDF::ParticleFX::m_DDFDescriptor, (void**)out) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_DDF_ERROR;
        // One enum value out of range rejects the whole file. The message is freed and the pointer
        // cleared here, so after a failure the caller has nothing to free.
        if (!dmParticle::AreEnumsInRange(*out))
        {
            dmDDF::FreeMessage(*out);
            *out = 0;
            return dmResource::RESULT_FORMAT_ERROR;
        }
        return dmResource::RESULT_OK;
    }

    // Releases every emitter's texture set and material and empties the slots.
    static void ReleaseResources(HResourceFactory factory, dmParticle::HPrototype prototype)
    {
        const uint32_t count = dmParticle::GetEmitterCount(prototype);
        for (uint32_t i = 0; i < count; ++i)
        {
            // Either slot can be empty after an acquire that stopped early. If the second of three
            // emitters fails on its material, emitter 0 gives back two references, emitter 1 only
            // its texture set and emitter 2 nothing.
            if (void* tile_source = dmParticle::GetTileSource(prototype, i))
                dmResource::Release(factory, tile_source);
            if (void* material = dmParticle::GetMaterial(prototype, i))
                dmResource::Release(factory, material);
            // With the slots cleared, a second call cannot release the same reference twice.
            dmParticle::SetTileSource(prototype, i, 0);
            dmParticle::SetMaterial(prototype, i, 0);
        }
    }

    // Goes through the emitters in order and stops at the first failure without undoing anything.
    // What was acquired by then stays in the slots, so a caller must run ReleaseResources after a
    // failure, before it deletes the prototype.
    static dmResource::Result AcquireResources(HResourceFactory factory, dmParticle::HPrototype prototype, const char* filename)
    {
        if (!prototype)
        {
            dmLogWarning("Particle fx could not be loaded: %s.", filename);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        const uint32_t count = dmParticle::GetEmitterCount(prototype);
        for (uint32_t i = 0; i < count; ++i)
        {
            const char* tile_source_path = dmParticle::GetTileSourcePath(prototype, i);
            void* tile_source = 0;
            dmResource::Result r = dmResource::GetReference(factory, filename, "emitters.tile_source", tile_source_path, &tile_source);
            if (r != dmResource::RESULT_OK)
            {
                dmLogError("Could not load texture \"%s\" for particle fx \"%s\".", tile_source_path, filename);
                return r;
            }
            dmParticle::SetTileSource(prototype, i, tile_source);
            const char* material_path = dmParticle::GetMaterialPath(prototype, i);
            void* material = 0;
            r = dmResource::GetReference(factory, filename, "emitters.material", material_path, &material);
            if (r != dmResource::RESULT_OK)
            {
                dmLogError("Could not load material \"%s\" for particle fx \"%s\".", material_path, filename);
                return r;
            }
            dmParticle::SetMaterial(prototype, i, material);
            // The vertex space is checked only after the material is in its slot. The refused
            // material is then returned by the caller's ReleaseResources; checking before
            // SetMaterial would leak the reference.
            if (dmRender::GetMaterialVertexSpace(((MaterialResource*)material)->m_Material) != dmRenderDDF::MaterialDesc::VERTEX_SPACE_WORLD)
            {
                dmLogError("Failed to create ParticleFX component. This component only supports materials with the Vertex Space property set to 'vertex-space-world'");
                return dmResource::RESULT_NOT_SUPPORTED;
            }
        }
        return dmResource::RESULT_OK;
    }

    // The preload data is written only for a message that passed LoadMessage. Create answers a
    // null message with a DDF error.
    dmResource::Result ResParticleFXPreload(const ResourcePreloadParams* params)
    {
        dmParticleDDF::ParticleFX* message = 0;
        dmResource::Result r = LoadMessage(params->m_Buffer, params->m_BufferSize, &message);
        if (r != dmResource::RESULT_OK)
            return r;
        for (uint32_t i = 0; i < message->m_Emitters.m_ArrayCount; ++i)
        {
            const dmParticleDDF::Emitter& e = message->m_Emitters.m_Data[i];
            dmResource::PreloadHint(params->m_HintInfo, e.m_TileSource);
            // A null or empty material path gives no hint. Hints take no references here; those
            // come from AcquireResources.
            if (e.m_Material && e.m_Material[0])
                dmResource::PreloadHint(params->m_HintInfo, e.m_Material);
        }
        *params->m_PreloadData = message;
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResParticleFXCreate(const ResourceCreateParams* params)
    {
        dmParticleDDF::ParticleFX* message = (dmParticleDDF::ParticleFX*)params->m_PreloadData;
        if (!message)
            return dmResource::RESULT_DDF_ERROR;
        dmParticle::HPrototype prototype = dmParticle::NewPrototypeFromDDF(message);
        dmResource::Result r = AcquireResources(params->m_Factory, prototype, params->m_Filename);
        if (r != dmResource::RESULT_OK)
        {
            // The references must go back before the prototype is deleted, since its slots are the
            // only place they can be found.
            ReleaseResources(params->m_Factory, prototype);
            dmParticle::DeletePrototype(prototype);
            return r;
        }
        ResourceDescriptorSetResource(params->m_Resource, prototype);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResParticleFXDestroy(const ResourceDestroyParams* params)
    {
        dmParticle::HPrototype prototype = (dmParticle::HPrototype)ResourceDescriptorGetResource(params->m_Resource);
        ReleaseResources(params->m_Factory, prototype);
        dmParticle::DeletePrototype(prototype);
        return dmResource::RESULT_OK;
    }

    // The new effect is built and acquires its resources on its own; only
    // then does it trade places with the old one, which a failure keeps.
    dmResource::Result ResParticleFXRecreate(const ResourceRecreateParams* params)
    {
        dmParticleDDF::ParticleFX* message = 0;
        // Whatever made the load fail, a parse error or an enum out of range, is reported as
        // invalid data, and the running effect has not been touched yet.
        if (LoadMessage(params->m_Buffer, params->m_BufferSize, &message) != dmResource::RESULT_OK)
            return dmResource::RESULT_INVALID_DATA;
        dmParticle::HPrototype fresh = dmParticle::NewPrototypeFromDDF(message);
        dmResource::Result r = AcquireResources(params->m_Factory, fresh, params->m_Filename);
        // The descriptor is not given a new pointer: the swap puts the new effect behind the
        // prototype it already holds, so users of that pointer see the reloaded effect.
        if (r == dmResource::RESULT_OK)
            dmParticle::SwapPrototypes((dmParticle::HPrototype)ResourceDescriptorGetResource(params->m_Resource), fresh);
        // No branch is needed here. After a swap, fresh holds the old effect and its references;
        // after a failure it holds the partly acquired new one. Either way it is the one to
        // discard.
        ReleaseResources(params->m_Factory, fresh);
        dmParticle::DeletePrototype(fresh);
        return r;
    }

    static ResourceResult ResourceTypeParticleFX_Register(HResourceTypeContext ctx, HResourceType type)
    {
        return dmResource::SetupType(ctx, type, 0, ResParticleFXPreload, ResParticleFXCreate, 0, ResParticleFXDestroy,
                                     ResParticleFXRecreate);
    }

    // Static storage, so the memory handed over at registration outlives the call to
    // ResourceTypeParticleFX.
    alignas(16) static uint8_t g_ParticleFXTypeStorage[128];
}

void ResourceTypeParticleFX()
{
    ResourceRegisterTypeCreatorDesc(dmGameSystem::g_ParticleFXTypeStorage, sizeof(dmGameSystem::g_ParticleFXTypeStorage),
                                    "particlefxc", dmGameSystem::ResourceTypeParticleFX_Register, 0);
}
