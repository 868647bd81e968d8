// GUI node drawing: the ordered entries of each scene are cut into runs of
// nodes that share one draw; box, nine-slice, pie and custom nodes write
// their vertices into one array per world (one upload per frame), text
// nodes go to the font renderer.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_gui_private.h"

#include <math.h>
#include <string.h>

#include "dlib/log.h"
#include "dlib/transform.h"
#include "dlib/trig_lookup.h"
#include "gamesys/comp_private.h"
#include "gamesys/resources/res_font.h"
#include "gamesys/resources/res_material.h"
#include "gamesys/resources/res_texture.h"
#include "gamesys/resources/res_textureset.h"
#include "gamesys/texture_set_ddf.h"
#include "render/font_renderer.h"

namespace dmGameSystem
{
    using namespace dmVMath;

    // Carried through dmGui::RenderScene to RenderNodes as its untyped context. One instance
    // serves all scenes of a world, with the material replaced for each component.
    struct RenderGuiContext
    {
        dmRender::HRenderContext m_RenderContext;
        MaterialResource*        m_Material;
        GuiWorld*                m_World;
        // Shared by text and render objects, so that both sort in node order. It starts at 0 for
        // the world and runs on from scene to scene. It fills the low 13 bits of the order key and
        // must therefore stay below 8192.
        uint32_t                 m_NextRenderOrder;
        // True until the scene's first draw with a stencil scope, which clears the stencil buffer.
        bool                     m_FirstStencil;
    };

    // Everything that must match for neighbouring nodes to share one draw. Nodes are compared only
    // with the one before them, so equal nodes with a different one in between stay apart, which
    // keeps the drawing order intact.
    struct RunKey
    {
        uint32_t                   m_Type;
        uint32_t                   m_CustomType;
        uint32_t                   m_BlendMode;
        dmGraphics::HTexture       m_Texture;
        void*                      m_Material;
        void*                      m_FontMap;
        // Compared by address: two scopes with equal values still split the run.
        const dmGui::StencilScope* m_Scope;
        // Compared in place of the constants themselves; the run then uses the constants of its
        // first node.
        uint32_t                   m_ConstantsHash;
        uint32_t                   m_EmitterState;
        bool m_Emitterless;

        bool operator==(const RunKey& o) const
        {
            return m_Type == o.m_Type && m_CustomType == o.m_CustomType && m_BlendMode == o.m_BlendMode && m_Texture == o.m_Texture &&
                   m_Material == o.m_Material && m_FontMap == o.m_FontMap && m_Scope == o.m_Scope && m_ConstantsHash == o.m_ConstantsHash &&
                   m_EmitterState == o.m_EmitterState && m_Emitterless == o.m_Emitterless;
        }
    };

    // Unwraps the resource behind the node's texture. A missing texture, another texture type or a
    // resource with a null handle all give the white texture, which WriteBox also uses as its sign
    // to draw a plain quad.
    dmGraphics::HTexture GetNodeGraphicsTexture(GuiWorld* world, dmGui::HScene scene, dmGui::HNode node)
    {
        dmGui::NodeTextureType type = dmGui::NODE_TEXTURE_TYPE_NONE;
        void* texture = dmGui::GetNodeTexture(scene, node, &type);
        dmGraphics::HTexture handle = 0;
        if (texture && type == dmGui::NODE_TEXTURE_TYPE_TEXTURE_SET)
            handle = ((TextureSetResource*)texture)->m_Texture->m_Texture;
        else if (texture && type == dmGui::NODE_TEXTURE_TYPE_TEXTURE)
            handle = ((TextureResource*)texture)->m_Texture;
        return handle ? handle : world->m_WhiteTexture;
    }

    // Null unless the node's texture comes from a texture set; only such nodes have frames, pages
    // and geometry to look up.
    static TextureSetResource* NodeTextureSet(dmGui::HScene scene, dmGui::HNode node)
    {
        dmGui::NodeTextureType type = dmGui::NODE_TEXTURE_TYPE_NONE;
        void* texture = dmGui::GetNodeTexture(scene, node, &type);
        return type == dmGui::NODE_TEXTURE_TYPE_TEXTURE_SET ? (TextureSetResource*)texture : 0;
    }

    static FontResource* NodeFont(dmGui::HScene scene, dmGui::HNode node)
    {
        return (FontResource*)dmGui::GetNodeFont(scene, node);
    }

    // Picks the node's own material first. A text node without one gets null when its font map has
    // a material, and DrawTextNodes then takes that one. Anything else falls back to the
    // component's material, so the runs that build render objects have one from here.
    static MaterialResource* NodeMaterial(RenderGuiContext* ctx, dmGui::HScene scene, dmGui::HNode node)
    {
        MaterialResource* m = (MaterialResource*)dmGui::GetNodeMaterial(scene, node);
        if (m)
            return m;
        if (dmGui::GetNodeType(scene, node) == dmGui::NODE_TYPE_TEXT)
        {
            FontResource* font = NodeFont(scene, node);
            dmRender::HFontMap font_map = font ? ResFontGetHandle(font) : 0;
            if (font_map && dmRender::GetFontMapMaterial(font_map))
                return 0; // the font map's
        }
        return ctx->m_Material;
    }

    // Hashes again only when the constants report a change, and stores the result on the node for
    // the frames in between. A node without constants gives 0.
    static uint32_t NodeConstantsHash(dmGui::HScene scene, dmGui::HNode node)
    {
        CompRenderConstants* constants = (CompRenderConstants*)dmGui::GetNodeRenderConstants(scene, node);
        if (!constants)
            return 0;
        if (AreRenderConstantsUpdated(constants))
        {
            HashState32 state;
            dmHashInit32(&state, false);
            HashRenderConstants(constants, &state);
            dmGui::SetNodeRenderConstantsHash(scene, node, dmHashFinal32(&state));
        }
        return dmGui::GetNodeRenderConstantsHash(scene, node);
    }

    // Fields that do not apply to the node's type stay at zero, so they compare equal and cannot
    // split a run.
    static RunKey MakeKey(RenderGuiContext* ctx, dmGui::HScene scene, const dmGui::RenderEntry& entry, const dmGui::StencilScope* scope)
    {
        const dmGui::HNode node = entry.m_Node;
        RunKey k;
        memset(&k, 0, sizeof(k));
        k.m_Type = dmGui::GetNodeType(scene, node);
        k.m_CustomType = k.m_Type == dmGui::NODE_TYPE_CUSTOM ? dmGui::GetNodeCustomType(scene, node) : 0;
        k.m_BlendMode = dmGui::GetNodeBlendMode(scene, node);
        k.m_Texture = GetNodeGraphicsTexture(ctx->m_World, scene, node);
        k.m_Material = NodeMaterial(ctx, scene, node);
        if (k.m_Type == dmGui::NODE_TYPE_TEXT)
        {
            FontResource* font = NodeFont(scene, node);
            k.m_FontMap = font ? ResFontGetHandle(font) : 0;
        }
        k.m_Scope = scope;
        k.m_ConstantsHash = NodeConstantsHash(scene, node);
        if (k.m_Type == dmGui::NODE_TYPE_PARTICLEFX)
        {
            // Entries without an emitter (a clipper's) never join a run of emitters.
            const dmParticle::EmitterRenderData* data = (const dmParticle::EmitterRenderData*)entry.m_RenderData;
            k.m_Emitterless = data == 0;
            k.m_EmitterState = data ? data->m_MixedHash : 0;
        }
        return k;
    }

    // Translates a blend mode from 0 to 4 into its pair of factors. For any higher value it logs,
    // returns false and leaves both outputs unwritten, so callers must have set a default or must
    // draw nothing.
    static bool BlendFactors(uint32_t mode, dmGraphics::BlendFactor* source, dmGraphics::BlendFactor* destination)
    {
        using namespace dmGraphics;
        // The source factor of the first rows is one and not source alpha, which fits colours
        // already multiplied by their alpha. Modes 1 and 2 share the same factors.
        static const BlendFactor FACTORS[5][2] = {
            {BLEND_FACTOR_ONE, BLEND_FACTOR_ONE_MINUS_SRC_ALPHA}, {BLEND_FACTOR_ONE, BLEND_FACTOR_ONE},
            {BLEND_FACTOR_ONE, BLEND_FACTOR_ONE}, {BLEND_FACTOR_DST_COLOR, BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
            {BLEND_FACTOR_ONE_MINUS_DST_COLOR, BLEND_FACTOR_ONE}};
        if (mode > 4)
        {
            dmLogError("Unknown blend mode: %d\n", (int)mode);
            return false;
        }
        *source = FACTORS[mode][0];
        *destination = FACTORS[mode][1];
        return true;
    }

    // Sets the stencil state for one draw. Inside a scope a pixel passes where the buffer, under
    // the test mask, equals the reference value, and the reference is then written under the write
    // mask. Without a scope all pixels pass and the buffer is kept.
    static void FillStencil(RenderGuiContext* ctx, const dmGui::StencilScope* scope, dmRender::StencilTestParams* p)
    {
        p->Init();
        if (scope)
        {
            p->m_Front.m_Func = dmGraphics::COMPARE_FUNC_EQUAL;
            p->m_Front.m_OpSFail = dmGraphics::STENCIL_OP_KEEP;
            // Replacing on depth failure as well makes the clip shape independent of the depth
            // buffer.
            p->m_Front.m_OpDPFail = dmGraphics::STENCIL_OP_REPLACE;
            p->m_Front.m_OpDPPass = dmGraphics::STENCIL_OP_REPLACE;
            p->m_Ref = scope->m_RefVal;
            p->m_RefMask = scope->m_TestMask;
            p->m_BufferMask = scope->m_WriteMask;
            p->m_ColorBufferMask = scope->m_ColorMask & 0xF;
            // Only the first scoped draw of a scene asks for a clear. That lets scenes share the
            // stencil buffer, while a clear on a later draw would wipe the clip shapes already
            // written.
            p->m_ClearBuffer = ctx->m_FirstStencil ? 1 : 0;
            ctx->m_FirstStencil = false;
        }
        else
        {
            p->m_Front.m_Func = dmGraphics::COMPARE_FUNC_ALWAYS;
            p->m_Front.m_OpSFail = dmGraphics::STENCIL_OP_KEEP;
            p->m_Front.m_OpDPFail = dmGraphics::STENCIL_OP_KEEP;
            p->m_Front.m_OpDPPass = dmGraphics::STENCIL_OP_KEEP;
            p->m_Ref = 0;
            p->m_RefMask = 0xFF;
            p->m_BufferMask = 0xFF;
            p->m_ColorBufferMask = 0xF;
        }
        // Both faces use the same test, so a node mirrored by a negative scale is clipped like any
        // other.
        p->m_Back = p->m_Front;
    }

    // Appends a render object for a run and fills in all but its vertex count, which DrawRun sets
    // once the vertices are written. The returned pointer holds only until the next call, because
    // growing the array may move the objects.
    static dmRender::RenderObject* NextRenderObject(RenderGuiContext* ctx, const RunKey& key, dmGui::HScene scene, dmGui::HNode first,
                                                    const dmGui::StencilScope* scope)
    {
        GuiWorld* world = ctx->m_World;
        dmArray<dmRender::RenderObject>& objects = world->m_GuiRenderObjects;
        if (objects.Full())
        {
            objects.OffsetCapacity(16);
            // The constant slots have to grow with the objects, since SetEmitterConstants indexes
            // them by render object without a check.
            world->m_RenderConstants.SetCapacity(objects.Capacity());
            while (world->m_RenderConstants.Size() < objects.Capacity())
                world->m_RenderConstants.Push(0);
        }
        objects.SetSize(objects.Size() + 1);
        dmRender::RenderObject* ro = &objects.Back();
        ro->Init();
        ro->m_VertexDeclarations[0] = world->m_VertexDeclaration;
        ro->m_VertexBuffers[0] = world->m_VertexBuffer;
        ro->m_PrimitiveType = dmGraphics::PRIMITIVE_TRIANGLES;
        // Taken before any vertex of the run is written; DrawRun subtracts it from the final size
        // to get the count.
        ro->m_VertexStart = world->m_ClientVertexBuffer.Size();
        ro->m_VertexCount = 0;
        ro->m_Material = ((MaterialResource*)key.m_Material)->m_Material;
        ro->m_WorldTransform = Matrix4::identity();
        ro->m_Textures[0] = key.m_Texture;
        ro->m_SetBlendFactors = 1;
        // The factors must hold something valid in any case, so an unknown mode is replaced by
        // mode 0.
        if (!BlendFactors(key.m_BlendMode, &ro->m_SourceBlendFactor, &ro->m_DestinationBlendFactor))
            BlendFactors(0, &ro->m_SourceBlendFactor, &ro->m_DestinationBlendFactor);
        // The first node can speak for the whole run because the hash of the constants is part of
        // the key.
        if (CompRenderConstants* constants = (CompRenderConstants*)dmGui::GetNodeRenderConstants(scene, first))
            EnableRenderObjectConstants(ro, constants);
        ro->m_SetStencilTest = 1;
        FillStencil(ctx, scope, &ro->m_StencilTestParams);
        // The counter value rides in the spare instance count until submission.
        ro->m_InstanceCount = ctx->m_NextRenderOrder++;
        return ro;
    }

    // Makes room for count more vertices, growing by at least 128 so that single pushes do not
    // reallocate each time. With 4 free, a request for 6 adds 128 and one for 200 adds 200. Growth
    // may move the array, so pointers into it must be taken afterwards.
    static void Reserve(GuiWorld* world, uint32_t count)
    {
        dmArray<GuiVertex>& v = world->m_ClientVertexBuffer;
        if (v.Remaining() < count)
            v.OffsetCapacity((int32_t)(count > 128 ? count : 128));
    }

    // Places a point of the node's unit square, at z 0, with the node's transform and appends it.
    // It makes room itself when the array is full, so a low estimate in an earlier Reserve costs
    // time but loses nothing.
    static void PushVertex(GuiWorld* world, const Matrix4& transform, float x, float y, float u, float v, const Vector4& color, float page)
    {
        const Vector4 p = transform * Point3(x, y, 0.0f);
        GuiVertex out = {{p.getX(), p.getY(), p.getZ()}, {u, v}, {color.getX(), color.getY(), color.getZ(), color.getW()}, page};
        if (world->m_ClientVertexBuffer.Full())
            Reserve(world, 1);
        world->m_ClientVertexBuffer.Push(out);
    }

    // The node's own alpha is dropped in favour of the opacity handed over with the render entry;
    // multiplying the two would apply alpha twice wherever that opacity already includes it.
    static Vector4 EntryColor(dmGui::HScene scene, dmGui::HNode node, float opacity)
    {
        const Vector4 c = dmGui::GetNodeProperty(scene, node, dmGui::PROPERTY_COLOR);
        return Vector4(c.getX(), c.getY(), c.getZ(), opacity);
    }

    // Goes from animation frame to image to page: frame 3 with m_FrameIndices[3] equal to 7 reads
    // m_PageIndices[7]. A node without a texture set or a current frame, or an index outside its
    // table, gives page 0.
    static float PageIndex(dmGui::HScene scene, dmGui::HNode node)
    {
        TextureSetResource* set = NodeTextureSet(scene, node);
        const int32_t frame = set ? dmGui::GetNodeAnimationFrame(scene, node) : -1;
        if (frame < 0)
            return 0.0f;
        const dmGameSystemDDF::TextureSet* ts = set->m_TextureSet;
        if ((uint32_t)frame >= ts->m_FrameIndices.m_ArrayCount)
            return 0.0f;
        const uint32_t image = ts->m_FrameIndices.m_Data[frame];
        return image < ts->m_PageIndices.m_ArrayCount ? (float)ts->m_PageIndices.m_Data[image] : 0.0f;
    }

    // The frame's geometry when it can be drawn, else null (with a log line for broken data).
    static const dmGameSystemDDF::SpriteGeometry* FrameGeometry(dmGui::HScene scene, dmGui::HNode node)
    {
        TextureSetResource* set = NodeTextureSet(scene, node);
        const int32_t frame = set ? dmGui::GetNodeAnimationFrame(scene, node) : -1;
        if (frame < 0)
            return 0;
        const dmGameSystemDDF::TextureSet* ts = set->m_TextureSet;
        // Sets without geometry are normal and give null with no log line; the caller then draws
        // the frame as a quad.
        if (!ts->m_Geometries.m_ArrayCount || (uint32_t)frame >= ts->m_FrameIndices.m_ArrayCount)
            return 0;
        const uint32_t image = ts->m_FrameIndices.m_Data[frame];
        if (image >= ts->m_Geometries.m_ArrayCount)
            return 0;
        const dmGameSystemDDF::SpriteGeometry* g = &ts->m_Geometries.m_Data[image];
        if (!g->m_Indices.m_ArrayCount)
            return 0;
        // The vertices are stored as x, y pairs, so 8 floats make 4 vertices and an index of 4
        // would be refused. WriteGeometry reads positions and uvs without bounds checks and relies
        // on both tests made here.
        const uint32_t vertex_count = g->m_Vertices.m_ArrayCount / 2;
        bool valid = g->m_Uvs.m_ArrayCount == g->m_Vertices.m_ArrayCount;
        for (uint32_t i = 0; valid && i < g->m_Indices.m_ArrayCount; ++i)
            valid = g->m_Indices.m_Data[i] < vertex_count;
        if (!valid)
        {
            dmLogError("The geometry of image %u of the texture set of node '%s' is broken; drawing it as a quad.", image,
                       NodeIdText(scene, node));
            return 0;
        }
        return g;
    }

    // Two triangles over the unit square with the uv equal to the position, for nodes that have no
    // frame coordinates.
    static void WriteQuad(GuiWorld* world, const Matrix4& t, const Vector4& color)
    {
        static const float CORNERS[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
        Reserve(world, 6);
        for (const float* c : CORNERS)
            PushVertex(world, t, c[0], c[1], c[0], c[1], color, 0.0f);
    }

    // A frame without geometry of its own: the unit square over the frame's corners.
    static void WriteFrameQuad(GuiWorld* world, const float* uv, float page, const Matrix4& t, const Vector4& color)
    {
        // Corners (0,0), (0,1), (1,1), (1,0) carry uv pairs 0..3.
        static const float CORNERS[6][3] = {{0, 0, 0}, {1, 0, 3}, {1, 1, 2}, {0, 0, 0}, {1, 1, 2}, {0, 1, 1}};
        Reserve(world, 6);
        for (const float* c : CORNERS)
        {
            // The third column picks the uv pair: the corner (1,0) names pair 3 and so reads uv[6]
            // and uv[7]. The position and uv orders differ, hence the table.
            const uint32_t k = (uint32_t)c[2];
            PushVertex(world, t, c[0], c[1], uv[2 * k], uv[2 * k + 1], color, page);
        }
    }

    // Writes the image's own triangles, unrolled to one vertex per index because the render
    // objects draw without an index buffer. The geometry must have passed FrameGeometry.
    static void WriteGeometry(GuiWorld* world, dmGui::HScene scene, dmGui::HNode node, const dmGameSystemDDF::SpriteGeometry* g,
                              const Matrix4& t, const Vector4& color)
    {
        bool flip_h = false, flip_v = false;
        dmGui::GetNodeFlipbookAnimUVFlip(scene, node, flip_h, flip_v);
        const uint32_t vertex_count = g->m_Vertices.m_ArrayCount / 2;
        const float sx = flip_h ? -1.0f : 1.0f, sy = flip_v ? -1.0f : 1.0f;
        const float page = PageIndex(scene, node);
        Reserve(world, g->m_Indices.m_ArrayCount);
        for (uint32_t k = 0; k < g->m_Indices.m_ArrayCount; ++k)
        {
            uint32_t v = g->m_Indices.m_Data[k];
            if (flip_h != flip_v)
                v = vertex_count - 1 - v;
            // Positions are taken relative to the pivot, mirrored there when flipped, and moved by
            // 0.5 into the node's unit square. With a pivot of 0, an x of 0.25 becomes 0.75, or
            // 0.25 when flipped.
            const float x = (g->m_Vertices.m_Data[2 * v] - g->m_PivotX) * sx + 0.5f;
            const float y = (g->m_Vertices.m_Data[2 * v + 1] - g->m_PivotY) * sy + 0.5f;
            PushVertex(world, t, x, y, g->m_Uvs.m_Data[2 * v], g->m_Uvs.m_Data[2 * v + 1], color, page);
        }
    }

    // Reverses the order of four border coordinates in place.
    static void Reverse4(float* a)
    {
        float t = a[0];
        a[0] = a[3];
        a[3] = t;
        t = a[1];
        a[1] = a[2];
        a[2] = t;
    }

    // Cuts the node into three by three quads, so that the borders keep their size in node units
    // while the middle stretches. Four positions and four texture coordinates per axis are worked
    // out first, then the grid is written from them.
    static void WriteSlice9(GuiWorld* world, dmGui::HScene scene, dmGui::HNode node, const Matrix4& t, const Vector4& color)
    {
        Vector4 slice = dmGui::GetNodeSlice9(scene, node);
        const Vector3 size = dmGui::GetNodeSize(scene, node);
        static const float DEFAULT_UV[8] = {0, 0, 0, 1, 1, 1, 1, 0};
        // Null for a plain texture without flipbook frames; the default then spans the whole
        // texture, in the same corner order as an atlas frame: (0,0), (0,1), (1,1), (1,0).
        const float* uv = dmGui::GetNodeFlipbookAnimUV(scene, node);
        if (!uv)
            uv = DEFAULT_UV;
        bool flip_h = false, flip_v = false;
        if (uv != DEFAULT_UV)
            dmGui::GetNodeFlipbookAnimUVFlip(scene, node, flip_h, flip_v);
        float left = slice.getX(), top = slice.getY(), right = slice.getZ(), bottom = slice.getW();
        if (flip_h)
        {
            const float s = left;
            left = right;
            right = s;
        }
        if (flip_v)
        {
            const float s = top;
            top = bottom;
            bottom = s;
        }
        const float w = size.getX(), h = size.getY();
        // A node dimension at or below 0.001 gets factor 0, which avoids a division by zero and
        // puts the inner lines on the outer edges.
        const float fw = w > 0.001f ? 1.0f / w : 0.0f, fh = h > 0.001f ? 1.0f / h : 0.0f;
        // Margins become fractions of the node: with a width of 100, a left margin of 20 and a
        // right one of 10 the lines lie at 0, 0.2, 0.9 and 1. In y, 0 is the lower edge, so the
        // bottom margin comes first.
        const float xs[4] = {0.0f, left * fw, 1.0f - right * fw, 1.0f};
        const float ys[4] = {0.0f, bottom * fh, 1.0f - top * fh, 1.0f};

        dmGraphics::HTexture texture = GetNodeGraphicsTexture(world, scene, node);
        dmGraphics::HContext graphics = dmRender::GetGraphicsContext(world->m_Context->m_RenderContext);
        // The margins are also measured in texels of the original texture, so a margin of 32 in a
        // texture 256 wide spans 0.125 in u. The fallback to 1 below keeps the divisions defined
        // when no size is known.
        float tw = (float)dmGraphics::GetOriginalTextureWidth(graphics, texture);
        float th = (float)dmGraphics::GetOriginalTextureHeight(graphics, texture);
        tw = tw > 0.0f ? tw : 1.0f;
        th = th > 0.0f ? th : 1.0f;
        const float u0 = uv[0], v0 = uv[1], u1 = uv[2], v1 = uv[3], u2 = uv[4], v2 = uv[5];
        // An atlas may store an image turned by a quarter. Going from corner 0 to corner 1 climbs
        // the node's left side, so u stays the same there when the image is upright and changes
        // when it is turned.
        const bool unrotated = u0 == u1 || v1 == v2;
        float us[4], vs[4];
        if (unrotated)
        {
            // Atlases may store v downwards: borders step towards the opposite corner.
            const float su = u2 >= u0 ? 1.0f : -1.0f, sv = v1 >= v0 ? 1.0f : -1.0f;
            const float a[4] = {u0, u0 + su * left / tw, u2 - su * right / tw, u2};
            const float b[4] = {v0, v0 + sv * bottom / th, v1 - sv * top / th, v1};
            memcpy(us, a, sizeof(us));
            memcpy(vs, b, sizeof(vs));
            if (flip_h)
                Reverse4(us);
            if (flip_v)
                Reverse4(vs);
        }
        else
        {
            // In a turned image the node's y runs along u and its x along v. The bottom and top
            // margins are therefore applied to u, and left and right to v.
            const float su = u1 >= u0 ? 1.0f : -1.0f, sv = v2 <= v0 ? 1.0f : -1.0f;
            const float a[4] = {u0, u0 + su * bottom / tw, u1 - su * top / tw, u1};
            const float b[4] = {v0, v0 - sv * left / th, v2 + sv * right / th, v2};
            memcpy(us, a, sizeof(us));
            memcpy(vs, b, sizeof(vs));
            if (flip_v)
                Reverse4(us);
            if (flip_h)
                Reverse4(vs);
        }
        const float page = PageIndex(scene, node);
        // Nine quads of two triangles each: 9 times 6 vertices.
        Reserve(world, 54);
        for (uint32_t j = 0; j < 3; ++j)
        {
            for (uint32_t i = 1; i < 4; ++i)
            {
                // A B C, A C D
                const float px[4] = {xs[i - 1], xs[i], xs[i], xs[i - 1]};
                const float py[4] = {ys[j], ys[j], ys[j + 1], ys[j + 1]};
                float tu[4], tv[4];
                if (unrotated)
                {
                    const float a[4] = {us[i - 1], us[i], us[i], us[i - 1]};
                    const float b[4] = {vs[j], vs[j], vs[j + 1], vs[j + 1]};
                    memcpy(tu, a, sizeof(tu));
                    memcpy(tv, b, sizeof(tv));
                }
                else
                {
                    // Here the row selects u and the column selects v, the reverse of the upright
                    // case, matching how the two arrays were filled.
                    const float a[4] = {us[j], us[j], us[j + 1], us[j + 1]};
                    const float b[4] = {vs[i - 1], vs[i], vs[i], vs[i - 1]};
                    memcpy(tu, a, sizeof(tu));
                    memcpy(tv, b, sizeof(tv));
                }
                // Splits the quad A, B, C, D into two triangles that share the diagonal from A to
                // C.
                static const uint32_t ORDER[6] = {0, 1, 2, 0, 2, 3};
                for (uint32_t k : ORDER)
                    PushVertex(world, t, px[k], py[k], tu[k], tv[k], color, page);
            }
        }
    }

    // Chooses the cheapest form that shows the node correctly: a plain quad, the image's own
    // geometry, a quad over the frame, or the nine-slice grid. Each one appends whole triangles,
    // so boxes of one run can follow each other freely.
    static void WriteBox(GuiWorld* world, dmGui::HScene scene, dmGui::HNode node, const Matrix4& t, float opacity)
    {
        const Vector4 color = EntryColor(scene, node, opacity);
        const Vector4 slice = dmGui::GetNodeSlice9(scene, node);
        const bool has_slice = slice.getX() != 0.0f || slice.getY() != 0.0f || slice.getZ() != 0.0f || slice.getW() != 0.0f;
        const bool white = GetNodeGraphicsTexture(world, scene, node) == world->m_WhiteTexture;
        // The white texture ignores slice margins and frames alike. Once past this test, a node
        // without slices is known to have frame coordinates, which WriteFrameQuad reads without a
        // null test.
        if (white || (!has_slice && !dmGui::GetNodeFlipbookAnimUV(scene, node)))
        {
            WriteQuad(world, t, color);
            return;
        }
        if (!has_slice)
        {
            if (const dmGameSystemDDF::SpriteGeometry* g = FrameGeometry(scene, node))
                WriteGeometry(world, scene, node, g, t, color);
            else
                WriteFrameQuad(world, dmGui::GetNodeFlipbookAnimUV(scene, node), PageIndex(scene, node), t, color);
            return;
        }
        WriteSlice9(world, scene, node, t, color);
    }

    // Maps a point of the unit square to the texture by interpolating between opposite corners of
    // the frame. Without frame coordinates the point itself is the uv.
    static void PieUV(const float* uv, bool flip_h, bool flip_v, float x, float y, float* u, float* v)
    {
        if (!uv)
        {
            *u = x;
            *v = y;
            return;
        }
        const float u0 = uv[0], v0 = uv[1], u1 = uv[2], v1 = uv[3], u2 = uv[4], v2 = uv[5];
        // Upright frame: u follows x and v follows y. At y 0 the unflipped result is v0 and at y 1
        // it is v1, as in WriteFrameQuad.
        if (!(u0 != u1 && v1 != v2))
        {
            const float ua = flip_h ? u2 : u0, ub = flip_h ? u0 : u2;
            const float va = flip_v ? v0 : v1, vb = flip_v ? v1 : v0;
            *u = ua + (ub - ua) * x;
            *v = va + (vb - va) * (1.0f - y);
        }
        else
        {
            // Turned frame: u follows y and v follows x, so a vertical flip swaps the ends of u
            // and a horizontal one those of v.
            const float ua = flip_v ? u2 : u0, ub = flip_v ? u0 : u2;
            const float va = flip_h ? v2 : v0, vb = flip_h ? v0 : v2;
            *u = ua + (ub - ua) * y;
            *v = va + (vb - va) * x;
        }
    }

    // Writes a pie or ring as pairs of an outer and an inner vertex along the arc, forming a
    // triangle strip. With an inner radius of 0 the inner vertices all fall on the centre.
    static void WritePie(GuiWorld* world, dmGui::HScene scene, dmGui::HNode node, const Matrix4& t, float opacity)
    {
        const Vector3 size = dmGui::GetNodeSize(scene, node);
        // The inner radius is divided by the width below, so a node with almost no width is left
        // out.
        if (fabsf(size.getX()) < 0.001f)
            return;
        const Vector4 color = EntryColor(scene, node, opacity);
        const uint32_t set = dmGui::GetNodePerimeterVertices(scene, node);
        // Keeps the number of perimeter steps between 4 and MAX_PERIMETER_VERTICES, whatever the
        // node asks for.
        const uint32_t p = set < 4 ? 4 : (set > dmGui::MAX_PERIMETER_VERTICES ? dmGui::MAX_PERIMETER_VERTICES : set);
        const float step = 2.0f * (float)M_PI / (float)p;
        const float fill = dmGui::GetNodePieFillAngle(scene, node);
        // A negative fill angle sweeps the other way round. The loop works with the positive angle
        // and applies the sign only inside the sine and cosine.
        const float sign = fill < 0.0f ? -1.0f : 1.0f;
        const float F = fminf(fabsf(fill), 360.0f) * (float)M_PI / 180.0f;
        // Rounds the number of steps up and adds the starting point. With 8 perimeter vertices a
        // step is 45 degrees: a fill of 100 gives 4 points at 0, 45, 90 and 100, and a fill of 90
        // gives 3. Adding 0.999 and not 1 avoids an extra point when the fill is a whole number of
        // steps.
        const uint32_t n = (uint32_t)(F / step + 0.999f) + 1;
        // Expressed as a fraction of the width and used for both axes, so the hole takes the
        // node's proportions once the transform stretches the unit square.
        const float r = dmGui::GetNodeInnerRadius(scene, node) / size.getX();
        const bool rectangle = dmGui::GetNodeOuterBounds(scene, node) == dmGui::PIEBOUNDS_RECTANGLE;
        const float* uv = dmGui::GetNodeFlipbookAnimUV(scene, node);
        bool flip_h = false, flip_v = false;
        if (uv)
            dmGui::GetNodeFlipbookAnimUVFlip(scene, node, flip_h, flip_v);
        const float page = PageIndex(scene, node);
        // Up to p + 1 points and 4 corners make 2p + 10 vertices, and the two doubled end vertices
        // bring this to 2p + 12.
        Reserve(world, 2 * p + 12);
        static const float CORNERS[4] = {(float)M_PI * 0.25f, (float)M_PI * 0.75f, (float)M_PI * 1.25f, (float)M_PI * 1.75f};
        uint32_t corner = 0;
        float previous = -1.0f;
        bool first = true;
        for (uint32_t k = 0; k < n;)
        {
            // The last point is set to the exact fill angle, as the final step is usually shorter
            // than the others.
            float a = k == n - 1 ? F : step * (float)k;
            bool corner_used = false;
            // A rectangle needs a vertex at each corner that the arc passes, or the outline would
            // cut it off. The corner is put in before the regular point, and k stays put so that
            // this point is still written in the next round.
            if (rectangle && corner < 4 && CORNERS[corner] > previous && CORNERS[corner] <= a)
            {
                a = CORNERS[corner++];
                corner_used = true;
            }
            previous = a;
            const float c = dmTrigLookup::Cos(sign * a), s = dmTrigLookup::Sin(sign * a);
            // Stretches the direction until it meets the side of the square. At 45 degrees both
            // components are about 0.707, so q becomes 0.707 and the point lands on (1, 1).
            const float q = rectangle ? 0.5f / fmaxf(fabsf(c), fabsf(s)) : 0.5f;
            const float ox = c * q + 0.5f, oy = s * q + 0.5f;
            const float ix = c * r + 0.5f, iy = s * r + 0.5f;
            float u, v;
            PieUV(uv, flip_h, flip_v, ox, oy, &u, &v);
            PushVertex(world, t, ox, oy, u, v, color, page);
            // Pies of one run share a single strip. The doubled first outer vertex and doubled
            // last inner vertex produce triangles without area, which hide the jump from one pie
            // to the next.
            if (first)
            {
                PushVertex(world, t, ox, oy, u, v, color, page);
                first = false;
            }
            PieUV(uv, flip_h, flip_v, ix, iy, &u, &v);
            PushVertex(world, t, ix, iy, u, v, color, page);
            // A corner put in ahead of the final point does not count as the last vertex; the
            // point at the full fill angle still follows.
            const bool last = !corner_used && k == n - 1;
            if (last)
                PushVertex(world, t, ix, iy, u, v, color, page);
            if (!corner_used)
                ++k;
        }
    }

    // Takes the vertices a custom type produced in node space, then moves and tints them here. The
    // colour channels are multiplied by the node's colour and the alpha by the entry's opacity, so
    // the type's own vertex colours are kept as a base.
    static void WriteCustom(GuiWorld* world, CompGuiNodeType* type, dmGui::HScene scene, dmGui::HNode node, const Matrix4& t,
                            float opacity)
    {
        dmArray<uint8_t> bytes;
        GetCustomNodeVertices(type, scene, node, world, bytes);
        // Counts whole vertices only: 100 bytes at 40 bytes each give 2. A vertex size of 0 gives
        // none and avoids the division.
        const uint32_t count = world->m_CustomVertexSize ? bytes.Size() / world->m_CustomVertexSize : 0;
        const Vector4 c = dmGui::GetNodeProperty(scene, node, dmGui::PROPERTY_COLOR);
        Reserve(world, count);
        for (uint32_t i = 0; i < count; ++i)
        {
            GuiVertex v;
            // Each vertex must begin with the fields of GuiVertex in the same order; bytes beyond
            // them are passed over by the stride.
            memcpy(&v, bytes.Begin() + i * world->m_CustomVertexSize, sizeof(v));
            const Vector4 p = t * Point3(v.m_Position[0], v.m_Position[1], v.m_Position[2]);
            v.m_Position[0] = p.getX();
            v.m_Position[1] = p.getY();
            v.m_Position[2] = p.getZ();
            v.m_Color[0] *= c.getX();
            v.m_Color[1] *= c.getY();
            v.m_Color[2] *= c.getZ();
            v.m_Color[3] *= opacity;
            world->m_ClientVertexBuffer.Push(v);
        }
    }

    // The emitter's constants in the render object's own slot of the world.
    static void SetEmitterConstants(GuiWorld* world, const dmParticle::EmitterRenderData* rd, dmRender::RenderObject* ro)
    {
        // The last render object is the one being filled, so this has to run after
        // NextRenderObject and before the next one is added.
        dmRender::HNamedConstantBuffer& buffer = world->m_RenderConstants[world->m_GuiRenderObjects.Size() - 1];
        if (!buffer)
            buffer = dmRender::NewNamedConstantBuffer();
        // The buffer is reused from earlier frames, so old names have to go or they would still
        // apply to this emitter.
        dmRender::ClearNamedConstantBuffer(buffer);
        for (uint32_t i = 0; i < rd->m_NumRenderConstants; ++i)
        {
            const dmParticle::RenderConstant& c = rd->m_RenderConstants[i];
            Vector4 columns[4] = {c.m_Value.getCol0(), c.m_Value.getCol1(), c.m_Value.getCol2(), c.m_Value.getCol3()};
            // A matrix is passed as its four columns; a plain constant uses the first column only.
            dmRender::SetNamedConstant(buffer, c.m_NameHash, columns, c.m_IsMatrix4 ? 4 : 1);
        }
        ro->m_ConstantBuffer = buffer;
    }

    // One emitter per entry: placed at the node, its render data refreshed,
    // its quads written within the scene's particle budget.
    static void WriteParticlefx(RenderGuiContext* ctx, dmGui::HScene scene, const dmGui::RenderEntry* entries, const Matrix4* transforms,
                                const float* opacities, uint32_t count, dmRender::RenderObject* ro)
    {
        GuiWorld* world = ctx->m_World;
        dmParticle::HContext particles = world->m_ParticleContext;
        const uint32_t budget_total = dmParticle::GetVertexBufferSize(world->m_MaxParticleCount, sizeof(GuiVertex));
        // What is left of the scene's particle allowance after its earlier runs, held at 0 because
        // the subtraction is unsigned.
        const uint32_t budget = budget_total > world->m_ParticleBytesUsed ? budget_total - world->m_ParticleBytesUsed : 0;
        uint32_t total = 0;
        // The first pass places and refreshes the emitters and adds up their vertices, so that the
        // array can be grown once before the second pass writes into it directly.
        for (uint32_t i = 0; i < count; ++i)
        {
            const dmParticle::EmitterRenderData* rd = (const dmParticle::EmitterRenderData*)entries[i].m_RenderData;
            const dmTransform::Transform t = dmTransform::ToTransform(transforms[i]);
            dmParticle::SetPosition(particles, rd->m_Instance, Point3(t.m_Translation));
            dmParticle::SetRotation(particles, rd->m_Instance, t.m_Rotation);
            // Only one scale factor is passed on, so the smaller of x and y is used: a node scaled
            // by 2 and 1.5 gives 1.5.
            dmParticle::SetScale(particles, rd->m_Instance, fminf(t.m_Scale.getX(), t.m_Scale.getY()));
            dmParticle::UpdateRenderData(particles, rd->m_Instance, rd->m_EmitterIndex, world->m_DT);
            total += dmParticle::GetEmitterVertexCount(particles, rd->m_Instance, rd->m_EmitterIndex);
        }
        // The smaller of what the emitters want and what the allowance permits, in whole vertices.
        const uint32_t room = total < budget / sizeof(GuiVertex) ? total : budget / (uint32_t)sizeof(GuiVertex);
        Reserve(world, room);
        dmArray<GuiVertex>& vertices = world->m_ClientVertexBuffer;
        // Taken after Reserve, which may move the array. The particle code writes past the current
        // end, and the size is raised only afterwards.
        uint8_t* start = (uint8_t*)vertices.End();
        const uint32_t size = room * (uint32_t)sizeof(GuiVertex);
        uint32_t written = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            const dmParticle::EmitterRenderData* rd = (const dmParticle::EmitterRenderData*)entries[i].m_RenderData;
            const Vector4 color = dmGui::GetNodeProperty(scene, entries[i].m_Node, dmGui::PROPERTY_COLOR);
            dmParticle::GenerateVertexDataResult r =
                dmParticle::GenerateVertexData(particles, rd->m_Instance, rd->m_EmitterIndex, world->m_ParticleAttributeInfos,
                                               Vector4(color.getXYZ(), opacities[i]), start, size, &written);
            if (r == dmParticle::GENERATE_VERTEX_DATA_INVALID_INSTANCE)
                dmLogWarning("Cannot generate vertex data for GUI node (%d), particle instance handle is invalid.", (int)i);
            else if (r == dmParticle::GENERATE_VERTEX_DATA_MAX_PARTICLES_EXCEEDED)
                dmLogWarning("Maximum number of GUI particles (%d) exceeded, particles will not be rendered. Change \"gui.max_particle_count\" in the config file.",
                             (int)world->m_MaxParticleCount);
        }
        // Raises the size by what was really written, which can be less than was reserved; DrawRun
        // derives the vertex count from this size.
        vertices.SetSize(vertices.Size() + written / (uint32_t)sizeof(GuiVertex));
        world->m_ParticleBytesUsed += written;

        // The emitters of a run share one state hash, so blend mode, texture and constants come
        // from the first entry. They take precedence over the node's values set in
        // NextRenderObject.
        const dmParticle::EmitterRenderData* first = (const dmParticle::EmitterRenderData*)entries[0].m_RenderData;
        if (!BlendFactors(first->m_BlendMode, &ro->m_SourceBlendFactor, &ro->m_DestinationBlendFactor))
            BlendFactors(0, &ro->m_SourceBlendFactor, &ro->m_DestinationBlendFactor);
        if (first->m_Texture)
            ro->m_Textures[0] = (dmGraphics::HTexture)(uintptr_t)first->m_Texture;
        if (first->m_NumRenderConstants)
            SetEmitterConstants(world, first, ro);
    }

    // Indexed by the node's pivot: the first column is the horizontal and the second the vertical
    // alignment given to the font renderer.
    static const uint8_t PIVOT_ALIGN[9][2] = {{1, 1}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}};

    // Sends each text node to the font renderer on its own; no render object is made here. The
    // whole run takes a single number from the order counter, which places it between the draws
    // before and after it.
    static void DrawTextNodes(RenderGuiContext* ctx, dmGui::HScene scene, const dmGui::RenderEntry* entries, const Matrix4* transforms,
                              const float* opacities, const dmGui::StencilScope** scopes, uint32_t count)
    {
        GuiComponent* c = (GuiComponent*)dmGui::GetSceneUserData(scene);
        const uint32_t order = ctx->m_NextRenderOrder++;
        for (uint32_t i = 0; i < count; ++i)
        {
            const dmGui::HNode node = entries[i].m_Node;
            FontResource* font = NodeFont(scene, node);
            dmRender::HFontMap font_map = font ? ResFontGetHandle(font) : 0;
            // Without a font map nothing can be drawn, and the cached layout is dropped so that it
            // does not outlive its font.
            if (!font_map)
            {
                ForgetNodeTextLayout(c, node);
                continue;
            }
            MaterialResource* node_material = (MaterialResource*)dmGui::GetNodeMaterial(scene, node);
            dmRender::HMaterial material = node_material ? node_material->m_Material : dmRender::GetFontMapMaterial(font_map);
            const float opacity = opacities[i];
            const Vector4 color = dmGui::GetNodeProperty(scene, node, dmGui::PROPERTY_COLOR);
            const Vector4 outline = dmGui::GetNodeProperty(scene, node, dmGui::PROPERTY_OUTLINE);
            const Vector4 shadow = dmGui::GetNodeProperty(scene, node, dmGui::PROPERTY_SHADOW);
            const Vector3 size = dmGui::GetNodeSize(scene, node);
            dmRender::DrawTextParams params;
            params.m_FaceColor = Vector4(color.getXYZ(), opacity);
            // Face alpha is the opacity itself, while outline and shadow keep their own alpha and
            // are scaled by it: an outline alpha of 0.5 at opacity 0.5 gives 0.25.
            params.m_OutlineColor = Vector4(outline.getXYZ(), outline.getW() * opacity);
            params.m_ShadowColor = Vector4(shadow.getXYZ(), shadow.getW() * opacity);
            params.m_WorldTransform = transforms[i];
            // Must have the same bit layout as e.m_Order in CompGuiRender, or text would sort
            // wrongly against the other nodes. Scene order 2, world 1 and counter 5 give 2097152 +
            // 8192 + 5 = 2105349.
            params.m_RenderOrder = (c->m_World->m_WorldIndex << 13) | ((uint32_t)dmGui::GetRenderOrder(scene) << 20) | order;
            params.m_LineBreak = dmGui::GetNodeLineBreak(scene, node);
            params.m_Leading = dmGui::GetNodeTextLeading(scene, node);
            params.m_Tracking = dmGui::GetNodeTextTracking(scene, node);
            params.m_Width = size.getX();
            params.m_Height = size.getY();
            const char* text = dmGui::GetNodeText(scene, node);
            params.m_TextLayout = GetOrCreateNodeTextLayout(c, node, font, text ? text : "", size.getX(), params.m_LineBreak,
                                                            params.m_Leading, params.m_Tracking);
            // The layout already contains the text, so the raw string is passed only when no
            // layout could be had. With neither, the node is skipped.
            params.m_Text = params.m_TextLayout ? 0 : text;
            if (!params.m_TextLayout && !text)
                continue;
            if (CompRenderConstants* constants = (CompRenderConstants*)dmGui::GetNodeRenderConstants(scene, entries[0].m_Node))
            {
                const uint32_t n = constants->m_Constants.Size();
                // Constants beyond the fixed array in DrawTextParams are left out, since writing
                // them would run past its end.
                const uint32_t take = n < dmRender::MAX_FONT_RENDER_CONSTANTS ? n : dmRender::MAX_FONT_RENDER_CONSTANTS;
                for (uint32_t k = 0; k < take; ++k)
                    params.m_RenderConstants[k] = constants->m_Constants[k];
                params.m_NumRenderConstants = (uint8_t)take;
            }
            const uint32_t pivot = dmGui::GetNodePivot(scene, node);
            params.m_Align = PIVOT_ALIGN[pivot < 9 ? pivot : 0][0];
            params.m_VAlign = PIVOT_ALIGN[pivot < 9 ? pivot : 0][1];
            // Mode 0 is filled in first as a default; the second call leaves it in place when the
            // node's mode is unknown.
            BlendFactors(0, &params.m_SourceBlendFactor, &params.m_DestinationBlendFactor);
            BlendFactors(dmGui::GetNodeBlendMode(scene, node), &params.m_SourceBlendFactor, &params.m_DestinationBlendFactor);
            FillStencil(ctx, scopes[i], &params.m_StencilTestParams);
            params.m_StencilTestParamsSet = 1;
            dmRender::DrawText(ctx->m_RenderContext, font_map, material, 0, params);
        }
    }

    // Turns one run into a draw. Text goes its own way; the other drawable types get a render
    // object first and then write their vertices, so that the object's start and the array's new
    // size enclose exactly those vertices.
    static void DrawRun(RenderGuiContext* ctx, dmGui::HScene scene, const RunKey& key, const dmGui::RenderEntry* entries,
                        const Matrix4* transforms, const float* opacities, const dmGui::StencilScope** scopes, uint32_t count)
    {
        GuiWorld* world = ctx->m_World;
        switch (key.m_Type)
        {
        case dmGui::NODE_TYPE_TEXT:
            DrawTextNodes(ctx, scene, entries, transforms, opacities, scopes, count);
            return;
        case dmGui::NODE_TYPE_TEMPLATE:
        case dmGui::NODE_TYPE_SPINE:
            return;
        case dmGui::NODE_TYPE_PARTICLEFX:
            // A stencil clipper's own entries carry no emitter: its shape is empty.
            if (!entries[0].m_RenderData)
                return;
            break;
        default:
            break;
        }
        if (key.m_BlendMode > 4)
        {
            // Called for its log line alone. The null outputs are not touched, because a mode
            // above 4 is refused before anything is written; the whole run is then left out.
            BlendFactors(key.m_BlendMode, 0, 0);
            return;
        }
        CompGuiNodeType* custom = 0;
        if (key.m_Type == dmGui::NODE_TYPE_CUSTOM)
        {
            // Looked up before the render object is made, so an unknown type leaves no empty draw
            // behind.
            custom = FindCompGuiNodeType(world->m_Context, key.m_CustomType);
            if (!custom)
                return;
        }
        dmRender::RenderObject* ro = NextRenderObject(ctx, key, scene, entries[0].m_Node, scopes[0]);
        if (key.m_Type == dmGui::NODE_TYPE_PARTICLEFX)
        {
            WriteParticlefx(ctx, scene, entries, transforms, opacities, count, ro);
        }
        else
        {
            for (uint32_t i = 0; i < count; ++i)
            {
                if (key.m_Type == dmGui::NODE_TYPE_BOX)
                    WriteBox(world, scene, entries[i].m_Node, transforms[i], opacities[i]);
                else if (key.m_Type == dmGui::NODE_TYPE_PIE)
                    WritePie(world, scene, entries[i].m_Node, transforms[i], opacities[i]);
                else
                    WriteCustom(world, custom, scene, entries[i].m_Node, transforms[i], opacities[i]);
            }
        }
        // Pies are written as a strip, all other types as separate triangles. The type is part of
        // the run key, so the two never meet in one draw.
        ro->m_PrimitiveType = key.m_Type == dmGui::NODE_TYPE_PIE ? dmGraphics::PRIMITIVE_TRIANGLE_STRIP : dmGraphics::PRIMITIVE_TRIANGLES;
        ro->m_VertexCount = world->m_ClientVertexBuffer.Size() - ro->m_VertexStart;
    }

    // Called by dmGui::RenderScene with the scene's entries in drawing order and parallel arrays
    // for transforms, opacities and scopes. It cuts them into runs; the particle allowance and the
    // stencil clear start afresh for each call.
    static void RenderNodes(dmGui::HScene scene, const dmGui::RenderEntry* entries, const Matrix4* transforms, const float* opacities,
                            const dmGui::StencilScope** scopes, uint32_t count, void* context)
    {
        RenderGuiContext* ctx = (RenderGuiContext*)context;
        ctx->m_World->m_ParticleBytesUsed = 0;
        ctx->m_FirstStencil = true;
        uint32_t start = 0;
        RunKey key = {};
        // Goes one step past the end so that the last run is drawn too. For entries A A B, step 2
        // draws the two A and step 3 draws B. With no entries the test against start fails and
        // nothing is drawn.
        for (uint32_t i = 0; i <= count; ++i)
        {
            RunKey next = {};
            if (i < count)
                next = MakeKey(ctx, scene, entries[i], scopes[i]);
            if (i > start && (i == count || !(next == key)))
            {
                DrawRun(ctx, scene, key, entries + start, transforms + start, opacities + start, scopes + start, i - start);
                start = i;
            }
            key = next;
        }
    }

    // Called back when the render list is drawn, after CompGuiRender has returned. The user data
    // of an entry is an index into the world's render objects, which by then no longer move.
    static void RenderListDispatch(const dmRender::RenderListDispatchParams& params)
    {
        if (params.m_Operation != dmRender::RENDER_LIST_OPERATION_BATCH)
            return;
        GuiWorld* world = (GuiWorld*)params.m_UserData;
        for (uint32_t* i = params.m_Begin; i != params.m_End; ++i)
        {
            dmRender::RenderObject* ro = &world->m_GuiRenderObjects[(uint32_t)params.m_Buf[*i].m_UserData];
            dmRender::AddToRender(params.m_Context, ro);
        }
    }

    // Draws all active scenes of a world. Each scene adds render objects and vertices to the
    // shared arrays and submits its own list entries; the vertices are uploaded once at the end.
    dmGameObject::UpdateResult CompGuiRender(const dmGameObject::ComponentsRenderParams& params)
    {
        GuiWorld* world = (GuiWorld*)params.m_World;
        dmRender::HRenderContext render_context = world->m_Context->m_RenderContext;
        uint32_t total = 0;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            GuiComponent* c = world->m_Components[i];
            if (c->m_Enabled && c->m_AddedToUpdate)
                total += dmGui::GetNodeCount(c->m_Scene) + dmGui::GetParticlefxCount(c->m_Scene);
        }
        // A generous first estimate to avoid growth while drawing: 100 nodes and particle effects
        // give 212. NextRenderObject still grows the array should it fall short.
        const uint32_t needed = 2 * total + total / 8;
        if (world->m_GuiRenderObjects.Capacity() < needed)
        {
            world->m_GuiRenderObjects.SetCapacity(needed);
            // Fills the new slots with null, which SetEmitterConstants takes to mean that no
            // buffer has been made yet. Existing buffers keep their slots.
            while (world->m_RenderConstants.Size() < needed)
            {
                if (world->m_RenderConstants.Full())
                    world->m_RenderConstants.SetCapacity(needed);
                world->m_RenderConstants.Push(0);
            }
        }
        // Drops the last frame's objects and vertices but keeps the memory.
        world->m_GuiRenderObjects.SetSize(0);
        world->m_ClientVertexBuffer.SetSize(0);

        RenderGuiContext ctx;
        ctx.m_RenderContext = render_context;
        ctx.m_World = world;
        ctx.m_NextRenderOrder = 0;
        ctx.m_FirstStencil = true;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            GuiComponent* c = world->m_Components[i];
            if (!c->m_Enabled || !c->m_AddedToUpdate)
                continue;
            ctx.m_Material = c->m_Material ? c->m_Material : c->m_Resource->m_Material;
            const uint32_t first = world->m_GuiRenderObjects.Size();
            dmGui::RenderSceneParams rp;
            rp.m_RenderNodes = RenderNodes;
            dmGui::RenderScene(c->m_Scene, rp, &ctx);
            // Flushed per scene, after its nodes have queued their texts and before its render
            // objects are submitted.
            dmRender::FlushTexts(render_context, dmRender::RENDER_ORDER_AFTER_WORLD, false);
            const uint32_t added = world->m_GuiRenderObjects.Size() - first;
            // A scene with nothing but text has no render objects, as its texts were handled by
            // the flush above.
            if (!added)
                continue;
            dmRender::RenderListEntry* entries = dmRender::RenderListAlloc(render_context, added);
            const uint8_t dispatch = dmRender::RenderListMakeDispatch(render_context, RenderListDispatch, world);
            // The scene's order takes the bits from 20 upwards and so outweighs the world index
            // and the counter below it.
            const uint32_t scene_order = (uint32_t)dmGui::GetRenderOrder(c->m_Scene) << 20;
            for (uint32_t k = 0; k < added; ++k)
            {
                dmRender::RenderObject& ro = world->m_GuiRenderObjects[first + k];
                dmRender::RenderListEntry& e = entries[k];
                e = dmRender::RenderListEntry();
                e.m_UserData = first + k;
                // Reads back the counter value that NextRenderObject stored in the instance count.
                // Scenes sort first, then worlds, then the runs within a world.
                e.m_Order = scene_order | (world->m_WorldIndex << 13) | ro.m_InstanceCount;
                // Each object has its own batch key, since the runs were already merged as far as
                // their order allows.
                e.m_BatchKey = first + k;
                e.m_TagListKey = dmRender::GetMaterialTagListKey(ro.m_Material);
                e.m_MajorOrder = dmRender::RENDER_ORDER_AFTER_WORLD;
                e.m_MinorOrder = 0;
                e.m_Dispatch = dispatch;
                // Has to be reset once the order is read, or the object would be drawn with that
                // number as its instance count.
                ro.m_InstanceCount = 0;
            }
            dmRender::RenderListSubmit(render_context, entries, entries + added);
        }
        dmArray<GuiVertex>& vertices = world->m_ClientVertexBuffer;
        // Comes after all scenes because the vertex offsets count through the whole array. The
        // render objects only refer to the buffer, so filling it before the render list is drawn
        // is early enough.
        dmGraphics::SetVertexBufferData(world->m_VertexBuffer, vertices.Size() * sizeof(GuiVertex), vertices.Begin(),
                                        dmGraphics::BUFFER_USAGE_DYNAMIC_DRAW);
        return dmGameObject::UPDATE_RESULT_OK;
    }
}
