#pragma once
// Named notifications without payload between the processes of one user.
// A post touches a file in a private directory under $XDG_RUNTIME_DIR; each
// observer watches that directory with inotify. Posts in a quick burst may
// reach an observer as one delivery, which is enough for observers that
// re-read their stores when called.
//
// When XDG_RUNTIME_DIR is unset or relative, or the directory is a symbolic
// link or another user's, notifications are off: posts answer false and
// observe() answers null, and nothing is created.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

namespace horavo {

// One safe path component: ASCII letters, digits, '.', '_' and '-', 1 to 128
// bytes, not starting with '.'.
bool isValidNotificationName(std::string_view name);

// $XDG_RUNTIME_DIR/horavo-notify, whether or not it exists; none when
// XDG_RUNTIME_DIR is unset, empty or relative.
std::optional<std::filesystem::path> notificationDirectory();

// Delivers `name` to every observer of it. False when the name is invalid,
// notifications are off, or the post could not be made.
bool postNotification(std::string_view name);

class NotificationObserver {
public:
    // Calls `callback` on `executor` after each delivery of `name` until
    // cancelled. Null for an invalid name or when notifications are off.
    // The handle must go before the executor's context does.
    static std::shared_ptr<NotificationObserver> observe(boost::asio::any_io_executor executor,
                                                         std::string_view name, std::function<void()> callback);

    ~NotificationObserver();
    NotificationObserver(const NotificationObserver&) = delete;
    NotificationObserver& operator=(const NotificationObserver&) = delete;

    // Stops the deliveries; safe from any thread. Once it returns on the
    // observer's executor, the callback is never called again. Dropping the
    // last handle cancels too.
    void cancel();

    struct State;

private:
    explicit NotificationObserver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace horavo
