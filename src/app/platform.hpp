#pragma once

#include <memory>
#include <vector>

#include "core/playback/song_files.hpp"
#include "ports/audio_file_reader.hpp"
#include "ports/audio_hardware.hpp"
#include "ports/console.hpp"
#include "ports/defaults_store.hpp"
#include "ports/doctor_report.hpp"
#include "ports/document_database.hpp"
#include "ports/http_transport.hpp"
#include "ports/interface_toolkit.hpp"
#include "ports/log_store.hpp"
#include "ports/music_app.hpp"
#include "ports/music_player.hpp"
#include "ports/playback_reading_source.hpp"
#include "ports/playback_verdict.hpp"
#include "ports/switch_log.hpp"
#include "ports/system_log.hpp"
#include "runtime/scheduler.hpp"

namespace quorvane {

/// The adapters chosen at start-up. Process-wide single instances (`Type::shared()`) are
/// built from the platform installed here; tests build their instances from ports directly.
struct Platform {
  std::shared_ptr<Scheduler> scheduler;
  std::shared_ptr<DefaultsStore> defaults;
  std::shared_ptr<SystemLog> systemLog;
  std::shared_ptr<Console> console;
  /// Empty when no shared database is configured.
  std::shared_ptr<DocumentDatabase> documentDatabase;
  std::shared_ptr<MusicApp> musicApp;
  std::shared_ptr<LogStore> logStore;
  std::shared_ptr<AudioHardware> audioHardware;
  std::shared_ptr<InterfaceToolkit> interfaceToolkit;
  std::shared_ptr<MusicPlayer> musicPlayer;
  /// Reads audio files' headers and tags; empty where tracks are not files.
  std::shared_ptr<AudioFileReader> audioFileReader;
  /// The user's files as the in-app player's songs; empty where it plays no files.
  std::shared_ptr<SongFiles> songFiles;
  /// What tells the format the player really plays, beside the log store.
  std::vector<std::shared_ptr<PlaybackReadingSource>> playbackReadingSources;
  /// The followed player's own output stream, also one of the reading sources; none where
  /// the platform cannot see it.
  std::shared_ptr<PlaybackReadingSource> playerStream;
  /// The HTTP client of components that fetch from the web (the update check); empty where
  /// none is installed, and their requests then fail as transport errors.
  std::shared_ptr<HttpTransport> httpTransport;
  /// Where the device's switches are kept; empty: for the run only.
  std::shared_ptr<SwitchLog> switchLog;
  /// The verdict on how the followed player's music reaches the device; empty where none
  /// is weighed.
  std::shared_ptr<PlaybackVerdictSource> playbackVerdict;
  /// What stands between the followed player and the device, asked from the menu; none
  /// where the devices cannot tell.
  std::shared_ptr<DoctorReportSource> doctor;

  /// Installs the platform for the process; call once at start-up, before any `shared()`.
  static void install(Platform platform);
  /// The installed platform; throws std::logic_error when none was installed.
  static const Platform& current();
  /// Lets go of the installed platform as the program ends, after the single instances built
  /// on it (ProcessInstances::releaseAll): its adapters go with their owner.
  static void uninstall();
};

}  // namespace quorvane
