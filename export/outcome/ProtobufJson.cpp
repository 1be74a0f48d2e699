/*
 * Both directions go through the binary wire form: writing serialises the message and lets
 * protobuf turn the bytes into JSON, reading turns the text into bytes and parses those. The
 * resolver and the type URL must carry the same prefix, since the converter looks up the message's
 * schema by that URL.
 */
#include "export/outcome/ProtobufJson.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <memory>

namespace {

// Fixed prefix of the type URLs; only messages with Any fields would carry it
// into their JSON, and the study format has none.
const char* const kTypeUrlPrefix = "type.tovrane.local";

// The library hands back a raw pointer that the caller owns, so it is wrapped at once.
std::unique_ptr<google::protobuf::util::TypeResolver> MakeResolver() {
  return std::unique_ptr<google::protobuf::util::TypeResolver>(google::protobuf::util::NewTypeResolverForDescriptorPool(
      kTypeUrlPrefix, google::protobuf::DescriptorPool::generated_pool()));
}

std::string TypeUrl(const google::protobuf::Message& message) {
  return std::string(kTypeUrlPrefix) + "/" + message.GetDescriptor()->full_name();
}

}  // namespace

bool WriteProtobufJson(const google::protobuf::Message& message, std::string& out) {
  const auto resolver = MakeResolver();
  google::protobuf::util::JsonPrintOptions options;
  options.add_whitespace = true;
  // Covers scalars and empty repeated fields; a sub-message that is not set stays absent from the
  // JSON.
  options.always_print_primitive_fields = true;
  std::string binary;
  if (!message.SerializeToString(&binary)) return false;
  std::string json;
  const auto status =
      google::protobuf::util::BinaryToJsonString(resolver.get(), TypeUrl(message), binary, &json, options);
  if (!status.ok()) return false;
  // Assigned last, so a failure above leaves the caller's string as it was.
  out = std::move(json);
  return true;
}

bool ReadProtobufJson(const std::string& text, google::protobuf::Message& message, std::string& reason) {
  const auto resolver = MakeResolver();
  std::string binary;
  const auto status = google::protobuf::util::JsonToBinaryString(resolver.get(), TypeUrl(message), text, &binary,
                                                                 google::protobuf::util::JsonParseOptions());
  // The message is still untouched here; only ParseFromString below clears and fills it.
  if (!status.ok()) {
    reason = std::string(status.message());
    return false;
  }
  if (!message.ParseFromString(binary)) {
    reason = "the converted message does not parse";
    return false;
  }
  return true;
}
