#include "platform/notify/Notification.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace horavo {

namespace {

constexpr std::size_t maxNameBytes = 128;

bool isNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// A file descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Opens the notification directory, making it (0700) when missing. An
// invalid fd when notifications are off: no runtime directory, or something
// there that is not our own directory. A symbolic link is never followed.
Fd openNotificationDirectory(std::filesystem::path& path) {
    const auto directory = notificationDirectory();
    if (!directory) return Fd();
    path = *directory;
    // The runtime directory itself must exist; mkdir never creates parents.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Fd();
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return Fd();
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return Fd();
    // Our own directory, but opened up by someone: make it private again.
    if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return Fd();
    return fd;
}

}  // namespace

bool isValidNotificationName(std::string_view name) {
    if (name.empty() || name.size() > maxNameBytes || name.front() == '.') return false;
    for (const char c : name)
        if (!isNameByte(c)) return false;
    return true;
}

std::optional<std::filesystem::path> notificationDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || *runtime != '/') return std::nullopt;
    return std::filesystem::path(runtime) / "horavo-notify";
}

bool postNotification(std::string_view name) {
    if (!isValidNotificationName(name)) return false;
    std::filesystem::path path;
    const Fd directory = openNotificationDirectory(path);
    if (directory.get() < 0) return false;
    const std::string file(name);
    // O_NONBLOCK: a FIFO put in the name's place must not hang the poster.
    const Fd fd(::openat(directory.get(), file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() < 0) return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Closing the file written to is the event observers wait for.
    return true;
}

struct NotificationObserver::State : std::enable_shared_from_this<State> {
    State(boost::asio::any_io_executor executor, int fd, std::string name, std::function<void()> callback)
        : descriptor(std::move(executor), fd), name(std::move(name)), callback(std::move(callback)) {}

    boost::asio::posix::stream_descriptor descriptor;
    const std::string name;
    std::function<void()> callback;
    std::atomic<bool> cancelled{false};
    alignas(inotify_event) std::array<char, 16 * (sizeof(inotify_event) + NAME_MAX + 1)> buffer{};

    void readNext() {
        descriptor.async_read_some(boost::asio::buffer(buffer),
                                   [self = shared_from_this()](const boost::system::error_code& error,
                                                               std::size_t size) { self->received(error, size); });
    }

    void received(const boost::system::error_code& error, std::size_t size) {
        if (cancelled.load(std::memory_order_acquire) || error) return;
        if (matches(size)) callback();
        if (cancelled.load(std::memory_order_acquire)) return;
        readNext();
    }

    // Whether the events read name our notification. A queue overflow may
    // have dropped ours, so it counts as one.
    bool matches(std::size_t size) const {
        std::size_t offset = 0;
        bool found = false;
        while (offset + sizeof(inotify_event) <= size) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + offset, sizeof event);
            const std::size_t end = offset + sizeof(inotify_event) + event.len;
            if (end > size) break;
            if (event.mask & IN_Q_OVERFLOW) found = true;
            if (event.len > 0) {
                const char* text = buffer.data() + offset + sizeof(inotify_event);
                if (std::string_view(text, ::strnlen(text, event.len)) == name) found = true;
            }
            offset = end;
        }
        return found;
    }
};

std::shared_ptr<NotificationObserver> NotificationObserver::observe(boost::asio::any_io_executor executor,
                                                                    std::string_view name,
                                                                    std::function<void()> callback) {
    if (!isValidNotificationName(name) || !callback) return nullptr;
    std::filesystem::path path;
    if (openNotificationDirectory(path).get() < 0) return nullptr;
    Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (watch.get() < 0) return nullptr;
    if (::inotify_add_watch(watch.get(), path.c_str(), IN_CLOSE_WRITE | IN_ONLYDIR | IN_DONT_FOLLOW) < 0)
        return nullptr;
    auto state = std::make_shared<State>(std::move(executor), watch.get(), std::string(name), std::move(callback));
    watch.release();
    state->readNext();
    return std::shared_ptr<NotificationObserver>(new NotificationObserver(std::move(state)));
}

NotificationObserver::~NotificationObserver() { cancel(); }

void NotificationObserver::cancel() {
    if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
    // The descriptor belongs to the executor's thread: close it there, which
    // ends the pending read and with it the last reference to the state.
    boost::asio::post(state_->descriptor.get_executor(), [state = state_] {
        boost::system::error_code ignored;
        state->descriptor.close(ignored);
    });
}

}  // namespace horavo
