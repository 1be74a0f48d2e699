#pragma once
// JSON form of the study-format messages, through protobuf's JSON converters
// and a type resolver over the generated descriptor pool.
#include <string>

namespace google::protobuf {
class Message;
}

// Converts any generated message to formatted JSON (lowerCamel field names,
// fields at their default value printed too) into `out`; true on success.
// Writes no file.
[[nodiscard]] bool WriteProtobufJson(const google::protobuf::Message& message, std::string& out);

// Parses JSON text into `message` (cleared first). Keys may be the field's
// JSON name or its schema name; any other key fails. On failure `reason`
// holds the converter's explanation.
[[nodiscard]] bool ReadProtobufJson(const std::string& text, google::protobuf::Message& message, std::string& reason);
