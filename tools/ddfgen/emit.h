#ifndef DDFGEN_EMIT_H
#define DDFGEN_EMIT_H

#include <string>

#include "model.h"

// The generated unit of one definition file: a header with the records and
// enums, and a source with the descriptor tables and their registration.

namespace ddfgen
{
    std::string HeaderPath(const pb::FileDescriptor* file);
    std::string SourcePath(const pb::FileDescriptor* file);

    std::string GenerateHeader(const pb::FileDescriptor* file, const Model& model);
    std::string GenerateSource(const pb::FileDescriptor* file, const Model& model);
}

#endif
