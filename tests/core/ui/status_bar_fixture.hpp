#pragma once

#include <memory>
#include <string>

#include "adapters/sim/in_memory_document_database.hpp"
#include "adapters/sim/in_memory_log_store.hpp"
#include "adapters/sim/recording_interface_toolkit.hpp"
#include "core/follower/media_remote_controller.hpp"
#include "core/formats/firebase_format_service.hpp"
#include "core/playback/playback_fixture.hpp"
#include "core/ui/menu_bar_view_model.hpp"
#include "core/ui/status_bar_controller.hpp"
#include "fixtures/fake_music_app.hpp"

namespace quorvane::testing {

/// The status item over the in-app playback world: a follower fed by a fake music app, the
/// view model, and a recording toolkit whose text is 7 points per character.
class StatusBarFixture : public PlaybackFixture {
 protected:
  StatusBarFixture() {
    coordinator = makeCoordinator();
    follower = MediaRemoteController::create(
        {music, scheduler, cache, firebase, std::make_shared<InMemoryLogStore>(), console});
    follower->setSampleRateController(controller);
    viewModel = MenuBarViewModel::create(coordinator, controller, settings, scheduler);
  }

  /// Builds the controller over `interfaceToolkit` (the recording one by default), puts
  /// the item up and lets the first values arrive.
  void launch(std::shared_ptr<InterfaceToolkit> interfaceToolkit = nullptr) {
    if (!interfaceToolkit) {
      interfaceToolkit = toolkit;
    }
    statusBar = StatusBarController::create(
        viewModel, controller,
        {settings, follower, music, interfaceToolkit, [this] { ++updateChecks; }, scheduler,
         playFiles, switchHistory, playbackVerdict, doctor});
    statusBar->setupStatusBar();
    scheduler.advance(StatusBarController::kDebounce);
  }

  /// The follower sees Music play a track with this title and artist.
  void musicPlays(const std::string& title, const std::string& artist, std::int64_t id = 7) {
    music->post(UserInfo{{"PersistentID", id},
                         {"Name", title},
                         {"Artist", artist},
                         {"Player State", std::string("Playing")}});
    scheduler.advance(StatusBarController::kDebounce);
  }
  /// A notification whose track has an id but no title.
  void musicLosesTitle(std::int64_t id = 99) {
    music->post(UserInfo{{"PersistentID", id}, {"Player State", std::string("Stopped")}});
    scheduler.advance(StatusBarController::kDebounce);
  }

  [[nodiscard]] RecordingStatusItem& item() const { return *toolkit->statusItems().front(); }
  [[nodiscard]] std::string text() const { return statusBar->titleField()->text(); }
  [[nodiscard]] ViewFrame titleFrame() const { return statusBar->titleField()->frame(); }
  /// The titles of the buttons of a row that are on.
  static std::string chosen(const std::vector<std::shared_ptr<StatusButton>>& row) {
    std::string titles;
    for (const auto& button : row) {
      if (button->isOn()) {
        titles += (titles.empty() ? "" : ",") + button->title();
      }
    }
    return titles;
  }

  std::shared_ptr<FakeMusicApp> music = std::make_shared<FakeMusicApp>(scheduler.main());
  std::shared_ptr<RecordingInterfaceToolkit> toolkit =
      std::make_shared<RecordingInterfaceToolkit>();
  std::shared_ptr<InMemoryDocumentDatabase> database =
      std::make_shared<InMemoryDocumentDatabase>(scheduler);
  std::shared_ptr<FirebaseFormatService> firebase =
      FirebaseFormatService::create(database, cache, scheduler, console, systemLog);
  std::shared_ptr<PlaybackCoordinator> coordinator;
  std::shared_ptr<MediaRemoteController> follower;
  std::shared_ptr<MenuBarViewModel> viewModel;
  std::shared_ptr<StatusBarController> statusBar;
  int updateChecks = 0;
  /// Where the menu's "Play Files..." leads; empty: the menu offers none.
  std::function<void(std::vector<std::string>)> playFiles;
  /// Given to the controller at launch where a test sets them.
  std::shared_ptr<SwitchHistory> switchHistory;
  std::shared_ptr<PlaybackVerdictSource> playbackVerdict;
  std::shared_ptr<DoctorReportSource> doctor;
};

}  // namespace quorvane::testing
