/*
 * Checks the value types that describe playback: errors, states, transition phases, progress and
 * log entries. Equality is tested from tables of pairs handed to one helper, which compares each
 * pair in both directions. Errors and states are equal when case and payload both match, while log
 * entries compare by id alone. Other tests cover the text forms: raw values of phases, random ids
 * and the messages of nested errors.
 */
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "core/playback/playback_error.hpp"
#include "core/playback/playback_state.hpp"
#include "core/playback/transition_error.hpp"
#include "core/playback/transition_log_entry.hpp"
#include "core/playback/transition_phase.hpp"
#include "core/playback/transition_progress.hpp"

namespace quorvane {
namespace {

// The flag defaults to false, so a row that omits it expects the two sides to differ.
template <typename T>
struct EqualityCase {
  std::string name;
  T left;
  T right;
  bool equal = false;
};

// The reversed comparison catches an operator== that treats its two sides differently, and the
// name tells which row failed.
template <typename T>
void expectEqualities(const std::vector<EqualityCase<T>>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(c.left == c.right, c.equal) << c.name;
    EXPECT_EQ(c.right == c.left, c.equal) << c.name << " (reversed)";
  }
}

TEST(PlaybackModelTest, PlaybackErrorsAreEqualByCaseAndPayload) {
  using E = PlaybackError;
  // Rows that share a payload but not a case show that the payload alone does not decide. 44100
  // and 44100.0 have to count as the same rate.
  expectEqualities<E>({
      {"same text", E::playbackFailed("gone"), E::playbackFailed("gone"), true},
      {"other text", E::playbackFailed("gone"), E::playbackFailed("lost"), false},
      {"same text, other case", E::playbackFailed("gone"), E::unknown("gone"), false},
      {"prepare vs playback", E::prepareToPlayFailed("x"), E::playbackFailed("x"), false},
      {"same rate", E::sampleRateNotSupported(44100), E::sampleRateNotSupported(44100.0), true},
      {"other rate", E::sampleRateNotSupported(44100), E::sampleRateNotSupported(48000), false},
      {"same status", E::sampleRateChangeFailed(0), E::sampleRateChangeFailed(0), true},
      {"other status", E::sampleRateChangeFailed(0), E::sampleRateChangeFailed(-50), false},
      {"no payload", E::transitionTimeout(), E::transitionTimeout(), true},
      {"no payload, other cases", E::trackNotAvailable(), E::audioDeviceNotFound(), false},
      {"not authorised", E::musicKitNotAuthorized(), E::musicKitNotAuthorized(), true},
  });
}

TEST(PlaybackModelTest, PlaybackErrorsCarryTheirPayloadWhenThrown) {
  try {
    throw PlaybackError::sampleRateChangeFailed(-10851);
  } catch (const EnumeratedError& error) {
    const auto& playbackError = dynamic_cast<const PlaybackError&>(error);
    EXPECT_EQ(playbackError.errorCase(), PlaybackError::Case::sampleRateChangeFailed);
    EXPECT_EQ(playbackError.status(), -10851);
    EXPECT_STREQ(error.what(), "sampleRateChangeFailed(-10851)");
  }
  EXPECT_EQ(PlaybackError::playbackFailed("no route").text(), "no route");
  EXPECT_EQ(PlaybackError::sampleRateNotSupported(352800).requested(), 352800);
}

TEST(PlaybackModelTest, PlaybackStatesAreEqualByCaseAndPayload) {
  using S = PlaybackState;
  using E = PlaybackError;
  // An error state compares the error inside it by case and payload as well: two errors with the
  // text x still differ when one is playbackFailed and the other unknown.
  expectEqualities<S>({
      {"initial is idle", S(), S::idle(), true},
      {"idle vs recovering", S::idle(), S::recovering(), false},
      {"playing vs paused, same track", S::playing("42"), S::paused("42"), false},
      {"playing, same track", S::playing("42"), S::playing("42"), true},
      {"playing, other track", S::playing("42"), S::playing("43"), false},
      {"preparing vs playing", S::preparingTrack("42"), S::playing("42"), false},
      {"same target rate", S::settingSampleRate(96000), S::settingSampleRate(96000), true},
      {"other target rate", S::settingSampleRate(96000), S::settingSampleRate(88200), false},
      {"same delay", S::waitingDelay(450), S::waitingDelay(450), true},
      {"other delay", S::waitingDelay(450), S::waitingDelay(300), false},
      {"equal errors", S::error(E::transitionTimeout()), S::error(E::transitionTimeout()), true},
      {"errors of other cases, same text", S::error(E::playbackFailed("x")),
       S::error(E::unknown("x")), false},
      {"errors of other texts", S::error(E::unknown("x")), S::error(E::unknown("y")), false},
  });
}

TEST(PlaybackModelTest, TransitionPhaseIsMadeFromItsExactRawValueOnly) {
  // A different letter case, an extra space, an enumerator's own name or an empty text gives
  // nullopt. The enumerator waitingDelay, for example, is found only through its raw value
  // Waiting.
  const std::vector<std::pair<std::string, std::optional<TransitionPhase>>> cases = {
      {"Idle", TransitionPhase::idle},
      {"Preparing", TransitionPhase::preparing},
      {"Setting Sample Rate", TransitionPhase::settingSampleRate},
      {"Waiting", TransitionPhase::waitingDelay},
      {"Starting", TransitionPhase::starting},
      {"Completed", TransitionPhase::completed},
      {"setting sample rate", std::nullopt},
      {"Setting Sample Rate ", std::nullopt},
      {" Idle", std::nullopt},
      {"waitingDelay", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, phase] : cases) {
    EXPECT_EQ(transitionPhaseFromRawValue(text), phase) << '"' << text << '"';
    // Known phases must also convert back to the text they came from, which keeps the two mappings
    // in step.
    if (phase) {
      EXPECT_EQ(rawValue(*phase), text);
    }
  }
}

TEST(PlaybackModelTest, TransitionProgressIsEqualWhenAllFieldsAre) {
  using P = TransitionProgress;
  EXPECT_EQ(P(), (P{TransitionPhase::idle, 0, 0}));
  // Each unequal row changes one field and keeps the other two, so leaving a field out of the
  // comparison would fail a row.
  expectEqualities<P>({
      {"same", {TransitionPhase::starting, 0.9, 50}, {TransitionPhase::starting, 0.9, 50}, true},
      {"phase",
       {TransitionPhase::starting, 0.9, 50},
       {TransitionPhase::waitingDelay, 0.9, 50},
       false},
      {"progress",
       {TransitionPhase::starting, 0.9, 50},
       {TransitionPhase::starting, 0.8, 50},
       false},
      {"remaining",
       {TransitionPhase::starting, 0.9, 50},
       {TransitionPhase::starting, 0.9, 40},
       false},
  });
}

TEST(PlaybackModelTest, LogEntriesAreIdentifiedByTheirIdAlone) {
  // Builds entries with the same contents, so that only the id made with each one can tell them
  // apart.
  const auto entry = [] {
    TransitionLogEntry made;
    made.fromState = "Idle";
    made.toState = "Completed";
    made.event = "transition";
    return made;
  };
  const TransitionLogEntry first = entry();
  // Copying keeps the id, which is why changing the event and the rate leaves the two equal.
  TransitionLogEntry copy = first;
  copy.event = "something else";
  copy.sampleRate = 96000;
  EXPECT_EQ(first, copy);

  EXPECT_NE(first, entry()) << "each entry gets a new id";

  std::unordered_set<std::string> texts;
  for (int i = 0; i < 1000; ++i) {
    const std::string text = Uuid::random().text();
    ASSERT_EQ(text.size(), 36u);
    // In the 8-4-4-4-12 layout, position 14 is the first digit of the third group, which holds the
    // version.
    EXPECT_EQ(text[14], '4') << text;
    texts.insert(text);
  }
  // A repeated id would be stored once and leave the set smaller than 1000.
  EXPECT_EQ(texts.size(), 1000u);
}

TEST(PlaybackModelTest, IdsAreRandomUuidsWrittenInUpperCaseHexadecimal) {
  // A default-built id is all zeros; a distinct one has to come from random().
  EXPECT_EQ(Uuid().text(), "00000000-0000-0000-0000-000000000000");
  for (int i = 0; i < 100; ++i) {
    const Uuid uuid = Uuid::random();
    const std::string text = uuid.text();
    // The version is the upper half of byte 6 and the variant the top two bits of byte 8. A byte 8
    // of 0xA7, for example, starts with the bits 10, so shifting it right by 6 gives 2.
    EXPECT_EQ(uuid.bytes()[6] >> 4, 4) << text;  // version 4: random
    EXPECT_EQ(uuid.bytes()[8] >> 6, 2) << text;  // the RFC 4122 variant
    ASSERT_EQ(text.size(), 36u);
    for (std::size_t j = 0; j < text.size(); ++j) {
      const bool dash = j == 8 || j == 13 || j == 18 || j == 23;
      // Looks the character up in the set allowed at its position: a dash at the four separators,
      // an upper-case hexadecimal digit elsewhere.
      EXPECT_NE(std::string_view(dash ? "-" : "0123456789ABCDEF").find(text[j]),
                std::string_view::npos)
          << text << " at " << j;
    }
    // Position 19 is the upper digit of byte 8. With its top two bits fixed at 10, that digit can
    // be 8, 9, A or B.
    EXPECT_NE(std::string_view("89AB").find(text[19]), std::string_view::npos) << text;
  }
}

TEST(PlaybackModelTest, TransitionErrorsCarryTheirCause) {
  const auto cause = std::make_exception_ptr(PlaybackError::playbackFailed("no route"));
  const auto error = TransitionError::playbackFailed(cause);
  EXPECT_EQ(error.errorCase(), TransitionError::Case::playbackFailed);
  // Exception pointers are equal when they refer to the same exception object, so the error has to
  // keep the one it was given. Its message then nests the message of that cause.
  EXPECT_EQ(error.cause(), cause);
  EXPECT_STREQ(error.what(), "playbackFailed(playbackFailed(no route))");
  EXPECT_STREQ(TransitionError::cancelled().what(), "cancelled");
  // A timeout wraps no other exception, so its cause is a null pointer.
  EXPECT_FALSE(TransitionError::timeout().cause());
}

}  // namespace
}  // namespace quorvane
