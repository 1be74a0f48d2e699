// Fuzz target for the JSON node library: any bytes as a document text. The
// library must never crash, and what it accepts must round-trip (see
// JsonRoundTrip.h); a failure stops the run with the text that caused it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/fuzz/JsonRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fault = JsonRoundTripFault(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!fault.empty()) {
    std::fprintf(stderr, "JSON round trip: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
