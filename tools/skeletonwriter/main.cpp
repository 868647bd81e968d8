// skeleton-writer INPUT.json OUTPUT.skel: writes the binary twin of a JSON skeleton.
#include <stdio.h>

#include <string>
#include <vector>

#include "skeleton_writer.h"

// Loads a whole JSON file into memory, has JsonToBinary convert it and writes the resulting bytes
// to a second file. The output is opened only after the conversion has succeeded, so a document
// that is rejected leaves an existing output file untouched. Exit status 2 stands for wrong
// arguments, 1 for a step that failed.
static bool ReadFile(const char* path, std::string* text)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
        text->append(buffer, n);
    // fread returns 0 both at the end of the file and on an error; only ferror tells the two
    // apart.
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: skeleton-writer INPUT.json OUTPUT.skel\n");
        return 2;
    }
    std::string text;
    if (!ReadFile(argv[1], &text))
    {
        fprintf(stderr, "skeleton-writer: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    dmSkeletonWriter::Result result = dmSkeletonWriter::JsonToBinary(text.c_str(), &bytes, &error);
    if (result != dmSkeletonWriter::RESULT_OK)
    {
        fprintf(stderr, "skeleton-writer: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (!out || fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || fclose(out) != 0)
    {
        fprintf(stderr, "skeleton-writer: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
