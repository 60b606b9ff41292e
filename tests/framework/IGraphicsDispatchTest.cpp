// How the graphics context routes the mouse, brackets gestures and runs its frames.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IEditorDelegate.h"
#include "IGraphics.h"

using namespace iplug;
using namespace iplug::igraphics;

namespace
{

// Records what reaches the host side.
class RecordingDelegate : public IEditorDelegate
{
public:
  // Three parameters: A and B span 0..10, with B starting at 5 so a control bound to it attaches
  // at normalized 0.5; C is the bool that the wheel test binds.
  RecordingDelegate() : IEditorDelegate(3)
  {
    GetParam(0)->InitDouble("A", 0., 0., 10., 0.1);
    GetParam(1)->InitDouble("B", 5., 0., 10., 0.1);
    GetParam(2)->InitBool("C", false);
  }
  // Begin and End only log and do not call the base, so the "begin n" and "end n" entries bracket
  // each gesture in one sequence with the control's own callbacks.
  void BeginInformHostOfParamChangeFromUI(int p) override { log.push_back("begin " + std::to_string(p)); }
  void EndInformHostOfParamChangeFromUI(int p) override { log.push_back("end " + std::to_string(p)); }
  // The base call runs first, so the parameter really takes the value (the two-value test reads
  // 2.5 back) before "send" is logged.
  void SendParameterValueFromUI(int p, double v) override
  {
    IEditorDelegate::SendParameterValueFromUI(p, v);
    log.push_back("send " + std::to_string(p));
  }
  // Coordinates are truncated to ints; the right-press test shows they arrive in window pixels
  // (40,60 at scale 2), not in canvas units.
  void PopupHostContextMenuForParam(int p, float x, float y) override
  {
    log.push_back("menu " + std::to_string(p) + " " + std::to_string(int(x)) + "," + std::to_string(int(y)));
  }
  // Calling the base keeps GetEditorWidth in step with the logged size.
  void EditorResizeFromUI(int w, int h, bool needsPlatformResize) override
  {
    IEditorDelegate::EditorResizeFromUI(w, h, needsPlatformResize);
    log.push_back("resize " + std::to_string(w) + "x" + std::to_string(h));
  }
  std::vector<std::string> log;
};

// Records its own callbacks into the shared log.
class ProbeControl : public IControl
{
public:
  // Binds at most one parameter; kNoParameter leaves the control unbound, so presses on it open no
  // gesture.
  ProbeControl(const char* name, const IRECT& r, std::vector<std::string>& log, int param = kNoParameter)
  : IControl(r, param), mName(name), mLog(log)
  {
  }
  // Binds one parameter per value slot, in the order given; gestures begin and end them in that
  // order.
  ProbeControl(const char* name, const IRECT& r, std::vector<std::string>& log, const std::vector<int>& params)
  : IControl(r, params), mName(name), mLog(log)
  {
  }

  void Draw(IGraphics&) override { ++draws; }
  void PullFrameInputs() override { ++pulls; }
  // dirtyAsks is incremented before the comparison, so a match means this frame's ask is the n-th
  // while n pulls have already happened. For example, frame 1 pulls (pulls 1) and then asks
  // (dirtyAsks 1), which counts; an ask before its frame's pull would compare 0 with 1 and not
  // count.
  bool IsDirty() override
  {
    ++dirtyAsks;
    askedAfterPull += pulls == dirtyAsks; // this frame's pull came first
    return IControl::IsDirty();
  }
  void OnMouseDown(float x, float y, const IMouseMod& mod) override
  {
    mLog.push_back(mName + " down " + Pos(x, y) + (mod.R ? " R" : ""));
  }
  void OnMouseUp(float x, float y, const IMouseMod&) override { mLog.push_back(mName + " up " + Pos(x, y)); }
  void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod&) override
  {
    mLog.push_back(mName + " drag " + Pos(x, y) + " d" + Pos(dX, dY));
  }
  void OnMouseDblClick(float x, float y, const IMouseMod&) override { mLog.push_back(mName + " dbl " + Pos(x, y)); }
  void OnMouseWheel(float, float, const IMouseMod&, float d) override
  {
    mLog.push_back(mName + " wheel " + std::to_string(int(d)));
  }
  // Logs only while mMouseIsOver is still false, then defers to the base handler; the position is
  // not logged, so zeros are passed on.
  void OnMouseOver(float, float, const IMouseMod& mod) override
  {
    if (!mMouseIsOver)
      mLog.push_back(mName + " over");
    IControl::OnMouseOver(0, 0, mod);
  }
  // Logged before the base handler runs, so the entry appears even if the base changes hover
  // state.
  void OnMouseOut() override
  {
    mLog.push_back(mName + " out");
    IControl::OnMouseOut();
  }

  // Public counters that the frame tests read directly after each OnFrame.
  int draws = 0;
  int dirtyAsks = 0;
  int pulls = 0;
  int askedAfterPull = 0;

private:
  // Truncates toward zero, so a delta of -60.0 logs as "-60".
  static std::string Pos(float x, float y) { return std::to_string(int(x)) + "," + std::to_string(int(y)); }
  std::string mName;
  // A reference into the delegate's log, so control and host events interleave in a single ordered
  // record; the vector must outlive every control.
  std::vector<std::string>& mLog;
};

// Members initialise in declaration order: dlg must exist before g takes it, and log aliases
// dlg.log. The canvas is 200 by 100 at scale 1.
struct Fixture : ::testing::Test
{
  RecordingDelegate dlg;
  IGraphics g{dlg, 200, 100, 60, 1.f};
  std::vector<std::string>& log = dlg.log;

  // AttachControl hands back the base pointer; the cast is valid because only ProbeControls are
  // attached through here.
  ProbeControl* Attach(ProbeControl* c, int tag = kNoTag) { return static_cast<ProbeControl*>(g.AttachControl(c, tag)); }
  // A press and release at one spot; only the press carries a time, which the double-click tests
  // space out. The default modifier is the left button, as the "R" suffix in the log appears only
  // for IMouseMod(false, true).
  void Click(float x, float y, double t, IMouseMod mod = IMouseMod(true))
  {
    g.OnMouseDown(x, y, mod, t);
    g.OnMouseUp(x, y, mod);
  }
};

using Dispatch = Fixture;

TEST_F(Dispatch, TheTopmostHitControlTakesThePressAndIgnoredOrHiddenOnesAreSkipped)
{
  Attach(new ProbeControl("under", IRECT(0, 0, 100, 100), log));
  Attach(new ProbeControl("over", IRECT(50, 0, 150, 100), log));
  // Attached later than the others, so it sits on top and covers everything, yet it must still
  // lose the hit test.
  auto* ignored = Attach(new ProbeControl("ignored", IRECT(0, 0, 200, 100), log));
  ignored->SetIgnoreMouse(true);
  auto* hidden = Attach(new ProbeControl("hidden", IRECT(0, 0, 200, 100), log));
  hidden->Hide(true);

  Click(60, 10, 0);    // both meet here: the later one wins
  Click(49, 10, 1000); // only the first
  Click(150, 10, 2000); // the right edge is outside
  EXPECT_EQ(log, (std::vector<std::string>{"over down 60,10", "over up 60,10", "under down 49,10", "under up 49,10"}));
}

TEST_F(Dispatch, APressedControlKeepsTheMouseAndHearsOutWhenTheDragLeavesIt)
{
  g.EnableMouseOver(true);
  Attach(new ProbeControl("a", IRECT(0, 0, 50, 50), log));
  Attach(new ProbeControl("b", IRECT(60, 0, 120, 50), log));

  g.OnMouseMove(10, 10, IMouseMod());
  g.OnMouseDown(10, 10, IMouseMod(true), 0);
  g.OnMouseMove(70, 20, IMouseMod(true)); // over b, but a has the mouse
  g.OnMouseUp(70, 20, IMouseMod(true));
  // The drag delta 60,10 is measured from the press at 10,10. "a out" comes before the release,
  // and b hears "over" only once the capture ends.
  EXPECT_EQ(log, (std::vector<std::string>{"a over", "a down 10,10", "a drag 70,20 d60,10", "a out", "a up 70,20",
                                           "b over"}));
}

TEST_F(Dispatch, DragMovementIsInCanvasUnitsAtTheScaleOfEachMoment)
{
  Attach(new ProbeControl("a", IRECT(0, 0, 200, 100), log));
  g.Resize(200, 100, 2.f, false);
  g.OnMouseDown(100, 100, IMouseMod(true), 0); // pixels: canvas (50, 50)
  // At scale 2 the point 140,120 is canvas 70,60, and the 40,20 pixel move is 20,10 canvas units.
  g.OnMouseMove(140, 120, IMouseMod(true));    // 40 px right, 20 down at scale 2
  g.Resize(200, 100, 1.f, false);              // a drag that rescales the window
  // The previous point is kept in pixels (140,120), so 10 pixels at the new scale 1 is a delta of
  // 10,0 at canvas 150,120.
  g.OnMouseMove(150, 120, IMouseMod(true));    // 10 px at scale 1
  EXPECT_EQ(log[0], "a down 50,50");
  EXPECT_EQ(log[1], "a drag 70,60 d20,10");
  EXPECT_EQ(log[2], "a drag 150,120 d10,0");
}

TEST_F(Dispatch, ASecondPressSoonAndNearIsADoubleClickButNeverAThirdOne)
{
  Attach(new ProbeControl("a", IRECT(0, 0, 200, 100), log));
  Click(10, 10, 1000);
  // A double click replaces the down callback with "dbl"; no "down" is logged for this press.
  Click(12, 11, 1300); // 300 ms, 2 px: double
  Click(12, 11, 1400); // right after a double: single again
  // 200 ms after the last press but 18 units across from 12,11, so it is a single press.
  Click(30, 30, 1600); // too far away
  // Same spot as before, but 500 ms later: single again.
  Click(30, 30, 2100); // too late
  EXPECT_EQ(log, (std::vector<std::string>{"a down 10,10", "a up 10,10", "a dbl 12,11", "a up 12,11",
                                           "a down 12,11", "a up 12,11", "a down 30,30", "a up 30,30",
                                           "a down 30,30", "a up 30,30"}));
}

TEST_F(Dispatch, ADoubleClickTakesTwoPressesOfOneButton)
{
  Attach(new ProbeControl("a", IRECT(0, 0, 200, 100), log));
  Click(10, 10, 1000, IMouseMod(false, true));
  Click(10, 10, 1100); // left right after right: a press of its own
  Click(10, 10, 3000, IMouseMod(false, true));
  // The right presses at 3000 and 3100 pair up; the earlier left press between rights broke the
  // pairing.
  Click(10, 10, 3100, IMouseMod(false, true));
  EXPECT_EQ(log, (std::vector<std::string>{"a down 10,10 R", "a up 10,10", "a down 10,10", "a up 10,10",
                                           "a down 10,10 R", "a up 10,10", "a dbl 10,10", "a up 10,10"}));
}

TEST_F(Dispatch, APressWhileAnotherButtonDragsReleasesTheDraggedControlFirst)
{
  Attach(new ProbeControl("free", IRECT(0, 0, 100, 100), log));
  Attach(new ProbeControl("bound", IRECT(100, 0, 200, 100), log, 1));
  g.OnMouseDown(110, 10, IMouseMod(true), 0);
  g.OnMouseMove(50, 10, IMouseMod(true));
  // The bound control gets its up at 50,10 and its gesture ends before the other control sees the
  // right press; the final left release then reaches no one.
  g.OnMouseDown(50, 10, IMouseMod(false, true), 1000); // right press over the other control
  g.OnMouseUp(50, 10, IMouseMod(false, true));
  g.OnMouseUp(50, 10, IMouseMod(true));
  EXPECT_EQ(log, (std::vector<std::string>{"begin 1", "bound down 110,10", "bound drag 50,10 d-60,0",
                                           "bound up 50,10", "end 1", "free down 50,10 R", "free up 50,10"}));
}

TEST_F(Dispatch, ADragWhoseReleaseWentMissingEndsWhereItWasAndTheNextClickIsAClick)
{
  g.EnableMouseOver(true);
  Attach(new ProbeControl("grip", IRECT(150, 50, 200, 100), log, 1));
  Attach(new ProbeControl("logo", IRECT(0, 0, 100, 100), log));
  // A move with no button held: the release happened where we could not see it.
  g.OnMouseDown(190, 90, IMouseMod(true), 0);
  g.OnMouseMove(180, 80, IMouseMod(true));
  // The drag ends at its last seen point 180,80, not at 20,20, and hover then moves from grip to
  // logo.
  g.OnMouseMove(20, 20, IMouseMod());
  // Five seconds after the earlier press and on another control: a plain down.
  g.OnMouseDown(20, 20, IMouseMod(true), 5000);
  g.OnMouseUp(20, 20, IMouseMod(true));
  EXPECT_EQ(log, (std::vector<std::string>{"begin 1", "grip down 190,90", "grip drag 180,80 d-10,-10", "grip over",
                                           "grip up 180,80", "end 1", "grip out", "logo over", "logo down 20,20",
                                           "logo up 20,20"}));

  // The window told us the pointer went elsewhere (hidden, or grabbed by another client).
  log.clear();
  g.OnMouseDown(190, 90, IMouseMod(true), 10000);
  g.OnMouseCaptureLost();
  // A second loss with nothing captured adds no log entries.
  g.OnMouseCaptureLost();
  EXPECT_EQ(log, (std::vector<std::string>{"begin 1", "grip down 190,90", "grip up 190,90", "end 1"}));
  EXPECT_EQ(g.GetCapturedControl(), nullptr);
}

TEST_F(Dispatch, ARightPressOnABoundControlOpensTheHostMenuAndNothingElse)
{
  Attach(new ProbeControl("bound", IRECT(0, 0, 100, 100), log, 1));
  Attach(new ProbeControl("free", IRECT(100, 0, 200, 100), log));
  g.Resize(200, 100, 2.f, false);

  g.OnMouseDown(40, 60, IMouseMod(false, true), 0);
  // The release that follows the menu press reaches no callback.
  g.OnMouseUp(40, 60, IMouseMod(false, true));
  // Pixel 300,60 at scale 2 is canvas 150,30, on the unbound control, which takes the right press
  // itself.
  g.OnMouseDown(300, 60, IMouseMod(false, true), 1000);
  EXPECT_EQ(log, (std::vector<std::string>{"menu 1 40,60", "free down 150,30 R"}));
}

TEST_F(Dispatch, AGestureOnATwoValueControlBeginsAndEndsBothParameters)
{
  auto* c = Attach(new ProbeControl("ab", IRECT(0, 0, 200, 100), log, std::vector<int>{0, 1}));
  EXPECT_DOUBLE_EQ(c->GetValue(1), 0.5); // attached with the plug-in's value (5 of 0..10)

  g.OnMouseDown(10, 10, IMouseMod(true), 0);
  // Slot 1 at 0.25 of 0..10 is 2.5; only parameter 1 is sent, though both were begun.
  c->SetValue(0.25, 1);
  c->SetDirty(true, 1);
  g.OnMouseUp(10, 10, IMouseMod(true));
  EXPECT_EQ(log, (std::vector<std::string>{"begin 0", "begin 1", "ab down 10,10", "send 1", "ab up 10,10", "end 0",
                                           "end 1"}));
  EXPECT_DOUBLE_EQ(dlg.GetParam(1)->Value(), 2.5);
}

TEST_F(Dispatch, TheWheelOnABoundControlIsAGestureOfItsOwn)
{
  Attach(new ProbeControl("a", IRECT(0, 0, 200, 100), log, 2));
  // No press precedes it, so the wheel handler alone is wrapped in begin and end for parameter 2.
  g.OnMouseWheel(10, 10, IMouseMod(), -1.f);
  EXPECT_EQ(log, (std::vector<std::string>{"begin 2", "a wheel -1", "end 2"}));
}

TEST_F(Dispatch, RemovingTheControlsMidGestureEndsWhatBegan)
{
  Attach(new ProbeControl("a", IRECT(0, 0, 200, 100), log, 0));
  g.OnMouseDown(10, 10, IMouseMod(true), 0);
  // The open gesture is ended here; the later move and release find no control to deliver to.
  g.RemoveAllControls();
  g.OnMouseMove(20, 20, IMouseMod(true));
  g.OnMouseUp(20, 20, IMouseMod(true));
  EXPECT_EQ(log, (std::vector<std::string>{"begin 0", "a down 10,10", "end 0"}));
  EXPECT_EQ(g.NControls(), 0);
}

TEST_F(Dispatch, HostValuesReachEveryBoundSlotAndMarkItDirty)
{
  // Parameter 0 sits in slot 1 of a, while slot 0 holds parameter 2.
  auto* a = Attach(new ProbeControl("a", IRECT(0, 0, 10, 10), log, std::vector<int>{2, 0}));
  auto* b = Attach(new ProbeControl("b", IRECT(0, 0, 10, 10), log, 0));
  // This frame runs before the host value arrives, so the dirty state checked below is set by
  // SetParamValueFromDelegate.
  g.OnFrame();
  g.SetParamValueFromDelegate(0, 0.75);
  EXPECT_DOUBLE_EQ(a->GetValue(1), 0.75);
  EXPECT_DOUBLE_EQ(b->GetValue(0), 0.75);
  EXPECT_DOUBLE_EQ(a->GetValue(0), 0.); // the other slot stays
  EXPECT_TRUE(a->IsDirty());
  EXPECT_TRUE(log.empty()); // nothing goes back to the host
}

TEST_F(Dispatch, EachFrameAsksEveryControlAndRedrawsOnlyWhatMeetsTheDirtyArea)
{
  auto* left = Attach(new ProbeControl("left", IRECT(0, 0, 50, 50), log));
  auto* right = Attach(new ProbeControl("right", IRECT(150, 0, 200, 50), log));
  auto* hidden = Attach(new ProbeControl("hidden", IRECT(0, 0, 200, 100), log));
  hidden->Hide(true);

  // The hidden control is not drawn but is still pulled and asked each frame, as the counts below
  // show.
  g.OnFrame(); // the first frame draws everything visible
  EXPECT_EQ(left->draws, 1);
  EXPECT_EQ(right->draws, 1);
  EXPECT_EQ(hidden->draws, 0);

  const IRECT nothing = g.OnFrame();
  EXPECT_TRUE(nothing.Degenerate());
  EXPECT_EQ(left->dirtyAsks, 2);
  EXPECT_EQ(hidden->dirtyAsks, 2);
  // Each frame, every control pulls its inputs and is then asked.
  EXPECT_EQ(left->askedAfterPull, 2);
  EXPECT_EQ(hidden->askedAfterPull, 2);

  right->SetDirty(false);
  // At scale 2 the canvas is 400 by 200 pixels.
  g.Resize(200, 100, 2.f, false);
  g.OnFrame(); // a rescale redraws all
  right->SetDirty(false);
  const IRECT area = g.OnFrame();
  EXPECT_EQ(left->draws, 2);
  EXPECT_EQ(right->draws, 3);
  // The right control grown by the antialiasing margin, in whole pixels at scale 2.
  EXPECT_EQ(area, IRECT(298, 0, 400, 102));
}

TEST_F(Dispatch, DirtyControlsFarApartAreRedrawnWithoutWhatLiesBetweenThem)
{
  auto* left = Attach(new ProbeControl("left", IRECT(0, 0, 30, 30), log));
  auto* middle = Attach(new ProbeControl("middle", IRECT(60, 0, 140, 100), log));
  auto* right = Attach(new ProbeControl("right", IRECT(170, 70, 200, 100), log));
  g.OnFrame();
  left->SetDirty(false);
  right->SetDirty(false);
  const IRECT area = g.OnFrame();
  EXPECT_EQ(left->draws, 2);
  EXPECT_EQ(right->draws, 2);
  EXPECT_EQ(middle->draws, 1);
  // The returned box spans both controls, from 0,0 to 200,100, even though middle, inside it, was
  // not redrawn.
  EXPECT_EQ(area, IRECT(0, 0, 200, 100)); // what the window uploads: both
}

TEST_F(Dispatch, AControlThatMovesHasItsOldPlaceRepainted)
{
  auto* c = Attach(new ProbeControl("c", IRECT(0, 0, 20, 20), log));
  g.OnFrame();
  c->SetRECT(IRECT(100, 0, 120, 20));
  const IRECT area = g.OnFrame();
  // The repainted area covers the old place at 0..20 as well as the new one at 100..120.
  EXPECT_LE(area.L, 0.f);
  EXPECT_GE(area.R, 120.f);
}

TEST_F(Dispatch, AResizeThatAsksForTheWindowTellsTheDelegateItsPixelSize)
{
  // 200 by 100 at 1.25 is 250 by 125 pixels, which the delegate is told.
  g.Resize(200, 100, 1.25f, true);
  // Changes the draw scale but, with no window resize asked for, logs nothing.
  g.Resize(200, 100, 0.5f, false);
  // A zero scale leaves both the delegate and the draw scale at 0.5.
  g.Resize(200, 100, 0.f, true); // ignored
  EXPECT_EQ(log, (std::vector<std::string>{"resize 250x125"}));
  EXPECT_EQ(dlg.GetEditorWidth(), 250);
  EXPECT_FLOAT_EQ(g.GetDrawScale(), 0.5f);
}

} // namespace
