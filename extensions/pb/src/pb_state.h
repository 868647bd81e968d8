#ifndef PB_STATE_H
#define PB_STATE_H

// The message and enum types the pb module has loaded. Main thread.

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

// Message and enum types read from descriptor sets (protoc
// --descriptor_set_out), by full name with the leading dot (".pkg.Name").
namespace dmPb
{
    // Field types and labels as descriptor.proto numbers them.
    enum FieldType
    {
        TYPE_DOUBLE = 1, TYPE_FLOAT = 2, TYPE_INT64 = 3, TYPE_UINT64 = 4, TYPE_INT32 = 5, TYPE_FIXED64 = 6,
        TYPE_FIXED32 = 7, TYPE_BOOL = 8, TYPE_STRING = 9, TYPE_GROUP = 10, TYPE_MESSAGE = 11, TYPE_BYTES = 12,
        TYPE_UINT32 = 13, TYPE_ENUM = 14, TYPE_SFIXED32 = 15, TYPE_SFIXED64 = 16, TYPE_SINT32 = 17, TYPE_SINT64 = 18,
    };
    enum Label
    {
        LABEL_OPTIONAL = 1,
        LABEL_REQUIRED = 2,
        LABEL_REPEATED = 3,
    };

    struct Field
    {
        std::string m_Name;
        int32_t     m_Number = 0;
        int32_t     m_Type = 0;
        int32_t     m_Label = LABEL_OPTIONAL;
        std::string m_TypeName;     // message and enum fields
        std::string m_DefaultValue; // as written in the .proto, proto2
        bool        m_Packed = false;
    };

    struct Type
    {
        std::string                    m_Name;     // ".pkg.Name"
        std::string                    m_Basename; // "Name"
        bool                           m_IsEnum = false;
        bool                           m_IsMap = false; // a map's entry message
        std::vector<Field>             m_Fields;        // in declaration order
        std::map<int32_t, size_t>      m_ByNumber;
        std::map<std::string, int32_t> m_EnumValues;
        std::map<int32_t, std::string> m_EnumNames;     // the first name of a value
        std::string                    m_FirstEnumName;
    };

    struct Options
    {
        bool m_EnumAsName = true;
        bool m_Int64AsString = false;
        bool m_UseDefaultValues = false;
    };

    struct State
    {
        std::map<std::string, Type> m_Types;
        Options                     m_Options;
        int                         m_Hooks = -2; // registry reference of the hook table (LUA_NOREF)
        uint32_t m_Busy = 0;                      // calls reading the types now (a hook may run inside)
    };

    // Adds the types of a serialised FileDescriptorSet (replacing types of
    // the same names). False, with pos the byte where reading stopped,
    // when the bytes are not one; types read before that are kept.
    bool LoadDescriptorSet(State* state, const void* data, size_t size, size_t* pos);
    // Moves the types of from into state; false, with the first such name in
    // clash and nothing moved, when from has a type that state has already.
    bool AddNewTypes(State* state, State* from, std::string* clash);

    // The type by name with or without the leading dot; null when unknown.
    const Type* FindType(const State* state, const char* name);
    const Field* FindField(const Type* type, int32_t number);
    const Field* FindField(const Type* type, const char* name);

    // The protobuf name of a field type ("int32" ...), "" when unknown.
    const char* TypeName(int32_t type);
    // The field type of a name, 0 when unknown.
    int32_t TypeByName(const char* name);
}

#endif
