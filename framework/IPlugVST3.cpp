/*
 * A single object serves as both the VST3 component and its edit controller. It offers one main
 * audio bus per direction, with mono or stereo layouts taken from mIOConfigs, and runs host blocks
 * through ProcessBlock in pieces no longer than the prepared block size. It saves parameters as
 * doubles with a bypass flag appended after them. Changes the audio thread applies are queued by
 * index, and the idle tick passes them to the editor. Calls that reconfigure (setupProcessing,
 * setBusArrangements, activateBus, setActive) hold mUILock and a ReconfigureScope that shuts
 * process out through mAudioGate. Two timers run: the shared idle timer, and the host run loop's
 * timer that reports saved-state changes through setDirty.
 */
#include "IPlugVST3.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstattributes.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include "SampleKernels.h"
#include "Vst3Strings.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace iplug
{

namespace
{

// Maps a channel count to the only layouts supported. Any other count, zero included, gives
// kEmpty, which the constructor skips.
SpeakerArrangement ArrangementFor(int nChans)
{
  switch (nChans)
  {
    case 1: return SpeakerArr::kMono;
    case 2: return SpeakerArr::kStereo;
    default: return SpeakerArr::kEmpty;
  }
}

// A host handing us a hostile stream cannot make us hold more than this.
constexpr int64_t kMaxStateBytes = 64 * 1024 * 1024;

// How often the host's loop asks whether the saved state changed; the host is in no hurry.
constexpr Linux::TimerInterval kHostLoopTimerMs = 100;

} // namespace

IPlugVST3::IPlugVST3(const InstanceInfo& info, const Config& config)
: IPlugProcessor(config)
, IEditorDelegate(config.nParams)
, mConfig(config)
{
  (void)info;
  mEditorWidth = config.plugWidth;
  mEditorHeight = config.plugHeight;

  // Start with the widest layout the plug-in declares (stereo for "1-1 2-2").
  IOConfig widest{};
  // Example: with configs 1-1 then 2-2, the 1-1 config wins first (sum 2 > 0), then 2-2 replaces
  // it (4 > 2). If no config has mono or stereo on both sides, widest stays 0-0 and both
  // arrangements are empty.
  for (const auto& io : mIOConfigs)
    if (ArrangementFor(io.nIn) != SpeakerArr::kEmpty && ArrangementFor(io.nOut) != SpeakerArr::kEmpty &&
        io.nIn + io.nOut > widest.nIn + widest.nOut)
      widest = io;
  mInputArr = ArrangementFor(widest.nIn);
  mOutputArr = ArrangementFor(widest.nOut);
  mInConnected = widest.nIn;
  mOutConnected = widest.nOut;
  // Scratch and pointer vectors exist before the host's first setupProcessing, sized to whatever
  // block size is set at this point.
  PrepareBuffers();
}

IPlugVST3::~IPlugVST3()
{
  // release stops the timers too, before delete. Calling the stops again is harmless because each
  // clears its member, and StopHostLoopTimer returns when it holds no timer.
  StopIdleTimer();
  StopHostLoopTimer();
  // These drop the references taken in setComponentHandler and initialize, if terminate has not
  // already dropped them.
  if (mComponentHandler)
    mComponentHandler->release();
  if (mHostContext)
    mHostContext->release();
}

// Idle timer

void IPlugVST3::StartIdleTimer()
{
  std::lock_guard<std::mutex> lock(mTimerMutex);
  // Starting twice keeps the first registration.
  if (mIdleTimer)
    return;
  // No thread: the plug-in runs without idle calls rather than failing to load.
  mIdleTimer = SharedIdleTimer::Register([this] { return TryIdleTick(); });
  // A null registration leaves the instance with no idle calls, and the flag records that.
  mIdleTimerRunning = mIdleTimer != nullptr;
}

void IPlugVST3::StopIdleTimer()
{
  // Held throughout, so a second caller also returns only once no tick of ours runs.
  std::lock_guard<std::mutex> lock(mTimerMutex);
  mIdleTimerRunning = false;
  SharedIdleTimer::Unregister(mIdleTimer);
  mIdleTimer.reset();
}

void IPlugVST3::RunIdleTick()
{
  mLastIdle = std::chrono::steady_clock::now();
  int paramIdx;
  // Drains the indices ApplyParameterChanges queued on the audio thread. A parameter the host
  // moved several times between ticks is reported that many times, each time with its current
  // value.
  while (mParamChangesFromProcessor.Pop(paramIdx))
  {
    OnParamChangeUI(paramIdx, kHost);
    SendParameterValueFromDelegate(paramIdx);
  }
  OnIdle();
}

bool IPlugVST3::TryIdleTick()
{
  // Never block on the UI lock: a host thread that holds it while it stops the timer
  // would otherwise deadlock with us, and the other instances would wait too.
  std::unique_lock<std::recursive_mutex> uiLock(mUILock, std::try_to_lock);
  // A busy lock skips this tick and returns false; the tick is not retried here.
  if (!uiLock.owns_lock())
    return false;
  // An open editor runs the idle steps on the host's UI thread instead.
  if (!mIdleOnHostLoop)
    RunIdleTick();
  return true;
}

// Parameters and state

bool IPlugVST3::SerializeParams(IByteChunk& chunk) const
{
  // Each parameter is written as its plain value in index order, as a raw double. The first failed
  // Put ends the save with false.
  for (int i = 0; i < NParams(); ++i)
  {
    const double v = GetParam(i)->Value();
    if (chunk.Put(&v) <= 0)
      return false;
  }
  return true;
}

int IPlugVST3::UnserializeParams(const IByteChunk& chunk, int startPos)
{
  // All bytes are checked before any parameter is set, so a short chunk changes nothing. Example:
  // 3 parameters need 24 bytes from startPos, and the return is startPos + 24.
  const int64_t bytes = static_cast<int64_t>(NParams()) * static_cast<int64_t>(sizeof(double));
  if (!chunk.Holds(startPos, bytes))
    return -1;
  int pos = startPos;
  for (int i = 0; i < NParams(); ++i)
  {
    double v = 0.;
    pos = chunk.Get(&v, pos);
    GetParam(i)->Set(v);
  }
  // Listeners hear about the recall only after every value is in place, so no callback sees a mix
  // of old and new values.
  InformParamsRecalled();
  return pos;
}

void IPlugVST3::InformParamsRecalled()
{
  for (int i = 0; i < NParams(); ++i)
  {
    // Offset -1 marks a change not tied to a sample position, as in the other non-audio paths.
    OnParamChange(i, kPresetRecall, -1);
    OnParamChangeUI(i, kPresetRecall);
    SendParameterValueFromDelegate(i);
  }
}

void IPlugVST3::SetLatency(int samples)
{
  mLatency = samples;
  // kLatencyChanged asks the host to restart the component, which lets it read getLatencySamples
  // again. Without a handler only the value is stored.
  if (mComponentHandler)
    mComponentHandler->restartComponent(kLatencyChanged);
}

void IPlugVST3::SendParameterValueFromUI(int paramIdx, double normalizedValue)
{
  IParam* param = GetParam(paramIdx);
  if (!param)
    return;
  // Re-sending the value a parameter already holds must not move it by a rounding step
  // on the way through its normalised form.
  if (normalizedValue != param->GetNormalized())
    param->SetNormalized(normalizedValue);
  OnParamChange(paramIdx, kUI, -1);
  // The host is told the value the parameter holds after setting, read back, not the argument as
  // given.
  InformHostOfParamChange(paramIdx, param->GetNormalized());
}

void IPlugVST3::BeginInformHostOfParamChange(int paramIdx)
{
  // A parameter's index is its ParamID here, matching getParameterInfo. Unknown indices and a
  // missing handler make these calls do nothing.
  if (mComponentHandler && GetParam(paramIdx))
    mComponentHandler->beginEdit(static_cast<ParamID>(paramIdx));
}

void IPlugVST3::InformHostOfParamChange(int paramIdx, double normalizedValue)
{
  if (mComponentHandler && GetParam(paramIdx))
    mComponentHandler->performEdit(static_cast<ParamID>(paramIdx), normalizedValue);
}

void IPlugVST3::EndInformHostOfParamChange(int paramIdx)
{
  if (mComponentHandler && GetParam(paramIdx))
    mComponentHandler->endEdit(static_cast<ParamID>(paramIdx));
}

// FUnknown

tresult PLUGIN_API IPlugVST3::queryInterface(const TUID iid, void** obj)
{
  if (!obj)
    return kInvalidArgument;
  using FUnknownPrivate::iidEqual;
  void* found = nullptr;
  // Every interface is a view of this one object. FUnknown and IPluginBase resolve through
  // IComponent, so identity queries always return the same pointer.
  if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPluginBase::iid) || iidEqual(iid, IComponent::iid))
    found = static_cast<IComponent*>(this);
  else if (iidEqual(iid, IAudioProcessor::iid))
    found = static_cast<IAudioProcessor*>(this);
  else if (iidEqual(iid, IEditController::iid))
    found = static_cast<IEditController*>(this);
  else if (iidEqual(iid, ChannelContext::IInfoListener::iid))
    found = static_cast<ChannelContext::IInfoListener*>(this);
  else if (iidEqual(iid, IProcessContextRequirements::iid))
    found = static_cast<IProcessContextRequirements*>(this);
  else if (iidEqual(iid, IConnectionPoint::iid))
    found = static_cast<IConnectionPoint*>(this);
  if (!found)
  {
    *obj = nullptr;
    return kNoInterface;
  }
  // Each successful query hands out a new reference that the caller must release.
  addRef();
  *obj = found;
  return kResultOk;
}

uint32 PLUGIN_API IPlugVST3::addRef()
{
  return ++mRefCount;
}

uint32 PLUGIN_API IPlugVST3::release()
{
  // The timers are stopped at zero, before delete, so no timer callback can reach a half-destroyed
  // object.
  const uint32 left = --mRefCount;
  if (left == 0)
  {
    // The timers must be gone before any destructor runs, derived ones included.
    StopIdleTimer();
    StopHostLoopTimer();
    delete this;
  }
  return left;
}

// IPluginBase

tresult PLUGIN_API IPlugVST3::initialize(FUnknown* context)
{
  {
    std::lock_guard<std::recursive_mutex> lock(mUILock);
    // A second initialize is refused while a context is held; terminate clears it.
    if (mHostContext)
      return kResultFalse;
    // A null context is accepted. The host loop timer then never starts, because
    // StartHostLoopTimer returns at once.
    if (context)
    {
      context->addRef();
      mHostContext = context;
    }
  }
  // The timers start outside mUILock; only the context swap needs it.
  StartIdleTimer();
  StartHostLoopTimer(context);
  return kResultOk;
}

tresult PLUGIN_API IPlugVST3::terminate()
{
  // The timers stop before the references are released, so neither the idle tick nor the host loop
  // callback can use the handler while it goes.
  StopIdleTimer();
  StopHostLoopTimer();
  std::lock_guard<std::recursive_mutex> lock(mUILock);
  if (mComponentHandler)
  {
    mComponentHandler->release();
    mComponentHandler = nullptr;
  }
  if (mHostContext)
  {
    mHostContext->release();
    mHostContext = nullptr;
  }
  return kResultOk;
}

// IComponent

tresult PLUGIN_API IPlugVST3::getControllerClassId(TUID classId)
{
  // Processor and controller are this one object: there is no separate controller class.
  (void)classId;
  return kResultFalse;
}

tresult PLUGIN_API IPlugVST3::setIoMode(IoMode mode)
{
  (void)mode;
  return kNotImplemented;
}

int32 PLUGIN_API IPlugVST3::getBusCount(MediaType type, BusDirection dir)
{
  if (type != kAudio)
    return 0;
  // There is one bus in a direction when any config has channels on that side, and none otherwise.
  for (const auto& io : mIOConfigs)
    if ((dir == kInput ? io.nIn : io.nOut) > 0)
      return 1;
  return 0;
}

tresult PLUGIN_API IPlugVST3::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus)
{
  // Only bus 0 exists, and only when getBusCount says there is one for that direction.
  if (type != kAudio || index != 0 || index >= getBusCount(type, dir))
    return kInvalidArgument;
  std::memset(&bus, 0, sizeof(bus));
  bus.mediaType = kAudio;
  bus.direction = dir;
  // The channel count follows the current arrangement, so it changes after setBusArrangements.
  bus.channelCount = SpeakerArr::getChannelCount(dir == kInput ? mInputArr : mOutputArr);
  Utf8ToUtf16(dir == kInput ? "Input" : "Output", bus.name, 128);
  bus.busType = kMain;
  bus.flags = BusInfo::kDefaultActive;
  return kResultOk;
}

tresult PLUGIN_API IPlugVST3::getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo)
{
  (void)inInfo;
  (void)outInfo;
  return kNotImplemented;
}

tresult PLUGIN_API IPlugVST3::activateBus(MediaType type, BusDirection dir, int32 index, TBool state)
{
  if (type != kAudio || index != 0 || index >= getBusCount(type, dir))
    return kInvalidArgument;
  std::lock_guard<std::recursive_mutex> lock(mUILock);
  // Waits for a running process call to finish. If that takes longer than kReconfigureWait, the
  // change is refused and the bus state stays as it was.
  ReconfigureScope scope(*this);
  if (!scope.Clear())
    return kResultFalse;
  (dir == kInput ? mInputBusActive : mOutputBusActive) = state != 0;
  return kResultOk;
}

tresult PLUGIN_API IPlugVST3::setActive(TBool state)
{
  std::lock_guard<std::recursive_mutex> lock(mUILock);
  if (state)
  {
    ReconfigureScope scope(*this);
    if (!scope.Clear())
      return kResultFalse;
    // An inactive bus counts as zero channels for the plug-in.
    mInConnected = mInputBusActive ? SpeakerArr::getChannelCount(mInputArr) : 0;
    mOutConnected = mOutputBusActive ? SpeakerArr::getChannelCount(mOutputArr) : 0;
    // Buffers are rebuilt and the plug-in reset on every activation. Deactivation takes no scope
    // and only clears mActive.
    PrepareBuffers();
    OnReset();
  }
  mActive = state != 0;
  return kResultOk;
}

tresult PLUGIN_API IPlugVST3::setState(IBStream* state)
{
  if (!state)
    return kInvalidArgument;
  std::lock_guard<std::recursive_mutex> lock(mUILock);
  IByteChunk chunk;
  // The stream is read in 16 KiB pieces until it returns no bytes or a result other than
  // kResultOk. The bytes of that last read are still kept.
  char buffer[16384];
  for (;;)
  {
    int32 got = 0;
    const tresult r = state->read(buffer, static_cast<int32>(sizeof(buffer)), &got);
    // A count larger than the buffer the host was given is treated as the end of the stream, not
    // copied.
    if (got <= 0 || got > static_cast<int32>(sizeof(buffer)))
      break;
    // Passing the 64 MiB cap refuses the whole state before it is parsed.
    if (chunk.Size() + static_cast<int64_t>(got) > kMaxStateBytes)
      return kResultFalse;
    chunk.PutBytes(buffer, got);
    if (r != kResultOk)
      break;
  }
  int pos = -1;
  try
  {
    // An exception from the plug-in's parser counts as a refused chunk, with pos left at -1.
    pos = UnserializeState(chunk, 0);
  }
  catch (...)
  {
  }
  // A refused chunk changed nothing, so what the host has not heard of yet is still news.
  if (pos < 0)
    return kResultFalse;
  // Whatever the restore applied came from the host: it is no change to report back.
  try
  {
    OnStateRestoredByHost();
  }
  catch (...)
  {
  }
  // Cleared after the restore, so the host is not told that its own state made the plug-in dirty.
  mStateChangePending.store(false, std::memory_order_release);
  // getState appends the host bypass after the plug-in's chunk; older chunks lack it (off).
  int32_t bypass = 0;
  // Example: a chunk that ends right after the plug-in's data fails the Get, so bypass stays off.
  // A stored value of 7 is also read as off.
  if (chunk.Get(&bypass, pos) < 0 || (bypass != 0 && bypass != 1))
    bypass = 0;
  mBypassed.store(bypass == 1, std::memory_order_relaxed);
  return kResultOk;
}

tresult PLUGIN_API IPlugVST3::getState(IBStream* state)
{
  if (!state)
    return kInvalidArgument;
  std::lock_guard<std::recursive_mutex> lock(mUILock);
  IByteChunk chunk;
  try
  {
    if (!SerializeState(chunk))
      return kResultFalse;
  }
  catch (...)
  {
    return kResultFalse;
  }
  // Appended after the plug-in's own bytes, where setState looks for it.
  const int32_t bypass = GetBypassed() ? 1 : 0;
  if (chunk.Put(&bypass) <= 0)
    return kResultFalse;
  int32 done = 0;
  // A stream may take fewer bytes than offered, so writing continues from the count it reports. A
  // zero-byte write fails instead of looping forever.
  while (done < chunk.Size())
  {
    int32 written = 0;
    const tresult r = state->write(chunk.GetData() + done, chunk.Size() - done, &written);
    if (r != kResultOk || written <= 0)
      return kResultFalse;
    done += written;
  }
  return kResultOk;
}

// IAudioProcessor

int IPlugVST3::ChannelsOf(SpeakerArrangement arr) const
{
  // Anything but mono or stereo gives -1, which setBusArrangements refuses.
  if (arr == SpeakerArr::kMono)
    return 1;
  if (arr == SpeakerArr::kStereo)
    return 2;
  return -1;
}

bool IPlugVST3::ArrangementAllowed(int nIn, int nOut) const
{
  for (const auto& io : mIOConfigs)
    if (io.nIn == nIn && io.nOut == nOut)
      return true;
  return false;
}

tresult PLUGIN_API IPlugVST3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                 SpeakerArrangement* outputs, int32 numOuts)
{
  // Exactly one bus in each direction is accepted, and never while active.
  if (numIns != 1 || numOuts != 1 || !inputs || !outputs)
    return kResultFalse;
  std::lock_guard<std::recursive_mutex> lock(mUILock);
  if (mActive)
    return kResultFalse;
  const int nIn = ChannelsOf(inputs[0]);
  const int nOut = ChannelsOf(outputs[0]);
  // Example: with configs 1-1 and 2-2, stereo in with mono out gives nIn 2 and nOut 1. No config
  // matches, so the host keeps the current layout.
  if (nIn < 0 || nOut < 0 || !ArrangementAllowed(nIn, nOut))
    return kResultFalse;
  ReconfigureScope scope(*this);
  if (!scope.Clear())
    return kResultFalse;
  mInputArr = inputs[0];
  mOutputArr = outputs[0];
  mInConnected = nIn;
  mOutConnected = nOut;
  return kResultTrue;
}

tresult PLUGIN_API IPlugVST3::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
  if (index != 0 || index >= getBusCount(kAudio, dir))
    return kInvalidArgument;
  arr = dir == kInput ? mInputArr : mOutputArr;
  return kResultOk;
}

tresult PLUGIN_API IPlugVST3::canProcessSampleSize(int32 symbolicSampleSize)
{
  return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API IPlugVST3::getLatencySamples()
{
  // A negative latency is reported as 0, never as a huge unsigned value.
  return static_cast<uint32>(std::max(0, mLatency));
}

tresult PLUGIN_API IPlugVST3::setupProcessing(ProcessSetup& setup)
{
  if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
    return kResultFalse;
  if (!(setup.sampleRate > 0.) || !std::isfinite(setup.sampleRate) || setup.maxSamplesPerBlock < 1)
    return kResultFalse;
  // Scratch is sized to the block; hosts that send more get it in pieces.
  const int blockSize = std::min(setup.maxSamplesPerBlock, 1 << 16);
  const bool realtime = setup.processMode != kOffline;
  std::lock_guard<std::recursive_mutex> lock(mUILock);
  if (mActive || mProcessing)
  {
    // A set-up takes effect at activation, and the rules allow a new one only while inactive:
    // an active instance can only confirm the one it runs with.
    const bool inForce = setup.sampleRate == mSampleRate && blockSize == mBlockSize &&
                         setup.symbolicSampleSize == mSampleSize && realtime == mRealtime;
    return inForce ? kResultOk : kResultFalse;
  }
  ReconfigureScope scope(*this);
  if (!scope.Clear())
    return kResultFalse;
  mSampleRate = setup.sampleRate;
  mBlockSize = blockSize;
  mSampleSize = setup.symbolicSampleSize;
  mRealtime = realtime;
  PrepareBuffers();
  return kResultOk;
}

IPlugVST3::ReconfigureScope::ReconfigureScope(IPlugVST3& plug) : mPlug(plug)
{
  std::atomic<uint32_t>& gate = mPlug.mAudioGate;
  // Adding a step makes the gate non-zero, so process's compare-exchange from 0 fails while any
  // scope lives. The loop then waits for a call already inside to clear kAudioClaimed. Nested
  // scopes add their steps.
  gate.fetch_add(kReconfigureStep, std::memory_order_acq_rel);
  const auto deadline = std::chrono::steady_clock::now() + kReconfigureWait;
  for (int tries = 0; gate.load(std::memory_order_acquire) & kAudioClaimed; ++tries)
  {
    if (std::chrono::steady_clock::now() > deadline)
    {
      // A timed-out scope still subtracts its step in the destructor, which keeps the gate count
      // balanced.
      mClear = false;
      return;
    }
    // A block is a few milliseconds at most: spin briefly, then sleep in small steps.
    if (tries < 64)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

IPlugVST3::ReconfigureScope::~ReconfigureScope()
{
  // The gate returns to 0 once the last scope is gone, and process can claim it again.
  mPlug.mAudioGate.fetch_sub(kReconfigureStep, std::memory_order_release);
}

tresult PLUGIN_API IPlugVST3::setProcessing(TBool state)
{
  // Only recorded here; setupProcessing checks it to refuse changes.
  mProcessing = state != 0;
  return kResultOk;
}

void IPlugVST3::PrepareBuffers()
{
  // Scratch has as many channels as the widest config (at least 1) and as many frames as the block
  // (at least 1). Example: configs 1-1 and 2-2 with 512 frames give two 512-sample vectors per
  // side.
  int maxChans = 1;
  for (const auto& io : mIOConfigs)
    maxChans = std::max({maxChans, io.nIn, io.nOut});
  const size_t frames = static_cast<size_t>(std::max(1, mBlockSize));
  mInScratch.assign(static_cast<size_t>(maxChans), std::vector<sample>(frames, 0.));
  mOutScratch.assign(static_cast<size_t>(maxChans), std::vector<sample>(frames, 0.));
  mInPtrs.assign(static_cast<size_t>(maxChans), nullptr);
  mOutPtrs.assign(static_cast<size_t>(maxChans), nullptr);
}

void IPlugVST3::ApplyParameterChanges(IParameterChanges* changes)
{
  if (!changes)
    return;
  const int32 count = changes->getParameterCount();
  for (int32 i = 0; i < count; ++i)
  {
    IParamValueQueue* queue = changes->getParameterData(i);
    if (!queue)
      continue;
    const int32 points = queue->getPointCount();
    int32 offset = 0;
    ParamValue value = 0.;
    // Only the last point of each queue is applied, with that point's sample offset. Points at 0,
    // 128 and 400 leave the value of the 400 point and report offset 400.
    if (points <= 0 || queue->getPoint(points - 1, offset, value) != kResultTrue)
      continue;
    const ParamID id = queue->getParameterId();
    if (id == kBypassParamID)
    {
      // A non-finite bypass value is ignored and the flag keeps its state.
      if (std::isfinite(value))
        mBypassed.store(value >= 0.5, std::memory_order_relaxed);
    }
    else if (IParam* param = GetParam(static_cast<int>(id)))
    {
      param->SetNormalized(value);
      OnParamChange(static_cast<int>(id), kHost, offset);
      mParamChangesFromProcessor.Push(static_cast<int>(id)); // dropped when full: the value is set anyway
    }
  }
}

namespace
{

// Whether n samples from a share memory with n samples from any of the outputs.
bool OverlapsOutputs(const double* a, double* const* outputs, int nOut, int offset, int n)
{
  // Compared as integers over half-open ranges. Example: input [p, p+64) and output [p+32, p+96)
  // overlap, while [p+64, ...) would not.
  const auto begin = reinterpret_cast<std::uintptr_t>(a);
  const auto end = reinterpret_cast<std::uintptr_t>(a + n);
  for (int c = 0; c < nOut; ++c)
  {
    const auto outBegin = reinterpret_cast<std::uintptr_t>(outputs[c] + offset);
    const auto outEnd = reinterpret_cast<std::uintptr_t>(outputs[c] + offset + n);
    if (begin < outEnd && outBegin < end)
      return true;
  }
  return false;
}

} // namespace

template <class T>
void IPlugVST3::ProcessAudio(ProcessData& data, int nIn, int nOut)
{
  // In AudioBusBuffers the 32-bit and 64-bit channel pointers share storage, so the 32-bit member
  // serves both sample sizes once cast to T.
  T** in = nIn > 0 ? reinterpret_cast<T**>(data.inputs[0].channelBuffers32) : nullptr;
  T** out = nOut > 0 ? reinterpret_cast<T**>(data.outputs[0].channelBuffers32) : nullptr;
  constexpr bool kDouble = std::is_same_v<T, double>;

  for (int done = 0; done < data.numSamples;)
  {
    // Pieces are at most one prepared block long. The max with 1 keeps the loop moving if the
    // block size is not positive.
    const int n = std::min(data.numSamples - done, std::max(1, mBlockSize));
    for (int c = 0; c < nIn; ++c)
    {
      // 32-bit input is converted into scratch. 64-bit input is read where it lies unless it
      // shares memory with an output.
      sample* scratch = mInScratch[static_cast<size_t>(c)].data();
      const T* src = in[c] + done;
      if constexpr (kDouble)
      {
        // The callback never sees an input alias an output: host inputs that share memory
        // with an output (processing in place) are copied, the others are read where they lie.
        if (OverlapsOutputs(src, out, nOut, done, n))
          std::memcpy(scratch, src, sizeof(sample) * static_cast<size_t>(n));
        else
          scratch = const_cast<sample*>(src);
      }
      else
        kernels::Convert(src, scratch, n);
      mInPtrs[static_cast<size_t>(c)] = scratch;
    }
    for (int c = 0; c < nOut; ++c)
    {
      // 64-bit output is written straight into the host's buffers. 32-bit output goes to scratch
      // and is converted after the callback.
      if constexpr (kDouble)
        mOutPtrs[static_cast<size_t>(c)] = out[c] + done;
      else
        mOutPtrs[static_cast<size_t>(c)] = mOutScratch[static_cast<size_t>(c)].data();
    }

    // The connected counts follow the channels actually usable in this call, not the declared
    // layout.
    mInConnected = nIn;
    mOutConnected = nOut;
    // Bypass is read per piece, so a change made mid-block takes effect at the next piece.
    if (GetBypassed())
      PassThroughBuffers(mInPtrs.data(), nIn, mOutPtrs.data(), nOut, n);
    else
      ProcessBlock(mInPtrs.data(), mOutPtrs.data(), n);

    if constexpr (!kDouble)
      for (int c = 0; c < nOut; ++c)
        kernels::Convert(mOutScratch[static_cast<size_t>(c)].data(), out[c] + done, n);
    done += n;
  }
}

tresult PLUGIN_API IPlugVST3::process(ProcessData& data)
{
  // Parameters are applied before the gate is tried, even on a parameter-only call or while a
  // reconfiguration holds the gate.
  ApplyParameterChanges(data.inputParameterChanges);

  if (data.numSamples <= 0)
    return kResultOk; // a parameter-only call
  if (data.symbolicSampleSize != kSample32 && data.symbolicSampleSize != kSample64)
    return kInvalidArgument;
  const bool is64 = data.symbolicSampleSize == kSample64;

  // Count only channels that exist on both sides of the contract: the bus layout and
  // the buffers the host actually passed.
  auto usable = [is64](AudioBusBuffers* buses, int32 numBuses, bool active, int layoutChans) {
    // Counting stops at the first null channel. Example: 2 channels, a layout of 2, and a null
    // second pointer give 1.
    if (!buses || numBuses < 1 || !active)
      return 0;
    AudioBusBuffers& bus = buses[0];
    void** chans = is64 ? reinterpret_cast<void**>(bus.channelBuffers64)
                        : reinterpret_cast<void**>(bus.channelBuffers32);
    if (!chans)
      return 0;
    const int n = std::min<int>(bus.numChannels, layoutChans);
    int ok = 0;
    while (ok < n && chans[ok])
      ++ok;
    return ok;
  };
  uint32_t idle = 0;
  // The claim succeeds only when the gate is 0, meaning no reconfiguration scope is open.
  if (!mAudioGate.compare_exchange_strong(idle, kAudioClaimed, std::memory_order_acquire, std::memory_order_relaxed))
  {
    // The host is reconfiguring: silence rather than a wait, or audio without its processing.
    FinishOutputs(data, 0, is64);
    return kResultOk;
  }
  // Scratch is sized to the widest config, which caps the channels the callback can be given.
  const int maxChans = static_cast<int>(mInScratch.size());
  const int nIn = std::min(maxChans, usable(data.inputs, data.numInputs, mInputBusActive,
                                            SpeakerArr::getChannelCount(mInputArr)));
  const int nOut = std::min(maxChans, usable(data.outputs, data.numOutputs, mOutputBusActive,
                                             SpeakerArr::getChannelCount(mOutputArr)));

  if (is64)
    ProcessAudio<double>(data, nIn, nOut);
  else
    ProcessAudio<float>(data, nIn, nOut);
  // Releasing the claim lets a waiting ReconfigureScope go ahead. FinishOutputs below only touches
  // host buffers.
  mAudioGate.fetch_and(~kAudioClaimed, std::memory_order_release);

  // Extra host channels we were not given a layout for get silence.
  FinishOutputs(data, nOut, is64);
  return kResultOk;
}

void IPlugVST3::FinishOutputs(ProcessData& data, int nOut, bool is64)
{
  if (data.outputs && data.numOutputs >= 1)
  {
    AudioBusBuffers& bus = data.outputs[0];
    // The silence flags are rebuilt from the samples each call, not trusted from the host.
    bus.silenceFlags = 0;
    // Only 64 channels fit in the 64-bit flag word.
    for (int32 c = 0; c < bus.numChannels && c < 64; ++c)
    {
      bool silent = true;
      if (is64)
      {
        double* ch = bus.channelBuffers64 ? bus.channelBuffers64[c] : nullptr;
        if (!ch)
          continue;
        // Channels beyond what the plug-in wrote are zeroed first, so they are flagged as silent.
        if (c >= nOut)
          std::fill(ch, ch + data.numSamples, 0.);
        // The scan stops at the first non-zero sample. A null channel pointer is skipped and never
        // flagged.
        for (int32 s = 0; s < data.numSamples && silent; ++s)
          silent = ch[s] == 0.;
      }
      else
      {
        float* ch = bus.channelBuffers32 ? bus.channelBuffers32[c] : nullptr;
        if (!ch)
          continue;
        if (c >= nOut)
          std::fill(ch, ch + data.numSamples, 0.f);
        for (int32 s = 0; s < data.numSamples && silent; ++s)
          silent = ch[s] == 0.f;
      }
      if (silent)
        bus.silenceFlags |= uint64(1) << c;
    }
  }
}

uint32 PLUGIN_API IPlugVST3::getTailSamples()
{
  return kNoTail;
}

// IEditController

tresult PLUGIN_API IPlugVST3::setComponentState(IBStream* state)
{
  // The component state was already applied by setState: this object is both halves.
  (void)state;
  return kResultOk;
}

int32 PLUGIN_API IPlugVST3::getParameterCount()
{
  // The extra parameter is the host bypass, at the last index.
  return NParams() + 1;
}

tresult PLUGIN_API IPlugVST3::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
  // Indices 0 to NParams inclusive are valid, and NParams is the bypass.
  if (paramIndex < 0 || paramIndex > NParams())
    return kInvalidArgument;
  std::memset(&info, 0, sizeof(info));
  info.unitId = kRootUnitId;
  if (paramIndex == NParams())
  {
    info.id = kBypassParamID;
    Utf8ToUtf16("Bypass", info.title, 128);
    Utf8ToUtf16("Bypass", info.shortTitle, 128);
    info.stepCount = 1;
    info.defaultNormalizedValue = 0.;
    // kIsBypass marks this as the host's bypass switch; process reads it through
    // ApplyParameterChanges.
    info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass;
    return kResultOk;
  }
  const IParam* param = GetParam(paramIndex);
  info.id = static_cast<ParamID>(paramIndex);
  Utf8ToUtf16(param->GetName(), info.title, 128);
  Utf8ToUtf16(param->GetName(), info.shortTitle, 128);
  Utf8ToUtf16(param->GetLabel(), info.units, 128);
  info.stepCount = param->GetNumSteps();
  info.defaultNormalizedValue = param->GetDefault(true);
  info.flags = param->GetCanAutomate() ? ParameterInfo::kCanAutomate : 0;
  return kResultOk;
}

tresult PLUGIN_API IPlugVST3::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string)
{
  if (!string)
    return kInvalidArgument;
  if (id == kBypassParamID)
  {
    // The bypass displays as on or off, with 0.5 as the threshold.
    Utf8ToUtf16(valueNormalized >= 0.5 ? "on" : "off", string, 128);
    return kResultOk;
  }
  const IParam* param = GetParam(static_cast<int>(id));
  if (!param)
    return kInvalidArgument;
  WDL_String text;
  param->GetDisplay(valueNormalized, true, text);
  Utf8ToUtf16(text.Get(), string, 128);
  return kResultOk;
}

tresult PLUGIN_API IPlugVST3::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized)
{
  if (!string)
    return kInvalidArgument;
  const std::string text = Utf16ToUtf8(string, 128);
  if (id == kBypassParamID)
  {
    // Only these exact spellings are accepted, compared case-sensitively.
    if (text == "on" || text == "1")
      valueNormalized = 1.;
    else if (text == "off" || text == "0")
      valueNormalized = 0.;
    else
      return kResultFalse;
    return kResultOk;
  }
  const IParam* param = GetParam(static_cast<int>(id));
  if (!param)
    return kInvalidArgument;
  double plain = 0.;
  // Text the parameter cannot parse gives kResultFalse, and valueNormalized is not touched.
  if (!param->StringToValue(text.c_str(), plain))
    return kResultFalse;
  valueNormalized = param->ToNormalized(plain);
  return kResultOk;
}

ParamValue PLUGIN_API IPlugVST3::normalizedParamToPlain(ParamID id, ParamValue valueNormalized)
{
  if (id == kBypassParamID)
    return valueNormalized >= 0.5 ? 1. : 0.;
  const IParam* param = GetParam(static_cast<int>(id));
  // An unknown id returns the value unchanged.
  return param ? param->FromNormalized(valueNormalized) : valueNormalized;
}

ParamValue PLUGIN_API IPlugVST3::plainParamToNormalized(ParamID id, ParamValue plainValue)
{
  if (id == kBypassParamID)
    return plainValue >= 0.5 ? 1. : 0.;
  const IParam* param = GetParam(static_cast<int>(id));
  return param ? param->ToNormalized(plainValue) : plainValue;
}

ParamValue PLUGIN_API IPlugVST3::getParamNormalized(ParamID id)
{
  if (id == kBypassParamID)
    return GetBypassed() ? 1. : 0.;
  const IParam* param = GetParam(static_cast<int>(id));
  return param ? param->GetNormalized() : 0.;
}

tresult PLUGIN_API IPlugVST3::setParamNormalized(ParamID id, ParamValue value)
{
  // Non-finite values are refused before any state is touched.
  if (!std::isfinite(value))
    return kInvalidArgument;
  std::lock_guard<std::recursive_mutex> lock(mUILock);
  if (id == kBypassParamID)
  {
    mBypassed.store(value >= 0.5, std::memory_order_relaxed);
    return kResultOk;
  }
  IParam* param = GetParam(static_cast<int>(id));
  if (!param)
    return kInvalidArgument;
  param->SetNormalized(value);
  // Both the plug-in and the editor are notified directly under mUILock, not through the queue
  // that process uses.
  OnParamChange(static_cast<int>(id), kHost, -1);
  OnParamChangeUI(static_cast<int>(id), kHost);
  SendParameterValueFromDelegate(static_cast<int>(id));
  return kResultOk;
}

tresult PLUGIN_API IPlugVST3::setComponentHandler(IComponentHandler* handler)
{
  std::lock_guard<std::recursive_mutex> lock(mUILock);
  // Setting the same handler again changes no reference count.
  if (handler == mComponentHandler)
    return kResultOk;
  // The new handler gains its reference before the old one loses its own.
  if (handler)
    handler->addRef();
  if (mComponentHandler)
    mComponentHandler->release();
  mComponentHandler = handler;
  return kResultOk;
}

// ChannelContext::IInfoListener

tresult PLUGIN_API IPlugVST3::setChannelContextInfos(IAttributeList* list)
{
  if (!list)
    return kInvalidArgument;
  std::lock_guard<std::recursive_mutex> lock(mUILock);
  // Keys the host does not supply leave the fields at their default values, and the stored context
  // is replaced as a whole.
  HostChannelInfo ctx;
  String128 name{};
  if (list->getString(ChannelContext::kChannelNameKey, name, sizeof(name)) == kResultTrue)
  {
    name[127] = 0; // a host that fills the whole buffer still gives us a terminated name
    ctx.name = Utf16ToUtf8(name, 128);
  }
  int64 value = 0;
  if (list->getInt(ChannelContext::kChannelIndexKey, value) == kResultTrue)
    ctx.index = value;
  if (list->getInt(ChannelContext::kChannelColorKey, value) == kResultTrue)
    ctx.colour = static_cast<uint32_t>(value);
  mChannelContext = std::move(ctx);
  return kResultOk;
}

// IConnectionPoint

tresult PLUGIN_API IPlugVST3::connect(IConnectionPoint* other)
{
  // Accepted without keeping the peer; the connection is never used to send messages.
  return other ? kResultOk : kInvalidArgument;
}

tresult PLUGIN_API IPlugVST3::disconnect(IConnectionPoint* other)
{
  return other ? kResultOk : kInvalidArgument;
}

tresult PLUGIN_API IPlugVST3::notify(IMessage* message)
{
  if (!message)
    return kInvalidArgument;
  const char* id = message->getMessageID();
  if (!id)
    return kInvalidArgument;
  std::lock_guard<std::recursive_mutex> lock(mUILock);
  tresult result = kResultFalse;
  try
  {
    // The editor snapshot message is handled here, and any other id goes to OnHostMessage. A
    // rejected snapshot gives kInvalidArgument, and exceptions give kResultFalse.
    if (std::strcmp(id, kEditorSnapshotMessageID) == 0)
      result = HandleEditorSnapshot(message->getAttributes()) ? kResultOk : kInvalidArgument;
    else
      result = OnHostMessage(id, message->getAttributes()) ? kResultOk : kResultFalse;
  }
  catch (...)
  {
    result = kResultFalse;
  }
  return result;
}

// Saved-state changes to the host

void IPlugVST3::InformHostOfStateChange()
{
  IComponentHandler2* handler2 = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(mUILock);
    try
    {
      CheckForStateChanges();
    }
    catch (...)
    {
    }
    // Without a handler yet the change waits for one; a handler that cannot hear it drops it.
    if (!mComponentHandler || !mStateChangePending.exchange(false, std::memory_order_acq_rel))
      return;
    // A successful query adds a reference to handler2, which is dropped after setDirty.
    if (mComponentHandler->queryInterface(IComponentHandler2::iid, reinterpret_cast<void**>(&handler2)) != kResultOk)
      handler2 = nullptr;
  }
  // The host may do anything from here, releasing us included: no member is touched after it.
  if (handler2)
  {
    handler2->setDirty(true);
    handler2->release();
  }
}

// The host's loop calls this on its UI thread between its own calls into us. It may outlive the
// instance in the host's hands, so the instance disconnects it before it goes.
class IPlugVST3::HostLoopTimer final : public Linux::ITimerHandler
{
public:
  // Holds a plain pointer, not a reference, so the timer keeps the instance alive only for the
  // length of one callback.
  explicit HostLoopTimer(IPlugVST3& plug) : mPlug(&plug) {}
  // Once cleared, later onTimer calls return at once, even if the host still holds the timer.
  void Disconnect() { mPlug.store(nullptr, std::memory_order_release); }

  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
  {
    if (!obj)
      return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, Linux::ITimerHandler::iid))
    {
      addRef();
      *obj = static_cast<Linux::ITimerHandler*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  // The count starts at 1, owned by whoever created the timer. The private destructor means only
  // release can destroy it.
  uint32 PLUGIN_API addRef() override { return ++mRefs; }
  uint32 PLUGIN_API release() override
  {
    const uint32 left = --mRefs;
    if (left == 0)
      delete this;
    return left;
  }

  void PLUGIN_API onTimer() override
  {
    IPlugVST3* plug = mPlug.load(std::memory_order_acquire);
    if (!plug)
      return;
    // Held across the call: the host may release the instance from setDirty.
    plug->addRef();
    plug->InformHostOfStateChange();
    plug->release();
  }

private:
  ~HostLoopTimer() = default;

  std::atomic<IPlugVST3*> mPlug;
  std::atomic<uint32> mRefs{1};
};

void IPlugVST3::StartHostLoopTimer(FUnknown* context)
{
  Linux::IRunLoop* loop = nullptr;
  // A host context without IRunLoop leaves the instance without this timer; a successful query
  // holds a reference on the loop.
  if (!context || context->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&loop)) != kResultOk || !loop)
    return;
  auto* timer = new (std::nothrow) HostLoopTimer(*this);
  if (!timer)
  {
    loop->release();
    return;
  }
  // Registration happens outside mTimerMutex, so the host's loop is never called while the lock is
  // held.
  const bool registered = loop->registerTimer(timer, kHostLoopTimerMs) == kResultOk;
  if (registered)
  {
    std::lock_guard<std::mutex> lock(mTimerMutex);
    // A timer already stored wins, and this one is discarded below.
    if (!mHostLoopTimer)
    {
      mHostRunLoop = std::exchange(loop, nullptr);
      mHostLoopTimer = std::exchange(timer, nullptr);
    }
  }
  // Both pointers are null when they were stored, and ownership then belongs to StopHostLoopTimer.
  if (!timer)
    return;
  // Refused (an open editor's timer is left to tell the host), or one runs already.
  timer->Disconnect();
  if (registered)
    loop->unregisterTimer(timer);
  timer->release();
  loop->release();
}

void IPlugVST3::StopHostLoopTimer()
{
  Linux::IRunLoop* loop = nullptr;
  HostLoopTimer* timer = nullptr;
  {
    std::lock_guard<std::mutex> lock(mTimerMutex);
    // Both pointers are taken under the lock, so when two calls race only one of them unregisters.
    loop = std::exchange(mHostRunLoop, nullptr);
    timer = std::exchange(mHostLoopTimer, nullptr);
  }
  if (!timer)
    return;
  timer->Disconnect();
  // Unregistering before the releases keeps the loop from calling a timer this instance no longer
  // references.
  loop->unregisterTimer(timer);
  loop->release();
  timer->release();
}

} // namespace iplug
