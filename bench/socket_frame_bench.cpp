// Parsing of the live socket's text frames, in nanoseconds per frame, beside
// node's engine.io-parser + socket.io-parser on the same frames (run from
// bench/socket_frame.js once, before the benchmarks; x_node below 1 is faster
// than node).

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kit/model/JSONWriter.h"
#include "kit/sync/SocketFrame.h"

namespace horavo {
namespace {

// About 3.8 KB: who is working on what today.
std::string presenceFrame() {
    std::string users;
    for (int i = 0; i < 20; ++i) {
        if (i > 0) users += ',';
        const std::string n = std::to_string(i);
        // Values vary with i so that the users differ: user 3 is not running, starts at
        // 1715767380000 and has 3603702 ms today.
        users += "{\"userId\":\"user-" + n + "-0123456789\",\"name\":\"Person Number " + n +
                 "\",\"taskName\":\"Design review " + n + "\",\"running\":" + (i % 2 == 0 ? "true" : "false") +
                 ",\"startTime\":" + std::to_string(1715767200000 + i * 60000) + ",\"todayMs\":" +
                 std::to_string(3600000 + i * 1234) + ",\"avatarUrl\":\"https://example.com/avatars/" + n + ".png\"}";
    }
    // The leading digits are the protocol's packet types: 4 is an engine.io message and 2 a
    // socket.io event.
    return "42[\"presence:update\",{\"day\":\"2024-05-15\",\"users\":[" + users + "]}]";
}

const std::vector<std::pair<std::string, std::string>>& frames() {
    // The names join these frames to node's figures, so each must be unique, free of spaces and at
    // most 63 characters, as the output is read back with %63s. In "4217[" the 17 after the packet
    // types is the acknowledgement id.
    static const std::vector<std::pair<std::string, std::string>> all = {
        {"ping", "2"},
        {"open", "0{\"sid\":\"s1AbCdEfGhIjKlMnOpQr\",\"upgrades\":[],\"pingInterval\":25000,\"pingTimeout\":20000,"
                 "\"maxPayload\":1000000}"},
        {"auth", "42[\"auth:success\",{\"userId\":\"user-0123456789\",\"message\":\"Authenticated\"}]"},
        {"timer", "42[\"timer:update\",{\"userId\":\"user-0123456789\",\"taskId\":\"task-0123456789abcdef\","
                  "\"startTime\":1715767200000,\"running\":true,\"updatedAt\":1715767200123}]"},
        {"acknowledged", "4217[\"timer:stop\",{\"taskId\":\"task-0123456789abcdef\",\"stoppedAt\":1715767205000}]"},
        {"presence", presenceFrame()},
    };
    return all;
}

// Node's figures by frame name; empty when node or the parsers are missing.
std::map<std::string, double> nodeFigures() {
    std::map<std::string, double> out;
    const std::filesystem::path script = std::filesystem::path(HORAVO_SOURCE_DIR) / "bench" / "socket_frame.js";
    char input[] = "/tmp/horavo-frames-XXXXXX";
    // mkstemp writes the chosen name into input, which is why it is a writable array. The
    // descriptor is not needed, as the file is reopened by name.
    const int fd = ::mkstemp(input);
    if (fd < 0) return out;
    ::close(fd);
    {
        JSONWriter json;
        json.beginArray();
        bool first = true;
        for (const auto& [name, text] : frames()) {
            if (!first) json.comma();
            first = false;
            json.beginArray();
            json.string(name);
            json.comma();
            json.string(text);
            json.endArray();
        }
        json.endArray();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before node reads it.
        std::ofstream(input) << json.take();
    }
    const std::string command = "node '" + script.string() + "' < '" + input + "'";
    // If node is missing, the shell still starts but prints no pairs, so the map stays empty.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char name[64];
        double ns = 0;
        while (std::fscanf(pipe, "%63s %lf", name, &ns) == 2) out[name] = ns;
        ::pclose(pipe);
    }
    // Deleted only after pclose has waited for the command to finish reading.
    std::filesystem::remove(input);
    return out;
}

void parseFrame(benchmark::State& state, const std::string& text, double nodeNs) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        SocketFrame frame = SocketFrame::parse(text);
        benchmark::DoNotOptimize(frame);
    }
    // One frame is too short to time alone, so the whole loop is timed and divided by its
    // iterations.
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(state.iterations());
    state.counters["ns_per_frame"] = ns;
    state.counters["bytes"] = static_cast<double>(text.size());
    // Zero stands for no reference; skipping the counters then also avoids a division by zero.
    // With a reference, 150 ns against node's 600 ns gives x_node 0.25.
    if (nodeNs > 0) {
        state.counters["node_ns_per_frame"] = nodeNs;
        state.counters["x_node"] = ns / nodeNs;
    }
    state.SetLabel(nodeNs > 0 ? "node: engine.io-parser 5.2.3 + socket.io-parser 4.2.7" : "node reference not run");
}

}  // namespace
}  // namespace horavo

// Has its own main because the benchmarks are registered at run time, once node's figures are
// known.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const auto node = horavo::nodeFigures();
    for (const auto& [name, text] : horavo::frames()) {
        const auto found = node.find(name);
        const double nodeNs = found == node.end() ? 0 : found->second;
        // The callback runs later, from RunSpecifiedBenchmarks, when this loop's variables are
        // gone, so it keeps its own copies of the text and the figure.
        benchmark::RegisterBenchmark(("BM_ParseFrame/" + name).c_str(), [text = text, nodeNs](benchmark::State& s) {
            horavo::parseFrame(s, text, nodeNs);
        });
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
