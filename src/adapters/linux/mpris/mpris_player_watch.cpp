/*
 * Finds the MPRIS players on the bus and chooses the one to follow. start subscribes to the
 * signals and lists the names; each candidate is asked for its properties, and a readable answer
 * enters its sender, the unique owner, into players_. Signals then update or remove these entries,
 * and bestPlayer decides whether follow moves to another. The listener hears of a new player first
 * and gets its process and properties as later answers. start and the callbacks share their state
 * without a lock, so they must run on the same thread.
 */
#include "adapters/linux/mpris/mpris_player_watch.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <systemd/sd-bus.h>

namespace quorvane {
namespace {

// Also used as the interface name, which is the same text for the bus daemon.
constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
/// A re-broadcaster of other players' signals, not a player.
constexpr const char* kPlayerctld = "org.mpris.MediaPlayer2.playerctld";
// For each GetAll. A player that stays silent for two seconds yields an error reply, so its entry
// in requests_ does not remain.
constexpr std::uint64_t kRequestTimeoutMicroseconds = 2'000'000;

}  // namespace

MprisPlayerWatch::MprisPlayerWatch(std::optional<std::string> wanted, Listener listener)
    : listener_(std::move(listener)) {
  if (wanted) {
    wanted_ = mpris::playerBusName(*wanted);
  }
}

MprisPlayerWatch::~MprisPlayerWatch() {
  // The slots carry a bare pointer to this object; releasing them keeps sd-bus from calling back
  // into it afterwards.
  for (auto& [cookie, request] : requests_) {
    sd_bus_slot_unref(request.slot);
  }
  sd_bus_slot_unref(ownerSlot_);
  sd_bus_slot_unref(propertiesSlot_);
  sd_bus_slot_unref(processSlot_);
}

void MprisPlayerWatch::start(sd_bus* bus) {
  bus_ = bus;
  // The signals are subscribed to before the names are listed, so a player that appears in between
  // is not missed. One seen both ways is merely asked twice, and both answers end in the same
  // entry.
  sd_bus_match_signal(bus, &ownerSlot_, kBusService, kBusPath, kBusService, "NameOwnerChanged",
                      &MprisPlayerWatch::onNameOwnerChanged, this);
  sd_bus_match_signal(bus, &propertiesSlot_, nullptr, mpris::kObjectPath, kPropertiesInterface,
                      "PropertiesChanged", &MprisPlayerWatch::onPropertiesChanged, this);
  sd_bus_call_method_async(bus, nullptr, kBusService, kBusPath, kBusService, "ListNames",
                           &MprisPlayerWatch::onNames, this, "");
  listener_.playerChanged(std::nullopt, "");  // until one answers
}

// A wanted player must match exactly: with "mpv" wanted, "org.mpris.MediaPlayer2.mpv.instance123"
// is no candidate. The exclusion of playerctld holds only when none is wanted.
bool MprisPlayerWatch::isCandidate(const std::string& name) const {
  if (wanted_) {
    return name == *wanted_;
  }
  return name.starts_with(mpris::kNamePrefix) && name != kPlayerctld;
}

int MprisPlayerWatch::onNames(sd_bus_message* reply, void* data, sd_bus_error* /*error*/) {
  auto* self = static_cast<MprisPlayerWatch*>(data);
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    return 0;
  }
  char** names = nullptr;
  if (sd_bus_message_read_strv(reply, &names) < 0) {
    return 0;
  }
  for (char** name = names; name != nullptr && *name != nullptr; ++name) {
    if (self->isCandidate(*name)) {
      self->ask(*name, *name);
    }
    free(*name);  // NOLINT(cppcoreguidelines-no-malloc): sd-bus hands out malloc'd strings
  }
  free(names);  // NOLINT(cppcoreguidelines-no-malloc)
  return 0;
}

// The destination may be a well-known name or a unique one. The name is kept with the request,
// because the reply tells only the unique name of its sender.
void MprisPlayerWatch::ask(const std::string& destination, const std::string& name) {
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus_, &call, destination.c_str(), mpris::kObjectPath,
                                     kPropertiesInterface, "GetAll") < 0) {
    return;
  }
  sd_bus_slot* slot = nullptr;
  std::uint64_t cookie = 0;
  if (sd_bus_message_append(call, "s", mpris::kPlayerInterface) >= 0 &&
      sd_bus_call_async(bus_, &slot, call, &MprisPlayerWatch::onFirstProperties, this,
                        kRequestTimeoutMicroseconds) >= 0 &&
      sd_bus_message_get_cookie(call, &cookie) >= 0) {
    // The reply carries the cookie of its call, by which onFirstProperties finds this entry again.
    requests_[cookie] = Request{name, slot};
  } else {
    // Releasing the slot also cancels a call that was sent but whose cookie could not be read; a
    // null slot is accepted.
    sd_bus_slot_unref(slot);
  }
  sd_bus_message_unref(call);
}

int MprisPlayerWatch::onFirstProperties(sd_bus_message* reply, void* data,
                                        sd_bus_error* /*error*/) {
  auto* self = static_cast<MprisPlayerWatch*>(data);
  std::uint64_t cookie = 0;
  sd_bus_message_get_reply_cookie(reply, &cookie);
  const auto request = self->requests_.find(cookie);
  if (request == self->requests_.end()) {
    return 0;
  }
  // Copied out, because erasing the request destroys it.
  const std::string name = request->second.name;
  sd_bus_slot_unref(request->second.slot);
  self->requests_.erase(request);
  const char* sender = sd_bus_message_get_sender(reply);
  mpris::PlayerProperties properties;
  if (sd_bus_message_is_method_error(reply, nullptr) || sender == nullptr ||
      !mpris::readPlayerProperties(reply, properties)) {
    return 0;  // gone again, or not a player after all
  }
  const std::string owner = sender;
  // The counter advances even when the owner is already known, so the orders can have gaps; only
  // their comparison matters.
  auto [player, appeared] = self->players_.try_emplace(owner, Player{{}, {}, ++self->appeared_});
  // A new entry has no names yet, and name() must not be called on an empty set.
  const std::string before = appeared ? std::string() : player->second.name();
  player->second.names.insert(name);
  if (owner == self->followed_ && player->second.name() != before &&
      self->listener_.playerRenamed) {
    self->listener_.playerRenamed(player->second.name());
  }
  if (properties.status) {
    player->second.status = properties.status;
  }
  // The followed player's answer goes to the listener. A player that only now becomes the followed
  // one is not reported from this answer: follow asks it again, so its properties arrive after
  // playerChanged.
  if (owner == self->followed_) {
    self->listener_.propertiesChanged(properties);
  } else if (self->followed_.empty() && self->bestPlayer() == owner) {
    self->follow(owner);
  }
  return 0;
}

int MprisPlayerWatch::onNameOwnerChanged(sd_bus_message* message, void* data,
                                         sd_bus_error* /*error*/) {
  auto* self = static_cast<MprisPlayerWatch*>(data);
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 ||
      !self->isCandidate(name)) {
    return 0;
  }
  // A name that passes straight from one owner to another has both fields filled: it is taken from
  // the old owner before the new one is asked.
  if (oldOwner != nullptr && *oldOwner != '\0') {
    self->nameGone(oldOwner, name);
  }
  if (newOwner != nullptr && *newOwner != '\0') {
    self->ask(newOwner, name);
  }
  return 0;
}

int MprisPlayerWatch::onPropertiesChanged(sd_bus_message* message, void* data,
                                          sd_bus_error* /*error*/) {
  auto* self = static_cast<MprisPlayerWatch*>(data);
  const char* sender = sd_bus_message_get_sender(message);
  // The subscription accepts any sender, so this lookup is the filter: only owners that have
  // answered a GetAll are in players_.
  const auto player = sender != nullptr ? self->players_.find(sender) : self->players_.end();
  const char* interface = nullptr;
  if (player == self->players_.end() || sd_bus_message_read(message, "s", &interface) < 0 ||
      std::strcmp(interface, mpris::kPlayerInterface) != 0) {
    return 0;  // not from a player's own owner, or not of its player interface
  }
  mpris::PlayerProperties properties;
  if (!mpris::readPlayerProperties(message, properties)) {
    return 0;
  }
  if (properties.status) {
    player->second.status = properties.status;
  }
  if (player->first == self->followed_) {
    self->listener_.propertiesChanged(properties);
  } else if (self->bestPlayer() == player->first) {
    self->follow(player->first);  // it plays, and the one followed does not
  }
  return 0;
}

const std::string& MprisPlayerWatch::Player::name() const {
  // The shortest name wins, and equal lengths go by the alphabet: "org.mpris.MediaPlayer2.mpv"
  // comes before "org.mpris.MediaPlayer2.mpv.instance123". An entry losing its last name is
  // removed, so the set is not empty here.
  return *std::min_element(names.begin(), names.end(), [](const auto& a, const auto& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
}

void MprisPlayerWatch::nameGone(const std::string& owner, const std::string& name) {
  const auto player = players_.find(owner);
  if (player == players_.end()) {
    return;
  }
  player->second.names.erase(name);
  if (player->second.names.empty()) {
    playerGone(owner);  // its last name: the player is gone
  }
}

void MprisPlayerWatch::playerGone(const std::string& owner) {
  // Erased before the choice, so that bestPlayer cannot return the owner that has just gone.
  players_.erase(owner);
  if (owner == followed_) {
    follow(bestPlayer());
  }
}

void MprisPlayerWatch::follow(const std::string& owner) {
  followed_ = owner;
  const auto player = players_.find(owner);
  // An empty owner, as bestPlayer gives when no player is left, ends here too.
  if (player == players_.end()) {
    followed_.clear();
    listener_.playerChanged(std::nullopt, "");
    return;
  }
  listener_.playerChanged(player->second.name(), owner);
  askProcessOf(owner);
  // Asked again although the player has answered before: followed_ is set now, so this answer
  // reaches the listener and brings the current track and status.
  ask(owner, player->second.name());
}

void MprisPlayerWatch::askProcessOf(const std::string& owner) {
  // Asked without waiting: a call that waits inside a signal's dispatch is no call to make.
  processSlot_ = sd_bus_slot_unref(processSlot_);
  // Releasing the earlier slot dropped any answer still due, so the one that arrives belongs to
  // this owner.
  processOwner_ = owner;
  sd_bus_call_method_async(bus_, &processSlot_, kBusService, kBusPath, kBusService,
                           "GetConnectionUnixProcessID", &MprisPlayerWatch::onProcess, this, "s",
                           owner.c_str());
}

int MprisPlayerWatch::onProcess(sd_bus_message* reply, void* data, sd_bus_error* /*error*/) {
  auto* self = static_cast<MprisPlayerWatch*>(data);
  std::uint32_t pid = 0;
  // When the last player goes, the request is not cancelled; comparing the owners discards its
  // late answer.
  if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "u", &pid) < 0 ||
      self->processOwner_ != self->followed_) {
    return 0;  // gone meanwhile, or another player is followed by now
  }
  self->listener_.processKnown(self->processOwner_, pid);
  return 0;
}

// A followed player that plays is kept. Otherwise a playing one wins over one that does not, and
// among equals the one that appeared first. With the followed A paused and B playing, B is chosen;
// with both paused, A stays. Empty when there are no players.
std::string MprisPlayerWatch::bestPlayer() const {
  const auto followed = players_.find(followed_);
  if (followed != players_.end() && followed->second.status == MprisPlaybackStatus::playing) {
    return followed_;  // the one that plays keeps being followed
  }
  const std::pair<const std::string, Player>* best = nullptr;
  for (const auto& entry : players_) {
    const auto& [owner, player] = entry;
    const bool plays = player.status == MprisPlaybackStatus::playing;
    const bool bestPlays = best != nullptr && best->second.status == MprisPlaybackStatus::playing;
    if (best == nullptr || (plays && !bestPlays) ||
        (plays == bestPlays && player.order < best->second.order)) {
      best = &entry;
    }
  }
  if (followed != players_.end() && best != nullptr &&
      best->second.status != MprisPlaybackStatus::playing) {
    return followed_;  // none plays: stay
  }
  return best != nullptr ? best->first : std::string();
}

}  // namespace quorvane
