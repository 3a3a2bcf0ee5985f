#pragma once

#include <memory>
#include <variant>

#include "ports/music_player.hpp"
#include "runtime/subscriber_list.hpp"

namespace quorvane {

/// The in-app player of a desktop where none can play: its queue stays empty whatever it is
/// given, so it is always stopped, and asking it to prepare or play fails as with nothing
/// queued. It never claims to play what it cannot.
class NullMusicPlayer final : public MusicPlayer {
 public:
  [[nodiscard]] MusicPlaybackStatus playbackStatus() const override;
  [[nodiscard]] double playbackTime() const override;
  [[nodiscard]] std::optional<MusicQueueEntry> currentEntry() const override;
  void replaceQueue(std::vector<Song> songs) override;
  Task<void> prepareToPlay() override;
  Task<void> play() override;
  void pause() override;
  void stop() override;
  [[nodiscard]] Publisher<std::monostate> stateWillChange() const override;
  [[nodiscard]] Publisher<std::monostate> queueWillChange() const override;
  [[nodiscard]] MusicAuthorizationStatus authorizationStatus() const override;
  Task<Song> withAudioVariants(Song song) override;

 private:
  /// Nobody is ever told of a change: there is none.
  std::shared_ptr<SubscriberList<std::monostate>> noChanges_ =
      std::make_shared<SubscriberList<std::monostate>>();
};

}  // namespace quorvane
