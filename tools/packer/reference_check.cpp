// The references of packed files, checked against the engine's reference
// fields.

#include "reference_check.h"

#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include <google/protobuf/message.h>

#include "resource/reference_fields.h"
#include "resource/resource.h"

namespace packer
{
    namespace pb = google::protobuf;

    // Walks the message depth first and adds one entry per string, named by the dotted path of
    // field names. Repeated elements carry no index: a message with two components gives two
    // entries named "components.component", in message order. CheckAnimationNames relies on that
    // order to tell emitters apart.
    static void Collect(const pb::Message& message, const std::string& prefix, std::vector<FieldValue>* out)
    {
        const pb::Reflection* reflection = message.GetReflection();
        std::vector<const pb::FieldDescriptor*> fields;
        // ListFields returns just the fields that are set, ordered by field number, so an unset
        // string yields no entry, not even for its default.
        reflection->ListFields(message, &fields);
        for (const pb::FieldDescriptor* field : fields)
        {
            const std::string name = prefix + field->name();
            const bool repeated = field->is_repeated();
            const int count = repeated ? reflection->FieldSize(message, field) : 1;
            for (int i = 0; i < count; ++i)
            {
                // Fields that are neither strings nor messages, such as numbers and enums, are
                // passed over, as they cannot hold a url.
                if (field->type() == pb::FieldDescriptor::TYPE_STRING)
                    out->push_back(
                        {name, repeated ? reflection->GetRepeatedString(message, field, i) : reflection->GetString(message, field)});
                else if (field->type() == pb::FieldDescriptor::TYPE_MESSAGE)
                    Collect(repeated ? reflection->GetRepeatedMessage(message, field, i) : reflection->GetMessage(message, field),
                            name + ".", out);
            }
        }
    }

    void CollectFieldValues(const pb::Message& message, std::vector<FieldValue>* out)
    {
        Collect(message, "", out);
    }

    static std::string Trim(const std::string& text)
    {
        const size_t begin = text.find_first_not_of(" \t\r");
        // Text of blanks alone has to leave here, since substr throws when its start lies past the
        // end.
        if (begin == std::string::npos)
            return "";
        return text.substr(begin, text.find_last_not_of(" \t\r") + 1 - begin);
    }

    // Gives settings the same shape as message fields, "section.key" and value, so the checks can
    // treat both alike. "[display]" followed by "width = 960" becomes "display.width" with "960".
    void CollectSettingValues(const std::string& text, std::vector<FieldValue>* out)
    {
        std::istringstream lines(text);
        std::string line, section;
        while (std::getline(lines, line))
        {
            // Trimming comes first so that indented comments and sections are recognised and the
            // "\r" of Windows line ends is gone. The test for an empty line then guards the look
            // at line[0].
            line = Trim(line);
            if (line.empty() || line[0] == '#' || line[0] == ';')
                continue;
            if (line[0] == '[')
            {
                // For "[display]" the bracket is at 8, so 7 characters from position 1 are taken.
                // Without a closing bracket the count becomes huge and substr takes the rest of
                // the line.
                section = Trim(line.substr(1, line.find(']') - 1));
                continue;
            }
            // The split is at the first "=", so a value may contain more of them: "a=b=c" gives
            // the key "a" and the value "b=c". A line without one is dropped.
            const size_t equals = line.find('=');
            if (equals != std::string::npos)
                out->push_back({section + "." + Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))});
        }
    }

    static std::string ExtensionOf(const std::string& url)
    {
        const size_t slash = url.rfind('/');
        const size_t dot = url.rfind('.');
        // A dot before the last slash belongs to a directory: "/a.b/c" has no extension, while
        // "/main/hero.goc" has "goc", without the dot.
        return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : url.substr(dot + 1);
    }

    bool CheckReferences(const std::vector<ReferencingFile>& files, const std::set<std::string>& urls)
    {
        bool ok = true;
        for (const ReferencingFile& file : files)
        {
            const std::string owner = ExtensionOf(file.m_Url);
            for (const FieldValue& value : file.m_Fields)
            {
                // Values that are not packed files are left alone here, be they plain text or
                // missing files; CheckReferenceTargets deals with the latter.
                if (!urls.count(value.m_Value))
                    continue;
                const dmResource::ReferenceField* row = dmResource::FindReferenceField(owner.c_str(), value.m_Field.c_str());
                // A field without a row is not a known reference, so nothing is demanded of the
                // type of its value.
                if (!row || dmResource::ReferenceAccepts(row, value.m_Value.c_str()))
                    continue;
                char line[1024];
                dmResource::FormatReferenceRefusal(row, file.m_Url.c_str(), value.m_Value.c_str(), line, sizeof(line));
                fprintf(stderr, "packer: %s\n", line);
                // The loop goes on after a refusal, so one run reports every wrong reference.
                ok = false;
            }
        }
        return ok;
    }

    // A resource type the engine knows that is no component kind (a font);
    // a type only a test registers passes, as the packer warned about it.
    static bool IsOtherKnownType(const std::string& url)
    {
        const std::string extension = ExtensionOf(url);
        return dmResource::DescribeType(extension.c_str()) && !dmResource::IsComponentKind(extension.c_str());
    }

    // "is a font, not a component (a component is one of animc, ...)".
    static std::string NotAComponent(const std::string& url)
    {
        const std::string extension = ExtensionOf(url);
        // Must not be null, as it is appended to a std::string below. The caller ensures this by
        // asking IsOtherKnownType first.
        const char* described = dmResource::DescribeType(extension.c_str());
        std::string kinds;
        uint32_t count = 0;
        const char* const* list = dmResource::GetComponentKinds(&count);
        for (uint32_t i = 0; i < count; ++i)
            kinds += std::string(i ? ", " : "") + list[i];
        return std::string("is ") + described + ", not a component (a component is one of " + kinds + ")";
    }

    bool CheckReferenceTargets(const std::vector<ReferencingFile>& files, const std::set<std::string>& urls,
                               const std::set<std::string>& untyped, const std::set<std::string>& excluded, bool builtins_packed)
    {
        bool ok = true;
        // Prints the refusal and clears ok through the captured reference, so each rule below
        // needs just one call.
        auto refuse = [&](const ReferencingFile& file, const FieldValue& value, const std::string& why)
        {
            fprintf(stderr, "packer: %s: %s %s %s\n", file.m_Url.c_str(), value.m_Field.c_str(), value.m_Value.c_str(), why.c_str());
            ok = false;
        };
        for (const ReferencingFile& file : files)
        {
            const std::string owner = ExtensionOf(file.m_Url);
            for (const FieldValue& value : file.m_Fields)
            {
                // Tested ahead of the row lookup and the empty value test, so it holds for
                // instance ids whether or not they have a row. A slash anywhere satisfies it;
                // "hero" is refused with the hint "/hero".
                if (owner == "collectionc" && value.m_Field == "instances.id" && value.m_Value.find('/') == std::string::npos)
                {
                    refuse(file, value, "is not an instance id: it lacks the \"/\" of \"/" + value.m_Value + "\"");
                    continue;
                }
                const dmResource::ReferenceField* row = dmResource::FindReferenceField(owner.c_str(), value.m_Field.c_str());
                if (!row || value.m_Value.empty())
                    continue;
                if (!urls.count(value.m_Value))
                {
                    // A missing target is tolerated if it is excluded, or if it lies under
                    // "/builtins/" while the builtins are not packed. The 10 is the length of that
                    // prefix; a shorter value simply compares unequal.
                    if (!excluded.count(value.m_Value) && (builtins_packed || value.m_Value.compare(0, 10, "/builtins/") != 0))
                        refuse(file, value, "is a file that no source holds and no --exclude names");
                }
                else if (row->m_Types[0] == dmResource::ANY_REFERENCE_TYPE && untyped.count(value.m_Value))
                    refuse(file, value, "is a file of no resource type (" + ExtensionOf(value.m_Value) + ")");
                else if (owner == "goc" && value.m_Field == "components.component" && IsOtherKnownType(value.m_Value))
                    refuse(file, value, NotAComponent(value.m_Value));
            }
        }
        return ok;
    }

    // The animation field and the texture set field naming where it is,
    // per owner type; with m_Group, the first field of each message holding
    // the two (an emitter).
    struct AnimationField
    {
        const char* m_Owner;
        // Null when the whole file forms a single group, as for a sprite.
        const char* m_Group;
        const char* m_Set;
        const char* m_Animation;
    };

    static const AnimationField ANIMATION_FIELDS[] = {
        {"spritec", 0, "textures.texture", "default_animation"},
        {"particlefxc", "emitters.id", "emitters.tile_source", "emitters.animation"},
    };

    // The animation names of fields [begin, end) that the set they name lacks.
    static bool CheckAnimationGroup(const ReferencingFile& file, const AnimationField& row, const FieldValue* begin, const FieldValue* end,
                                    const std::map<std::string, std::vector<std::string>>& animations)
    {
        std::string set;
        // The set is searched for in a pass of its own, so the animation may stand before or after
        // it in the field list. The first value that is not empty wins.
        for (const FieldValue* value = begin; value != end && set.empty(); ++value)
        {
            if (value->m_Field == row.m_Set)
                set = value->m_Value;
        }
        // A set without an entry in the map passes, since there are no names to compare with. An
        // entry with an empty list is different: every animation name is then refused, with "it
        // has none".
        const auto it = animations.find(set);
        if (it == animations.end())
            return true;
        bool ok = true;
        for (const FieldValue* value = begin; value != end; ++value)
        {
            if (value->m_Field != row.m_Animation || value->m_Value.empty() ||
                std::find(it->second.begin(), it->second.end(), value->m_Value) != it->second.end())
                continue;
            std::string names;
            for (const std::string& name : it->second)
                names += (names.empty() ? "" : ", ") + name;
            fprintf(stderr, "packer: %s: %s %s is not an animation of %s (it has %s)\n", file.m_Url.c_str(), row.m_Animation,
                    value->m_Value.c_str(), set.c_str(), names.empty() ? "none" : names.c_str());
            ok = false;
        }
        return ok;
    }

    bool CheckAnimationNames(const std::vector<ReferencingFile>& files, const std::map<std::string, std::vector<std::string>>& animations)
    {
        bool ok = true;
        for (const ReferencingFile& file : files)
        {
            const std::string owner = ExtensionOf(file.m_Url);
            const FieldValue* fields = file.m_Fields.data();
            const size_t count = file.m_Fields.size();
            for (const AnimationField& row : ANIMATION_FIELDS)
            {
                if (owner != row.m_Owner)
                    continue;
                size_t begin = 0;
                // A group ends where the next group field starts or the list ends. With emitter
                // ids at 0 and 3 of 6 fields, the groups are [0, 3) and [3, 6). Starting at 1
                // keeps an id at 0 from closing an empty group, and a file without fields skips
                // the loop.
                for (size_t i = 1; i <= count; ++i)
                {
                    if (i < count && (!row.m_Group || fields[i].m_Field != row.m_Group))
                        continue;
                    // The call stands left of "&& ok" so that it still runs, and reports, after an
                    // earlier group has failed.
                    ok = CheckAnimationGroup(file, row, fields + begin, fields + i, animations) && ok;
                    begin = i;
                }
            }
        }
        return ok;
    }

    bool CheckReferenceDepth(const std::vector<ReferencingFile>& files, const std::set<std::string>& urls)
    {
        // The files each file names; project settings are read, not loaded.
        std::map<std::string, std::vector<std::string>> named;
        for (const ReferencingFile& file : files)
        {
            // The entry is made before the project test, so a project file stays in the map with
            // no targets and a depth of 1.
            std::vector<std::string>& targets = named[file.m_Url];
            if (ExtensionOf(file.m_Url) == "project")
                continue;
            for (const FieldValue& value : file.m_Fields)
            {
                // A file naming itself adds no link. Duplicates may stay: the second finds its
                // target DONE and folds the same depth again, which changes nothing.
                if (value.m_Value != file.m_Url && urls.count(value.m_Value))
                    targets.push_back(value.m_Value);
            }
        }

        // The longest chain from each file, depth first without recursion
        // (a chain may be as long as there are files).
        enum
        {
            // OPEN marks the files on the current path and DONE those whose depth is final. A
            // target that is OPEN closes a cycle; it is neither entered nor folded, so the walk
            // ends.
            UNSEEN,
            OPEN,
            DONE
        };
        struct Node
        {
            int m_State = UNSEEN;
            // Counts files, including this one, so a file that names no other has 1. For a naming
            // b naming c, the depths are 3, 2 and 1.
            uint32_t m_Depth = 1;
            std::string m_Next;
        };
        std::map<std::string, Node> nodes;
        // Raises the depth of url to that of a chain through target and notes the target as the
        // next step. Target must be DONE, or its depth could still grow. On a tie the earlier
        // target stays.
        auto fold = [&](const std::string& url, const std::string& target)
        {
            Node& node = nodes[url];
            const uint32_t depth = nodes[target].m_Depth + 1;
            if (depth > node.m_Depth)
            {
                node.m_Depth = depth;
                node.m_Next = target;
            }
        };
        for (const auto& root : named)
        {
            if (nodes[root.first].m_State != UNSEEN)
                continue;
            // Each step holds a file and the index of its next target to visit, which takes the
            // place of the call stack.
            std::vector<std::pair<std::string, size_t>> path = {{root.first, 0}};
            nodes[root.first].m_State = OPEN;
            while (!path.empty())
            {
                // A copy, because path is popped and grown below, which would leave a reference
                // into it dangling.
                const std::string url = path.back().first;
                // May add an entry for a packed file that is not among files, while the outer loop
                // iterates over named. That is allowed, as inserting into a std::map leaves
                // iterators and references valid.
                const std::vector<std::string>& targets = named[url];
                if (path.back().second == targets.size())
                {
                    nodes[url].m_State = DONE;
                    path.pop_back();
                    // The child's depth has just become final, so this is the moment to pass it on
                    // to the file that led to it.
                    if (!path.empty())
                        fold(path.back().first, url);
                    continue;
                }
                const std::string target = targets[path.back().second++];
                if (nodes[target].m_State == UNSEEN)
                {
                    nodes[target].m_State = OPEN;
                    path.push_back({target, 0});
                }
                else if (nodes[target].m_State == DONE)
                    fold(url, target);
            }
        }

        const std::string* deepest = 0;
        for (const auto& node : nodes)
        {
            if (!deepest || node.second.m_Depth > nodes[*deepest].m_Depth)
                deepest = &node.first;
        }
        if (!deepest || nodes[*deepest].m_Depth <= dmResource::MAX_GET_DEPTH)
            return true;
        // Where the engine stops: the file at one past the bound.
        std::string named_by = *deepest, stop = nodes[*deepest].m_Next;
        // Follows m_Next along the longest chain. If the bound were 3 and the chain a, b, c, d,
        // the walk would start with stop at b and end with stop at d, named by c. The depth test
        // above ensures that the chain reaches that far.
        for (uint32_t depth = 2; depth <= dmResource::MAX_GET_DEPTH; ++depth)
        {
            named_by = stop;
            stop = nodes[stop].m_Next;
        }
        fprintf(stderr, "packer: %s: a chain of %u files nests deeper than the engine loads (%u): %s (named by %s) is not loaded\n",
                deepest->c_str(), nodes[*deepest].m_Depth, dmResource::MAX_GET_DEPTH, stop.c_str(), named_by.c_str());
        return false;
    }

    bool WriteReferenceList(const std::string& path, const std::vector<ReferencingFile>& files, const std::set<std::string>& urls)
    {
        std::ofstream out(path, std::ios::trunc);
        for (const ReferencingFile& file : files)
        {
            for (const FieldValue& value : file.m_Fields)
            {
                if (urls.count(value.m_Value))
                    out << file.m_Url << ' ' << value.m_Field << ' ' << value.m_Value << '\n';
            }
        }
        // Closing flushes the buffer, so that the test below also catches a write that fails only
        // at the end, besides a file that could not be opened.
        out.close();
        if (!out)
        {
            fprintf(stderr, "packer: cannot write %s\n", path.c_str());
            return false;
        }
        return true;
    }
}
