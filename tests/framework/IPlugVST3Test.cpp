/*
 * Drives a TestPlug through its VST3 interfaces the way a host would, and checks the results: bus
 * layouts, setup and activation, 32- and 64-bit processing with parameter changes, parameter info,
 * handler and editor calls, channel context, interface queries, messages, saved state, and the
 * idle timer and lock rules across threads. PlugFixture makes a fresh plug-in for each test and
 * releases it in TearDown. Activate must run before Run, which builds a ProcessData for at most
 * one input and one output bus. The host-side objects come from testhost; the plug-in's own
 * counters and probe are read back after each call.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pluginterfaces/vst/vstspeaker.h"

#include "TestPlug.h"
#include "TestRunLoop.h"
#include "Vst3TestObjects.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using testplug::TestPlug;

namespace
{

// Copies TChar units up to the first zero, so the result can be compared with a u"..." literal;
// the argument must be zero-terminated.
std::u16string U16(const TChar* s)
{
  std::u16string out;
  for (; *s; ++s)
    out += static_cast<char16_t>(*s);
  return out;
}

// Channel buffers of one bus for either sample size.
template <class T>
struct Bus
{
  // Each channel starts as nFrames zeros, and ptrs keeps one pointer per channel into data;
  // resizing a channel can reallocate it and leave its entry in ptrs stale.
  Bus(int nChans, int nFrames) : data(static_cast<size_t>(nChans), std::vector<T>(static_cast<size_t>(nFrames)))
  {
    for (auto& ch : data)
      ptrs.push_back(ch.data());
  }
  // The struct borrows ptrs, so the Bus must outlive the process call; the 32- or 64-bit pointer
  // field is picked at compile time from T, and silenceFlags starts at zero.
  AudioBusBuffers Buffers()
  {
    AudioBusBuffers b{};
    b.numChannels = static_cast<int32>(ptrs.size());
    if constexpr (std::is_same_v<T, float>)
      b.channelBuffers32 = ptrs.data();
    else
      b.channelBuffers64 = ptrs.data();
    return b;
  }
  std::vector<std::vector<T>> data;
  std::vector<T*> ptrs;
};

class PlugFixture : public ::testing::Test
{
protected:
  // Every test gets its own instance; TearDown drops the test's reference.
  void SetUp() override { plug = new TestPlug(); }
  void TearDown() override { plug->release(); }

  // The host order is setup, then activate, then start processing. ASSERT in a void helper only
  // leaves the helper, so the test carries on after a failure here.
  void Activate(int32 sampleSize, int32 maxBlock = 256, double rate = 48000.)
  {
    ProcessSetup setup{kRealtime, sampleSize, maxBlock, rate};
    ASSERT_EQ(plug->setupProcessing(setup), kResultOk);
    ASSERT_EQ(plug->setActive(true), kResultOk);
    ASSERT_EQ(plug->setProcessing(true), kResultOk);
  }

  template <class T>
  tresult Run(Bus<T>* in, Bus<T>* out, int nFrames, IParameterChanges* changes = nullptr)
  {
    // A missing bus becomes a zeroed struct with a zero count and a null pointer, as a host with
    // no bus would pass.
    AudioBusBuffers inBuf = in ? in->Buffers() : AudioBusBuffers{};
    AudioBusBuffers outBuf = out ? out->Buffers() : AudioBusBuffers{};
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = std::is_same_v<T, float> ? kSample32 : kSample64;
    data.numSamples = nFrames;
    data.numInputs = in ? 1 : 0;
    data.numOutputs = out ? 1 : 0;
    data.inputs = in ? &inBuf : nullptr;
    data.outputs = out ? &outBuf : nullptr;
    data.inputParameterChanges = changes;
    const tresult r = plug->process(data);
    // The plug-in writes silence flags into outBuf, a local copy, so they have to be read back
    // before it goes out of scope.
    lastSilence = outBuf.silenceFlags;
    return r;
  }

  TestPlug* plug = nullptr;
  uint64 lastSilence = 0;
};

TEST_F(PlugFixture, BusArrangementsFollowTheChannelIOString)
{
  EXPECT_EQ(plug->getBusCount(kAudio, kInput), 1);
  EXPECT_EQ(plug->getBusCount(kAudio, kOutput), 1);
  EXPECT_EQ(plug->getBusCount(kEvent, kInput), 0);
  SpeakerArrangement arr = 0;
  ASSERT_EQ(plug->getBusArrangement(kOutput, 0, arr), kResultOk);
  EXPECT_EQ(arr, SpeakerArr::kStereo); // the widest layout by default
  EXPECT_EQ(plug->getBusArrangement(kOutput, 1, arr), kInvalidArgument);

  SpeakerArrangement mono = SpeakerArr::kMono, stereo = SpeakerArr::kStereo, surround = SpeakerArr::k51;
  // Mono in and mono out is a declared layout, so it is accepted and the input bus then reports
  // one channel.
  EXPECT_EQ(plug->setBusArrangements(&mono, 1, &mono, 1), kResultTrue);
  BusInfo info{};
  ASSERT_EQ(plug->getBusInfo(kAudio, kInput, 0, info), kResultOk);
  EXPECT_EQ(info.channelCount, 1);
  EXPECT_EQ(info.busType, kMain);
  EXPECT_EQ(U16(info.name), u"Input");

  // Layouts the plug-in does not declare are refused and leave the current one.
  EXPECT_EQ(plug->setBusArrangements(&mono, 1, &stereo, 1), kResultFalse);
  // 5.1 on both sides is not declared either.
  EXPECT_EQ(plug->setBusArrangements(&surround, 1, &surround, 1), kResultFalse);
  SpeakerArrangement two[2] = {stereo, stereo};
  // Two buses per side are refused, because the plug-in has one of each.
  EXPECT_EQ(plug->setBusArrangements(two, 2, two, 2), kResultFalse);
  // Zero output buses are refused.
  EXPECT_EQ(plug->setBusArrangements(&stereo, 1, &stereo, 0), kResultFalse);
  // After all those refusals the input is still the mono layout from the first call.
  ASSERT_EQ(plug->getBusArrangement(kInput, 0, arr), kResultOk);
  EXPECT_EQ(arr, SpeakerArr::kMono);

  EXPECT_EQ(plug->setBusArrangements(&stereo, 1, &stereo, 1), kResultTrue);
  // Not while active.
  ASSERT_EQ(plug->setActive(true), kResultOk);
  EXPECT_EQ(plug->setBusArrangements(&mono, 1, &mono, 1), kResultFalse);
  ASSERT_EQ(plug->setActive(false), kResultOk);
  // Once it is inactive again, the same change is accepted.
  EXPECT_EQ(plug->setBusArrangements(&mono, 1, &mono, 1), kResultTrue);
}

TEST_F(PlugFixture, SetupAndActivationReachOnReset)
{
  EXPECT_EQ(plug->canProcessSampleSize(kSample32), kResultTrue);
  EXPECT_EQ(plug->canProcessSampleSize(kSample64), kResultTrue);
  // 7 is neither kSample32 nor kSample64.
  EXPECT_EQ(plug->canProcessSampleSize(7), kResultFalse);
  EXPECT_EQ(plug->getLatencySamples(), 0u);
  EXPECT_EQ(plug->getTailSamples(), kNoTail);

  // A zero maximum block size is refused, and so is a NaN sample rate below.
  ProcessSetup bad{kRealtime, kSample32, 0, 48000.};
  EXPECT_EQ(plug->setupProcessing(bad), kResultFalse);
  bad = {kRealtime, kSample32, 128, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(plug->setupProcessing(bad), kResultFalse);

  // An odd block size and rate make it clear that the reset saw these exact values, once.
  Activate(kSample64, 333, 96000.);
  EXPECT_EQ(plug->resets, 1);
  EXPECT_EQ(plug->resetRate, 96000.);
  EXPECT_EQ(plug->resetBlock, 333);
  // Setup may not change while processing.
  ProcessSetup again{kRealtime, kSample32, 64, 44100.};
  EXPECT_EQ(plug->setupProcessing(again), kResultFalse);
  // Stopping runs in the reverse order of Activate.
  plug->setProcessing(false);
  plug->setActive(false);
}

TEST_F(PlugFixture, Process32And64BitWithParameterChangesFirst)
{
  // Each pass deactivates at the end, because setup is refused while processing, and the next pass
  // calls setupProcessing again.
  for (int32 size : {kSample32, kSample64})
  {
    Activate(size, 256);
    testhost::ParameterChanges changes;
    changes.Add(testplug::kGain, 100, 0.5); // gain 2, applied before the block
    const int n = 700;                       // more than the block size: processed in pieces
    // A generic lambda, so the same check runs on Bus<float> and Bus<double>. Inputs are multiples
    // of 1/32 near zero, so they and their doubles are exact in both types and ASSERT_EQ can
    // compare them. For example, s = 0, c = 1 gives -18/32 + 1 = 0.4375, which should come out as
    // 0.875.
    auto check = [&](auto& in, auto& out) {
      for (int c = 0; c < 2; ++c)
        for (int s = 0; s < n; ++s)
          in.data[static_cast<size_t>(c)][static_cast<size_t>(s)] = static_cast<float>((s % 37) - 18) / 32.f + c;
      // One set of changes covers all 700 frames, and its value must already hold on frame 0.
      ASSERT_EQ(Run(&in, &out, n, &changes), kResultOk);
      for (int c = 0; c < 2; ++c)
        for (int s = 0; s < n; ++s)
          ASSERT_EQ(out.data[static_cast<size_t>(c)][static_cast<size_t>(s)],
                    2 * ((static_cast<float>((s % 37) - 18) / 32.f) + c))
            << "channel " << c << " frame " << s;
    };
    if (size == kSample32)
    {
      Bus<float> in(2, n), out(2, n);
      check(in, out);
    }
    else
    {
      Bus<double> in(2, n), out(2, n);
      check(in, out);
    }
    EXPECT_DOUBLE_EQ(plug->GetParam(testplug::kGain)->Value(), 2.);
    EXPECT_EQ(plug->lastChanged, testplug::kGain);
    EXPECT_EQ(plug->lastSource, iplug::kHost);
    // The last piece the plug-in saw is no longer than the 256-frame maximum from Activate.
    EXPECT_LE(plug->lastFrames, 256);
    EXPECT_EQ(plug->lastIn, 2);
    EXPECT_EQ(plug->lastOut, 2);
    plug->setProcessing(false);
    plug->setActive(false);
  }
}

TEST_F(PlugFixture, InPlaceBuffersReadTheInputBeforeWriting)
{
  // The gain is set straight on the parameter, with no host change queue.
  Activate(kSample64, 64);
  plug->GetParam(testplug::kGain)->Set(3.);
  Bus<double> io(2, 64);
  for (int s = 0; s < 64; ++s)
    io.data[0][static_cast<size_t>(s)] = io.data[1][static_cast<size_t>(s)] = s;
  // The same buffers are both input and output. 3 * s only comes out if each sample is read before
  // it is overwritten.
  ASSERT_EQ(Run(&io, &io, 64), kResultOk);
  for (int s = 0; s < 64; ++s)
    EXPECT_EQ(io.data[0][static_cast<size_t>(s)], 3. * s);
}

TEST_F(PlugFixture, MonoLayoutAndMissingBuses)
{
  SpeakerArrangement mono = SpeakerArr::kMono;
  ASSERT_EQ(plug->setBusArrangements(&mono, 1, &mono, 1), kResultTrue);
  Activate(kSample32, 128);
  // Gain 0.5 on an input of 0.25 gives 0.125.
  plug->GetParam(testplug::kGain)->Set(0.5);
  Bus<float> in(1, 100), out(1, 100);
  in.data[0].assign(100, 0.25f);
  ASSERT_EQ(Run(&in, &out, 100), kResultOk);
  EXPECT_EQ(plug->lastIn, 1);
  EXPECT_EQ(plug->lastOut, 1);
  EXPECT_EQ(out.data[0][99], 0.125f);

  // A host that hands more channels than the layout: only the layout's are used, the rest is silenced.
  Bus<float> in3(3, 16), out3(3, 16);
  for (auto& ch : in3.data)
    ch.assign(16, 1.f);
  // The extra output channel is filled with 9 first, so a zero afterwards shows it was written.
  out3.data[2].assign(16, 9.f);
  ASSERT_EQ(Run(&in3, &out3, 16), kResultOk);
  EXPECT_EQ(plug->lastIn, 1);
  // Only channel 0 is processed: 1.0 * 0.5.
  EXPECT_EQ(out3.data[0][0], 0.5f);
  EXPECT_EQ(out3.data[2][5], 0.f);

  // No input bus at all.
  ASSERT_EQ(Run<float>(nullptr, &out, 100), kResultOk);
  EXPECT_EQ(plug->lastIn, 0);
  // This channel held 0.125 from the first run, so a zero shows the output was written as silence.
  EXPECT_EQ(out.data[0][0], 0.f);

  // A null channel pointer counts as no channel.
  in.ptrs[0] = nullptr;
  ASSERT_EQ(Run(&in, &out, 100), kResultOk);
  EXPECT_EQ(plug->lastIn, 0);
}

TEST_F(PlugFixture, ZeroFrameAndParameterOnlyCalls)
{
  Activate(kSample32);
  testhost::ParameterChanges changes;
  // With no buses and zero frames the change is still applied: normalized 0.75 maps to gain 3, and
  // no audio block runs.
  changes.Add(testplug::kGain, 0, 0.75);
  ASSERT_EQ(Run<float>(nullptr, nullptr, 0, &changes), kResultOk);
  EXPECT_DOUBLE_EQ(plug->GetParam(testplug::kGain)->Value(), 3.);
  EXPECT_EQ(plug->blocks, 0);

  Bus<float> in(2, 8), out(2, 8);
  testhost::ParameterChanges more;
  more.Add(testplug::kGain, 0, 0.25);
  // Buses present but zero frames behaves the same: 0.25 maps to gain 1.
  ASSERT_EQ(Run(&in, &out, 0, &more), kResultOk);
  EXPECT_DOUBLE_EQ(plug->GetParam(testplug::kGain)->Value(), 1.);
  EXPECT_EQ(plug->blocks, 0);

  // Unknown ids, empty queues and non-finite values are ignored.
  testhost::ParameterChanges odd;
  odd.Add(12345, 0, 1.);
  int32 index;
  // This adds a queue with no points.
  odd.addParameterData(testplug::kGain, index);
  odd.Add(iplug::IPlugVST3::kBypassParamID, 0, std::numeric_limits<double>::quiet_NaN());
  ASSERT_EQ(Run(&in, &out, 8, &odd), kResultOk);
  // The gain keeps the 1 set above, and the NaN did not turn bypass on.
  EXPECT_DOUBLE_EQ(plug->GetParam(testplug::kGain)->Value(), 1.);
  EXPECT_FALSE(plug->GetBypassed());
}

TEST_F(PlugFixture, HostBypassPassesAudioThroughAndFlagsSilence)
{
  Activate(kSample32, 64);
  // Gain 2 is set, but bypass must hand the input through unscaled.
  plug->GetParam(testplug::kGain)->Set(2.);
  Bus<float> in(2, 64), out(2, 64);
  for (auto& ch : in.data)
    for (size_t s = 0; s < ch.size(); ++s)
      ch[s] = static_cast<float>(s) / 64.f;
  testhost::ParameterChanges on;
  on.Add(iplug::IPlugVST3::kBypassParamID, 0, 1.);
  ASSERT_EQ(Run(&in, &out, 64, &on), kResultOk);
  EXPECT_TRUE(plug->GetBypassed());
  EXPECT_EQ(plug->getParamNormalized(iplug::IPlugVST3::kBypassParamID), 1.);
  EXPECT_EQ(out.data[1], in.data[1]);
  // Under bypass, non-silent input gives no silence flags.
  EXPECT_EQ(lastSilence, 0u);

  testhost::ParameterChanges off;
  off.Add(iplug::IPlugVST3::kBypassParamID, 0, 0.);
  // All-zero input except one sample on channel 1.
  for (auto& ch : in.data)
    ch.assign(64, 0.f);
  in.data[1][3] = 0.5f;
  ASSERT_EQ(Run(&in, &out, 64, &off), kResultOk);
  EXPECT_FALSE(plug->GetBypassed());
  EXPECT_EQ(lastSilence, 1u); // channel 0 silent, channel 1 not
  // Bypass is off again, so gain 2 applies: 0.5 becomes 1.
  EXPECT_EQ(out.data[1][3], 1.f);
}

TEST_F(PlugFixture, ParameterInfoAndConversions)
{
  ASSERT_EQ(plug->getParameterCount(), 3);
  ParameterInfo info{};
  ASSERT_EQ(plug->getParameterInfo(0, info), kResultOk);
  EXPECT_EQ(info.id, 0u);
  EXPECT_EQ(U16(info.title), u"Gain");
  EXPECT_EQ(U16(info.units), u"x");
  EXPECT_EQ(info.stepCount, 0);
  // 0.25 normalized is plain gain 1, which matches the conversion checked below.
  EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, 0.25);
  EXPECT_TRUE(info.flags & ParameterInfo::kCanAutomate);

  ASSERT_EQ(plug->getParameterInfo(1, info), kResultOk);
  EXPECT_EQ(U16(info.title), u"Hidden");
  // One step means an on/off parameter.
  EXPECT_EQ(info.stepCount, 1);
  EXPECT_FALSE(info.flags & ParameterInfo::kCanAutomate);

  ASSERT_EQ(plug->getParameterInfo(2, info), kResultOk);
  EXPECT_EQ(info.id, iplug::IPlugVST3::kBypassParamID);
  EXPECT_TRUE(info.flags & ParameterInfo::kIsBypass);
  EXPECT_TRUE(info.flags & ParameterInfo::kCanAutomate);
  // Host bypass is also a two-state, automatable parameter.
  EXPECT_EQ(info.stepCount, 1);

  // Index 3 is one past the three parameters; -1 is refused as well.
  EXPECT_EQ(plug->getParameterInfo(3, info), kInvalidArgument);
  EXPECT_EQ(plug->getParameterInfo(-1, info), kInvalidArgument);

  String128 text{};
  ASSERT_EQ(plug->getParamStringByValue(0, 0.5, text), kResultOk);
  // Normalized 0.5 is shown as gain 2 with two decimals.
  EXPECT_EQ(U16(text), u"2.00");
  ASSERT_EQ(plug->getParamStringByValue(1, 1., text), kResultOk);
  EXPECT_EQ(U16(text), u"on");
  EXPECT_EQ(plug->getParamStringByValue(99, 0., text), kInvalidArgument);

  // Typing "3.0" parses back to normalized 0.75.
  TChar typed[] = {'3', '.', '0', 0};
  ParamValue v = 0.;
  ASSERT_EQ(plug->getParamValueByString(0, typed, v), kResultOk);
  EXPECT_DOUBLE_EQ(v, 0.75);
  TChar junk[] = {'x', 0};
  EXPECT_EQ(plug->getParamValueByString(0, junk, v), kResultFalse);

  EXPECT_DOUBLE_EQ(plug->normalizedParamToPlain(0, 0.5), 2.);
  EXPECT_DOUBLE_EQ(plug->plainParamToNormalized(0, 1.), 0.25);
  // With one step, 0.6 snaps to the plain value 1.
  EXPECT_DOUBLE_EQ(plug->normalizedParamToPlain(1, 0.6), 1.);
}

TEST_F(PlugFixture, HostAndEditorParameterCalls)
{
  testhost::RecordingHandler handler;
  ASSERT_EQ(plug->setComponentHandler(&handler), kResultOk);
  // The handler starts its own count at 1, so 2 means the plug-in took one reference.
  EXPECT_EQ(handler.refs, 2u);

  ASSERT_EQ(plug->setParamNormalized(0, 0.5), kResultOk);
  EXPECT_DOUBLE_EQ(plug->GetParam(0)->Value(), 2.);
  EXPECT_DOUBLE_EQ(plug->getParamNormalized(0), 0.5);
  // NaN is refused and the earlier value of 2 stays.
  EXPECT_EQ(plug->setParamNormalized(0, std::numeric_limits<double>::quiet_NaN()), kInvalidArgument);
  EXPECT_DOUBLE_EQ(plug->GetParam(0)->Value(), 2.);
  EXPECT_EQ(plug->setParamNormalized(77, 0.5), kInvalidArgument);
  EXPECT_TRUE(handler.events.empty()); // host-made changes are not echoed to the host

  // A begin/perform/end sequence from the UI goes to the host in that order.
  plug->BeginInformHostOfParamChangeFromUI(1);
  plug->SendParameterValueFromUI(1, 0.9);
  plug->EndInformHostOfParamChangeFromUI(1);
  EXPECT_EQ(handler.events, (std::vector<std::string>{"begin 1", "perform 1", "end 1"}));
  EXPECT_EQ(handler.lastValue, 1.); // the snapped value
  EXPECT_EQ(plug->lastSource, iplug::kUI);

  // A latency change makes the plug-in ask the host to restart with kLatencyChanged.
  plug->SetLatency(12);
  EXPECT_EQ(plug->getLatencySamples(), 12u);
  EXPECT_EQ(handler.events.back(), "restart " + std::to_string(kLatencyChanged));

  plug->SendParameterValueFromUI(42, 0.5); // no such parameter: nothing happens
  // Four events: begin, perform, end, and the restart.
  EXPECT_EQ(handler.events.size(), 4u);

  ASSERT_EQ(plug->terminate(), kResultOk);
  // terminate drops the plug-in's reference to the handler.
  EXPECT_EQ(handler.refs, 1u);
}

TEST_F(PlugFixture, ChannelContextIsKept)
{
  testhost::AttributeList list;
  const TChar name[] = {'V', 'o', 'x', 0};
  list.setString(ChannelContext::kChannelNameKey, name);
  list.setInt(ChannelContext::kChannelIndexKey, 2);
  // The colour is stored as given in the int attribute and read back unsigned.
  list.setInt(ChannelContext::kChannelColorKey, 0xFF112233);
  ASSERT_EQ(plug->setChannelContextInfos(&list), kResultOk);
  EXPECT_EQ(plug->GetChannelContext().name, "Vox");
  EXPECT_EQ(plug->GetChannelContext().index, 2);
  EXPECT_EQ(plug->GetChannelContext().colour, 0xFF112233u);

  testhost::AttributeList empty; // a later call without a name clears it
  ASSERT_EQ(plug->setChannelContextInfos(&empty), kResultOk);
  EXPECT_EQ(plug->GetChannelContext().name, "");
  EXPECT_EQ(plug->GetChannelContext().colour, 0u);
  // A null list is an invalid argument.
  EXPECT_EQ(plug->setChannelContextInfos(nullptr), kInvalidArgument);
}

TEST_F(PlugFixture, OneObjectAnswersEveryInterface)
{
  void* obj = nullptr;
  // Each successful query adds a reference, which is released straight away so the count stays at
  // the fixture's one.
  ASSERT_EQ(plug->queryInterface(IAudioProcessor::iid, &obj), kResultOk);
  EXPECT_EQ(obj, static_cast<IAudioProcessor*>(plug));
  static_cast<FUnknown*>(static_cast<IAudioProcessor*>(obj))->release();
  ASSERT_EQ(plug->queryInterface(IEditController::iid, &obj), kResultOk);
  EXPECT_EQ(obj, static_cast<IEditController*>(plug));
  plug->release();
  ASSERT_EQ(plug->queryInterface(ChannelContext::IInfoListener::iid, &obj), kResultOk);
  plug->release();
  ASSERT_EQ(plug->queryInterface(IProcessContextRequirements::iid, &obj), kResultOk);
  plug->release();
  // FUnknown resolves through the IComponent base.
  ASSERT_EQ(plug->queryInterface(FUnknown::iid, &obj), kResultOk);
  EXPECT_EQ(obj, static_cast<IComponent*>(plug));
  plug->release();
  // A host-side interface is refused, and the out pointer is set to null.
  EXPECT_EQ(plug->queryInterface(IComponentHandler::iid, &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);
  TUID cid;
  // The processor is also the controller, so there is no separate controller class id.
  EXPECT_EQ(plug->getControllerClassId(cid), kResultFalse);
  // No view is returned for "editor".
  EXPECT_EQ(plug->createView("editor"), nullptr);
  // 2 and then 1 show that every query above was balanced.
  EXPECT_EQ(plug->addRef(), 2u);
  EXPECT_EQ(plug->release(), 1u);
}

TEST_F(PlugFixture, HostMessagesReachThePlugIn)
{
  void* obj = nullptr;
  ASSERT_EQ(plug->queryInterface(IConnectionPoint::iid, &obj), kResultOk);
  auto* cp = static_cast<IConnectionPoint*>(obj);
  // The plug-in is connected to itself, so the messages below go straight to it.
  EXPECT_EQ(cp->connect(cp), kResultOk);

  testhost::Message setGain("SetGain");
  // The "SetGain" handler takes the int attribute "value" as the gain and writes "done" = 1 back
  // into the same message.
  setGain.attributes.setInt("value", 3);
  ASSERT_EQ(cp->notify(&setGain), kResultOk);
  EXPECT_DOUBLE_EQ(plug->GetParam(testplug::kGain)->Value(), 3.);
  int64 done = 0;
  EXPECT_EQ(setGain.attributes.getInt("done", done), kResultTrue);
  EXPECT_EQ(done, 1);

  testhost::Message unknown("Nope");
  EXPECT_EQ(cp->notify(&unknown), kResultFalse);
  testhost::Message missing("SetGain"); // no attribute: the handler refuses it
  EXPECT_EQ(cp->notify(&missing), kResultFalse);
  // A message with a null id is an invalid argument, as is a null message.
  testhost::Message noId(nullptr);
  EXPECT_EQ(cp->notify(&noId), kInvalidArgument);
  EXPECT_EQ(cp->notify(nullptr), kInvalidArgument);
  EXPECT_EQ(cp->disconnect(cp), kResultOk);
  // Releases the reference the query added.
  plug->release();
}

// State

std::vector<uint8_t> DoubleBytes(std::initializer_list<double> values)
{
  // Encodes each double as 8 bytes, lowest byte first; for example, 1.5 becomes 00 00 00 00 00 00
  // F8 3F.
  std::vector<uint8_t> out;
  for (double v : values)
  {
    uint64_t bits;
    // memcpy reads the bit pattern without breaking aliasing rules; the shifts below give the same
    // byte order on any host.
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i)
      out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  return out;
}

TEST_F(PlugFixture, StateIsTheParameterValuesAsLittleEndianDoubles)
{
  plug->GetParam(0)->Set(1.5);
  testhost::MemoryStream out;
  // Writes of at most 5 bytes each, so getState has to loop until every byte is written.
  out.maxWrite = 5; // a stream that accepts a few bytes at a time
  ASSERT_EQ(plug->getState(&out), kResultOk);
  // 1.5 = 0x3FF8000000000000, then 0.0, then the host bypass (off).
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(out.data, expected);

  // Two doubles with no bypass trailer are accepted.
  testhost::MemoryStream in(DoubleBytes({3.0, 1.0}));
  ASSERT_EQ(plug->setState(&in), kResultOk);
  EXPECT_DOUBLE_EQ(plug->GetParam(0)->Value(), 3.0);
  EXPECT_DOUBLE_EQ(plug->GetParam(1)->Value(), 1.0);
  // The stream is already at its end here; the call still reports kResultOk.
  EXPECT_EQ(plug->setComponentState(&in), kResultOk);
  EXPECT_EQ(plug->setState(nullptr), kInvalidArgument);
  EXPECT_EQ(plug->getState(nullptr), kInvalidArgument);
}

TEST_F(PlugFixture, HostBypassTravelsWithTheState)
{
  testhost::ParameterChanges on;
  on.Add(iplug::IPlugVST3::kBypassParamID, 0, 1.);
  // No setup and zero frames: a parameter-only call, enough to turn bypass on.
  ProcessData data{};
  data.symbolicSampleSize = kSample32;
  data.inputParameterChanges = &on;
  ASSERT_EQ(plug->process(data), kResultOk);
  testhost::MemoryStream saved;
  ASSERT_EQ(plug->getState(&saved), kResultOk);
  // 20 bytes: two doubles and a 4-byte bypass flag, which is 1 in little-endian.
  ASSERT_EQ(saved.data.size(), 20u);
  EXPECT_EQ(std::vector<uint8_t>(saved.data.end() - 4, saved.data.end()), (std::vector<uint8_t>{1, 0, 0, 0}));

  auto* other = new TestPlug();
  // The stream's single position was left at the end by writing, so it is rewound before reading.
  saved.pos = 0;
  ASSERT_EQ(other->setState(&saved), kResultOk);
  EXPECT_EQ(other->getParamNormalized(iplug::IPlugVST3::kBypassParamID), 1.);

  // A chunk without the trailer, or with a strange one, restores bypass off.
  for (const auto& tail : {std::vector<uint8_t>{}, std::vector<uint8_t>{7, 0, 0, 0}, std::vector<uint8_t>{1, 0}})
  {
    auto bytes = DoubleBytes({1.0, 0.0});
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    testhost::MemoryStream in(bytes);
    ASSERT_EQ(other->setState(&in), kResultOk);
    EXPECT_FALSE(other->GetBypassed()) << tail.size() << " trailing bytes";
  }
  other->release();
}

TEST_F(PlugFixture, DamagedStateChangesNothingAndReportsFailure)
{
  plug->GetParam(0)->Set(1.25);
  // Every length is shorter than the 16 bytes of two doubles: 0, 3, 12 and 15.
  for (size_t n : {size_t(0), size_t(3), size_t(12), size_t(15)})
  {
    auto bytes = DoubleBytes({4.0, 1.0});
    bytes.resize(n);
    testhost::MemoryStream in(bytes);
    EXPECT_EQ(plug->setState(&in), kResultFalse) << n << " bytes";
    EXPECT_DOUBLE_EQ(plug->GetParam(0)->Value(), 1.25) << n << " bytes";
    // The second parameter keeps its value of 0.
    EXPECT_DOUBLE_EQ(plug->GetParam(1)->Value(), 0.) << n << " bytes";
  }
  // Non-finite and out-of-range values never become parameter values.
  testhost::MemoryStream nan(DoubleBytes({std::numeric_limits<double>::quiet_NaN(), 1e300}));
  ASSERT_EQ(plug->setState(&nan), kResultOk);
  // NaN gives the default of 1, and 1e300 is clamped to the second parameter's maximum of 1.
  EXPECT_DOUBLE_EQ(plug->GetParam(0)->Value(), 1.); // the default
  EXPECT_DOUBLE_EQ(plug->GetParam(1)->Value(), 1.); // clamped
  testhost::MemoryStream inf(DoubleBytes({-std::numeric_limits<double>::infinity(), 0.}));
  ASSERT_EQ(plug->setState(&inf), kResultOk);
  // Negative infinity also gives the default.
  EXPECT_DOUBLE_EQ(plug->GetParam(0)->Value(), 1.);
}

TEST_F(PlugFixture, StateChangesReachTheHostOnceFromItsLoopOutsideOurLock)
{
  testhost::DirtyRecordingHandler handler;
  // With the UI lock as probe, the handler counts any setDirty made while that lock is held.
  handler.probe = &plug->GetUILock();
  testhost::RecordingHandler plain;
  testhost::Message unknown("Nope");
  testsupport::TestRunLoop loop;
  // The expected report list: one call, from this (the host's) thread.
  const std::vector host{std::this_thread::get_id()};
  ASSERT_EQ(plug->setComponentHandler(&handler), kResultOk);
  ASSERT_EQ(plug->initialize(&loop), kResultOk);
  // The only timer left is the loop's, so reports can only come out of Pump.
  plug->StopIdleTimer(); // nothing but the host's calls takes our lock now
  // initialize registered exactly one timer with the host's run loop.
  ASSERT_EQ(loop.timers.size(), 1u);
  // Two marks from another thread are one report, from the host's loop: never from inside a host
  // call, on the host's UI thread or on another that breaks the rules.
  std::thread([&] {
    plug->MarkStateChanged();
    plug->MarkStateChanged();
    plug->setParamNormalized(testplug::kGain, 0.25);
  }).join();
  // Host calls on this thread must not deliver the pending report from inside them.
  ASSERT_EQ(plug->setParamNormalized(testplug::kGain, 0.5), kResultOk);
  EXPECT_EQ(plug->notify(&unknown), kResultFalse);
  EXPECT_TRUE(handler.Take().empty());
  // Two pumps, so a report delayed by one tick still shows up, and a second report would show too.
  loop.Pump();
  loop.Pump();
  // One report for all the marks, from the host's thread.
  EXPECT_EQ(handler.Take(), host);
  // A state the host set is no news to it.
  plug->MarkStateChanged();
  testhost::MemoryStream state(DoubleBytes({2.0, 0.0}));
  // Setting state after a mark discards the pending report.
  ASSERT_EQ(plug->setState(&state), kResultOk);
  loop.Pump();
  EXPECT_TRUE(handler.Take().empty());
  // Without a handler the change waits for one; one without IComponentHandler2 drops it.
  for (IComponentHandler* meanwhile : std::initializer_list<IComponentHandler*>{nullptr, &plain})
  {
    // nullptr first: the mark has to wait and reach the handler once it is restored. Then plain,
    // which has no IComponentHandler2: the mark is dropped.
    plug->setComponentHandler(meanwhile);
    plug->MarkStateChanged();
    loop.Pump();
    plug->setComponentHandler(&handler);
    loop.Pump();
    EXPECT_EQ(handler.Take(), meanwhile ? std::vector<std::thread::id>{} : host);
  }
  // The plain handler got no calls at all.
  EXPECT_TRUE(plain.events.empty());
  EXPECT_EQ(handler.underLock, 0);
  EXPECT_EQ(plug->terminate(), kResultOk);
  // terminate removed the timer and released the loop and the handler, each back to its own single
  // reference.
  EXPECT_TRUE(loop.timers.empty());
  EXPECT_EQ(loop.refs, 1u);
  EXPECT_EQ(handler.refs, 1u);
}

// Threads

TEST(IPlugVST3Threads, IdleTimerRunsWithoutAnEditorAndStopsBeforeDestruction)
{
  // The probe is shared by all instances, so its flags are reset; the destroy counter adds up, so
  // a baseline is taken.
  auto& probe = testplug::GetProbe();
  probe.idleCalls = 0;
  probe.idleAfterDtor = false;
  const int destroyedBefore = probe.destroyed;

  auto* plug = new TestPlug();
  EXPECT_FALSE(plug->IdleTimerRunning());
  // 60 ms without any idle calls shows the timer waits for initialize.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(probe.idleCalls, 0); // not before the host initialises the instance

  ASSERT_EQ(plug->initialize(nullptr), kResultOk);
  EXPECT_TRUE(plug->IdleTimerRunning());
  EXPECT_EQ(plug->initialize(nullptr), kResultOk); // a null context twice is harmless
  const auto start = std::chrono::steady_clock::now();
  // Polls for up to 5 seconds for five idle calls.
  while (probe.idleCalls < 5 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(probe.idleCalls, 5);

  // Released without terminate, while the timer runs: it must be stopped before ~TestPlug.
  plug->release();
  // This release dropped the last reference, so the destructor ran.
  EXPECT_EQ(probe.destroyed, destroyedBefore + 1);
  EXPECT_FALSE(probe.idleAfterDtor);
  const int after = probe.idleCalls;
  // 60 ms with no new idle calls shows the timer is gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(probe.idleCalls, after);
}

TEST(IPlugVST3Threads, IdleNeverOverlapsHostCallsOnTheUIThread)
{
  auto& probe = testplug::GetProbe();
  probe.overlap = false;
  // A 3 ms sleep inside each idle call widens the window in which a host call could overlap one.
  probe.idleSleepMs = 3;
  auto* plug = new TestPlug();
  ASSERT_EQ(plug->initialize(nullptr), kResultOk);
  const int startCalls = probe.idleCalls;
  const auto start = std::chrono::steady_clock::now();
  int i = 0;
  while (probe.idleCalls < startCalls + 10 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
  {
    // Host calls set values between 0 and 0.9 while the timer runs.
    plug->setParamNormalized(0, (i++ % 10) / 10.);
    std::this_thread::yield();
  }
  // The shared probe is reset before later tests run.
  probe.idleSleepMs = 0;
  EXPECT_GE(probe.idleCalls, startCalls + 10);
  EXPECT_FALSE(probe.overlap);
  ASSERT_EQ(plug->terminate(), kResultOk);
  EXPECT_FALSE(plug->IdleTimerRunning());
  plug->release();
}

TEST(IPlugVST3Threads, AutomationReachesTheUISideOnTheTimer)
{
  auto* plug = new TestPlug();
  ProcessSetup setup{kRealtime, kSample32, 64, 48000.};
  ASSERT_EQ(plug->setupProcessing(setup), kResultOk);
  ASSERT_EQ(plug->setActive(true), kResultOk);
  testhost::ParameterChanges changes;
  changes.Add(testplug::kGain, 0, 0.5);
  ProcessData data{};
  data.symbolicSampleSize = kSample32;
  data.inputParameterChanges = &changes;
  // Processing happens before initialize, so there is no timer yet to pass the change on to the UI
  // side.
  ASSERT_EQ(plug->process(data), kResultOk);
  EXPECT_EQ(plug->gainChangesSeenByUI, 0); // not on the audio thread
  ASSERT_EQ(plug->initialize(nullptr), kResultOk);
  // Waits at least 500 ms in 2 ms steps for the timer to deliver it, and expects exactly one
  // change.
  for (int i = 0; i < 250 && plug->gainChangesSeenByUI == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(plug->gainChangesSeenByUI, 1);
  plug->release();
}

TEST(IPlugVST3Threads, AudioThreadRunsWhileTheUIThreadHoldsTheLock)
{
  auto* plug = new TestPlug();
  ProcessSetup setup{kRealtime, kSample32, 64, 48000.};
  ASSERT_EQ(plug->setupProcessing(setup), kResultOk);
  ASSERT_EQ(plug->setActive(true), kResultOk);
  std::atomic<bool> processed{false};
  {
    // This thread holds the UI lock while another thread processes.
    std::lock_guard<std::recursive_mutex> ui(plug->GetUILock());
    std::thread audio([&] {
      std::vector<float> buf(64, 0.5f);
      // Both channels share one buffer, and input and output are the same bus.
      float* chans[2] = {buf.data(), buf.data()};
      AudioBusBuffers bus{};
      bus.numChannels = 2;
      bus.channelBuffers32 = chans;
      ProcessData data{};
      data.symbolicSampleSize = kSample32;
      data.numSamples = 64;
      data.numInputs = data.numOutputs = 1;
      data.inputs = data.outputs = &bus;
      plug->process(data);
      processed = true;
    });
    audio.join(); // would hang if process() took the UI lock
  }
  EXPECT_TRUE(processed);
  plug->release();
}

} // namespace
