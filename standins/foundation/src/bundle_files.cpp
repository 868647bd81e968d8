// Files: whole contents, the main bundle's information file and the
// application-group folders.

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "foundation/foundation.h"
#include "foundation/json.h"

namespace
{
    // Ends the process with status 1 and never returns, so NSBundleLoadInfoFile needs no branch
    // after a failed check.
    [[noreturn]] void Abandon(const char* path, const std::string& why)
    {
        fprintf(stderr, "VK_BUNDLE_INFO %s: %s\n", path, why.c_str());
        exit(1);
    }
}

// Works on the bundle passed in because NSBundle::MainBundle calls this while its static is still
// being initialised; calling MainBundle from here would re-enter that initialisation.
NSBundle* NSBundleLoadInfoFile(NSBundle* bundle)
{
    const char* path = getenv("VK_BUNDLE_INFO");
    if (!path || !path[0])
        return bundle;
    std::string text, error;
    if (!NSReadFileContents(path, &text))
        Abandon(path, "cannot be read");
    NSJSONValue info;
    if (!NSJSONSerializationRead(text.data(), text.size(), false, &info, &error))
        Abandon(path, error);
    // With fragments refused, the top level can still be an array, which has no keys to set.
    if (!info.IsDictionary())
        Abandon(path, "not a JSON object");
    for (const auto& member : info.GetMembers())
    {
        NSJSONValue::Type type = member.second.GetType();
        if (type != NSJSONValue::TYPE_STRING && type != NSJSONValue::TYPE_NUMBER && type != NSJSONValue::TYPE_BOOL)
            Abandon(path, "the value of " + member.first + " is not a text, number or boolean");
        bundle->SetObjectForInfoDictionaryKey(member.first.c_str(), info.MemberText(member.first).c_str());
    }
    return bundle;
}

// Skips blanks, then one sign, then zeros, and judges the next character alone: "-01" stops at '1'
// and is true, "0.5" stops at '.' and is false. Null is false.
bool NSStringBoolValue(const char* text)
{
    if (!text)
        return false;
    while (*text == ' ' || *text == '\t' || *text == '\n')
        ++text;
    if (*text == '+' || *text == '-')
        ++text;
    while (*text == '0')
        ++text;
    char c = *text;
    return (c >= '1' && c <= '9') || c == 'Y' || c == 'y' || c == 'T' || c == 't';
}

bool NSReadFileContents(const char* path, std::string* out)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
        out->append(buffer, n);
    // fread returns 0 both at the end and on an error, so ferror tells them apart. After an error,
    // out keeps the bytes already appended.
    bool ok = ferror(file) == 0;
    fclose(file);
    return ok;
}

std::string NSFileManagerContainerPathForApplicationGroup(const char* identifier)
{
    const char* root = getenv("VK_APP_GROUP_CONTAINERS");
    if (!root || !root[0] || !identifier || !identifier[0])
        return std::string();
    std::string path = std::string(root) + "/" + identifier;
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::string();
    return path;
}
