#pragma once
// The widget extension's process on Linux: it runs the widget bundle and the
// intent registry as the platform would, one command per run. Every command
// prints JSON lines on standard output; a failure prints its message on
// standard error and gives status 1, bad usage status 2.

#include <boost/asio/io_context.hpp>

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/intents/Intent.h"
#include "platform/widgetkit/WidgetBundle.h"
#include "widgets/WidgetEnvironment.h"

namespace horavo::host {

struct HostParts {
    widgetkit::WidgetBundle bundle;
    intents::IntentRegistry registry;
};

class WidgetHost {
public:
    WidgetHost(boost::asio::io_context& io, WidgetEnvironment env, HostParts parts, std::istream& in, std::ostream& out,
               std::ostream& err);

    // argv without the program name; the exit status.
    int run(const std::vector<std::string>& args);

private:
    int signIn(const std::vector<std::string>& args);
    int widgets();
    int entries(const std::string& command, const std::vector<std::string>& args);
    int watch(const std::vector<std::string>& args);
    int listIntents();
    int runIntent(const std::vector<std::string>& args);
    int entities(const std::vector<std::string>& args);
    int notify(const std::vector<std::string>& args);

    int usage(const std::string& message);
    int fail(const std::string& message);
    void print(const std::string& jsonLine);

    boost::asio::io_context& io_;
    WidgetEnvironment env_;
    HostParts parts_;
    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace horavo::host
