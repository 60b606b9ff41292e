/*
 * Host-side VST3 objects used by the tests: a byte-vector stream, parameter change queues, an
 * attribute list, a message, and component handlers that record what they are told. The stream,
 * queue, change list, attribute list and message fake reference counting, so tests keep them on
 * the stack and pass their addresses to the plug-in. Each test then reads their public fields
 * directly to see what the plug-in did. Queries on them return kNoInterface, except
 * DirtyRecordingHandler, which answers IComponentHandler2. OneBusProcessData fills a ProcessData
 * for one bus on each side.
 */
#pragma once

// Minimal host-side VST3 objects for driving a plug-in in tests.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstattributes.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include "../support/WaitFor.h"

namespace testhost
{

using namespace Steinberg;
using namespace Steinberg::Vst;

// Stack-owned objects: reference counting is a no-op.
#define TESTHOST_NO_REFCOUNT                                                                                 \
  uint32 PLUGIN_API addRef() override { return 1; }                                                          \
  uint32 PLUGIN_API release() override { return 1; }

class MemoryStream : public IBStream
{
public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}

  // Clears the out pointer and offers no interfaces.
  tresult PLUGIN_API queryInterface(const TUID, void** obj) override
  {
    *obj = nullptr;
    return kNoInterface;
  }
  TESTHOST_NO_REFCOUNT

  tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
  {
    // The count is clamped to what is left and never goes below zero. For example, with 20 bytes
    // and pos 16, a request for 8 reads 4. At the end, reads return 0 bytes but still kResultOk.
    const int64 n = std::max<int64>(0, std::min<int64>(numBytes, static_cast<int64>(data.size()) - pos));
    if (n > 0)
      std::memcpy(buffer, data.data() + pos, static_cast<size_t>(n));
    pos += n;
    if (numBytesRead)
      *numBytesRead = static_cast<int32>(n);
    return kResultOk;
  }
  tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
  {
    if (numBytes < 0)
      return kInvalidArgument;
    // A non-negative maxWrite caps each write: with 5, an 8-byte write takes 5 bytes now and
    // leaves 3 for another call.
    const int32 n = maxWrite >= 0 ? std::min(numBytes, maxWrite) : numBytes;
    // Writing past the end grows the buffer; writing before it overwrites in place.
    if (data.size() < static_cast<size_t>(pos + n))
      data.resize(static_cast<size_t>(pos + n));
    std::memcpy(data.data() + pos, buffer, static_cast<size_t>(n));
    pos += n;
    if (numBytesWritten)
      *numBytesWritten = n;
    return kResultOk;
  }
  tresult PLUGIN_API seek(int64 offset, int32 mode, int64* result) override
  {
    // Any mode other than set or current counts from the end.
    int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? pos : static_cast<int64>(data.size());
    // The position is clamped to 0..size, so a seek past either end stops at that end.
    pos = std::clamp<int64>(base + offset, 0, static_cast<int64>(data.size()));
    if (result)
      *result = pos;
    return kResultOk;
  }
  tresult PLUGIN_API tell(int64* result) override
  {
    if (result)
      *result = pos;
    return kResultOk;
  }

  std::vector<uint8_t> data;
  // Reads and writes share this position; a test that reads back what it wrote has to reset it to
  // 0 first.
  int64 pos = 0;
  int32 maxWrite = -1; // > 0 simulates a stream that takes bytes in small pieces
};

class ValueQueue : public IParamValueQueue
{
public:
  // Holds one parameter's points in the order they were added.
  explicit ValueQueue(ParamID paramId) : id(paramId) {}
  tresult PLUGIN_API queryInterface(const TUID, void** obj) override
  {
    *obj = nullptr;
    return kNoInterface;
  }
  TESTHOST_NO_REFCOUNT
  ParamID PLUGIN_API getParameterId() override { return id; }
  int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }
  tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, ParamValue& value) override
  {
    // An out-of-range index returns kResultFalse and leaves the outputs untouched.
    if (index < 0 || index >= getPointCount())
      return kResultFalse;
    sampleOffset = points[static_cast<size_t>(index)].first;
    value = points[static_cast<size_t>(index)].second;
    return kResultTrue;
  }
  tresult PLUGIN_API addPoint(int32 sampleOffset, ParamValue value, int32& index) override
  {
    // Points are appended, not sorted by offset; the new point's index is the old count.
    index = getPointCount();
    points.emplace_back(sampleOffset, value);
    return kResultTrue;
  }
  ParamID id;
  std::vector<std::pair<int32, ParamValue>> points;
};

class ParameterChanges : public IParameterChanges
{
public:
  tresult PLUGIN_API queryInterface(const TUID, void** obj) override
  {
    *obj = nullptr;
    return kNoInterface;
  }
  TESTHOST_NO_REFCOUNT
  int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }
  IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
  {
    // Out-of-range indices give null.
    return index >= 0 && index < getParameterCount() ? &queues[static_cast<size_t>(index)] : nullptr;
  }
  // Always appends a new queue, so the same id can appear in two queues.
  IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) override
  {
    index = getParameterCount();
    queues.emplace_back(id);
    // The pointer points into the vector and goes stale if a later append reallocates it.
    return &queues.back();
  }
  void Add(ParamID id, int32 offset, ParamValue value)
  {
    int32 index;
    int32 pointIndex;
    // Reserving room keeps the first 16 queues at fixed addresses across Add calls.
    queues.reserve(16);
    addParameterData(id, index)->addPoint(offset, value, pointIndex);
  }
  std::vector<ValueQueue> queues;
};

class AttributeList : public IAttributeList
{
public:
  tresult PLUGIN_API queryInterface(const TUID, void** obj) override
  {
    *obj = nullptr;
    return kNoInterface;
  }
  TESTHOST_NO_REFCOUNT
  tresult PLUGIN_API setInt(AttrID id, int64 value) override
  {
    // Setting an id again replaces its value; each value type has its own map.
    ints[id] = value;
    return kResultTrue;
  }
  tresult PLUGIN_API getInt(AttrID id, int64& value) override
  {
    auto it = ints.find(id);
    if (it == ints.end())
      return kResultFalse;
    value = it->second;
    return kResultTrue;
  }
  // The comma operator stores the value and then returns kResultTrue.
  tresult PLUGIN_API setFloat(AttrID id, double value) override { return floats[id] = value, kResultTrue; }
  tresult PLUGIN_API getFloat(AttrID id, double& value) override
  {
    const auto it = floats.find(id);
    return it == floats.end() ? kResultFalse : (value = it->second, kResultTrue);
  }
  tresult PLUGIN_API setString(AttrID id, const TChar* string) override
  {
    std::u16string s;
    // Copies up to the terminator and stores it as UTF-16 units.
    for (const TChar* p = string; *p; ++p)
      s += static_cast<char16_t>(*p);
    strings[id] = s;
    return kResultTrue;
  }
  tresult PLUGIN_API getString(AttrID id, TChar* string, uint32 sizeInBytes) override
  {
    auto it = strings.find(id);
    if (it == strings.end())
      return kResultFalse;
    // The size is in bytes, and one char is kept for the terminator. For example, 8 bytes with
    // 2-byte TChar allows 3 chars plus the zero; longer strings are cut.
    const size_t maxChars = sizeInBytes / sizeof(TChar);
    if (maxChars == 0)
      return kResultFalse;
    const size_t n = std::min(it->second.size(), maxChars - 1);
    for (size_t i = 0; i < n; ++i)
      string[i] = static_cast<TChar>(it->second[i]);
    string[n] = 0;
    return kResultTrue;
  }
  tresult PLUGIN_API setBinary(AttrID id, const void* data, uint32 size) override
  {
    // Copies size bytes, so the caller's buffer is not kept.
    binaries[id].assign(static_cast<const char*>(data), size);
    return kResultTrue;
  }
  tresult PLUGIN_API getBinary(AttrID id, const void*& data, uint32& size) override
  {
    const auto it = binaries.find(id);
    if (it == binaries.end())
      return kResultFalse;
    // The pointer points into the map's copy and stays valid until this id is set again.
    data = it->second.data();
    size = static_cast<uint32>(it->second.size());
    return kResultTrue;
  }

  std::map<std::string, int64> ints;
  std::map<std::string, double> floats;
  std::map<std::string, std::string> binaries;
  std::map<std::string, std::u16string> strings;
};

class Message : public IMessage
{
public:
  // hasId keeps a null id apart from an empty one, so getMessageID can return null again.
  explicit Message(const char* messageId) : id(messageId ? messageId : ""), hasId(messageId != nullptr) {}
  tresult PLUGIN_API queryInterface(const TUID, void** obj) override
  {
    *obj = nullptr;
    return kNoInterface;
  }
  TESTHOST_NO_REFCOUNT
  FIDString PLUGIN_API getMessageID() override { return hasId ? id.c_str() : nullptr; }
  void PLUGIN_API setMessageID(FIDString newId) override
  {
    id = newId ? newId : "";
    hasId = newId != nullptr;
  }
  IAttributeList* PLUGIN_API getAttributes() override { return &attributes; }
  std::string id;
  bool hasId;
  AttributeList attributes;
};

// Records each call as "<kind> <id>" in events. refs starts at 1 for the test that owns it, so a
// plug-in's addRef and release show up as changes from 1.
class RecordingHandler : public IComponentHandler
{
public:
  tresult PLUGIN_API queryInterface(const TUID, void** obj) override
  {
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return ++refs; }
  uint32 PLUGIN_API release() override { return --refs; }
  tresult PLUGIN_API beginEdit(ParamID id) override
  {
    events.push_back("begin " + std::to_string(id));
    return kResultOk;
  }
  tresult PLUGIN_API performEdit(ParamID id, ParamValue value) override
  {
    events.push_back("perform " + std::to_string(id));
    // Only performEdit updates lastValue; it starts at -1.
    lastValue = value;
    return kResultOk;
  }
  tresult PLUGIN_API endEdit(ParamID id) override
  {
    events.push_back("end " + std::to_string(id));
    return kResultOk;
  }
  tresult PLUGIN_API restartComponent(int32 flags) override
  {
    events.push_back("restart " + std::to_string(flags));
    return kResultOk;
  }
  std::vector<std::string> events;
  double lastValue = -1.;
  uint32 refs = 1;
};

// A handler that also hears that the state changed (IComponentHandler2). Each call's thread is kept;
// a setDirty(false) is kept as no thread, which no check expects. With probe set, a call made while
// any thread holds that lock (the caller's own included) is counted in underLock: another thread
// tries it, for long enough to outwait a holder that lets go.
class DirtyRecordingHandler : public RecordingHandler, public IComponentHandler2
{
public:
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
  {
    // Only IComponentHandler2 is answered here, with a reference added. Everything else,
    // IComponentHandler included, goes to the base, which refuses it.
    if (!FUnknownPrivate::iidEqual(iid, IComponentHandler2::iid))
      return RecordingHandler::queryInterface(iid, obj);
    *obj = static_cast<IComponentHandler2*>(this);
    return addRef(), kResultOk;
  }
  // Both bases share one count.
  uint32 PLUGIN_API addRef() override { return RecordingHandler::addRef(); }
  uint32 PLUGIN_API release() override { return RecordingHandler::release(); }
  tresult PLUGIN_API setDirty(TBool state) override
  {
    bool locked = false;
    // A recursive mutex held by this same thread would let this thread take it again, so the test
    // is made from a separate thread, joined before recording.
    if (probe)
      std::thread([&] {
        // locked ends up true only if the lock could not be taken within 2 seconds; if it was
        // taken, it is released at once.
        locked = !testsupport::WaitFor([&] { return probe->try_lock(); }, std::chrono::seconds(2));
        if (!locked)
          probe->unlock();
      }).join();
    std::lock_guard<std::mutex> lock(mutex);
    // The mutex guards the list because setDirty may arrive on any thread.
    calls.push_back(state ? std::this_thread::get_id() : std::thread::id());
    // bool adds 0 or 1.
    underLock += locked;
    return kResultOk;
  }
  tresult PLUGIN_API requestOpenEditor(FIDString) override { return kNotImplemented; }
  tresult PLUGIN_API startGroupEdit() override { return kNotImplemented; }
  tresult PLUGIN_API finishGroupEdit() override { return kNotImplemented; }
  // The calls so far, taken out.
  std::vector<std::thread::id> Take()
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Returns the list and leaves it empty, so the next check only sees new calls.
    return std::exchange(calls, {});
  }
  std::mutex mutex;
  std::vector<std::thread::id> calls;
  std::recursive_mutex* probe = nullptr;
  int underLock = 0;
};

#undef TESTHOST_NO_REFCOUNT

// A process call's data for one input bus and one output bus, as a host fills it.
inline ProcessData OneBusProcessData(AudioBusBuffers& in, AudioBusBuffers& out, int32 sampleSize, int32 numSamples,
                                     IParameterChanges* changes = nullptr)
{
  // inputs and outputs point at the caller's structs, which must outlive the process call.
  ProcessData data{};
  data.processMode = kRealtime;
  data.symbolicSampleSize = sampleSize;
  data.numSamples = numSamples;
  data.numInputs = data.numOutputs = 1;
  data.inputs = &in;
  data.outputs = &out;
  data.inputParameterChanges = changes;
  return data;
}

} // namespace testhost
