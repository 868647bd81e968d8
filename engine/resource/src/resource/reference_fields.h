#ifndef DM_RESOURCE_REFERENCE_FIELDS_H
#define DM_RESOURCE_REFERENCE_FIELDS_H

// The fields of resource files (and the project settings) that name another
// resource, with the types each may hold. The readers resolve such a path
// with GetReference, the packer checks its archives against the same rows.
// The table is constant: any thread.

#include <stdint.h>

#include "resource/resource.h"

namespace dmResource
{
    const uint32_t MAX_REFERENCE_TYPES = 4;

    struct ReferenceField
    {
        // The extension of the file holding the field ("spritec"); "project"
        // for the project settings (game.project).
        const char* m_Owner;
        // The field by its message field names, nested ones joined with '.'
        // ("textures.texture"); a setting as "section.key".
        const char* m_Field;
        // Extensions the field may name; ANY_REFERENCE_TYPE where the reader
        // checks the type of what it got itself.
        const char* m_Types[MAX_REFERENCE_TYPES];
    };

    extern const char* const ANY_REFERENCE_TYPE;

    // Every row, in a table of static storage.
    const ReferenceField* GetReferenceFields(uint32_t* count);
    // The row of owner extension and field, or null.
    const ReferenceField* FindReferenceField(const char* owner, const char* field);
    // Whether the row lets path be named.
    bool ReferenceAccepts(const ReferenceField* row, const char* path);
    // "a texture", "a material or a render target" (at most buffer_size bytes).
    const char* DescribeType(const char* extension);
    void DescribeTypes(const ReferenceField* row, char* buffer, uint32_t buffer_size);

    // The extensions of the component kinds: the resource types a game
    // object's component may be, the kinds the engine and its extensions
    // register (the engine's tests check that the program registers exactly
    // these). In a table of static storage.
    const char* const* GetComponentKinds(uint32_t* count);
    bool IsComponentKind(const char* extension);

    // The refusal line, "/a/b.spritec: material /a/c.texturec is a texture,
    // a material was expected", without a newline.
    void FormatReferenceRefusal(const ReferenceField* row, const char* file, const char* path, char* buffer, uint32_t buffer_size);

    // Whether path may be named by field of file (whose extension picks
    // the row); logs the refusal line when not.
    bool CheckReference(const char* file, const char* field, const char* path);

    // Get of path named by field of file: RESULT_INVALID_FILE_EXTENSION,
    // with the refusal line, when path is of a type the field cannot hold.
    Result GetReference(HFactory factory, const char* file, const char* field, const char* path, void** resource);
}

#endif
