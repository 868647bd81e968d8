// The go.property declarations of a Lua script source.
#ifndef PACKER_SCRIPT_PROPERTIES_H
#define PACKER_SCRIPT_PROPERTIES_H

#include <stdint.h>

#include <string>
#include <vector>

namespace packer
{
    // The value kinds a declaration can have, in the order of their entry
    // lists in the compiled module.
    enum PropertyKind
    {
        PROPERTY_KIND_NUMBER,
        PROPERTY_KIND_HASH,
        PROPERTY_KIND_URL,
        PROPERTY_KIND_VECTOR3,
        PROPERTY_KIND_VECTOR4,
        PROPERTY_KIND_QUAT,
        PROPERTY_KIND_BOOLEAN,
        PROPERTY_KIND_COUNT,
    };

    struct PropertyEntry
    {
        std::string           m_Key;
        uint64_t              m_Id;
        uint32_t              m_Index;      // into the value array of its kind
        std::vector<uint64_t> m_ElementIds; // key.x, key.y, ... of vectors and quaternions
    };

    struct PropertyDeclarations
    {
        std::vector<PropertyEntry> m_Entries[PROPERTY_KIND_COUNT];
        std::vector<float>         m_Floats;  // numbers, vectors, quaternions, booleans
        std::vector<uint64_t>      m_Hashes;
        std::vector<std::string>   m_Strings; // URL texts
    };

    // Collects the go.property("name", value) calls made outside every
    // function and block of source. Values must be literals: a number,
    // true/false, hash("text"), msg.url() or msg.url("text"), vmath.vector3,
    // vmath.vector4 or vmath.quat of number literals. False with *error set
    // ("LINE: what") for anything else.
    bool ScanScriptProperties(const std::string& source, PropertyDeclarations* out, std::string* error);
}

#endif
