#pragma once

// A fake VST3 host for editor views in a real X server (a private Xvfb): a run loop the
// test pumps itself and a frame whose resizeView resizes the host window and answers
// with onSize.

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pluginterfaces/gui/iplugview.h"

#include "TestRunLoop.h"
#include "X11Host.h"

namespace testsupport
{

using namespace Steinberg;

// The frame a host gives the view; resizeView resizes the host window and calls onSize
// back inside the request, as hosts do.
class TestFrame : public IPlugFrame
{
public:
  TestFrame(Display* d, Window parent, TestRunLoop* loop) : display(d), parent(parent), loop(loop) {}
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
  {
    if (loop && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid))
    {
      loop->addRef();
      *obj = loop;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return 2; }
  uint32 PLUGIN_API release() override { return 1; }
  tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* r) override
  {
    requests.push_back({r->getWidth(), r->getHeight()});
    if (refuse)
      return kResultFalse;
    XResizeWindow(display, parent, static_cast<unsigned>(r->getWidth()), static_cast<unsigned>(r->getHeight()));
    XSync(display, False);
    return view->onSize(r);
  }
  Display* display;
  Window parent;
  TestRunLoop* loop;
  bool refuse = false;
  std::vector<std::pair<int, int>> requests;
};

// The X connection with what a host does to a view: attach it, pump its loop.
class X11TestHost : public X11Host
{
public:
  // A view made by createView, framed and attached to parent; null when any step fails.
  static IPlugView* AttachView(IPlugView* view, IPlugFrame* frame, Window parent)
  {
    if (!view)
      return nullptr;
    view->setFrame(frame);
    if (view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID) != kResultOk)
    {
      view->release();
      return nullptr;
    }
    return view;
  }

  // Pumps the loop until done() or the deadline.
  bool PumpUntil(TestRunLoop& loop, const std::function<bool()>& done, int ms = 3000)
  {
    return WaitFor([&] {
      loop.Pump();
      XSync(display, False);
      return done();
    }, std::chrono::milliseconds(ms));
  }
};

} // namespace testsupport
