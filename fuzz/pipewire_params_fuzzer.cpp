// What PipeWire tells of its nodes and settings: a node's Format, EnumFormat and Props params
// as SPA pods (any client may set the params of its own nodes), and the numbers of the
// metadata's clock settings. The input is one pod; the same bytes are also read as a
// setting's text.
//
// Invariants: a pod is read only within its bytes (AddressSanitizer watches); the rates an
// EnumFormat lists are positive, in order and each once, and so are its sample formats; a
// list of numbers written again as PipeWire writes it reads the same; a volume read is finite.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spa/param/audio/raw.h>
#include <spa/pod/iter.h>

#include "adapters/linux/pipewire/pipewire_params.hpp"
#include "fuzz_check.hpp"

namespace quorvane {
namespace {

bool inOrderAndOnce(const std::vector<std::uint32_t>& values) {
  return std::adjacent_find(values.begin(), values.end(), [](std::uint32_t a, std::uint32_t b) {
           return a >= b;
         }) == values.end();
}

void checkPod(const std::uint8_t* data, std::size_t size) {
  // Pods are read as 64-bit words: the copy gives them the alignment a real buffer has, and
  // AddressSanitizer a bound right after the input.
  auto buffer = std::make_unique<std::uint64_t[]>((size + 7) / 8);
  std::memcpy(buffer.get(), data, size);
  const auto* pod = static_cast<const spa_pod*>(spa_pod_from_data(buffer.get(), size, 0, size));
  if (pod == nullptr) {
    return;
  }
  (void)pipewire::runningFormatOf(pod);
  (void)pipewire::audioFormatSettingOf(pod);
  if (const auto volume = pipewire::volumeOf(pod)) {
    FUZZ_CHECK(std::isfinite(volume->gain()) && volume->channels.size() <= SPA_AUDIO_MAX_CHANNELS,
               std::to_string(volume->channels.size()) + " channels");
  }
  if (const auto offered = pipewire::offeredFormatOf(pod)) {
    FUZZ_CHECK(inOrderAndOnce(offered->listedRates));
    FUZZ_CHECK(std::all_of(offered->listedRates.begin(), offered->listedRates.end(),
                           [](std::uint32_t rate) { return rate > 0; }));
    FUZZ_CHECK(!offered->rateRange || offered->listedRates.empty());
    FUZZ_CHECK(inOrderAndOnce(offered->sampleFormats));
    (void)pipewire::sampleFormatNameFor(24, offered->sampleFormats);
  }
}

void checkNumbers(std::string_view text) {
  const auto numbers = pipewire::numbersOf(text);
  std::string written = "[ ";
  for (const std::uint32_t number : numbers) {
    written += std::to_string(number) + " ";
  }
  written += "]";
  FUZZ_CHECK(pipewire::numbersOf(written) == numbers, written);
}

}  // namespace
}  // namespace quorvane

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  checkPod(data, size);
  checkNumbers(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
