// Reading and writing of the JSON node library on documents of ordinary
// shape (many records of a few members) and on deep ones, at several sizes:
// the time per byte stays flat when reading and writing are linear in the
// size of the document, however deep it is.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "json/JsonNode.h"

namespace {

// Decodes every value, as a reader that looks at all of them would.
void FetchAll(JsonNode* node) {
  node->Fetch();
  for (std::size_t i = 0; i < node->Size(); ++i) FetchAll(node->At(i));
}

// About `megabytes` MB of formatted records such as the boundary-condition
// and parameter records: names, numbers, flags, small arrays and, when asked
// for, comments.
std::string OrdinaryDocument(int megabytes, bool comments = true) {
  const std::size_t target = static_cast<std::size_t>(megabytes) << 20;
  const std::string comment = comments ? "\t\t\t// fixed faces\n" : "";
  std::string text = comment + "{\n\t\"Type\" : \"records\",\n\t\"Records\" : [";
  for (int i = 0; text.size() < target; ++i) {
    if (i) text += ",";
    const std::string n = std::to_string(i);
    text += "\n\t\t{\n\t\t\t\"id\" : " + n + ",\n\t\t\t\"name\" : \"region \\\"" + n +
            "\\\" caf\xC3\xA9\",\n" + comment + "\t\t\t\"faces\" : [" + n + ", 12, 13, 14],\n" +
            "\t\t\t\"vector\" : [1.5, -2.25e-3, 3.125e+2],\n\t\t\t\"fixed\" : true,\n\t\t\t\"radius\" : null,\n" +
            "\t\t\t\"mesh\" : {\n\t\t\t\t\"points\" : \"AAAAAAAA8D8AAAAAAAAAQAAAAAAAAAhA\",\n\t\t\t\t\"scale\" : 1\n\t\t\t}\n\t\t}";
  }
  return text + "\n\t]\n}\n";
}

// `depth` nested objects, each with about 200 bytes of members of its own.
std::string DeepDocument(int depth) {
  std::string open;
  for (int i = 0; i < depth; ++i) {
    open += "{\"level\":" + std::to_string(i) +
            ",\"a\":1.25,\"b\":-2.5e-3,\"c\":\"abcdefghijklmnopqrstuvwxyz\",\"d\":true,\"e\":false,\"f\":null,"
            "\"text\":\"0123456789 0123456789 0123456789 0123456789 0123456789 0123456789\",\"next\":";
  }
  std::string text = open + "null";
  for (int i = 0; i < depth; ++i) text += "}";
  return text;
}

void Read(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    JsonNodeRef root = JsonParseText(text);
    FetchAll(root.Get());
    benchmark::DoNotOptimize(root.Get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}

void Write(benchmark::State& state, const std::string& text, bool formatted, bool decoded) {
  JsonNodeRef root = JsonParseText(text);
  if (decoded) FetchAll(root.Get());
  std::size_t written = 0;
  for (auto _ : state) {
    const std::string out = formatted ? root->WriteFormatted() : root->WriteCompact();
    written = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
  state.counters["bytes"] = static_cast<double>(written);
}

void BM_ReadOrdinary(benchmark::State& state) { Read(state, OrdinaryDocument(static_cast<int>(state.range(0)))); }
void BM_WriteOrdinaryFormatted(benchmark::State& state) {
  Write(state, OrdinaryDocument(static_cast<int>(state.range(0))), true, true);
}
void BM_WriteOrdinaryCompact(benchmark::State& state) {
  Write(state, OrdinaryDocument(static_cast<int>(state.range(0))), false, true);
}
// A document without comments that nobody decoded is written compact by
// copying its text.
void BM_WriteOrdinaryUndecodedCompact(benchmark::State& state) {
  Write(state, OrdinaryDocument(static_cast<int>(state.range(0)), false), false, false);
}
void BM_ReadDeep(benchmark::State& state) { Read(state, DeepDocument(static_cast<int>(state.range(0)))); }
void BM_WriteDeepFormatted(benchmark::State& state) {
  Write(state, DeepDocument(static_cast<int>(state.range(0))), true, true);
}
void BM_WriteDeepCompact(benchmark::State& state) {
  Write(state, DeepDocument(static_cast<int>(state.range(0))), false, true);
}

// 200 KB of nothing but brackets, 100,000 levels deep: refused at once.
void BM_RefuseTooDeep(benchmark::State& state) {
  const std::string text = std::string(100000, '[') + std::string(100000, ']');
  for (auto _ : state) {
    try {
      JsonParseText(text);
      state.SkipWithError("a document deeper than the limit was accepted");
    } catch (const std::invalid_argument&) {
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_ReadOrdinary)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteOrdinaryFormatted)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteOrdinaryCompact)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteOrdinaryUndecodedCompact)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
// 250 levels are about 50 KB, 1,000 levels (the limit) about 200 KB.
BENCHMARK(BM_ReadDeep)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteDeepFormatted)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteDeepCompact)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseTooDeep)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
