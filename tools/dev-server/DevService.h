#pragma once
// The development server's service: one account (its user id made from its
// e-mail address), ten sample tasks with
// entries over the last 180 days, three teammates and the timer, answering
// the routes the widgets and the widget host use. Handlers are plain
// functions of a request and the state, so they run without sockets; the
// caller serialises calls.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kit/model/HoravoTask.h"
#include "platform/runtime/Clock.h"

namespace horavo::dev {

struct DevRequest {
    std::string method;
    std::string target;         // path and query, as on the request line
    std::string authorization;  // the Authorization header, "" when absent
    std::string body;
};

struct DevReply {
    int status = 200;
    std::string body;  // always JSON
};

struct Teammate {
    std::string userId;
    std::string name;
    std::optional<std::int64_t> startTime;  // tracking since
    std::string taskName;
    std::int64_t perDayMs = 0;  // tracked on each day of a period, today included
};

class DevService {
public:
    // Sample data is laid out as of `sampleTime` (ms since the epoch), or of
    // clock() at construction without one; the clock tells the present.
    DevService(std::string email, std::string password, Clock clock,
               std::optional<std::int64_t> sampleTime = std::nullopt);

    DevReply handle(const DevRequest& request);

    const std::vector<HoravoTask>& tasks() const { return tasks_; }
    std::string userId() const { return userId_; }

private:
    DevReply login(const std::string& body);
    DevReply listTasks(const std::map<std::string, std::string>& query) const;
    DevReply presence(const std::map<std::string, std::string>& query) const;
    DevReply timer() const;
    DevReply timerSwitch(const std::string& body);
    DevReply timerStop(const std::string& body);

    bool authorised(const std::string& header) const;
    const HoravoTask* findTask(const std::string& id) const;
    HoravoTask* task(const std::string& id);
    // Closes the running span as an entry ending at `end` (never before its start).
    void closeSpan(std::int64_t end);

    std::string email_;
    std::string password_;
    Clock clock_;
    std::string userId_;  // from the account's e-mail address
    std::string userName_ = "Sam Example";
    std::set<std::string> tokens_;
    std::vector<HoravoTask> tasks_;
    std::vector<Teammate> team_;
    std::optional<std::string> runningTask_;
    std::int64_t runningSince_ = 0;
    std::int64_t nextEntry_ = 1;
};

}  // namespace horavo::dev
