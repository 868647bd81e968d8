// rig-fixtures DIRECTORY: writes the arm skeleton, mesh set and animation set.
#include <stdio.h>

#include <string>

#include "rig_fixtures.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: rig-fixtures DIRECTORY\n");
        return 2;
    }
    std::string error;
    if (!dmRigFixtures::WriteStandardFixtures(argv[1], &error))
    {
        fprintf(stderr, "rig-fixtures: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
