#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include <unistd.h>

#include "EditorSizing.h"
#include "IByteChunk.h"
#include "TestPlug.h"
#include "Vst3TestObjects.h"

using namespace morvellan::sizing;

namespace {

struct Request
{
  int w, h;
  float scale;
  int wantW, wantH;
  bool wantOk;
};

} // namespace

TEST(EditorSizing, ConstrainKeepsAllowedSizesAndCorrectsOthers)
{
  const Request cases[] = {
    {720, 532, 1.0f, 720, 532, true},
    {540, 399, 1.0f, 540, 399, true},
    {1440, 1064, 1.0f, 1440, 1064, true},
    // Width clamped to 1440, then the width follows the height: 500 * 720/532 = 676.69.
    {2000, 500, 1.0f, 677, 500, false},
    {300, 300, 1.0f, 540, 399, false},
    // In range but off the aspect: the height follows the width, 1000 * 532/720 = 738.9.
    {1000, 1000, 1.0f, 1000, 739, false},
    // The maximum grows with the screen scale ...
    {5000, 5000, 2.0f, 2880, 2128, false},
    {2880, 2128, 2.0f, 2880, 2128, true},
    // ... but never shrinks below the base maximum.
    {5000, 5000, 0.5f, 1440, 1064, false},
    {1440, 1064, 0.5f, 1440, 1064, true},
  };
  for (const Request& c : cases)
  {
    int w = c.w, h = c.h;
    const bool ok = ConstrainEditorSize(w, h, c.scale);
    EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h << " @" << c.scale;
    EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h << " @" << c.scale;
    EXPECT_EQ(ok, c.wantOk) << c.w << "x" << c.h << " @" << c.scale;
  }
}

TEST(EditorSizing, ConstrainSurvivesExtremeRequests)
{
  int w = INT_MIN, h = INT_MAX;
  ConstrainEditorSize(w, h, 1.0f);
  EXPECT_GE(w, kMinWidth);
  EXPECT_LE(w, kMaxWidth);
  EXPECT_GE(h, kMinHeight);
  EXPECT_LE(h, kMaxHeight);
  // Any output is itself allowed unchanged.
  EXPECT_TRUE(ConstrainEditorSize(w, h, 1.0f));
}

TEST(EditorSizing, DrawScaleFitsTheCanvas)
{
  EXPECT_FLOAT_EQ(DrawScaleFor(720, 532, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(DrawScaleFor(1440, 1064, 1.0f), 2.0f);
  EXPECT_FLOAT_EQ(DrawScaleFor(1440, 1064, 2.0f), 1.0f);
  // The tighter side decides.
  EXPECT_FLOAT_EQ(DrawScaleFor(1440, 532, 1.0f), 1.0f);
}

TEST(EditorSizing, NewWindowsStartAtTheStoredSizesScale)
{
  EXPECT_FLOAT_EQ(InitialDrawScale(1080, 798, 1.0f), 1.5f);
  EXPECT_FLOAT_EQ(InitialDrawScale(1080, 798, 1.5f), 1.0f);
  // Nothing stored, or a scale that makes no sense: the canvas at its own size.
  EXPECT_FLOAT_EQ(InitialDrawScale(0, 0, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(InitialDrawScale(720, 532, 0.0f), 1.0f);
  EXPECT_FLOAT_EQ(InitialDrawScale(-720, 532, 1.0f), 1.0f);
}

TEST(EditorSizing, SavedSizeIsIndependentOfTheScreenScale)
{
  const EditorSize closed = SavedSizeWithoutEditor(2160, 1596, 1.5f);
  EXPECT_EQ(closed.width, 1440);
  EXPECT_EQ(closed.height, 1064);
  // 1081 / 2 = 540.5 rounds away from zero.
  EXPECT_EQ(SavedSizeWithoutEditor(1081, 799, 2.0f).width, 541);
  EXPECT_EQ(SavedSizeWithoutEditor(1081, 799, 2.0f).height, 400);
  // A scale that is not positive is read as 1.
  EXPECT_EQ(SavedSizeWithoutEditor(720, 532, 0.0f).width, 720);

  const EditorSize open = SavedSizeWithEditor(720, 532, 1.2499f);
  EXPECT_EQ(open.width, 900); // 899.93 rounded
  EXPECT_EQ(open.height, 665); // 664.95 rounded
}

// Save with the editor open, restore, reopen: the window keeps its size however often a project
// is reopened. With the product truncated, 800 x 591 lost about a pixel a time and was 779 x 576
// after twenty reopens.
TEST(EditorSizing, AWindowKeepsItsSizeThroughSavesAndRestores)
{
  for (EditorSize window : {EditorSize{800, 591}, EditorSize{1066, 788}, EditorSize{540, 399}, EditorSize{1440, 1064}})
  {
    EditorSize now = window;
    for (int reopen = 0; reopen < 20; ++reopen)
      now = WindowSizeForRestored(SavedSizeWithEditor(720, 532, DrawScaleFor(now.width, now.height, 1.0f)), 1.0f);
    EXPECT_EQ(now.width, window.width) << window.width << " x " << window.height;
    EXPECT_EQ(now.height, window.height) << window.width << " x " << window.height;
  }
  // A stored size whose width is a pixel too wide for its rounded height (1067 is 788.39 high,
  // 788 high is 1066.47 wide) restores to the size the rules keep, so saving it again stores
  // what was restored.
  const EditorSize restored = WindowSizeForRestored({1067, 794}, 1.0f);
  EXPECT_EQ(restored.width, 1066);
  EXPECT_EQ(restored.height, 788);
  const EditorSize again = WindowSizeForRestored(restored, 1.0f);
  EXPECT_EQ(again.width, restored.width);
  EXPECT_EQ(again.height, restored.height);
}

TEST(EditorSizing, RestoredSizeKeepsTheAspectAndTheScreenLimits)
{
  EXPECT_EQ(SanitizeRestoredSize(800, 800).width, 720);
  EXPECT_EQ(SanitizeRestoredSize(800, 800).height, 532);
  EXPECT_EQ(SanitizeRestoredSize(1440, 1064).width, 1440);
  // Zero means nothing was stored and is kept.
  EXPECT_EQ(SanitizeRestoredSize(0, 532).width, 0);

  const EditorSize big = WindowSizeForRestored({1440, 1064}, 1.5f);
  EXPECT_EQ(big.width, 2160);
  EXPECT_EQ(big.height, 1596);
  const EditorSize huge = WindowSizeForRestored({INT_MAX, INT_MAX / 4 * 3}, 1.0f);
  EXPECT_LE(huge.width, kMaxWidth);
  EXPECT_LE(huge.height, kMaxHeight);
}

TEST(EditorSizing, AnAnswerOfTheRulesIsASizeTheyKeep)
{
  // At 1.75, 952 x 704 is 703.43 high by the width, and 703 high is 951.43 wide.
  int w = 952, h = 704;
  EXPECT_FALSE(ConstrainEditorSize(w, h, 1.75f));
  EXPECT_EQ(EditorSize(w, h), EditorSize(951, 703));
  // Sizes kept as they are, counted by hand, and every answer asked for again comes back unchanged.
  for (const auto& [f, keptCount] : {std::pair{1.0f, 786}, {1.25f, 1100}, {1.5f, 1414}, {1.75f, 1728}, {2.0f, 2042}})
  {
    int kept = 0, moved = 0;
    for (int width = 500; width <= 1440 * f + 30; ++width)
      for (int height = 380; height <= 1064 * f + 30; ++height)
      {
        int aw = width, ah = height;
        kept += ConstrainEditorSize(aw, ah, f);
        int bw = aw, bh = ah;
        moved += !ConstrainEditorSize(bw, bh, f) || EditorSize(bw, bh) != EditorSize(aw, ah);
      }
    EXPECT_EQ(kept, keptCount) << f;
    EXPECT_EQ(moved, 0) << f;
    // Every width from the smallest to the largest with the height left free: one pass answers
    // that width or one less, the canvas aspect's height to the nearest pixel, and keeps it.
    int wrong = 0;
    for (int width = kMinWidth; width <= int(1440 * f); ++width)
    {
      int w = width, h = 100000;
      ConstrainEditorSize(w, h, f);
      int again = w, againH = h;
      wrong += w < width - 1 || w > width || std::fabs(h - w * 532.0 / 720.0) > 0.5 ||
               !ConstrainEditorSize(again, againH, f) || again != w || againH != h;
    }
    EXPECT_EQ(wrong, 0) << f;
  }
}

// A host sets its content scale before it opens the editor, saves, and restores in a new instance:
// a state that keeps the aspect is saved back as it came, after the same factor again or a trip
// through another, and its window stays.
TEST(EditorSizing, AStateSavedAfterARestoreIsTheStateRestoredAtEveryFactor)
{
  TestPlug plug;
  iplug::IByteChunk chunk;
  ASSERT_TRUE(plug.SerializeState(chunk));
  const auto window = [&plug] { return EditorSize{plug.GetEditorWidth(), plug.GetEditorHeight()}; };
  for (const float f : {1.0f, 1.25f, 1.5f, 1.75f, 2.0f})
  {
    int drifted = 0, checked = 0;
    for (int width = 270; width <= 1440; ++width)
      for (int height = width * 532 / 720 - 1; height <= width * 532 / 720 + 2; ++height)
      {
        const EditorSize state{width, height};
        if (SanitizeRestoredSize(width, height) != state)
          continue;
        ++checked;
        plug.mScreenScale = 1.0f; // nothing heard of the screen yet
        std::memcpy(chunk.GetData() + 12, &state, sizeof state);
        plug.UnserializeState(chunk, 0);
        plug.OnHostScreenScale(f);
        const EditorSize opened = window();
        for (const float again : {f, 3.0f, f})
          plug.OnHostScreenScale(again);
        iplug::IByteChunk now;
        EditorSize saved; // the chunk's two int32 from byte 12
        plug.SerializeState(now);
        std::memcpy(&saved, now.GetData() + 12, sizeof saved);
        drifted += saved != state || window() != opened;
      }
    EXPECT_GT(checked, 2000);
    EXPECT_EQ(drifted, 0) << f;
  }
}

// After a view had content scale 2, a snapshot is drawn at the draw scale asked for, and the
// instance keeps its screen scale.
TEST(EditorSizing, ASnapshotIsDrawnAtTheScaleAskedForWhateverTheScreenScale)
{
  TestPlug plug;
  ASSERT_EQ(plug.initialize(nullptr), Steinberg::kResultOk); // idle steps run between its frames
  plug.OnHostScreenScale(2.0f);
  const std::string path = ::testing::TempDir() + "sizing-snapshot-" + std::to_string(getpid()) + ".png";
  for (const auto& [scale, size] : {std::pair{1.0, EditorSize{720, 532}}, {2.0, {1440, 1064}}, {0.75, {540, 399}}})
  {
    testhost::Message message(iplug::IPlugVST3::kEditorSnapshotMessageID);
    message.attributes.setBinary("path", path.data(), static_cast<Steinberg::uint32>(path.size()));
    message.attributes.setFloat("scale", scale);
    ASSERT_EQ(plug.notify(&message), Steinberg::kResultOk);
    EXPECT_EQ(message.attributes.ints["ok"], 1);
    unsigned char png[24] = {}; // the width and height are big-endian from byte 16
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(png), sizeof png);
    const auto at = [&png](int i) { return png[i] << 24 | png[i + 1] << 16 | png[i + 2] << 8 | png[i + 3]; };
    EXPECT_EQ(EditorSize(at(16), at(20)), size) << scale;
  }
  EXPECT_FLOAT_EQ(plug.mScreenScale, 2.0f);
  std::remove(path.c_str());
  plug.terminate();
}
