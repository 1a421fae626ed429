#pragma once
// The coroutine rules this code base keeps. Every asynchronous operation is a
// boost::asio::awaitable coroutine built by g++ 12; the rules below keep those
// sound, and the headers that rely on them point here. This header declares
// nothing.
//
// 1. What an awaited call takes is built as a named local first. g++ 12
//    miscompiles braced temporaries, and lambdas with rich captures, made
//    inside a co_await expression. Build the query, body, call arguments or
//    callback before the co_await and move it in:
//        EndpointCall args{.id = id};      // not: co_await client.call(route, {.id = id})
//        co_await client.call(routes::hideTask, std::move(args));
//    A default argument is such a temporary too: offer an overload without
//    the parameter instead (APIClient::call(Route)).
//
// 2. Coroutines take their parameters by value, so that they live in the
//    frame: a reference or a view may dangle by the time the coroutine
//    resumes (TimerTransport, the endpoints of APIClient).
//
// 3. A member coroutine of an object that may be destroyed while a request is
//    in flight touches `this` only before its first suspension: what it needs
//    afterwards it copies into the frame first (APIClient::exchange copies its
//    session; APIClient::call decodes with a static function). An actor is
//    different: isolated() keeps it alive while a body runs (Actor.h).
//
// 4. A coroutine lambda's captures live in the lambda object, not in the
//    frame. A lambda that may be gone before its coroutine ends hands what it
//    needs to the coroutine as parameters (Sleeper.h); BackgroundTask::spawn
//    keeps its body alive until the task ends.
//
// 5. Initiation lambdas (boost::asio::async_initiate) capture only raw
//    pointers into the awaiting frame, which lives until the completion
//    resumes it; g++ 12 copies richer captures of a coroutine's arguments
//    unsoundly.
//
// 6. A started request runs to its end: requests do not observe the awaiting
//    task's cancellation (uncancellable, Actor.h). A task that must still act
//    after its own cancellation turns off this_coro::throw_if_cancelled or
//    resets its cancellation state first.
