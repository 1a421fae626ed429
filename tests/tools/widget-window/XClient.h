#pragma once
// The test's own X client: finds the tool's windows by title, takes their
// pictures (XGetImage), clicks them (XTest), also with the server grabbed
// across a read and a click, asks them to close (the
// window manager's delete message) or destroys them, and sees them go. Include it after every other header:
// Xlib's macros (None, Bool, Status) would rename their identifiers.

#include <poll.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/ui/Painter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace horavo::test {

class XClient {
public:
    explicit XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        if (!display_) throw std::runtime_error("cannot open display " + display);
        xlibsHandler();
    }
    ~XClient() { XCloseDisplay(display_); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // The top-level window with this title.
    std::optional<::Window> find(const std::string& title) {
        ::Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        std::optional<::Window> found;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return found;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(display_, children[i], &name) && name) {
                if (title == name) found = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
        return found;
    }

    // What the window shows now, opaque RGBA.
    ui::Raster screenshot(::Window window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, window, &attributes);
        return screenshot(window, 0, 0, attributes.width, attributes.height);
    }

    // What the window shows now in the `width` by `height` pixels at (x, y).
    ui::Raster screenshot(::Window window, int x, int y, int width, int height) {
        XImage* image = XGetImage(display_, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap);
        ui::Raster out;
        if (!image) return out;
        out.width = width;
        out.height = height;
        out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
        auto shift = [](unsigned long mask) {
            int s = 0;
            while (mask && !(mask & 1)) mask >>= 1, ++s;
            return s;
        };
        const int r = shift(image->red_mask), g = shift(image->green_mask), b = shift(image->blue_mask);
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                std::uint8_t* o = &out.rgba[(static_cast<std::size_t>(y) * out.width + x) * 4];
                o[0] = static_cast<std::uint8_t>((pixel & image->red_mask) >> r);
                o[1] = static_cast<std::uint8_t>((pixel & image->green_mask) >> g);
                o[2] = static_cast<std::uint8_t>((pixel & image->blue_mask) >> b);
                o[3] = 255;
            }
        }
        XDestroyImage(image);
        return out;
    }

    // A left click at (x, y) pixels of the window.
    void click(::Window window, int x, int y) {
        press(window, x, y);
        XSync(display_, False);
    }

    // The pixels of `region` (x, y, width, height) as the window shows them,
    // and a left click at (x, y) made while they are shown: the server is
    // grabbed from before the read until after the click, so that no other
    // client draws in between.
    struct Region {
        int x, y, width, height;
    };
    ui::Raster clickWhileShown(::Window window, Region region, int x, int y) {
        XGrabServer(display_);
        ui::Raster seen = screenshot(window, region.x, region.y, region.width, region.height);
        press(window, x, y);
        XUngrabServer(display_);
        XSync(display_, False);
        return seen;
    }

    // What a window manager sends when the user closes the window.
    void requestClose(::Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XSync(display_, False);
    }

    // Destroys the window from this connection, as `xdotool windowclose`
    // does: no delete message, the window is just gone.
    void destroy(::Window window) {
        XDestroyWindow(display_, window);
        XSync(display_, False);
    }

    // Waits at most `limit` for the window to be destroyed; call watch()
    // before whatever destroys it.
    void watch(::Window window) {
        XSelectInput(display_, window, StructureNotifyMask);
        XSync(display_, False);
    }
    bool waitUntilDestroyed(::Window window, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == DestroyNotify && event.xdestroywindow.window == window) return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() < 0) return false;
            pollfd ready{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(left.count()));
        }
    }

private:
    // The pointer to (x, y) of the window and a press and release of its
    // first button, as made by the server once it handles these requests.
    void press(::Window window, int x, int y) {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent(display_, -1, rootX, rootY, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    }

    // The tool destroys its windows while this client lists them and asks
    // for their names: a window gone in between is no error of the test.
    // Every other error ends the program as Xlib's own handler does.
    static int ignoreGoneWindows(Display* display, XErrorEvent* event) {
        if (event->error_code == BadWindow) return 0;
        return xlibsHandler()(display, event);
    }
    // Installs ours once, the first time, and keeps the one it replaced.
    static XErrorHandler xlibsHandler() {
        static const XErrorHandler replaced = XSetErrorHandler(ignoreGoneWindows);
        return replaced;
    }

    Display* display_;
};

}  // namespace horavo::test
