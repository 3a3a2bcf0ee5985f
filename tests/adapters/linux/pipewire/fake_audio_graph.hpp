#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "adapters/linux/pipewire/audio_graph.hpp"
#include "runtime/subscriber_list.hpp"

namespace quorvane {

/// A graph in memory. A forced rate reaches a running sink when the test says so (as the
/// real graph switches a few milliseconds after the write).
class FakeAudioGraph final : public AudioGraph {
 public:
  explicit FakeAudioGraph(GraphState state) : state_(std::move(state)) {}

  [[nodiscard]] GraphState state() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }
  [[nodiscard]] Subscription observe(Changed changed) override {
    return observers_->add(std::move(changed));
  }
  bool forceRate(std::uint32_t rate) override {
    forcedRates.push_back(rate);
    if (refuse) {
      return false;
    }
    change([rate](GraphState& state) { state.forcedRate = rate; });
    return true;
  }
  /// As the real graph does, forces the rate too; the sink runs with the size once settled.
  bool setSinkFormat(const std::string& sinkName, std::uint32_t rate, std::uint32_t bits) override {
    sinkFormats.push_back({sinkName, rate, bits});
    if (refuse) {
      return false;
    }
    change([rate](GraphState& state) { state.forcedRate = rate; });
    return true;
  }
  bool restore() override {
    ++restores;
    return forceRate(0);
  }

  /// Changes the state and tells the observers, as the graph's thread does.
  template <typename F>
  void change(F edit) {
    GraphState now;
    {
      std::lock_guard lock(mutex_);
      edit(state_);
      now = state_;
    }
    observers_->deliver(now);
  }
  /// The running sinks take the forced rate, and the sample size last asked of them.
  void settle() {
    change([this](GraphState& state) {
      for (auto& sink : state.sinks) {
        if (!sink.running || !sink.format) {
          continue;
        }
        if (state.forcedRate != 0) {
          sink.format->rate = state.forcedRate;
        }
        for (const SinkFormat& asked : sinkFormats) {
          if (asked.sink == sink.name) {
            sink.format->sample = {asked.bits, asked.bits == 24 ? 4U : asked.bits / 8, false};
          }
        }
      }
    });
  }

  std::vector<std::uint32_t> forcedRates;
  struct SinkFormat {
    std::string sink;
    std::uint32_t rate;
    std::uint32_t bits;
    bool operator==(const SinkFormat&) const = default;
  };
  std::vector<SinkFormat> sinkFormats;
  int restores = 0;
  bool refuse = false;

 private:
  mutable std::mutex mutex_;
  GraphState state_;
  std::shared_ptr<SubscriberList<GraphState>> observers_ =
      std::make_shared<SubscriberList<GraphState>>();
};

}  // namespace quorvane
