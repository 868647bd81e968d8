// The GUI component type ("guic"): one GUI scene per component, driven
// through the game-object frame, with the GUI core's callbacks that need
// the rest of the engine. Set-up is in comp_gui_setup.cpp, drawing in
// comp_gui_render.cpp, input and properties in comp_gui_input.cpp.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_gui_private.h"

#include <stdio.h>
#include <string.h>

#include "dlib/configfile.h"
#include "dlib/dlib.h"
#include "dlib/dm_assert.h"
#include "dlib/log.h"
#include "extension/context_registry.h"
#include "gameobject/gameobject_ddf.h"
#include "gameobject/gameobject_priorities.h"
#include "gamesys/comp_private.h"
#include "gamesys/components/comp_particlefx_private.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_font.h"
#include "gamesys/resources/res_material.h"
#include "gamesys/resources/res_texture.h"
#include "gamesys/resources/res_textureset.h"
#include "gamesys/texture_set_ddf.h"
#include "gamesys/texture_image.h"
#include "graphics/graphics_vertex.h"
#include "render/font_map.h"

namespace dmGameSystem
{
    using namespace dmVMath;

    // Serves as both the default and the ceiling of gui.max_instance_count. It bounds the list of
    // GUI worlds in the context, not the number of components; those are bounded by gui.max_count.
    static const uint32_t MAX_GUI_INSTANCE_COUNT = 128;
    // Each scene reserves its animations and twice as many ended ones.
    static const uint32_t MAX_GUI_ANIMATION_COUNT = 0xFFFF;
    // Compared with the message id in CompGuiOnMessage. The component acts on these two itself,
    // and still passes them on to the scene.
    static const HashValue64 MSG_ENABLE = dmHashString64("enable");
    static const HashValue64 MSG_DISABLE = dmHashString64("disable");
    // Checked in GuiSceneFitsLimits before a scene is allocated: a scene asking for 8192 nodes is
    // accepted, one asking for 8193 is refused.
    static const uint32_t MAX_SCENE_NODES = 8192;
    // The table is allocated up front; the same ceiling as the nodes.
    static const uint32_t MAX_SCENE_DYNAMIC_TEXTURES = 8192;

    // Works because NewComponentScene stores the component as the scene's user data. Callbacks
    // that are handed just a scene find their component, and through it the instance, world and
    // factory, this way.
    static GuiComponent* SceneComponent(dmGui::HScene scene)
    {
        return (GuiComponent*)dmGui::GetSceneUserData(scene);
    }

    // GUI context callbacks

    static void GuiGetURLCallback(dmGui::HScene scene, dmMessage::URL* url)
    {
        // The address is put together from three lookups: the socket of the collection the
        // instance lives in, the instance's identifier as path, and the component's id within that
        // instance as fragment.
        GuiComponent* c = SceneComponent(scene);
        url->m_Socket = dmGameObject::GetMessageSocket(dmGameObject::GetCollection(c->m_Instance));
        url->m_Path = dmGameObject::GetIdentifier(c->m_Instance);
        // Starts at zero because a failed lookup is logged but does not stop the function, and the
        // fragment is assigned either way.
        uint64_t id = 0;
        dmGameObject::Result r = dmGameObject::GetComponentId(c->m_Instance, c->m_ComponentIndex, &id);
        if (r != dmGameObject::RESULT_OK)
            dmLogError("Could not find gui component: %d", (int)r);
        url->m_Fragment = id;
    }

    // Hands the GuiComponent pointer back as a plain integer, the same value CompGuiCreate stores
    // as the component's user data.
    static uintptr_t GuiGetUserDataCallback(dmGui::HScene scene)
    {
        return (uintptr_t)dmGui::GetSceneUserData(scene);
    }

    // A null or empty path means the game object that owns the scene. Anything else is resolved by
    // the game-object side relative to that instance.
    static HashValue64 GuiResolvePathCallback(dmGui::HScene scene, const char* path, uint32_t)
    {
        GuiComponent* c = SceneComponent(scene);
        if (!path || !*path)
            return dmGameObject::GetIdentifier(c->m_Instance);
        return dmGameObject::GetAbsoluteIdentifier(c->m_Instance, path);
    }

    // Measures a text without needing a node or a scene. Size, padding and the monospace flag come
    // from the font map, while width, line breaking, leading and tracking come from the caller.
    // The settings are what decides the result, so they have to be filled the same way as where
    // such text is really laid out, or measured and drawn sizes drift apart.
    static void GuiGetTextMetricsCallback(const void* font, const char* text, float width, bool line_break, float leading,
                                          float tracking, dmGui::TextMetrics* out)
    {
        dmRender::HFontMap font_map = ResFontGetHandle((FontResource*)font);
        TextLayoutSettings settings;
        // The flags are OR-ed in below, so the structure has to start out zeroed.
        memset(&settings, 0, sizeof(settings));
        settings.m_Size = dmRender::GetFontMapSize(font_map);
        settings.m_Width = width;
        settings.m_Leading = leading;
        settings.m_Tracking = tracking;
        settings.m_Padding = dmRender::GetFontMapPadding(font_map);
        if (line_break)
            settings.m_Flags |= TEXT_LAYOUT_LINEBREAK;
        if (dmRender::GetFontMapMonospaced(font_map))
            settings.m_Flags |= TEXT_LAYOUT_MONOSPACE;
        dmRender::TextMetrics metrics;
        memset(&metrics, 0, sizeof(metrics));
        dmRender::GetTextMetrics(font_map, text, &settings, &metrics);
        out->m_Width = metrics.m_Width;
        out->m_Height = metrics.m_Height;
        out->m_MaxAscent = metrics.m_MaxAscent;
        out->m_MaxDescent = metrics.m_MaxDescent;
    }

    // Called through the type the game-object side declares: HInstance (*)(void*).
    static dmGameObject::HInstance GetGameObjectFromScene(void* scene)
    {
        // A null scene gives a null instance instead of being dereferenced.
        GuiComponent* c = scene ? SceneComponent((dmGui::HScene)scene) : 0;
        return c ? c->m_Instance : 0;
    }

    // Scene callbacks

    static void* GetSceneResourceByHash(void* context, dmGui::HScene, HashValue64 name, HashValue64 suffix)
    {
        // Two tables of the scene resource are consulted. The first gives the type recorded for
        // the name, which must equal the requested suffix; the second gives the resource pointer.
        // Checking the type first matters because the pointer is returned as void* and the caller
        // casts it by the suffix it asked for. No reference is taken here, so the pointer is good
        // for as long as the scene resource keeps it.
        GuiComponent* c = (GuiComponent*)context;
        const HashValue64* type = c->m_Resource->m_ResourceTypes.Get(name);
        if (!type)
        {
            dmLogError("Failed to find resource %s with suffix %s", dmHashReverseSafe64(name), dmHashReverseSafe64(suffix));
            return 0;
        }
        // A name that exists under another type is an error of its own, and the message names both
        // the recorded and the requested type.
        if (*type != suffix)
        {
            dmLogError("The resource %s was of type %s, but you requested type %s", dmHashReverseSafe64(name),
                       dmHashReverseSafe64(*type), dmHashReverseSafe64(suffix));
            return 0;
        }
        void** resource = c->m_Resource->m_Resources.Get(name);
        if (!resource)
        {
            dmLogError("Failed to find resource matching name: %s", dmHashReverseSafe64(name));
            return 0;
        }
        return *resource;
    }

    // Picks the material by precedence: the node's own, then the one set on the component, then
    // the scene resource's. The property callbacks below go through here so that a constant is
    // looked up in the same material for reading and for writing.
    static MaterialResource* NodeMaterial(GuiComponent* c, dmGui::HNode node)
    {
        // A null node skips the first step and gets the component's or the scene's material.
        MaterialResource* m = node ? (MaterialResource*)dmGui::GetNodeMaterial(c->m_Scene, node) : 0;
        if (m)
            return m;
        return c->m_Material ? c->m_Material : c->m_Resource->m_Material;
    }

    // The generic material constant functions carry a single user pointer, and finding a node's
    // constants takes both scene and node. The pair lives on the stack of the property callback
    // that makes it, so it must not be kept after the call.
    struct NodeConstantsTarget
    {
        dmGui::HScene m_Scene;
        dmGui::HNode  m_Node;
    };

    // Looks in the node's own overrides. A node where no constant has been set has no container at
    // all, and that counts as not found; reading does not create one.
    static bool CompGuiGetMaterialConstantCallback(void* user_data, HashValue64 id, dmRender::HConstant* out)
    {
        NodeConstantsTarget* t = (NodeConstantsTarget*)user_data;
        CompRenderConstants* constants = (CompRenderConstants*)dmGui::GetNodeRenderConstants(t->m_Scene, t->m_Node);
        return constants && GetRenderConstant(constants, id, out);
    }

    static dmGameObject::PropertyResult CompGuiSetMaterialConstantCallback(void* user_data, HashValue64 id, int32_t value_index,
                                                                           const uint32_t* element_index,
                                                                           const dmGameObject::PropertyVar& value)
    {
        // Reached through SetMaterialConstant, with the target that SetMaterialPropertyCallback
        // built on its stack.
        NodeConstantsTarget* t = (NodeConstantsTarget*)user_data;
        CompRenderConstants* constants = (CompRenderConstants*)dmGui::GetNodeRenderConstants(t->m_Scene, t->m_Node);
        // The container is made on the first write to a node, so nodes without overrides cost
        // nothing. From here on the node holds it, and the GUI core gives it back through
        // DestroyRenderConstantsCallback.
        if (!constants)
        {
            constants = CreateRenderConstants();
            dmGui::SetNodeRenderConstants(t->m_Scene, t->m_Node, constants);
        }
        GuiComponent* c = SceneComponent(t->m_Scene);
        // The material passed here is the one NodeMaterial picks, the same choice the caller made
        // for this node.
        return SetRenderConstant(constants, NodeMaterial(c, t->m_Node)->m_Material, id, value_index, element_index, value);
    }

    // Gives the array index asked for in the first property option. Missing options and options
    // without a usable index both mean element 0.
    static int32_t OptionIndex(const dmGameObject::PropertyOptions* options)
    {
        int32_t index = 0;
        // The reset covers a failed lookup that may have written to the index.
        if (options && dmGameObject::GetPropertyOptionsIndex(options, 0, &index) != dmGameObject::PROPERTY_RESULT_OK)
            index = 0;
        return index;
    }

    static dmGameObject::PropertyResult GetMaterialPropertyCallback(void* context, dmGui::HScene scene, dmGui::HNode node,
                                                                    HashValue64 property, dmGameObject::PropertyDesc& out,
                                                                    const dmGameObject::PropertyOptions* options)
    {
        // The material describes which constants exist, and the node's container supplies the
        // overridden values through the callback. The target is a local, which is enough because
        // it is used during this call.
        GuiComponent* c = (GuiComponent*)context;
        NodeConstantsTarget t = {scene, node};
        return GetMaterialConstant(NodeMaterial(c, node)->m_Material, property, OptionIndex(options), out, true,
                                   CompGuiGetMaterialConstantCallback, &t);
    }

    static dmGameObject::PropertyResult SetMaterialPropertyCallback(void* context, dmGui::HScene scene, dmGui::HNode node,
                                                                    HashValue64 property, const dmGameObject::PropertyVar& value,
                                                                    const dmGameObject::PropertyOptions* options)
    {
        // The counterpart of GetMaterialPropertyCallback. The value ends up in the node's own
        // container, not in the material, so other nodes drawn with the same material keep their
        // values.
        GuiComponent* c = (GuiComponent*)context;
        NodeConstantsTarget t = {scene, node};
        return SetMaterialConstant(NodeMaterial(c, node)->m_Material, property, value, OptionIndex(options),
                                   CompGuiSetMaterialConstantCallback, &t);
    }

    // Matches CreateRenderConstants in the set and clone callbacks. The GUI core knows the
    // container just as a void pointer, so it cannot free it itself.
    static void DestroyRenderConstantsCallback(void* constants)
    {
        DestroyRenderConstants((CompRenderConstants*)constants);
    }

    // Used for cloned nodes. A new container is filled constant by constant, by name, so that
    // source and clone can change separately and each has a container of its own to destroy.
    // Sharing the pointer would lead to a double delete. A source without overrides gives a clone
    // without overrides.
    static void* CloneRenderConstantsCallback(void* constants)
    {
        if (!constants)
            return 0;
        CompRenderConstants* source = (CompRenderConstants*)constants;
        CompRenderConstants* copy = CreateRenderConstants();
        for (uint32_t i = 0; i < source->m_Constants.Size(); ++i)
        {
            dmRender::HConstant k = source->m_Constants[i];
            uint32_t count = 0;
            const Vector4* values = dmRender::GetConstantValues(k, &count);
            SetRenderConstant(copy, dmRender::GetConstantName(k), values, count);
        }
        return copy;
    }

    // Translates a named animation of a texture set into the GUI core's own description. The
    // output is written once the checks have passed, so on a failure code it is left as the caller
    // had it. The pointers in it lead into the texture set's data and are not copies: when the set
    // is replaced in place they go stale, which is why GuiResourceReplaced refreshes the scenes.
    static int32_t FetchTextureSetAnimCallback(void* texture_set, HashValue64 animation, dmGui::TextureSetAnimDesc* out)
    {
        TextureSetResource* set = (TextureSetResource*)texture_set;
        const uint32_t* index = set->m_AnimationIds.Get(animation);
        if (!index)
            return dmGui::FETCH_ANIMATION_NOT_FOUND;
        const dmGameSystemDDF::TextureSet* ts = set->m_TextureSet;
        // Without texture coordinates there is no frame to show, so the animation is turned down
        // even though its name was found.
        if (ts->m_TexCoords.m_Count == 0)
            return -1000;
        const dmGameSystemDDF::TextureSetAnimation& a = ts->m_Animations.m_Data[*index];
        // Indexed directly by the playback value stored in the texture set, so the order of the
        // entries is the mapping. It has seven entries, 0 to 6, and a new playback mode needs both
        // an entry here and a higher bound in the check below.
        static const uint8_t PLAYBACKS[] = {dmGui::PLAYBACK_NONE, dmGui::PLAYBACK_ONCE_FORWARD, dmGui::PLAYBACK_ONCE_BACKWARD,
                                            dmGui::PLAYBACK_LOOP_FORWARD, dmGui::PLAYBACK_LOOP_BACKWARD, dmGui::PLAYBACK_LOOP_PINGPONG,
                                            dmGui::PLAYBACK_ONCE_PINGPONG};
        // The cast to unsigned lets one comparison catch both ends: -1 turns into 4294967295 and
        // is rejected just like 7.
        if ((uint32_t)a.m_Playback > 6)
            return -3;
        out->m_TexCoords = (const float*)ts->m_TexCoords.m_Data;
        // The coordinates are stored as raw bytes, and a frame takes eight floats, 32 bytes. A
        // block of 320 bytes therefore gives 10 frames.
        out->m_TexCoordCount = ts->m_TexCoords.m_Count / (8 * sizeof(float));
        // An empty index list is passed on as a null pointer with count 0, which gives the GUI
        // core one plain way to tell that there are no indices.
        out->m_FrameIndices = ts->m_FrameIndices.m_ArrayCount ? ts->m_FrameIndices.m_Data : 0;
        out->m_FrameIndexCount = ts->m_FrameIndices.m_ArrayCount;
        out->m_Start = a.m_Start;
        out->m_End = a.m_End;
        // The original size is used and not the stored one, the same pair of fields that
        // GuiResourceReplaced passes on when the set changes.
        out->m_TextureWidth = set->m_Texture->m_OriginalWidth;
        out->m_TextureHeight = set->m_Texture->m_OriginalHeight;
        out->m_FPS = (uint8_t)a.m_Fps;
        out->m_Playback = PLAYBACKS[a.m_Playback];
        out->m_FlipHorizontal = a.m_FlipHorizontal;
        out->m_FlipVertical = a.m_FlipVertical;
        out->m_TextureSet = set;
        return dmGui::FETCH_ANIMATION_OK;
    }

    // Dynamic textures

    static void DynamicTexturePath(GuiComponent* c, HashValue64 id, char* out, uint32_t size)
    {
        // Builds the name from the scene's path and the texture id in decimal: id 42 in
        // "/hud.guic" becomes "/hud.guic/42.texturec". Creating and updating both go through here,
        // and updating finds the texture by the hash of this string, so the format must stay the
        // same for both.
        snprintf(out, size, "%s/%llu.texturec", c->m_Resource->m_Path, (unsigned long long)id);
    }

    // Maps the GUI core's image type, 0 to 2, to a graphics format. For ASTC data the result is
    // just a starting value, since SkipAstcHeader replaces it with the format read from the
    // header.
    static dmGraphics::TextureFormat ImageTypeToFormat(int32_t image_type)
    {
        switch (image_type)
        {
        case 0: return dmGraphics::TEXTURE_FORMAT_RGB;
        case 1: return dmGraphics::TEXTURE_FORMAT_RGBA;
        case 2: return dmGraphics::TEXTURE_FORMAT_LUMINANCE;
        // Other values are a mistake in the caller. The return after the assert gives the function
        // a defined result should the assert be compiled out.
        default: dmAssert(false && "image type"); return dmGraphics::TEXTURE_FORMAT_RGBA;
        }
    }

    // ASTC data starts with a 16-byte header naming its format; false when it cannot be read.
    static bool SkipAstcHeader(int32_t compression, const void** data, uint32_t* size, dmGraphics::TextureFormat* format)
    {
        // A compression value of 1 marks ASTC. With anything else the data, size and format pass
        // through unchanged.
        if (compression != 1)
            return true;
        // The size is tested first so that the header is not read from a shorter buffer. On
        // success pointer and size move past the header together: 1040 bytes in means 1024 bytes
        // of blocks out, with the format set from the header.
        if (*size < 16 || !dmGraphics::GetAstcTextureFormat(*data, *size, format))
            return false;
        *data = (const uint8_t*)*data + 16;
        *size -= 16;
        return true;
    }

    // Makes a texture resource for an id chosen by the scene. The steps are to build the path,
    // strip an ASTC header and settle the format, then create the resource through the factory of
    // the owning instance. Null tells the GUI core that it failed. On success the reference
    // belongs to the caller, who gives it up through DeleteTextureResourceCallback.
    static void* NewTextureResourceCallback(dmGui::HScene scene, HashValue64 id, uint32_t width, uint32_t height, int32_t image_type,
                                            int32_t compression, const void* data, uint32_t size)
    {
        GuiComponent* c = SceneComponent(scene);
        char path[1024];
        DynamicTexturePath(c, id, path, sizeof(path));
        dmGraphics::TextureFormat format = ImageTypeToFormat(image_type);
        // Has to come before the parameters are filled in, since it can change the data pointer,
        // the size and the format.
        if (!SkipAstcHeader(compression, &data, &size, &format))
        {
            dmLogError("Failed to create texture resource %s", path);
            return 0;
        }
        CreateTextureResourceParams p;
        p.m_Path = path;
        p.m_PathHash = dmHashString64(path);
        p.m_Collection = dmGameObject::GetCollection(c->m_Instance);
        p.m_Format = format;
        // The same format is given twice, once as the graphics enum and once as the enum of the
        // texture image data, so both have to be derived from the format as it stands after the
        // header was read.
        p.m_TextureFormat = (dmGraphics::TextureImage::TextureFormat)GraphicsTextureFormatToImageFormat(format);
        p.m_CompressionType = compression == 1 ? 1 : 0;
        p.m_Data = data;
        p.m_DataSize = size;
        p.m_Width = (uint16_t)width;
        p.m_Height = (uint16_t)height;
        void* texture = 0;
        dmResource::Result r = CreateTextureResource(dmGameObject::GetFactory(c->m_Instance), p, &texture);
        if (r != dmResource::RESULT_OK)
        {
            dmLogError("Failed to create texture resource %s (status=%d)", path, (int)r);
            return 0;
        }
        return texture;
    }

    // Replaces the contents of a texture made by NewTextureResourceCallback. The resource is not
    // passed in; it is found by the hash of the path, so scene and id must be the ones it was
    // created with.
    static void SetTextureResourceCallback(dmGui::HScene scene, HashValue64 id, uint32_t width, uint32_t height, int32_t image_type,
                                           int32_t compression, const void* data, uint32_t size)
    {
        GuiComponent* c = SceneComponent(scene);
        char path[1024];
        DynamicTexturePath(c, id, path, sizeof(path));
        dmGraphics::TextureFormat format = ImageTypeToFormat(image_type);
        if (!SkipAstcHeader(compression, &data, &size, &format))
        {
            // This callback returns nothing, so the log is the one place where a failure shows.
            dmLogError("Failed to set texture resource %s (status=%d)", path, (int)dmResource::RESULT_INVALID_DATA);
            return;
        }
        SetTextureResourceParams p;
        p.m_PathHash = dmHashString64(path);
        // Read after SkipAstcHeader, which may have replaced the format worked out from the image
        // type.
        p.m_TextureFormat = format;
        p.m_CompressionType = compression == 1 ? 1 : 0;
        p.m_Data = data;
        p.m_DataSize = size;
        p.m_Width = (uint16_t)width;
        p.m_Height = (uint16_t)height;
        dmResource::Result r = SetTextureResource(dmGameObject::GetFactory(c->m_Instance), p);
        if (r != dmResource::RESULT_OK)
            dmLogError("Failed to set texture resource %s (status=%d)", path, (int)r);
    }

    // Gives back one reference to the texture, whichever way the function leaves.
    static void DeleteTextureResourceCallback(dmGui::HScene scene, HashValue64, void* texture)
    {
        GuiComponent* c = SceneComponent(scene);
        HResourceFactory factory = dmGameObject::GetFactory(c->m_Instance);
        for (uint32_t i = 0; i < c->m_PropertyResources.Size(); ++i)
        {
            // The texture may also be listed among the resources held for properties. Its entry
            // has to go together with the reference, or DeleteComponent would release the same
            // reference a second time.
            if (c->m_PropertyResources[i] == texture)
            {
                // The last entry moves into the gap, which is fine because the order of this list
                // carries no meaning and the loop ends here.
                c->m_PropertyResources.EraseSwap(i);
                dmResource::Release(factory, texture);
                return;
            }
        }
        dmResource::Release(factory, texture);
    }

    // Hot reload of a GUI script, registered in debug mode. The scene resource itself is unchanged
    // in this case, so the components are searched for those whose script is the reloaded one.
    // Several components can share a script, hence no early exit.
    static void GuiResourceReloadedCallback(const ResourceReloadedParams* params)
    {
        GuiWorld* world = (GuiWorld*)params->m_UserData;
        void* resource = ResourceDescriptorGetResource(params->m_Resource);
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            GuiComponent* c = world->m_Components[i];
            if (c->m_Resource->m_Script == resource)
                dmGui::ReloadScene(c->m_Scene);
        }
    }

    // A texture set or font replaced in place (resource.set*, a reload):
    // nodes showing the set read their frames from the new data, and text
    // laid out over the font is laid out again.
    static void GuiResourceReplaced(const ResourceReloadedParams* params)
    {
        GuiWorld* world = (GuiWorld*)params->m_UserData;
        void* resource = ResourceDescriptorGetResource(params->m_Resource);
        // A type of 0 means the extension was not known when the world was made. The test in front
        // keeps that 0 from matching by chance.
        if (world->m_TextureSetType && params->m_Type == world->m_TextureSetType)
        {
            TextureSetResource* set = (TextureSetResource*)resource;
            // A set without a texture is reported as 0 by 0 and not dereferenced.
            const uint32_t width = set->m_Texture ? set->m_Texture->m_OriginalWidth : 0;
            const uint32_t height = set->m_Texture ? set->m_Texture->m_OriginalHeight : 0;
            // Goes to the scenes of all components, disabled ones included, since they would
            // otherwise show old frames once enabled again.
            for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
                dmGui::RefreshTexture(world->m_Components[i]->m_Scene, set, width, height);
        }
        else if (world->m_FontType && params->m_Type == world->m_FontType)
        {
            for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
                ForgetFontTextLayouts(world->m_Components[i], (FontResource*)resource);
        }
    }

    // Type

    // The GUI vertex as the particle system writes it: world-space positions.
    static void DescribeParticleVertex(GuiWorld* world)
    {
        // Three descriptions of the same vertex have to agree with GuiVertex: this one for
        // particles, and the vertex declaration and buffer streams in CompGuiNewWorld. All list
        // position, texcoord0, color and page_index in that order, with 3 + 2 + 4 + 1 = 10 floats.
        // A field added to GuiVertex has to be added in all three places.
        typedef dmGraphics::VertexAttribute VA;
        const char* names[4] = {"position", "texcoord0", "color", "page_index"};
        const VA::SemanticType semantics[4] = {VA::SEMANTIC_TYPE_POSITION, VA::SEMANTIC_TYPE_TEXCOORD, VA::SEMANTIC_TYPE_COLOR,
                                               VA::SEMANTIC_TYPE_PAGE_INDEX};
        const VA::VectorType vectors[4] = {VA::VECTOR_TYPE_VEC3, VA::VECTOR_TYPE_VEC2, VA::VECTOR_TYPE_VEC4, VA::VECTOR_TYPE_SCALAR};
        for (uint32_t i = 0; i < 4; ++i)
        {
            dmGraphics::VertexAttributeInfo& info = world->m_ParticleAttributes[i];
            // Clears the fields that are not set below, so they do not carry leftover values.
            memset(&info, 0, sizeof(info));
            info.m_NameHash = dmHashString64(names[i]);
            info.m_SemanticType = semantics[i];
            info.m_DataType = VA::DATA_TYPE_FLOAT;
            info.m_VectorType = vectors[i];
            info.m_StepFunction = VA::VERTEX_STEP_FUNCTION_VERTEX;
            info.m_CoordinateSpace = VA::COORDINATE_SPACE_WORLD;
            // Derived from the vector type, so the two cannot disagree: a VEC3 gives 3, a SCALAR
            // gives 1.
            info.m_ElementCount = dmGraphics::VectorTypeToElementCount(vectors[i]);
        }
        // Points at an array inside the world itself, so a GuiWorld must not be copied or moved
        // after this.
        world->m_ParticleAttributeInfos.m_Infos = world->m_ParticleAttributes;
        world->m_ParticleAttributeInfos.m_NumInfos = 4;
        world->m_ParticleAttributeInfos.m_VertexStride = sizeof(GuiVertex);
    }

    // Builds what the components of one collection share: the vertex layout, the buffers, a white
    // texture, the particle context and the script world. Scenes made later by NewComponentScene
    // are handed the last two, so they must exist before the first component is created and
    // outlive the last one.
    static dmGameObject::CreateResult CompGuiNewWorld(const dmGameObject::ComponentNewWorldParams& params)
    {
        CompGuiContext* context = (CompGuiContext*)params.m_Context;
        GuiWorld* world = new GuiWorld();
        // A full list is not fatal. The world is still built and returned, but it does not enter
        // the context's list and is given no index here.
        if (context->m_Worlds.Full())
        {
            dmLogWarning("The gui world could not be created since the buffer is full (%d). Increase the 'gui.max_instance_count' "
                         "value in game.project",
                         (int)context->m_Worlds.Size());
        }
        else
        {
            world->m_WorldIndex = context->m_Worlds.Size();
            context->m_Worlds.Push(world);
        }
        world->m_Context = context;
        // The smaller of the collection's own limit and gui.max_count wins: a collection allowing
        // 1024 instances with a gui.max_count of 64 gets room for 64. CompGuiCreate refuses
        // components beyond that, so the array does not grow.
        const uint32_t capacity =
            params.m_MaxComponentInstances < context->m_MaxGuiComponents ? params.m_MaxComponentInstances : context->m_MaxGuiComponents;
        world->m_Components.SetCapacity(capacity);

        dmGraphics::HContext graphics = dmRender::GetGraphicsContext(context->m_RenderContext);
        // A temporary list of streams, needed just to make the vertex declaration and deleted
        // right after.
        dmGraphics::HVertexStreamDeclaration streams = dmGraphics::NewVertexStreamDeclaration(graphics);
        dmGraphics::AddVertexStream(streams, "position", 3, dmGraphics::TYPE_FLOAT, false);
        dmGraphics::AddVertexStream(streams, "texcoord0", 2, dmGraphics::TYPE_FLOAT, false);
        dmGraphics::AddVertexStream(streams, "color", 4, dmGraphics::TYPE_FLOAT, true);
        dmGraphics::AddVertexStream(streams, "page_index", 1, dmGraphics::TYPE_FLOAT, false);
        world->m_VertexDeclaration = dmGraphics::NewVertexDeclaration(graphics, streams, sizeof(GuiVertex));
        dmGraphics::DeleteVertexStreamDeclaration(streams);

        const char* names[4] = {"position", "texcoord0", "color", "page_index"};
        const uint8_t counts[4] = {3, 2, 4, 1};
        // The same four streams in the form that dmBuffer uses, so that vertices supplied as
        // buffers can be laid out like GuiVertex.
        for (uint32_t i = 0; i < 4; ++i)
            world->m_CustomStreams[i] = {dmHashString64(names[i]), dmBuffer::VALUE_TYPE_FLOAT32, counts[i], 0};
        // The vertex size for these streams is computed from their description and kept with the
        // world.
        dmBuffer::CalcStructSize(4, world->m_CustomStreams, &world->m_CustomVertexSize, 0);
        DescribeParticleVertex(world);

        world->m_ClientVertexBuffer.SetCapacity(512);
        // Created without storage or data; its contents change often, hence the dynamic usage.
        world->m_VertexBuffer = dmGraphics::NewVertexBuffer(graphics, 0, 0, dmGraphics::BUFFER_USAGE_DYNAMIC_DRAW);

        dmGraphics::TextureCreationParams tcp;
        tcp.m_Width = tcp.m_Height = tcp.m_OriginalWidth = tcp.m_OriginalHeight = 2;
        world->m_WhiteTexture = dmGraphics::NewTexture(graphics, tcp);
        // Sixteen bytes of 0xFF are the four opaque white RGBA pixels of a 2 by 2 texture.
        static const uint8_t WHITE[2 * 2 * 4] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        dmGraphics::TextureParams tp;
        tp.m_Data = WHITE;
        tp.m_DataSize = sizeof(WHITE);
        tp.m_Format = dmGraphics::TEXTURE_FORMAT_RGBA;
        tp.m_Width = tp.m_Height = 2;
        dmGraphics::SetTexture(graphics, world->m_WhiteTexture, tp);

        world->m_GuiRenderObjects.SetCapacity(128);
        world->m_RenderConstants.SetCapacity(128);
        // The array is given its full size at once and zeroed, because a null slot means that no
        // constant buffer has been made for it. CompGuiDeleteWorld relies on that when it frees
        // them.
        world->m_RenderConstants.SetSize(128);
        memset(world->m_RenderConstants.Begin(), 0, sizeof(dmRender::HNamedConstantBuffer) * 128);

        world->m_MaxParticleFXCount = context->m_MaxParticleFXCount;
        world->m_MaxParticleCount = context->m_MaxParticleCount;
        world->m_MaxParticleBufferCount = context->m_MaxParticleBufferCount;
        world->m_MaxAnimationCount = context->m_MaxAnimationCount;
        world->m_ParticleContext = dmParticle::CreateContext(context->m_MaxParticleFXCount, context->m_MaxParticleCount);
        world->m_ScriptWorld = dmScript::NewScriptWorld(context->m_ScriptContext);
        // Registered under the same debug condition under which CompGuiDeleteWorld unregisters it;
        // the two tests belong together.
        if (dLib::IsDebugMode())
            dmResource::RegisterResourceReloadedCallback(context->m_Factory, GuiResourceReloadedCallback, world);
        // An unknown extension is not an error. The type is set to 0, which switches off the
        // matching branch in GuiResourceReplaced.
        if (dmResource::GetTypeFromExtension(context->m_Factory, "texturesetc", &world->m_TextureSetType) != dmResource::RESULT_OK)
            world->m_TextureSetType = 0;
        if (dmResource::GetTypeFromExtension(context->m_Factory, "fontc", &world->m_FontType) != dmResource::RESULT_OK)
            world->m_FontType = 0;
        // Registered in release builds as well, because a resource can be replaced from a script
        // at run time and not just by a hot reload. The world is the user data, so this must be
        // undone before the world is deleted.
        dmResource::RegisterResourceReloadedCallback(context->m_Factory, GuiResourceReplaced, world);
        *params.m_World = world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static void DeleteComponent(GuiComponent* c);

    // Takes the world apart in order of dependence: callbacks first, then leftover components,
    // then what their scenes use, and the world itself last.
    static dmGameObject::CreateResult CompGuiDeleteWorld(const dmGameObject::ComponentDeleteWorldParams& params)
    {
        CompGuiContext* context = (CompGuiContext*)params.m_Context;
        GuiWorld* world = (GuiWorld*)params.m_World;
        // Unregistering comes first so that no reload can reach a world that is partly torn down.
        if (dLib::IsDebugMode())
            dmResource::UnregisterResourceReloadedCallback(context->m_Factory, GuiResourceReloadedCallback, world);
        dmResource::UnregisterResourceReloadedCallback(context->m_Factory, GuiResourceReplaced, world);
        // A world that did not fit in the list when it was made is simply not found here.
        for (uint32_t i = 0; i < context->m_Worlds.Size(); ++i)
        {
            if (context->m_Worlds[i] == world)
            {
                context->m_Worlds.EraseSwap(i);
                break;
            }
        }
        // Components are normally gone by now. Leftovers must be deleted at this point, because
        // their scenes still refer to the particle context and the script world destroyed further
        // down.
        if (!world->m_Components.Empty())
        {
            dmLogWarning("%d gui component(s) were not destroyed at gui context destruction.", (int)world->m_Components.Size());
            // DeleteComponent does not touch the array, so iterating by index is fine; the
            // dangling pointers disappear with the world.
            for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
                DeleteComponent(world->m_Components[i]);
        }
        dmParticle::DestroyContext(world->m_ParticleContext);
        for (uint32_t i = 0; i < world->m_RenderConstants.Size(); ++i)
        {
            // Slots that were not used are still null from CompGuiNewWorld.
            if (world->m_RenderConstants[i])
                dmRender::DeleteNamedConstantBuffer(world->m_RenderConstants[i]);
        }
        dmGraphics::DeleteVertexDeclaration(world->m_VertexDeclaration);
        dmGraphics::DeleteVertexBuffer(world->m_VertexBuffer);
        dmGraphics::DeleteTexture(dmRender::GetGraphicsContext(context->m_RenderContext), world->m_WhiteTexture);
        dmScript::DeleteScriptWorld(world->m_ScriptWorld);
        delete world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Frees a component and what it holds, but leaves its entry in the world's array to the
    // caller. It does not run the scene's final step either; that is the job of CompGuiFinal.
    static void DeleteComponent(GuiComponent* c)
    {
        // Links and text layouts belong to nodes, so they are cleared while the scene is still
        // there.
        ClearLinkTargets(c);
        ClearTextLayouts(c);
        // The scene goes before the resources, since its nodes may still point at them.
        // DeleteTextureResourceCallback also edits m_PropertyResources, so the list is walked
        // after the scene is gone.
        DeleteCompGuiScene(c->m_Scene);
        HResourceFactory factory = c->m_World->m_Context->m_Factory;
        // Null unless a material was set on the component itself; the scene resource's own
        // material is not released here.
        if (c->m_Material)
            dmResource::Release(factory, c->m_Material);
        for (uint32_t i = 0; i < c->m_PropertyResources.Size(); ++i)
            dmResource::Release(factory, c->m_PropertyResources[i]);
        delete c;
    }

    // Tests the two counts that come straight from the scene file and decide how much a scene
    // allocates. A value equal to the limit passes. The other sizes come from the project settings
    // or are fixed in NewComponentScene.
    bool GuiSceneFitsLimits(const GuiSceneResource* resource)
    {
        const dmGuiDDF::SceneDesc* sd = resource->m_SceneDesc;
        if (sd->m_MaxNodes > MAX_SCENE_NODES)
        {
            dmLogError("The gui scene '%s' asks for %u nodes, but a scene holds at most %u.", resource->m_Path, sd->m_MaxNodes,
                       MAX_SCENE_NODES);
            return false;
        }
        if (sd->m_MaxDynamicTextures > MAX_SCENE_DYNAMIC_TEXTURES)
        {
            dmLogError("The gui scene '%s' asks for %u dynamic textures, but a scene holds at most %u.", resource->m_Path,
                       sd->m_MaxDynamicTextures, MAX_SCENE_DYNAMIC_TEXTURES);
            return false;
        }
        return true;
    }

    // Creates the scene and connects it to this file's callbacks. The component must already have
    // its world and resource, which supply the limits. The result is not stored in the component;
    // the caller does that.
    dmGui::HScene NewComponentScene(GuiComponent* c)
    {
        dmGui::NewSceneParams sp;
        dmGui::SetDefaultNewSceneParams(&sp);
        sp.m_MaxNodes = c->m_Resource->m_SceneDesc->m_MaxNodes;
        // Reserved per scene, so gui.max_animation_count is paid for by each component and not
        // once per world.
        sp.m_MaxAnimations = c->m_World->m_MaxAnimationCount;
        sp.m_MaxDynamicTextures = c->m_Resource->m_SceneDesc->m_MaxDynamicTextures;
        // At least one texture slot is asked for: a scene with no texture sets gets 1, one with
        // five gets 5.
        sp.m_MaxTextures = c->m_Resource->m_GuiTextureSets.Size() > 0 ? c->m_Resource->m_GuiTextureSets.Size() : 1;
        sp.m_MaxMaterials = 16;
        sp.m_MaxFonts = 64;
        sp.m_MaxParticlefxInstances = c->m_World->m_MaxParticleFXCount;
        // The particle context and the script world are shared by the scenes of a world, so
        // neither belongs to the scene.
        sp.m_ParticlefxContext = c->m_World->m_ParticleContext;
        // The link that SceneComponent follows. Callbacks with a context of their own get the same
        // component through the context fields below.
        sp.m_UserData = c;
        sp.m_CreateCustomNodeCallback = CreateCustomNodeCallback;
        sp.m_DestroyCustomNodeCallback = DestroyCustomNodeCallback;
        sp.m_CloneCustomNodeCallback = CloneCustomNodeCallback;
        sp.m_UpdateCustomNodeCallback = UpdateCustomNodeCallback;
        sp.m_CreateCustomNodeCallbackContext = c;
        sp.m_PrepareTextLayoutCallback = PrepareGuiNodeTextLayout;
        sp.m_GetResourceCallback = GetSceneResourceByHash;
        sp.m_GetResourceCallbackContext = c;
        sp.m_GetMaterialPropertyCallback = GetMaterialPropertyCallback;
        sp.m_GetMaterialPropertyCallbackContext = c;
        sp.m_SetMaterialPropertyCallback = SetMaterialPropertyCallback;
        sp.m_SetMaterialPropertyCallbackContext = c;
        sp.m_DestroyRenderConstantsCallback = DestroyRenderConstantsCallback;
        sp.m_CloneRenderConstantsCallback = CloneRenderConstantsCallback;
        sp.m_FetchTextureSetAnimCallback = FetchTextureSetAnimCallback;
        sp.m_OnWindowResizeCallback = OnWindowResizeCallback;
        sp.m_ApplyLayoutCallback = ApplyLayoutFromScript;
        sp.m_GetDisplayProfileDescCallback = GetDisplayProfileDescForGui;
        sp.m_NewTextureResourceCallback = NewTextureResourceCallback;
        sp.m_DeleteTextureResourceCallback = DeleteTextureResourceCallback;
        sp.m_SetTextureResourceCallback = SetTextureResourceCallback;
        sp.m_ScriptWorld = c->m_World->m_ScriptWorld;
        return dmGui::NewScene(c->m_Resource->m_GuiContext, &sp);
    }

    // Checks, allocates, sets up and registers, in that order. The component enters the world's
    // list as the last step, so the list holds components whose set-up succeeded.
    static dmGameObject::CreateResult CompGuiCreate(const dmGameObject::ComponentCreateParams& params)
    {
        GuiWorld* world = (GuiWorld*)params.m_World;
        GuiSceneResource* resource = (GuiSceneResource*)params.m_Resource;
        // Both refusals come before anything is allocated, so they have nothing to undo.
        if (world->m_Components.Full())
        {
            ShowFullBufferError("Gui", "gui.max_count", (int)world->m_Components.Capacity());
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        }
        if (!GuiSceneFitsLimits(resource))
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        GuiComponent* c = new GuiComponent();
        c->m_World = world;
        c->m_Resource = resource;
        c->m_Instance = params.m_Instance;
        c->m_ComponentIndex = params.m_ComponentIndex;
        c->m_Enabled = 1;

        // Stored before the set-up, because callbacks and helpers reach the scene through the
        // component.
        c->m_Scene = NewComponentScene(c);
        // On failure the component is not in the world's list yet, so CompGuiDestroy would not
        // find it and it has to be taken down here. Text layouts go before the scene, as in
        // DeleteComponent.
        if (!SetupGuiScene(world, c, c->m_Scene, resource))
        {
            ClearTextLayouts(c);
            DeleteCompGuiScene(c->m_Scene);
            delete c;
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        }
        *params.m_UserData = (uintptr_t)c;
        // Fits without growing, since a full array was turned away at the top.
        world->m_Components.Push(c);
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompGuiDestroy(const dmGameObject::ComponentDestroyParams& params)
    {
        GuiWorld* world = (GuiWorld*)params.m_World;
        GuiComponent* c = (GuiComponent*)*params.m_UserData;
        // The component is freed when it is found in this world's list. If it is not there,
        // nothing is freed and the call still succeeds.
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            if (world->m_Components[i] == c)
            {
                DeleteComponent(c);
                // The last component takes the free slot: destroying B in A, B, C, D leaves A, D,
                // C. Updates follow this array, so the order of components in it must not be
                // relied on.
                world->m_Components.EraseSwap(i);
                break;
            }
        }
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompGuiInit(const dmGameObject::ComponentInitParams& params)
    {
        GuiComponent* c = (GuiComponent*)*params.m_UserData;
        dmGui::Result r = dmGui::InitScene(c->m_Scene);
        if (r != dmGui::RESULT_OK)
        {
            dmLogError("Error when initializing gui component: %s.", dmGui::GetResultLiteral(r));
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        }
        // Set after a successful initialization, which CompGuiAddToUpdate asks for. A component
        // whose init failed is thus kept out of the update loop.
        c->m_Initialized = 1;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompGuiFinal(const dmGameObject::ComponentFinalParams& params)
    {
        GuiComponent* c = (GuiComponent*)*params.m_UserData;
        // Done while the scene is still live, before its final step runs. Disabling, reloading and
        // deleting do the same.
        ClearLinkTargets(c);
        dmGui::Result r = dmGui::FinalScene(c->m_Scene);
        if (r != dmGui::RESULT_OK)
        {
            dmLogError("Error when finalizing gui component: %s.", dmGui::GetResultLiteral(r));
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        }
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompGuiAddToUpdate(const dmGameObject::ComponentAddToUpdateParams& params)
    {
        GuiComponent* c = (GuiComponent*)*params.m_UserData;
        // Without a completed CompGuiInit the scene must not be updated, so the request is
        // refused.
        if (!c->m_Initialized)
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        c->m_AddedToUpdate = 1;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static void* CompGuiGetComponent(const dmGameObject::ComponentGetParams& params)
    {
        // The user data is the GuiComponent pointer stored by CompGuiCreate.
        return (void*)*params.m_UserData;
    }

    // Runs once per world and frame, in a fixed order: the script world, then the particles, then
    // the scenes. Scenes therefore run on top of script and particle state that has already moved
    // on to this frame.
    static dmGameObject::UpdateResult CompGuiUpdate(const dmGameObject::ComponentsUpdateParams& params,
                                                    dmGameObject::ComponentsUpdateResult&)
    {
        GuiWorld* world = (GuiWorld*)params.m_World;
        const float dt = params.m_UpdateContext->m_DT;
        dmScript::UpdateScriptWorld(world->m_ScriptWorld, dt);
        // Kept in the world for code that runs later without the update parameters.
        world->m_DT = dt;
        // The particle context belongs to the world, so effects advance once per frame here and
        // not per scene. This is not tied to the enabled flag, so effects of a disabled component
        // keep running.
        dmParticle::Update(world->m_ParticleContext, dt, FetchResourcesCallback);
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            GuiComponent* c = world->m_Components[i];
            // Two separate conditions: the enabled flag follows the enable and disable messages,
            // while the other is set when the component joins the update.
            if (c->m_Enabled && c->m_AddedToUpdate)
                dmGui::UpdateScene(c->m_Scene, dt);
        }
        return dmGameObject::UPDATE_RESULT_OK;
    }

    // Messages are delivered to the scene even while the component is disabled, as the flag is not
    // tested here. That also lets the script see the enable and disable messages.
    static dmGameObject::UpdateResult CompGuiOnMessage(const dmGameObject::ComponentOnMessageParams& params)
    {
        GuiComponent* c = (GuiComponent*)*params.m_UserData;
        dmMessage::Message* m = params.m_Message;
        if (m->m_Id == MSG_ENABLE)
        {
            c->m_Enabled = 1;
        }
        else if (m->m_Id == MSG_DISABLE)
        {
            // The links are dropped as the component is switched off, since a disabled scene is no
            // longer updated.
            ClearLinkTargets(c);
            c->m_Enabled = 0;
        }
        dmGui::Result r = dmGui::DispatchMessage(c->m_Scene, m);
        // A failing script is logged and the result is still OK, so one bad message does not count
        // as a failed update.
        if (r != dmGui::RESULT_OK)
            LogMessageError(m, "Error when dispatching message to gui scene: %s.", dmGui::GetResultLiteral(r));
        return dmGameObject::UPDATE_RESULT_OK;
    }

    // Rebuilds the contents inside the existing scene object, so pointers to the scene and the
    // component stay valid. The sequence is that of a normal life cycle: final, clear, set up,
    // init.
    static void CompGuiOnReload(const dmGameObject::ComponentOnReloadParams& params)
    {
        GuiComponent* c = (GuiComponent*)*params.m_UserData;
        ClearLinkTargets(c);
        // An error in the old script's final step is logged and the reload goes on, or a broken
        // script could not be replaced by a corrected one.
        dmGui::Result r = dmGui::FinalScene(c->m_Scene);
        if (r != dmGui::RESULT_OK)
            dmLogError("Error when finalizing gui component: %s.", dmGui::GetResultLiteral(r));
        // Layouts are cleared while the nodes they belong to still exist; the nodes follow below.
        ClearTextLayouts(c);
        dmGui::ClearTextures(c->m_Scene);
        dmGui::ClearFonts(c->m_Scene);
        dmGui::ClearNodes(c->m_Scene);
        dmGui::ClearLayouts(c->m_Scene);
        // Runs the same set-up as CompGuiCreate, on the resource the component already points at.
        // The scripts are initialized again if it succeeds.
        if (SetupGuiScene(c->m_World, c, c->m_Scene, c->m_Resource))
        {
            r = dmGui::InitScene(c->m_Scene);
            if (r != dmGui::RESULT_OK)
                dmLogError("Error when initializing gui component: %s.", dmGui::GetResultLiteral(r));
        }
        else
        {
            dmLogError("Could not reload scene '%s' because of errors in the resource.", c->m_Resource->m_Path);
        }
    }

    // Reads the settings, checks them, and then installs the callbacks and the type's functions.
    // The context is attached to the type after the checks, so CompGuiTypeDestroy can tell from a
    // null context that creation did not get that far.
    static dmGameObject::Result CompGuiTypeCreate(const dmGameObject::ComponentTypeCreateCtx* ctx, dmGameObject::ComponentType* type)
    {
        ReserveCompGuiPropertyHooks();
        CompGuiContext* context = new CompGuiContext();
        context->m_Factory = ctx->m_Factory;
        // The three contexts are looked up by name in the registry. They may be missing, which is
        // tested below before the first use.
        context->m_RenderContext = (dmRender::HRenderContext)ContextRegistryGet(ctx->m_Contexts, "render");
        context->m_GuiContext = (dmGui::HContext)ContextRegistryGet(ctx->m_Contexts, "guic");
        context->m_ScriptContext = (dmScript::HContext)ContextRegistryGet(ctx->m_Contexts, "gui_scriptc");
        context->m_MaxGuiComponents = dmConfigFile::GetCount(ctx->m_Config, "gui.max_count", 64, dmConfigFile::MAX_COUNT);
        context->m_MaxParticleFXCount =
            dmConfigFile::GetCount(ctx->m_Config, "gui.max_particlefx_count", 64, dmParticle::MAX_INSTANCE_COUNT);
        context->m_MaxParticleCount = dmConfigFile::GetCount(ctx->m_Config, "gui.max_particle_count", 1024, dmConfigFile::MAX_COUNT);
        // Capped at 65535 because each scene reserves this many animations.
        context->m_MaxAnimationCount = dmConfigFile::GetCount(ctx->m_Config, "gui.max_animation_count", 1024, MAX_GUI_ANIMATION_COUNT);
        context->m_MaxParticleBufferCount = dmConfigFile::GetCount(ctx->m_Config, "gui.max_particle_buffer_count", 1024, dmConfigFile::MAX_COUNT);
        int32_t max_instances;
        // Stricter than the counts above: a value this call rejects stops the creation of the
        // type. With 200 in the project settings, the error names 200 and the component type is
        // not available.
        if (!dmConfigFile::GetCount(ctx->m_Config, "gui.max_instance_count", MAX_GUI_INSTANCE_COUNT, MAX_GUI_INSTANCE_COUNT, 0,
                                    &max_instances))
        {
            dmLogError("`gui.max_instance_count` has a maximum value of 128, but it is set to %d. Decrease the value in `game.project`",
                       max_instances);
            delete context;
            return dmGameObject::RESULT_UNKNOWN_ERROR;
        }
        // Comes before SetContextCallbacks and InitializeScript, which use these contexts.
        if (!context->m_RenderContext || !context->m_GuiContext || !context->m_ScriptContext)
        {
            dmLogError("The gui component needs the 'render', 'guic' and 'gui_scriptc' contexts.");
            delete context;
            return dmGameObject::RESULT_UNKNOWN_ERROR;
        }
        // Fixes the number of worlds that fit in the list; CompGuiNewWorld tests for a full list
        // and does not grow it.
        context->m_Worlds.SetCapacity((uint32_t)max_instances);

        // These belong to the GUI context and not to a scene, so they serve the scenes of every
        // world. CompGuiTypeDestroy takes them out again.
        dmGui::SetContextCallbacks(context->m_GuiContext, GuiGetURLCallback, GuiGetUserDataCallback, GuiResolvePathCallback,
                                   GuiGetTextMetricsCallback);
        dmGui::InitializeScript(context->m_ScriptContext);
        // Lets the script side get from a GUI script instance to its game object. The function
        // travels as a void pointer, so the compiler does not check its signature.
        dmGui::SetScriptInstanceMetaData(context->m_ScriptContext, "__get_game_object", (void*)GetGameObjectFromScene);

        // From here on the context is reached through the type, and CompGuiTypeDestroy deletes it.
        dmGameObject::ComponentTypeSetContext(type, context);
        dmGameObject::ComponentTypeSetPrio(type, dmGameObject::PRIORITY_GUI);
        dmGameObject::ComponentTypeSetHasUserData(type, true);
        // Tells the game-object side that this type does not read the transforms of its objects.
        dmGameObject::ComponentTypeSetReadsTransforms(type, false);
        dmGameObject::ComponentTypeSetNewWorldFn(type, CompGuiNewWorld);
        dmGameObject::ComponentTypeSetDeleteWorldFn(type, CompGuiDeleteWorld);
        dmGameObject::ComponentTypeSetCreateFn(type, CompGuiCreate);
        dmGameObject::ComponentTypeSetDestroyFn(type, CompGuiDestroy);
        dmGameObject::ComponentTypeSetInitFn(type, CompGuiInit);
        dmGameObject::ComponentTypeSetFinalFn(type, CompGuiFinal);
        dmGameObject::ComponentTypeSetAddToUpdateFn(type, CompGuiAddToUpdate);
        dmGameObject::ComponentTypeSetUpdateFn(type, CompGuiUpdate);
        dmGameObject::ComponentTypeSetRenderFn(type, CompGuiRender);
        dmGameObject::ComponentTypeSetOnMessageFn(type, CompGuiOnMessage);
        dmGameObject::ComponentTypeSetOnInputFn(type, CompGuiOnInput);
        dmGameObject::ComponentTypeSetOnReloadFn(type, CompGuiOnReload);
        dmGameObject::ComponentTypeSetGetPropertyFn(type, CompGuiGetProperty);
        dmGameObject::ComponentTypeSetSetPropertyFn(type, CompGuiSetProperty);
        dmGameObject::ComponentTypeSetChildIteratorFn(type, CompGuiIterChildren);
        dmGameObject::ComponentTypeSetPropertyIteratorFn(type, CompGuiIterProperties);
        dmGameObject::ComponentTypeSetGetFn(type, CompGuiGetComponent);

        // Comes last, because the node types are handed the context and need it fully filled in.
        InstantiateCompGuiNodeTypes(context, ctx);
        return dmGameObject::RESULT_OK;
    }

    static dmGameObject::Result CompGuiTypeDestroy(const dmGameObject::ComponentTypeCreateCtx* ctx, dmGameObject::ComponentType* type)
    {
        CompGuiContext* context = (CompGuiContext*)dmGameObject::ComponentTypeGetContext(type);
        // Set at the end of a successful creation, so null means there is nothing to undo.
        if (!context)
            return dmGameObject::RESULT_OK;
        // Undoes the creation in reverse: the node types were made last and still use the context,
        // so they go first.
        DestroyCompGuiNodeTypes(context, ctx);
        ClearCompGuiPropertyHooks();
        // The GUI context came from the registry and is not deleted here. Its pointers are cleared
        // so that it no longer calls into this component type.
        dmGui::SetContextCallbacks(context->m_GuiContext, 0, 0, 0, 0);
        delete context;
        return dmGameObject::RESULT_OK;
    }

    // Has static storage, so the address given to the registration stays valid for as long as the
    // program runs.
    static dmGameObject::ComponentTypeDescriptor g_GuiComponentTypeDescriptor;
}

// Just registers the descriptor under the name "guic" with its create and destroy functions. No
// engine context is touched here; that work waits until CompGuiTypeCreate is called.
void ComponentTypeGui()
{
    dmGameObject::RegisterComponentTypeDescriptor(&dmGameSystem::g_GuiComponentTypeDescriptor, "guic", dmGameSystem::CompGuiTypeCreate,
                                                  dmGameSystem::CompGuiTypeDestroy);
}
