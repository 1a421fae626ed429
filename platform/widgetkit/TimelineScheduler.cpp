/*
 * Keeps installed widgets' timelines fresh by taking each widget round a loop on one strand:
 * request() asks the provider, arrived() hands the answer to the callback, and schedule() sleeps
 * until request() is due again. The public methods post to that strand, so State's fields need no
 * lock. Provider completions and waits hold State weakly and their Widget by raw pointer, which
 * works because widgets are not removed before State itself goes. Once stopAll() has run,
 * requests, installs and answers do nothing.
 */
#include "platform/widgetkit/TimelineScheduler.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/notify/Notification.h"
#include "platform/runtime/BackgroundTask.h"
#include "platform/widgetkit/WidgetCenter.h"

namespace horavo::widgetkit {

namespace {

constexpr std::int64_t minimumWaitMs = 1000;

}  // namespace

struct TimelineScheduler::State : std::enable_shared_from_this<TimelineScheduler::State> {
    struct Widget {
        InstalledWidget installed;
        bool inFlight = false;
        // A flag, not a count: five reloads during one request still lead to a single further
        // request.
        bool reloadPending = false;
        // Names the request whose answer is awaited, so that an answer that
        // arrives after stop() is dropped.
        std::uint64_t request = 0;
        BackgroundTask wait;
        // When the first of the timelines retrying in a row arrived.
        std::optional<std::int64_t> retryingSinceMs;
    };

    boost::asio::strand<boost::asio::any_io_executor> strand;
    Clock clock;
    Sleeper sleeper;
    Callback callback;
    // Held by pointer so that a Widget keeps its address when the vector grows; completions and
    // waits point at it.
    std::vector<std::unique_ptr<Widget>> widgets;
    std::vector<std::shared_ptr<NotificationObserver>> observers;
    // Lets several widgets of one kind, say in two families, share one observer, so that a
    // notification reloads them once.
    std::vector<std::string> observedKinds;
    std::uint64_t nextId = 1;
    bool stopped = false;

    State(boost::asio::any_io_executor executor, Clock clock, Sleeper sleeper, Callback callback)
        : strand(boost::asio::make_strand(std::move(executor))),
          clock(std::move(clock)),
          sleeper(std::move(sleeper)),
          callback(std::move(callback)) {}

    void observe(const std::string& name, std::function<void()> onPost) {
        if (auto observer = NotificationObserver::observe(strand, name, std::move(onPost))) {
            observers.push_back(std::move(observer));
        }
    }

    void request(Widget& widget) {
        if (stopped) return;
        if (widget.inFlight) {
            widget.reloadPending = true;
            return;
        }
        // An early reload makes the running wait pointless, since the answer starts a new one;
        // left alone it would cause a further request.
        widget.wait.cancel();
        widget.inFlight = true;
        const std::uint64_t request = ++widget.request;
        const TimelineContext context{widget.installed.family, false};
        std::weak_ptr<State> weak = weak_from_this();
        Widget* target = &widget;
        widget.installed.configuration->getTimeline(context, [weak, target, request](AnyTimeline timeline) {
            auto self = weak.lock();
            if (!self) return;
            // The provider may answer on another thread, or before getTimeline returns; posting
            // brings the answer to the strand and keeps arrived() from running inside request().
            boost::asio::post(self->strand, [self, target, request, timeline = std::move(timeline)]() mutable {
                self->arrived(*target, request, std::move(timeline));
            });
        });
    }

    void arrived(Widget& widget, std::uint64_t request, AnyTimeline timeline) {
        if (stopped || request != widget.request) return;
        widget.inFlight = false;
        const std::int64_t arrivedMs = clock();
        callback(widget.installed, timeline);
        if (stopped) return;
        // The answer may predate what the reload was about, so ask again at once and leave this
        // timeline's date unused.
        if (widget.reloadPending) {
            widget.reloadPending = false;
            this->request(widget);
            return;
        }
        const std::int64_t reloadMs = timeline.policy.date.ms();
        std::int64_t untilReload = reloadMs > arrivedMs ? reloadMs - arrivedMs : 0;  // no overflow: both sides checked
        if (timeline.policy.retrying) {
            // The date stays the upper limit: 50 s into a run the retry wait is 10 s, but a date 4
            // s away gives 4 s.
            untilReload = std::min(untilReload, retryWait(widget, arrivedMs));
        } else {
            widget.retryingSinceMs.reset();
        }
        const std::int64_t waitMs = std::max(untilReload, minimumWaitMs);
        schedule(widget, waitMs);
    }

    // Remembers in the widget when the run began and derives the wait from its length: 0 s gives 2
    // s, 20 s gives 4 s, and 10 minutes would give 120 s but is cut to 60 s. A clock set back
    // before the start begins the run anew, which keeps the difference from going negative.
    static std::int64_t retryWait(Widget& widget, std::int64_t arrivedMs) {
        if (!widget.retryingSinceMs || *widget.retryingSinceMs > arrivedMs) widget.retryingSinceMs = arrivedMs;
        // Not negative, and whole in an unsigned difference.
        const std::uint64_t retrying =
            static_cast<std::uint64_t>(arrivedMs) - static_cast<std::uint64_t>(*widget.retryingSinceMs);
        const std::uint64_t wait = std::min<std::uint64_t>(retrying / 5, RETRY_LONGEST_WAIT_MS);
        return std::max(static_cast<std::int64_t>(wait), RETRY_FIRST_WAIT_MS);
    }

    void schedule(Widget& widget, std::int64_t waitMs) {
        // Saturates instead of wrapping: above 18446744073709 ms the product would not fit in 64
        // bits, and a wrapped value could end the wait far too early. waitMs is at least 1000
        // here, so the cast keeps its value.
        const std::uint64_t nanoseconds =
            static_cast<std::uint64_t>(waitMs) > UINT64_MAX / 1'000'000 ? UINT64_MAX
                                                                         : static_cast<std::uint64_t>(waitMs) * 1'000'000;
        std::weak_ptr<State> weak = weak_from_this();
        Widget* target = &widget;
        Sleeper sleep = sleeper;
        widget.wait = BackgroundTask::spawn(strand, [weak, target, nanoseconds, sleep]() -> boost::asio::awaitable<void> {
            co_await sleep(nanoseconds);
            if (auto self = weak.lock()) self->request(*target);
        });
    }

    void reloadKind(std::string_view kind, bool all) {
        for (auto& widget : widgets) {
            if (all || widget->installed.configuration->kind == kind) request(*widget);
        }
    }

    void install(const WidgetConfiguration& configuration, WidgetFamily family) {
        if (stopped) return;
        auto widget = std::make_unique<Widget>();
        widget->installed = InstalledWidget{nextId++, &configuration, family};
        Widget& added = *widget;
        widgets.push_back(std::move(widget));
        if (observing && std::find(observedKinds.begin(), observedKinds.end(), configuration.kind) == observedKinds.end()) {
            observedKinds.push_back(configuration.kind);
            const std::string name = reloadNotification(configuration.kind);
            if (isValidNotificationName(name)) {
                std::weak_ptr<State> weak = weak_from_this();
                observe(name, [weak, kind = configuration.kind] {
                    if (auto self = weak.lock()) self->reloadKind(kind, false);
                });
            }
        }
        request(added);
    }

    void stopAll() {
        stopped = true;
        for (auto& widget : widgets) widget->wait.cancel();
        for (auto& observer : observers) observer->cancel();
        observers.clear();
    }

    bool observing = true;
};

std::shared_ptr<TimelineScheduler> TimelineScheduler::make(boost::asio::any_io_executor executor, Clock clock,
                                                           Sleeper sleeper, Callback callback, bool observeReloads) {
    auto state = std::make_shared<State>(std::move(executor), std::move(clock), std::move(sleeper), std::move(callback));
    state->observing = observeReloads;
    if (observeReloads) {
        boost::asio::post(state->strand, [state] {
            // State owns the observer; a strong reference in its handler would make a cycle.
            std::weak_ptr<State> weak = state;
            state->observe(std::string(reloadAllNotification), [weak] {
                if (auto self = weak.lock()) self->reloadKind({}, true);
            });
        });
    }
    return std::shared_ptr<TimelineScheduler>(new TimelineScheduler(std::move(state)));
}

TimelineScheduler::~TimelineScheduler() { stop(); }

void TimelineScheduler::install(const WidgetConfiguration& configuration, WidgetFamily family) {
    boost::asio::post(state_->strand, [state = state_, &configuration, family] { state->install(configuration, family); });
}

void TimelineScheduler::reloadAll() {
    boost::asio::post(state_->strand, [state = state_] { state->reloadKind({}, true); });
}

void TimelineScheduler::reload(std::string_view kind) {
    // Copied, since the caller's string may be gone when the posted work runs.
    boost::asio::post(state_->strand, [state = state_, kind = std::string(kind)] { state->reloadKind(kind, false); });
}

// Returns before the strand has stopped: an answer queued earlier can still reach the callback.
// The posted work holds State, so this also works from the destructor.
void TimelineScheduler::stop() {
    boost::asio::post(state_->strand, [state = state_] { state->stopAll(); });
}

}  // namespace horavo::widgetkit
