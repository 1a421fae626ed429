// horavo-widget-host: the widget extension's process on Linux. It hands the
// widget bundle and the intent registry to the host, which runs one command
// on the process's one io_context.

#include <boost/asio/io_context.hpp>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/widget-host/WidgetHost.h"
#include "widgets/SharedStoreCheck.h"
#include "widgets/Intents.h"
#include "widgets/WidgetBundle.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // A store that cannot be used is not fatal (the widgets fall back, as on
    // the platform), but the user hears of it once. The look is the first use
    // of the store, before the environment's stores are made, so that what
    // that first opening meets is what the warning says. A sign-in looks
    // itself, once it catches the signals that may come during the look's
    // wait.
    const bool signingIn = !args.empty() && args[0] == "sign-in";
    std::optional<horavo::SharedStoreCheck> looked;
    if (!signingIn) looked = horavo::checkSharedStore("horavo-widget-host");
    boost::asio::io_context io;
    horavo::WidgetEnvironment env = horavo::WidgetEnvironment::standard(io.get_executor());
    // Nobody sends the queued timer changes: the user hears why, once.
    env.timerEvents = [](const horavo::TimerEngineEvent& event) {
        if (const auto* failed = event.asCouldNotSend()) {
            std::cerr << "horavo-widget-host: warning: the timer's changes stay queued, they cannot be sent: "
                      << failed->reason << "\n";
        }
    };
    // A session the server refused is said once, whatever met it.
    horavo::sayRefusedSessionOnce(env, std::cerr, "horavo-widget-host");
    horavo::host::HostParts parts;
    parts.bundle = horavo::HoravoWidgetBundle::body(env);
    horavo::registerIntents(parts.registry, env);
    horavo::host::WidgetHost host(io, env, std::move(parts), std::cin, std::cout, std::cerr);
    if (looked) host.reportStore(*looked);
    return host.run(args);
}
