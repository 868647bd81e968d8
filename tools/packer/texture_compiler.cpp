// Textures and atlases: PNG images to texture files and texture sets.

#include "texture_compiler.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "ddf/ddf.h"
#include "dlib/hash.h"
#include "gamesys/atlas_ddf.h"
#include "gamesys/texture_set_ddf.h"
#include "graphics/graphics_ddf.h"

namespace packer
{
    // Decodes through stb_image and copies the result, so the caller owns plain vector memory.
    // *out is left untouched on failure.
    bool LoadRgbaImage(const std::string& path, RgbaImage* out, std::string* error)
    {
        int w = 0, h = 0, channels = 0;
        // The last argument asks for four channels whatever the file holds; the channel count of
        // the file itself lands in channels and is not used.
        stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &channels, 4);
        if (!pixels)
        {
            *error = path + ": not a readable PNG image (" + stbi_failure_reason() + ")";
            return false;
        }
        out->m_Width = (uint32_t)w;
        out->m_Height = (uint32_t)h;
        // The cast comes first so that the whole product is computed in size_t and not in int.
        out->m_Pixels.assign(pixels, pixels + (size_t)w * h * 4);
        stbi_image_free(pixels);
        return true;
    }

    // Half size, each pixel the mean of the (up to four) pixels it covers.
    static RgbaImage HalfSize(const RgbaImage& in)
    {
        RgbaImage out;
        // At least one pixel stays on each side, so a 5x1 image becomes 2x1 and not 2x0.
        out.m_Width = std::max(1u, in.m_Width / 2);
        out.m_Height = std::max(1u, in.m_Height / 2);
        out.m_Pixels.resize((size_t)out.m_Width * out.m_Height * 4);
        for (uint32_t y = 0; y < out.m_Height; ++y)
        {
            for (uint32_t x = 0; x < out.m_Width; ++x)
            {
                // The clamp matters for a side of length 1: both columns are then column 0, which
                // is counted twice, so the division by four still gives a mean.
                const uint32_t x0 = std::min(2 * x, in.m_Width - 1), x1 = std::min(2 * x + 1, in.m_Width - 1);
                const uint32_t y0 = std::min(2 * y, in.m_Height - 1), y1 = std::min(2 * y + 1, in.m_Height - 1);
                for (uint32_t c = 0; c < 4; ++c)
                {
                    const uint32_t sum = in.m_Pixels[(y0 * in.m_Width + x0) * 4 + c] + in.m_Pixels[(y0 * in.m_Width + x1) * 4 + c] +
                                         in.m_Pixels[(y1 * in.m_Width + x0) * 4 + c] + in.m_Pixels[(y1 * in.m_Width + x1) * 4 + c];
                    // Adding 2 rounds to the nearest value instead of down: a sum of 3 gives 1,
                    // not 0. The largest sum, 4 * 255, gives 255 and fits the byte.
                    out.m_Pixels[(y * out.m_Width + x) * 4 + c] = (uint8_t)((sum + 2) / 4);
                }
            }
        }
        return out;
    }

    // Collects the pixels of the levels and their tables first, then the message that describes
    // them, then joins the two behind the length prefix.
    std::vector<uint8_t> BuildTextureFile(const RgbaImage& image, uint32_t mipmap_count)
    {
        // Counts the levels down to 1x1 from the longer side: 8x3 goes through 8, 4, 2, 1 and has
        // 4 levels.
        uint32_t full = 1;
        for (uint32_t s = std::max(image.m_Width, image.m_Height); s > 1; s /= 2)
            ++full;
        // A request beyond the full chain is cut to it, since halving a 1x1 image would just
        // repeat it.
        const uint32_t levels = mipmap_count ? std::min(mipmap_count, full) : full;
        std::vector<uint8_t> data;
        std::vector<uint32_t> offsets, sizes, dimensions;
        RgbaImage level = image;
        for (uint32_t i = 0; i < levels; ++i)
        {
            // Each level is made from the one before it, so the loop has to run from large to
            // small.
            if (i > 0)
                level = HalfSize(level);
            // Taken before the level is appended, so it is the level's start within the pixel
            // data, not within the file. A 2x2 image has offsets 0 and 16 and sizes 16 and 4.
            offsets.push_back((uint32_t)data.size());
            sizes.push_back((uint32_t)level.m_Pixels.size());
            dimensions.push_back(level.m_Width);
            dimensions.push_back(level.m_Height);
            data.insert(data.end(), level.m_Pixels.begin(), level.m_Pixels.end());
        }
        // A named variable because the message refers to it by address; it holds the total over
        // all levels.
        uint32_t compressed_size = (uint32_t)data.size();

        // The message structures point into the local vectors and do not own them. The vectors
        // must stay alive and unresized until the message is saved. Zeroing first gives the fields
        // not set below a null pointer or a zero.
        dmGraphics::TextureImage::Image alt;
        memset((void*)&alt, 0, sizeof(alt));
        alt.m_Width = alt.m_OriginalWidth = image.m_Width;
        alt.m_Height = alt.m_OriginalHeight = image.m_Height;
        alt.m_Depth = alt.m_OriginalDepth = 1;
        alt.m_Format = dmGraphics::TextureImage::TEXTURE_FORMAT_RGBA;
        alt.m_MipMapOffset.m_Data = offsets.data();
        alt.m_MipMapOffset.m_ArrayCount = levels;
        alt.m_MipMapSize.m_Data = sizes.data();
        alt.m_MipMapSize.m_ArrayCount = levels;
        alt.m_MipMapSizeCompressed.m_Data = &compressed_size;
        alt.m_MipMapSizeCompressed.m_ArrayCount = 1;
        alt.m_MipMapDimensions.m_Data = dimensions.data();
        // Width and height for each level, hence twice the count.
        alt.m_MipMapDimensions.m_ArrayCount = levels * 2;
        alt.m_DataSize = (uint32_t)data.size();
        dmGraphics::TextureImage texture;
        memset((void*)&texture, 0, sizeof(texture));
        texture.m_Alternatives.m_Data = &alt;
        texture.m_Alternatives.m_ArrayCount = 1;
        texture.m_Type = dmGraphics::TextureImage::TYPE_2D;
        texture.m_Count = 1;
        texture.m_UsageFlags = 1;

        dmArray<uint8_t> message;
        dmDDF::SaveMessageToArray(&texture, dmGraphics::TextureImage::m_DDFDescriptor, message);
        std::vector<uint8_t> out(4);
        // The prefix is the size of the message alone, in the byte order of the machine. With a
        // message of 100 bytes, the pixel data begins at byte 104 of the file.
        const uint32_t length = message.Size();
        memcpy(out.data(), &length, 4);
        out.insert(out.end(), message.Begin(), message.End());
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }

    // An atlas image with the top left corner that Pack gives it, in pixels of the sheet.
    struct Placed
    {
        std::string m_Name;
        RgbaImage   m_Image;
        uint32_t    m_X = 0, m_Y = 0;
    };

    // The smallest power of two not below v: 5 gives 8, 8 stays 8, and 0 gives 1.
    static uint32_t NextPowerOfTwo(uint32_t v)
    {
        uint32_t p = 1;
        while (p < v)
            p *= 2;
        return p;
    }

    // Shelf packing, tallest first, into the smallest square power of two.
    static uint32_t Pack(std::vector<Placed*>& images, uint32_t margin)
    {
        // Sorting moves the pointers, not the images, so frame numbers keep following the order of
        // the atlas. The stable sort keeps images of equal height in their listed order, which
        // makes the layout repeatable.
        std::stable_sort(images.begin(), images.end(), [](const Placed* a, const Placed* b) { return a->m_Image.m_Height > b->m_Image.m_Height; });
        uint64_t area = 0;
        uint32_t widest = 1;
        for (const Placed* p : images)
        {
            area += (uint64_t)(p->m_Image.m_Width + margin) * (p->m_Image.m_Height + margin);
            widest = std::max(widest, p->m_Image.m_Width);
        }
        // Starting at the widest image guarantees that each image fits into an empty shelf, so
        // starting a new shelf once is enough. Height is tested during the layout.
        for (uint32_t size = NextPowerOfTwo(std::max(widest, 1u)); size <= 16384; size *= 2)
        {
            // A square with less area than the images, each grown by the margin, is passed over
            // without a trial layout.
            if ((uint64_t)size * size < area)
                continue;
            // With size 8, no margin and images of 5x4, 3x4 and 4x2, the first two fill the shelf
            // at y 0, and the third starts a new one at (0, 4).
            uint32_t x = 0, y = 0, shelf = 0;
            bool fits = true;
            for (Placed* p : images)
            {
                // The margin is left out of this test because it separates images; the last one on
                // a shelf may touch the edge.
                if (x + p->m_Image.m_Width > size)
                {
                    x = 0;
                    // The next shelf starts below the tallest image of this one. It has to be
                    // computed before shelf is reset.
                    y += shelf + margin;
                    shelf = 0;
                }
                if (y + p->m_Image.m_Height > size)
                {
                    fits = false;
                    break;
                }
                // Positions of a layout that fails are overwritten by the next larger size.
                p->m_X = x;
                p->m_Y = y;
                x += p->m_Image.m_Width + margin;
                shelf = std::max(shelf, p->m_Image.m_Height);
            }
            if (fits)
                return size;
        }
        // Zero tells the caller that no size up to the limit worked; an empty list does not end
        // here but gives size 1.
        return 0;
    }

    // The file name without folder and last extension: "/gfx/hero.idle.png" gives "hero.idle". The
    // folder goes first, so a dot in a folder name is not taken for an extension.
    static std::string Stem(const std::string& path)
    {
        const size_t slash = path.find_last_of('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const size_t dot = name.find_last_of('.');
        return dot == std::string::npos ? name : name.substr(0, dot);
    }

    // The set borrows the three vectors and still points at them after the return, so they must
    // outlive any later use of the set. The casts drop const because the message fields are not
    // const.
    bool EncodeTextureSet(dmGameSystemDDF::TextureSet* set, const std::vector<uint32_t>& frame_indices,
                          const std::vector<float>& tex_coords, const std::vector<float>& tex_dims, std::vector<uint8_t>* out)
    {
        set->m_FrameIndices.m_Data = (uint32_t*)frame_indices.data();
        set->m_FrameIndices.m_ArrayCount = (uint32_t)frame_indices.size();
        set->m_TexCoords.m_Data = (uint8_t*)tex_coords.data();
        // Coordinates and sizes are stored as raw bytes, so the count is in bytes: one frame of 8
        // floats counts 32.
        set->m_TexCoords.m_Count = (uint32_t)(tex_coords.size() * sizeof(float));
        set->m_TexDims.m_Data = (uint8_t*)tex_dims.data();
        set->m_TexDims.m_Count = (uint32_t)(tex_dims.size() * sizeof(float));
        dmArray<uint8_t> encoded;
        if (dmDDF::SaveMessageToArray(set, dmGameSystemDDF::TextureSet::m_DDFDescriptor, encoded) != dmDDF::DDF_RESULT_OK)
            return false;
        out->assign(encoded.Begin(), encoded.End());
        return true;
    }

    // Root and name are joined as they are, so the separating slash has to come from one of them.
    // A file counts as found when it can be opened for reading.
    std::string FindBelowRoots(const std::vector<std::string>& roots, const std::string& name)
    {
        for (const std::string& root : roots)
        {
            if (FILE* f = fopen((root + name).c_str(), "rb"))
            {
                fclose(f);
                return root + name;
            }
        }
        // With no match the path below the first root is returned, so that loading it fails with a
        // path in the message. Without roots the name is used alone.
        return roots.empty() ? name : roots[0] + name;
    }

    // Loads and checks everything first, then packs, and builds the sheet and tables only when
    // nothing failed. The names in *images are appended, not replaced.
    bool BuildAtlas(const std::vector<uint8_t>& atlas_message, const std::vector<std::string>& roots, const std::string& texture_url,
                    std::vector<uint8_t>* texture_set, std::vector<uint8_t>* texture, std::vector<std::string>* images,
                    std::string* error)
    {
        dmGameSystemDDF::Atlas* atlas = 0;
        if (dmDDF::LoadMessage(atlas_message.data(), (uint32_t)atlas_message.size(), dmGameSystemDDF::Atlas::m_DDFDescriptor,
                               (void**)&atlas) != dmDDF::DDF_RESULT_OK)
        {
            *error = "cannot read the atlas";
            return false;
        }
        // Given its full size at once, because the packing step holds pointers to the elements and
        // growth would move them.
        std::vector<Placed> placed(atlas->m_Images.m_ArrayCount);
        std::map<std::string, uint32_t> frame_of;
        bool ok = true;
        for (uint32_t i = 0; i < atlas->m_Images.m_ArrayCount && ok; ++i)
        {
            placed[i].m_Name = atlas->m_Images.m_Data[i];
            // Frames are looked up by name, so a name listed twice would have two frame numbers.
            if (frame_of.count(placed[i].m_Name))
            {
                *error = "the image " + placed[i].m_Name + " is listed twice";
                ok = false;
                break;
            }
            frame_of[placed[i].m_Name] = i;
            // Recorded before loading, so the list also names an image that then fails to load.
            images->push_back(placed[i].m_Name);
            ok = LoadRgbaImage(FindBelowRoots(roots, placed[i].m_Name), &placed[i].m_Image, error);
        }
        for (uint32_t a = 0; a < atlas->m_Animations.m_ArrayCount && ok; ++a)
        {
            const dmGameSystemDDF::AtlasAnimation& anim = atlas->m_Animations.m_Data[a];
            // add_animation takes the size from the first frame, so an animation without frames
            // must not get that far.
            if (anim.m_Images.m_ArrayCount == 0)
            {
                *error = std::string("the animation ") + anim.m_Id + " has no images";
                ok = false;
            }
            for (uint32_t k = 0; k < anim.m_Images.m_ArrayCount && ok; ++k)
            {
                // This check lets the later lookup in frame_of rely on the name being there;
                // operator[] would otherwise add it as frame 0.
                if (!frame_of.count(anim.m_Images.m_Data[k]))
                {
                    *error = std::string("the animation ") + anim.m_Id + " names " + anim.m_Images.m_Data[k] +
                             ", which is not among the atlas images";
                    ok = false;
                }
            }
        }
        std::vector<Placed*> order;
        for (Placed& p : placed)
            order.push_back(&p);
        const uint32_t size = ok ? Pack(order, atlas->m_Margin) : 0;
        if (ok && (placed.empty() || !size))
        {
            *error = placed.empty() ? "an atlas needs at least one image" : "the images do not fit into a 16384x16384 texture";
            ok = false;
        }
        // The failures above meet here, so the atlas message is freed in one place.
        if (!ok)
        {
            dmDDF::FreeMessage(atlas);
            return false;
        }

        RgbaImage sheet;
        sheet.m_Width = sheet.m_Height = size;
        // Pixels that no image covers, margins included, stay transparent black.
        sheet.m_Pixels.assign((size_t)size * size * 4, 0);
        std::vector<float> tex_coords, tex_dims;
        std::vector<uint64_t> name_hashes;
        std::vector<dmGameSystemDDF::SpriteGeometry> geometries(placed.size());
        for (uint32_t i = 0; i < placed.size(); ++i)
        {
            const Placed& p = placed[i];
            // Rows are copied one by one because a row of the sheet is longer than a row of the
            // image, unless the image spans it.
            for (uint32_t row = 0; row < p.m_Image.m_Height; ++row)
                memcpy(&sheet.m_Pixels[((size_t)(p.m_Y + row) * size + p.m_X) * 4], &p.m_Image.m_Pixels[(size_t)row * p.m_Image.m_Width * 4],
                       p.m_Image.m_Width * 4);
            // Coordinates are fractions of the sheet, with v 0 at the top row. An image 32 wide at
            // x 64 in a sheet of 256 runs from u 0.25 to 0.375.
            const float u0 = (float)p.m_X / size, u1 = (float)(p.m_X + p.m_Image.m_Width) / size;
            const float v_top = (float)p.m_Y / size, v_bottom = (float)(p.m_Y + p.m_Image.m_Height) / size;
            // Bottom left, top left, top right, bottom right; BuildTileSource writes its corners
            // in the same order.
            const float corners[8] = {u0, v_bottom, u0, v_top, u1, v_top, u1, v_bottom};
            tex_coords.insert(tex_coords.end(), corners, corners + 8);
            name_hashes.push_back(dmHashString64(Stem(p.m_Name).c_str()));
            dmGameSystemDDF::SpriteGeometry& g = geometries[i];
            memset((void*)&g, 0, sizeof(g));
            g.m_Width = p.m_Image.m_Width;
            g.m_Height = p.m_Image.m_Height;
            // The centre is in pixels of the sheet, not of the image: 32 wide at x 64 gives 80.
            g.m_CenterX = p.m_X + p.m_Image.m_Width * 0.5f;
            g.m_CenterY = p.m_Y + p.m_Image.m_Height * 0.5f;
        }

        // Frame slots: one per image, then the frames of each animation.
        std::vector<dmGameSystemDDF::TextureSetAnimation> animations;
        // Owns the animation names until the set is encoded; the animations themselves hold bare
        // pointers.
        std::vector<std::string> ids;
        std::vector<uint32_t> frame_indices;
        // Appends one animation and its slots. A slot is an entry of frame_indices that names an
        // image, so an image used by several animations has several slots but one set of
        // coordinates.
        auto add_animation = [&](const std::string& id, const std::vector<uint32_t>& frames, uint32_t fps,
                                 dmGameSystemDDF::Playback playback, uint32_t flip_h, uint32_t flip_v) {
            dmGameSystemDDF::TextureSetAnimation a;
            memset((void*)&a, 0, sizeof(a));
            // Start is inclusive and end exclusive. With three images, a first animation of two
            // frames gets start 3 and end 5.
            a.m_Start = (uint32_t)frame_indices.size();
            for (uint32_t f : frames)
            {
                frame_indices.push_back(f);
                // Sizes go in per slot, in step with frame_indices, while the coordinates go in
                // per image.
                tex_dims.push_back((float)placed[f].m_Image.m_Width);
                tex_dims.push_back((float)placed[f].m_Image.m_Height);
            }
            a.m_End = (uint32_t)frame_indices.size();
            // The first frame gives the size of the whole animation, even when later frames
            // differ.
            a.m_Width = placed[frames[0]].m_Image.m_Width;
            a.m_Height = placed[frames[0]].m_Image.m_Height;
            a.m_Fps = fps;
            a.m_Playback = playback;
            a.m_FlipHorizontal = flip_h;
            a.m_FlipVertical = flip_v;
            animations.push_back(a);
            ids.push_back(id);
        };
        // Single images come before the animations, so slot i shows image i. Each becomes a still
        // animation under its stem.
        for (uint32_t i = 0; i < placed.size(); ++i)
            add_animation(Stem(placed[i].m_Name), {i}, 30, dmGameSystemDDF::PLAYBACK_NONE, 0, 0);
        for (uint32_t a = 0; a < atlas->m_Animations.m_ArrayCount; ++a)
        {
            const dmGameSystemDDF::AtlasAnimation& anim = atlas->m_Animations.m_Data[a];
            std::vector<uint32_t> frames;
            for (uint32_t k = 0; k < anim.m_Images.m_ArrayCount; ++k)
                frames.push_back(frame_of[anim.m_Images.m_Data[k]]);
            add_animation(anim.m_Id, frames, anim.m_Fps, anim.m_Playback, anim.m_FlipHorizontal, anim.m_FlipVertical);
        }
        // Done after the last push_back: growing ids can move short strings, which would leave
        // earlier c_str pointers dangling.
        for (uint32_t i = 0; i < animations.size(); ++i)
            animations[i].m_Id = ids[i].c_str();

        dmGameSystemDDF::TextureSet set;
        memset((void*)&set, 0, sizeof(set));
        set.m_Texture = texture_url.c_str();
        set.m_Width = size;
        set.m_Height = size;
        set.m_Animations.m_Data = animations.data();
        set.m_Animations.m_ArrayCount = (uint32_t)animations.size();
        set.m_ImageNameHashes.m_Data = name_hashes.data();
        set.m_ImageNameHashes.m_ArrayCount = (uint32_t)name_hashes.size();
        set.m_Geometries.m_Data = geometries.data();
        set.m_Geometries.m_ArrayCount = (uint32_t)geometries.size();
        // The result is checked after the message is freed, so that both outcomes release it.
        const bool encoded = EncodeTextureSet(&set, frame_indices, tex_coords, tex_dims, texture_set);
        *texture = BuildTextureFile(sheet, atlas->m_MipmapCount);
        // The mipmap count above is the last thing read from the atlas; ids holds copies of the
        // animation names.
        dmDDF::FreeMessage(atlas);
        if (!encoded)
        {
            *error = "cannot encode the texture set";
            return false;
        }
        return true;
    }
}
