// protoc plugin that turns message definitions into the engine's record
// layouts and descriptor tables: protoc --plugin=protoc-gen-ddf=... --ddf_out=DIR

#include <memory>

#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/compiler/plugin.h>
#include <google/protobuf/io/printer.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include "emit.h"
#include "model.h"

namespace
{
    namespace pb = google::protobuf;

    void Write(pb::compiler::GeneratorContext* context, const std::string& path, const std::string& text)
    {
        // The printer is declared after the stream so that it is destroyed first: its destructor
        // hands the unused buffer back to the stream, which must still exist.
        std::unique_ptr<pb::io::ZeroCopyOutputStream> stream(context->Open(path));
        pb::io::Printer printer(stream.get(), '$');
        // Raw printing leaves a '$' in the generated text alone, where Print would take it for a
        // variable delimiter.
        printer.PrintRaw(text);
    }

    class Generator : public pb::compiler::CodeGenerator
    {
    public:
        uint64_t GetSupportedFeatures() const override
        {
            // Without this flag protoc refuses to run the plugin on files with proto3 optional
            // fields.
            return FEATURE_PROTO3_OPTIONAL;
        }

        bool Generate(const pb::FileDescriptor* file, const std::string& parameter,
                      pb::compiler::GeneratorContext* context, std::string* error) const override
        {
            ddfgen::Model model;
            // Neither output is opened until the whole layout has succeeded, so a failure yields
            // only the message in *error.
            if (!model.Build(file, error))
                return false;
            Write(context, ddfgen::HeaderPath(file), ddfgen::GenerateHeader(file, model));
            Write(context, ddfgen::SourcePath(file), ddfgen::GenerateSource(file, model));
            return true;
        }
    };
}

int main(int argc, char* argv[])
{
    Generator generator;
    return pb::compiler::PluginMain(argc, argv, &generator);
}
