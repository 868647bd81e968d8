#ifndef DM_GAMESYS_TEST_REFERENCE_FILES_H
#define DM_GAMESYS_TEST_REFERENCE_FILES_H

// The references of a packed archive, as the packer lists them, and files
// with their references replaced at the wire level.

#include <stdint.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace referencefiles
{
    struct Reference
    {
        std::string m_File, m_Field, m_Target;
    };

    // The packer's list of an archive's references (packer --references).
    inline std::vector<Reference> ReadReferences(const char* list)
    {
        std::vector<Reference> out;
        std::ifstream in(list);
        std::string line;
        while (std::getline(in, line))
        {
            std::istringstream fields(line);
            Reference r;
            if (fields >> r.m_File >> r.m_Field >> r.m_Target)
                out.push_back(r);
        }
        return out;
    }

    inline bool ReadVarint(const std::string& b, size_t* at, uint64_t* out)
    {
        *out = 0;
        for (int shift = 0; shift < 64 && *at < b.size(); shift += 7)
        {
            const uint8_t c = (uint8_t)b[(*at)++];
            *out |= (uint64_t)(c & 0x7f) << shift;
            if (!(c & 0x80))
                return true;
        }
        return false;
    }

    inline void WriteVarint(uint64_t v, std::string* out)
    {
        do
        {
            out->push_back((char)((v & 0x7f) | (v > 0x7f ? 0x80 : 0)));
            v >>= 7;
        } while (v);
    }

    // The message bytes with every string that is a key of paths, at any
    // depth, replaced by its value; false when the bytes are not a message.
    inline bool Substitute(const std::string& b, const std::map<std::string, std::string>& paths, std::string* out)
    {
        out->clear();
        size_t at = 0;
        while (at < b.size())
        {
            uint64_t key = 0, value = 0;
            if (!ReadVarint(b, &at, &key))
                return false;
            WriteVarint(key, out);
            switch (key & 7)
            {
            case 0:
                if (!ReadVarint(b, &at, &value))
                    return false;
                WriteVarint(value, out);
                break;
            case 1:
            case 5:
            {
                const size_t n = (key & 7) == 1 ? 8 : 4;
                if (at + n > b.size())
                    return false;
                out->append(b, at, n);
                at += n;
                break;
            }
            case 2:
            {
                if (!ReadVarint(b, &at, &value) || at + value > b.size())
                    return false;
                const std::string payload = b.substr(at, value);
                at += value;
                std::string inner;
                const auto path = paths.find(payload);
                const std::string& replaced = path != paths.end() ? path->second : Substitute(payload, paths, &inner) ? inner : payload;
                WriteVarint(replaced.size(), out);
                out->append(replaced);
                break;
            }
            default: return false;
            }
        }
        return true;
    }

}

#endif
