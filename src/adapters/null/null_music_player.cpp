/*
 * A player that holds no state besides one subscriber list: queries give fixed answers, commands
 * do nothing, and the tasks end in an error.
 */
#include "adapters/null/null_music_player.hpp"

namespace quorvane {

MusicPlaybackStatus NullMusicPlayer::playbackStatus() const {
  return MusicPlaybackStatus::stopped;
}

double NullMusicPlayer::playbackTime() const {
  return 0;
}

std::optional<MusicQueueEntry> NullMusicPlayer::currentEntry() const {
  return std::nullopt;
}

void NullMusicPlayer::replaceQueue(std::vector<Song> /*songs*/) {}

Task<void> NullMusicPlayer::prepareToPlay() {
  throw MusicPlayerError::nothingQueued();
  // Never reached, but it makes the function a coroutine: without it the throw would leave the
  // call itself before any Task existed.
  co_return;
}

Task<void> NullMusicPlayer::play() {
  throw MusicPlayerError::nothingQueued();
  co_return;
}

void NullMusicPlayer::pause() {}

void NullMusicPlayer::stop() {}

Publisher<std::monostate> NullMusicPlayer::stateWillChange() const {
  // Both publishers share one list, and nothing in this class sends to it.
  return Publisher<std::monostate>::of(noChanges_);
}

Publisher<std::monostate> NullMusicPlayer::queueWillChange() const {
  return Publisher<std::monostate>::of(noChanges_);
}

MusicAuthorizationStatus NullMusicPlayer::authorizationStatus() const {
  return MusicAuthorizationStatus::notDetermined;
}

Task<Song> NullMusicPlayer::withAudioVariants(Song /*song*/) {
  throw MusicPlayerError::itemNotFound();
  co_return Song{};
}

}  // namespace quorvane
