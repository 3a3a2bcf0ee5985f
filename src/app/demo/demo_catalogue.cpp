/*
 * Builds the demo's fixed list of songs, giving each one of three nested sets of variants: lossy
 * alone, lossy with lossless, or both with high resolution.
 */
#include "app/demo/demo_catalogue.hpp"

namespace quorvane {

std::vector<Song> demoCatalogue() {
  using Variants = std::vector<AudioVariant>;
  // Neighbouring songs never share a set: the order is hiRes, lossless, hiRes, lossy, lossless.
  const Variants hiRes{AudioVariant::lossyStereo, AudioVariant::lossless,
                       AudioVariant::highResolutionLossless};
  const Variants lossless{AudioVariant::lossyStereo, AudioVariant::lossless};
  const Variants lossy{AudioVariant::lossyStereo};
  return {
      Song{"i.demo.1", "Glass Harbour", "Mira Okafor Trio", 15.0, hiRes},
      Song{"i.demo.2", "Paper Lanterns", "The Quiet Ensemble", 15.0, lossless},
      Song{"i.demo.3", "Northbound", "Aster & Vale", 15.0, hiRes},
      Song{"i.demo.4", "Radio Static", "Various", 15.0, lossy},
      Song{"i.demo.5", "Homeward", "The Quiet Ensemble", 15.0, lossless},
  };
}

}  // namespace quorvane
