// The table of reference fields and the typed get over it. Any thread that
// may get resources.

#define DLIB_LOG_DOMAIN "RESOURCE"

#include "resource/reference_fields.h"

#include <stdio.h>
#include <string.h>

#include "dlib/log.h"
#include "resource_private.h"

namespace dmResource
{
    // Holds the rules for which resource types a field in a resource file may name, and the get
    // that enforces them. CheckReference takes the extension of the naming file as owner, looks up
    // the row for that owner and field, and compares the extension of the named path with the
    // row's types. A mismatch is turned into one log line built from the readable names in a
    // second table. GetReference runs that check first and hands the path to GetNamed only when it
    // passes. The tables are constant and the text goes into buffers on the stack, so calls share
    // no changing state.
    const char* const ANY_REFERENCE_TYPE = "*";

    // One row per pair of owner and field, holding up to MAX_REFERENCE_TYPES extensions. Slots
    // left out of a row are null, which is how readers find the end of the list. An extension is
    // written without its dot and must be spelled exactly as in the file name.
    static const ReferenceField REFERENCE_FIELDS[] = {
        // Game objects and collections: a component's type is looked up by
        // the type of its resource, property resources by their use.
        {"goc", "components.component", {ANY_REFERENCE_TYPE}},
        {"goc", "property_resources", {ANY_REFERENCE_TYPE}},
        {"collectionc", "instances.prototype", {"goc"}},
        {"collectionc", "property_resources", {ANY_REFERENCE_TYPE}},
        {"scriptc", "resources", {"luac"}},
        {"scriptc", "property_resources", {ANY_REFERENCE_TYPE}},
        {"luac", "resources", {"luac"}},
        {"gui_scriptc", "resources", {"luac"}},
        {"render_scriptc", "resources", {"luac"}},
        // Rendering.
        {"materialc", "program", {"spc"}},
        {"materialc", "samplers.texture", {"texturec"}},
        {"computec", "compute_program", {"spc"}},
        {"computec", "samplers.texture", {"texturec"}},
        {"renderc", "script", {"render_scriptc"}},
        {"renderc", "render_resources.path", {"materialc", "render_targetc", "computec"}},
        {"fontc", "material", {"materialc"}},
        {"fontc", "glyph_bank", {"glyph_bankc"}},
        {"fontc", "font", {"ttf", "otf"}},
        {"texturesetc", "texture", {"texturec"}},
        // Components.
        {"spritec", "textures.texture", {"texturesetc"}},
        {"spritec", "material", {"materialc"}},
        {"labelc", "font", {"fontc"}},
        {"labelc", "material", {"materialc"}},
        {"particlefxc", "emitters.tile_source", {"texturesetc"}},
        {"particlefxc", "emitters.material", {"materialc"}},
        {"tilemapc", "tile_set", {"texturesetc"}},
        {"tilemapc", "material", {"materialc"}},
        {"meshc", "material", {"materialc"}},
        {"meshc", "vertices", {"bufferc"}},
        {"meshc", "textures", {"texturec", "render_targetc"}},
        {"modelc", "rig_scene", {"rigscenec"}},
        {"modelc", "materials.material", {"materialc"}},
        {"modelc", "materials.textures.texture", {"texturec", "render_targetc"}},
        {"rigscenec", "skeleton", {"skeletonc"}},
        {"rigscenec", "animation_set", {"animationsetc"}},
        {"rigscenec", "mesh_set", {"meshsetc"}},
        {"rigscenec", "texture_set", {"texturesetc"}},
        {"meshsetc", "models.meshes.morph_target_texture", {"texturec"}},
        {"soundc", "sound", {"oggc", "wavc"}},
        {"collisionobjectc", "collision_shape", {"tilemapc", "convexshapec"}},
        {"factoryc", "prototype", {"goc"}},
        {"collectionfactoryc", "prototype", {"collectionc"}},
        {"collectionproxyc", "collection", {"collectionc"}},
        // GUI scenes: a texture is a texture set or a texture; the named
        // resources are typed by the nodes that use them.
        {"guic", "script", {"gui_scriptc"}},
        {"guic", "material", {"materialc"}},
        {"guic", "fonts.font", {"fontc"}},
        {"guic", "textures.texture", {"texturesetc", "texturec"}},
        {"guic", "materials.material", {"materialc"}},
        {"guic", "particlefxs.particlefx", {"particlefxc"}},
        {"guic", "resources.path", {ANY_REFERENCE_TYPE}},
        // Spine.
        {"spinescenec", "spine_json", {"spinejsonc", "skelc"}},
        {"spinescenec", "atlas", {"texturesetc"}},
        {"spinemodelc", "spine_scene", {"spinescenec"}},
        {"spinemodelc", "material", {"materialc"}},
        // Project settings.
        {"project", "bootstrap.main_collection", {"collectionc"}},
        {"project", "bootstrap.render", {"renderc"}},
        {"project", "display.display_profiles", {"display_profilesc"}},
        {"project", "input.game_binding", {"input_bindingc"}},
        {"project", "input.gamepads", {"gamepadsc"}},
    };

    // Pairs an extension with the words that stand for it in log lines.
    struct TypeName
    {
        const char* m_Extension;
        // Carries its own article, because the text is put straight after "is" and before "was
        // expected".
        const char* m_Description;
    };

    // An extension without a row here still works in the checks; only its wording falls back to "a
    // .animc file" and the like.
    static const TypeName TYPE_NAMES[] = {
        {"animationsetc", "an animation set"},
        {"bufferc", "a buffer"},
        {"camerac", "a camera"},
        {"collectionc", "a collection"},
        {"collectionfactoryc", "a collection factory"},
        {"collectionproxyc", "a collection proxy"},
        {"collisionobjectc", "a collision object"},
        {"computec", "a compute program"},
        {"convexshapec", "a convex shape"},
        {"display_profilesc", "a set of display profiles"},
        {"factoryc", "a factory"},
        {"fontc", "a font"},
        {"gamepadsc", "a set of gamepad maps"},
        {"glyph_bankc", "a glyph bank"},
        {"goc", "a game object prototype"},
        {"gui_scriptc", "a GUI script"},
        {"guic", "a GUI scene"},
        {"input_bindingc", "an input binding"},
        {"labelc", "a label"},
        {"lightc", "a light"},
        {"luac", "a Lua module"},
        {"materialc", "a material"},
        {"meshc", "a mesh"},
        {"meshsetc", "a mesh set"},
        {"modelc", "a model"},
        {"oggc", "Ogg sound data"},
        {"otf", "an OpenType font file"},
        {"particlefxc", "a particle effect"},
        {"render_scriptc", "a render script"},
        {"render_targetc", "a render target"},
        {"renderc", "a render prototype"},
        {"rigscenec", "a rig scene"},
        {"scriptc", "a script"},
        {"skelc", "binary skeleton data"},
        {"skeletonc", "a skeleton"},
        {"soundc", "a sound"},
        {"spc", "a shader program"},
        {"spinejsonc", "JSON skeleton data"},
        {"spinemodelc", "a spine model"},
        {"spinescenec", "a spine scene"},
        {"spritec", "a sprite"},
        {"texturec", "a texture"},
        {"texturesetc", "a texture set"},
        {"tilemapc", "a tile map"},
        {"ttf", "a TrueType font file"},
        {"wavc", "WAV sound data"},
    };

    // Kept apart from the "components.component" row, which accepts any type, so a new kind has to
    // be added here for IsComponentKind to know it.
    static const char* const COMPONENT_KINDS[] = {
        // The game system's.
        "animc",
        "camerac",
        "collectionfactoryc",
        "collectionproxyc",
        "collisionobjectc",
        "factoryc",
        "guic",
        "labelc",
        "lightc",
        "meshc",
        "modelc",
        "particlefxc",
        "scriptc",
        "soundc",
        "spritec",
        "tilemapc",
        // The extensions'.
        "animationspropsc",
        "charpropsc",
        "spinemodelc",
    };

    const char* const* GetComponentKinds(uint32_t* count)
    {
        *count = sizeof(COMPONENT_KINDS) / sizeof(COMPONENT_KINDS[0]);
        return COMPONENT_KINDS;
    }

    bool IsComponentKind(const char* extension)
    {
        // The comparison is exact and case sensitive, and the extension is expected without a dot:
        // "spritec" matches, ".spritec" does not.
        for (const char* kind : COMPONENT_KINDS)
        {
            if (strcmp(kind, extension) == 0)
                return true;
        }
        return false;
    }

    const ReferenceField* GetReferenceFields(uint32_t* count)
    {
        *count = sizeof(REFERENCE_FIELDS) / sizeof(REFERENCE_FIELDS[0]);
        return REFERENCE_FIELDS;
    }

    const ReferenceField* FindReferenceField(const char* owner, const char* field)
    {
        // A linear scan over a short constant table. The returned pointer refers to the static
        // row, so it stays valid and must not be freed.
        for (const ReferenceField& row : REFERENCE_FIELDS)
        {
            if (strcmp(row.m_Owner, owner) == 0 && strcmp(row.m_Field, field) == 0)
                return &row;
        }
        return 0;
    }

    // Points into path at the text after the last dot of the last path segment, or at an empty
    // string. Starting from the last slash keeps a dot in a folder name out of it: "/a.b/c" gives
    // "", "/a/b.spritec" gives "spritec", and "game.project", which has no slash, gives "project".
    static const char* ExtensionOf(const char* path)
    {
        const char* slash = strrchr(path, '/');
        const char* dot = strrchr(slash ? slash : path, '.');
        return dot ? dot + 1 : "";
    }

    bool ReferenceAccepts(const ReferenceField* row, const char* path)
    {
        const char* extension = ExtensionOf(path);
        for (const char* type : row->m_Types)
        {
            // The wildcard is recognised by its address, not its text, so a row must use
            // ANY_REFERENCE_TYPE itself and not a "*" literal. Null slots are skipped before
            // strcmp could read them.
            if (type && (type == ANY_REFERENCE_TYPE || strcmp(type, extension) == 0))
                return true;
        }
        return false;
    }

    const char* DescribeType(const char* extension)
    {
        for (const TypeName& name : TYPE_NAMES)
        {
            if (strcmp(name.m_Extension, extension) == 0)
                return name.m_Description;
        }
        return 0;
    }

    // Joins the row's types into a phrase with commas and a final "or". For materialc,
    // render_targetc and computec it writes "a material, a render target or a compute program".
    // The buffer must hold at least one byte, since it is terminated before anything is appended.
    void DescribeTypes(const ReferenceField* row, char* buffer, uint32_t buffer_size)
    {
        buffer[0] = 0;
        uint32_t count = 0;
        // The count is needed up front, because the separator depends on whether an entry is the
        // last one. The bound comes first so that a full row is not read past its end.
        while (count < MAX_REFERENCE_TYPES && row->m_Types[count])
            ++count;
        for (uint32_t i = 0; i < count; ++i)
        {
            const char* description = DescribeType(row->m_Types[i]);
            char one[64];
            if (!description)
                snprintf(one, sizeof(one), "a .%s file", row->m_Types[i]);
            // snprintf terminates what it cuts off, so used stays below buffer_size and the
            // subtraction cannot wrap. Once the buffer is full, later entries add nothing.
            const size_t used = strlen(buffer);
            snprintf(buffer + used, buffer_size - used, "%s%s",
                     i == 0          ? ""
                     : i + 1 < count ? ", "
                                     : " or ",
                     description ? description : one);
        }
    }

    // Builds the line for a path the row has already turned down; it does not test the path
    // itself. Long texts are cut to fit, first in the local buffers and then in the caller's.
    void FormatReferenceRefusal(const ReferenceField* row, const char* file, const char* path, char* buffer, uint32_t buffer_size)
    {
        const char* extension = ExtensionOf(path);
        const char* found = DescribeType(extension);
        char found_text[96];
        if (!found)
        {
            // A path such as "/a/b" has an empty extension, which would otherwise read as "a .
            // file".
            if (extension[0])
                snprintf(found_text, sizeof(found_text), "a .%s file", extension);
            else
                snprintf(found_text, sizeof(found_text), "a file without a type");
        }
        char expected[256];
        DescribeTypes(row, expected, sizeof(expected));
        snprintf(buffer, buffer_size, "%s: %s %s is %s, %s was expected", file, row->m_Field, path, found ? found : found_text, expected);
    }

    // The owner comes from file's extension, so the caller passes the name of the file being read,
    // not its type.
    bool CheckReference(const char* file, const char* field, const char* path)
    {
        const ReferenceField* row = FindReferenceField(ExtensionOf(file), field);
        dmAssertMsg(row, "a reference field without a row");
        // Where the assert does not stop the program, a field without a row lets the path through,
        // and the null row is not dereferenced.
        if (!row || ReferenceAccepts(row, path))
            return true;
        char line[1024];
        FormatReferenceRefusal(row, file, path, line, sizeof(line));
        dmLogError("%s", line);
        return false;
    }

    Result GetReference(HFactory factory, const char* file, const char* field, const char* path, void** resource)
    {
        *resource = 0;
        // The check goes by names alone, so a refused path is neither looked up nor loaded.
        if (!CheckReference(file, field, path))
            return RESULT_INVALID_FILE_EXTENSION;
        // File and field travel along so that a missing resource can be logged with the place that
        // named it.
        return GetNamed(factory, path, Naming{file, field}, resource);
    }
}
