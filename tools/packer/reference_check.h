#ifndef PACKER_REFERENCE_CHECK_H
#define PACKER_REFERENCE_CHECK_H

// The references of packed files: every string value with the field that
// holds it, checked against the engine's table of reference fields.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace google
{
    namespace protobuf
    {
        class Message;
    }
}

namespace packer
{
    struct FieldValue
    {
        std::string m_Field; // nested field names joined with '.'
        std::string m_Value;
    };

    // Every string value of message, in field order.
    void CollectFieldValues(const google::protobuf::Message& message, std::vector<FieldValue>* out);

    // The "section.key = value" settings of a project file.
    void CollectSettingValues(const std::string& text, std::vector<FieldValue>* out);

    struct ReferencingFile
    {
        std::string m_Url;
        std::vector<FieldValue> m_Fields;
    };

    // The values of files that name a resource of urls. A field of a row
    // of the table that names a type it cannot hold is printed as a
    // refusal; false when there is one.
    bool CheckReferences(const std::vector<ReferencingFile>& files, const std::set<std::string>& urls);

    // Refuses (printed) what the engine would refuse at load: a reference
    // field naming a file that no source holds and excluded does not name
    // (paths under "/builtins/" are the engine's own when builtins are not
    // packed), a field of any type naming a file of untyped (data packed as
    // it is, of no resource type), a game object's component of a resource
    // type that is no component kind (a font; a type the packer does not
    // know was warned about) and an instance id without a "/".
    bool CheckReferenceTargets(const std::vector<ReferencingFile>& files, const std::set<std::string>& urls,
                               const std::set<std::string>& untyped, const std::set<std::string>& excluded, bool builtins_packed);

    // Refuses (printed) a sprite's default_animation and a particle
    // emitter's animation that the texture set it names does not hold;
    // animations maps each texture set of the pack to its animation ids.
    bool CheckAnimationNames(const std::vector<ReferencingFile>& files, const std::map<std::string, std::vector<std::string>>& animations);

    // Refuses (printed) a chain of references longer than the engine's
    // bound on nested loads; a reference back into the chain being
    // followed is a loop, refused by the engine on its own, and ends it.
    bool CheckReferenceDepth(const std::vector<ReferencingFile>& files, const std::set<std::string>& urls);

    // Writes "FILE FIELD TARGET" lines, one per value naming a resource of
    // urls, to path.
    bool WriteReferenceList(const std::string& path, const std::vector<ReferencingFile>& files, const std::set<std::string>& urls);
}

#endif
