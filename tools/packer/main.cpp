// The content packer: turns a folder of resource files into a game archive
// (STEM.arci, STEM.arcd, STEM.dmanifest); USAGE below lists its options.
//
// Every file below each DIR becomes the resource "/" + its relative path;
// the engine's built-in content (engine/content of the tree, or --builtins
// DIR) is packed after the sources unless --no-builtins is given. A file
// named "NAME.pbtxt" is protobuf text: it becomes the resource "NAME",
// encoded in the binary format, with its type named by the header comments
// "# proto-file: a/b.proto" and "# proto-message: package.Type" (the file
// is looked up in the --proto-path folders, then in the message folders of
// the build, engine/*/proto and extensions/*/proto). Its string fields that name
// another resource of the pack become that resource's dependencies.
//
// A Lua source "NAME.script" becomes the script resource "NAME.scriptc" and
// "NAME.lua" the module resource "NAME.luac": a LuaModule message with the
// source text, and the modules it requires (require "a.b" names the
// resource "/a/b.luac") as its modules and dependencies. A script's
// top-level go.property("name", value) calls with literal values become the
// property declarations of its module; any other form of such a call is
// refused. Every Lua source is parsed by LuaJIT's loader, without running
// it: a syntax error is refused with the file, the line and LuaJIT's
// message. A render script "NAME.render_script" becomes "NAME.render_scriptc"
// and a GUI script "NAME.gui_script" "NAME.gui_scriptc" the same way,
// without property declarations.
//
// Render prototypes "NAME.render", materials "NAME.material", display
// profiles "NAME.display_profiles", sprites "NAME.sprite", particle effects
// "NAME.particlefx", labels "NAME.label", render targets
// "NAME.render_target", factories "NAME.factory", collection factories
// "NAME.collectionfactory", collection proxies "NAME.collectionproxy",
// cameras "NAME.camera", buffers "NAME.buffer", meshes "NAME.mesh", tile
// maps "NAME.tilemap", GUI scenes "NAME.gui", spine scenes "NAME.spinescene"
// and spine models "NAME.spinemodel" are
// protobuf text of their messages (the table below) and become
// "NAME.renderc", "NAME.materialc" and so on (the extension with a "c");
// they need no header comments. A particle effect's emitter without the
// curves its particles' size or colour is multiplied by is named in a
// warning. A buffer stream's name_hash is filled
// from its name; GUI scenes and spine models name their material (the
// message's default when unset) by its compiled resource. Skeleton files
// "NAME.skel" and "NAME.spinejson" become "NAME.skelc" and
// "NAME.spinejsonc", the bytes unchanged. A font "NAME.font" (dmRenderDDF.FontDesc) becomes
// "NAME.fontc": a distance-field font over the TTF/OTF file it names (packed
// as it is), or a bitmap font over the glyph bank "NAME.glyph_bankc" that
// the packer rasterises from that file. An atlas "NAME.atlas" (text
// of dmGameSystemDDF.Atlas) packs the PNG images it names into the texture
// "NAME.texturec" (RGBA with its mip chain) and describes their frames and
// flip-books in "NAME.texturesetc". A tile source "NAME.tilesource" (text of
// dmGameSystemDDF.TileSource) cuts its image into tiles, numbered from 0 left
// to right and then top to bottom, and gives "NAME.texturesetc" with one frame
// per tile and the image as "NAME.texturec". A tile map names its tile
// source and material by their source or compiled names.
//
// Sound files become sound data: "NAME.ogg" and "NAME.oga" (Ogg streams)
// the resource "NAME.oggc", "NAME.wav" (RIFF WAVE) "NAME.wavc", the bytes
// unchanged. "NAME.sound" is a sound description in protobuf text
// (dmSoundDDF.SoundDesc, no header comments needed) that becomes
// "NAME.soundc"; its sound field names a sound file of the pack by its
// source name or its resource name. The engine decodes Ogg Vorbis only: a
// WAV file is packed with a warning. Other files are packed as they are; a
// type the packer does not know is named in a warning.
//
// Entries other than sound data (streamed from offsets of the file, so
// stored as they are) are LZ4-compressed with --compress (kept only when
// smaller) and enciphered with XTEA in counter mode with --encrypt; the
// cipher only obfuscates content, as the engine ships the key.

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <lz4hc.h>
#include <openssl/evp.h>

#include "ddf/ddf.h"
#include "dlib/crypt.h"
#include "dlib/hash.h"
#include "gamesys/texture_set_ddf.h"
#include "resource/liveupdate_ddf.h"
#include "script/lua_ddf.h"
#include "archive_writer.h"
#include "font_compiler.h"
#include "lua_syntax.h"
#include "particle_check.h"
#include "reference_check.h"
#include "script_properties.h"
#include "texture_compiler.h"
#include "tile_source.h"

namespace
{
    namespace pb = google::protobuf;
    namespace fs = std::filesystem;

    const char TEXT_SUFFIX[] = ".pbtxt";
    // Archive files being written, renamed into place once all three are.
    const char PARTIAL_SUFFIX[] = "-new";

    const char USAGE[] = "usage: packer --source DIR [--source DIR]... --output DIR/STEM [options]\n"
                         "Packs every file below each DIR into the game archive STEM.arci, STEM.arcd and STEM.dmanifest.\n"
                         "  --source DIR        a folder of resources: DIR/a/b.script becomes /a/b.scriptc (repeatable)\n"
                         "  --output DIR/STEM   where the archive goes (folders are made)\n"
                         "  --proto-path DIR    a folder of message definitions (.proto) for text sources (repeatable);\n"
                         "                      searched before the build's own (engine/*/proto, extensions/*/proto)\n"
                         "  --builtins DIR      the engine's built-in content (default " VK_BUILTINS_DIR ")\n"
                         "  --no-builtins       leave the built-in content out\n"
                         "  --compress          LZ4-compress entries where that makes them smaller\n"
                         "  --encrypt           encipher entries; needs --key\n"
                         "  --key KEY           the 16-character content key of the engine build (VK_CONTENT_KEY)\n"
                         "  --digest NAME       resource digests of the manifest: md5, sha1, sha256 (default) or sha512\n"
                         "  --exclude /PATH     a resource the archive leaves out (repeatable): of the sources (the\n"
                         "                      manifest names it) or named by a packed file, held elsewhere\n"
                         "  --project NAME      the project name whose digest the manifest holds (default STEM)\n"
                         "  --references FILE   list every reference (file, field, resource) in FILE\n"
                         "  --unchecked-references  pack what the engine refuses at load: references of types their\n"
                         "                      fields cannot hold, to missing files or files of no type, instance\n"
                         "                      ids without \"/\", chains deeper than it loads (runtime tests)\n"
                         "  --help, -h          print this and exit\n";

    struct Options
    {
        std::vector<std::string> m_Sources;
        std::string              m_Output;
        std::string              m_Key;
        std::string              m_Project;
        std::string              m_Builtins = VK_BUILTINS_DIR; // empty: none
        std::vector<std::string> m_ProtoPaths;
        std::set<std::string>    m_Excluded;
        dmLiveUpdateDDF::HashAlgorithm m_Digest = dmLiveUpdateDDF::HASH_SHA256;
        std::string m_ReferenceList;
        bool                     m_Compress = false;
        bool                     m_Encrypt = false;
        bool m_UncheckedReferences = false;
    };

    struct Resource
    {
        std::string              m_Url;
        std::vector<uint8_t>     m_Content;
        std::vector<std::string> m_References; // string values of a compiled text file
        std::vector<packer::FieldValue> m_Fields; // the same with the fields holding them
        // Sound data is read in chunks at offsets of the file: stored as it is.
        bool                     m_Streamable = false;
        bool m_Untyped = false; // data packed as it is (an image, text): of no resource type
    };

    bool Fail(const std::string& message)
    {
        fprintf(stderr, "packer: %s\n", message.c_str());
        return false;
    }

    void Warn(const std::string& message)
    {
        fprintf(stderr, "packer: warning: %s\n", message.c_str());
    }

    const EVP_MD* DigestType(dmLiveUpdateDDF::HashAlgorithm algorithm)
    {
        switch (algorithm)
        {
        case dmLiveUpdateDDF::HASH_MD5:    return EVP_md5();
        case dmLiveUpdateDDF::HASH_SHA1:   return EVP_sha1();
        case dmLiveUpdateDDF::HASH_SHA256: return EVP_sha256();
        case dmLiveUpdateDDF::HASH_SHA512: return EVP_sha512();
        default:                           return 0;
        }
    }

    std::vector<uint8_t> Digest(dmLiveUpdateDDF::HashAlgorithm algorithm, const void* data, size_t size)
    {
        std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
        unsigned int length = 0;
        EVP_Digest(data, size, digest.data(), &length, DigestType(algorithm), 0);
        digest.resize(length);
        return digest;
    }

    enum ParseResult { PARSE_OK, PARSE_HELP, PARSE_ERROR };

    bool CheckArguments(Options* options)
    {
        if (options->m_Sources.empty() || options->m_Output.empty())
            return Fail("--source and --output are required (packer --help lists the options)");
        if (options->m_Encrypt && options->m_Key.size() != 16)
            return Fail("--encrypt needs a --key of 16 characters");
        if (options->m_Project.empty())
            options->m_Project = fs::path(options->m_Output).filename().string();
        // A source that is the built-in folder itself is packed once.
        std::error_code error;
        for (const std::string& source : options->m_Sources)
        {
            if (!options->m_Builtins.empty() && fs::equivalent(source, options->m_Builtins, error))
                options->m_Builtins.clear();
        }
        if (options->m_Builtins.empty())
            return true;
        if (!fs::is_directory(options->m_Builtins, error))
            return Fail("the built-in content " + options->m_Builtins + " is not a folder (give --builtins DIR or --no-builtins)");
        options->m_Sources.push_back(options->m_Builtins);
        return true;
    }

    ParseResult ParseArguments(int argc, char** argv, Options* options)
    {
        static const std::map<std::string, dmLiveUpdateDDF::HashAlgorithm> digests = {
            {"md5", dmLiveUpdateDDF::HASH_MD5},
            {"sha1", dmLiveUpdateDDF::HASH_SHA1},
            {"sha256", dmLiveUpdateDDF::HASH_SHA256},
            {"sha512", dmLiveUpdateDDF::HASH_SHA512},
        };
        for (int i = 1; i < argc; ++i)
        {
            std::string arg = argv[i];
            auto value = [&](std::string* out) {
                if (i + 1 >= argc)
                    return Fail(arg + " needs a value");
                *out = argv[++i];
                return true;
            };
            std::string text;
            bool ok = true;
            if (arg == "--help" || arg == "-h") return PARSE_HELP;
            else if (arg == "--source") { if ((ok = value(&text))) options->m_Sources.push_back(text); }
            else if (arg == "--output") ok = value(&options->m_Output);
            else if (arg == "--key") ok = value(&options->m_Key);
            else if (arg == "--project") ok = value(&options->m_Project);
            else if (arg == "--builtins") ok = value(&options->m_Builtins) && (!options->m_Builtins.empty() || Fail("--builtins needs a folder"));
            else if (arg == "--no-builtins") options->m_Builtins.clear();
            else if (arg == "--proto-path") { if ((ok = value(&text))) options->m_ProtoPaths.push_back(text); }
            else if (arg == "--exclude") { if ((ok = value(&text))) options->m_Excluded.insert(text); }
            else if (arg == "--digest")
            {
                auto it = (ok = value(&text)) ? digests.find(text) : digests.end();
                if (ok && it == digests.end())
                    ok = Fail("unknown digest " + text);
                if (ok)
                    options->m_Digest = it->second;
            }
            else if (arg == "--references")
                ok = value(&options->m_ReferenceList);
            else if (arg == "--unchecked-references")
                options->m_UncheckedReferences = true;
            else if (arg == "--compress") options->m_Compress = true;
            else if (arg == "--encrypt") options->m_Encrypt = true;
            else ok = Fail("unknown argument " + arg + " (packer --help lists the options)");
            if (!ok)
                return PARSE_ERROR;
        }
        return CheckArguments(options) ? PARSE_OK : PARSE_ERROR;
    }

    bool ReadFile(const fs::path& path, std::vector<uint8_t>* content)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return Fail("cannot read " + path.string());
        content->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return true;
    }

    bool WriteFile(const std::string& path, const std::vector<uint8_t>& content)
    {
        // The output folder is made when it does not exist yet.
        const fs::path folder = fs::path(path).parent_path();
        std::error_code error;
        if (!folder.empty())
            fs::create_directories(folder, error);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write((const char*)content.data(), (std::streamsize)content.size());
        out.close();
        if (!out)
            return Fail("cannot write " + path);
        return true;
    }

    class ErrorCollector : public pb::compiler::MultiFileErrorCollector
    {
    public:
        void AddError(const std::string& file, int line, int column, const std::string& message) override
        {
            fprintf(stderr, "packer: %s:%d:%d: %s\n", file.c_str(), line + 1, column + 1, message.c_str());
        }
    };

    class TextErrorCollector : public pb::io::ErrorCollector
    {
    public:
        explicit TextErrorCollector(const std::string& file) : m_File(file) {}
        void AddError(int line, int column, const std::string& message) override
        {
            fprintf(stderr, "packer: %s:%d:%d: %s\n", m_File.c_str(), line + 1, column + 1, message.c_str());
        }

    private:
        std::string m_File;
    };

    // The value of a "# NAME: value" header comment, or "".
    std::string HeaderComment(const std::string& text, const std::string& name)
    {
        std::istringstream lines(text);
        std::string line;
        const std::string prefix = "# " + name + ":";
        while (std::getline(lines, line) && !line.empty() && line[0] == '#')
        {
            if (line.compare(0, prefix.size(), prefix) == 0)
            {
                std::string value = line.substr(prefix.size());
                value.erase(0, value.find_first_not_of(" \t"));
                value.erase(value.find_last_not_of(" \t\r") + 1);
                return value;
            }
        }
        return "";
    }

    // Text sources whose extension names their message type: the resource
    // gets the extension with a "c" appended.
    struct TypedSource
    {
        const char* m_Extension;
        const char* m_ProtoFile;
        const char* m_Message;
    };

    const TypedSource TYPED_SOURCES[] = {
        {".render", "render/render_ddf.proto", "dmRenderDDF.RenderPrototypeDesc"},
        {".material", "render/material_ddf.proto", "dmRenderDDF.MaterialDesc"},
        {".compute", "gamesys/compute_ddf.proto", "dmRenderDDF.ComputeDesc"},
        {".display_profiles", "render/render_ddf.proto", "dmRenderDDF.DisplayProfiles"},
        {".sprite", "gamesys/sprite_ddf.proto", "dmGameSystemDDF.SpriteDesc"},
        {".label", "gamesys/label_ddf.proto", "dmGameSystemDDF.LabelDesc"},
        {".particlefx", "particle/particle_ddf.proto", "dmParticleDDF.ParticleFX"},
        {".render_target", "render/render_ddf.proto", "dmRenderDDF.RenderTargetDesc"},
        {".factory", "gamesys/factory_ddf.proto", "dmGameSystemDDF.FactoryDesc"},
        {".collectionfactory", "gamesys/factory_ddf.proto", "dmGameSystemDDF.CollectionFactoryDesc"},
        {".collectionproxy", "gamesys/collection_proxy_ddf.proto", "dmCollectionProxyDDF.CollectionProxyDesc"},
        {".camera", "gamesys/camera_ddf.proto", "dmGamesysDDF.CameraDesc"},
        {".buffer", "gamesys/buffer_ddf.proto", "dmBufferDDF.BufferDesc"},
        {".mesh", "gamesys/mesh_ddf.proto", "dmMeshDDF.MeshDesc"},
        {".tilemap", "gamesys/tile_ddf.proto", "dmGameSystemDDF.TileGrid"},
        {".gui", "gui/gui_ddf.proto", "dmGuiDDF.SceneDesc"},
        {".model", "gamesys/model_ddf.proto", "dmModelDDF.Model"},
        {".rigscene", "rig/rig_ddf.proto", "dmRigDDF.RigScene"},
        {".collisionobject", "gamesys/physics_ddf.proto", "dmPhysicsDDF.CollisionObjectDesc"},
        {".convexshape", "gamesys/physics_ddf.proto", "dmPhysicsDDF.ConvexShape"},
        {".light", "gamesys/data_ddf.proto", "dmGameSystemDDF.Data"},
        {".animationsprops", "animationsprops/animations_props_ddf.proto", "dmGameSystemDDF.AnimationsPropsDesc"},
        {".charprops", "charactersproperties/characters_properties_ddf.proto", "dmGameSystemDDF.CharactersPropertiesDesc"},
        {".spinescene", "vorkan-spine/spine_ddf.proto", "dmGameSystemDDF.SpineSceneDesc"},
        {".spinemodel", "vorkan-spine/spine_ddf.proto", "dmGameSystemDDF.SpineModelDesc"},
    };

    // Sources that give a texture set and its texture.
    struct TextureSetSource
    {
        TypedSource m_Text;
        bool (*m_Build)(const std::vector<uint8_t>& message, const std::vector<std::string>& roots, const std::string& texture_url,
                        std::vector<uint8_t>* texture_set, std::vector<uint8_t>* texture, std::vector<std::string>* images,
                        std::string* error);
    };

    const TextureSetSource TEXTURE_SET_SOURCES[] = {
        {{".atlas", "gamesys/atlas_ddf.proto", "dmGameSystemDDF.Atlas"}, packer::BuildAtlas},
        {{".tilesource", "gamesys/tile_source_ddf.proto", "dmGameSystemDDF.TileSource"}, packer::BuildTileSource},
    };

    bool EndsWith(const std::string& text, const std::string& suffix)
    {
        return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }

    // The sound data resource of a sound file's path, "" for other paths.
    std::string SoundDataUrl(const std::string& path)
    {
        const std::string stem = path.substr(0, path.size() < 4 ? 0 : path.size() - 4);
        if (EndsWith(path, ".ogg") || EndsWith(path, ".oga"))
            return stem + ".oggc";
        if (EndsWith(path, ".wav"))
            return stem + ".wavc";
        return "";
    }

    // Sound files are kept as they are once their container is checked.
    bool ReadSoundFile(const fs::path& path, Resource* resource)
    {
        if (!ReadFile(path, &resource->m_Content))
            return false;
        const std::vector<uint8_t>& b = resource->m_Content;
        if (EndsWith(resource->m_Url, ".wavc"))
        {
            if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0)
                return Fail(path.string() + ": not a RIFF WAVE file");
        }
        else if (b.size() < 4 || memcmp(b.data(), "OggS", 4) != 0)
        {
            return Fail(path.string() + ": not an Ogg file");
        }
        return true;
    }

    // The bytes of the pack's resource url ("/a/b.ttf") from the first
    // source folder that holds it.
    bool ReadPackFile(const std::vector<std::string>& sources, const std::string& url, std::vector<uint8_t>* out)
    {
        for (const std::string& source : sources)
        {
            const fs::path path = fs::path(source) / url.substr(url.empty() || url[0] != '/' ? 0 : 1);
            std::error_code error;
            if (fs::is_regular_file(path, error))
                return ReadFile(path, out);
        }
        return false;
    }

    class TextCompiler
    {
    public:
        explicit TextCompiler(const std::vector<std::string>& roots)
        {
            for (const std::string& root : roots)
                m_Tree.MapPath("", root);
            m_Tree.MapPath("", VK_PROTOBUF_INCLUDE_DIR);
            m_Importer.reset(new pb::compiler::Importer(&m_Tree, &m_Errors));
        }

        // 'known' names the message type of a source whose extension gives
        // it; other text files name theirs in header comments.
        bool Compile(const fs::path& path, Resource* resource, const TypedSource* known = 0)
        {
            std::string text;
            if (!ReadText(path, &text))
                return false;
            const std::string proto_file = known ? known->m_ProtoFile : HeaderComment(text, "proto-file");
            const std::string type_name = known ? known->m_Message : HeaderComment(text, "proto-message");
            if (proto_file.empty() || type_name.empty())
                return Fail(path.string() + ": needs \"# proto-file:\" and \"# proto-message:\" header comments");
            const bool names_material = type_name == "dmGuiDDF.SceneDesc" || type_name == "dmGameSystemDDF.SpineModelDesc";
            const EditMessage edit = type_name == "dmBufferDDF.BufferDesc"   ? StreamNameHashes
                                     : type_name == "dmGameSystemDDF.TileGrid" ? CompiledTileMapNames
                                     : names_material                        ? CompiledMaterial
                                                                             : 0;
            return CompileText(path, text, proto_file, type_name, edit, resource);
        }

        // A font description "STEM.font" gives the font map "STEM.fontc" and,
        // for a bitmap font, its glyph bank "STEM.glyph_bankc", rasterised
        // from the font file the description names (looked up in sources).
        bool CompileFont(const fs::path& path, const std::vector<std::string>& sources, const std::string& url,
                         std::vector<Resource>* out)
        {
            std::string text;
            if (!ReadText(path, &text))
                return false;
            std::unique_ptr<pb::Message> desc = Parse(path, text, "render/font_ddf.proto", "dmRenderDDF.FontDesc");
            if (!desc)
                return false;
            std::unique_ptr<pb::Message> map(NewMessage("dmRenderDDF.FontMap"));
            std::string error;
            if (!packer::FontDescToFontMap(*desc, map.get(), &error))
                return Fail(path.string() + ": " + error);
            if (packer::IsBitmapFont(*desc))
            {
                Resource bank;
                bank.m_Url = url.substr(0, url.size() - strlen(".font")) + ".glyph_bankc";
                const std::string font_path = desc->GetReflection()->GetString(*desc, desc->GetDescriptor()->FindFieldByName("font"));
                std::vector<uint8_t> font_bytes;
                if (!ReadPackFile(sources, font_path, &font_bytes))
                    return Fail(path.string() + ": font " + font_path + " is not a file of the sources");
                if (!packer::BuildGlyphBank(*desc, *map, font_path, font_bytes, &bank.m_Content, &error))
                    return Fail(path.string() + ": " + error);
                const pb::Reflection* r = map->GetReflection();
                r->SetString(map.get(), map->GetDescriptor()->FindFieldByName("glyph_bank"), bank.m_Url);
                r->ClearField(map.get(), map->GetDescriptor()->FindFieldByName("font"));
                out->push_back(std::move(bank));
            }
            Resource font;
            font.m_Url = url + "c";
            if (!Encode(path, *map, &font))
                return false;
            out->push_back(std::move(font));
            return true;
        }

        // A label lays out with its style ("default" unless it names one):
        // style_hash is set where its font in the pack has that style. A
        // style the label names that its font lacks is refused; the
        // default one over a font without styles (a stored compiled font)
        // is left out, so the label draws as before.
        bool SetLabelStyles(std::vector<Resource>* resources)
        {
            std::map<std::string, const Resource*> fonts;
            for (const Resource& r : *resources)
            {
                if (EndsWith(r.m_Url, ".fontc"))
                    fonts[r.m_Url] = &r;
            }
            if (fonts.empty() || !m_Importer->Import("render/font_ddf.proto") || !m_Importer->Import("gamesys/label_ddf.proto"))
                return true;
            std::unique_ptr<pb::Message> map(NewMessage("dmRenderDDF.FontMap"));
            std::unique_ptr<pb::Message> label(NewMessage("dmGameSystemDDF.LabelDesc"));
            const pb::Descriptor* type = label->GetDescriptor();
            const pb::Reflection* r = label->GetReflection();
            for (Resource& resource : *resources)
            {
                if (!EndsWith(resource.m_Url, ".labelc"))
                    continue;
                label->Clear();
                if (!label->ParseFromArray(resource.m_Content.data(), (int)resource.m_Content.size()))
                    continue;
                const std::string font = r->GetString(*label, type->FindFieldByName("font"));
                const pb::FieldDescriptor* style_field = type->FindFieldByName("style");
                const std::string style = r->GetString(*label, style_field);
                const auto found = fonts.find(font);
                if (found == fonts.end())
                    continue; // the reference check names it
                map->Clear();
                if (!map->ParseFromArray(found->second->m_Content.data(), (int)found->second->m_Content.size()))
                    continue;
                if (!packer::FontMapHasStyle(*map, style))
                {
                    if (r->HasField(*label, style_field))
                        return Fail(resource.m_Url + ": style \"" + style + "\" is not a style of the font " + font);
                    continue;
                }
                r->SetUInt64(label.get(), type->FindFieldByName("style_hash"), dmHashString64(style.c_str()));
                std::string binary;
                if (!label->SerializeToString(&binary))
                    return Fail(resource.m_Url + ": cannot encode");
                resource.m_Content.assign(binary.begin(), binary.end());
            }
            return true;
        }

        // A sound description: its sound field names the sound data resource.
        bool CompileSound(const fs::path& path, Resource* resource)
        {
            std::string text;
            if (!ReadText(path, &text))
                return false;
            return CompileText(path, text, "gamesys/sound_ddf.proto", "dmSoundDDF.SoundDesc", SoundDataField, resource);
        }

    private:
        static bool ReadText(const fs::path& path, std::string* text)
        {
            std::vector<uint8_t> bytes;
            if (!ReadFile(path, &bytes))
                return false;
            text->assign(bytes.begin(), bytes.end());
            return true;
        }

        typedef bool (*EditMessage)(const fs::path& path, pb::Message* message);

        // A buffer's streams are found by the hash of their names.
        static bool StreamNameHashes(const fs::path&, pb::Message* message)
        {
            const pb::FieldDescriptor* streams = message->GetDescriptor()->FindFieldByName("streams");
            const pb::Reflection* reflection = message->GetReflection();
            for (int i = 0; i < reflection->FieldSize(*message, streams); ++i)
            {
                pb::Message* stream = reflection->MutableRepeatedMessage(message, streams, i);
                const pb::Descriptor* type = stream->GetDescriptor();
                const std::string name = stream->GetReflection()->GetString(*stream, type->FindFieldByName("name"));
                stream->GetReflection()->SetUInt64(stream, type->FindFieldByName("name_hash"), dmHashString64(name.c_str()));
            }
            return true;
        }

        // The material by its compiled resource, the message's default
        // material when it names none.
        static void CompiledName(pb::Message* message, const char* name, const std::string& source_extension,
                                 const std::string& compiled_extension)
        {
            const pb::FieldDescriptor* field = message->GetDescriptor()->FindFieldByName(name);
            const pb::Reflection* reflection = message->GetReflection();
            std::string value = reflection->GetString(*message, field);
            if (EndsWith(value, source_extension))
                reflection->SetString(message, field, value.substr(0, value.size() - source_extension.size()) + compiled_extension);
        }

        static bool CompiledMaterial(const fs::path&, pb::Message* message)
        {
            CompiledName(message, "material", ".material", ".materialc");
            return true;
        }

        // A tile map's tile source and material by their compiled resources.
        static bool CompiledTileMapNames(const fs::path& path, pb::Message* message)
        {
            CompiledName(message, "tile_set", ".tilesource", ".texturesetc");
            return CompiledMaterial(path, message);
        }

        static bool SoundDataField(const fs::path& path, pb::Message* message)
        {
            const pb::FieldDescriptor* field = message->GetDescriptor()->FindFieldByName("sound");
            std::string sound = message->GetReflection()->GetString(*message, field);
            std::string url = SoundDataUrl(sound);
            if (url.empty() && !EndsWith(sound, ".oggc") && !EndsWith(sound, ".wavc"))
                return Fail(path.string() + ": sound \"" + sound + "\" is not a .ogg, .oga or .wav file");
            message->GetReflection()->SetString(message, field, url.empty() ? sound : url);
            return true;
        }

        pb::Message* NewMessage(const std::string& type_name)
        {
            const pb::Descriptor* type = m_Importer->pool()->FindMessageTypeByName(type_name);
            return type ? m_Factory.GetPrototype(type)->New() : 0;
        }

        // The message of the text; null (reported) when it is not one. With
        // allow_partial, required fields may be missing (an edit fills them).
        std::unique_ptr<pb::Message> Parse(const fs::path& path, const std::string& text, const std::string& proto_file,
                                           const std::string& type_name, bool allow_partial = false)
        {
            if (!m_Importer->Import(proto_file))
            {
                Fail(path.string() + ": cannot import " + proto_file);
                return nullptr;
            }
            std::unique_ptr<pb::Message> message(NewMessage(type_name));
            if (!message)
            {
                Fail(path.string() + ": no message type " + type_name + " in " + proto_file);
                return nullptr;
            }
            TextErrorCollector errors(path.string());
            pb::TextFormat::Parser parser;
            parser.RecordErrorsTo(&errors);
            parser.AllowPartialMessage(allow_partial);
            if (!parser.ParseFromString(text, message.get()))
            {
                Fail(path.string() + ": not a valid " + type_name);
                return nullptr;
            }
            return message;
        }

        static bool Encode(const fs::path& path, const pb::Message& message, Resource* resource)
        {
            std::string binary;
            if (!message.SerializeToString(&binary))
                return Fail(path.string() + ": cannot encode (missing required fields?)");
            resource->m_Content.assign(binary.begin(), binary.end());
            packer::CollectFieldValues(message, &resource->m_Fields);
            for (const packer::FieldValue& value : resource->m_Fields)
                resource->m_References.push_back(value.m_Value);
            return true;
        }

        bool CompileText(const fs::path& path, const std::string& text, const std::string& proto_file,
                         const std::string& type_name, EditMessage edit, Resource* resource)
        {
            std::unique_ptr<pb::Message> message = Parse(path, text, proto_file, type_name, edit != 0);
            if (!message)
                return false;
            if (edit && !edit(path, message.get()))
                return false;
            return Encode(path, *message, resource);
        }

        pb::compiler::DiskSourceTree              m_Tree;
        ErrorCollector                            m_Errors;
        std::unique_ptr<pb::compiler::Importer>   m_Importer;
        pb::DynamicMessageFactory                 m_Factory;
    };

    // The module names of the require calls with a literal name, in order
    // of first appearance.
    std::vector<std::string> RequiredModules(const std::string& source)
    {
        static const std::regex call("\\brequire\\s*\\(?\\s*[\"']([A-Za-z0-9_.\\-/]+)[\"']");
        std::vector<std::string> names;
        for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it)
        {
            const std::string name = (*it)[1];
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
        return names;
    }

    // The records of declarations; they point into declarations and storage.
    struct DeclarationRecords
    {
        std::vector<dmPropertiesDDF::PropertyDeclarationEntry> m_Entries[packer::PROPERTY_KIND_COUNT];
        std::vector<const char*>                               m_Strings;
    };

    void FillDeclarations(const packer::PropertyDeclarations& declarations, DeclarationRecords* records,
                          dmPropertiesDDF::PropertyDeclarations* out)
    {
        for (int kind = 0; kind < packer::PROPERTY_KIND_COUNT; ++kind)
        {
            for (const packer::PropertyEntry& entry : declarations.m_Entries[kind])
            {
                dmPropertiesDDF::PropertyDeclarationEntry record;
                memset((void*)&record, 0, sizeof(record));
                record.m_Key = entry.m_Key.c_str();
                record.m_Id = entry.m_Id;
                record.m_Index = entry.m_Index;
                record.m_ElementIds.m_Data = (uint64_t*)entry.m_ElementIds.data();
                record.m_ElementIds.m_ArrayCount = (uint32_t)entry.m_ElementIds.size();
                records->m_Entries[kind].push_back(record);
            }
        }
        for (const std::string& text : declarations.m_Strings)
            records->m_Strings.push_back(text.c_str());
        auto group = [&](packer::PropertyKind kind) {
            std::vector<dmPropertiesDDF::PropertyDeclarationEntry>& entries = records->m_Entries[kind];
            return std::make_pair(entries.data(), (uint32_t)entries.size());
        };
#define PACKER_GROUP(field, kind) std::tie(out->field.m_Data, out->field.m_ArrayCount) = group(kind);
        PACKER_GROUP(m_NumberEntries, packer::PROPERTY_KIND_NUMBER)
        PACKER_GROUP(m_HashEntries, packer::PROPERTY_KIND_HASH)
        PACKER_GROUP(m_UrlEntries, packer::PROPERTY_KIND_URL)
        PACKER_GROUP(m_Vector3Entries, packer::PROPERTY_KIND_VECTOR3)
        PACKER_GROUP(m_Vector4Entries, packer::PROPERTY_KIND_VECTOR4)
        PACKER_GROUP(m_QuatEntries, packer::PROPERTY_KIND_QUAT)
        PACKER_GROUP(m_BoolEntries, packer::PROPERTY_KIND_BOOLEAN)
#undef PACKER_GROUP
        out->m_FloatValues.m_Data = (float*)declarations.m_Floats.data();
        out->m_FloatValues.m_ArrayCount = (uint32_t)declarations.m_Floats.size();
        out->m_HashValues.m_Data = (uint64_t*)declarations.m_Hashes.data();
        out->m_HashValues.m_ArrayCount = (uint32_t)declarations.m_Hashes.size();
        out->m_StringValues.m_Data = records->m_Strings.data();
        out->m_StringValues.m_ArrayCount = (uint32_t)records->m_Strings.size();
    }

    // Encodes the Lua source at path as a LuaModule under the resource url.
    bool CompileLua(const fs::path& path, Resource* resource)
    {
        std::vector<uint8_t> bytes;
        if (!ReadFile(path, &bytes))
            return false;
        const std::string source(bytes.begin(), bytes.end());
        std::string syntax_error;
        if (!packer::CheckLuaSyntax(source, path.string(), &syntax_error))
            return Fail(syntax_error);
        std::vector<std::string> names = RequiredModules(source);
        std::vector<std::string> paths;
        for (const std::string& name : names)
        {
            std::string module_path = "/" + name + ".luac";
            std::replace(module_path.begin() + 1, module_path.end() - 5, '.', '/');
            paths.push_back(module_path);
        }
        std::vector<const char*> name_ptrs, path_ptrs;
        for (size_t i = 0; i < names.size(); ++i)
        {
            name_ptrs.push_back(names[i].c_str());
            path_ptrs.push_back(paths[i].c_str());
        }

        // Error texts name the source file.
        const std::string filename = resource->m_Url.substr(0, resource->m_Url.size() - 1);
        dmLuaDDF::LuaModule module;
        memset((void*)&module, 0, sizeof(module));
        module.m_Source.m_Script.m_Data = bytes.data();
        module.m_Source.m_Script.m_Count = (uint32_t)bytes.size();
        module.m_Source.m_Filename = filename.c_str();
        module.m_Modules.m_Data = name_ptrs.data();
        module.m_Modules.m_ArrayCount = (uint32_t)name_ptrs.size();
        module.m_Resources.m_Data = path_ptrs.data();
        module.m_Resources.m_ArrayCount = (uint32_t)path_ptrs.size();
        packer::PropertyDeclarations declarations;
        DeclarationRecords records;
        if (EndsWith(path.string(), ".script"))
        {
            std::string error;
            if (!packer::ScanScriptProperties(source, &declarations, &error))
                return Fail(path.string() + ":" + error);
            FillDeclarations(declarations, &records, &module.m_Properties);
        }
        dmArray<uint8_t> encoded;
        if (dmDDF::SaveMessageToArray(&module, dmLuaDDF::LuaModule::m_DDFDescriptor, encoded) != dmDDF::DDF_RESULT_OK)
            return Fail(path.string() + ": cannot encode the Lua module");
        resource->m_Content.assign(encoded.Begin(), encoded.End());
        resource->m_References = paths;
        for (const std::string& module_path : paths)
            resource->m_Fields.push_back({"resources", module_path});
        return true;
    }

    const TypedSource* FindTypedSource(const std::string& url)
    {
        for (const TypedSource& typed : TYPED_SOURCES)
        {
            if (EndsWith(url, typed.m_Extension))
                return &typed;
        }
        return 0;
    }

    const TextureSetSource* FindTextureSetSource(const std::string& url)
    {
        for (const TextureSetSource& source : TEXTURE_SET_SOURCES)
        {
            if (EndsWith(url, source.m_Text.m_Extension))
                return &source;
        }
        return 0;
    }

    bool IsSkeletonFile(const std::string& url)
    {
        return EndsWith(url, ".skel") || EndsWith(url, ".spinejson");
    }

    bool IsLuaSource(const std::string& url)
    {
        return EndsWith(url, ".script") || EndsWith(url, ".lua") || EndsWith(url, ".render_script") || EndsWith(url, ".gui_script");
    }

    // Files that are packed as they are and read by the engine or by scripts:
    // images, fonts, data, the project settings and rig files, which the rig
    // tools write compiled.
    bool IsKnownRawFile(const std::string& url)
    {
        static const char* const EXTENSIONS[] = {".png", ".jpg", ".jpeg", ".ttf", ".otf", ".txt", ".json", ".bin", ".project",
                                                 ".skeletonc", ".meshsetc", ".animationsetc"};
        for (const char* extension : EXTENSIONS)
        {
            if (EndsWith(url, extension))
                return true;
        }
        return IsSkeletonFile(url);
    }

    // Known files the engine reads whole, with no resource type of their own.
    bool IsUntypedData(const std::string& url)
    {
        static const char* const EXTENSIONS[] = {".png", ".jpg", ".jpeg", ".txt", ".json", ".bin", ".project"};
        for (const char* extension : EXTENSIONS)
        {
            if (EndsWith(url, extension))
                return true;
        }
        return false;
    }

    bool CompileFile(TextCompiler& compiler, const fs::path& file, Resource* resource)
    {
        if (EndsWith(resource->m_Url, TEXT_SUFFIX))
        {
            resource->m_Url.resize(resource->m_Url.size() - strlen(TEXT_SUFFIX));
            return compiler.Compile(file, resource);
        }
        if (const TypedSource* typed = FindTypedSource(resource->m_Url))
        {
            resource->m_Url += "c";
            if (!compiler.Compile(file, resource, typed))
                return false;
            if (EndsWith(resource->m_Url, ".particlefxc"))
            {
                for (const std::string& warning : packer::UnseenParticleWarnings(resource->m_Content))
                    Warn(file.string() + ": " + warning);
            }
            return true;
        }
        if (!SoundDataUrl(resource->m_Url).empty())
        {
            if (EndsWith(resource->m_Url, ".wav"))
                Warn(file.string() + ": a WAV sound does not play; the engine plays Ogg Vorbis (.ogg) sounds");
            resource->m_Url = SoundDataUrl(resource->m_Url);
            resource->m_Streamable = true;
            return ReadSoundFile(file, resource);
        }
        if (EndsWith(resource->m_Url, ".sound"))
        {
            resource->m_Url += "c";
            return compiler.CompileSound(file, resource);
        }
        if (IsLuaSource(resource->m_Url))
        {
            resource->m_Url += "c";
            return CompileLua(file, resource);
        }
        if (!IsKnownRawFile(resource->m_Url))
            Warn(file.string() + ": a file of a type the packer does not know, packed as it is as " + resource->m_Url);
        resource->m_Untyped = IsUntypedData(resource->m_Url);
        if (IsSkeletonFile(resource->m_Url))
            resource->m_Url += "c";
        return ReadFile(file, &resource->m_Content);
    }

    // An atlas "NAME.atlas" or a tile source "NAME.tilesource" gives the
    // texture set "NAME.texturesetc" and its texture "NAME.texturec". Its
    // images come from its own source folder first, then from the others.
    bool CompileTextureSet(TextCompiler& compiler, const fs::path& file, const std::vector<std::string>& roots, const std::string& url,
                           const TextureSetSource& source, std::vector<Resource>* out)
    {
        Resource message;
        if (!compiler.Compile(file, &message, &source.m_Text))
            return false;
        const std::string stem = url.substr(0, url.size() - strlen(source.m_Text.m_Extension));
        Resource set, texture;
        set.m_Url = stem + ".texturesetc";
        texture.m_Url = stem + ".texturec";
        std::string error;
        if (!source.m_Build(message.m_Content, roots, texture.m_Url, &set.m_Content, &texture.m_Content, &set.m_References, &error))
            return Fail(file.string() + ": " + error);
        set.m_References.push_back(texture.m_Url);
        set.m_Fields.push_back({"texture", texture.m_Url});
        out->push_back(std::move(set));
        out->push_back(std::move(texture));
        return true;
    }

    bool CollectResources(const Options& options, std::vector<Resource>* resources)
    {
        std::vector<std::string> proto_paths = options.m_ProtoPaths;
        std::istringstream built(VK_PROTO_ROOTS);
        for (std::string root; std::getline(built, root, ':');)
            proto_paths.push_back(root);
        TextCompiler compiler(proto_paths);
        std::set<std::string> urls;
        for (const std::string& source : options.m_Sources)
        {
            std::error_code error;
            if (!fs::is_directory(source, error))
                return Fail(source + " is not a folder");
            std::vector<fs::path> files;
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(source))
            {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files)
            {
                std::vector<Resource> compiled(1);
                // Lexically: a symbolic link keeps the name it has in the folder.
                const std::string url = "/" + file.lexically_relative(source).generic_string();
                compiled[0].m_Url = url;
                if (const TextureSetSource* set = FindTextureSetSource(url))
                {
                    compiled.clear();
                    std::vector<std::string> roots(1, source);
                    roots.insert(roots.end(), options.m_Sources.begin(), options.m_Sources.end());
                    if (!CompileTextureSet(compiler, file, roots, url, *set, &compiled))
                        return false;
                }
                else if (EndsWith(url, ".font"))
                {
                    compiled.clear();
                    if (!compiler.CompileFont(file, options.m_Sources, url, &compiled))
                        return false;
                }
                else if (!CompileFile(compiler, file, &compiled[0]))
                    return false;
                for (Resource& resource : compiled)
                {
                    if (!urls.insert(resource.m_Url).second)
                        return Fail("two files give the resource " + resource.m_Url);
                    resources->push_back(std::move(resource));
                }
            }
        }
        return compiler.SetLabelStyles(resources);
    }

    // The LZ4 block of content; empty when there is nothing to compress.
    std::vector<uint8_t> Compress(const std::vector<uint8_t>& content)
    {
        if (content.empty())
            return {};
        std::vector<uint8_t> out(LZ4_compressBound((int)content.size()));
        int size = LZ4_compress_HC((const char*)content.data(), (char*)out.data(), (int)content.size(),
                                   (int)out.size(), LZ4HC_CLEVEL_MAX);
        out.resize(size > 0 ? (size_t)size : 0);
        return out;
    }

    // Refuses references of types their fields cannot hold, to files no
    // source holds or of no resource type, instance ids without a "/" and
    // chains deeper than the engine loads (unless the options say
    // otherwise), and lists them where asked.
    bool CheckPackReferences(const Options& options, const std::vector<Resource>& resources)
    {
        std::set<std::string> urls, untyped;
        std::vector<packer::ReferencingFile> files;
        for (const Resource& r : resources)
        {
            urls.insert(r.m_Url);
            if (r.m_Untyped)
                untyped.insert(r.m_Url);
            files.push_back({r.m_Url, r.m_Fields});
            if (EndsWith(r.m_Url, ".project"))
                packer::CollectSettingValues(std::string(r.m_Content.begin(), r.m_Content.end()), &files.back().m_Fields);
        }
        // The animations of each texture set, for the names that pick one.
        std::map<std::string, std::vector<std::string>> animations;
        for (const Resource& r : resources)
        {
            dmGameSystemDDF::TextureSet* set = 0;
            if (!EndsWith(r.m_Url, ".texturesetc") ||
                dmDDF::LoadMessage(r.m_Content.data(), (uint32_t)r.m_Content.size(), dmGameSystemDDF::TextureSet::m_DDFDescriptor,
                                   (void**)&set) != dmDDF::DDF_RESULT_OK)
                continue;
            std::vector<std::string>& ids = animations[r.m_Url];
            for (uint32_t i = 0; i < set->m_Animations.m_ArrayCount; ++i)
                ids.push_back(set->m_Animations.m_Data[i].m_Id);
            dmDDF::FreeMessage(set);
        }
        // An excluded path is a resource of the sources or one that a
        // packed file names (held elsewhere, such as a later download).
        for (const std::string& excluded : options.m_Excluded)
        {
            bool named = urls.count(excluded) != 0;
            for (size_t i = 0; i < files.size() && !named; ++i)
                named = std::any_of(files[i].m_Fields.begin(), files[i].m_Fields.end(),
                                    [&](const packer::FieldValue& value) { return value.m_Value == excluded; });
            if (!named)
                return Fail("--exclude names no resource: " + excluded);
        }
        if (!options.m_ReferenceList.empty() && !packer::WriteReferenceList(options.m_ReferenceList, files, urls))
            return false;
        if (options.m_UncheckedReferences)
            return true;
        const bool types = packer::CheckReferences(files, urls);
        const bool targets = packer::CheckReferenceTargets(files, urls, untyped, options.m_Excluded, !options.m_Builtins.empty());
        const bool names = packer::CheckAnimationNames(files, animations);
        return packer::CheckReferenceDepth(files, urls) && types && targets && names;
    }

    bool Pack(const Options& options)
    {
        std::vector<Resource> resources;
        if (!CollectResources(options, &resources))
            return false;

        if (!CheckPackReferences(options, resources))
            return false;

        std::map<std::string, HashValue64> url_hashes;
        for (const Resource& r : resources)
            url_hashes[r.m_Url] = dmHashString64(r.m_Url.c_str());

        packer::ArchiveWriter writer;
        std::vector<packer::ManifestResource> entries;
        for (const Resource& r : resources)
        {
            packer::ManifestResource entry;
            entry.m_Url = r.m_Url;
            entry.m_UrlHash = url_hashes[r.m_Url];
            entry.m_Digest = Digest(options.m_Digest, r.m_Content.data(), r.m_Content.size());
            entry.m_Size = (uint32_t)r.m_Content.size();
            for (const std::string& reference : r.m_References)
            {
                auto it = url_hashes.find(reference);
                if (it != url_hashes.end() && reference != r.m_Url &&
                    std::find(entry.m_Dependants.begin(), entry.m_Dependants.end(), it->second) == entry.m_Dependants.end())
                    entry.m_Dependants.push_back(it->second);
            }

            packer::Blob blob;
            blob.m_Digest = entry.m_Digest;
            blob.m_Size = entry.m_Size;
            blob.m_Stored = r.m_Content;
            if (options.m_Compress && !r.m_Streamable)
            {
                std::vector<uint8_t> compressed = Compress(r.m_Content);
                if (!compressed.empty() && compressed.size() < r.m_Content.size())
                {
                    blob.m_Stored = std::move(compressed);
                    blob.m_Compressed = true;
                }
            }
            if (options.m_Encrypt && !r.m_Streamable)
            {
                dmCrypt::Decrypt(dmCrypt::ALGORITHM_XTEA, blob.m_Stored.data(), (uint32_t)blob.m_Stored.size(),
                                 (const uint8_t*)options.m_Key.data(), 16);
                blob.m_Encrypted = true;
            }
            entry.m_Compressed = blob.m_Compressed;
            entry.m_Encrypted = blob.m_Encrypted;
            entry.m_CompressedSize = blob.m_Compressed ? (uint32_t)blob.m_Stored.size() : packer::NOT_COMPRESSED;
            entry.m_Excluded = options.m_Excluded.count(r.m_Url) != 0;
            if (!entry.m_Excluded)
                writer.AddBlob(std::move(blob));
            entries.push_back(std::move(entry));
        }

        std::vector<uint8_t> index, data, manifest;
        writer.Write(&index, &data);
        const std::vector<uint8_t> project = Digest(dmLiveUpdateDDF::HASH_SHA1, options.m_Project.data(), options.m_Project.size());
        if (!packer::WriteManifest(entries, options.m_Digest, project, &manifest))
            return Fail("cannot encode the manifest");
        // The three are written beside the archive, then replace it together.
        const char* const suffixes[3] = {".arci", ".arcd", ".dmanifest"};
        const std::vector<uint8_t>* contents[3] = {&index, &data, &manifest};
        for (int i = 0; i < 3; ++i)
        {
            if (!WriteFile(options.m_Output + suffixes[i] + PARTIAL_SUFFIX, *contents[i]))
                return false;
        }
        for (int i = 0; i < 3; ++i)
        {
            std::error_code error;
            fs::rename(options.m_Output + suffixes[i] + PARTIAL_SUFFIX, options.m_Output + suffixes[i], error);
            if (error)
                return Fail("cannot write " + options.m_Output + suffixes[i] + ": " + error.message());
        }
        printf("packer: wrote %s.arci, .arcd and .dmanifest: %zu resources, %zu bytes (index %zu, data %zu, manifest %zu)\n",
               options.m_Output.c_str(), resources.size(), index.size() + data.size() + manifest.size(), index.size(),
               data.size(), manifest.size());
        return true;
    }

    // A refused pack leaves no archive of the stem (an older one would run
    // the old game), nor the files of a write that did not finish.
    void RemoveArchive(const std::string& output)
    {
        bool removed = false;
        for (const char* suffix : {".arci", ".arcd", ".dmanifest"})
        {
            std::error_code error;
            removed |= fs::remove(output + suffix, error);
            fs::remove(output + suffix + PARTIAL_SUFFIX, error);
        }
        if (removed)
            fprintf(stderr, "packer: removed the previous %s.arci, .arcd and .dmanifest\n", output.c_str());
    }
}

int main(int argc, char** argv)
{
    Options options;
    switch (ParseArguments(argc, argv, &options))
    {
    case PARSE_HELP:  fputs(USAGE, stdout); return 0;
    case PARSE_ERROR: return 2;
    default:
        if (Pack(options))
            return 0;
        RemoveArchive(options.m_Output);
        return 1;
    }
}
