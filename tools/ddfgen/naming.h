#ifndef DDFGEN_NAMING_H
#define DDFGEN_NAMING_H

// Names of generated code made from the definitions' names.

#include <string>

namespace ddfgen
{
    // The registry name of a message type: lower case, words split by "_".
    std::string ShortName(const std::string& type_name);

    // The record member of a field: "m_" and the field name in camel case.
    std::string MemberName(const std::string& field_name);

    // A C++ identifier made from any text ("-" and "." become "_").
    std::string Identifier(const std::string& text);
}

#endif
