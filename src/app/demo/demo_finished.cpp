/*
 * Decides from the newest simulated event and the scheduler's clock whether a demo is over;
 * without events it is not.
 */
#include "app/demo/demo_finished.hpp"

namespace quorvane {

bool demoFinished(const SimulatedMusicApp& music, const Scheduler& scheduler) {
  const auto events = music.events();
  return !events.empty() && events.back().kind == SimulatedMusicEvent::Kind::stopped &&
         scheduler.now() - events.back().date >= kDemoWindDown;
}

}  // namespace quorvane
