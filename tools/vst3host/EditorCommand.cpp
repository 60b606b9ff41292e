// mvhost editor: the plug-in's view in a window of our own, on our own run loop.

#include "CommandLine.h"
#include "Commands.h"
#include "EditorWindow.h"
#include "HostRunLoop.h"
#include "RealtimePlayer.h"
#include "SessionSetup.h"

#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/gui/iplugview.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>

namespace mvhost::cli {

using namespace Steinberg;
using Clock = std::chrono::steady_clock;

namespace {

// The frames a reopened view gets before it is closed again.
constexpr auto kCycleOpenTime = std::chrono::milliseconds(60);
// Painting after the last resize settles within a few frames.
constexpr auto kSettleTime = std::chrono::milliseconds(150);

// Splits at the first 'x' and parses each side as a whole number from 1 to 16384: "1000x600" gives
// 1000 and 600, and text with no 'x' fails.
bool ParseSize(const std::string& text, int& width, int& height)
{
    const auto x = text.find('x');
    return x != std::string::npos && ParseWholeNumber(text.substr(0, x), 1, 16384, width) &&
           ParseWholeNumber(text.substr(x + 1), 1, 16384, height);
}

// A view made, framed and attached to the window; null after printing why not.
IPtr<IPlugView> OpenView(PluginInstance& instance, EditorWindow& window)
{
    // owned() adopts the reference that createView returns, so the IPtr holds it without adding a
    // second one, and releasing the IPtr frees the view.
    IPtr<IPlugView> view = owned(instance.Controller()->createView(Vst::ViewType::kEditor));
    if (!view) {
        Fail("the plug-in has no editor");
        return nullptr;
    }
    // The frame is set and the window knows the view before attached(), so calls the view makes
    // back to its frame while attaching already reach this window.
    view->setFrame(&window);
    window.SetView(view.get());
    if (view->attached(window.ParentHandle(), kPlatformTypeX11EmbedWindowID) != kResultOk) {
        Fail("the plug-in's editor did not open in the window");
        // The steps before attached() are undone in reverse order, so the window keeps no pointer
        // to a view that is about to be released.
        window.SetView(nullptr);
        view->setFrame(nullptr);
        return nullptr;
    }
    return view;
}

// Needs a non-null view. removed() comes first while the frame and the window still know the view;
// the reference is dropped only after both let go of it.
void CloseView(IPtr<IPlugView>& view, EditorWindow& window)
{
    view->removed();
    view->setFrame(nullptr);
    window.SetView(nullptr);
    view = nullptr;
}

// Written only by the signal handler and read by the run loop's stop test; volatile sig_atomic_t
// keeps that write visible and whole.
volatile std::sig_atomic_t gStopSignal = 0;

// SIGINT, SIGTERM and SIGHUP close the editor as the window's close button does, so the
// plug-in is released and its module exits before the process ends; the run loop sees the
// flag within a turn. A second signal ends the process at once.
class StopOnSignal {
public:
    StopOnSignal()
    {
        // Cleared on each construction, so a signal seen by an earlier run does not close this
        // one.
        gStopSignal = 0;
        struct sigaction action {};
        action.sa_handler = [](int signal) { gStopSignal = signal; };
        sigemptyset(&action.sa_mask);
        // SA_RESETHAND puts back the default action after the first delivery, so a second signal
        // ends the process. SA_RESTART resumes system calls the signal interrupted instead of
        // failing them.
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], &action, &mPrevious[i]);
        }
    }
    // Puts back the handlers that were in place before, in the same order as the signals in
    // kSignals.
    ~StopOnSignal()
    {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], &mPrevious[i], nullptr);
        }
    }
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

    // The signal that came, or 0.
    static int Signal() { return gStopSignal; }

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction mPrevious[std::size(kSignals)] {};
};

ViewRect SizeOf(IPlugView& view)
{
    ViewRect size;
    view.getSize(&size);
    return size;
}

} // namespace

int RunEditor(const std::vector<std::string>& args)
{
    if (args.empty()) {
        return Fail("editor needs a bundle path");
    }
    // First made, last gone: a signal during the teardown does not cut it short.
    const StopOnSignal signals;
    Options options;
    std::string error;
    if (!ParseOptions(args, 1,
                      {"--seconds", "--scale", "--screenshot", "--resize", "--play", "--learn", "--cycles",
                       "--class"},
                      {}, options, error)) {
        return Fail(error);
    }
    // Left at -1 when --seconds is not given: the run then lasts until the window closes or a
    // signal comes.
    double seconds = -1.0;
    if (const auto* s = options.Get("--seconds"); s && !ParseNumber(*s, 0.05, 86400, seconds)) {
        return Fail("--seconds takes a time from 0.05 to 86400 s");
    }
    double scale = 0.0;
    if (const auto* s = options.Get("--scale"); s && !ParseNumber(*s, 0.25, 4, scale)) {
        return Fail("--scale takes a factor from 0.25 to 4");
    }
    int resizeW = 0;
    int resizeH = 0;
    if (const auto* r = options.Get("--resize"); r && !ParseSize(*r, resizeW, resizeH)) {
        return Fail("--resize takes a size such as 1000x600");
    }
    int cycles = 0;
    if (const auto* c = options.Get("--cycles"); c && !ParseWholeNumber(*c, 0, 10000, cycles)) {
        return Fail("--cycles takes a whole number from 0 to 10000");
    }

    KeptPlugin plugin;
    if (!OpenKeptPlugin(args[0], options, plugin)) {
        return 1;
    }
    PluginInstance* const instance = plugin.instance.get();
    if (const auto* path = options.Get("--learn"); path && !LearnReference(*instance, *path, error)) {
        return Fail(error);
    }
    RealtimePlayer player;
    if (const auto* source = options.Get("--play")) {
        Audio input;
        if (!LoadInputAudio(*source, 20.0, input, error) || !player.Start(*instance, std::move(input), 512, error)) {
            return Fail(error);
        }
        std::printf("Playing %s through the plug-in\n", source->c_str());
    }

    HostRunLoop loop;
    EditorWindow window(loop);
    // Made only to check X11 embedding and to read the opening size. It is released before the
    // window opens, so the window starts at the editor's own size.
    IPtr<IPlugView> probe = owned(instance->Controller()->createView(Vst::ViewType::kEditor));
    if (!probe) {
        return Fail("the plug-in has no editor");
    }
    if (probe->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue) {
        return Fail("the plug-in's editor does not embed in X11 windows");
    }
    const ViewRect opening = SizeOf(*probe);
    probe = nullptr;
    if (!window.Open(opening.getWidth(), opening.getHeight(), "mvhost: " + plugin.info->name, error)) {
        return Fail(error);
    }
    IPtr<IPlugView> view = OpenView(*instance, window);
    if (!view) {
        return 1;
    }
    std::printf("Opened the editor at %dx%d\n", opening.getWidth(), opening.getHeight());

    // Scales the opening size and rounds to the nearest pixel: 720x532 at --scale 1.5 gives
    // 1080x798.
    if (scale > 0.0) {
        window.ResizeAsUser(static_cast<int>(std::lround(opening.getWidth() * scale)),
                            static_cast<int>(std::lround(opening.getHeight() * scale)));
    }
    // Asks the way a user's drag would. The editor's sizing rules then pick the size it keeps, so
    // the size printed can differ from the one asked for.
    if (resizeW > 0) {
        window.ResizeAsUser(resizeW, resizeH);
        const ViewRect got = SizeOf(*view);
        std::printf("Resized to %dx%d: the editor took %dx%d\n", resizeW, resizeH, got.getWidth(),
                    got.getHeight());
    }
    // Closing the window and a caught signal both end every wait below.
    const auto closed = [&] { return window.Closed() || StopOnSignal::Signal() != 0; };
    // Each cycle releases the view and makes a new one in the same window, then lets it run for
    // kCycleOpenTime. A close or a signal stops the cycles early.
    for (int i = 0; i < cycles && !closed(); ++i) {
        CloseView(view, window);
        view = OpenView(*instance, window);
        if (!view) {
            return 1;
        }
        loop.RunUntil(Clock::now() + kCycleOpenTime, closed);
    }
    if (cycles > 0) {
        std::printf("Closed and reopened the editor %d times\n", cycles);
    }

    // Without --seconds the wait is half the largest duration, so adding it to now() cannot
    // overflow.
    const auto runFor = seconds > 0.0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))
                                      : Clock::duration::max() / 2;
    // A screenshot waits at least kSettleTime, so a short --seconds still lets painting catch up
    // with the last resize.
    const auto settle = options.Get("--screenshot") ? std::max<Clock::duration>(runFor, kSettleTime) : runFor;
    loop.RunUntil(Clock::now() + settle, closed);

    const ViewRect last = SizeOf(*view);
    std::printf("Editor size: %dx%d\n", last.getWidth(), last.getHeight());
    // After a signal no screenshot is taken; the editor is closed in order all the same.
    if (const int signal = StopOnSignal::Signal()) {
        std::printf("Closing the editor on signal %d\n", signal);
    } else if (const auto* path = options.Get("--screenshot")) {
        if (window.Closed()) {
            return Fail("the window was closed before the screenshot");
        }
        if (!window.SaveScreenshot(*path, error)) {
            return Fail(error);
        }
        std::printf("Saved a screenshot (%dx%d) to %s\n", window.Width(), window.Height(), path->c_str());
    }
    CloseView(view, window);
    // Read after the view is closed, so marks made while the editor closes are counted too.
    if (const int marks = instance->Handler().DirtyMarks(); marks > 0) {
        std::printf("The plug-in said %d time%s that its saved state changed\n", marks, marks == 1 ? "" : "s");
    }
    if (player.BlocksPlayed() > 0) {
        std::printf("Played %lld blocks\n", player.BlocksPlayed());
    }
    // The player stops only after the view is gone and its block count has been printed.
    player.Stop();
    // After the view is closed, exactly two handlers must remain on the run loop; any other count
    // fails the run.
    if (loop.HandlerCount() != 2) {
        return Fail("the plug-in left handlers on the run loop after its editor closed");
    }
    if (EditorWindow::XErrors() > 0) {
        return Fail(std::to_string(EditorWindow::XErrors()) + " X errors reached the host");
    }
    // As a shell reports a program a signal ended, though ours ended in order.
    return StopOnSignal::Signal() != 0 ? 128 + StopOnSignal::Signal() : 0;
}

} // namespace mvhost::cli
