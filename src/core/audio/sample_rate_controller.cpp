/*
 * Moves the default output device to a wanted sample rate and bit depth and publishes what the
 * hardware runs at. A request works out its target on the task pool, writes a physical format if
 * the depth must change, and falls back to the nominal rate alone if that does not succeed.
 * Notifications and time-outs arrive on the main executor and complete the waiting request through
 * a confirmation it shares with the controller. Request ids keep an overtaken request from ending
 * the one that replaced it. The listeners belong to one device and are moved when the default
 * changes.
 */
#include "core/audio/sample_rate_controller.hpp"

#include <algorithm>
#include <utility>

#include "core/audio/audio_device_error.hpp"
#include "core/audio/sample_rate_error.hpp"
#include "core/audio/sample_rate_rules.hpp"
#include "ports/audio_hardware_access.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/resume_on.hpp"
#include "runtime/sleep.hpp"
#include "runtime/weak.hpp"
#include "support/kilohertz_text.hpp"

namespace quorvane {
namespace {

constexpr AudioPropertyAddress kNominalRateAddress =
    hal::globalAddress(kAudioDevicePropertyNominalSampleRate);
constexpr AudioPropertyAddress kOfferedRatesAddress =
    hal::globalAddress(kAudioDevicePropertyAvailableNominalSampleRates);
constexpr AudioPropertyAddress kRunningAddress =
    hal::globalAddress(kAudioDevicePropertyDeviceIsRunningSomewhere);
constexpr AudioPropertyAddress kOutputStreamsAddress =
    hal::outputAddress(kAudioDevicePropertyStreams);
constexpr AudioPropertyAddress kPhysicalFormatAddress =
    hal::globalAddress(kAudioStreamPropertyPhysicalFormat);
constexpr AudioPropertyAddress kAvailableFormatsAddress =
    hal::globalAddress(kAudioStreamPropertyAvailablePhysicalFormats);

// Targets from this rate on get the longer settle time: 88200 waits settleAtHighRates, 48000 waits
// settle.
constexpr double kHighRateThreshold = 88200;
// Fills the status of the error for a device without output streams, where no hardware call has
// failed.
constexpr OsStatus kNoStreamStatus = -1;

/// The format written for a new depth and rate: the byte counts of linear PCM follow the
/// depth; everything else stays as read.
AudioStreamBasicDescription withDepthAndRate(AudioStreamBasicDescription format,
                                             std::uint32_t bitDepth, double sampleRate) {
  format.mSampleRate = sampleRate;
  format.mBitsPerChannel = bitDepth;
  // A bit depth names integer samples: asked of a device running float, it asks for integers.
  if ((format.mFormatFlags & kAudioFormatFlagIsFloat) != 0) {
    format.mFormatFlags =
        (format.mFormatFlags & ~kAudioFormatFlagIsFloat) | kAudioFormatFlagIsSignedInteger;
  }
  if (format.mFormatID == kAudioFormatLinearPCM) {
    // For 24 bits, 2 channels and 1 frame per packet this gives 24 / 8 * 2 = 6 bytes a frame and 6
    // a packet.
    format.mBytesPerFrame = bitDepth / 8 * format.mChannelsPerFrame;
    format.mBytesPerPacket = format.mBytesPerFrame * format.mFramesPerPacket;
  }
  return format;
}

}  // namespace

std::shared_ptr<SampleRateController> SampleRateController::create(
    std::shared_ptr<AudioDeviceManager> audioDeviceManager, Scheduler& scheduler,
    std::shared_ptr<SystemLog> systemLog, SampleRateControllerTiming timing,
    BitDepthPolicy bitDepthPolicy) {
  // The constructor is private, so std::make_shared cannot call it.
  std::shared_ptr<SampleRateController> controller(
      new SampleRateController(std::move(audioDeviceManager), scheduler, std::move(systemLog),
                               timing, std::move(bitDepthPolicy)));
  // These steps cannot move into the constructor: the listeners and the subscription use
  // weak_from_this(), which is empty until a shared pointer owns the object.
  controller->observeDeviceChanges();
  controller->refreshSampleRate();
  controller->addSampleRateListener();
  return controller;
}

// The hardware reference is taken from the member, since the parameter has been moved from by
// then. This relies on audioDeviceManager_ being declared before hardware_, and on holding the
// manager for as long as the reference is used.
SampleRateController::SampleRateController(std::shared_ptr<AudioDeviceManager> audioDeviceManager,
                                           Scheduler& scheduler,
                                           std::shared_ptr<SystemLog> systemLog,
                                           SampleRateControllerTiming timing,
                                           BitDepthPolicy bitDepthPolicy)
    : audioDeviceManager_(std::move(audioDeviceManager)),
      hardware_(audioDeviceManager_->hardware()),
      scheduler_(scheduler),
      logger_(std::move(systemLog), "SampleRateController"),
      timing_(timing),
      bitDepthPolicy_(std::move(bitDepthPolicy)) {}

SampleRateController::~SampleRateController() {
  removeSampleRateListener();
}

std::optional<double> SampleRateController::pendingTargetRate() const {
  std::lock_guard lock(pendingTargetRateMutex_);
  return pendingTargetRate_;
}

void SampleRateController::setPendingTargetRate(std::optional<double> rate) {
  std::lock_guard lock(pendingTargetRateMutex_);
  pendingTargetRate_ = rate;
}

// --- Reading the hardware ---------------------------------------------------------------

std::vector<double> SampleRateController::getSupportedSampleRates(AudioObjectId device) const {
  std::vector<AudioValueRange> ranges;
  if (OsStatus status = hal::readSizedArray(hardware_, device, kOfferedRatesAddress, ranges);
      status != kNoError) {
    throw SampleRateError::failedToGetSupported(status);
  }
  return expandOfferedRates(ranges);
}

double SampleRateController::getCurrentSampleRate(AudioObjectId device) const {
  double rate = 0;
  if (OsStatus status = hal::readValue(hardware_, device, kNominalRateAddress, rate);
      status != kNoError) {
    throw SampleRateError::failedToGet(status);
  }
  return rate;
}

std::vector<AudioObjectId> SampleRateController::outputStreams(AudioObjectId device) const {
  std::vector<AudioObjectId> streams;
  if (OsStatus status = hal::readSizedArray(hardware_, device, kOutputStreamsAddress, streams);
      status != kNoError) {
    throw SampleRateError::failedToGet(status);
  }
  return streams;
}

// What counts is whether the property can be read; its value is ignored. A device that fails the
// read gets the fixed settle wait instead of a confirmation.
bool SampleRateController::confirmsPhysicalFormats(AudioObjectId device) const {
  std::uint32_t running = 0;
  return hal::readValue(hardware_, device, kRunningAddress, running) == kNoError;
}

AudioStreamBasicDescription SampleRateController::getCurrentStreamFormat() const {
  const AudioObjectId device = AudioDeviceManager::getDefaultOutputDevice(hardware_);
  const auto streams = outputStreams(device);
  if (streams.empty()) {
    throw SampleRateError::failedToGet(kNoStreamStatus);
  }
  AudioStreamBasicDescription format{};
  if (OsStatus status = hal::readValue(hardware_, streams.front(), kPhysicalFormatAddress, format);
      status != kNoError) {
    throw SampleRateError::failedToGet(status);
  }
  return format;
}

std::vector<AudioStreamRangedDescription> SampleRateController::getAvailablePhysicalFormats()
    const {
  std::vector<AudioStreamRangedDescription> formats;
  try {
    const auto streams = outputStreams(AudioDeviceManager::getDefaultOutputDevice(hardware_));
    if (streams.empty() || hal::readSizedArray(hardware_, streams.front(), kAvailableFormatsAddress,
                                               formats) != kNoError) {
      return {};
    }
  } catch (const EnumeratedError&) {
    return {};
  }
  return formats;
}

std::optional<std::uint32_t> SampleRateController::depthChangeFor(
    std::uint32_t bitDepth, const std::optional<AudioStreamBasicDescription>& current) const {
  const BitDepthChanges changes = bitDepthPolicy_ ? bitDepthPolicy_() : BitDepthChanges::exact;
  return depthToSet(current, getAvailablePhysicalFormats(), bitDepth, changes);
}

std::optional<std::uint32_t> SampleRateController::depthChangeFor(std::uint32_t bitDepth) const {
  std::optional<AudioStreamBasicDescription> current;
  try {
    current = getCurrentStreamFormat();
  } catch (const EnumeratedError&) {
    // Not known: any depth asked for is written.
  }
  return depthChangeFor(bitDepth, current);
}

bool SampleRateController::holdsFormat(double sampleRate, std::uint32_t bitDepth) const {
  std::optional<AudioStreamBasicDescription> current;
  try {
    current = getCurrentStreamFormat();
  } catch (const EnumeratedError&) {
    return false;
  }
  // Rate and depth are judged from one reading of the format, which is why it is handed on rather
  // than read again. A stream at 44100.5 still holds a wanted 44100.
  return isSameRate(current->mSampleRate, sampleRate) && !depthChangeFor(bitDepth, current);
}

bool SampleRateController::offersRate(double sampleRate) const {
  std::vector<double> offered;
  try {
    offered = getSupportedSampleRates(AudioDeviceManager::getDefaultOutputDevice(hardware_));
  } catch (const EnumeratedError&) {
    return false;
  }
  return std::any_of(offered.begin(), offered.end(),
                     [sampleRate](double rate) { return isSameRate(rate, sampleRate); });
}

void SampleRateController::refreshSampleRate() {
  double rate = 0;
  try {
    const AudioObjectId device = AudioDeviceManager::getDefaultOutputDevice(hardware_);
    if (device == kAudioObjectUnknown) {
      // Said once as it goes, not at every refresh until it is back.
      if (!deviceMissing_.exchange(true)) {
        logger_.error("Failed to refresh sample rate: there is no output device");
      }
      return;
    }
    rate = getCurrentSampleRate(device);
  } catch (const EnumeratedError& error) {
    // The properties keep their last values here, and deviceMissing_ stays as it was.
    logger_.error("Failed to refresh sample rate: " + error.localizedDescription());
    return;
  }
  // Reached after a successful read of the rate, so a device that is present but cannot be read
  // yet is not reported as back.
  if (deviceMissing_.exchange(false)) {
    logger_.info("The output device is back, at " + shortestKilohertz(rate) + " kHz");
  }
  currentSampleRate_.set(rate);
  // During a change the confirmed rate stays put, so a rate the device passes through on its way
  // is not taken for the result. The request's own path sets it once the target is reached or the
  // settle wait is over.
  if (!isChangingSampleRate_.value()) {
    confirmedSampleRate_.set(rate);
  }
  // Kept apart from the rate's read: a device without a readable stream still has its rate
  // published above.
  try {
    currentBitDepth_.set(getCurrentStreamFormat().mBitsPerChannel);
  } catch (const EnumeratedError&) {
    // The depth keeps its last value.
  }
}

// --- Changing the format ----------------------------------------------------------------

Task<void> SampleRateController::setAudioFormat(double sampleRate,
                                                std::optional<std::uint32_t> bitDepth) {
  auto self = shared_from_this();  // the request keeps the controller alive
  co_await resumeOn(scheduler_.pool());

  // An error thrown by this read or the two rate reads below reaches the caller before a change
  // has begun, so there is no request state to undo.
  const AudioObjectId device = AudioDeviceManager::getDefaultOutputDevice(hardware_);
  const auto offered = getSupportedSampleRates(device);
  // Asking for 192000 where 96000 is the highest rate offered gives 96000; an empty list leaves
  // the rate as asked.
  const double target = nearestOfferedRate(offered, sampleRate);
  const double currentRate = getCurrentSampleRate(device);
  // An unreadable depth counts as none, so a named depth is written.
  const auto depth = bitDepth ? depthChangeFor(*bitDepth) : std::nullopt;

  if (isSameRate(currentRate, target) && !depth) {
    // Nothing is written to the hardware, but the property has to be set on main.
    co_await resumeOn(scheduler_.main());
    confirmedSampleRate_.set(currentRate);
    co_return;
  }
  // False means that the format was not written or that the settle wait was cancelled, and the
  // rate is then changed on its own. A time-out or a newer request throws out of the wait instead,
  // so it does not reach the fallback.
  if (depth && co_await changeByPhysicalFormat(device, target, *depth)) {
    co_return;
  }
  co_await changeByNominalRate(device, target);
}

Task<bool> SampleRateController::changeByPhysicalFormat(AudioObjectId device, double target,
                                                        std::uint32_t bitDepth) {
  // Read on the pool, where the request runs: a device that does not confirm a format settles.
  auto confirmation = confirmsPhysicalFormats(device) ? std::make_shared<Confirmation>() : nullptr;
  co_await resumeOn(scheduler_.main());
  // The change begins before the write, so a notification set off by the write finds the target
  // and the waiting request in place. The confirmation is passed as a copy because this coroutine
  // still waits on it afterwards.
  const RequestId request = beginChange(target, confirmation, bitDepth);
  co_await resumeOn(scheduler_.pool());
  const bool written = writePhysicalFormat(bitDepth, device, target);
  co_await resumeOn(scheduler_.main());
  if (!written) {
    // The confirmation is dropped without being completed, as this coroutine has not begun to wait
    // on it. Both calls match the id, so they leave a newer request's state alone.
    takeWaiting(request);
    endChange(request);
    co_return false;
  }
  if (!confirmation) {
    co_return co_await settleAfterPhysicalFormat(request, target, bitDepth);
  }
  armTimeout(request);
  confirmIfReached();  // a device that was not running may hold it already
  co_await awaitConfirmation(std::move(confirmation), request);
  co_return true;
}

Task<bool> SampleRateController::settleAfterPhysicalFormat(RequestId request, double target,
                                                           std::uint32_t bitDepth) {
  // The depth just written is shown during the wait; the refresh afterwards replaces it with what
  // the stream reports, if that can be read.
  currentBitDepth_.set(bitDepth);
  bool settled = true;
  try {
    co_await sleep(target >= kHighRateThreshold ? timing_.settleAtHighRates : timing_.settle);
  } catch (const CancellationError&) {
    // Noted instead of rethrown, so the change is still ended below and the caller gets false.
    settled = false;
  }
  if (settled) {
    confirmedSampleRate_.set(target);
    currentBitDepth_.set(bitDepth);
    // Comes before endChange(): while the change is marked as running, the refresh leaves the
    // confirmed rate at the target. Ended first, the change would let the refresh overwrite it
    // with the rate read.
    refreshSampleRate();
  }
  endChange(request);
  co_return settled;
}

Task<void> SampleRateController::changeByNominalRate(AudioObjectId device, double target) {
  co_await resumeOn(scheduler_.main());
  auto confirmation = std::make_shared<Confirmation>();
  // No depth is passed, so reachedTarget() compares the nominal rate and not the stream's format.
  const RequestId request = beginChange(target, confirmation);
  // A refused write does not throw here. It completes the confirmation with the error, so the wait
  // below is where the outcome appears.
  co_await requestNominalSampleRate(target, device, request);
  co_await awaitConfirmation(std::move(confirmation), request);
}

Task<void> SampleRateController::awaitConfirmation(std::shared_ptr<Confirmation> confirmation,
                                                   RequestId request) {
  std::exception_ptr failure;
  try {
    co_await confirmation->wait();
  } catch (...) {
    // Held back because co_await is not allowed inside a catch block, and the change must be ended
    // on main before the caller sees the error.
    failure = std::current_exception();
  }
  co_await resumeOn(scheduler_.main());
  // For a superseded request the id no longer matches, and the newer request's pending rate stays.
  endChange(request);
  if (failure) {
    std::rethrow_exception(failure);
  }
}

Task<void> SampleRateController::requestNominalSampleRate(double rate, AudioObjectId device,
                                                          RequestId request) {
  co_await resumeOn(scheduler_.pool());
  const OsStatus status = hal::writeValue(hardware_, device, kNominalRateAddress, rate);
  if (status != kNoError) {
    // The waiting request belongs to the main executor, so the failure is handled there and not on
    // the pool.
    co_await resumeOn(scheduler_.main());
    // Null means that a newer request, a notification or a time-out has taken the confirmation
    // already, so there is nobody left to tell.
    if (auto confirmation = takeWaiting(request)) {
      confirmation->completeWithError(
          std::make_exception_ptr(SampleRateError::failedToSet(status)));
    }
    co_return;
  }
  // Armed after the write, so time spent inside the hardware call does not count against the wait.
  armTimeout(request);
}

bool SampleRateController::writePhysicalFormat(std::uint32_t bitDepth, AudioObjectId device,
                                               double sampleRate) {
  std::vector<AudioObjectId> streams;
  try {
    streams = outputStreams(device);
  } catch (const EnumeratedError&) {
    return false;
  }
  AudioStreamBasicDescription format{};
  // The check for an empty list must stay first, since front() on an empty vector is undefined.
  if (streams.empty() ||
      hal::readValue(hardware_, streams.front(), kPhysicalFormatAddress, format) != kNoError) {
    return false;
  }
  const AudioStreamBasicDescription wanted = withDepthAndRate(format, bitDepth, sampleRate);
  // True says that the hardware accepted the write, not that the stream already runs in the new
  // format; the caller waits for that.
  return hardware_.setPropertyData(streams.front(), kPhysicalFormatAddress, sizeof wanted,
                                   &wanted) == kNoError;
}

// --- Request state ----------------------------------------------------------------------

SampleRateController::RequestId SampleRateController::beginChange(
    double target, std::shared_ptr<Confirmation> confirmation,
    std::optional<std::uint32_t> bitDepth) {
  std::shared_ptr<Confirmation> overtaken;
  // The first id is 1, which leaves 0 free to mean that no request is active.
  const RequestId request = ++lastRequest_;
  activeRequest_ = request;
  if (sampleRateChangeContinuation_) {
    overtaken = std::move(sampleRateChangeContinuation_->confirmation);
  }
  sampleRateChangeContinuation_.reset();
  // Without a confirmation the slot stays empty: such a request ends by its settle wait, and
  // notifications have nothing to complete.
  if (confirmation) {
    sampleRateChangeContinuation_ = WaitingRequest{request, std::move(confirmation), bitDepth};
  }
  // Set before the flag, so a subscriber that sees the change as running can also read the rate it
  // aims at.
  setPendingTargetRate(target);
  isChangingSampleRate_.set(true);
  // Completed last, so that whatever the overtaken request does next finds the new request's state
  // fully in place.
  if (overtaken) {
    overtaken->completeWithError(std::make_exception_ptr(SampleRateError::superseded()));
  }
  return request;
}

void SampleRateController::endChange(RequestId request) {
  if (activeRequest_ != request) {
    return;  // a newer request owns the state now
  }
  activeRequest_ = 0;
  // Cleared before the flag, so a subscriber told that the change is over does not find its rate
  // still pending.
  setPendingTargetRate(std::nullopt);
  isChangingSampleRate_.set(false);
}

std::shared_ptr<SampleRateController::Confirmation> SampleRateController::takeWaiting(
    RequestId request) {
  // Matching the id keeps a late caller from taking another request's confirmation: a time-out
  // armed for request 1 gets null once request 2 waits.
  if (!sampleRateChangeContinuation_ || sampleRateChangeContinuation_->id != request) {
    return nullptr;
  }
  auto confirmation = std::move(sampleRateChangeContinuation_->confirmation);
  // Emptying the slot as the confirmation is handed out keeps a second caller from completing it
  // again.
  sampleRateChangeContinuation_.reset();
  return confirmation;
}

// The timer is not cancelled when a request ends; a late one finds no entry with its id and
// changes nothing. It holds the controller weakly, so a pending time-out does not keep it alive.
void SampleRateController::armTimeout(RequestId request) {
  postAfterWeakly(scheduler_.main(), timing_.confirmationTimeout, weak_from_this(),
                  [request](SampleRateController& self) { self.handleTimeout(request); });
}

void SampleRateController::handleTimeout(RequestId request) {
  if (auto confirmation = takeWaiting(request)) {
    // This fails the waiter and leaves the rest alone; awaitConfirmation() then ends the change.
    confirmation->completeWithError(std::make_exception_ptr(SampleRateError::changeTimeout()));
  }
}

// --- Notifications ----------------------------------------------------------------------

void SampleRateController::handleSampleRateChange() {
  // Must come first: it stores the rate that the event below carries and that confirmIfReached()
  // compares with the target.
  refreshSampleRate();
  sampleRateChangePublisher_.send(currentSampleRate_.value());
  confirmIfReached();
}

void SampleRateController::handleStreamFormatChange() {
  try {
    currentBitDepth_.set(getCurrentStreamFormat().mBitsPerChannel);
  } catch (const EnumeratedError&) {
    // Ignored: the depth keeps its last value.
  }
  confirmIfReached();
}

bool SampleRateController::reachedTarget(const WaitingRequest& waiting, double target) const {
  if (!waiting.bitDepth) {
    // Uses the rate stored by the last refresh and does not read the hardware itself.
    return isSameRate(currentSampleRate_.value(), target);
  }
  try {
    const AudioStreamBasicDescription format = getCurrentStreamFormat();
    // Both have to match: with 96000 at 24 bits wanted, a stream at 96000 and 16 bits is not there
    // yet.
    return isSameRate(format.mSampleRate, target) && format.mBitsPerChannel == *waiting.bitDepth;
  } catch (const EnumeratedError&) {
    return false;
  }
}

void SampleRateController::confirmIfReached() {
  const std::optional<double> target = pendingTargetRate();
  if (!target || !sampleRateChangeContinuation_ ||
      !reachedTarget(*sampleRateChangeContinuation_, *target)) {
    return;  // a later notification or the time-out ends the request
  }
  // Read now, because the entry is gone after the reset below.
  const bool byFormat = sampleRateChangeContinuation_->bitDepth.has_value();
  std::shared_ptr<Confirmation> confirmed = std::move(sampleRateChangeContinuation_->confirmation);
  // Emptied before the properties change, so a further check does not find this request and
  // complete it twice.
  sampleRateChangeContinuation_.reset();
  if (byFormat) {
    refreshSampleRate();  // the depth as the stream now runs
  }
  // The stream's rate (for a format), or the nominal one, read within 1 Hz of the target.
  confirmedSampleRate_.set(byFormat ? *target : currentSampleRate_.value());
  // Comes last, so the waiter finds the confirmed rate already set. The change itself is ended by
  // awaitConfirmation().
  confirmed->complete();
}

void SampleRateController::handleDeviceChange() {
  // The old listeners go first, since adding the new ones overwrites the registrations needed to
  // remove them.
  removeSampleRateListener();
  refreshSampleRate();
  addSampleRateListener();
}

// Taking the handler as a member pointer lets the rate and format listeners share one way of
// delivery. The block refers to the controller weakly, so a registered listener does not keep it
// alive.
AudioListenerToken SampleRateController::makeListener(void (SampleRateController::*handler)()) {
  Executor& main = scheduler_.main();
  // The hardware calls the listener on the main executor; its work is handed on once more.
  return std::make_shared<const AudioObjectPropertyListenerBlock>(
      [weakSelf = weak_from_this(), &main, handler](std::span<const AudioPropertyAddress>) {
        postWeakly(main, weakSelf, [handler](SampleRateController& self) { (self.*handler)(); });
      });
}

void SampleRateController::addSampleRateListener() {
  AudioObjectId device = 0;
  try {
    device = AudioDeviceManager::getDefaultOutputDevice(hardware_);
  } catch (const AudioDeviceError&) {
    // Nothing is registered without a readable device; the next device change tries again.
    return;
  }
  auto listener = makeListener(&SampleRateController::handleSampleRateChange);
  const OsStatus status =
      hardware_.addPropertyListener(device, kNominalRateAddress, scheduler_.main(), listener);
  if (status == kNoError) {
    sampleRateListenerToken_ = ListenerRegistration{device, kNominalRateAddress, listener};
  } else {
    logger_.error("Failed to add sample rate listener: " + std::to_string(status));
  }
  // Tried even if the rate listener was refused, because the two registrations are kept and
  // removed separately.
  addStreamFormatListener(device);
}

void SampleRateController::addStreamFormatListener(AudioObjectId device) {
  std::vector<AudioObjectId> streams;
  try {
    streams = outputStreams(device);
  } catch (const SampleRateError&) {
    return;
  }
  if (streams.empty()) {
    return;
  }
  auto listener = makeListener(&SampleRateController::handleStreamFormatChange);
  // The first stream is the one getCurrentStreamFormat() reads and writePhysicalFormat() sets, so
  // the notification concerns the format a request waits for.
  if (hardware_.addPropertyListener(streams.front(), kPhysicalFormatAddress, scheduler_.main(),
                                    listener) == kNoError) {
    streamFormatListenerToken_ =
        ListenerRegistration{streams.front(), kPhysicalFormatAddress, listener};
  }
}

void SampleRateController::removeSampleRateListener() {
  // Both members are emptied as they are read, so a repeated call, such as the destructor's, does
  // not remove a listener twice.
  const auto rate = std::exchange(sampleRateListenerToken_, std::nullopt);
  const auto format = std::exchange(streamFormatListenerToken_, std::nullopt);
  // Removed from the objects they were registered on, whatever device is default now.
  for (const auto& registration : {rate, format}) {
    if (registration) {
      hardware_.removePropertyListener(registration->object, registration->address,
                                       scheduler_.main(), registration->token);
    }
  }
}

void SampleRateController::observeDeviceChanges() {
  // Held weakly because the controller shares ownership of the device manager; a strong reference
  // stored in the manager's stream would form a cycle that keeps both alive.
  audioDeviceManager_->deviceChangePublisher()
      .sink(weakly(weak_from_this(),
                   [](SampleRateController& self, AudioObjectId) { self.handleDeviceChange(); }))
      .storeIn(cancellables_);
}

}  // namespace quorvane
