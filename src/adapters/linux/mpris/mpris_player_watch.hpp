#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <systemd/sd-bus.h>

#include "adapters/linux/mpris/mpris_messages.hpp"

namespace quorvane {

/// Follows one MPRIS player on the session bus: the one named, else the one that plays,
/// else the first there is; when it goes, the next one that comes. Signals count only from
/// the player's current owner (other programs re-broadcast them). Lives on the bus thread,
/// and tells its listener there.
class MprisPlayerWatch {
 public:
  struct Listener {
    /// The player followed now: its bus name and its owner's unique name; none and "" when
    /// none is followed.
    std::function<void(const std::optional<std::string>& name, const std::string& owner)>
        playerChanged;
    /// The process of the owner `owner`, as the bus tells it a moment after it is followed.
    std::function<void(const std::string& owner, std::int64_t processId)> processKnown;
    /// The followed player goes by another of its owner's names now (its well-known one,
    /// heard of after an instance's): the same player.
    std::function<void(const std::string& name)> playerRenamed;
    /// What the followed player says of its track and status.
    std::function<void(const mpris::PlayerProperties&)> propertiesChanged;
  };

  /// `wanted`: a player's name ("mpv" or "org.mpris.MediaPlayer2.mpv"); none for any.
  MprisPlayerWatch(std::optional<std::string> wanted, Listener listener);
  ~MprisPlayerWatch();
  MprisPlayerWatch(const MprisPlayerWatch&) = delete;
  MprisPlayerWatch& operator=(const MprisPlayerWatch&) = delete;

  /// Starts watching on `bus`; on the bus thread.
  void start(sd_bus* bus);

 private:
  /// One player, however many bus names its owner holds (VLC holds two).
  struct Player {
    std::set<std::string> names;
    std::optional<MprisPlaybackStatus> status;
    /// When it appeared: the first there is comes first.
    std::uint64_t order = 0;

    /// The name it goes by: the shortest (the well-known one, not an instance's).
    [[nodiscard]] const std::string& name() const;
  };
  /// A request for a player's properties, by its message's cookie.
  struct Request {
    std::string name;
    sd_bus_slot* slot = nullptr;
  };

  static int onNameOwnerChanged(sd_bus_message* message, void* data, sd_bus_error* error);
  static int onPropertiesChanged(sd_bus_message* message, void* data, sd_bus_error* error);
  static int onNames(sd_bus_message* reply, void* data, sd_bus_error* error);
  static int onFirstProperties(sd_bus_message* reply, void* data, sd_bus_error* error);

  [[nodiscard]] bool isCandidate(const std::string& name) const;
  /// Asks the player `name` (at `destination`: its name or its owner) for its properties;
  /// `onFirstProperties` takes them.
  void ask(const std::string& destination, const std::string& name);
  void playerGone(const std::string& owner);
  /// `owner` gave up the bus name `name`; with its last name, its player is gone.
  void nameGone(const std::string& owner, const std::string& name);
  /// Follows the player of `owner` (or none, for an empty one), and asks it for what it
  /// plays.
  void follow(const std::string& owner);
  /// Asks the bus for the process of `owner`; `onProcess` takes the answer.
  void askProcessOf(const std::string& owner);
  static int onProcess(sd_bus_message* reply, void* data, sd_bus_error* error);
  /// The best player there is to follow: the one named, else one that plays, else the first.
  [[nodiscard]] std::string bestPlayer() const;

  std::optional<std::string> wanted_;
  Listener listener_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* ownerSlot_ = nullptr;
  sd_bus_slot* propertiesSlot_ = nullptr;
  /// The question for the followed owner's process, and whose it is.
  sd_bus_slot* processSlot_ = nullptr;
  std::string processOwner_;
  /// The players there are, by their owners' unique names.
  std::map<std::string, Player> players_;
  std::map<std::uint64_t, Request> requests_;
  std::uint64_t appeared_ = 0;
  /// The unique name of the followed player's owner; empty when none is followed.
  std::string followed_;
};

}  // namespace quorvane
