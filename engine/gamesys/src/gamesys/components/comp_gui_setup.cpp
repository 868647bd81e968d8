// Scene set-up from a scene resource: fonts, effects, materials, textures,
// layers, layouts and nodes, parents, and the layout chosen by display
// profile at set-up, on window resize and on a script's request.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_gui_private.h"

#include <string.h>

#include "dlib/log.h"
#include "gamesys/resources/res_texture.h"
#include "gamesys/resources/res_textureset.h"
#include "render/display_profiles.h"

namespace dmGameSystem
{
    using namespace dmVMath;
    // Short name for the node description, which serves both the scene's own nodes and the nodes a
    // layout overrides.
    typedef dmGuiDDF::NodeDesc NodeDesc;

    // Longest accepted "texture/animation" text, without its terminator. The stack buffer in
    // SetNodeTextureFromDesc is one byte larger, so 511 characters fit and 512 are refused.
    static const size_t MAX_TEXTURE_NAME = 511;

    // One overload per DDF vector type; both copy the four components unchanged, so callers need
    // not care which type a field has.
    static Vector4 V4(const dmMath::Vector4& v) { return Vector4(v.m_X, v.m_Y, v.m_Z, v.m_W); }
    static Vector4 V4(const dmMath::Vector4One& v) { return Vector4(v.m_X, v.m_Y, v.m_Z, v.m_W); }

    // Name of a live node for log text. The node stores a hash, so the text comes from the reverse
    // hash table, and a zero id or a hash with no recorded text gives "unnamed".
    const char* NodeIdText(dmGui::HScene scene, dmGui::HNode node)
    {
        const HashValue64 id = dmGui::GetNodeId(scene, node);
        const char* text = id ? (const char*)dmHashReverse64(id, 0) : 0;
        return text ? text : "unnamed";
    }

    // The same fallback for a description, which holds its id as text: a null or empty id gives
    // "unnamed", so the result can go straight to a %s.
    static const char* DescIdText(const NodeDesc* desc)
    {
        return desc->m_Id && desc->m_Id[0] ? desc->m_Id : "unnamed";
    }

    // Splits "texture/animation" at the first slash, sets the texture and then starts the
    // animation. "atlas/idle" gives texture "atlas" and animation "idle"; "atlas" and "atlas/" set
    // the texture alone. Returns false after logging when the name is too long or the GUI refuses
    // either part.
    static bool SetNodeTextureFromDesc(dmGui::HScene scene, dmGui::HNode node, const NodeDesc* desc)
    {
        const char* texture = desc->m_Texture;
        if (!texture || !texture[0])
        {
            // No texture is written out as a value, not skipped, because a layout change runs this
            // on a node that may still hold the previous layout's texture.
            dmGui::SetNodeTexture(scene, node, dmGui::NODE_TEXTURE_TYPE_NONE, 0);
            return true;
        }
        const size_t length = strlen(texture);
        if (length > MAX_TEXTURE_NAME)
        {
            dmLogError("The texture/animation '%s' could not be set for '%s', name too long by %zu characters (max %zu).", texture,
                       DescIdText(desc), length - MAX_TEXTURE_NAME, MAX_TEXTURE_NAME + 1);
            return false;
        }
        char name[MAX_TEXTURE_NAME + 1];
        // The description must stay unmodified, so the split is done on a copy. The extra byte is
        // the terminator, which the length check above has left room for.
        memcpy(name, texture, length + 1);
        char* animation = strchr(name, '/');
        if (animation)
            *animation++ = 0;
        dmGui::Result r = dmGui::SetNodeTexture(scene, node, name);
        if (r != dmGui::RESULT_OK)
        {
            dmLogError("The texture '%s' could not be set for '%s', result: %d.", name, DescIdText(desc), (int)r);
            return false;
        }
        if (animation && animation[0])
        {
            // The texture has to be set first, since the animation is looked up by name on the
            // node as it now stands.
            r = dmGui::PlayNodeFlipbookAnim(scene, node, animation, 0.0f, 1.0f, 0, 0, 0);
            if (r != dmGui::RESULT_OK)
            {
                dmLogError("The texture animation '%s' in texture '%s' could not be set for '%s', result: %d.", animation, name,
                           DescIdText(desc), (int)r);
                return false;
            }
            // The frame count belongs to the animation just started, so this test can't move above
            // the play call. With a single frame there is nothing to advance, and the playback is
            // cancelled.
            if (dmGui::GetNodeAnimationFrameCount(scene, node) == 1)
                dmGui::CancelNodeFlipbookAnim(scene, node, true);
        }
        return true;
    }

    // Enumerated fields arrive as numbers from outside: each must name one of its values.
    static bool HasValidEnums(const NodeDesc* desc)
    {
        // One row per checked field: the name for the log, the raw value, and the verdict worked
        // out while the table is built.
        struct Field
        {
            const char* m_Name;
            int32_t     m_Value;
            bool        m_Valid;
        };
        // Accepts 0 to max inclusive, which suits enumerations whose values run without gaps from
        // zero. A negative number is refused too.
        auto upto = [](int32_t value, int32_t max) { return value >= 0 && value <= max; };
        // SetNode casts these numbers straight to GUI core enumerations, so a new cast there needs
        // a row here. Clipping mode is compared with its two accepted values instead of a range.
        // The pie bounds are checked for other node types as well, so a bad value there refuses a
        // box too.
        const Field fields[] = {
            {"blend mode", desc->m_BlendMode, upto(desc->m_BlendMode, NodeDesc::BLEND_MODE_SCREEN)},
            {"pivot", desc->m_Pivot, upto(desc->m_Pivot, NodeDesc::PIVOT_NW)},
            {"x anchor", desc->m_Xanchor, upto(desc->m_Xanchor, NodeDesc::XANCHOR_RIGHT)},
            {"y anchor", desc->m_Yanchor, upto(desc->m_Yanchor, NodeDesc::YANCHOR_BOTTOM)},
            {"adjust mode", desc->m_AdjustMode, upto(desc->m_AdjustMode, NodeDesc::ADJUST_MODE_STRETCH)},
            {"clipping mode", desc->m_ClippingMode,
             desc->m_ClippingMode == NodeDesc::CLIPPING_MODE_NONE || desc->m_ClippingMode == NodeDesc::CLIPPING_MODE_STENCIL},
            {"size mode", desc->m_SizeMode, upto(desc->m_SizeMode, NodeDesc::SIZE_MODE_AUTO)},
            {"pie bounds", desc->m_OuterBounds, upto(desc->m_OuterBounds, NodeDesc::PIEBOUNDS_ELLIPSE)},
        };
        // Stops at the first bad field, so a node with several is logged for one of them at a
        // time.
        for (const Field& f : fields)
        {
            if (!f.m_Valid)
            {
                dmLogError("The node '%s' has an invalid %s: %d.", DescIdText(desc), f.m_Name, (int)f.m_Value);
                return false;
            }
        }
        return true;
    }

    // A pie's perimeter vertices held to what gui.set_perimeter_vertices takes.
    static uint32_t PerimeterVertices(const NodeDesc* desc)
    {
        // Widened to 64 bits so that the comparisons with both limits, and the value in the
        // warning, keep the number as it was written. A count below the minimum becomes the
        // minimum, one above the maximum becomes the maximum.
        const int64_t v = desc->m_PerimeterVertices;
        const int64_t held = v < dmGui::MIN_PERIMETER_VERTICES ? dmGui::MIN_PERIMETER_VERTICES
                           : (v > dmGui::MAX_PERIMETER_VERTICES ? dmGui::MAX_PERIMETER_VERTICES : v);
        if (held != v)
            dmLogWarning("The pie node '%s' has %lld perimeter vertices; %lld are used.", DescIdText(desc), (long long)v, (long long)held);
        return (uint32_t)held;
    }

    // Writes a whole description onto a node. It serves both fresh nodes from CreateNodes and live
    // ones from SetNodeCallback, so an absent style, texture, layer or material is written as
    // "none" to clear what an earlier description left. Returns false for a bad enumeration, a
    // texture that could not be set, or a template node.
    static bool SetNode(GuiComponent* c, dmGui::HScene scene, dmGui::HNode node, const NodeDesc* desc)
    {
        // Comes before the first setter, so a description with a bad enumeration leaves the node's
        // built-in properties as they were.
        if (!HasValidEnums(desc))
            return false;
        bool result = true;
        dmGui::SetNodeTextStyle(scene, node, desc->m_Style && desc->m_Style[0] ? dmHashString64(desc->m_Style) : 0);
        dmGui::SetNodePosition(scene, node, Point3(desc->m_Position.m_X, desc->m_Position.m_Y, desc->m_Position.m_Z));
        dmGui::SetNodeProperty(scene, node, dmGui::PROPERTY_EULER, V4(desc->m_Rotation));
        dmGui::SetNodeProperty(scene, node, dmGui::PROPERTY_SCALE, V4(desc->m_Scale));
        // Alpha is a field of its own in the description; the fourth component of the colour
        // vector is not read. Outline and shadow below are put together the same way.
        dmGui::SetNodeProperty(scene, node, dmGui::PROPERTY_COLOR,
                               Vector4(desc->m_Color.m_X, desc->m_Color.m_Y, desc->m_Color.m_Z, desc->m_Alpha));
        dmGui::SetNodeProperty(scene, node, dmGui::PROPERTY_SIZE, V4(desc->m_Size));
        dmGui::SetNodeProperty(scene, node, dmGui::PROPERTY_OUTLINE,
                               Vector4(desc->m_Outline.m_X, desc->m_Outline.m_Y, desc->m_Outline.m_Z, desc->m_OutlineAlpha));
        dmGui::SetNodeProperty(scene, node, dmGui::PROPERTY_SHADOW,
                               Vector4(desc->m_Shadow.m_X, desc->m_Shadow.m_Y, desc->m_Shadow.m_Z, desc->m_ShadowAlpha));
        dmGui::SetNodeProperty(scene, node, dmGui::PROPERTY_SLICE9, V4(desc->m_Slice9));
        dmGui::SetNodeSizeMode(scene, node, (dmGui::SizeMode)desc->m_SizeMode);
        // The failure is remembered and the remaining setters still run, so the node is otherwise
        // complete; the caller learns of it from the return value.
        if (!SetNodeTextureFromDesc(scene, node, desc))
            result = false;
        if (desc->m_Layer && desc->m_Layer[0])
        {
            dmGui::Result r = dmGui::SetNodeLayer(scene, node, desc->m_Layer);
            if (r != dmGui::RESULT_OK)
            {
                // Milder than a texture failure: the node falls back to no layer and the result
                // stays true, so set-up goes on.
                dmLogError("The layer '%s' could not be set for the '%s', result: %d.", desc->m_Layer, DescIdText(desc), (int)r);
                dmGui::SetNodeLayer(scene, node, (HashValue64)0);
            }
        }
        else
        {
            dmGui::SetNodeLayer(scene, node, (HashValue64)0);
        }
        // The description has an additive-alpha mode that is mapped to the core's plain additive
        // one. The other modes are cast by number, which relies on both enumerations giving them
        // equal values.
        const dmGui::BlendMode blend = desc->m_BlendMode == NodeDesc::BLEND_MODE_ADD_ALPHA ? dmGui::BLEND_MODE_ADD
                                                                                          : (dmGui::BlendMode)desc->m_BlendMode;
        dmGui::SetNodeBlendMode(scene, node, blend);
        dmGui::SetNodePivot(scene, node, (dmGui::Pivot)desc->m_Pivot);
        dmGui::SetNodeXAnchor(scene, node, (dmGui::XAnchor)desc->m_Xanchor);
        dmGui::SetNodeYAnchor(scene, node, (dmGui::YAnchor)desc->m_Yanchor);
        dmGui::SetNodeAdjustMode(scene, node, (dmGui::AdjustMode)desc->m_AdjustMode);
        dmGui::SetNodeInheritAlpha(scene, node, desc->m_InheritAlpha);
        dmGui::SetNodeClippingMode(scene, node, (dmGui::ClippingMode)desc->m_ClippingMode);
        dmGui::SetNodeClippingVisible(scene, node, desc->m_ClippingVisible);
        dmGui::SetNodeClippingInverted(scene, node, desc->m_ClippingInverted);
        if (desc->m_SpineNodeChild)
            dmGui::SetNodeIsBone(scene, node, true);
        dmGui::SetNodeEnabled(scene, node, desc->m_Enabled);
        dmGui::SetNodeVisible(scene, node, desc->m_Visible);
        dmGui::SetNodeMaterial(scene, node, desc->m_Material && desc->m_Material[0] ? dmHashString64(desc->m_Material) : 0);

        // Fields that belong to one node type. A box has none and takes the default branch.
        switch (desc->m_Type)
        {
        case NodeDesc::TYPE_TEXT:
            // Null text and font are turned into empty strings before the calls.
            dmGui::SetNodeText(scene, node, desc->m_Text ? desc->m_Text : "");
            dmGui::SetNodeFont(scene, node, desc->m_Font ? desc->m_Font : "");
            dmGui::SetNodeLineBreak(scene, node, desc->m_LineBreak);
            dmGui::SetNodeTextLeading(scene, node, desc->m_TextLeading);
            dmGui::SetNodeTextTracking(scene, node, desc->m_TextTracking);
            break;
        case NodeDesc::TYPE_PIE:
            dmGui::SetNodePerimeterVertices(scene, node, PerimeterVertices(desc));
            dmGui::SetNodeInnerRadius(scene, node, desc->m_InnerRadius);
            dmGui::SetNodeOuterBounds(scene, node, (dmGui::PieBounds)desc->m_OuterBounds);
            dmGui::SetNodePieFillAngle(scene, node, desc->m_PieFillAngle);
            break;
        // IsKnownNodeType lets the template type through, so this is where such a node is refused:
        // the false result makes CreateNodes stop and the set-up fail.
        case NodeDesc::TYPE_TEMPLATE:
            dmLogError("Template nodes are not supported in run-time '%s', result: %d.", DescIdText(desc), (int)dmGui::RESULT_INVAL_ERROR);
            result = false;
            break;
        case NodeDesc::TYPE_PARTICLEFX:
            dmGui::SetNodeParticlefx(scene, node, dmHashString64(desc->m_Particlefx ? desc->m_Particlefx : ""));
            break;
        case NodeDesc::TYPE_CUSTOM:
            // The component goes along with the node here, unlike in the other branches, because
            // custom nodes are handled outside this function.
            SetCustomNodeDesc(c, scene, node, desc);
            break;
        default:
            break;
        }
        // Has to stay last: the reset point records the node's current state, so a property set
        // after it would not be part of what a reset brings back.
        dmGui::SetNodeResetPoint(scene, node);
        return result;
    }

    // A template because the vector and quaternion messages are separate types that share the
    // names of their first three members. The caller writes a fourth component itself.
    template <typename V> static void CopyXyz(const V& v, float* out)
    {
        out[0] = v.m_X;
        out[1] = v.m_Y;
        out[2] = v.m_Z;
    }

    // A description's property as the GUI core keeps it; false for a type the GUI refuses.
    static bool ToCustomProperty(const dmGuiDDF::PropertyDesc& p, dmGui::CustomProperty* out)
    {
        typedef dmGuiDDF::PropertyDesc P;
        // Clears the members that the property's type does not use, so the result holds no
        // leftover stack bytes.
        memset(out, 0, sizeof(*out));
        // A stored hash wins; a zero one means the key is hashed here from the text id, with a
        // null id treated as empty text.
        out->m_Key = p.m_IdHash ? p.m_IdHash : dmHashString64(p.m_Id ? p.m_Id : "");
        out->m_Type = (dmGui::CustomPropertyType)p.m_Type;
        switch (p.m_Type)
        {
        case P::PROPERTY_TYPE_NUMBER:  out->m_Number = p.m_Number; return true;
        case P::PROPERTY_TYPE_BOOLEAN: out->m_Boolean = p.m_Boolean; return true;
        case P::PROPERTY_TYPE_HASH:    out->m_Hash = p.m_Hash; return true;
        // Takes the pointer and not the characters, so the text still belongs to the description,
        // which must stay loaded while the property is in use.
        case P::PROPERTY_TYPE_STRING:  out->m_String = p.m_String; return true;
        case P::PROPERTY_TYPE_VECTOR3:
            CopyXyz(p.m_Vector3, out->m_Vector);
            return true;
        case P::PROPERTY_TYPE_VECTOR4:
            CopyXyz(p.m_Vector4, out->m_Vector);
            out->m_Vector[3] = p.m_Vector4.m_W;
            return true;
        case P::PROPERTY_TYPE_QUAT:
            CopyXyz(p.m_Quat, out->m_Vector);
            out->m_Vector[3] = p.m_Quat.m_W;
            return true;
        // The key and type are already filled in at this point, so a caller must go by the return
        // value and not by the contents of the output.
        default:
            return false;
        }
    }

    // The description's custom properties replace the node's (none: an empty set).
    static bool SetCustomProperties(dmGui::HScene scene, dmGui::HNode node, const NodeDesc* desc)
    {
        const uint32_t count = desc->m_CustomProperties.m_ArrayCount;
        dmArray<dmGui::CustomProperty> properties;
        // dmArray does not grow by itself: capacity comes before size, and the loop then fills the
        // elements by index.
        properties.SetCapacity(count);
        properties.SetSize(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            // One bad property gives up the whole set before the node is touched, so the node
            // keeps the properties it had.
            if (!ToCustomProperty(desc->m_CustomProperties.m_Data[i], &properties[i]))
            {
                dmLogError("The custom property for '%s' has an invalid type: %d.", DescIdText(desc),
                           (int)desc->m_CustomProperties.m_Data[i].m_Type);
                return false;
            }
        }
        // The array is local and is freed on return; it is valid for the length of this call.
        if (dmGui::SetNodeCustomProperties(scene, node, properties.Begin(), count) != dmGui::RESULT_OK)
        {
            dmLogError("The custom properties could not be set for '%s'.", DescIdText(desc));
            return false;
        }
        return true;
    }

    // The default description of a node: from the layout table, else by id among the scene's nodes.
    static const NodeDesc* DefaultNodeDesc(GuiComponent* c, dmGui::HScene scene, dmGui::HNode node)
    {
        const HashValue64 id = dmGui::GetNodeId(scene, node);
        // CreateNodes fills the table when the scene has layouts. For an id that is not in it, the
        // search below hashes the scene's node ids one after another and takes the first match.
        if (const dmGuiDDF::NodeDesc* const* def = c->m_NodeDescs.Get(id))
            return *def;
        const dmGuiDDF::SceneDesc* sd = c->m_Resource->m_SceneDesc;
        for (uint32_t i = 0; i < sd->m_Nodes.m_ArrayCount; ++i)
        {
            const char* text = sd->m_Nodes.m_Data[i].m_Id;
            if (dmHashString64(text ? text : "") == id)
                return &sd->m_Nodes.m_Data[i];
        }
        // Null is an ordinary answer, for instance for a node that a script made under an id of
        // its own; SetNodeCallback handles it.
        return 0;
    }

    // Handed to SetLayout to put a layout's description on a node. It has no way to report
    // failure, so the results of both calls below are dropped and the log is the one trace of an
    // error.
    static void SetNodeCallback(dmGui::HScene scene, dmGui::HNode node, const void* description)
    {
        // Relies on the scene's user data being its GuiComponent, which must be in place before a
        // layout is applied.
        GuiComponent* c = (GuiComponent*)dmGui::GetSceneUserData(scene);
        const NodeDesc* desc = (const NodeDesc*)description;
        // Without a description the node stays as it is.
        if (!desc)
            return;
        const NodeDesc* props = desc;
        // A layout's description without custom properties takes those of the node's default
        // description, so changing layout does not empty them. If no default is found, its own
        // empty set is applied.
        if (!desc->m_CustomProperties.m_ArrayCount)
        {
            const NodeDesc* def = DefaultNodeDesc(c, scene, node);
            props = def ? def : desc;
        }
        // Same order as in CreateNodes: properties first, so they are applied even if SetNode then
        // turns the description down for a bad enumeration.
        SetCustomProperties(scene, node, props);
        SetNode(c, scene, node, desc);
    }

    // Run before NewNode so that an unknown number is not cast to a node type. The range test
    // takes the types from box to template; particle effects and custom nodes lie outside it and
    // are named separately.
    static bool IsKnownNodeType(int32_t type)
    {
        return (type >= NodeDesc::TYPE_BOX && type <= NodeDesc::TYPE_TEMPLATE) || type == NodeDesc::TYPE_PARTICLEFX ||
               type == NodeDesc::TYPE_CUSTOM;
    }

    // The GUI scene keeps the profiles as an opaque pointer. It can be null, and the callers here
    // check for that before using it.
    static dmRender::HDisplayProfiles Profiles(dmGui::HScene scene)
    {
        return (dmRender::HDisplayProfiles)dmGui::GetDisplayProfiles(scene);
    }

    // Ids of layouts 0..count-1; false when a lookup failed.
    static void CollectLayoutIds(dmGui::HScene scene, uint32_t count, dmArray<HashValue64>& ids)
    {
        // Room for the full count is reserved up front because Push does not enlarge the array.
        ids.SetCapacity(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            HashValue64 id = 0;
            dmGui::Result r = dmGui::GetLayoutId(scene, (uint16_t)i, id);
            if (r != dmGui::RESULT_OK)
            {
                dmLogError("GetLayoutId failed(%d). Index out of range", (int)r);
                // Keeps the ids gathered so far, so the caller works with a shorter list instead
                // of failing.
                break;
            }
            ids.Push(id);
        }
    }

    // Shared by set-up, window resize and scripts. When there are no profiles, or none with this
    // id, the scene keeps its resolution and the layout is still applied.
    static void ApplyLayout(dmGui::HScene scene, HashValue64 id, dmRender::HDisplayProfiles profiles)
    {
        dmRender::DisplayProfileDesc desc;
        if (profiles && dmRender::GetDisplayProfileDesc(profiles, id, desc) == dmRender::RESULT_OK)
            dmGui::SetSceneResolution(scene, desc.m_Width, desc.m_Height);
        dmGui::SetLayout(scene, id, SetNodeCallback);
    }

    // Tells the scene's script that the layout changed, giving the new and the previous id. The
    // message is dispatched at once, not posted to a queue, so the script's handler runs before
    // this returns.
    static dmGui::Result SendLayoutChanged(dmGui::HScene scene, HashValue64 id, HashValue64 previous)
    {
        dmGuiDDF::LayoutChanged payload;
        payload.m_Id = id;
        payload.m_PreviousId = previous;
        // Header and payload share one stack block, as the message's data follows directly after
        // its header. The alignment makes it valid to treat the bytes as a Message.
        alignas(16) uint8_t buffer[sizeof(dmMessage::Message) + sizeof(payload)];
        dmMessage::Message* m = (dmMessage::Message*)buffer;
        // Clears the header alone; the payload bytes behind it are overwritten in full by the copy
        // below.
        memset(m, 0, sizeof(dmMessage::Message));
        m->m_Id = dmGuiDDF::LayoutChanged::m_DDFDescriptor->m_NameHash;
        m->m_Descriptor = (uintptr_t)dmGuiDDF::LayoutChanged::m_DDFDescriptor;
        m->m_DataSize = sizeof(payload);
        memcpy(m->m_Data, &payload, sizeof(payload));
        return dmGui::DispatchMessage(scene, m);
    }

    // The scene's fonts, particle effects and materials, by their names.
    static bool AddSceneResources(dmGui::HScene scene, GuiSceneResource* resource)
    {
        const dmGuiDDF::SceneDesc* sd = resource->m_SceneDesc;
        for (uint32_t i = 0; i < sd->m_Fonts.m_ArrayCount; ++i)
        {
            const char* name = sd->m_Fonts.m_Data[i].m_Name;
            // The resource's arrays run parallel to the scene description's: entry i of the font
            // maps and of their paths belongs to font i. Particle effects and materials below are
            // paired the same way.
            dmGui::Result r = dmGui::AddFont(scene, dmHashString64(name), resource->m_FontMaps[i], resource->m_FontMapPaths[i]);
            if (r != dmGui::RESULT_OK)
            {
                dmLogError("Unable to add font '%s' to scene (%d)", name, (int)r);
                return false;
            }
        }
        for (uint32_t i = 0; i < sd->m_Particlefxs.m_ArrayCount; ++i)
        {
            const char* name = sd->m_Particlefxs.m_Data[i].m_Name;
            dmGui::Result r = dmGui::AddParticlefx(scene, name, resource->m_ParticlePrototypes[i]);
            if (r != dmGui::RESULT_OK)
            {
                dmLogError("Unable to add particlefx '%s' to GUI scene (%d)", name, (int)r);
                return false;
            }
        }
        for (uint32_t i = 0; i < sd->m_Materials.m_ArrayCount; ++i)
        {
            const char* name = sd->m_Materials.m_Data[i].m_Name;
            dmGui::Result r = dmGui::AddMaterial(scene, dmHashString64(name), resource->m_Materials[i]);
            if (r != dmGui::RESULT_OK)
            {
                dmLogError("Unable to add material '%s' to GUI scene (%d)", name, (int)r);
                return false;
            }
        }
        // Waits until the materials have all been added, so that the whole set is there to assign
        // from.
        dmGui::AssignMaterials(scene);
        return true;
    }

    // The scene's textures and texture sets, at their images' original sizes.
    static bool AddSceneTextures(GuiComponent* c, dmGui::HScene scene, GuiSceneResource* resource)
    {
        const dmGuiDDF::SceneDesc* sd = resource->m_SceneDesc;
        for (uint32_t i = 0; i < sd->m_Textures.m_ArrayCount; ++i)
        {
            dmGraphics::HContext graphics = dmRender::GetGraphicsContext(c->m_World->m_Context->m_RenderContext);
            const char* name = sd->m_Textures.m_Data[i].m_Name;
            const GuiSceneTextureSetResource& t = resource->m_GuiTextureSets[i];
            // The flag tells which type the untyped resource pointer really has. A texture set
            // reaches its graphics texture through its texture resource, one step further than a
            // plain texture does.
            dmGraphics::HTexture texture = t.m_IsTextureSet ? ((TextureSetResource*)t.m_Resource)->m_Texture->m_Texture
                                                            : ((TextureResource*)t.m_Resource)->m_Texture;
            dmGui::Result r = dmGui::AddTexture(scene, dmHashString64(name), t.m_Resource,
                                                t.m_IsTextureSet ? dmGui::NODE_TEXTURE_TYPE_TEXTURE_SET : dmGui::NODE_TEXTURE_TYPE_TEXTURE,
                                                dmGraphics::GetOriginalTextureWidth(graphics, texture),
                                                dmGraphics::GetOriginalTextureHeight(graphics, texture));
            if (r != dmGui::RESULT_OK)
            {
                dmLogError("Unable to add texture '%s' to scene (%d)", name, (int)r);
                return false;
            }
        }
        return true;
    }

    // The layers, then the layouts with room for each node's layout descriptions.
    static bool AddLayersAndLayouts(GuiComponent* c, dmGui::HScene scene, const dmGuiDDF::SceneDesc* sd)
    {
        // Layers must exist before CreateNodes runs, because SetNode assigns them by name and
        // would otherwise log an error and leave the node without a layer.
        for (uint32_t i = 0; i < sd->m_Layers.m_ArrayCount; ++i)
        {
            const char* name = sd->m_Layers.m_Data[i].m_Name;
            dmGui::Result r = dmGui::AddLayer(scene, name);
            if (r != dmGui::RESULT_OK)
            {
                dmLogError("Unable to add layer '%s' to scene (%d)", name, (int)r);
                return false;
            }
        }

        const uint32_t node_count = sd->m_Nodes.m_ArrayCount;
        const uint32_t layout_count = sd->m_Layouts.m_ArrayCount;
        const bool has_layouts = layout_count > 0;
        // Cleared even for a scene without layouts: the entries point into a scene description,
        // and those of an earlier set-up must not be found by DefaultNodeDesc.
        c->m_NodeDescs.Clear();
        if (has_layouts)
        {
            // A scene set up again keeps the table of its larger first set-up.
            const uint32_t capacity = node_count > 0 ? node_count : 1;
            // The first argument is the number of buckets, about two thirds of the entries: 9
            // nodes give 6 buckets. One node would give 0 by integer division, so it is raised to
            // 1.
            if (capacity > c->m_NodeDescs.Capacity())
                c->m_NodeDescs.SetCapacity(capacity * 2 / 3 > 0 ? capacity * 2 / 3 : 1, capacity);
            // Storage for the layouts is sized here, so this comes before the first AddLayout and
            // before any SetNodeLayoutDesc.
            dmGui::AllocateLayouts(scene, node_count, layout_count);
            for (uint32_t i = 0; i < layout_count; ++i)
            {
                const char* name = sd->m_Layouts.m_Data[i].m_Name;
                dmGui::Result r = dmGui::AddLayout(scene, name);
                if (r != dmGui::RESULT_OK)
                {
                    dmLogError("Unable to add layout '%s' to scene (%d)", name, (int)r);
                    return false;
                }
            }
        }

        return true;
    }

    // A node for each description; false when the scene cannot be set up,
    // *all_made false when the pool ran out.
    static bool CreateNodes(GuiComponent* c, dmGui::HScene scene, const dmGuiDDF::SceneDesc* sd, bool* all_made)
    {
        const uint32_t node_count = sd->m_Nodes.m_ArrayCount;
        const uint32_t layout_count = sd->m_Layouts.m_ArrayCount;
        const bool has_layouts = layout_count > 0;
        // The caller passes this in as true; it is cleared here but not set.
        bool& result = *all_made;
        for (uint32_t i = 0; i < node_count; ++i)
        {
            const NodeDesc* desc = &sd->m_Nodes.m_Data[i];
            if (!IsKnownNodeType(desc->m_Type))
            {
                dmLogError("Unknown gui node type: %d", (int)desc->m_Type);
                return false;
            }
            dmGui::HNode node = dmGui::NewNode(scene, Point3(desc->m_Position.m_X, desc->m_Position.m_Y, desc->m_Position.m_Z),
                                               Vector3(desc->m_Size.m_X, desc->m_Size.m_Y, desc->m_Size.m_Z), (dmGui::NodeType)desc->m_Type,
                                               desc->m_CustomType);
            if (!node)
            {
                // Running out of nodes does not end the loop: later descriptions are still checked
                // and tried, and the caller sees the shortage through the flag.
                result = false;
                continue;
            }
            if (desc->m_Id && desc->m_Id[0])
            {
                // A node without an id is still made, but parents and layouts find nodes by id and
                // so cannot reach it.
                dmGui::SetNodeId(scene, node, desc->m_Id);
                // Stores a pointer into the scene description, so the resource must outlive the
                // table. An id that occurs twice keeps its last description.
                if (has_layouts)
                    c->m_NodeDescs.Put(dmHashString64(desc->m_Id), desc);
            }
            if (!SetCustomProperties(scene, node, desc) || !SetNode(c, scene, node, desc))
                return false;
            // Registers the default description for the whole index range, 0 being the default
            // layout. With two layouts that is 0 to 2, and SetLayoutNodeDescs later replaces the
            // entries a layout overrides.
            if (has_layouts)
                dmGui::SetNodeLayoutDesc(scene, node, desc, 0, (uint16_t)layout_count);
        }
        return true;
    }

    // False when a node's parent is not in the scene.
    static bool ParentNodes(dmGui::HScene scene, const dmGuiDDF::SceneDesc* sd)
    {
        const uint32_t node_count = sd->m_Nodes.m_ArrayCount;
        bool result = true;
        for (uint32_t i = 0; i < node_count; ++i)
        {
            const NodeDesc* desc = &sd->m_Nodes.m_Data[i];
            if (!desc->m_Parent || !desc->m_Parent[0])
                continue;
            dmGui::HNode node = dmGui::GetNodeById(scene, desc->m_Id ? desc->m_Id : "");
            dmGui::HNode parent = dmGui::GetNodeById(scene, desc->m_Parent);
            if (!parent)
            {
                dmLogError("The parent '%s' could not be found in the scene.", desc->m_Parent);
                // The child stays without a parent and the loop goes on, so one run logs all the
                // missing parents.
                result = false;
                continue;
            }
            if (node)
                dmGui::SetNodeParent(scene, node, parent, false);
        }
        return result;
    }

    // Each layout's own descriptions of the nodes it changes.
    static void SetLayoutNodeDescs(dmGui::HScene scene, const dmGuiDDF::SceneDesc* sd)
    {
        const uint32_t layout_count = sd->m_Layouts.m_ArrayCount;
        for (uint32_t l = 0; l < layout_count; ++l)
        {
            const dmGuiDDF::LayoutDesc& layout = sd->m_Layouts.m_Data[l];
            // Indices are looked up by the hash of the layout's name, since index 0 is the default
            // layout and the position in this list is therefore not the index.
            const uint16_t index = dmGui::GetLayoutIndex(scene, dmHashString64(layout.m_Name));
            for (uint32_t i = 0; i < layout.m_Nodes.m_ArrayCount; ++i)
            {
                const NodeDesc* desc = &layout.m_Nodes.m_Data[i];
                dmGui::HNode node = dmGui::GetNodeById(scene, desc->m_Id ? desc->m_Id : "");
                if (!node)
                {
                    dmLogError("The default node for '%s' could not be found in the scene.", DescIdText(desc));
                    // A layout can change a node but not add one. An unknown id is logged and
                    // skipped, and does not make the set-up fail.
                    continue;
                }
                // First and last index are equal, so this replaces one entry of the range that
                // CreateNodes filled; the other layouts keep the default description.
                dmGui::SetNodeLayoutDesc(scene, node, desc, index, index);
            }
        }
    }

    // With automatic layout selection, the layout that best fits the screen.
    static void SelectFirstLayout(dmGui::HScene scene, uint32_t layout_count)
    {
        dmRender::HDisplayProfiles profiles = Profiles(scene);
        if (profiles && dmRender::GetAutoLayoutSelection(profiles))
        {
            dmArray<HashValue64> ids;
            // One more than the scene lists, to include the default layout at index 0: two named
            // layouts give three candidates.
            CollectLayoutIds(scene, layout_count + 1, ids);
            uint32_t width = 0, height = 0;
            dmGui::GetPhysicalResolution(scene, width, height);
            const HashValue64 id = dmRender::GetOptimalDisplayProfile(profiles, width, height, 0, &ids);
            // The nodes already carry their default descriptions, so the default layout, or no
            // match, needs no work. Otherwise the layout is applied without a message to the
            // script, unlike on a resize.
            if (id != dmGui::DEFAULT_LAYOUT && id != 0)
                ApplyLayout(scene, id, profiles);
        }
    }

    // Builds the scene in an order its steps depend on: resources, textures and layers come before
    // the nodes that name them, nodes before their parents, and layout descriptions before a
    // layout is chosen. A false return can leave a partly built scene, since nothing is undone
    // here.
    bool SetupGuiScene(GuiWorld*, GuiComponent* c, dmGui::HScene scene, GuiSceneResource* resource)
    {
        const dmGuiDDF::SceneDesc* sd = resource->m_SceneDesc;
        dmGui::SetSceneScript(scene, resource->m_Script);
        // Checked before the cast below, for the same reason as the node enumerations.
        if (sd->m_AdjustReference < 0 || sd->m_AdjustReference > dmGuiDDF::SceneDesc::ADJUST_REFERENCE_DISABLED)
        {
            dmLogError("The gui scene '%s' has an invalid adjust reference: %d.", resource->m_Path, (int)sd->m_AdjustReference);
            return false;
        }
        dmGui::SetSceneAdjustReference(scene, (dmGui::AdjustReference)sd->m_AdjustReference);
        if (!AddSceneResources(scene, resource) || !AddSceneTextures(c, scene, resource) || !AddLayersAndLayouts(c, scene, sd))
            return false;
        bool result = true;
        if (!CreateNodes(c, scene, sd, &result))
            return false;
        // Parents are skipped when the pool ran out, as a missing node would then be logged as a
        // missing parent. The result stays false, but the layouts are still set up.
        if (result)
            result = ParentNodes(scene, sd);
        if (sd->m_Layouts.m_ArrayCount == 0)
            return result;
        SetLayoutNodeDescs(scene, sd);
        SelectFirstLayout(scene, sd->m_Layouts.m_ArrayCount);
        return result;
    }

    // Does something when automatic selection is on; otherwise the layout stays as it was set.
    void OnWindowResizeCallback(dmGui::HScene scene, uint32_t width, uint32_t height)
    {
        dmRender::HDisplayProfiles profiles = Profiles(scene);
        if (!profiles || !dmRender::GetAutoLayoutSelection(profiles))
            return;
        dmArray<HashValue64> ids;
        CollectLayoutIds(scene, dmGui::GetLayoutCount(scene), ids);
        HashValue64 id = dmRender::GetOptimalDisplayProfile(profiles, width, height, dmGui::GetDisplayDpi(scene), &ids);
        // Zero means that no profile matched, and the default layout is used instead, so a window
        // that leaves every profile's range returns to it.
        if (id == 0)
            id = dmGui::DEFAULT_LAYOUT;
        // Read before the change, because it is needed afterwards as the previous id in the
        // message. If the best layout is already in place, nothing is reapplied and the script
        // hears nothing, which keeps a drag of the window edge quiet.
        const HashValue64 current = dmGui::GetLayout(scene);
        if (id == current)
            return;
        ApplyLayout(scene, id, profiles);
        SendLayoutChanged(scene, id, current);
    }

    // Works without automatic selection and without display profiles. Asking for the current
    // layout does nothing and sends no message.
    void ApplyLayoutFromScript(dmGui::HScene scene, HashValue64 id)
    {
        const HashValue64 current = dmGui::GetLayout(scene);
        if (id == current)
            return;
        dmArray<HashValue64> ids;
        CollectLayoutIds(scene, dmGui::GetLayoutCount(scene), ids);
        // The id comes from a script, so it must be among the scene's layouts before it is
        // applied. An unknown one is logged and the current layout stays.
        for (uint32_t i = 0; i < ids.Size(); ++i)
        {
            if (ids[i] == id)
            {
                ApplyLayout(scene, id, Profiles(scene));
                SendLayoutChanged(scene, id, current);
                return;
            }
        }
        dmLogError("Attempting to apply non-existent layout '%s'", dmHashReverseSafe64(id));
    }

    // Size of the display profile with this id. Both outputs are written on success alone, so
    // after a false return the caller's variables hold what they held before.
    bool GetDisplayProfileDescForGui(dmGui::HScene scene, HashValue64 id, uint32_t* width, uint32_t* height)
    {
        dmRender::HDisplayProfiles profiles = Profiles(scene);
        dmRender::DisplayProfileDesc desc;
        if (!profiles || dmRender::GetDisplayProfileDesc(profiles, id, desc) != dmRender::RESULT_OK)
            return false;
        *width = desc.m_Width;
        *height = desc.m_Height;
        return true;
    }
}
