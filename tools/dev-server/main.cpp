// horavo-dev-server: a stand-in for the service with sample data, for the
// demo and by-hand runs of the widget host. Listens on 127.0.0.1 only and
// prints its base URL as the first line. The account's password comes from
// HORAVO_DEV_PASSWORD, never from the command line.
//
//   HORAVO_DEV_PASSWORD=... horavo-dev-server --email ADDRESS [--port N]
//       [--sample-time ISO-INSTANT] [--timer-delay-ms N] [--timer-log FILE]
//       [--timer-gate FIFO]
//
// --sample-time lays the sample data out as of that instant instead of the
// present (for tests, whose clicks and sums must not move with the hour);
// the server's present stays the clock's.
// --timer-delay-ms holds every timer request that long before it is handled;
// --timer-log appends a JSON line for each timer request as it arrives and
// as it is answered (for checking what the clients sent); --timer-gate reads
// "close" and "open" lines from a FIFO, and holds the timer changes that
// arrive while it is closed (TimerOptions tells the lines it prints after the
// address).

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Clock.h"
#include "tools/dev-server/DevServer.h"
#include "tools/widget-render/CommandLine.h"

namespace {

// What was refused, then the usage.
int usage(const std::string& problem) {
    std::cerr << "horavo-dev-server: " << problem << "\n"
              << "usage: HORAVO_DEV_PASSWORD=... horavo-dev-server --email ADDRESS [--port N]"
                 " [--sample-time ISO-INSTANT] [--timer-delay-ms N] [--timer-log FILE] [--timer-gate FIFO]\n";
    return 2;
}

bool takesValue(std::string_view arg) {
    for (const std::string_view flag :
         {"--email", "--port", "--timer-delay-ms", "--sample-time", "--timer-log", "--timer-gate"}) {
        if (arg == flag) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string email;
    std::uint16_t port = 0;
    horavo::dev::TimerOptions timer;
    std::optional<std::int64_t> sampleTime;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!takesValue(arg)) return usage("unknown argument \"" + std::string(arg) + "\"");
        if (i + 1 >= argc) return usage(std::string(arg) + " needs a value");
        if (arg == "--email") {
            email = argv[++i];
        } else if (arg == "--port") {
            const std::string_view text = argv[++i];
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
            if (error != std::errc() || end != text.data() + text.size()) {
                std::cerr << "horavo-dev-server: --port takes a number from 0 to 65535, not " << text << "\n";
                return 2;
            }
        } else if (arg == "--timer-delay-ms") {
            const std::string_view text = argv[++i];
            unsigned delay = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), delay);
            if (error != std::errc() || end != text.data() + text.size() || delay > 600000) {
                std::cerr << "horavo-dev-server: --timer-delay-ms takes a number from 0 to 600000, not " << text << "\n";
                return 2;
            }
            timer.delay = std::chrono::milliseconds(delay);
        } else if (arg == "--sample-time") {
            std::string error;
            const auto parsed = horavo::render::instant("--sample-time", argv[++i], error);
            if (!parsed) {
                std::cerr << "horavo-dev-server: " << error << "\n";
                return 2;
            }
            sampleTime = parsed->ms();
        } else if (arg == "--timer-log") {
            timer.log = argv[++i];
        } else {
            timer.gate = argv[++i];
        }
    }
    if (email.empty()) return usage("--email ADDRESS is needed: the one account's address");
    const char* password = std::getenv("HORAVO_DEV_PASSWORD");
    if (password == nullptr || *password == '\0') {
        return usage("HORAVO_DEV_PASSWORD is not set: it holds the account's password");
    }

    try {
        boost::asio::io_context io;
        auto service = std::make_shared<horavo::dev::DevService>(email, password, horavo::systemClock(), sampleTime);
        timer.note = [](const std::string& line) { std::cout << line << std::endl; };
        horavo::dev::DevServer server(io, port, service, timer);
        std::cout << "http://127.0.0.1:" << server.port() << std::endl;

        boost::asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait([&](const boost::system::error_code&, int) {
            server.stop();
            io.stop();
        });
        io.run();
    } catch (const std::exception& failure) {
        std::cerr << "horavo-dev-server: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
