// Reading hostile JSON: the shapes that cost a parser most per byte (many empty objects, many
// empty arrays, arrays nested as deep as allowed, long strings full of escapes) at 1, 10 and 64 MB.
// Parsing must stay linear: bytes_per_second is the figure, and it should not fall with the size.

#include <benchmark/benchmark.h>

#include <string>

#include "plugin/JsonText.h"

namespace corvanthe {
namespace {

enum Shape { kEmptyObjects, kEmptyArrays, kDeepArrays, kLongStrings, kShapeCount };

// A JSON text of the shape, a little over the size in bytes.
std::string Make(Shape shape, size_t bytes) {
  std::string text;
  text.reserve(bytes + 1024);
  switch (shape) {
    case kEmptyObjects:  // {"macros":{"x":[{},{},...]}}
      text = "{\"macros\":{\"x\":[{}";
      while (text.size() < bytes) text += ",{}";
      text += "]}}";
      break;
    case kEmptyArrays:
      text = "[[]";
      while (text.size() < bytes) text += ",[]";
      text += "]";
      break;
    case kDeepArrays: {  // arrays nested as deep as the reader allows, one after another
      // Inside the outer array: the deepest nesting the reader takes.
      const std::string deep = std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']');
      text = "[" + deep;
      while (text.size() < bytes) text += "," + deep;
      text += "]";
      break;
    }
    case kLongStrings: {  // strings of a kilobyte with escapes and multi-byte characters
      std::string piece = "\"";
      while (piece.size() < 1024) piece += "ab\\\"c\\\\d\\u00e9\xc3\xa9\\n";
      piece += "\"";
      text = "[" + piece;
      while (text.size() < bytes) text += "," + piece;
      text += "]";
      break;
    }
    case kShapeCount:
      break;
  }
  return text;
}

void BM_ParseHostileJson(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const std::string text = Make(shape, static_cast<size_t>(state.range(1)) << 20);
  for (auto _ : state) {
    const nlohmann::json value = ParseQuietly(text);
    if (value.is_discarded()) state.SkipWithError("refused");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  static const char* const kNames[] = {"empty objects", "empty arrays", "deep arrays", "long strings"};
  state.SetLabel(kNames[shape]);
}

// Text nested past the limit is refused before any value is built.
void BM_RefuseTooDeepJson(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
  const std::string text = std::string(bytes / 2, '[') + std::string(bytes / 2, ']');
  for (auto _ : state) {
    const nlohmann::json value = ParseQuietly(text);
    if (!value.is_discarded()) state.SkipWithError("accepted");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_ParseHostileJson)
    ->ArgsProduct({{kEmptyObjects, kEmptyArrays, kDeepArrays, kLongStrings}, {1, 10, 64}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RefuseTooDeepJson)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvanthe
