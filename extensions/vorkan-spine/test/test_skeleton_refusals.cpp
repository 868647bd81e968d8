// Skeleton data that the pose cannot use is refused by both readers, with
// a message, and so by the spine scene made from it: each document is read
// as JSON text and as its binary twin.

#include <gtest/gtest.h>

#include <string>

#include "skeleton_files.h"

namespace
{
    // A chain of three bones, enough for an IK list that is one bone too long, and one slot. It
    // has no outer braces, since Document adds them.
    const char* const SETUP = R"("bones": [{"name": "root"}, {"name": "hand", "parent": "root"}, {"name": "tip", "parent": "hand"}],
        "slots": [{"name": "s", "bone": "hand"}])";

    std::string Document(const std::string& rest)
    {
        // Version 4.2.0 passes the version check, so a refusal comes from the part under test. The
        // argument is one or more keys with their values, without braces.
        return std::string("{\"skeleton\": {\"spine\": \"4.2.0\"}, ") + SETUP + ", " + rest + "}";
    }

    std::string WithAttachment(const std::string& attachment, const std::string& animations = "{}")
    {
        // The attachment goes into slot "s" of the default skin and is given as a name with its
        // object.
        return Document("\"skins\": [{\"name\": \"default\", \"attachments\": {\"s\": {" + attachment + "}}}], \"animations\": " +
                        animations);
    }

    std::string Path(const char* closed, int vertex_count, const char* lengths)
    {
        // Two numbers per vertex make the path unweighted. The values themselves don't matter
        // here, so each is 1.
        std::string vertices;
        for (int i = 0; i < vertex_count * 2; ++i)
            vertices += i ? ", 1" : "1";
        return WithAttachment(std::string("\"p\": {\"type\": \"path\", \"closed\": ") + closed + ", \"vertexCount\": " +
                              std::to_string(vertex_count) + ", \"vertices\": [" + vertices + "], \"lengths\": " + lengths + "}");
    }

    std::string Sequence(const char* keys)
    {
        // Count 3, start 1 and digits 2 ask for the images flame01 to flame03. The keys go into an
        // animation named "burn", the name that the expected errors repeat.
        return WithAttachment("\"flame\": {\"path\": \"flame\", \"sequence\": {\"count\": 3, \"start\": 1, \"digits\": 2}}",
                              std::string("{\"burn\": {\"attachments\": {\"default\": {\"s\": {\"flame\": {\"sequence\": ") + keys +
                                  "}}}}}}");
    }
}

// A path needs one whole curve: an open one has vertices / 3 - 1 curves, so 3 vertices give 0 and
// 6 give 1, while a closed one has vertices / 3, so 2 give 0 and 3 give 1. Lengths have to start
// above 0 and not fall, which rules out [0, 4] and [8, 4]. The number 1e39 is beyond the range of
// a float and becomes infinite.
TEST(SkeletonRefusals, BothReadersRefuseWhatThePoseCannotUse)
{
    struct Case
    {
        // Both readers get this same document, the binary one after conversion.
        std::string m_Text;
        const char* m_JsonError;   // null: accepted
        // Kept apart from the JSON message because the binary reader leaves out the name of the
        // constraint or attachment. Animation errors carry the name in both.
        const char* m_BinaryError;
    } cases[] = {
        {Document(R"("ik": [{"name": "reach", "bones": [], "target": "tip"}])"), "IK constraint needs one or two bones: reach",
         "IK constraint needs one or two bones"},
        {Document(R"("ik": [{"name": "reach", "bones": ["root", "hand", "tip"], "target": "tip"}])"),
         "IK constraint needs one or two bones: reach", "IK constraint needs one or two bones"},
        {Document(R"("ik": [{"name": "reach", "bones": ["root", "hand"], "target": "tip"}])"), 0, 0},
        // An open path needs 6 vertices (12 floats), a closed one 3.
        {Path("false", 3, "[1]"), "Too few path vertices for one curve: p", "Too few path vertices for one curve"},
        {Path("true", 2, "[]"), "Too few path vertices for one curve: p", "Too few path vertices for one curve"},
        {Path("false", 6, "[4, 8]"), 0, 0},
        {Path("true", 3, "[4]"), 0, 0},
        {Path("true", 6, "[4, -8]"), "Path lengths must be finite, positive and non-decreasing: p",
         "Path lengths must be finite, positive and non-decreasing"},
        {Path("true", 6, "[8, 4]"), "Path lengths must be finite, positive and non-decreasing: p",
         "Path lengths must be finite, positive and non-decreasing"},
        {Path("true", 6, "[0, 4]"), "Path lengths must be finite, positive and non-decreasing: p",
         "Path lengths must be finite, positive and non-decreasing"},
        {Path("true", 6, "[4, 1e39]"), "Path lengths must be finite, positive and non-decreasing: p",
         "Path lengths must be finite, positive and non-decreasing"},
        // A key that advances frames divides by its delay; a held frame does not.
        {Sequence(R"([{"time": 0, "mode": "loop", "delay": 0}])"), "Animation broken: burn", "Animation corrupted: burn"},
        {Sequence(R"([{"time": 0, "mode": "once", "delay": -0.1}])"), "Animation broken: burn", "Animation corrupted: burn"},
        {Sequence(R"([{"time": 0, "mode": "pingpong", "delay": 1e39}])"), "Animation broken: burn", "Animation corrupted: burn"},
        {Sequence(R"([{"time": 0, "mode": "hold", "index": 2}, {"time": 1, "mode": "loop", "delay": 0.1}])"), 0, 0},
    };
    // One loader serves the whole table, so a refused document must not spoil the reads that
    // follow it.
    TestLoader atlas(RichImages());
    for (const Case& c : cases)
    {
        // The path ending picks the JSON reader here and the binary reader further down.
        spSkeletonData* data = dmSpine::ReadSkeletonData(atlas.loader, "/s.spinejsonc", c.m_Text.c_str(), (uint32_t)c.m_Text.size());
        // Compares acceptance itself, so data returned for a bad document fails just as a refusal
        // of a good one does.
        EXPECT_EQ(c.m_JsonError == 0, data != 0) << c.m_Text;
        // The message is compared just for expected refusals; a null error counts as "", which
        // turns a silent refusal into a plain mismatch.
        if (c.m_JsonError)
            EXPECT_STREQ(c.m_JsonError, atlas.loader->super.error1 ? atlas.loader->super.error1 : "") << c.m_Text;
        // Freed at once, because the variable is used again for the binary read.
        if (data)
            spSkeletonData_dispose(data);

        // The twin is made from the text itself and not from the data read above, so refused
        // documents have one as well.
        const std::vector<uint8_t> binary = ToBinary(c.m_Text);
        data = dmSpine::ReadSkeletonData(atlas.loader, "/s.skelc", binary.data(), (uint32_t)binary.size());
        EXPECT_EQ(c.m_BinaryError == 0, data != 0) << c.m_Text;
        if (c.m_BinaryError)
            EXPECT_STREQ(c.m_BinaryError, atlas.loader->super.error1 ? atlas.loader->super.error1 : "") << c.m_Text;
        if (data)
        {
            // What is accepted poses.
            spSkeleton* skeleton = spSkeleton_create(data);
            // Runs the accepted constraints on the setup pose; no animation is applied.
            spSkeleton_updateWorldTransform(skeleton, SP_PHYSICS_UPDATE);
            // The skeleton refers to the data, so it goes first.
            spSkeleton_dispose(skeleton);
            spSkeletonData_dispose(data);
        }
    }
}
