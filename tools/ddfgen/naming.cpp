// Names of generated code: registry names, record members and identifiers.

#include "naming.h"

#include <ctype.h>

namespace ddfgen
{
    // Turns names from message definitions into names for generated code, one pass over the
    // characters each, with no shared state.
    std::string ShortName(const std::string& type_name)
    {
        std::string out;
        const size_t n = type_name.size();
        for (size_t i = 0; i < n; ++i)
        {
            const unsigned char c = (unsigned char)type_name[i];
            if (isupper(c) && i > 0)
            {
                const unsigned char prev = (unsigned char)type_name[i - 1];
                const bool next_lower = i + 1 < n && islower((unsigned char)type_name[i + 1]);
                // A capital starts a new word after a lower-case letter or digit, or when it ends
                // a run of capitals: "GUIScene2D" gives "gui_scene2_d".
                if (islower(prev) || isdigit(prev) || (isupper(prev) && next_lower))
                    out += '_';
            }
            out += (char)tolower(c);
        }
        return out;
    }

    std::string MemberName(const std::string& field_name)
    {
        std::string out = "m_";
        bool upper = true;
        for (char c : field_name)
        {
            // Underscores are dropped and only raise the next character, so "tile__set_" gives
            // "m_TileSet".
            if (c == '_')
            {
                upper = true;
                continue;
            }
            out += upper ? (char)toupper((unsigned char)c) : c;
            upper = false;
        }
        return out;
    }

    std::string Identifier(const std::string& text)
    {
        std::string out;
        for (char c : text)
            out += isalnum((unsigned char)c) ? c : '_';
        // An identifier cannot be empty or start with a digit: "2d-x" becomes "_2d_x" and ""
        // becomes "_".
        if (out.empty() || isdigit((unsigned char)out[0]))
            out.insert(out.begin(), '_');
        return out;
    }
}
