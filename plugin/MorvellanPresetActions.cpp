/*
 * Loads, saves and deletes user presets kept as files under the user data folder, each public
 * action running its Impl through actions::Guarded with its own title and message prefix. Loading
 * rereads the file, checks its magic and that the whole chunk parses, and only then unserialises
 * it, pushes every parameter to the host, restores the editor scale, records the name and resets
 * the modified mark. Saving sets the new name and clears the mark before serialising, so the
 * stored chunk carries both, and puts them back if writing fails. A name that already has a file
 * is asked about first; HandlePresetMessage serves load and save messages and writes any error or
 * the saved path back into their attributes.
 */
#include "Morvellan.h"

#include <cmath>
#include <span>

#include "AccentColours.h"
#include "ActionMessages.h"
#include "EditorSizing.h"
#include "HostMessageText.h"
#include "Listing.h"
#include "PresetFile.h"
#include "StateChunk.h"
#include "StoredFiles.h"
#include "UiScale.h"

using morvellan::offline::kPresetFormat;
using morvellan::offline::PresetFile;

namespace {

constexpr const char* kLoadTitle = "Load preset";
constexpr const char* kLoadPrefix = "Could not load the preset: ";
constexpr const char* kSaveTitle = "Save preset";
constexpr const char* kSavePrefix = "Could not save the preset: ";
constexpr const char* kDeleteTitle = "Delete preset";
constexpr const char* kDeletePrefix = "Could not delete the preset: ";
constexpr float kScaleTolerance = 0.01f;

// The first four bytes are read least significant first; anything shorter than four bytes cannot
// hold the magic.
bool StartsWithStateMagic(const std::vector<uint8_t>& state)
{
  if (state.size() < 4)
    return false;
  const uint32_t magic = uint32_t{state[0]} | uint32_t{state[1]} << 8 | uint32_t{state[2]} << 16 |
                         uint32_t{state[3]} << 24;
  return magic == morvellan::state::kMagic;
}

// A preset is applied only when every field of its chunk is there.
bool StateIsWhole(const std::vector<uint8_t>& state)
{
  morvellan::state::RestoredState restored;
  // Parses from position 0 without applying anything; only kRestored with a non-negative end
  // position counts as whole.
  const auto outcome = morvellan::state::ReadStateChunk(std::span<const uint8_t>(state), 0, restored);
  return outcome == morvellan::state::ReadOutcome::kRestored && restored.endPos >= 0;
}

} // namespace

std::filesystem::path Morvellan::PresetFolder()
{
  return morvellan::offline::PresetFolderUnder(morvellan::offline::UserDataFolder());
}

std::vector<PresetFile> Morvellan::UserPresets()
{
  try
  {
    // A listing that throws a std::exception shows as an empty list.
    return morvellan::offline::ListPresetFiles(kPresetFormat, PresetFolder());
  }
  catch (const std::exception&)
  {
    return {};
  }
}

std::string Morvellan::GetPresetNameLocked()
{
  std::lock_guard<std::mutex> lock(mMutex);
  return mPresetName;
}

// The next UpdatePresetModified in OnIdle takes a fresh baseline and only then moves
// restoredModified into mPresetModified, so a passed-in mark stays shown across that gap.
void Morvellan::ResetPresetMark(bool restoredModified)
{
  mRestoredModified = restoredModified;
  mPresetBaseline.clear();
  mPresetModified = false;
  mTakeBaseline.store(true);
}

void Morvellan::LoadPreset(const PresetFile& preset)
{
  morvellan::actions::Guarded(*this, kLoadTitle, kLoadPrefix, [&] { LoadPresetImpl(preset); });
}

void Morvellan::SavePreset(const std::string& name, bool confirm)
{
  morvellan::actions::Guarded(*this, kSaveTitle, kSavePrefix, [&] { SavePresetImpl(name, confirm); });
}

void Morvellan::DeletePreset(const PresetFile& preset)
{
  morvellan::actions::Guarded(*this, kDeleteTitle, kDeletePrefix, [&] { DeletePresetImpl(preset); });
}

void Morvellan::LoadPresetImpl(const PresetFile& listed)
{
  using namespace morvellan;

  // The file as it is now, not as it was listed.
  PresetFile preset;
  std::string error;
  // The file is read again from its path, so a preset changed or removed since it was listed is
  // caught here.
  if (!offline::ReadPresetFile(kPresetFormat, listed.path, preset, error))
  {
    actions::Tell(*this, kLoadTitle, kLoadPrefix + error);
    return;
  }
  // Checked before parsing, so a file that is not a state at all gets its own message rather than
  // "damaged".
  if (!StartsWithStateMagic(preset.state))
  {
    actions::Tell(*this, kLoadTitle, std::string(kLoadPrefix) + "it does not hold an Morvellan state.");
    return;
  }
  // Checked whole before anything is applied, so a damaged preset changes nothing.
  iplug::IByteChunk chunk;
  chunk.PutBytes(preset.state.data(), static_cast<int>(preset.state.size()));
  if (!StateIsWhole(preset.state) || UnserializeState(chunk, 0) < 0)
  {
    actions::Tell(*this, kLoadTitle, std::string(kLoadPrefix) + "its state is damaged.");
    return;
  }

  // Every parameter's change is opened before any value is sent and closed only after all are
  // sent; the delegate pass then brings the editor's controls to the new values.
  for (int i = 0; i < NParams(); ++i)
    BeginInformHostOfParamChange(i);
  for (int i = 0; i < NParams(); ++i)
    SendParameterValueFromUI(i, GetParam(i)->GetNormalized());
  for (int i = 0; i < NParams(); ++i)
    EndInformHostOfParamChange(i);
  SendCurrentParamValuesFromDelegate();

  // The restored width over the canvas width gives the scale, so a width 1.5 times the canvas asks
  // for scale 1.5; it is changed only when it differs from the current scale by more than 0.01.
  if (mRestoredEditorWidth > 0)
  {
    const float wanted = static_cast<float>(mRestoredEditorWidth) / float(morvellan::sizing::kCanvasWidth);
    if (std::fabs(wanted - GetUiScale(*this)) > kScaleTolerance)
      SetUiScale(*this, wanted);
  }

  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Exactly as the listing shows it, so the loaded preset is found in the list.
    mPresetName = preset.name;
  }
  ResetPresetMark(false);
}

void Morvellan::SavePresetImpl(const std::string& name, bool confirm)
{
  using namespace morvellan;

  // A blank name does nothing; the trimmed name picks the file, the stored name becomes the preset
  // name.
  const offline::NameToSave names = offline::MakeNameToSave(name);
  if (names.Blank())
    return;
  const std::filesystem::path folder = PresetFolder();

  // The callback captures the name by value and calls back with confirm false, so the replace is
  // done without a second question.
  if (confirm && offline::PathExists(offline::PresetFilePath(kPresetFormat, folder, names.trimmed)))
  {
    // The state as it is when the answer comes, saved without asking again.
    actions::AskThen(*this, kSaveTitle,
                     "A preset named " + actions::Quoted(names.stored) + " already exists. Replace it?",
                     [this, name] { SavePreset(name, false); });
    return;
  }

  std::string oldName;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    oldName = mPresetName;
    // The name the file stores, so the saved preset is found in the list.
    mPresetName = names.stored;
  }
  // Taken before the reset so a failed save can put the old mark back; passing it to
  // ResetPresetMark keeps it shown across the new baseline.
  const bool oldModified = mPresetModified || mRestoredModified;
  // Before serialising, so the stored chunk carries the new name and a clear mark.
  ResetPresetMark(false);

  iplug::IByteChunk chunk;
  std::string error;
  // An empty chunk is treated as a failed serialisation.
  bool ok = SerializeState(chunk) && chunk.Size() > 0;
  if (ok)
  {
    const std::vector<uint8_t> bytes(chunk.GetData(), chunk.GetData() + chunk.Size());
    ok = offline::WritePresetFile(kPresetFormat, folder, names.trimmed, bytes, error);
  }
  if (!ok)
  {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mPresetName = oldName;
    }
    ResetPresetMark(oldModified);
    actions::Tell(*this, kSaveTitle, kSavePrefix + (error.empty() ? std::string("the state could not be taken") : error));
    return;
  }
  // The saved state now holds the mark cleared; saved under the same name, that is all that differs.
  if (oldModified)
    ++mPresetSaves;
}

void Morvellan::DeletePresetImpl(const PresetFile& preset)
{
  std::string error;
  // Only a failure is reported; neither the current preset name nor its mark is touched.
  if (!morvellan::offline::DeleteStoredFile(preset.path, error))
    morvellan::actions::Tell(*this, kDeleteTitle, kDeletePrefix + error);
}

// The current preset's own name is saved straight away, and so is a name with no file yet; only
// another existing file is queued, and OnIdle then calls SavePreset with confirm true, which asks.
void Morvellan::QueuePresetSave(const std::string& name)
{
  morvellan::actions::Guarded(*this, kSaveTitle, kSavePrefix, [&] {
    const morvellan::offline::NameToSave names = morvellan::offline::MakeNameToSave(name);
    if (names.Blank())
      return;
    // The current preset is overwritten without a question.
    if (names.stored == GetPresetNameLocked())
    {
      SavePreset(name, false);
      return;
    }
    const std::filesystem::path path =
        morvellan::offline::PresetFilePath(kPresetFormat, PresetFolder(), names.trimmed);
    if (morvellan::offline::PathExists(path))
      mPendingPresetSave = name; // asked about from the idle callback, outside the control's callback
    else
      SavePreset(name, false);
  });
}

bool Morvellan::HandlePresetMessage(const char* messageId, Steinberg::Vst::IAttributeList* attributes)
{
  // A null id reads as empty, which matches neither message and is left unhandled.
  const std::string id = messageId ? messageId : "";
  if (id != kLoadPresetMessage && id != kSavePresetMessage)
    return false;

  std::string argument;
  std::string error;
  const char* key = id == kLoadPresetMessage ? "path" : "name";
  if (!morvellan::ReadMessageText(attributes, key, argument))
  {
    morvellan::WriteMessageText(attributes, "error", std::string("the message has no ") + key);
    return true;
  }

  // After each action error is the only sign of failure, so report must route the actions'
  // messages into it.
  morvellan::actions::ReportMessagesTo report(error);
  if (id == kLoadPresetMessage)
  {
    // Only the path is needed, since LoadPresetImpl rereads the file.
    PresetFile listed;
    listed.path = std::filesystem::path(argument);
    LoadPreset(listed);
  }
  else
  {
    // A save from a message never asks and replaces any file of that name.
    SavePreset(argument, false);
    if (error.empty())
    {
      // Where the preset of that name now lives, for the host to report.
      const morvellan::offline::NameToSave names = morvellan::offline::MakeNameToSave(argument);
      if (!names.Blank())
        morvellan::WriteMessageText(attributes, "path",
                      morvellan::offline::PresetFilePath(kPresetFormat, PresetFolder(), names.trimmed).string());
    }
  }
  if (!error.empty())
    morvellan::WriteMessageText(attributes, "error", error);
  // Both ids count as handled even when they fail; the outcome is in the attributes.
  return true;
}
