/*
 * Answers requests from memory for a single account. The constructor lays out repeatable sample
 * entries, login hands out the tokens that the other routes demand, and handle() checks target,
 * route and token in that order before it picks a handler. The running timer is kept apart from
 * the tasks: a switch or a stop turns it into an entry of its task, and only then does it count in
 * the tracked sums. Nothing is written to disk, so tokens and new entries last as long as the
 * object.
 */
#include "tools/dev-server/DevService.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>

#include "kit/model/DayCalc.h"
#include "kit/model/HoravoJSON.h"
#include "kit/model/ISODate.h"
#include "kit/model/JSONValue.h"
#include "kit/model/Presence.h"
#include "kit/model/Saturating.h"
#include "kit/model/ServerTimerState.h"
#include "kit/sync/APIClient.h"

namespace horavo::dev {

namespace {

constexpr std::int64_t minute = 60'000;

// The message goes through the JSON encoder, so quotes in it are escaped.
DevReply error(int status, std::string message) {
    JSONValue::Object object;
    object.emplace("error", JSONValue(std::move(message)));
    return DevReply{status, JSONValue(std::move(object)).encodedData()};
}

template <class T>
DevReply ok(const T& value) {
    return DevReply{200, HoravoJSON::encoder().encode(value)};
}

std::string randomToken() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    // A UUID's text is 36 characters, and uuid_unparse_lower adds a terminating zero.
    std::array<char, 37> text{};
    uuid_unparse_lower(uuid, text.data());
    return std::string(text.data());
}

// Compares without stopping at the first difference.
bool sameSecret(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // Equal bytes give 0 under XOR, and OR keeps each bit that ever differed, so the result is
        // 0 only when all bytes match.
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

// A small deterministic hash, so the sample data looks the same every run.
std::uint32_t mix(std::uint32_t x) {
    // Unsigned arithmetic wraps, so the result is the same on each platform. Zero stays zero
    // through all the steps, which the sample data for today depends on.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

std::optional<std::map<std::string, std::string>> queryOf(const std::string& target) {
    auto parsed = boost::urls::parse_origin_form(target);
    if (!parsed) return std::nullopt;
    std::map<std::string, std::string> query;
    // The first of repeated parameters wins, since emplace does not overwrite: "?day=a&day=b"
    // gives "a". A key without "=" gets an empty text.
    for (const auto& param : parsed->params()) query.emplace(param.key, param.has_value ? param.value : "");
    return query;
}

// The path is left percent-encoded, so a route written with escapes does not match and ends as a
// 404.
std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

// The returned pointer points into holder and is valid only while holder keeps its value. It is
// null both for text that does not parse and for JSON that is not an object.
const JSONValue::Object* objectBody(const std::string& body, std::optional<JSONValue>& holder) {
    holder = JSONValue::parse(body);
    return holder ? holder->objectValue() : nullptr;
}

// A member that is absent, or a text; any other kind makes the body unexpected.
bool optionalText(const JSONValue& object, const char* key, std::optional<std::string>& out) {
    const JSONValue* value = object[key];
    // True here means acceptable, not present: out stays unset, and a caller that needs the member
    // must test for it.
    if (value == nullptr || value->isNull()) return true;
    if (!value->stringValue()) return false;
    out = *value->stringValue();
    return true;
}

// Adds a date check to optionalText: a text that does not parse as a date is refused, while an
// absent or null member is accepted and leaves out unset.
bool optionalInstant(const JSONValue& object, const char* key, std::optional<std::int64_t>& out) {
    std::optional<std::string> text;
    if (!optionalText(object, key, text)) return false;
    if (!text) return true;
    const auto date = ISODate::parse(*text);
    if (!date) return false;
    out = date->ms();
    return true;
}

// The account's user id, from its e-mail address alone (FNV-1a): two servers
// of two accounts give two users, two servers of one account the same one.
std::string userIdOf(const std::string& email) {
    std::uint64_t hash = 14695981039346656037ull;
    // The unsigned type matters: a negative char would be sign-extended and flip the upper bits of
    // the hash.
    for (const unsigned char c : email) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string id = "u-";
    // Shifts of 60 down to 0 give 16 hex digits with leading zeros kept, so an id is 18 characters
    // long. The shift must be signed for the loop to end.
    for (int shift = 60; shift >= 0; shift -= 4) id.push_back(digits[(hash >> shift) & 15]);
    return id;
}

}  // namespace

// The user id is made from the normalised address, so spellings that normalise alike share one id.
// This needs email_ to be declared before userId_, as members are initialised in declaration
// order.
DevService::DevService(std::string email, std::string password, Clock clock, std::optional<std::int64_t> sampleTime)
    : email_(APIClient::normalizedEmail(email)),
      password_(std::move(password)),
      clock_(std::move(clock)),
      userId_(userIdOf(email_)) {
    const std::int64_t now = sampleTime.value_or(clock_());
    const DayCalc calc(TimeZone::utc());
    const std::vector<std::string> names = {
        "Code review",   "Client portal redesign", "Online course", "Harbour kitchen hub", "Research: pricing",
        "Standup",       "Design system",          "Emails & admin", "Hiring",             "Archived project"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        HoravoTask task;
        task.id = "task-" + std::to_string(i + 1);
        task.name = names[i];
        task.userId = userId_;
        // 200 days back lies before the oldest sample entry, which is at most 179 days back.
        task.createdAt = Date::fromMs(now - 200 * 86'400'000LL);
        // Only the last task is hidden; the entry loop below leaves it out by its modulus.
        task.hidden = i + 1 == names.size();
        if (i == 1) {
            task.taskGroupId = "group-1";
            task.taskGroup = TaskGroupRef{"group-1", "Client work", "#2563eb"};
        }
        tasks_.push_back(std::move(task));
    }

    // Working days of the last 180 days: a few entries from 09:00 UTC on,
    // today's only as far as now.
    const Date today = calc.startOfDay(Date::fromMs(now));
    for (std::int64_t back = 179; back >= 0; --back) {
        const Date day = calc.addDays(today, -back);
        // Days with a weekday index of 5 or more are kept only when their hash divides by 4. Today
        // has back 0 and mix(0) is 0, so today is kept even at a weekend.
        if (calc.weekdayIndex(day) >= 5 && mix(static_cast<std::uint32_t>(back)) % 4 != 0) continue;
        std::int64_t cursor = day.ms() + 9 * 60 * minute;
        const std::uint32_t count = 1 + mix(static_cast<std::uint32_t>(back) * 7 + 1) % 4;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t h = mix(static_cast<std::uint32_t>(back) * 31 + k);
            // Gives 20 to 119 minutes. Today's first entry has h = 0: it lasts from 09:00 to
            // 09:20, falls on task-1 and moves the cursor to 09:30.
            const std::int64_t length = (20 + h % 100) * minute;
            const std::int64_t end = std::min(cursor + length, now - minute);
            // Ends the day rather than skipping one entry, because the cursor only moves forward.
            // At 10:00, an entry from 09:30 with 50 minutes is cut to 09:59; the next would start
            // at 10:09 or later, after its own end, and stops the loop.
            if (end - cursor < minute) break;
            HoravoTask& task = tasks_[h % (names.size() - 1)];
            // closeSpan() draws from the same counter, so entries made later never repeat a sample
            // entry's id.
            task.events.push_back(TimeEvent{"entry-" + std::to_string(nextEntry_++), Date::fromMs(cursor),
                                            Date::fromMs(end), "", task.id});
            cursor = end + (10 + h % 50) * minute;
        }
    }

    // Only the first teammate is tracking. The start is fixed at construction, so that span grows
    // as the clock moves on.
    team_ = {
        Teammate{"u-alex", "Alex Novak", now - 42 * minute, "Client onboarding", 3 * 60 * minute},
        Teammate{"u-bea", "Bea Svoboda", std::nullopt, "", 110 * minute},
        Teammate{"u-cyril", "Cyril Dvorak", std::nullopt, "", 0},
    };
}

bool DevService::authorised(const std::string& header) const {
    constexpr std::string_view bearer = "Bearer ";
    // A header that is just the prefix is refused before the lookup. The comparison is
    // case-sensitive.
    if (header.size() <= bearer.size() || header.compare(0, bearer.size(), bearer) != 0) return false;
    return tokens_.count(header.substr(bearer.size())) != 0;
}

// The pointer stays valid after the call because tasks_ neither grows nor shrinks once the
// constructor is done.
const HoravoTask* DevService::findTask(const std::string& id) const {
    const auto found = std::find_if(tasks_.begin(), tasks_.end(), [&](const HoravoTask& t) { return t.id == id; });
    return found == tasks_.end() ? nullptr : &*found;
}

HoravoTask* DevService::task(const std::string& id) {
    const auto found = std::find_if(tasks_.begin(), tasks_.end(), [&](const HoravoTask& t) { return t.id == id; });
    return found == tasks_.end() ? nullptr : &*found;
}

DevReply DevService::handle(const DevRequest& request) {
    const std::string path = pathOf(request.target);
    const auto query = queryOf(request.target);
    if (!query) return error(400, "Bad request target");

    // Comes before the token check, since a client has no token until it has logged in.
    if (request.method == "POST" && path == "/api/auth/token") return login(request.body);

    const bool known = (request.method == "GET" && (path == "/api/tasks" || path == "/api/presence" || path == "/api/timer")) ||
                       (request.method == "POST" && (path == "/api/timer/switch" || path == "/api/timer/stop"));
    // Unknown routes answer 404 even without a token, and so does a known path with the wrong
    // method.
    if (!known) return error(404, "Not found");
    if (!authorised(request.authorization)) return error(401, "Unauthorized");

    if (path == "/api/tasks") return listTasks(*query);
    if (path == "/api/presence") return presence(*query);
    if (path == "/api/timer/switch") return timerSwitch(request.body);
    if (path == "/api/timer/stop") return timerStop(request.body);
    return timer();
}

DevReply DevService::login(const std::string& body) {
    std::optional<JSONValue> holder;
    if (!objectBody(body, holder)) return error(400, "Expected a JSON object");
    std::optional<std::string> email, password, device;
    // deviceName may be absent, but one that is not a text makes the whole body a 400.
    if (!optionalText(*holder, "email", email) || !optionalText(*holder, "password", password) ||
        !optionalText(*holder, "deviceName", device) || !email || !password) {
        return error(400, "Expected email and password");
    }
    // A wrong address and a wrong password get the same answer, so the reply does not tell which
    // one failed.
    if (APIClient::normalizedEmail(*email) != email_ || !sameSecret(*password, password_)) {
        return error(401, "Invalid email or password");
    }
    AuthTokenResponse reply;
    reply.token = randomToken();
    reply.user = AuthTokenResponse::User{userId_, email_};
    // A further login adds a token and leaves the earlier ones valid, so several clients can be
    // logged in at once.
    tokens_.insert(reply.token);
    return ok(reply);
}

DevReply DevService::listTasks(const std::map<std::string, std::string>& query) const {
    const auto hidden = query.find("hidden");
    // Only the exact text "true" shows hidden tasks; "1" or an empty value does not.
    const bool withHidden = hidden != query.end() && hidden->second == "true";
    std::vector<HoravoTask> out;
    for (const auto& task : tasks_) {
        if (withHidden || !task.hidden) out.push_back(task);
    }
    return ok(out);
}

DevReply DevService::presence(const std::map<std::string, std::string>& query) const {
    const auto zoneParam = query.find("timezone");
    std::optional<TimeZone> zone = TimeZone::utc();
    if (zoneParam != query.end()) zone = TimeZone::named(zoneParam->second);
    if (!zone) return error(400, "Unknown time zone");
    const DayCalc calc(*zone);
    const std::int64_t now = clock_();
    // Today depends on the requested zone, so the same instant can belong to different day keys
    // for two callers.
    const std::string todayKey = calc.dayKey(Date::fromMs(now));

    const auto dayParam = query.find("day");
    const std::string day = dayParam != query.end() ? dayParam->second : todayKey;
    const auto dayStart = calc.dateFromKey(day);
    if (!dayStart) return error(400, "Expected day as YYYY-MM-DD");
    const auto rangeParam = query.find("range");
    const auto range = rangeParam != query.end() ? fromRawValue<LeaderboardRange>(rangeParam->second)
                                                 : std::optional<LeaderboardRange>(LeaderboardRange::day);
    if (!range) return error(400, "Expected range day, week or month");

    Date first = *dayStart, last = calc.endOfDay(*dayStart);
    if (*range == LeaderboardRange::week) {
        first = calc.startOfWeek(*dayStart);
        last = calc.endOfWeek(*dayStart);
    } else if (*range == LeaderboardRange::month) {
        first = calc.startOfMonth(*dayStart);
        last = calc.endOfMonth(*dayStart);
    }
    // The last instant of the range is inclusive, so one is added to get a half-open range
    // from..to. The saturating sum stays at the limit instead of overflowing.
    const std::int64_t from = first.ms(), to = saturatingAdd(last.ms(), 1);
    const std::int64_t todayFrom = calc.startOfDay(Date::fromMs(now)).ms();
    const std::int64_t todayTo = saturatingAdd(calc.endOfDay(Date::fromMs(now)).ms(), 1);

    // Sums the part of each closed entry that falls between a and b. The running span is not among
    // the entries, so its start is sent beside the sum.
    auto trackedIn = [&](std::int64_t a, std::int64_t b) {
        std::int64_t sum = 0;
        for (const auto& task : tasks_) {
            for (const auto& entry : task.events) sum = saturatingAdd(sum, overlapMs(entry.fromMs(), entry.toMs(), a, b));
        }
        return sum;
    };
    const std::int64_t days = std::max<std::int64_t>(1, calc.daysBetween(first, last) + 1);
    // Days of the range begun so far, today included: 0 for a future range, all of them for a past
    // one. On the third day of a week this is 2 + 1 = 3, so a teammate with 110 minutes a day
    // shows 330.
    const std::int64_t elapsedDays =
        now < from ? 0 : std::min<std::int64_t>(days, calc.daysBetween(first, Date::fromMs(now)) + 1);

    PresenceResponse reply;
    reply.day = day;
    reply.range = *range;
    reply.isToday = day == todayKey;
    reply.isCurrent = now >= from && now < to;

    LeaderboardEntry mine{userId_, userName_, trackedIn(from, to), std::nullopt, std::nullopt};
    if (runningTask_) {
        const HoravoTask* running = findTask(*runningTask_);
        const std::string taskName = running ? running->name : "Task";
        mine.startTime = runningSince_;
        mine.taskName = taskName;
        // The tracking list tells who is tracking at present, so it carries today's sum whatever
        // day or range was asked for; the leaderboard row uses the range.
        reply.tracking.push_back(PresenceEntry{userId_, userName_, taskName, runningSince_, trackedIn(todayFrom, todayTo)});
    }
    std::vector<LeaderboardEntry> board{mine};
    for (const auto& mate : team_) {
        LeaderboardEntry row{mate.userId, mate.name, saturatingMul(mate.perDayMs, elapsedDays), std::nullopt, std::nullopt};
        if (mate.startTime) {
            row.startTime = *mate.startTime;
            row.taskName = mate.taskName;
            reply.tracking.push_back(PresenceEntry{mate.userId, mate.name, mate.taskName, *mate.startTime, mate.perDayMs});
        }
        board.push_back(row);
    }
    // Longest time first. The stable sort keeps ties in insertion order, so the account comes
    // before teammates with the same time.
    std::stable_sort(board.begin(), board.end(),
                     [](const LeaderboardEntry& a, const LeaderboardEntry& b) { return a.todayMs > b.todayMs; });
    reply.leaderboard = std::move(board);
    return ok(reply);
}

// Also the reply of timerSwitch() and timerStop(), so a client learns the state after its change.
// The task and start are filled in only while a timer runs.
DevReply DevService::timer() const {
    ServerTimerState state;
    state.running = runningTask_.has_value();
    if (runningTask_) {
        state.taskId = *runningTask_;
        state.startTime = runningSince_;
    }
    return ok(state);
}

void DevService::closeSpan(std::int64_t end) {
    if (!runningTask_) return;
    // An end before the start is raised to the start, which gives an entry of zero length rather
    // than a negative one.
    const std::int64_t to = std::max(end, runningSince_);
    if (HoravoTask* owner = task(*runningTask_)) {
        owner->events.push_back(TimeEvent{"entry-" + std::to_string(nextEntry_++), Date::fromMs(runningSince_),
                                          Date::fromMs(to), "", owner->id});
    }
    // Must come after the entry is stored, since the task's id is read from here. runningSince_
    // keeps its old value, which means nothing until the next switch.
    runningTask_.reset();
}

DevReply DevService::timerSwitch(const std::string& body) {
    std::optional<JSONValue> holder;
    if (!objectBody(body, holder)) return error(400, "Expected a JSON object");
    std::optional<std::string> taskId;
    std::optional<std::int64_t> at;
    if (!optionalText(*holder, "taskId", taskId) || !optionalInstant(*holder, "at", at) || !taskId || !at) {
        return error(400, "Expected taskId and at");
    }
    // Checked before anything changes, so a switch to an unknown task leaves the running span as
    // it was.
    if (task(*taskId) == nullptr) return error(404, "Task not found");
    // An empty runningTask_ differs from any task id, so a first start passes. A repeated switch
    // to the running task changes nothing and keeps the original start.
    if (runningTask_ != taskId) {
        // Keeps spans from overlapping. With a span running since 10:00, a switch at 09:50 is
        // moved to 10:00: the old span closes with zero length and the new one starts there. It is
        // worked out before closeSpan() clears runningTask_.
        const std::int64_t start = runningTask_ ? std::max(*at, runningSince_) : *at;
        closeSpan(start);
        runningTask_ = *taskId;
        runningSince_ = start;
    }
    return timer();
}

DevReply DevService::timerStop(const std::string& body) {
    std::optional<JSONValue> holder;
    if (!objectBody(body, holder)) return error(400, "Expected a JSON object");
    std::optional<std::string> taskId;
    std::optional<std::int64_t> endTime, startTime;
    if (!optionalText(*holder, "taskId", taskId) || !optionalInstant(*holder, "endTime", endTime) ||
        !optionalInstant(*holder, "startTime", startTime)) {
        return error(400, "Expected taskId, endTime and startTime as texts");
    }
    // Without an endTime the span ends at the clock's present, so a body of "{}" is enough to
    // stop. When nothing runs no entry is added, and the reply is still a 200 with the stopped
    // state.
    closeSpan(endTime.value_or(clock_()));
    return timer();
}

}  // namespace horavo::dev
