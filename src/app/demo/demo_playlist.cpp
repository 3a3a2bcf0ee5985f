/*
 * Expands a small table of albums into one flat list of simulated tracks, copying each album's
 * title, artist and format onto its tracks. Tracks stay in album order, so the format changes
 * after every fourth one: 44.1 kHz at 16 bit, then 96 kHz at 24, then 48 kHz at 24.
 */
#include "app/demo/demo_playlist.hpp"

#include <chrono>

namespace quorvane {
namespace {

struct Album {
  const char* title;
  const char* artist;
  double sampleRate;
  std::int64_t bitDepth;
  std::uint64_t firstId;
  std::vector<const char*> tracks;
};

}  // namespace

std::vector<SimulatedTrack> demoPlaylist() {
  const Album albums[] = {
      {"Harbour Lights",
       "The Quiet Ensemble",
       44100,
       16,
       0x5A00000000000101,
       {"Low Tide", "Lanterns", "Salt Air", "Homeward"}},
      {"Studio Sessions",
       "Mira Okafor Trio",
       96000,
       24,
       0x5A00000000000201,
       {"Take One", "Brushes", "Late Set", "Encore"}},
      {"Northern Lines",
       "Aster & Vale",
       48000,
       24,
       0x5A00000000000301,
       {"Departure", "Snowfield", "Borealis", "Arrival"}},
  };
  std::vector<SimulatedTrack> playlist;
  for (const Album& album : albums) {
    // Ids count up from the album's first, so one ending in 101 gives 101 to 104 for four tracks.
    // The albums start 0x100 apart, which keeps ids distinct up to 256 tracks each.
    std::uint64_t id = album.firstId;
    for (const char* title : album.tracks) {
      SimulatedTrack track;
      track.persistentId = id++;
      track.name = title;
      track.album = album.title;
      track.artist = album.artist;
      track.duration = std::chrono::seconds(12);
      track.sampleRate = album.sampleRate;
      track.bitDepth = album.bitDepth;
      playlist.push_back(track);
    }
  }
  return playlist;
}

}  // namespace quorvane
