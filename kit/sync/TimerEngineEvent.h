#pragma once
// What the timer engine reports to its listener.

#include <string>
#include <type_traits>
#include <variant>

#include "kit/sync/TimerState.h"

namespace horavo {

class TimerEngineEvent {
public:
    // After every committed change, with the state as saved.
    struct StateChanged {
        TimerEngineState state;
        friend bool operator==(const StateChanged&, const StateChanged&) = default;
    };
    // A queued operation was rejected; the text is ready for display.
    struct Error {
        std::string message;
        friend bool operator==(const Error&, const Error&) = default;
    };
    // An operation was settled and left the queue, or a direct start
    // adjustment was accepted.
    struct OpSucceeded {
        TimerOp op;
        friend bool operator==(const OpSucceeded&, const OpSucceeded&) = default;
    };
    // The server refused the credentials.
    struct Unauthorized {
        friend bool operator==(const Unauthorized&, const Unauthorized&) = default;
    };

    // The claim to send the shared queue could not be taken for another
    // reason than a holder elsewhere (its lock file cannot be opened, too
    // many open files); the operations stay queued. Reported once for each
    // distinct reason, not on every retry.
    struct CouldNotSend {
        std::string reason;
        friend bool operator==(const CouldNotSend&, const CouldNotSend&) = default;
    };

    using Case = std::variant<StateChanged, Error, OpSucceeded, Unauthorized, CouldNotSend>;

    template <class C>
        requires std::is_constructible_v<Case, C&&>
    TimerEngineEvent(C&& value) : case_(std::forward<C>(value)) {}
    static TimerEngineEvent stateChanged(TimerEngineState state) { return StateChanged{std::move(state)}; }
    static TimerEngineEvent error(std::string message) { return Error{std::move(message)}; }
    static TimerEngineEvent opSucceeded(TimerOp op) { return OpSucceeded{std::move(op)}; }
    static TimerEngineEvent unauthorized() { return Unauthorized{}; }
    static TimerEngineEvent couldNotSend(std::string reason) { return CouldNotSend{std::move(reason)}; }

    const Case& value() const { return case_; }
    const StateChanged* asStateChanged() const { return std::get_if<StateChanged>(&case_); }
    const Error* asError() const { return std::get_if<Error>(&case_); }
    const OpSucceeded* asOpSucceeded() const { return std::get_if<OpSucceeded>(&case_); }
    bool isUnauthorized() const { return std::holds_alternative<Unauthorized>(case_); }
    const CouldNotSend* asCouldNotSend() const { return std::get_if<CouldNotSend>(&case_); }

    friend bool operator==(const TimerEngineEvent&, const TimerEngineEvent&) = default;

private:
    Case case_;
};

}  // namespace horavo
