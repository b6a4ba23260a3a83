// The Control API under load, over real connections on 127.0.0.1:
// - a level change pushed to 10 subscribed clients: time until every client has it;
// - `get` of the whole fader tree from 10 clients at once: requests per second;
// - the server's memory while 10 subscribed clients never read;
// - the time a second client waits for its answer behind a message of 80,000 empty objects;
// - ten clients that went silent (no reads, no pongs): the time until an eleventh is served;
// - eight clients that never authenticate, each sending one 16 MiB message: the server's peak
//   memory and the time another client waits meanwhile.
// Each reports the load average it ran at.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plenko_core/ws_api.hpp"
#include "plenko_testing/ws_client.hpp"

namespace {

using namespace plenko_core::ws_api;
using plenko_test::WsClient;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// All fields except the level are fixed, so two calls with different levels give trees that differ
// in the level of every list and nowhere else. Even indexes are on, which makes 8 of the 16.
std::vector<PushList> sixteen_lists(double level) {
  std::vector<PushList> lists;
  for (int i = 0; i < 16; ++i) {
    PushList l;
    l.label = "List " + std::to_string(i + 1);
    l.colour = "#3b82f6";
    l.level = level;
    l.sel = 1;
    l.carts = 40;
    l.on = i % 2 == 0;
    l.meter_left = -12.5;
    l.meter_right = -13.5;
    l.cart = PushCart{"A cart with a long title", "Some artist", 12345, 180000};
    lists.push_back(l);
  }
  return lists;
}

// Server for the length of one benchmark. It is declared before the clients in each benchmark, so
// the clients are destroyed first and the server stops last.
struct Running {
  Running()
      : api(plenko_core::remote_access::RemoteAccess(plenko_core::remote_access::AllowList{})) {
    // The port has to be chosen before apply, because it is part of the settings; clients later
    // read it from here.
    port = plenko_test::free_port();
    (void)apply(api, WsApiSettings{true, port, "bench"});
  }
  ~Running() { stop(api); }
  AppWsApi api;
  std::uint16_t port = 0;
};

// Each client asks and takes its reply before the next one connects, so all subscriptions are
// answered on return. The path is pasted into the JSON unescaped and must hold no quotes or
// backslashes.
std::vector<std::unique_ptr<WsClient>> subscribed(Running& server, int count, const char* path) {
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < count; ++i) {
    auto c = WsClient::open("127.0.0.1", server.port);
    c->ask(std::string(R"({"method":"subscribe","path":")") + path + R"("})");
    clients.push_back(std::move(c));
  }
  return clients;
}

// Sorts its own copy and truncates the index, without interpolating: 500 values at 0.95 give
// 474.05, so element 474; 20 values at 0.5 give 9.5, so element 9, the lower of the two middle
// ones. The values must not be empty.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Resident memory of the whole process, so the clients and the benchmark count along with the
// server. stol skips the blanks after the label and stops before the unit. Gives 0 when the line
// is not found.
long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// The first field is the one-minute average; 0 when it cannot be read.
double load_average() {
  std::ifstream loadavg("/proc/loadavg");
  double one = 0;
  loadavg >> one;
  return one;
}

void BM_LevelChangeToTenSubscribers(benchmark::State& state) {
  Running server;
  push_snapshot(server.api, sixteen_lists(1.0));
  auto clients = subscribed(server, 10, "/audio/mixers/0/faders");
  // A first change after subscribing, taken by every client here, so that the timed loop does not
  // start with this update still waiting to be read.
  push_snapshot(server.api, sixteen_lists(0.9));
  for (auto& c : clients) c->next();

  std::vector<double> latencies_ms;
  double level = 0.5;
  for (auto _ : state) {
    // Goes 0.25, 0.5, 0.25 and so on, so each push differs from the one before and the readers
    // have a change to wait for.
    level = level == 0.5 ? 0.25 : 0.5;
    std::atomic<int> arrived{0};
    std::vector<Clock::time_point> at(clients.size());
    std::vector<std::thread> readers;
    // The readers are started before the clock, which keeps thread creation out of the latency.
    // Each writes only its own slot of `at`, and the slots are read after the joins, so they need
    // no lock.
    for (std::size_t i = 0; i < clients.size(); ++i) {
      readers.emplace_back([&, i] {
        clients[i]->next();
        at[i] = Clock::now();
        ++arrived;
      });
    }
    const auto sent = Clock::now();
    push_snapshot(server.api, sixteen_lists(level));
    for (auto& r : readers) r.join();
    // The slowest client decides: if nine have the change after 1 ms and one after 4 ms, the round
    // counts as 4 ms.
    const auto last = *std::max_element(at.begin(), at.end());
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(last - sent).count());
  }
  state.counters["median_ms"] = percentile(latencies_ms, 0.5);
  state.counters["p95_ms"] = percentile(latencies_ms, 0.95);
}
BENCHMARK(BM_LevelChangeToTenSubscribers)->Iterations(500)->UseRealTime();

void BM_GetWholeTreeFromTenClients(benchmark::State& state) {
  Running server;
  push_snapshot(server.api, sixteen_lists(1.0));
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 10; ++i) clients.push_back(WsClient::open("127.0.0.1", server.port));
  constexpr int kPerClient = 500;
  std::int64_t answered = 0;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (auto& c : clients) {
      threads.emplace_back([&c] {
        for (int i = 0; i < kPerClient; ++i) {
          c->ask(R"({"method":"get","path":"/audio/mixers/0/faders"})");
        }
      });
    }
    for (auto& t : threads) t.join();
    // One iteration is 10 times 500, or 5,000 requests.
    answered += kPerClient * static_cast<std::int64_t>(clients.size());
  }
  state.counters["requests_per_s"] =
      benchmark::Counter(static_cast<double>(answered), benchmark::Counter::kIsRate);
}
// The main thread mostly waits in join, so the rate has to be taken over wall time, not its CPU
// time.
BENCHMARK(BM_GetWholeTreeFromTenClients)->Iterations(5)->UseRealTime();

void BM_MemoryWithTenClientsThatNeverRead(benchmark::State& state) {
  Running server;
  push_snapshot(server.api, sixteen_lists(1.0));
  auto clients = subscribed(server, 10, "/audio/mixers/0/faders");
  // Measured after subscribing, so the connections themselves are not counted as growth.
  const long before = rss_kib();
  long peak = before;
  for (auto _ : state) {
    // Every push changes every node, about 5 KiB of update per client.
    for (int i = 0; i < 20000; ++i) {
      auto lists = sixteen_lists(i % 2 ? 0.5 : 0.25);
      for (auto& l : lists) l.cart->elapsed = static_cast<std::uint64_t>(i);
      push_snapshot(server.api, lists);
      // Reading /proc on every push would slow the loop; this takes 40 samples over the 20,000
      // pushes.
      if (i % 500 == 0) peak = std::max(peak, rss_kib());
    }
  }
  state.counters["rss_growth_MiB"] = static_cast<double>(peak - before) / 1024.0;
}
BENCHMARK(BM_MemoryWithTenClientsThatNeverRead)->Iterations(1)->UseRealTime();

void BM_SecondClientBehindEightyThousandObjects(benchmark::State& state) {
  Running server;
  auto heavy = WsClient::open("127.0.0.1", server.port);
  heavy->ask(R"({"method":"auth","token":"bench"})");  // strangers may not send this much
  auto other = WsClient::open("127.0.0.1", server.port);
  std::string objects = "[";
  for (int i = 0; i < 80'000; ++i) objects += i ? ",{}" : "{}";
  objects += "]";
  const std::string ask = R"({"method":"get","path":"/general/_api_version"})";
  std::vector<double> waits_ms;
  for (auto _ : state) {
    heavy->send(objects);
    // The clock starts once the heavy message is sent, so only the second client's wait is
    // measured.
    const auto sent = Clock::now();
    other->ask(ask);
    waits_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    heavy->next();  // the heavy message's own answer
  }
  state.counters["median_ms"] = percentile(waits_ms, 0.5);
  state.counters["max_ms"] = percentile(waits_ms, 1.0);
}
BENCHMARK(BM_SecondClientBehindEightyThousandObjects)->Iterations(20)->UseRealTime();

// Whether a new client is answered: one refused for want of a place gets a Close frame instead.
bool served(std::uint16_t port) {
  WsClient client("127.0.0.1", port);
  if (client.handshake()) return false;
  client.send(R"({"method":"get","path":"/general/_api_version"})");
  // A client that connects but gets no answer within 2 s counts as not served.
  return client.next(2s).has_value();
}

void BM_EleventhClientBehindTenSilentOnes(benchmark::State& state) {
  for (auto _ : state) {
    Running server;
    std::vector<int> silent;
    for (int i = 0; i < 10; ++i) silent.push_back(plenko_test::silent_client(server.port));
    const auto gone = Clock::now();
    double load = load_average();
    while (!served(server.port)) {
      // After 180 s the wait is given up and the elapsed time is still reported, so a figure above
      // 180 can mean that no client was served.
      if (Clock::now() - gone > 180s) break;
      std::this_thread::sleep_for(250ms);
    }
    state.counters["eleventh_served_s"] =
        std::chrono::duration<double>(Clock::now() - gone).count();
    state.counters["load1"] = std::max(load, load_average());
    // These are plain descriptors with no owner, so they are closed by hand, while the server
    // still runs.
    for (int fd : silent) ::close(fd);
  }
}
BENCHMARK(BM_EleventhClientBehindTenSilentOnes)->Iterations(1)->UseRealTime();

void BM_EightStrangersSendingSixteenMiB(benchmark::State& state) {
  Running server;
  std::string objects = "[";
  while (objects.size() < (std::size_t{16} << 20) - 3) objects += objects.size() > 1 ? ",{}" : "{}";
  // The text grows from 1 to 3 and then by 3 bytes a step, ending at 16,777,215; this bracket
  // makes it exactly 16 MiB.
  objects += "]";
  auto other = WsClient::open("127.0.0.1", server.port);
  const std::string ask = R"({"method":"get","path":"/general/_api_version"})";
  other->ask(ask);
  // The message text and the other client's first exchange already exist here, so neither counts
  // as growth.
  const long before = rss_kib();
  std::atomic<long> peak{before};
  std::atomic<bool> sampling{true};
  // Samples about every 5 ms beside the load; a shorter peak can be missed.
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), rss_kib());
      std::this_thread::sleep_for(5ms);
    }
  });
  std::vector<double> waits_ms;
  for (auto _ : state) {
    std::vector<std::unique_ptr<WsClient>> strangers;
    for (int i = 0; i < 8; ++i) strangers.push_back(WsClient::open("127.0.0.1", server.port));
    std::atomic<int> done{0};
    std::vector<std::thread> senders;
    for (auto& s : strangers) {
      senders.emplace_back([&, c = s.get()] {
        c->send(objects);
        // Counts sends that have returned, not answers received.
        ++done;
      });
    }
    while (done < 8) {
      const auto asked = Clock::now();
      other->ask(ask);
      waits_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    }
    for (auto& t : senders) t.join();
  }
  // Must be cleared before the join, or the sampler would never end.
  sampling = false;
  sampler.join();
  state.counters["rss_growth_MiB"] = static_cast<double>(peak - before) / 1024.0;
  state.counters["other_max_wait_ms"] = percentile(waits_ms, 1.0);
  state.counters["other_median_wait_ms"] = percentile(waits_ms, 0.5);
  state.counters["load1"] = load_average();
}
BENCHMARK(BM_EightStrangersSendingSixteenMiB)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
