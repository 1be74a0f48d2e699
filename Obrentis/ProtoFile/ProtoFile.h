#pragma once
// The record container: a preamble with a metadata text, a header naming the
// message types, then length-prefixed records up to the end of the stream.
//
// Writing:
//     hlvn::ProtoFile::WriteContext context;
//     context.SetMetadata("{}");
//     context.Registry().Register<MyMessage>({});
//     context.AddTask([](hlvn::ProtoFile::WriteContext& c) { ... c.WriteRecord(name, bytes); });
//     bool ok = hlvn::ProtoFile::WriteFile(path, context);
// Reading:
//     hlvn::ProtoFile::ReadContext context;
//     context.Registry().Register<MyMessage>([](auto& c, MyMessage& m) { ... });
//     bool ok = hlvn::ProtoFile::ReadFile(path, context);
#include <string>

#include "Obrentis/ProtoFile/ReadContext.h"
#include "Obrentis/ProtoFile/Streams.h"
#include "Obrentis/ProtoFile/WriteContext.h"

namespace hlvn::ProtoFile {

// Writes the context's preamble, header and every record its tasks produce.
// stream may be null (a plain file is written). True when every chunk was
// taken in full and the stream is good after closing.
[[nodiscard]] bool WriteFile(const std::string& path, WriteContext& context, IWriteStream* stream = nullptr);

// Reads the file into the context in blocks of 8192 bytes. stream may be
// null (a plain file is read). True when the input was read to its end and
// formed a whole, undamaged container.
[[nodiscard]] bool ReadFile(const std::string& path, ReadContext& context, IReadStream* stream = nullptr);

}  // namespace hlvn::ProtoFile
