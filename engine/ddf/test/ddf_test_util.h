/*
 * Gives the DDF tests a second opinion on wire bytes. Protobuf reads the .proto sources at run
 * time and turns text into bytes or bytes into messages without the generated descriptors, while
 * Loaded runs the same bytes through dmDDF::LoadMessage and Save writes a record back. The
 * fixtures are built on first use and shared by the whole test process, and their errors show up
 * as gtest failures.
 */
#ifndef DDF_TEST_UTIL_H
#define DDF_TEST_UTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include <gtest/gtest.h>

#include "ddf/ddf.h"

#include "captured_log.h"
#include "dlib/log.h"

// Wire bytes for the tests come from protobuf itself, built from the same
// definitions that the descriptors are generated from.
class ProtoFixtures
{
public:
    static ProtoFixtures& Get()
    {
        // The .proto files are parsed once, on the first call; pool and factory then live until
        // the process ends, longer than the messages made from them.
        static ProtoFixtures fixtures;
        return fixtures;
    }

    // The wire form of a message given in protobuf text format.
    std::string Encode(const std::string& type, const std::string& text)
    {
        std::unique_ptr<google::protobuf::Message> message(New(type));
        google::protobuf::TextFormat::Parser parser;
        parser.SetRecursionLimit(1000);
        // Tests for missing required fields need such messages encoded, so neither the parse nor
        // the save checks for them.
        parser.AllowPartialMessage(true);
        if (!parser.ParseFromString(text, message.get()))
            ADD_FAILURE() << "bad fixture text for " << type << ": " << text;
        return message->SerializePartialAsString();
    }

    // Parses wire bytes with protobuf; null when protobuf refuses them.
    std::unique_ptr<google::protobuf::Message> Decode(const std::string& type, const std::string& bytes)
    {
        std::unique_ptr<google::protobuf::Message> message(New(type));
        if (!message->ParsePartialFromString(bytes))
            return 0;
        return message;
    }

    std::string ToText(const std::string& type, const std::string& bytes)
    {
        std::unique_ptr<google::protobuf::Message> message = Decode(type, bytes);
        return message ? message->ShortDebugString() : "<unparsable>";
    }

    // Equal field by field, an unset field counting as its default.
    bool Equivalent(const std::string& type, const std::string& a, const std::string& b)
    {
        // Two inputs that both fail to parse are not equivalent.
        std::unique_ptr<google::protobuf::Message> ma = Decode(type, a), mb = Decode(type, b);
        return ma && mb && google::protobuf::util::MessageDifferencer::Equivalent(*ma, *mb);
    }

private:
    struct Errors : google::protobuf::compiler::MultiFileErrorCollector
    {
        void AddError(const std::string& file, int line, int column, const std::string& message) override
        {
            ADD_FAILURE() << file << ":" << line << ":" << column << ": " << message;
        }
    };

    // The importer keeps pointers to the source tree and the error collector, so both are
    // declared, and thus constructed, before it.
    ProtoFixtures()
    : m_Importer(&m_SourceTree, &m_Errors)
    {
        const char* data = getenv("VK_TEST_DATA");
        std::string test_data = data ? data : ".";
        // The three roots share one virtual path and are searched in this order, so a file in the
        // test data hides one of the same name further on.
        m_SourceTree.MapPath("", test_data);
        m_SourceTree.MapPath("", test_data + "/../../proto");
        m_SourceTree.MapPath("", VK_PROTOBUF_INCLUDE_DIR);
        for (const char* file : {"test_ddf.proto", "test_ddf_registry.proto", "ddf/ddf_struct.proto", "ddf/ddf_math.proto"})
        {
            if (!m_Importer.Import(file))
                ADD_FAILURE() << "cannot import " << file;
        }
    }

    google::protobuf::Message* New(const std::string& type)
    {
        const google::protobuf::Descriptor* desc = m_Importer.pool()->FindMessageTypeByName(type);
        if (!desc)
        {
            ADD_FAILURE() << "unknown message type " << type;
            // There is no descriptor to build from, and a gtest failure alone would let the code
            // run on.
            abort();
        }
        return m_Factory.GetPrototype(desc)->New();
    }

    google::protobuf::compiler::DiskSourceTree m_SourceTree;
    Errors m_Errors;
    google::protobuf::compiler::Importer m_Importer;
    google::protobuf::DynamicMessageFactory m_Factory;
};

// A loaded message, freed when it goes out of scope.
template <typename T>
struct Loaded
{
    T*              m_Message = 0;
    uint32_t        m_Size = 0;
    dmDDF::Result   m_Result = dmDDF::DDF_RESULT_INTERNAL_ERROR;

    // The default descriptor is only looked up when the argument is left out, so Loaded<char>
    // works as long as a descriptor is passed.
    Loaded(const std::string& bytes, const dmDDF::Descriptor* desc = T::m_DDFDescriptor, uint32_t options = 0)
    {
        void* message = 0;
        m_Result = dmDDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), desc, &message, options, &m_Size);
        m_Message = (T*)message;
    }
    ~Loaded()
    {
        // FreeMessage asserts on null, which is what a failed load leaves here.
        if (m_Message)
            dmDDF::FreeMessage(m_Message);
    }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    T* operator->() const { return m_Message; }
};

// The wire form of a record, saved by the runtime.
inline std::string Save(const void* record, const dmDDF::Descriptor* desc)
{
    dmArray<uint8_t> array;
    // ASSERT_EQ cannot be used in a function that returns a value.
    EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(record, desc, array));
    return std::string((const char*)array.Begin(), array.Size());
}

#endif
