/*
 * Plays a queue of local songs through an mpv instance that is created when the first song is
 * loaded. Commands go to mpv asynchronously; a thread of its own waits for mpv's events, copies
 * them and posts them to the main executor, where they change the state and complete the waiting
 * load. That state (queue, position, status, time, waiting load) is guarded by one mutex, which is
 * released before continuations or observers are called. A song is loaded paused and unpaused
 * afterwards, and when one ends by itself while playing, the next is loaded and started.
 */
#include "adapters/linux/mpv/mpv_music_player.hpp"

#include <cmath>
#include <utility>

#include "adapters/linux/mpv/mpv_library.hpp"
#include "runtime/weak.hpp"

namespace quorvane {
namespace {

/// mpv as the in-app player needs it: audio only, nothing of the user's mpv configuration,
/// no scripts (so no MPRIS: the program never follows its own player), paused until told.
struct Setting {
  const char* name;
  const char* value;
};
// "idle" keeps the instance alive with nothing to play, and with "keep-open" off a finished file
// is unloaded and reported as ended, which is what moves the queue on.
constexpr Setting kSettings[] = {
    {"config", "no"},
    {"terminal", "no"},
    {"video", "no"},
    {"audio-display", "no"},
    {"load-scripts", "no"},
    {"ytdl", "no"},
    {"input-default-bindings", "no"},
    {"resume-playback", "no"},
    {"idle", "yes"},
    {"pause", "yes"},
    {"keep-open", "no"},
    {"audio-client-name", "quorvane"},
};

/// Ends a load that will not complete: its file failed, or another load or a stop replaced it.
void failLoad(OneShotContinuation<void>& loading) {
  loading.completeWithError(std::make_exception_ptr(MusicPlayerError::prepareFailed()));
}

/// The id of the time-pos observation, and of replies to loading a file.
constexpr std::uint64_t kTimeObservation = 1;
constexpr std::uint64_t kLoadReply = 2;
/// Time changes smaller than this are not passed on (mpv reports every audio block).
constexpr double kTimeStep = 0.1;

}  // namespace

std::shared_ptr<MpvMusicPlayer> MpvMusicPlayer::create(Scheduler& scheduler,
                                                       std::shared_ptr<SongFileLookup> songs,
                                                       Options options) {
  // The player has to be owned by a shared_ptr: the event thread takes a weak pointer to it, and
  // the coroutines a shared one.
  return std::shared_ptr<MpvMusicPlayer>(
      new MpvMusicPlayer(scheduler, std::move(songs), std::move(options)));
}

MpvMusicPlayer::MpvMusicPlayer(Scheduler& scheduler, std::shared_ptr<SongFileLookup> songs,
                               Options options)
    : scheduler_(scheduler),
      songs_(std::move(songs)),
      options_(std::move(options)),
      logger_(options_.log, "MpvMusicPlayer") {}

MpvMusicPlayer::~MpvMusicPlayer() {
  if (mpv_ == nullptr) {
    return;
  }
  // The order matters: the flag first, then the wakeup that gets the thread out of its endless
  // wait to see it, then the join. The handle is destroyed last, as the thread uses it until it
  // ends.
  stopping_ = true;
  library_->wakeup(mpv_);
  if (events_.joinable()) {
    events_.join();
  }
  library_->terminateDestroy(mpv_);
}

bool MpvMusicPlayer::start(std::string& error) {
  // Called before every load; once an instance runs, this does nothing more.
  if (mpv_ != nullptr) {
    return true;
  }
  const MpvLibrary* library = MpvLibrary::load(error);
  if (library == nullptr) {
    return false;
  }
  mpv_handle* mpv = library->create();
  if (mpv == nullptr) {
    error = "no mpv instance could be created";
    return false;
  }
  // These go in before `initialize`, since settings such as "config" and "load-scripts" are acted
  // on while mpv initializes.
  for (const Setting& setting : kSettings) {
    library->setOptionString(mpv, setting.name, setting.value);
  }
  library->setOptionString(mpv, "ao", options_.audioOutput.c_str());
  // On failure the members are still unset, so the next load tries again from the start.
  if (const int status = library->initialize(mpv); status < 0) {
    error = library->errorString(status);
    library->terminateDestroy(mpv);
    return false;
  }
  library->observeProperty(mpv, kTimeObservation, "time-pos", MPV_FORMAT_DOUBLE);
  // Both members are set before the thread starts, because `readEvents` uses them at once.
  library_ = library;
  mpv_ = mpv;
  events_ = std::thread([this] { readEvents(); });
  return true;
}

// --- mpv's events ------------------------------------------------------------------------

void MpvMusicPlayer::readEvents() {
  // Copies what counts of each event and posts it on; touches nothing else.
  const std::weak_ptr<MpvMusicPlayer> self = weak_from_this();
  double lastTime = 0;
  while (!stopping_) {
    // Waits without a limit. The event and its data belong to mpv and hold only until the next
    // call, hence the copy into `event`. A wakeup comes back as an event of no interest, which
    // leads to the loop's test of `stopping_`.
    const mpv_event* raw = library_->waitEvent(mpv_, -1);
    Event event;
    switch (raw->event_id) {
      case MPV_EVENT_SHUTDOWN:
        return;
      case MPV_EVENT_START_FILE:
        event.kind = Event::Kind::started;
        event.entry = static_cast<const mpv_event_start_file*>(raw->data)->playlist_entry_id;
        break;
      case MPV_EVENT_FILE_LOADED:
        event.kind = Event::Kind::loaded;
        break;
      case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* property = static_cast<const mpv_event_property*>(raw->data);
        if (raw->reply_userdata != kTimeObservation) {
          continue;
        }
        event.kind = Event::Kind::time;
        // With no file loaded the property has no value, and that counts as time 0.
        event.time = property->format == MPV_FORMAT_DOUBLE && property->data != nullptr
                         ? *static_cast<const double*>(property->data)
                         : 0;
        // Measured from the last time passed on, not the last one seen: after 1.00, 1.06 is
        // dropped and 1.12 goes through. A 0 is let through however small the step, so that a
        // reset is not lost.
        if (std::abs(event.time - lastTime) < kTimeStep && event.time != 0) {
          continue;
        }
        lastTime = event.time;
        break;
      }
      case MPV_EVENT_COMMAND_REPLY:
        // Only a refused load matters here; one that was accepted is followed by its own loaded or
        // end event.
        if (raw->reply_userdata != kLoadReply || raw->error >= 0) {
          continue;
        }
        event.kind = Event::Kind::refused;
        break;
      case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(raw->data);
        event.entry = end->playlist_entry_id;
        if (end->reason == MPV_END_FILE_REASON_EOF) {
          event.kind = Event::Kind::ended;
        } else if (end->reason == MPV_END_FILE_REASON_ERROR) {
          event.kind = Event::Kind::failed;
        } else {
          continue;  // replaced or stopped on purpose
        }
        break;
      }
      default:
        continue;
    }
    // Posted with a weak pointer, so that an event still queued does not keep the player alive.
    postWeakly(scheduler_.main(), self, [event](MpvMusicPlayer& player) { player.handle(event); });
  }
}

void MpvMusicPlayer::handle(const Event& event) {
  std::shared_ptr<OneShotContinuation<void>> loading;
  bool failedWhilePlaying = false;
  bool ended = false;
  {
    std::lock_guard lock(mutex_);
    switch (event.kind) {
      case Event::Kind::started:
        // Remembered to tell this file's end or failure from that of a file it replaced, whose
        // event may be handled later.
        loadedEntry_ = event.entry;
        return;
      case Event::Kind::time:
        // Between songs `prepared_` is false, so a late time from the old file does not overwrite
        // the 0 set for the new one.
        if (prepared_) {
          time_ = event.time;
        }
        return;
      case Event::Kind::refused:  // the file was not even taken up
        prepared_ = false;
        loading = std::exchange(loading_, nullptr);
        break;
      case Event::Kind::loaded:
        prepared_ = true;
        time_ = 0;
        loading = std::exchange(loading_, nullptr);
        break;
      case Event::Kind::failed:
        if (event.entry != loadedEntry_) {
          return;
        }
        prepared_ = false;
        loading = std::exchange(loading_, nullptr);
        // A failure while a load waits is told through its continuation; without one, the song
        // broke off in the middle and the status has to change.
        failedWhilePlaying = !loading && status_ == MusicPlaybackStatus::playing;
        break;
      case Event::Kind::ended:
        ended = event.entry == loadedEntry_ && status_ == MusicPlaybackStatus::playing;
        break;
    }
  }
  // Done after the lock is released, since the code that is resumed may call methods that take the
  // mutex again.
  if (loading && event.kind == Event::Kind::loaded) {
    loading->complete();
  } else if (loading) {
    failLoad(*loading);
  }
  if (failedWhilePlaying) {
    changeStatus(MusicPlaybackStatus::stopped, 0);
  }
  if (ended) {
    songEnded();
  }
}

void MpvMusicPlayer::songEnded() {
  bool hasNext = false;
  {
    std::lock_guard lock(mutex_);
    // In a queue of three, index 2 is the last: 2 + 1 < 3 is false. Clearing `prepared_` then
    // makes a later `play` load that song again, as mpv has let go of it.
    hasNext = index_ + 1 < queue_.size();
    if (!hasNext) {
      prepared_ = false;
    }
  }
  if (!hasNext) {
    changeStatus(MusicPlaybackStatus::stopped, 0);
    return;
  }
  // On to the next song by itself, playing as soon as it is loaded.
  {
    std::lock_guard lock(mutex_);
    ++index_;
    // A new id at each step, so that the same song queued twice in a row still gives two different
    // entries.
    entryId_ = "entry-" + std::to_string(++nextEntryId_);
    time_ = 0;
  }
  queueObservers_->deliver(std::monostate{});
  // Nobody waits for this continuation; `load` needs one all the same. It also pauses mpv, so the
  // unpausing has to come after it. The status stays at playing throughout.
  load(std::make_shared<OneShotContinuation<void>>());
  setPaused(false);
}

// --- Reading -----------------------------------------------------------------------------

MusicPlaybackStatus MpvMusicPlayer::playbackStatus() const {
  std::lock_guard lock(mutex_);
  return status_;
}

double MpvMusicPlayer::playbackTime() const {
  std::lock_guard lock(mutex_);
  return time_;
}

std::optional<MusicQueueEntry> MpvMusicPlayer::currentEntry() const {
  std::lock_guard lock(mutex_);
  // Covers an empty queue too, where the index is 0 and so is the size.
  if (index_ >= queue_.size()) {
    return std::nullopt;
  }
  return MusicQueueEntry{entryId_, MusicQueueItem{queue_[index_]}};
}

Publisher<std::monostate> MpvMusicPlayer::stateWillChange() const {
  return Publisher<std::monostate>::of(stateObservers_);
}

Publisher<std::monostate> MpvMusicPlayer::queueWillChange() const {
  return Publisher<std::monostate>::of(queueObservers_);
}

MusicAuthorizationStatus MpvMusicPlayer::authorizationStatus() const {
  return MusicAuthorizationStatus::authorized;  // the user's own files: nothing to allow
}

Task<Song> MpvMusicPlayer::withAudioVariants(Song song) {
  const auto self = shared_from_this();
  const auto variants = songs_->variantsOf(song.id);
  if (!variants) {
    throw MusicPlayerError::itemNotFound();
  }
  song.audioVariants = *variants;
  co_return song;
}

// --- The queue and the transport ---------------------------------------------------------

void MpvMusicPlayer::replaceQueue(std::vector<Song> songs) {
  command({"stop"});
  std::shared_ptr<OneShotContinuation<void>> loading;
  bool wasStopped = true;
  {
    std::lock_guard lock(mutex_);
    wasStopped = status_ == MusicPlaybackStatus::stopped;
    queue_ = std::move(songs);
    index_ = 0;
    entryId_ = queue_.empty() ? std::string() : "entry-" + std::to_string(++nextEntryId_);
    prepared_ = false;
    time_ = 0;
    status_ = MusicPlaybackStatus::stopped;
    // No entry of mpv's has a negative id, so an end or failure of the old file matches nothing
    // until another file starts.
    loadedEntry_ = -1;
    loading = std::exchange(loading_, nullptr);
  }
  // A load that was waiting will not complete now; failing it keeps its caller from waiting
  // forever.
  if (loading) {
    failLoad(*loading);
  }
  if (!wasStopped) {
    stateObservers_->deliver(std::monostate{});
  }
  queueObservers_->deliver(std::monostate{});
}

Task<void> MpvMusicPlayer::prepareToPlay() {
  // Held across the wait below, so that the player is not destroyed while the coroutine is
  // suspended.
  const auto self = shared_from_this();
  auto loading = std::make_shared<OneShotContinuation<void>>();
  load(loading);
  co_await loading->wait();
}

Task<void> MpvMusicPlayer::play() {
  const auto self = shared_from_this();
  bool prepared = false;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      throw MusicPlayerError::nothingQueued();
    }
    // After a pause the file is still loaded, so `play` only unpauses it; after a stop or a new
    // queue it is loaded first.
    prepared = prepared_;
  }
  if (!prepared) {
    co_await prepareToPlay();
  }
  setPaused(false);
  changeStatus(MusicPlaybackStatus::playing);
}

void MpvMusicPlayer::pause() {
  if (playbackStatus() == MusicPlaybackStatus::playing) {
    setPaused(true);
    changeStatus(MusicPlaybackStatus::paused);
  }
}

void MpvMusicPlayer::stop() {
  command({"stop"});
  std::shared_ptr<OneShotContinuation<void>> loading;
  {
    std::lock_guard lock(mutex_);
    prepared_ = false;
    loadedEntry_ = -1;
    loading = std::exchange(loading_, nullptr);
  }
  if (loading) {
    failLoad(*loading);
  }
  changeStatus(MusicPlaybackStatus::stopped, 0);
}

// --- Inside ------------------------------------------------------------------------------

void MpvMusicPlayer::load(const std::shared_ptr<OneShotContinuation<void>>& loading) {
  // mpv starts here and not in the constructor, so `command` and `setPaused` have to cope with
  // there being no instance yet.
  if (std::string problem; !start(problem)) {
    logger_.error("mpv could not start: " + problem);
    failLoad(*loading);
    return;
  }
  std::optional<std::filesystem::path> file;
  std::shared_ptr<OneShotContinuation<void>> superseded;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty() || index_ >= queue_.size()) {
      loading->completeWithError(std::make_exception_ptr(MusicPlayerError::nothingQueued()));
      return;
    }
    file = songs_->fileOf(queue_[index_].id);
    if (file) {
      // One load waits at a time: a second `prepareToPlay` takes the place of the first, which is
      // failed once the lock is released.
      superseded = std::exchange(loading_, loading);
      prepared_ = false;
    }
  }
  if (superseded) {
    failLoad(*superseded);
  }
  // Ahead of "loadfile", so that the new file does not sound before it is unpaused.
  setPaused(true);
  // Success means only that mpv took the command. A file that cannot be opened is reported later
  // by an event, and `handle` ends the load then.
  if (!file || !command({"loadfile", file->string(), "replace"}, kLoadReply)) {
    {
      std::lock_guard lock(mutex_);
      // Cleared only if it is still this load's, as another may have taken its place since the
      // lock was released.
      if (loading_ == loading) {
        loading_ = nullptr;
      }
    }
    failLoad(*loading);
  }
}

void MpvMusicPlayer::changeStatus(MusicPlaybackStatus status, std::optional<double> time) {
  {
    std::lock_guard lock(mutex_);
    // Observers hear only of a change: stopping when already stopped at 0 is silent, but at 12.5
    // it resets the time and tells them. Without a `time`, the status alone is compared.
    if (status_ == status && (!time || time_ == *time)) {
      return;
    }
    status_ = status;
    if (time) {
      time_ = *time;
    }
  }
  stateObservers_->deliver(std::monostate{});
}

bool MpvMusicPlayer::command(const std::vector<std::string>& arguments, std::uint64_t reply) {
  std::vector<const char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  // mpv finds the end of the arguments by this null. The pointers lead into `arguments`, which has
  // to stay unchanged until the call is made.
  argv.push_back(nullptr);
  return mpv_ != nullptr && library_->commandAsync(mpv_, reply, argv.data()) >= 0;
}

void MpvMusicPlayer::setPaused(bool paused) {
  // mpv takes commands and properties in the order given: this goes before what follows.
  int flag = paused ? 1 : 0;
  if (mpv_ != nullptr) {
    library_->setPropertyAsync(mpv_, 0, "pause", MPV_FORMAT_FLAG, &flag);
  }
}

}  // namespace quorvane
