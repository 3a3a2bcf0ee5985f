#include "adapters/linux/mpris/mpris_messages.hpp"

#include <cstring>

#include <systemd/sd-bus.h>

namespace quorvane::mpris {
namespace {

/// Reads the basic value of a variant whose contents are `signature`; none for another type.
std::optional<std::string> textIn(sd_bus_message* message, const char* contents, char type) {
  if (std::strlen(contents) != 1 || contents[0] != type) {
    return std::nullopt;
  }
  const char* text = nullptr;
  if (sd_bus_message_read_basic(message, type, &text) < 0 || text == nullptr) {
    return std::nullopt;
  }
  return std::string(text);
}

std::optional<std::int64_t> integerIn(sd_bus_message* message, const char* contents) {
  if (std::strcmp(contents, "x") == 0) {
    std::int64_t value = 0;
    return sd_bus_message_read_basic(message, 'x', &value) >= 0 ? std::optional(value)
                                                                : std::nullopt;
  }
  if (std::strcmp(contents, "t") == 0) {  // some players send it unsigned
    std::uint64_t value = 0;
    if (sd_bus_message_read_basic(message, 't', &value) < 0 || value > INT64_MAX) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

/// `as`, or a single `s` as players that get the type wrong send it.
std::optional<std::vector<std::string>> textsIn(sd_bus_message* message, const char* contents) {
  if (std::strcmp(contents, "s") == 0) {
    auto one = textIn(message, contents, 's');
    return one ? std::optional(std::vector<std::string>{*one}) : std::nullopt;
  }
  if (std::strcmp(contents, "as") != 0) {
    return std::nullopt;
  }
  char** texts = nullptr;
  if (sd_bus_message_read_strv(message, &texts) < 0) {
    return std::nullopt;
  }
  std::vector<std::string> result;
  for (char** text = texts; text != nullptr && *text != nullptr; ++text) {
    result.emplace_back(*text);
    free(*text);  // NOLINT(cppcoreguidelines-no-malloc): sd-bus hands out malloc'd strings
  }
  free(texts);  // NOLINT(cppcoreguidelines-no-malloc)
  return result;
}

/// `text` cut to at most kLongestText bytes, at the start of a UTF-8 sequence; whether it was.
bool cutToLongest(std::string& text) {
  if (text.size() <= kLongestText) {
    return false;
  }
  std::size_t end = kLongestText;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80) {
    --end;
  }
  text.resize(end);
  return true;
}

/// The track's texts within the intake's bounds, saying in the track whether any was cut.
void boundTexts(MprisTrack& track) {
  bool cut = false;
  for (std::optional<std::string>* text :
       {&track.trackId, &track.url, &track.title, &track.album}) {
    cut = (*text && cutToLongest(**text)) || cut;
  }
  if (track.artists.size() > kMostArtists) {
    track.artists.resize(kMostArtists);
    cut = true;
  }
  for (std::string& artist : track.artists) {
    cut = cutToLongest(artist) || cut;
  }
  track.cutAtIntake = track.cutAtIntake || cut;
}

/// Reads one metadata entry's value (the variant is entered): what `key` names, or nothing.
bool readMetadataValue(sd_bus_message* message, const std::string& key, const char* contents,
                       MprisTrack& track) {
  if (key == "mpris:trackid") {
    track.trackId = textIn(message, contents, 'o');
    if (!track.trackId) {
      track.trackId = textIn(message, contents, 's');
    }
  } else if (key == "xesam:url") {
    track.url = textIn(message, contents, 's');
  } else if (key == "xesam:title") {
    track.title = textIn(message, contents, 's');
  } else if (key == "xesam:album") {
    track.album = textIn(message, contents, 's');
  } else if (key == "xesam:artist") {
    track.artists = textsIn(message, contents).value_or(std::vector<std::string>{});
  } else if (key == "mpris:length") {
    track.lengthMicroseconds = integerIn(message, contents);
  } else if (key == "xesam:musicBrainzTrackID") {
    const auto ids = textsIn(message, contents);
    if (ids && !ids->empty()) {
      track.musicBrainzTrackId = ids->front();
    }
  }
  return true;
}

/// Reads a dictionary entry's variant with `read(contents)`, skipping what it leaves.
template <typename Read>
bool readVariant(sd_bus_message* message, Read read) {
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(message, &type, &contents) < 0 || type != 'v' ||
      contents == nullptr) {
    return false;
  }
  if (sd_bus_message_enter_container(message, 'v', contents) < 0) {
    return false;
  }
  const std::string signature = contents;
  if (!read(signature.c_str())) {
    return false;
  }
  // What `read` did not take (a value of an unexpected type) is skipped.
  while (sd_bus_message_at_end(message, false) == 0) {
    if (sd_bus_message_skip(message, nullptr) < 0) {
      return false;
    }
  }
  return sd_bus_message_exit_container(message) >= 0;
}

/// Reads an `a{sv}`, calling `entry(key)` with the read position at each value's variant.
template <typename Entry>
bool readDictionary(sd_bus_message* message, Entry entry) {
  if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) {
    return false;
  }
  while (true) {
    const int entered = sd_bus_message_enter_container(message, 'e', "sv");
    if (entered < 0) {
      return false;
    }
    if (entered == 0) {
      break;
    }
    const char* key = nullptr;
    if (sd_bus_message_read_basic(message, 's', &key) < 0 || key == nullptr ||
        !entry(std::string(key)) || sd_bus_message_exit_container(message) < 0) {
      return false;
    }
  }
  return sd_bus_message_exit_container(message) >= 0;
}

}  // namespace

bool readMetadata(sd_bus_message* message, MprisTrack& track) {
  const bool read = readDictionary(message, [&](const std::string& key) {
    return readVariant(message, [&](const char* valueContents) {
      return readMetadataValue(message, key, valueContents, track);
    });
  });
  boundTexts(track);
  return read;
}

bool readMetadataVariant(sd_bus_message* message, MprisTrack& track) {
  return readVariant(message, [&](const char* contents) {
    if (std::strcmp(contents, "a{sv}") != 0) {
      return true;  // not metadata: nothing read
    }
    return readMetadata(message, track);
  });
}

bool readPlayerProperties(sd_bus_message* message, PlayerProperties& properties) {
  return readDictionary(message, [&](const std::string& key) {
    if (key == "Metadata") {
      properties.metadata.emplace();
      return readMetadataVariant(message, *properties.metadata);
    }
    return readVariant(message, [&](const char* contents) {
      if (key == "PlaybackStatus") {
        if (const auto text = textIn(message, contents, 's')) {
          properties.status = playbackStatusOf(*text);
        }
      }
      return true;
    });
  });
}

std::optional<MprisPlaybackStatus> playbackStatusOf(const std::string& text) {
  if (text == "Playing") {
    return MprisPlaybackStatus::playing;
  }
  if (text == "Paused") {
    return MprisPlaybackStatus::paused;
  }
  if (text == "Stopped") {
    return MprisPlaybackStatus::stopped;
  }
  return std::nullopt;
}

std::string playerBusName(const std::string& name) {
  return name.starts_with(kNamePrefix) ? name : kNamePrefix + name;
}

}  // namespace quorvane::mpris
