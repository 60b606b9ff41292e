/*
 * Builds the two status lines at the top of the plot from a Reading and draws them. StatusKeyOf
 * reduces a reading to a StatusKey. The key-based AdaptationStatus and TargetStatus turn that key
 * into text and a tone, and the Reading overloads only build a temporary key first. DrawStatusText
 * builds one key per call and draws a dot and the left line from the plot's top-left corner, then
 * the right line right-aligned at its top-right. Each line is cut short with an ellipsis so it
 * stops before the mode toggle.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "IGraphics.h"
#include "ToneDisplayControl.h"
#include "halvorsted/controls/EllipsisFit.h"

using namespace iplug::igraphics;

namespace
{

constexpr const char* kMiddleDot = "\xC2\xB7";   // U+00B7
constexpr const char* kEllipsis = "\xE2\x80\xA6"; // U+2026
// Free space kept between a status line and the mode toggle.
constexpr float kToggleClearance = 6.f;

} // namespace

// Each side keeps a fixed precedence. On the left, bypassed wins over idle, which wins over the
// threshold test. On the right, learning comes first, then analysing, an error message, a target,
// and balanced last. So a pending message is not shown while learning or analysing.
void ToneDisplayControl::StatusKeyOf(const Reading& reading, StatusKey& key)
{
  using Left = StatusKey::Left;
  using Right = StatusKey::Right;
  if (reading.bypassed)
    key.left = Left::Bypassed;
  else if (reading.idle)
    key.left = Left::Idle;
  else
    key.left = reading.aboveThreshold ? Left::Adapting : Left::Holding;
  // Reset on every call because percent is set only while learning. Otherwise a stale value would
  // make two keys that show the same lines compare unequal.
  key.percent = 0;
  if (reading.learning)
  {
    // A non-finite progress shows as 0. Rounding is half up, so 0.996 gives 99.6 + 0.5 = 100.1,
    // which becomes 100, and 0.004 gives 0.
    const float p = std::isfinite(reading.progress) ? std::clamp(reading.progress, 0.f, 1.f) : 0.f;
    key.right = Right::Learning;
    key.percent = static_cast<int>(p * 100.f + 0.5f);
  }
  else if (reading.analysing)
    key.right = Right::Analysing;
  else if (!reading.message.empty())
    key.right = Right::Error;
  else if (reading.hasTarget)
    key.right = reading.targetName.empty() ? Right::LearnedFromInput : Right::Named;
  else
    key.right = Right::Balanced;
  // Assigned rather than replaced: a text as long as the last one needs no new storage.
  if (key.right == Right::Error)
    key.text = reading.message;
  else if (key.right == Right::Named)
    key.text = reading.targetName;
  else
    key.text.clear();
}

ToneDisplayControl::StatusLine ToneDisplayControl::AdaptationStatus(const StatusKey& key)
{
  switch (key.left)
  {
  case StatusKey::Left::Bypassed:
    return {"BYPASSED", StatusTone::Dim};
  case StatusKey::Left::Idle:
    return {"IDLE", StatusTone::Dim};
  case StatusKey::Left::Adapting:
    return {"ADAPTING", StatusTone::Bright};
  case StatusKey::Left::Holding:
    break;
  }
  // Holding breaks out of the switch and lands here, as does any value not listed.
  return {std::string("HOLDING ") + kMiddleDot + " BELOW THRESHOLD", StatusTone::Dim};
}

ToneDisplayControl::StatusLine ToneDisplayControl::TargetStatus(const StatusKey& key)
{
  const std::string prefix = std::string("TARGET ") + kMiddleDot + " ";
  switch (key.right)
  {
  case StatusKey::Right::Learning:
    return {"LEARNING " + std::to_string(key.percent) + "%", StatusTone::Dim};
  case StatusKey::Right::Analysing:
    return {std::string("ANALYSING REFERENCE FILE") + kEllipsis, StatusTone::Dim};
  case StatusKey::Right::Error:
    return {key.text, StatusTone::Error};
  case StatusKey::Right::LearnedFromInput:
    return {prefix + "LEARNED FROM INPUT", StatusTone::Accent};
  case StatusKey::Right::Named:
    return {prefix + key.text, StatusTone::Accent};
  case StatusKey::Right::Balanced:
    break;
  }
  return {prefix + "BALANCED", StatusTone::Dim};
}

ToneDisplayControl::StatusLine ToneDisplayControl::AdaptationStatus(const Reading& reading)
{
  StatusKey key;
  StatusKeyOf(reading, key);
  return AdaptationStatus(key);
}

ToneDisplayControl::StatusLine ToneDisplayControl::TargetStatus(const Reading& reading)
{
  StatusKey key;
  StatusKeyOf(reading, key);
  return TargetStatus(key);
}

void ToneDisplayControl::DrawStatusText(IGraphics& g, const Reading& reading)
{
  const IRECT& p = mPlot;
  // Maps a tone to its member colour, with Dim as the fallback for anything unlisted.
  const auto colour = [this](StatusTone tone) -> const IColor& {
    switch (tone)
    {
    case StatusTone::Bright:
      return mHandleLabelColour;
    case StatusTone::Accent:
      return mAccent;
    case StatusTone::Error:
      return mErrorColour;
    case StatusTone::Dim:
      break;
    }
    return mDimTextColour;
  };

  // Each line keeps to its side of the mode toggle: a long target name or error is
  // shortened with an ellipsis rather than run under the toggle and over the other line.
  const IRECT toggle = ModeToggleRect();
  // Measures each shortened candidate with the same style the line is drawn in, so the fit matches
  // what DrawText renders.
  const auto fitted = [&g](const IText& style, const std::string& text, float width) {
    return halvorsted::controls::FitWithEllipsis(text, width, [&](const std::string& candidate) {
      IRECT extent;
      return g.MeasureText(style, candidate.c_str(), extent);
    });
  };

  StatusKey key;
  StatusKeyOf(reading, key);
  const StatusLine left = AdaptationStatus(key);
  // Only the Adapting state is Bright, so the dot takes the accent colour only while adapting.
  const bool adapting = left.tone == StatusTone::Bright;
  g.FillCircle(adapting ? mAccent : mIdleDotColour, p.L + 13.f, p.T + 13.f, 3.f);
  const IText leftStyle = mTextStyle.WithAlign(EAlign::Near).WithFGColor(colour(left.tone));
  const IRECT leftRect(p.L + 22.f, p.T + 6.f, p.L + 300.f, p.T + 20.f);
  // The room ends 6 px before the toggle's left edge or at the rectangle's right edge, whichever
  // comes first. For example, with the plot at L = 0 and the toggle at L = 200, the room is
  // min(300, 194) - 22 = 172.
  const float leftRoom = std::min(leftRect.R, toggle.L - kToggleClearance) - leftRect.L;
  g.DrawText(leftStyle, fitted(leftStyle, left.text, leftRoom).c_str(), leftRect);

  const StatusLine right = TargetStatus(key);
  const IText rightStyle = mTextStyle.WithAlign(EAlign::Far).WithFGColor(colour(right.tone));
  const IRECT rightRect(p.R - 420.f, p.T + 6.f, p.R - 10.f, p.T + 20.f);
  // This mirrors the left line: the room starts 6 px past the toggle's right edge whenever that
  // lies inside the rectangle.
  const float rightRoom = rightRect.R - std::max(rightRect.L, toggle.R + kToggleClearance);
  g.DrawText(rightStyle, fitted(rightStyle, right.text, rightRoom).c_str(), rightRect);
}
