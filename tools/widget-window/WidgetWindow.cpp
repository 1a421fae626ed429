#include "tools/widget-window/WidgetWindow.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <list>
#include <ostream>
#include <thread>
#include <utility>

#include "platform/ui/HitTest.h"
#include "platform/ui/Painter.h"
#include "platform/widgetkit/TimelineScheduler.h"
#include "tools/widget-render/Compose.h"
#include "widgets/WidgetBundle.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers may use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>

namespace horavo::window {

namespace {

// The windows of the running tool, for the X error handler: a plain C
// callback of Xlib with no user data.
std::vector<XID>* goneWindows = nullptr;
std::vector<XID>* ownWindows = nullptr;

int reportXError(Display* display, XErrorEvent* event) {
    // A window someone else destroyed: drawing to it fails until the tool
    // has seen its DestroyNotify, and it is closed then (or after the pump).
    if ((event->error_code == BadWindow || event->error_code == BadDrawable) && goneWindows && ownWindows &&
        std::find(ownWindows->begin(), ownWindows->end(), event->resourceid) != ownWindows->end()) {
        if (std::find(goneWindows->begin(), goneWindows->end(), event->resourceid) == goneWindows->end()) {
            goneWindows->push_back(event->resourceid);
        }
        return 0;
    }
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "widget-window: X error: %s (request %d)\n", text, static_cast<int>(event->request_code));
    return 0;
}

// Xlib calls this when the connection is gone and does not let the program
// go on afterwards.
int connectionLost(Display*) {
    std::fflush(stdout);
    std::fprintf(stderr, "widget-window: the X connection closed\n");
    std::_Exit(1);
}

// The entry a timeline shows now: the last one dated at or before now, else its first.
const widgetkit::AnyEntry* current(const widgetkit::AnyTimeline& timeline, std::int64_t nowMs) {
    const widgetkit::AnyEntry* shown = nullptr;
    for (const auto& entry : timeline.entries) {
        if (entry.dateMs <= nowMs || !shown) shown = &entry;
    }
    return shown;
}

}  // namespace

struct WidgetWindows::Impl {
    struct Picture {
        unsigned long drawnBy = 0;  // the request serial of its last drawing request
        ui::RenderedWidget drawn;   // what a tap hits
        std::optional<StoredSession> drawnFor;  // and whom it shows
    };

    struct Window {
        WindowSpec spec;
        ::Window id = 0;
        cairo_surface_t* surface = nullptr;
        int width = 0;
        int height = 0;
        bool exposed = false;
        std::uint64_t installed = 0;  // the scheduler's id
        std::optional<widgetkit::AnyEntry> entry;
        std::optional<ui::View> view;             // the entry's content, built off this thread
        std::optional<StoredSession> account;     // whom the entry was drawn for
        // It holds an entry not painted yet: entries that come meanwhile
        // replace it, and the paint on its way paints the newest once.
        bool unpainted = false;
        // What a click hits is what the X server had drawn when it made the
        // click: the pictures sent to it, oldest first, each from the serial
        // of its last drawing request on. An older one stays while an event
        // still to be handled may have been made before the next was drawn.
        std::deque<Picture> pictures;
    };

    // One tap's run: its own registry, performing on an environment that
    // carries the tap's account and its turn in the lane, on a thread of its
    // own: its waits (for a switch of accounts, for the suite, for its turn)
    // block only itself, and its sends go on while later taps make their
    // changes.
    struct TapRun {
        intents::IntentRegistry registry;
        boost::asio::io_context io;
        std::thread thread;
        std::shared_ptr<TapLane::Turn> turn;
    };

    boost::asio::io_context& io;
    boost::asio::any_io_executor reads;
    WidgetEnvironment env;
    IntentRegistration registerIntents;
    WindowOptions options;
    WindowSettings settings;
    std::ostream& out;
    std::ostream& err;

    Display* display = nullptr;
    Atom protocols = 0;
    Atom deleteWindow = 0;
    std::optional<boost::asio::posix::stream_descriptor> connection;
    boost::asio::steady_timer tick;
    std::shared_ptr<widgetkit::TimelineScheduler> scheduler;
    std::vector<Window> windows;
    std::vector<XID> ownIds;   // every window the tool opened
    std::vector<XID> goneIds;  // of those, the ones X reported gone
    int intentsRunning = 0;
    bool closed = false;
    std::list<TapRun> taps;
    // The taps' changes one after another, in the order of the clicks.
    TapLane lane;
    // What is handed back from the reads' threads is dropped once this is gone.
    std::shared_ptr<void> alive = std::make_shared<int>(0);

    Impl(boost::asio::io_context& io, boost::asio::any_io_executor reads, WidgetEnvironment env,
         IntentRegistration registerIntents, WindowOptions options, WindowSettings settings, std::ostream& out,
         std::ostream& err)
        : io(io),
          reads(std::move(reads)),
          env(std::move(env)),
          registerIntents(std::move(registerIntents)),
          options(std::move(options)),
          settings(settings),
          out(out),
          err(err),
          tick(io) {}

    ~Impl() {
        stopIntents();
        closeDisplay();
    }

    int run();
    void open(const WindowSpec& spec, int x);
    void watchConnection();
    void pump();
    void handle(XEvent& event);
    void paint(Window& window);
    void paintNewest(std::uint64_t installed);
    void repaintEverySecond();
    void show(std::uint64_t installed, widgetkit::AnyEntry entry, ui::View view, std::optional<StoredSession> account);
    void tap(Window& window, const XButtonEvent& click);
    void forgetHiddenPictures();
    void runIntent(const intents::IntentValue& intent, const std::optional<StoredSession>& account);
    void intentEnded(TapRun& run, const std::string& description, std::exception_ptr failure);
    void stopIntents();
    // `destroyed`: the X window is gone already (destroyed by someone else).
    void close(::Window id, bool destroyed = false);
    void closeGone();
    void closeDisplay();

    Window* find(::Window id) {
        for (auto& w : windows) {
            if (w.id == id) return &w;
        }
        return nullptr;
    }
    std::int64_t renderDateMs() const { return options.sample ? options.sample->timer.date.ms() : env.clock(); }
};

int WidgetWindows::Impl::run() {
    display = XOpenDisplay(nullptr);
    if (!display) {
        err << "widget-window: cannot open the X display (is DISPLAY set?)\n";
        return 1;
    }
    goneWindows = &goneIds;
    ownWindows = &ownIds;
    XSetErrorHandler(reportXError);
    XSetIOErrorHandler(connectionLost);
    protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);

    int x = 0;
    for (const auto& spec : options.windows) {
        open(spec, x);
        x += windows.back().width + settings.gap;
    }
    XFlush(display);
    connection.emplace(io, ConnectionNumber(display));
    watchConnection();

    if (options.sample) {
        for (auto& window : windows) {
            window.entry = options.sample->entry(window.spec.widget->kind);
            if (window.entry) window.view = window.spec.widget->content(*window.entry);
        }
    } else {
        // The providers read the shared stores and the keychain, and the
        // content the appearance choice: all of it on the reads' executor,
        // and only the entry and its built view come back to draw.
        scheduler = widgetkit::TimelineScheduler::make(
            reads, env.clock, env.sleeper,
            [this, drawing = io.get_executor(), clock = env.clock, weak = std::weak_ptr<void>(alive)](
                const widgetkit::InstalledWidget& installed, const widgetkit::AnyTimeline& timeline) {
                // `this` only on the drawing thread, while it lives.
                const widgetkit::AnyEntry* shown = current(timeline, clock());
                if (!shown) return;
                ui::View view = installed.configuration->content(*shown);
                boost::asio::post(drawing, [this, weak, id = installed.id, entry = *shown, view = std::move(view),
                                       account = HoravoWidgetBundle::drawnFor(*shown)]() mutable {
                    if (weak.lock()) show(id, std::move(entry), std::move(view), std::move(account));
                });
            });
        std::uint64_t id = 0;
        for (auto& window : windows) {
            window.installed = ++id;  // the scheduler numbers in install order
            scheduler->install(*window.spec.widget, window.spec.family);
        }
    }
    repaintEverySecond();
    pump();

    while (!closed || intentsRunning > 0) {
        if (io.run_one() == 0) break;
    }
    if (scheduler) scheduler->stop();
    tick.cancel();
    stopIntents();
    closeDisplay();
    io.restart();
    io.poll();
    return 0;
}

void WidgetWindows::Impl::open(const WindowSpec& spec, int x) {
    const int screen = DefaultScreen(display);
    const ui::Size size = settings.frame.size(spec.family);
    Window window;
    window.spec = spec;
    // The raster of a widget at this scale has these sizes.
    window.width = std::max(1, static_cast<int>(std::ceil(size.width * options.scale)));
    window.height = std::max(1, static_cast<int>(std::ceil(size.height * options.scale)));

    XColor backdrop{};
    backdrop.red = static_cast<unsigned short>(render::channel(settings.backdrop.red) * 257);
    backdrop.green = static_cast<unsigned short>(render::channel(settings.backdrop.green) * 257);
    backdrop.blue = static_cast<unsigned short>(render::channel(settings.backdrop.blue) * 257);
    backdrop.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(display, DefaultColormap(display, screen), &backdrop);

    window.id = XCreateSimpleWindow(display, RootWindow(display, screen), x, 0, static_cast<unsigned>(window.width),
                                    static_cast<unsigned>(window.height), 0, BlackPixel(display, screen),
                                    backdrop.pixel);
    const std::string title = spec.widget->kind + " " + std::string(rawValue(spec.family));
    XStoreName(display, window.id, title.c_str());
    XClassHint hint{const_cast<char*>("widget-window"), const_cast<char*>("Horavo")};
    XSetClassHint(display, window.id, &hint);
    XSizeHints* sizes = XAllocSizeHints();
    sizes->flags = PPosition | PMinSize | PMaxSize;
    sizes->x = x;
    sizes->y = 0;
    sizes->min_width = sizes->max_width = window.width;
    sizes->min_height = sizes->max_height = window.height;
    XSetWMNormalHints(display, window.id, sizes);
    XFree(sizes);
    XSetWMProtocols(display, window.id, &deleteWindow, 1);
    XSelectInput(display, window.id, ExposureMask | ButtonPressMask | StructureNotifyMask);
    XMapWindow(display, window.id);
    ownIds.push_back(window.id);
    window.surface =
        cairo_xlib_surface_create(display, window.id, DefaultVisual(display, screen), window.width, window.height);
    windows.push_back(std::move(window));
}

void WidgetWindows::Impl::watchConnection() {
    connection->async_wait(boost::asio::posix::stream_descriptor::wait_read, [this](boost::system::error_code error) {
        if (error || !display) return;
        pump();
        if (display) watchConnection();
    });
}

// Handles every event Xlib has read or can read now. Xlib also reads events
// while it waits for replies (XSync), so every handler that talks to the
// server ends here, not only the descriptor's wake-ups.
void WidgetWindows::Impl::pump() {
    while (display && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event);
    }
    forgetHiddenPictures();
    closeGone();
}

// Every event still to come was made once the server had processed the last
// request Xlib has heard of (events and replies come in the order of their
// serials): a picture older than the newest one drawn by then can no longer
// be what a click hit.
void WidgetWindows::Impl::forgetHiddenPictures() {
    if (!display) return;
    const unsigned long processed = LastKnownRequestProcessed(display);
    for (auto& window : windows) {
        auto& pictures = window.pictures;
        while (pictures.size() > 1 && pictures[1].drawnBy <= processed) pictures.pop_front();
    }
}

void WidgetWindows::Impl::closeGone() {
    while (!goneIds.empty()) {
        const XID id = goneIds.back();
        goneIds.pop_back();
        close(id, true);
    }
}

void WidgetWindows::Impl::handle(XEvent& event) {
    Window* window = find(event.xany.window);
    if (!window) return;
    switch (event.type) {
        case Expose:
            if (event.xexpose.count == 0) {
                window->exposed = true;
                paint(*window);
            }
            break;
        case ButtonPress:
            if (event.xbutton.button == Button1) tap(*window, event.xbutton);
            break;
        case DestroyNotify:
            if (event.xdestroywindow.window == window->id) close(window->id, true);
            break;
        case ClientMessage:
            if (event.xclient.message_type == protocols && event.xclient.format == 32 &&
                static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
                close(window->id);
            }
            break;
        default:
            break;
    }
}

void WidgetWindows::Impl::show(std::uint64_t installed, widgetkit::AnyEntry entry, ui::View view,
                              std::optional<StoredSession> account) {
    if (closed) return;
    for (auto& window : windows) {
        if (window.installed != installed) continue;
        window.entry = entry;
        window.view = view;
        window.account = account;
        // Behind the entries already waiting here: a window that fell behind
        // while it drew paints only the last of them.
        if (!std::exchange(window.unpainted, true)) {
            boost::asio::post(io, [this, installed] { paintNewest(installed); });
        }
    }
}

void WidgetWindows::Impl::paintNewest(std::uint64_t installed) {
    if (closed) return;
    for (auto& window : windows) {
        if (window.installed == installed && window.unpainted) paint(window);
    }
    pump();
}

void WidgetWindows::Impl::paint(Window& window) {
    if (!window.exposed || !window.entry || !window.view || !display) return;
    window.unpainted = false;
    ui::EnvironmentValues environment;
    environment.set(ui::keys::colorScheme, options.sample ? options.sample->scheme : settings.systemScheme);
    environment.set(ui::keys::widgetRenderingMode,
                    options.sample ? options.sample->mode : ui::WidgetRenderingMode::fullColor);
    environment.set(ui::keys::renderDate, renderDateMs());
    Picture picture{0, ui::renderWidget(*window.view, window.spec.family, environment, settings.frame),
                    window.account};
    const ui::Raster pixels = render::onBackdrop(ui::rasterize(picture.drawn, options.scale), settings.backdrop);

    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pixels.width, pixels.height);
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < pixels.height; ++y) {
        for (int x = 0; x < pixels.width; ++x) {
            const std::uint8_t* p = &pixels.rgba[(static_cast<std::size_t>(y) * pixels.width + x) * 4];
            const std::uint32_t px = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
            std::memcpy(data + y * stride + x * 4, &px, 4);
        }
    }
    cairo_surface_mark_dirty(image);
    cairo_t* cr = cairo_create(window.surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(image);
    cairo_surface_flush(window.surface);
    // Its pixels are on the server once the server has processed the last
    // request cairo made for it. A click the server made before then hit the
    // picture drawn before, also when Xlib reads it only in the sync below.
    picture.drawnBy = NextRequest(display) - 1;
    window.pictures.push_back(std::move(picture));
    // On screen before the line says so.
    XSync(display, False);
    out << "painted " << window.spec.widget->kind << ' ' << rawValue(window.spec.family) << ' '
        << window.entry->dateMs << '\n'
        << std::flush;
}

void WidgetWindows::Impl::repaintEverySecond() {
    // Just past the next whole second, when timer texts change.
    const std::int64_t now = env.clock();
    const std::int64_t wait = 1000 - ((now % 1000) + 1000) % 1000 + 5;
    tick.expires_after(std::chrono::milliseconds(wait));
    tick.async_wait([this](boost::system::error_code error) {
        if (error || closed) return;
        for (auto& window : windows) paint(window);
        pump();
        repaintEverySecond();
    });
}

void WidgetWindows::Impl::tap(Window& window, const XButtonEvent& click) {
    // The newest picture whose drawing the server had processed when it made
    // the click (its serial); none when the click came before the first.
    const Picture* hit = nullptr;
    for (const auto& picture : window.pictures) {
        if (picture.drawnBy <= click.serial) hit = &picture;
    }
    if (!hit) return;
    const ui::Point point{click.x / options.scale, click.y / options.scale};
    const ui::HitTarget target = ui::hitTest(hit->drawn.tree, point);
    switch (target.kind) {
        case ui::HitTarget::Kind::intent:
            if (!target.intent) break;
            if (options.sample) {
                out << "intent " << target.intent->description() << '\n' << std::flush;
            } else {
                runIntent(*target.intent, hit->drawnFor);
            }
            break;
        case ui::HitTarget::Kind::link:
        case ui::HitTarget::Kind::widgetURL:
            if (target.url) out << "open " << target.url->text() << '\n' << std::flush;
            break;
        case ui::HitTarget::Kind::none:
            break;
    }
}

// As the command-line host runs an intent: its parameters as "name=value"
// texts, checked against its descriptor, then its perform, on a thread of
// the tap's own, for the account the tapped entry was drawn for, with its
// turn taken here, in the order of the clicks. Its outcome is handled here;
// the timelines are asked for again when it has ended, whatever its outcome.
void WidgetWindows::Impl::runIntent(const intents::IntentValue& intent, const std::optional<StoredSession>& account) {
    std::vector<std::string> arguments;
    for (const auto& [name, value] : intent.parameters) arguments.push_back(name + "=" + value);
    TapRun& run = taps.emplace_back();
    WidgetEnvironment tapEnv = env;
    tapEnv.executor = run.io.get_executor();
    run.turn = lane.take();
    tapEnv.tapped = TappedAccount{account, run.turn};
    registerIntents(run.registry, tapEnv);
    ++intentsRunning;
    // Counts as work of `io` until the outcome is posted, so run() waits for it.
    auto back = boost::asio::prefer(io.get_executor(), boost::asio::execution::outstanding_work.tracked);
    boost::asio::co_spawn(run.io, intents::runIntent(run.registry, intent.type, std::move(arguments)),
                          [this, &run, back, description = intent.description()](std::exception_ptr failure,
                                                                                 intents::IntentResult) {
                              // A run that never took its turn (refused arguments, an
                              // intent that changes nothing) holds no later tap.
                              run.turn->release();
                              // What the run left (idle connections, timers) ends with it.
                              run.io.stop();
                              boost::asio::post(back, [this, &run, description, failure] {
                                  intentEnded(run, description, failure);
                              });
                          });
    run.thread = std::thread([&run] { run.io.run(); });
}

void WidgetWindows::Impl::intentEnded(TapRun& run, const std::string& description, std::exception_ptr failure) {
    --intentsRunning;
    // Its thread is past its last handler.
    run.thread.join();
    taps.remove_if([&](const TapRun& t) { return &t == &run; });
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            err << "widget-window: " << description << ": " << error.what() << '\n' << std::flush;
        }
    } else {
        out << "ran " << description << '\n' << std::flush;
    }
    if (scheduler && !closed) scheduler->reloadAll();
}

// Whatever the runs left behind once their outcomes are in (or, on the way
// out through an exception, the runs still there) is dropped with them.
void WidgetWindows::Impl::stopIntents() {
    // A run left in the middle no longer holds a later one waiting for its turn.
    for (auto& run : taps) {
        run.io.stop();
        run.turn->release();
    }
    for (auto& run : taps) {
        if (run.thread.joinable()) run.thread.join();
    }
    taps.clear();
}

void WidgetWindows::Impl::close(::Window id, bool destroyed) {
    for (auto it = windows.begin(); it != windows.end(); ++it) {
        if (it->id != id) continue;
        cairo_surface_destroy(it->surface);
        if (!destroyed) XDestroyWindow(display, it->id);
        XFlush(display);
        windows.erase(it);
        break;
    }
    if (windows.empty() && !closed) {
        closed = true;
        if (scheduler) scheduler->stop();
        tick.cancel();
        if (connection) connection->cancel();
    }
}

void WidgetWindows::Impl::closeDisplay() {
    for (auto& window : windows) cairo_surface_destroy(window.surface);
    windows.clear();
    if (goneWindows == &goneIds) goneWindows = nullptr;
    if (ownWindows == &ownIds) ownWindows = nullptr;
    if (connection) {
        // Xlib owns the descriptor and closes it with the display.
        connection->release();
        connection.reset();
    }
    if (display) {
        XCloseDisplay(display);
        display = nullptr;
    }
}

WidgetWindows::WidgetWindows(boost::asio::io_context& io, boost::asio::any_io_executor reads, WidgetEnvironment env,
                             IntentRegistration registerIntents, WindowOptions options, WindowSettings settings,
                             std::ostream& out, std::ostream& err)
    : impl_(std::make_unique<Impl>(io, std::move(reads), std::move(env), std::move(registerIntents),
                                   std::move(options), settings, out, err)) {}

WidgetWindows::~WidgetWindows() = default;

int WidgetWindows::run() { return impl_->run(); }

}  // namespace horavo::window
