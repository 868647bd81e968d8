// Registration of the game system's resource and component types. Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/gamesys.h"

#include "dlib/log.h"
#include "gameobject/gameobject_priorities.h"
#include "gamesys/components/comp_camera.h"
#include "gamesys/components/comp_collection_factory.h"
#include "gamesys/components/comp_collection_proxy.h"
#include "gamesys/components/comp_collision_object.h"
#include "gamesys/components/comp_factory.h"
#include "gamesys/components/comp_label.h"
#include "gamesys/components/comp_model.h"
#include "gamesys/components/comp_sprite.h"
#include "gamesys/resources/res_buffer.h"
#include "gamesys/resources/res_camera.h"
#include "gamesys/resources/res_collection_factory.h"
#include "gamesys/resources/res_collection_proxy.h"
#include "gamesys/resources/res_collision_object.h"
#include "gamesys/resources/res_compute.h"
#include "gamesys/resources/res_display_profiles.h"
#include "gamesys/resources/res_factory.h"
#include "gamesys/resources/res_glyph_bank.h"
#include "gamesys/resources/res_input_binding.h"
#include "gamesys/resources/res_label.h"
#include "gamesys/resources/res_material.h"
#include "gamesys/resources/res_mesh.h"
#include "gamesys/resources/res_model.h"
#include "gamesys/resources/res_render_prototype.h"
#include "gamesys/resources/res_render_script.h"
#include "gamesys/resources/res_render_target.h"
#include "gamesys/resources/res_rig.h"
#include "gamesys/resources/res_shader_program.h"
#include "gamesys/resources/res_sound.h"
#include "gamesys/resources/res_sprite.h"
#include "gamesys/resources/res_texture.h"
#include "gamesys/resources/res_textureset.h"
#include "render/render.h"

namespace dmGameSystem
{
    // Tells the engine how to load the game system's resources and which component types it can
    // run. Both functions walk a local table with one row per type and pass the rows to the
    // resource factory or the game object register; the tables are built on each call because the
    // contexts arrive as arguments. RegisterResourceTypes has to succeed on the same factory
    // first, since RegisterComponentTypes looks up resource types by extension. Both stop at the
    // first failure and do not undo the rows before it.
    const HashValue64 COLLECTION_FACTORY_EXT_HASH = dmHashString64("collectionfactoryc");
    const HashValue64 COLLISION_OBJECT_EXT_HASH = dmHashString64("collisionobjectc");
    const HashValue64 FACTORY_EXT_HASH = dmHashString64("factoryc");
    const HashValue64 FONT_EXT_HASH = dmHashString64("fontc");
    const HashValue64 MATERIAL_EXT_HASH = dmHashString64("materialc");
    const HashValue64 BUFFER_EXT_HASH = dmHashString64("bufferc");
    const HashValue64 MODEL_EXT_HASH = dmHashString64("modelc");
    const HashValue64 TEXTURE_EXT_HASH = dmHashString64("texturec");
    const HashValue64 TEXTURE_SET_EXT_HASH = dmHashString64("texturesetc");
    const HashValue64 TILE_MAP_EXT_HASH = dmHashString64("tilemapc");
    const HashValue64 RENDER_TARGET_EXT_HASH = dmHashString64("render_targetc");
    const HashValue64 COLLECTION_PROXY_EXT_HASH = dmHashString64("collectionproxyc");
    // From here on the strings are property names and not file extensions. The hash depends on the
    // exact spelling, so changing a literal gives a different property id.
    const HashValue64 PROP_FONT = dmHashString64("font");
    const HashValue64 PROP_FONTS = dmHashString64("fonts");
    const HashValue64 PROP_IMAGE = dmHashString64("image");
    const HashValue64 PROP_MATERIAL = dmHashString64("material");
    const HashValue64 PROP_MATERIALS = dmHashString64("materials");
    // Entry i is the hash of "texture" followed by i, so PROP_TEXTURE[10] belongs to "texture10".
    // New entries must keep the index and the number in step.
    const HashValue64 PROP_TEXTURE[16] = {
        dmHashString64("texture0"),  dmHashString64("texture1"),  dmHashString64("texture2"),  dmHashString64("texture3"),
        dmHashString64("texture4"),  dmHashString64("texture5"),  dmHashString64("texture6"),  dmHashString64("texture7"),
        dmHashString64("texture8"),  dmHashString64("texture9"),  dmHashString64("texture10"), dmHashString64("texture11"),
        dmHashString64("texture12"), dmHashString64("texture13"), dmHashString64("texture14"), dmHashString64("texture15")};
    // The plural hashes to a value of its own, unrelated to the entries of PROP_TEXTURE.
    const HashValue64 PROP_TEXTURES = dmHashString64("textures");
    const HashValue64 PROP_TILE_SOURCE = dmHashString64("tile_source");
    const HashValue64 PROP_ANIMATION = dmHashString64("animation");

    // One row of the table in RegisterResourceTypes. The rows are initialised by position, so the
    // order of these members is part of the table's meaning and cannot change without changing the
    // rows.
    struct ResourceTypeEntry
    {
        const char*         m_Extension;
        // Untyped, so a row must name the context type that its hooks expect; the compiler cannot
        // catch a mismatch.
        void*               m_Context;
        // A null hook means the type has no such step: camerac has neither preload nor
        // post-create, and texturec is the one row with a post-create.
        FResourcePreload    m_Preload;
        FResourceCreate     m_Create;
        FResourcePostCreate m_PostCreate;
        FResourceDestroy    m_Destroy;
        FResourceRecreate   m_Recreate;
    };

    // Registers in table order and returns the first error, or RESULT_OK once all rows are in.
    // Rows before a failing one stay registered, so a second call on the same factory would offer
    // them again.
    dmResource::Result RegisterResourceTypes(HResourceFactory factory, dmRender::RenderContext* render_context,
                                             dmInput::Context* input_context, PhysicsContext* physics_context, ModelContext* model_context)
    {
        // Taken from the render context, so render_context must be valid here; each row then names
        // whichever context its hooks work with.
        void* graphics = dmRender::GetGraphicsContext(render_context);
        // The types of the game system built so far, in registration order.
        const ResourceTypeEntry types[] = {
            {"convexshapec", physics_context, 0, ResConvexShapeCreate, 0, ResConvexShapeDestroy, ResConvexShapeRecreate},
            {"collisionobjectc", physics_context, 0, ResCollisionObjectCreate, 0, ResCollisionObjectDestroy, ResCollisionObjectRecreate},
            {"collectionproxyc", 0, 0, ResCollectionProxyCreate, 0, ResCollectionProxyDestroy, ResCollectionProxyRecreate},
            {"texturec", graphics, ResTexturePreload, ResTextureCreate, ResTexturePostCreate, ResTextureDestroy, ResTextureRecreate},
            {"spc", graphics, ResShaderProgramPreload, ResShaderProgramCreate, 0, ResShaderProgramDestroy, ResShaderProgramRecreate},
            {"bufferc", graphics, ResBufferPreload, ResBufferCreate, 0, ResBufferDestroy, ResBufferRecreate},
            {"meshc", graphics, ResMeshPreload, ResMeshCreate, 0, ResMeshDestroy, ResMeshRecreate},
            {"modelc", model_context, ResModelPreload, ResModelCreate, 0, ResModelDestroy, ResModelRecreate},
            {"materialc", render_context, ResMaterialPreload, ResMaterialCreate, 0, ResMaterialDestroy, ResMaterialRecreate},
            {"glyph_bankc", 0, ResGlyphBankPreload, ResGlyphBankCreate, 0, ResGlyphBankDestroy, ResGlyphBankRecreate},
            {"labelc", 0, ResLabelPreload, ResLabelCreate, 0, ResLabelDestroy, ResLabelRecreate},
            {"computec", render_context, ResComputePreload, ResComputeCreate, 0, ResComputeDestroy, ResComputeRecreate},
            {"soundc", 0, ResSoundPreload, ResSoundCreate, 0, ResSoundDestroy, ResSoundRecreate},
            {"input_bindingc", input_context, 0, ResInputBindingCreate, 0, ResInputBindingDestroy, ResInputBindingRecreate},
            {"gamepadsc", 0, 0, ResGamepadMapCreate, 0, ResGamepadMapDestroy, ResGamepadMapRecreate},
            {"camerac", 0, 0, ResCameraCreate, 0, ResCameraDestroy, ResCameraRecreate},
            {"factoryc", 0, ResFactoryPreload, ResFactoryCreate, 0, ResFactoryDestroy, ResFactoryRecreate},
            {"collectionfactoryc", 0, ResCollectionFactoryPreload, ResCollectionFactoryCreate, 0, ResCollectionFactoryDestroy,
             ResCollectionFactoryRecreate},
            {"render_scriptc", render_context, 0, ResRenderScriptCreate, 0, ResRenderScriptDestroy, ResRenderScriptRecreate},
            {"render_targetc", render_context, ResRenderTargetPreload, ResRenderTargetCreate, 0, ResRenderTargetDestroy,
             ResRenderTargetRecreate},
            {"renderc", render_context, 0, ResRenderPrototypeCreate, 0, ResRenderPrototypeDestroy, ResRenderPrototypeRecreate},
            {"spritec", 0, ResSpritePreload, ResSpriteCreate, 0, ResSpriteDestroy, ResSpriteRecreate},
            {"texturesetc", physics_context, ResTextureSetPreload, ResTextureSetCreate, 0, ResTextureSetDestroy, ResTextureSetRecreate},
            {"meshsetc", 0, ResMeshSetPreload, ResMeshSetCreate, 0, ResMeshSetDestroy, ResMeshSetRecreate},
            {"skeletonc", 0, ResSkeletonPreload, ResSkeletonCreate, 0, ResSkeletonDestroy, ResSkeletonRecreate},
            {"rigscenec", 0, ResRigScenePreload, ResRigSceneCreate, 0, ResRigSceneDestroy, ResRigSceneRecreate},
            {"display_profilesc", render_context, 0, ResDisplayProfilesCreate, 0, ResDisplayProfilesDestroy, ResDisplayProfilesRecreate},
        };
        for (const ResourceTypeEntry& t : types)
        {
            dmResource::Result r = dmResource::RegisterType(factory, t.m_Extension, t.m_Context, t.m_Preload, t.m_Create,
                                                            t.m_PostCreate, t.m_Destroy, t.m_Recreate);
            if (r != dmResource::RESULT_OK)
            {
                // Fatal in the log only: control goes back to the caller, which has to act on the
                // result.
                dmLogFatal("Unable to register resource type: %s (%s)", t.m_Extension, dmResource::ResultToString(r));
                return r;
            }
        }
        return dmResource::RESULT_OK;
    }

    // One row of the table in RegisterComponentTypes. The extension serves three times: to find
    // the resource type, as the component's name and, hashed, as its name hash.
    struct ComponentTypeEntry
    {
        const char* m_Extension;
        void*       m_Context;
        // Sets the parts of the descriptor that differ by type. The loop also recognises the model
        // row by this pointer, so another row using the same function would be skipped along with
        // it.
        void        (*m_Fill)(dmGameObject::ComponentType* type);
        // Ends up in m_UpdateOrderPrio, so a type's update priority is changed through its
        // constant and not by moving its row.
        uint16_t    m_Priority;
        bool        m_ReadsTransforms;
    };

    // Returns 0 on success, -1000 when an extension has no resource type, or the
    // dmGameObject::Result of a refused registration. Callers should therefore compare with 0 and
    // not look for one particular error.
    int32_t RegisterComponentTypes(HResourceFactory factory, dmGameObject::HRegister regist, dmRender::RenderContext* render_context,
                                   PhysicsContext* physics_context, SpriteContext* sprite_context, CollectionProxyContext* collection_proxy_context,
                                   FactoryContext* factory_context,
                                   CollectionFactoryContext* collection_factory_context, ModelContext* model_context, LabelContext* label_context)
    {
        // Each extension here also has a row in RegisterResourceTypes; a new component type needs
        // its resource type registered beforehand too.
        const ComponentTypeEntry types[] = {
            {"collectionproxyc", collection_proxy_context, FillCollectionProxyComponentType, dmGameObject::PRIORITY_COLLECTION_PROXY,
             false},
            {"collisionobjectc", physics_context, FillCollisionObjectComponentType, dmGameObject::PRIORITY_COLLISION_OBJECT, true},
            {"camerac", render_context, FillCameraComponentType, dmGameObject::PRIORITY_CAMERA, true},
            {"modelc", model_context, FillModelComponentType, dmGameObject::PRIORITY_MODEL, false},
            {"factoryc", factory_context, FillFactoryComponentType, dmGameObject::PRIORITY_FACTORY, false},
            {"collectionfactoryc", collection_factory_context, FillCollectionFactoryComponentType,
             dmGameObject::PRIORITY_COLLECTION_FACTORY, false},
            {"spritec", sprite_context, FillSpriteComponentType, dmGameObject::PRIORITY_SPRITE, true},
            {"labelc", label_context, FillLabelComponentType, dmGameObject::PRIORITY_LABEL, true},
        };
        // A null context leaves out the model row alone; the other rows are registered with
        // whatever context they were given.
        for (const ComponentTypeEntry& t : types)
        {
            // Hosts without a model context (tools, tests) have no models.
            if (t.m_Fill == FillModelComponentType && !t.m_Context)
                continue;
            HResourceType resource_type = 0;
            // Fails when the extension is unknown to this factory, which is how a wrong order of
            // the two registration calls shows up.
            dmResource::Result r = dmResource::GetTypeFromExtension(factory, t.m_Extension, &resource_type);
            if (r != dmResource::RESULT_OK)
            {
                dmLogWarning("Unable to get resource type for '%s' (%d)", t.m_Extension, (int)r);
                return -1000;
            }
            // A new descriptor for each row, so nothing that one fill function sets carries over
            // to the next type.
            dmGameObject::ComponentType type;
            type.m_ResourceType = resource_type;
            // Points to a string literal, which outlives the local table.
            type.m_Name = t.m_Extension;
            // The same value as the matching extension constant: "factoryc" gives
            // FACTORY_EXT_HASH.
            type.m_NameHash = dmHashString64(t.m_Extension);
            type.m_Context = t.m_Context;
            // The fields above are set first, so the fill function can read or replace them; those
            // below are set afterwards and override whatever it wrote.
            t.m_Fill(&type);
            type.m_InstanceHasUserData = 1;
            type.m_ReadsTransforms = t.m_ReadsTransforms;
            type.m_UpdateOrderPrio = t.m_Priority;
            dmGameObject::Result gr = dmGameObject::RegisterComponentType(regist, type);
            if (gr != dmGameObject::RESULT_OK)
                return gr;
        }
        return 0;
    }
}
