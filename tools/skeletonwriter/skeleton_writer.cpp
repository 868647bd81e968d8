// Binary skeleton files from JSON skeleton documents.

#include "skeleton_writer.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "dlib/enum_names.h"
#include "spine/Json.h"

namespace dmSkeletonWriter
{
    // Turns a JSON skeleton document into its binary form. JsonToBinary first collects the names
    // of bones, slots, constraints, skins and events, because the binary refers to them by
    // position; the Write functions then append their sections to a body buffer. Writer carries
    // the shared state: the strings met on the way and the first error. The header holds the
    // string table, so it is built after the body and placed in front of it. Fields follow one
    // another without tags, which makes the order of calls part of the format.
    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(RESULT_OK),
        DM_ENUM_NAME(RESULT_INVALID_JSON),
        DM_ENUM_NAME(RESULT_INVALID_SKELETON),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNKNOWN");
    }

    namespace
    {
        // A growing output buffer with the primitive encodings. Fixed-size numbers go out with the
        // most significant byte first, varints with the lowest seven bits first.
        struct Bytes
        {
            std::vector<uint8_t> data;

            void Byte(int value) { data.push_back((uint8_t)value); }
            void Bool(bool value) { Byte(value ? 1 : 0); }
            void Int(int value)
            {
                // Shifting instead of copying memory gives the same byte order on every host: 258
                // becomes 00 00 01 02.
                for (int shift = 24; shift >= 0; shift -= 8)
                    Byte((int)(((uint32_t)value >> shift) & 0xFF));
            }
            // Writes the bit pattern, not a converted number, so 1.0 comes out as 3F 80 00 00.
            void Float(float value)
            {
                int bits;
                memcpy(&bits, &value, sizeof(bits));
                Int(bits);
            }
            // Seven bits per byte, with the high bit set while more bytes follow: 300 becomes AC
            // 02. The loop stops after four bytes and the fifth takes the remaining four bits, so
            // a negative value, seen as unsigned, always takes five bytes.
            void Varint(int value)
            {
                uint32_t v = (uint32_t)value;
                for (int i = 0; i < 4 && v >= 0x80; ++i, v >>= 7)
                    Byte((int)((v & 0x7F) | 0x80));
                Byte((int)v);
            }
            // Folds the sign into the lowest bit so that small negative numbers stay short: 0, -1,
            // 1, -2 become 0, 1, 2, 3. A plain Varint would spend five bytes on -1.
            void SignedVarint(int value) { Varint((int)(((uint32_t)value << 1) ^ (uint32_t)(value >> 31))); }
            // The length is stored plus one, which keeps null (0) apart from an empty text (1). No
            // terminator is written.
            void String(const char* text)
            {
                if (!text)
                {
                    Varint(0);
                    return;
                }
                int length = (int)strlen(text);
                Varint(length + 1);
                data.insert(data.end(), text, text + length);
            }
        };

        // Names resolved to positions, and the string table being collected.
        struct Writer
        {
            Json* root;
            // Empty as long as nothing has failed. JsonToBinary decides its result by this text,
            // so a failure inside a void function still counts.
            std::string error;
            // Kept in order of first use. Ref has already written positions into the body, so
            // entries must not be moved or removed.
            std::vector<std::string> strings;
            // Position of each text in strings, so that a repeated text is stored once.
            std::map<std::string, int> stringIndex;
            // Names in document order, filled before any section is written. The position of a
            // name here is the index that goes into the file.
            std::vector<std::string> bones, slots, ik, transform, path, physics, skins, events;
            std::map<std::string, int> pathModes; // path name -> positionMode | spacingMode << 1

            // Keeps the first message only, since later ones are often consequences of it. The
            // constant false lets a caller fail and return in one statement.
            bool Fail(const std::string& message)
            {
                if (error.empty())
                    error = message;
                return false;
            }

            // Writes a text as its position in the string table plus one, with 0 for null. A new
            // text is appended to the table: the first one gives 1, the second 2, and the first
            // one again gives 1.
            void Ref(Bytes& out, const char* text)
            {
                if (!text)
                {
                    out.Varint(0);
                    return;
                }
                std::map<std::string, int>::iterator it = stringIndex.find(text);
                if (it == stringIndex.end())
                {
                    it = stringIndex.insert(std::make_pair(std::string(text), (int)strings.size())).first;
                    strings.push_back(text);
                }
                out.Varint(it->second + 1);
            }

            // Linear search in which the first of several equal names wins. A null or unknown name
            // records an error and returns 0, so the callers can go on writing without a check;
            // the output is thrown away at the end because the error is set.
            int Find(const std::vector<std::string>& list, const char* name, const char* what)
            {
                for (size_t i = 0; name && i < list.size(); ++i)
                    if (list[i] == name)
                        return (int)i;
                Fail(std::string(what) + " not found: " + (name ? name : ""));
                return 0;
            }
        };
    }

    // Reads the k-th pair of hex digits, in either case. For "ff8000", k = 1 gives 128, while k =
    // 3 needs eight characters and returns the fallback, as do a null text and a character that is
    // not a hex digit.
    static int HexPair(const char* text, int k, int fallback)
    {
        if (!text || (int)strlen(text) < 2 * k + 2)
            return fallback;
        int value = 0;
        for (int i = 0; i < 2; ++i)
        {
            char c = text[2 * k + i];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0)
                return fallback;
            value = value * 16 + digit;
        }
        return value;
    }

    // Four colour bytes r, g, b, a from a colour text, each missing pair the fallback.
    static void Colour(Bytes& out, const char* text, int fallback)
    {
        for (int k = 0; k < 4; ++k)
            out.Byte(HexPair(text, k, fallback));
    }

    // Appends the names of one section in document order. Entries of a JSON object are named by
    // their key, entries of an array by their "name" field, and this covers both.
    static void List(Writer& w, Json* map, const char* key, std::vector<std::string>* names)
    {
        Json* list = Json_getItem(map, key);
        for (Json* item = list ? list->child : 0; item; item = item->next)
            names->push_back(item->name ? item->name : Json_getString(item, "name", ""));
    }

    // The position in this table is the number written, both for bones and for the keys of inherit
    // timelines, so the order must stay as it is.
    static const char* const INHERIT[] = {"normal", "onlyTranslation", "noRotationOrReflection", "noScale", "noScaleOrReflection"};

    // Position of a text in a fixed table. The fallback covers null and unknown texts alike, so a
    // caller that passes -1 can detect them and one that passes a valid number silently accepts
    // them.
    static int Named(const char* text, const char* const* names, int count, int fallback)
    {
        for (int i = 0; text && i < count; ++i)
            if (!strcmp(text, names[i]))
                return i;
        return fallback;
    }

    // Writes each bone with its defaults filled in, since a reader finds no marker for absent
    // fields. An absent section is written as a count of 0, as in the other sections.
    static void WriteBones(Writer& w, Bytes& out)
    {
        Json* bones = Json_getItem(w.root, "bones");
        out.Varint(bones ? bones->size : 0);
        int i = 0;
        for (Json* map = bones ? bones->child : 0; map; map = map->next, ++i)
        {
            out.String(Json_getString(map, "name", ""));
            // The first bone is the root and has no parent field at all, not even a placeholder.
            // Each later bone must name a known parent.
            if (i > 0)
                out.Varint(w.Find(w.bones, Json_getString(map, "parent", 0), "Parent bone"));
            out.Float(Json_getFloat(map, "rotation", 0));
            out.Float(Json_getFloat(map, "x", 0));
            out.Float(Json_getFloat(map, "y", 0));
            out.Float(Json_getFloat(map, "scaleX", 1));
            out.Float(Json_getFloat(map, "scaleY", 1));
            out.Float(Json_getFloat(map, "shearX", 0));
            out.Float(Json_getFloat(map, "shearY", 0));
            out.Float(Json_getFloat(map, "length", 0));
            out.Varint(Named(Json_getString(map, "inherit", "normal"), INHERIT, 5, 0));
            out.Bool(Json_getInt(map, "skin", 0) != 0);
            Colour(out, Json_getString(map, "color", 0), 0);
            out.String(Json_getString(map, "icon", ""));
            out.Bool(Json_getInt(map, "visible", 1) != 0);
        }
    }

    // Slots refer to their bone by index and to their setup attachment through the string table,
    // so this section already adds strings that the header needs later.
    static void WriteSlots(Writer& w, Bytes& out)
    {
        static const char* const BLEND[] = {"normal", "additive", "multiply", "screen"};
        Json* slots = Json_getItem(w.root, "slots");
        out.Varint(slots ? slots->size : 0);
        for (Json* map = slots ? slots->child : 0; map; map = map->next)
        {
            out.String(Json_getString(map, "name", ""));
            out.Varint(w.Find(w.bones, Json_getString(map, "bone", 0), "Slot bone"));
            Colour(out, Json_getString(map, "color", 0), 255);
            const char* dark = Json_getString(map, "dark", 0);
            // Alpha 0 keeps a white dark colour from reading as none.
            out.Byte(dark ? 0 : 255);
            // With no dark colour each pair falls back to 255, which together with the byte before
            // makes four bytes of 255. A dark colour of "000000" gives four zeros instead.
            for (int k = 0; k < 3; ++k)
                out.Byte(HexPair(dark, k, 255));
            w.Ref(out, Json_getString(map, "attachment", 0));
            out.Varint(Named(Json_getString(map, "blend", 0), BLEND, 4, 0));
            out.Bool(Json_getInt(map, "visible", 1) != 0);
        }
    }

    // A count followed by bone indices, shared by the IK, transform and path sections. An unknown
    // bone is still written, as 0, so the count stays right while the error is recorded.
    static void WriteBoneList(Writer& w, Bytes& out, Json* map)
    {
        Json* bones = Json_getItem(map, "bones");
        out.Varint(bones ? bones->size : 0);
        for (Json* bone = bones ? bones->child : 0; bone; bone = bone->next)
            out.Varint(w.Find(w.bones, bone->valueString, "Constraint bone"));
    }

    static void WriteIk(Writer& w, Bytes& out)
    {
        Json* list = Json_getItem(w.root, "ik");
        out.Varint(list ? list->size : 0);
        for (Json* map = list ? list->child : 0; map; map = map->next)
        {
            out.String(Json_getString(map, "name", ""));
            out.Varint(Json_getInt(map, "order", 0));
            WriteBoneList(w, out, map);
            out.Varint(w.Find(w.bones, Json_getString(map, "target", 0), "Target bone"));
            float mix = Json_getFloat(map, "mix", 1), softness = Json_getFloat(map, "softness", 0);
            // The two mix bits separate three cases: 0 sets neither, 1 sets only 32, and other
            // values set 32 and 64 and are followed by the float. A key with mix 0.5 and otherwise
            // default fields gives 2 + 32 + 64 = 98.
            int flags = (Json_getInt(map, "skin", 0) ? 1 : 0) | (Json_getInt(map, "bendPositive", 1) ? 2 : 0) |
                        (Json_getInt(map, "compress", 0) ? 4 : 0) | (Json_getInt(map, "stretch", 0) ? 8 : 0) |
                        (Json_getInt(map, "uniform", 0) ? 16 : 0) | (mix != 0 ? 32 : 0) |
                        (mix != 0 && mix != 1 ? 64 : 0) | (softness != 0 ? 128 : 0);
            out.Byte(flags);
            // The optional floats must follow in this order and under the same bits that announced
            // them, because nothing else tells a reader they are there.
            if (flags & 64)
                out.Float(mix);
            if (flags & 128)
                out.Float(softness);
        }
    }

    // Optional floats announced by the bits of one flags byte.
    static void FlaggedFloats(Bytes& out, int flags, int firstBit, const float* values, int count)
    {
        // The flags byte goes out complete, including bits the caller added for other purposes.
        // With firstBit 3 and flags 40 (bits 3 and 5), values 0 and 2 follow and the rest are left
        // out.
        out.Byte(flags);
        for (int i = 0; i < count; ++i)
            if (flags & (1 << (firstBit + i)))
                out.Float(values[i]);
    }

    // Sets one bit per value that is not zero, beginning at firstBit: the values 0, 5, 0, 2 with
    // firstBit 1 give 4 + 16 = 20. It pairs with FlaggedFloats, which must get the same array and
    // the same firstBit.
    static int NonZeroBits(const float* values, int count, int firstBit)
    {
        int flags = 0;
        for (int i = 0; i < count; ++i)
            if (values[i] != 0)
                flags |= 1 << (firstBit + i);
        return flags;
    }

    // Each constraint carries two flags bytes: the first holds three switches and the five
    // offsets, the second holds shearY and the six mixes.
    static void WriteTransform(Writer& w, Bytes& out)
    {
        Json* list = Json_getItem(w.root, "transform");
        out.Varint(list ? list->size : 0);
        for (Json* map = list ? list->child : 0; map; map = map->next)
        {
            out.String(Json_getString(map, "name", ""));
            out.Varint(Json_getInt(map, "order", 0));
            WriteBoneList(w, out, map);
            out.Varint(w.Find(w.bones, Json_getString(map, "target", 0), "Target bone"));
            float offsets[] = {Json_getFloat(map, "rotation", 0), Json_getFloat(map, "x", 0), Json_getFloat(map, "y", 0),
                               Json_getFloat(map, "scaleX", 0), Json_getFloat(map, "scaleY", 0)};
            // Bits 0 to 2 are the switches and bits 3 to 7 the offsets, which fills the byte; a
            // further offset would not fit.
            int flags = (Json_getInt(map, "skin", 0) ? 1 : 0) | (Json_getInt(map, "local", 0) ? 2 : 0) |
                        (Json_getInt(map, "relative", 0) ? 4 : 0) | NonZeroBits(offsets, 5, 3);
            FlaggedFloats(out, flags, 3, offsets, 5);
            float mixX = Json_getFloat(map, "mixX", 1), mixScaleX = Json_getFloat(map, "mixScaleX", 1);
            // A missing mixY takes the value of mixX, and a missing mixScaleY that of mixScaleX,
            // so both must be read before the array is built.
            float rest[] = {Json_getFloat(map, "shearY", 0), Json_getFloat(map, "mixRotate", 1), mixX,
                            Json_getFloat(map, "mixY", mixX), mixScaleX, Json_getFloat(map, "mixScaleY", mixScaleX),
                            Json_getFloat(map, "mixShearY", 1)};
            // Only zeros are left out here, so the default mix of 1 is written in full. An entry
            // without any mix fields gives flags 126 and six floats of 1.
            FlaggedFloats(out, NonZeroBits(rest, 7, 0), 0, rest, 7);
        }
    }

    // Path constraints target a slot where IK and transform constraints target a bone, so the
    // lookup goes to a different name list.
    static void WritePath(Writer& w, Bytes& out)
    {
        static const char* const POSITION[] = {"fixed", "percent"};
        static const char* const SPACING[] = {"length", "fixed", "percent"};
        static const char* const ROTATE[] = {"tangent", "chain", "chainScale"};
        Json* list = Json_getItem(w.root, "path");
        out.Varint(list ? list->size : 0);
        for (Json* map = list ? list->child : 0; map; map = map->next)
        {
            const char* name = Json_getString(map, "name", "");
            out.String(name);
            out.Varint(Json_getInt(map, "order", 0));
            out.Bool(Json_getInt(map, "skin", 0) != 0);
            WriteBoneList(w, out, map);
            out.Varint(w.Find(w.slots, Json_getString(map, "target", 0), "Target slot"));
            // A missing mode counts as "percent" and gives 1, while an unknown text gives 0.
            int position = Named(Json_getString(map, "positionMode", "percent"), POSITION, 2, 0);
            // Texts outside the table become 3, the highest number that fits the two bits reserved
            // for spacing below.
            int spacing = Named(Json_getString(map, "spacingMode", "length"), SPACING, 3, 3);
            int rotate = Named(Json_getString(map, "rotateMode", "tangent"), ROTATE, 3, 0);
            float rotation = Json_getFloat(map, "rotation", 0);
            w.pathModes[name ? name : ""] = position | spacing << 1;
            // Bit 0 is the position mode, bits 1 and 2 the spacing mode, bits 3 and 4 the rotate
            // mode, and bit 7 announces the rotation float. Percent, percent and chainScale give 1
            // + 4 + 16 = 21.
            out.Byte(position | spacing << 1 | rotate << 3 | (rotation != 0 ? 128 : 0));
            if (rotation != 0)
                out.Float(rotation);
            out.Float(Json_getFloat(map, "position", 0));
            out.Float(Json_getFloat(map, "spacing", 0));
            // Read ahead of mixRotate because it also serves as the default of mixY; the order of
            // writing stays mixRotate, mixX, mixY.
            float mixX = Json_getFloat(map, "mixX", 1);
            out.Float(Json_getFloat(map, "mixRotate", 1));
            out.Float(mixX);
            out.Float(Json_getFloat(map, "mixY", mixX));
        }
    }

    static void WritePhysics(Writer& w, Bytes& out)
    {
        static const char* const GLOBALS[] = {"inertiaGlobal", "strengthGlobal", "dampingGlobal", "massGlobal",
                                              "windGlobal", "gravityGlobal", "mixGlobal"};
        Json* list = Json_getItem(w.root, "physics");
        out.Varint(list ? list->size : 0);
        for (Json* map = list ? list->child : 0; map; map = map->next)
        {
            out.String(Json_getString(map, "name", ""));
            out.Varint(Json_getInt(map, "order", 0));
            out.Varint(w.Find(w.bones, Json_getString(map, "bone", 0), "Physics bone"));
            float values[] = {Json_getFloat(map, "x", 0), Json_getFloat(map, "y", 0), Json_getFloat(map, "rotate", 0),
                              Json_getFloat(map, "scaleX", 0), Json_getFloat(map, "shearX", 0)};
            float limit = Json_getFloat(map, "limit", 5000);
            // The file stores the inverse of the mass: a mass of 2 is written as 0.5, and a mass
            // of 1 is left out by the flag below.
            float massInverse = 1.0f / Json_getFloat(map, "mass", 1);
            // Bit 0 is the skin switch, bits 1 to 5 the five values, bit 6 a limit other than 5000
            // and bit 7 an inverse mass other than 1. The defaults used when reading the fields
            // and in these tests have to agree, or an omitted value would be restored wrongly.
            int flags = (Json_getInt(map, "skin", 0) ? 1 : 0) | NonZeroBits(values, 5, 1) | (limit != 5000 ? 64 : 0) |
                        (massInverse != 1 ? 128 : 0);
            FlaggedFloats(out, flags, 1, values, 5);
            if (flags & 64)
                out.Float(limit);
            out.Byte(Json_getInt(map, "fps", 60));
            out.Float(Json_getFloat(map, "inertia", 1));
            out.Float(Json_getFloat(map, "strength", 100));
            out.Float(Json_getFloat(map, "damping", 1));
            // The inverse mass stands between damping and wind, away from the other optional
            // values, although its flag was written with theirs.
            if (flags & 128)
                out.Float(massInverse);
            out.Float(Json_getFloat(map, "wind", 0));
            out.Float(Json_getFloat(map, "gravity", 0));
            float mix = Json_getFloat(map, "mix", 1);
            // Bits 0 to 6 follow the order of GLOBALS and bit 7 announces a mix other than 1, so
            // the mix float comes after this byte.
            int globals = mix != 1 ? 128 : 0;
            for (int i = 0; i < 7; ++i)
                if (Json_getInt(map, GLOBALS[i], 0))
                    globals |= 1 << i;
            out.Byte(globals);
            if (globals & 128)
                out.Float(mix);
        }
    }

    // Attachments.

    static void Floats(Bytes& out, Json* list, int count)
    {
        // Writes exactly count floats whatever the list holds: a short or absent list is padded
        // with zeros and surplus entries are ignored. The size on file therefore always matches
        // the count a reader expects.
        Json* v = list ? list->child : 0;
        for (int i = 0; i < count; ++i, v = v ? v->next : 0)
            out.Float(v ? v->valueFloat : 0);
    }

    // Unweighted lists hold two numbers per vertex. A weighted vertex with a bone needs at least
    // five (bone count, bone index and three floats), so a different size marks the weighted form.
    // An absent list counts as unweighted.
    static bool IsWeighted(Json* map, int length)
    {
        Json* vertices = Json_getItem(map, "vertices");
        return vertices && vertices->size != length;
    }

    // A vertex list of vertexCount vertices: unweighted floats, or the weighted groups as they stand.
    static void Vertices(Bytes& out, Json* map, int vertexCount)
    {
        Json* vertices = Json_getItem(map, "vertices");
        out.Varint(vertexCount);
        // The callers put the result of this same test into their flags byte, so length must be
        // computed alike in both places. Past this point vertices cannot be null.
        if (!IsWeighted(map, vertexCount * 2))
        {
            Floats(out, vertices, vertexCount * 2);
            return;
        }
        Json* v = vertices->child;
        for (int i = 0; i < vertexCount && v; ++i)
        {
            // Each group starts with its number of bones. The numbers 1, 4, 10, 20, 1 become the
            // varints 1 and 4 and three floats.
            int bones = v->valueInt;
            out.Varint(bones);
            v = v->next;
            for (int b = 0; b < bones && v; ++b)
            {
                out.Varint(v->valueInt);
                v = v->next;
                for (int k = 0; k < 3 && v; ++k, v = v->next)
                    out.Float(v->valueFloat);
            }
        }
    }

    // The position is the type number, stored in the lowest three bits of the attachment flags and
    // used in the switches of WriteAttachment.
    static const char* const TYPES[] = {"region", "boundingbox", "mesh", "linkedmesh", "path", "point", "clipping"};

    // Writes a flags byte, then the optional texts and colours it announces, then the data of the
    // type. The meaning of bits 4 to 7 depends on the type in bits 0 to 2, so a reader has to look
    // at the type first.
    static bool WriteAttachment(Writer& w, Bytes& out, Json* map)
    {
        const char* placeholder = map->name;
        const char* name = Json_getString(map, "name", placeholder);
        const char* path = Json_getString(map, "path", name);
        int type = Named(Json_getString(map, "type", "region"), TYPES, 7, -1);
        if (type < 0)
            return w.Fail(std::string("Unknown attachment type in ") + (placeholder ? placeholder : ""));
        // A parent makes the attachment a linked mesh whatever its type text says, so that it is
        // written without geometry of its own.
        if (Json_getItem(map, "parent"))
            type = 3;
        const char* colour = Json_getString(map, "color", 0);
        Json* sequence = Json_getItem(map, "sequence");
        bool textured = type == 0 || type == 2 || type == 3;
        // Bit 3 is set only when the name differs from the placeholder, which has already been
        // written by WriteSkinAttachments. A name equal to it costs nothing.
        int flags = type | (strcmp(name, placeholder) ? 8 : 0);
        // The path falls back to the name, so bit 4 stays clear unless the document gives a path
        // that differs.
        if (textured)
            flags |= (strcmp(path, name) ? 16 : 0) | (colour ? 32 : 0) | (sequence ? 64 : 0);
        Json* uvs = Json_getItem(map, "uvs");
        // Meshes derive their vertex count from the texture coordinates, two numbers per vertex;
        // the other types with vertices state it in "vertexCount".
        int meshVertices = uvs ? uvs->size / 2 : 0;
        int vertexCount = Json_getInt(map, "vertexCount", 0);
        // Bit 7 belongs to regions, meshes and linked meshes. The untextured types leave bits 4 to
        // 6 free, so path, bounding box and clipping attachments reuse them for their own
        // switches.
        switch (type)
        {
        case 0: flags |= Json_getFloat(map, "rotation", 0) != 0 ? 128 : 0; break;
        case 2: flags |= IsWeighted(map, meshVertices * 2) ? 128 : 0; break;
        case 3: flags |= Json_getInt(map, "timelines", 1) ? 128 : 0; break;
        case 4:
            flags |= (Json_getInt(map, "closed", 0) ? 16 : 0) | (Json_getInt(map, "constantSpeed", 1) ? 32 : 0) |
                     (IsWeighted(map, vertexCount * 2) ? 64 : 0);
            break;
        case 1:
        case 6: flags |= IsWeighted(map, vertexCount * 2) ? 16 : 0; break;
        default: break;
        }
        out.Byte(flags);
        if (flags & 8)
            w.Ref(out, name);
        // The order name, path, colour, sequence is fixed. Untextured types skip this block and
        // write their colour at the end instead, without a flag.
        if (textured)
        {
            if (flags & 16)
                w.Ref(out, path);
            if (colour)
                Colour(out, colour, 255);
            if (sequence)
            {
                out.Varint(Json_getInt(sequence, "count", 0));
                out.Varint(Json_getInt(sequence, "start", 1));
                out.Varint(Json_getInt(sequence, "digits", 0));
                out.Varint(Json_getInt(sequence, "setupIndex", 0));
            }
        }
        switch (type)
        {
        case 0:
            if (flags & 128)
                out.Float(Json_getFloat(map, "rotation", 0));
            out.Float(Json_getFloat(map, "x", 0));
            out.Float(Json_getFloat(map, "y", 0));
            out.Float(Json_getFloat(map, "scaleX", 1));
            out.Float(Json_getFloat(map, "scaleY", 1));
            out.Float(Json_getFloat(map, "width", 32));
            out.Float(Json_getFloat(map, "height", 32));
            break;
        case 2:
        {
            int hull = Json_getInt(map, "hull", 0);
            Json* triangles = Json_getItem(map, "triangles");
            // The number of triangles is not written, so a reader has to work it out from the
            // vertex and hull counts, and a list of another size would shift what follows. A quad
            // with 4 vertices, all on the hull, has 8 - 4 - 2 = 2 triangles and so 6 indices.
            int count = (meshVertices * 2 - hull - 2) * 3;
            if (!triangles || triangles->size != count)
                return w.Fail(std::string("Mesh triangles do not match its vertices: ") + placeholder);
            out.Varint(hull);
            Vertices(out, map, meshVertices);
            Floats(out, uvs, meshVertices * 2);
            for (Json* t = triangles->child; t; t = t->next)
                out.Varint(t->valueInt);
            Json* edges = Json_getItem(map, "edges");
            // Unlike the triangles, the edges cannot be derived from other counts, so they carry
            // their own.
            out.Varint(edges ? edges->size : 0);
            for (Json* e = edges ? edges->child : 0; e; e = e->next)
                out.Varint(e->valueInt);
            out.Float(Json_getFloat(map, "width", 32));
            out.Float(Json_getFloat(map, "height", 32));
            break;
        }
        case 3:
        {
            const char* skin = Json_getString(map, "skin", 0);
            // Index into the skins in document order; without a skin name 0 is written.
            out.Varint(skin ? w.Find(w.skins, skin, "Skin") : 0);
            w.Ref(out, Json_getString(map, "parent", 0));
            out.Float(Json_getFloat(map, "width", 32));
            out.Float(Json_getFloat(map, "height", 32));
            break;
        }
        case 4:
            Vertices(out, map, vertexCount);
            // One length per three vertices and no count on file: 6 vertices give 12 coordinates
            // and 12 / 6 = 2 lengths.
            Floats(out, Json_getItem(map, "lengths"), vertexCount * 2 / 6);
            Colour(out, colour, 255);
            break;
        case 5:
            out.Float(Json_getFloat(map, "rotation", 0));
            out.Float(Json_getFloat(map, "x", 0));
            out.Float(Json_getFloat(map, "y", 0));
            Colour(out, colour, 255);
            break;
        default:
            // Bounding boxes and clipping attachments differ only in the end slot, which comes
            // before the vertices.
            if (type == 6)
                out.Varint(w.Find(w.slots, Json_getString(map, "end", 0), "Clipping end slot"));
            Vertices(out, map, vertexCount);
            Colour(out, colour, 255);
            break;
        }
        return true;
    }

    // Groups attachments by slot: slot index, number of attachments, then for each its placeholder
    // and its data. It stops at the first attachment that fails, when the error is already
    // recorded.
    static bool WriteSkinAttachments(Writer& w, Bytes& out, Json* skin)
    {
        Json* attachments = Json_getItem(skin, "attachments");
        out.Varint(attachments ? attachments->size : 0);
        for (Json* slot = attachments ? attachments->child : 0; slot; slot = slot->next)
        {
            out.Varint(w.Find(w.slots, slot->name, "Slot"));
            out.Varint(slot->size);
            for (Json* map = slot->child; map; map = map->next)
            {
                w.Ref(out, map->name);
                if (!WriteAttachment(w, out, map))
                    return false;
            }
        }
        return true;
    }

    // The key serves both to find the list in the skin and to name the kind of item in the error
    // message.
    static void NameList(Writer& w, Bytes& out, Json* skin, const char* key, const std::vector<std::string>& list)
    {
        Json* names = Json_getItem(skin, key);
        out.Varint(names ? names->size : 0);
        for (Json* n = names ? names->child : 0; n; n = n->next)
            out.Varint(w.Find(list, n->valueString, key));
    }

    // The default skin goes first and in a short form, with attachments but no name, colour or
    // member lists. The other skins follow in document order.
    static bool WriteSkins(Writer& w, Bytes& out)
    {
        Json* skins = Json_getItem(w.root, "skins");
        Json* defaultSkin = 0;
        for (Json* skin = skins ? skins->child : 0; skin; skin = skin->next)
        {
            const char* name = Json_getString(skin, "name", "");
            if (!strcmp(name, "default"))
                defaultSkin = skin;
        }
        if (defaultSkin)
        {
            if (!WriteSkinAttachments(w, out, defaultSkin))
                return false;
            // Other sections refer to skins by their position in the document. Only with the
            // default skin at position 0 does that position match the order written here.
            if (w.skins.empty() || w.skins[0] != "default")
                return w.Fail("The default skin must come first");
        }
        else
            out.Varint(0);
        // The default skin has been written already and is not part of this count, so three skins
        // including it give 2.
        out.Varint((skins ? skins->size : 0) - (defaultSkin ? 1 : 0));
        for (Json* skin = skins ? skins->child : 0; skin; skin = skin->next)
        {
            if (skin == defaultSkin)
                continue;
            out.String(Json_getString(skin, "name", ""));
            Colour(out, 0, 0);
            NameList(w, out, skin, "bones", w.bones);
            NameList(w, out, skin, "ik", w.ik);
            NameList(w, out, skin, "transform", w.transform);
            NameList(w, out, skin, "path", w.path);
            NameList(w, out, skin, "physics", w.physics);
            if (!WriteSkinAttachments(w, out, skin))
                return false;
        }
        return true;
    }

    // Events are keyed by name in the JSON object. Their order here is the index that
    // EventTimeline writes for its keys.
    static void WriteEvents(Writer& w, Bytes& out)
    {
        Json* events = Json_getItem(w.root, "events");
        out.Varint(events ? events->size : 0);
        for (Json* map = events ? events->child : 0; map; map = map->next)
        {
            out.String(map->name);
            out.SignedVarint(Json_getInt(map, "int", 0));
            out.Float(Json_getFloat(map, "float", 0));
            out.String(Json_getString(map, "string", 0));
            const char* audio = Json_getString(map, "audio", 0);
            out.String(audio);
            // Volume and balance exist on file only for events with an audio path; EventTimeline
            // applies the same condition to each key.
            if (audio)
            {
                out.Float(Json_getFloat(map, "volume", 1));
                out.Float(Json_getFloat(map, "balance", 0));
            }
        }
    }

    // Animations.

    // How the values of a key are written: named floats, or colour texts as bytes.
    struct KeyFormat
    {
        // Number of values per key, which also sets how many Bezier curves a segment has, one for
        // each channel.
        int channels;
        const char* names[7];
        float defaults[7];
        // Channel whose value replaces a missing one, or -1 to use defaults. It must be a lower
        // channel number, because Values fills the channels in ascending order.
        int defaultFrom[7];
        // Fields that hold the colour texts. A null first entry selects the named values, a null
        // second one means there is no dark colour.
        const char* colours[2];
        int alpha[2];
        int bytes; // named values written as bytes of value * 255
    };

    // Format for keys whose values are separate number fields, with one default for all; the
    // callers adjust single channels afterwards.
    static KeyFormat NamedKeys(int channels, const char* const* names, float defaultValue)
    {
        KeyFormat f = {};
        f.channels = channels;
        for (int c = 0; c < channels; ++c)
        {
            f.names[c] = names[c];
            f.defaults[c] = defaultValue;
            // Needed because the zeroed struct would otherwise make every channel fall back to
            // channel 0.
            f.defaultFrom[c] = -1;
        }
        return f;
    }

    // Format for keys with colour texts. The channel count is 3 or 4 for the light colour plus 3
    // for a dark one, so "light" with alpha and "dark" gives 7.
    static KeyFormat Colours(const char* light, int alpha, const char* dark)
    {
        KeyFormat f = {};
        f.channels = (alpha ? 4 : 3) + (dark ? 3 : 0);
        f.colours[0] = light;
        f.alpha[0] = alpha;
        f.colours[1] = dark;
        return f;
    }

    // Writes the values of one key without its time or curve.
    static void Values(Bytes& out, Json* key, const KeyFormat& f)
    {
        if (!f.colours[0])
        {
            float values[7];
            for (int c = 0; c < f.channels; ++c)
            {
                values[c] = Json_getFloat(key, f.names[c], f.defaultFrom[c] >= 0 ? values[f.defaultFrom[c]] : f.defaults[c]);
                // In byte form 0 to 1 maps to 0 to 255 with rounding: 0.5 gives 127.5 and is
                // written as 128.
                if (f.bytes)
                    out.Byte((int)lroundf(values[c] * 255));
                else
                    out.Float(values[c]);
            }
            return;
        }
        for (int i = 0; i < 2 && f.colours[i]; ++i)
        {
            const char* text = Json_getString(key, f.colours[i], 0);
            for (int k = 0; k < (f.alpha[i] ? 4 : 3); ++k)
                out.Byte(HexPair(text, k, 255));
        }
    }

    // Number of Bezier curves in a timeline, one per channel for each segment with an array curve.
    // A curve on the last key is not counted, since no segment leaves it: three keys with array
    // curves and two channels give 4.
    static int BezierCount(Json* keys, int channels)
    {
        int count = 0;
        for (Json* key = keys->child; key && key->next; key = key->next)
        {
            Json* curve = Json_getItem(key, "curve");
            if (curve && curve->type == Json_Array)
                count += channels;
        }
        return count;
    }

    // The curve byte of the segment leaving key, and its Bezier numbers.
    static void Curve(Bytes& out, Json* key, int channels)
    {
        // Three cases: no curve or a text other than "stepped" gives 0 for linear, "stepped" gives
        // 1, and an array gives 2 with four numbers for each channel.
        Json* curve = Json_getItem(key, "curve");
        if (!curve)
        {
            out.Byte(0);
            return;
        }
        if (curve->type != Json_Array)
        {
            out.Byte(curve->valueString && !strcmp(curve->valueString, "stepped") ? 1 : 0);
            return;
        }
        out.Byte(2);
        Floats(out, curve, channels * 4);
    }

    // Writes the frames as time, values and, from the second on, the curve of the segment that
    // ends there.
    static void CurveFrames(Bytes& out, Json* keys, const KeyFormat& f)
    {
        for (Json* key = keys->child; key; key = key->next)
        {
            out.Float(Json_getFloat(key, "time", 0));
            Values(out, key, f);
            // The JSON keeps a curve with the key where its segment starts, while the file has it
            // after the key where it ends. That is why the curve is taken from the previous key.
            if (key != keys->child)
            {
                Json* previous = keys->child;
                while (previous->next != key)
                    previous = previous->next;
                Curve(out, previous, f.channels);
            }
        }
    }

    // Type, frame count, Bezier count and frames. The same format goes into both the count and the
    // frames, so the announced number of curves agrees with those written.
    static void CurveTimeline(Bytes& out, int type, Json* keys, const KeyFormat& f)
    {
        out.Byte(type);
        out.Varint(keys->size);
        out.Varint(BezierCount(keys, f.channels));
        CurveFrames(out, keys, f);
    }

    // Counts the timelines that have keys. The writers skip empty ones, and the number announced
    // ahead of them has to leave these out as well.
    static int CountNonEmpty(Json* map)
    {
        int count = 0;
        for (Json* t = map->child; t; t = t->next)
            count += t->size > 0;
        return count;
    }

    // Numbers the slot timelines 0 to 5. An unknown name records an error, which rejects the
    // document even though the loop carries on.
    static void SlotTimelines(Writer& w, Bytes& out, Json* slots)
    {
        static const char* const VALUE[] = {"value"};
        out.Varint(slots ? slots->size : 0);
        for (Json* slot = slots ? slots->child : 0; slot; slot = slot->next)
        {
            out.Varint(w.Find(w.slots, slot->name, "Slot"));
            out.Varint(CountNonEmpty(slot));
            for (Json* t = slot->child; t; t = t->next)
            {
                if (t->size == 0)
                    continue;
                if (!strcmp(t->name, "attachment"))
                {
                    // Attachment keys switch at once, so this form has neither a Bezier count nor
                    // curve bytes. A key without a name writes 0, the reference for no attachment.
                    out.Byte(0);
                    out.Varint(t->size);
                    for (Json* key = t->child; key; key = key->next)
                    {
                        out.Float(Json_getFloat(key, "time", 0));
                        Json* name = Json_getItem(key, "name");
                        w.Ref(out, name ? name->valueString : 0);
                    }
                }
                else if (!strcmp(t->name, "rgba")) CurveTimeline(out, 1, t, Colours("color", 1, 0));
                else if (!strcmp(t->name, "rgb")) CurveTimeline(out, 2, t, Colours("color", 0, 0));
                else if (!strcmp(t->name, "rgba2")) CurveTimeline(out, 3, t, Colours("light", 1, "dark"));
                else if (!strcmp(t->name, "rgb2")) CurveTimeline(out, 4, t, Colours("light", 0, "dark"));
                else if (!strcmp(t->name, "alpha"))
                {
                    // Alpha is a number field in the JSON but a single byte on file, like the
                    // channels of the colour timelines.
                    KeyFormat f = NamedKeys(1, VALUE, 0);
                    f.bytes = 1;
                    CurveTimeline(out, 5, t, f);
                }
                else w.Fail(std::string("Unknown slot timeline: ") + t->name);
            }
        }
    }

    // The timeline type is the position in NAMES, with 10 for inherit right after the table. An
    // unknown name ends the function at once.
    static void BoneTimelines(Writer& w, Bytes& out, Json* bones)
    {
        static const char* const NAMES[] = {"rotate", "translate", "translatex", "translatey", "scale", "scalex",
                                            "scaley", "shear", "shearx", "sheary"};
        static const char* const VALUE[] = {"value"};
        static const char* const XY[] = {"x", "y"};
        out.Varint(bones ? bones->size : 0);
        for (Json* bone = bones ? bones->child : 0; bone; bone = bone->next)
        {
            out.Varint(w.Find(w.bones, bone->name, "Bone"));
            out.Varint(CountNonEmpty(bone));
            for (Json* t = bone->child; t; t = t->next)
            {
                if (t->size == 0)
                    continue;
                if (!strcmp(t->name, "inherit"))
                {
                    // Inherit keys hold a mode instead of a number to interpolate, so they are
                    // written without curves and without a Bezier count.
                    out.Byte(10);
                    out.Varint(t->size);
                    for (Json* key = t->child; key; key = key->next)
                    {
                        out.Float(Json_getFloat(key, "time", 0));
                        out.Byte(Named(Json_getString(key, "value", "normal"), INHERIT, 5, 0));
                    }
                    continue;
                }
                int type = Named(t->name, NAMES, 10, -1);
                if (type < 0)
                {
                    w.Fail(std::string("Unknown bone timeline: ") + t->name);
                    return;
                }
                // Translate, scale and shear have an x and a y channel; their single-axis variants
                // and rotate have one channel named "value".
                int two = type == 1 || type == 4 || type == 7;
                // A missing scale means 1, the neutral factor, while missing rotation, translation
                // and shear mean 0.
                float defaultValue = type >= 4 && type <= 6 ? 1 : 0;
                CurveTimeline(out, type, t, two ? NamedKeys(2, XY, defaultValue) : NamedKeys(1, VALUE, defaultValue));
            }
        }
    }

    // IK keys do not go through CurveTimeline because their flags byte comes before the time and
    // includes the kind of curve.
    static void IkTimelines(Writer& w, Bytes& out, Json* ik)
    {
        out.Varint(ik ? ik->size : 0);
        for (Json* t = ik ? ik->child : 0; t; t = t->next)
        {
            out.Varint(w.Find(w.ik, t->name, "IK constraint"));
            out.Varint(t->size);
            out.Varint(BezierCount(t, 2));
            Json* previous = 0;
            for (Json* key = t->child; key; previous = key, key = key->next)
            {
                float mix = Json_getFloat(key, "mix", 1), softness = Json_getFloat(key, "softness", 0);
                // The curve of the previous key describes the segment ending at this one. The
                // first key has none, so its two curve bits stay clear.
                Json* curve = previous ? Json_getItem(previous, "curve") : 0;
                int stepped = curve && curve->valueString && !strcmp(curve->valueString, "stepped");
                int bezier = curve && curve->type == Json_Array;
                // A key without fields has mix 1 and bendPositive set, which gives 1 + 8 = 9. A
                // mix of 0 clears both mix bits and no float follows.
                out.Byte((mix != 0 ? 1 : 0) | (mix != 0 && mix != 1 ? 2 : 0) | (softness != 0 ? 4 : 0) |
                         (Json_getInt(key, "bendPositive", 1) ? 8 : 0) | (Json_getInt(key, "compress", 0) ? 16 : 0) |
                         (Json_getInt(key, "stretch", 0) ? 32 : 0) | (stepped ? 64 : 0) | (bezier ? 128 : 0));
                out.Float(Json_getFloat(key, "time", 0));
                if (mix != 0 && mix != 1)
                    out.Float(mix);
                if (softness != 0)
                    out.Float(softness);
                // Two channels, mix and softness, with four numbers each. The 2 passed to
                // BezierCount above has to stay in step with this 8.
                if (bezier)
                    Floats(out, curve, 8);
            }
        }
    }

    // A constraint has one timeline of six channels here, so no timeline count and no type byte
    // are written.
    static void TransformTimelines(Writer& w, Bytes& out, Json* transform)
    {
        static const char* const NAMES[] = {"mixRotate", "mixX", "mixY", "mixScaleX", "mixScaleY", "mixShearY"};
        out.Varint(transform ? transform->size : 0);
        for (Json* t = transform ? transform->child : 0; t; t = t->next)
        {
            out.Varint(w.Find(w.transform, t->name, "Transform constraint"));
            KeyFormat f = NamedKeys(6, NAMES, 1);
            // A missing mixY follows the mixX of the same key, and a missing mixScaleY its
            // mixScaleX; the other channels default to 1.
            f.defaultFrom[2] = 1;
            f.defaultFrom[4] = 3;
            out.Varint(t->size);
            out.Varint(BezierCount(t, 6));
            CurveFrames(out, t, f);
        }
    }

    // Position and spacing have one channel, mix has three. Names outside TYPES are left out
    // without an error, unlike unknown slot and bone timelines.
    static void PathTimelines(Writer& w, Bytes& out, Json* paths)
    {
        static const char* const VALUE[] = {"value"};
        static const char* const MIX[] = {"mixRotate", "mixX", "mixY"};
        out.Varint(paths ? paths->size : 0);
        for (Json* p = paths ? paths->child : 0; p; p = p->next)
        {
            static const char* const TYPES[] = {"position", "spacing", "mix"};
            out.Varint(w.Find(w.path, p->name, "Path constraint"));
            int count = 0;
            // Has to apply the same two conditions as the loop below, or the announced count would
            // not match the timelines that follow.
            for (Json* t = p->child; t; t = t->next)
                count += t->size > 0 && Named(t->name, TYPES, 3, -1) >= 0;
            out.Varint(count);
            for (Json* t = p->child; t; t = t->next)
            {
                int type = Named(t->name, TYPES, 3, -1);
                if (t->size == 0 || type < 0)
                    continue;
                KeyFormat f = type == 2 ? NamedKeys(3, MIX, 1) : NamedKeys(1, VALUE, 0);
                // Channel 2 is mixY and channel 1 mixX, so a key that gives only mixX applies it
                // to both axes.
                if (type == 2)
                    f.defaultFrom[2] = 1;
                CurveTimeline(out, type, t, f);
            }
        }
    }

    static void PhysicsTimelines(Writer& w, Bytes& out, Json* physics)
    {
        // The position is the type number. Position 3 is never written and doubles as the fallback
        // for unknown names, so that mass to reset keep the numbers 4 to 8.
        static const char* const NAMES[] = {"inertia", "strength", "damping", "", "mass", "wind", "gravity", "mix", "reset"};
        static const char* const VALUE[] = {"value"};
        out.Varint(physics ? physics->size : 0);
        for (Json* p = physics ? physics->child : 0; p; p = p->next)
        {
            // The index is stored plus one, because 0 is taken by entries that name no constraint.
            out.Varint(*p->name ? w.Find(w.physics, p->name, "Physics constraint") + 1 : 0);
            int count = 0;
            for (Json* t = p->child; t; t = t->next)
                count += t->size > 0 && Named(t->name, NAMES, 9, 3) != 3;
            out.Varint(count);
            for (Json* t = p->child; t; t = t->next)
            {
                int type = Named(t->name, NAMES, 9, 3);
                if (t->size == 0 || type == 3)
                    continue;
                if (type != 8)
                {
                    CurveTimeline(out, type, t, NamedKeys(1, VALUE, 0));
                    continue;
                }
                // Reset keys consist of a time only, so neither values, curves nor a Bezier count
                // are written.
                out.Byte(8);
                out.Varint(t->size);
                for (Json* key = t->child; key; key = key->next)
                    out.Float(Json_getFloat(key, "time", 0));
            }
        }
    }

    // Frames are laid out differently from CurveFrames: the first time stands alone, then each key
    // writes its vertices followed by the next key's time and the curve leading to it. The callers
    // pass a timeline with at least one key.
    static void DeformTimeline(Bytes& out, Json* keys)
    {
        out.Byte(0);
        out.Varint(keys->size);
        // All vertex offsets of a key share one curve, hence a single channel however many numbers
        // it holds.
        out.Varint(BezierCount(keys, 1));
        out.Float(Json_getFloat(keys->child, "time", 0));
        for (Json* key = keys->child; key; key = key->next)
        {
            Json* vertices = Json_getItem(key, "vertices");
            out.Varint(vertices ? vertices->size : 0);
            // A key without vertices is written as the count 0 alone, without an offset.
            if (vertices && vertices->size)
            {
                out.Varint(Json_getInt(key, "offset", 0));
                Floats(out, vertices, vertices->size);
            }
            if (key->next)
            {
                out.Float(Json_getFloat(key->next, "time", 0));
                Curve(out, key, 1);
            }
        }
    }

    // Sequence keys are not interpolated, so no Bezier count or curves are written.
    static void SequenceTimeline(Bytes& out, Json* keys)
    {
        static const char* const MODES[] = {"hold", "once", "loop", "pingpong", "onceReverse", "loopReverse", "pingpongReverse"};
        out.Byte(1);
        out.Varint(keys->size);
        float delay = 0;
        for (Json* key = keys->child; key; key = key->next)
        {
            out.Float(Json_getFloat(key, "time", 0));
            int mode = Named(Json_getString(key, "mode", "hold"), MODES, 7, 0);
            // Mode and index share one integer, the mode in the low four bits: index 3 with "loop"
            // gives 3 * 16 + 2 = 50.
            out.Int((int)((uint32_t)Json_getInt(key, "index", 0) << 4) | mode);
            // A key without a delay keeps that of the key before it; the first one starts from 0.
            delay = Json_getFloat(key, "delay", delay);
            out.Float(delay);
        }
    }

    // Nested by skin, slot, attachment and timeline in the JSON, but flat below the slot on file:
    // each timeline repeats its attachment name.
    static void AttachmentTimelines(Writer& w, Bytes& out, Json* attachments)
    {
        out.Varint(attachments ? attachments->size : 0);
        for (Json* skin = attachments ? attachments->child : 0; skin; skin = skin->next)
        {
            out.Varint(w.Find(w.skins, skin->name, "Skin"));
            out.Varint(skin->size);
            for (Json* slot = skin->child; slot; slot = slot->next)
            {
                out.Varint(w.Find(w.slots, slot->name, "Slot"));
                int count = 0;
                // Sums over all attachments of the slot, because the file has one count per slot
                // and none per attachment.
                for (Json* a = slot->child; a; a = a->next)
                    count += CountNonEmpty(a);
                out.Varint(count);
                for (Json* a = slot->child; a; a = a->next)
                    for (Json* t = a->child; t; t = t->next)
                    {
                        if (t->size == 0)
                            continue;
                        w.Ref(out, a->name);
                        if (!strcmp(t->name, "deform"))
                            DeformTimeline(out, t);
                        else if (!strcmp(t->name, "sequence"))
                            SequenceTimeline(out, t);
                        else
                        {
                            out.Byte(2);
                            out.Varint(t->size);
                        }
                    }
            }
        }
    }

    // A key without offsets is written with a count of 0 after its time.
    static void DrawOrderTimeline(Writer& w, Bytes& out, Json* drawOrder)
    {
        out.Varint(drawOrder ? drawOrder->size : 0);
        for (Json* key = drawOrder ? drawOrder->child : 0; key; key = key->next)
        {
            out.Float(Json_getFloat(key, "time", 0));
            Json* offsets = Json_getItem(key, "offsets");
            std::vector<std::pair<int, int> > pairs;
            for (Json* o = offsets ? offsets->child : 0; o; o = o->next)
                pairs.push_back(std::make_pair(w.Find(w.slots, Json_getString(o, "slot", 0), "Slot"),
                                               Json_getInt(o, "offset", 0)));
            // Puts the entries in ascending slot order whatever order the document has: slots 5
            // and 2 are written as 2 and 5.
            std::sort(pairs.begin(), pairs.end());
            out.Varint((int)pairs.size());
            for (size_t i = 0; i < pairs.size(); ++i)
            {
                out.Varint(pairs[i].first);
                // Offsets can be negative and go out as plain varints, so -2 takes five bytes: FE
                // FF FF FF 0F.
                out.Varint(pairs[i].second);
            }
        }
    }

    static void EventTimeline(Writer& w, Bytes& out, Json* events)
    {
        out.Varint(events ? events->size : 0);
        Json* definitions = Json_getItem(w.root, "events");
        for (Json* key = events ? events->child : 0; key; key = key->next)
        {
            const char* name = Json_getString(key, "name", 0);
            Json* definition = name ? Json_getItem(definitions, name) : 0;
            out.Float(Json_getFloat(key, "time", 0));
            out.Varint(w.Find(w.events, name, "Event"));
            // A key that leaves out the integer or the float takes it from the definition of the
            // event, so the file always has the final value.
            out.SignedVarint(Json_getInt(key, "int", Json_getInt(definition, "int", 0)));
            out.Float(Json_getFloat(key, "float", Json_getFloat(definition, "float", 0)));
            // The text is the key's own; without one a null string is written and the definition
            // is not consulted.
            out.String(Json_getString(key, "string", 0));
            // The definition, not the key, decides whether volume and balance follow, since a
            // reader knows of the audio from the events section.
            if (Json_getString(definition, "audio", 0))
            {
                out.Float(Json_getFloat(key, "volume", 1));
                out.Float(Json_getFloat(key, "balance", 0));
            }
        }
    }

    // The nine groups are written for every animation in this order; an absent group still takes
    // its count of 0.
    static void WriteAnimations(Writer& w, Bytes& out)
    {
        Json* animations = Json_getItem(w.root, "animations");
        out.Varint(animations ? animations->size : 0);
        for (Json* a = animations ? animations->child : 0; a; a = a->next)
        {
            out.String(a->name);
            SlotTimelines(w, out, Json_getItem(a, "slots"));
            BoneTimelines(w, out, Json_getItem(a, "bones"));
            IkTimelines(w, out, Json_getItem(a, "ik"));
            TransformTimelines(w, out, Json_getItem(a, "transform"));
            PathTimelines(w, out, Json_getItem(a, "path"));
            PhysicsTimelines(w, out, Json_getItem(a, "physics"));
            AttachmentTimelines(w, out, Json_getItem(a, "attachments"));
            DrawOrderTimeline(w, out, Json_getItem(a, "drawOrder"));
            EventTimeline(w, out, Json_getItem(a, "events"));
        }
    }

    // The two hash words whose "%x%x" print gives the text back where it can.
    static void HashWords(const char* text, uint32_t* first, uint32_t* second)
    {
        *first = *second = 0;
        size_t n = text ? strlen(text) : 0;
        // Anything but lower case hex digits could not come back from a "%x" print, so such a text
        // leaves both words at 0.
        if (strspn(text ? text : "", "0123456789abcdef") != n)
            return;
        // Tries the split points from the left. Each half can have at most eight digits, so texts
        // shorter than two or longer than sixteen characters leave both words at 0.
        for (size_t k = 1; k < n && k <= 8; ++k)
        {
            size_t rest = n - k;
            // "%x" drops leading zeros, so no half may begin with one unless it is a single digit.
            // "a0b" cannot split into a and 0b, but a0 and b works.
            if (rest > 8 || (k > 1 && text[0] == '0') || (rest > 1 && text[k] == '0'))
                continue;
            std::string high(text, k), low(text + k);
            *second = (uint32_t)strtoul(high.c_str(), 0, 16);
            *first = (uint32_t)strtoul(low.c_str(), 0, 16);
            return;
        }
    }

    // On failure only error is set and the contents of out stay as they were; on success they are
    // replaced.
    Result JsonToBinary(const char* json, std::vector<uint8_t>* out, std::string* error)
    {
        Json* root = Json_create(json);
        if (!root)
        {
            *error = std::string("invalid JSON near: ") + std::string(Json_getError() ? Json_getError() : "", 0, 40);
            return RESULT_INVALID_JSON;
        }
        Writer w;
        w.root = root;
        // All names have to be known before the first section is written, since an entry can refer
        // to a list that comes later, as linked meshes do with skins.
        List(w, root, "bones", &w.bones);
        List(w, root, "slots", &w.slots);
        List(w, root, "ik", &w.ik);
        List(w, root, "transform", &w.transform);
        List(w, root, "path", &w.path);
        List(w, root, "physics", &w.physics);
        List(w, root, "events", &w.events);
        Json* skins = Json_getItem(root, "skins");
        for (Json* skin = skins ? skins->child : 0; skin; skin = skin->next)
            w.skins.push_back(Json_getString(skin, "name", ""));

        Bytes body;
        WriteBones(w, body);
        WriteSlots(w, body);
        WriteIk(w, body);
        WriteTransform(w, body);
        WritePath(w, body);
        WritePhysics(w, body);
        // Later sections are skipped once a skin has failed, as the body will be dropped anyway.
        if (WriteSkins(w, body))
        {
            WriteEvents(w, body);
            WriteAnimations(w, body);
        }
        // Lookups in the void functions report only through this text, so it has to be tested even
        // when WriteSkins succeeded.
        if (!w.error.empty())
        {
            Json_dispose(root);
            *error = w.error;
            return RESULT_INVALID_SKELETON;
        }

        Json* skeleton = Json_getItem(root, "skeleton");
        Bytes head;
        uint32_t first, second;
        HashWords(Json_getString(skeleton, "hash", "0"), &first, &second);
        head.Int((int)first);
        head.Int((int)second);
        head.String(Json_getString(skeleton, "spine", "4.2"));
        head.Float(Json_getFloat(skeleton, "x", 0));
        head.Float(Json_getFloat(skeleton, "y", 0));
        head.Float(Json_getFloat(skeleton, "width", 0));
        head.Float(Json_getFloat(skeleton, "height", 0));
        head.Float(Json_getFloat(skeleton, "referenceScale", 100));
        head.Bool(true);
        head.Float(Json_getFloat(skeleton, "fps", 30));
        head.String(Json_getString(skeleton, "images", ""));
        head.String(Json_getString(skeleton, "audio", ""));
        // The table is complete only now that the whole body has been written; Ref must not be
        // called after this.
        head.Varint((int)w.strings.size());
        for (size_t i = 0; i < w.strings.size(); ++i)
            head.String(w.strings[i].c_str());
        // Everything still needed has been copied into head and body by now. Texts read from the
        // tree point into it and must not be used from here on.
        Json_dispose(root);
        out->swap(head.data);
        out->insert(out->end(), body.data.begin(), body.data.end());
        return RESULT_OK;
    }
}
