// Load client for the benchmark figures: long-poll fan-out, large sends, idle connections, head scanning, start-up.
// Talks to 127.0.0.1 only; every figure is bounded in connections, rounds and time, and stops by itself.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

extern "C" char** environ;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "load_client: %s\n", why.c_str());
  std::exit(2);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Options as --name value pairs; everything after "--" is a command.
struct Options {
  std::map<std::string, std::string> kv;
  std::vector<std::string> command;

  Options(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--") {
        command.assign(argv + i + 1, argv + argc);
        break;
      }
      if (!a.starts_with("--") || i + 1 >= argc) die("bad option " + a);
      kv[a.substr(2)] = argv[++i];
    }
  }
  std::string str(const std::string& k, const std::string& def) const {
    const auto it = kv.find(k);
    return it == kv.end() ? def : it->second;
  }
  long num(const std::string& k, long def) const {
    const auto it = kv.find(k);
    return it == kv.end() ? def : std::stol(it->second);
  }
  std::vector<int> pids() const {
    std::vector<int> out;
    std::stringstream s(str("pids", ""));
    for (std::string p; std::getline(s, p, ',');)
      if (!p.empty()) out.push_back(std::stoi(p));
    return out;
  }
};

// Enough descriptors for ten thousand connections: the soft limit up to the hard one, the hard one if we may.
void raiseFileLimit(rlim_t want) {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_max < want) {
    rlimit up{want, want};
    if (setrlimit(RLIMIT_NOFILE, &up) == 0) return;
  }
  r.rlim_cur = std::min<rlim_t>(want, r.rlim_max);
  setrlimit(RLIMIT_NOFILE, &r);
}

// /proc/PID/status fields in KiB.
long statusKiB(int pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::strtol(line.c_str() + std::strlen(field) + 1, nullptr, 10);
  return 0;
}

long sumKiB(const std::vector<int>& pids, const char* field) {
  long s = 0;
  for (int p : pids) s += statusKiB(p, field);
  return s;
}

// Starts a new peak (VmHWM) from the current RSS; needs root.
void resetPeak(const std::vector<int>& pids) {
  for (int p : pids) std::ofstream("/proc/" + std::to_string(p) + "/clear_refs") << "5";
}

// CPU time of every thread of a process, in nanoseconds (schedstat is exact where /proc/PID/stat counts ticks).
double cpuNs(int pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(t.path() / "schedstat");
    double run = 0;
    if (in >> run) total += run;
  }
  return total;
}

const tcp::endpoint& target(long port) {
  static const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  return ep;
}

// A JSON send body of exactly n bytes (n >= 40), the same bytes for both servers.
std::string sendBody(std::size_t n) {
  const std::string head = R"({"from":"bench","msg":")", tail = R"("})";
  if (n < head.size() + tail.size()) die("body too small");
  return head + std::string(n - head.size() - tail.size(), 'x') + tail;
}

std::string request(const std::string& method, const std::string& path, const std::string& body) {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (method == "POST") r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// Reads one HTTP response: the head is kept, the body only counted. Complete at Content-Length or at the close.
struct Response {
  std::string head;
  bool headDone = false;
  long status = 0;
  long length = -1;
  std::size_t body = 0;

  // Feeds n received bytes, of which the first `seen` are at p (the rest only counted); true once complete.
  bool feed(const char* p, std::size_t seen, std::size_t n) {
    if (headDone) {
      body += n;
    } else {
      const std::size_t old = head.size();
      head.append(p, seen);
      const std::size_t at = head.find("\r\n\r\n", old >= 3 ? old - 3 : 0);
      if (at == std::string::npos) return false;
      headDone = true;
      body = head.size() - (at + 4) + (n - seen);
      head.resize(at + 2);
      if (head.size() > 12) status = std::strtol(head.c_str() + 9, nullptr, 10);
      std::string lower = head;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      const std::size_t cl = lower.find("\r\ncontent-length:");
      if (cl != std::string::npos) length = std::strtol(lower.c_str() + cl + 17, nullptr, 10);
    }
    return length >= 0 && body >= static_cast<std::size_t>(length);
  }
};

// A fixed number of connections opened with a bounded number of connects in flight (the listen backlog is finite).
class Swarm {
 public:
  struct Conn {
    explicit Conn(asio::io_context& io) : s(io) {}
    tcp::socket s;
    std::array<char, 2048> head;
    Response r;
    Clock::time_point done{};
    bool ok = false;
    bool finished = false;
  };

  Swarm(asio::io_context& io, long port, std::size_t count, std::string req)
      : io(io), port(port), req(std::move(req)) {
    conns.reserve(count);
    for (std::size_t i = 0; i < count; ++i) conns.push_back(std::make_unique<Conn>(io));
  }

  // Connects all, writes the request (if any) on each, and with `listen` reads each response.
  void open(bool listen, std::size_t inFlight = 256) {
    this->listen = listen;
    for (std::size_t i = 0; i < std::min(inFlight, conns.size()); ++i) next();
  }

  std::size_t ready() const { return readyCount.load(); }
  std::size_t finished() const { return finishedCount.load(); }
  std::size_t failed() const { return failedCount.load(); }

  std::vector<std::unique_ptr<Conn>> conns;

 private:
  void next() {
    const std::size_t i = started.fetch_add(1);
    if (i >= conns.size()) return;
    Conn& c = *conns[i];
    c.s.async_connect(target(port), [this, &c](error_code ec) {
      if (ec) {
        fail(c);
        next();
        return;
      }
      c.s.set_option(tcp::no_delay(true), ec);
      if (req.empty()) {
        ++readyCount;
        next();
        return;
      }
      asio::async_write(c.s, asio::buffer(req), [this, &c](error_code ec, std::size_t) {
        ++readyCount;
        next();
        if (ec) {
          fail(c);
          return;
        }
        if (listen) receive(c);
      });
    });
  }

  void receive(Conn& c) {
    // The head is read into the connection's own buffer; body bytes are only counted, so every connection
    // may pour them into one sink that nothing reads.
    static std::vector<char> sink(1 << 16);
    const auto into = c.r.headDone ? asio::buffer(sink) : asio::buffer(c.head);
    c.s.async_read_some(into, [this, &c](error_code ec, std::size_t n) {
      if (!ec && !c.r.feed(c.head.data(), c.r.headDone ? 0 : n, n)) {
        receive(c);
        return;
      }
      c.done = Clock::now();
      c.ok = c.r.headDone && (!ec || ec == asio::error::eof) && (c.r.length < 0 || c.r.body >= std::size_t(c.r.length));
      c.finished = true;
      ++finishedCount;
      error_code ignored;
      c.s.close(ignored);
    });
  }

  void fail(Conn& c) {
    ++failedCount;
    c.finished = true;
    ++finishedCount;
  }

  asio::io_context& io;
  long port;
  std::string req;
  bool listen = false;
  std::atomic<std::size_t> started{0}, readyCount{0}, finishedCount{0}, failedCount{0};
};

// Runs an io_context on a few threads for the life of the object.
struct Runner {
  explicit Runner(asio::io_context& io, unsigned threads) : work(io.get_executor()) {
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  }
  ~Runner() {
    work.reset();
    for (auto& t : pool) t.join();
  }
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> pool;
};

// Waits until pred holds or the deadline passes; true when it held.
bool waitFor(const std::function<bool()>& pred, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Sends one request on a blocking socket and reads the whole response; returns it with the moment its last
// request byte was written and the moment the response was complete.
struct Exchange {
  Response r;
  Clock::time_point lastByte, replied;
  bool ok = false;
};

Exchange exchange(long port, const std::string& head, const std::string& body, Clock::duration limit) {
  asio::io_context io;
  tcp::socket s(io);
  Exchange x;
  error_code ec;
  s.connect(target(port), ec);
  if (ec) return x;
  s.set_option(tcp::no_delay(true), ec);
  // The reply may come only after the last byte, so the whole request goes out before reading.
  std::array<asio::const_buffer, 2> bufs{asio::buffer(head), asio::buffer(body)};
  asio::async_write(s, bufs, [&](error_code e, std::size_t) {
    x.lastByte = Clock::now();
    if (e) return;
    auto buf = std::make_shared<std::vector<char>>(1 << 16);
    std::function<void()> more = [&, buf] {
      s.async_read_some(asio::buffer(*buf), [&, buf](error_code e2, std::size_t n) {
        if (!e2 && !x.r.feed(buf->data(), n, n)) {
          more();
          return;
        }
        x.replied = Clock::now();
        x.ok = x.r.headDone && x.r.status / 100 == 2;
      });
    };
    more();
  });
  io.run_for(limit);
  return x;
}

// N waiting polls, one send, the time from the send to every answer.
int fanout(const Options& o) {
  const long port = o.num("port", 3990);
  const auto polls = static_cast<std::size_t>(o.num("polls", 1000));
  const auto bytes = static_cast<std::size_t>(o.num("bytes", 64));
  const auto pids = o.pids();
  if (polls > 20'000) die("at most 20000 polls");
  raiseFileLimit(polls + 256);

  asio::io_context io;
  Swarm swarm(io, port, polls, request("GET", o.str("poll", "/relay/poll?since=0"), ""));
  std::optional<Runner> run(std::in_place, io, static_cast<unsigned>(o.num("threads", 4)));
  swarm.open(true);
  if (!waitFor([&] { return swarm.ready() == polls; }, std::chrono::seconds(10))) die("polls not connected in 10 s");
  // Every poll has reached the server; give it time to register them before the send.
  std::this_thread::sleep_for(std::chrono::milliseconds(o.num("settle-ms", 1000)));
  const std::size_t early = swarm.finished();

  const std::string body = sendBody(bytes);
  const std::string head = request("POST", o.str("send", "/relay/send"), body);
  asio::io_context pio;
  tcp::socket pub(pio);
  pub.connect(target(port));
  pub.set_option(tcp::no_delay(true));
  resetPeak(pids);
  const long rssBefore = sumKiB(pids, "VmRSS:");

  const auto t0 = Clock::now();
  asio::write(pub, asio::buffer(head));
  const bool all = waitFor([&] { return swarm.finished() == polls; }, std::chrono::seconds(15));
  const long peak = sumKiB(pids, "VmHWM:");
  Response pr;
  std::vector<char> pbuf(1 << 16);
  error_code ec;
  while (!ec) {
    const std::size_t n = pub.read_some(asio::buffer(pbuf), ec);
    if (pr.feed(pbuf.data(), n, n)) break;
  }
  // Stop the client's threads before reading what they wrote.
  io.stop();
  run.reset();

  std::vector<double> times;
  std::size_t ok = 0;
  std::map<long, int> statuses;  // of the answers that were not good
  for (const auto& c : swarm.conns) {
    if (!c->finished || c->done < t0) continue;
    if (c->ok && c->r.status == 200 && c->r.body >= bytes / 2) ++ok;
    else ++statuses[c->r.status];
    times.push_back(ms(c->done - t0));
  }
  const double last = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
  std::printf("polls=%zu answered=%zu early=%zu failed=%zu complete=%d last_ms=%.2f median_ms=%.2f publish_status=%ld "
              "rss_before_kib=%ld peak_growth_kib=%ld\n",
              polls, ok, early, swarm.failed(), all ? 1 : 0, last, median(times), pr.status, rssBefore,
              pids.empty() ? 0 : peak - rssBefore);
  for (const auto& [status, n] : statuses) std::fprintf(stderr, "load_client: %d bad answers with status %ld\n", n, status);
  return ok == polls ? 0 : 1;
}

// N connections that send nothing, held while the server's RSS is read.
int idle(const Options& o) {
  const long port = o.num("port", 3990);
  const auto count = static_cast<std::size_t>(o.num("conns", 10'000));
  const auto pids = o.pids();
  if (count > 20'000) die("at most 20000 connections");
  raiseFileLimit(count + 256);
  const long before = sumKiB(pids, "VmRSS:");

  asio::io_context io;
  Swarm swarm(io, port, count, "");
  {
    Runner run(io, 2);
    swarm.open(false);
    if (!waitFor([&] { return swarm.ready() + swarm.failed() == count; }, std::chrono::seconds(20)))
      die("connections not made in 20 s");
    // Connected is not yet accepted: wait until the server's RSS stops moving.
    long last = -1;
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const long now = sumKiB(pids, "VmRSS:");
      if (now == last) break;
      last = now;
    }
  }
  const long after = sumKiB(pids, "VmRSS:");
  std::printf("conns=%zu failed=%zu rss_before_kib=%ld rss_after_kib=%ld per_conn_bytes=%.0f\n", count,
              swarm.failed(), before, after, (after - before) * 1024.0 / static_cast<double>(count));
  return swarm.failed() == 0 ? 0 : 1;
}

// One large send per round: the time from its last byte to the complete reply.
int send(const Options& o) {
  const long port = o.num("port", 3990);
  const auto bytes = static_cast<std::size_t>(o.num("bytes", 20'000'000));
  const long rounds = std::clamp(o.num("rounds", 3), 1L, 20L);
  const std::string body = sendBody(bytes);
  const std::string path = o.str("send", "/relay/send");
  const std::string head = "POST " + path +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  std::vector<double> times;
  long good = 0;
  for (long i = 0; i < rounds; ++i) {
    const Exchange x = exchange(port, head, body, std::chrono::seconds(30));
    if (!x.ok) continue;
    ++good;
    times.push_back(ms(x.replied - x.lastByte));
  }
  std::printf("rounds=%ld ok=%ld bytes=%zu median_ms=%.2f min_ms=%.2f\n", rounds, good, bytes, median(times),
              times.empty() ? 0 : *std::min_element(times.begin(), times.end()));
  return good == rounds ? 0 : 1;
}

// Heads that never end: the server's CPU time to take in `bytes` bytes, then our close.
int headscan(const Options& o) {
  const long port = o.num("port", 3990);
  const auto bytes = static_cast<std::size_t>(o.num("bytes", 2'100'000));
  const long rounds = std::clamp(o.num("rounds", 3), 1L, 20L);
  const auto pids = o.pids();
  if (pids.size() != 1) die("headscan needs --pids PID");
  if (bytes > 21'000'000) die("at most 21000000 bytes");
  std::string junk = "GET / HTTP/1.1\r\nX-Filler: ";
  junk.resize(bytes, 'a');
  std::vector<double> cpu;
  for (long i = 0; i < rounds; ++i) {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(target(port));
    const double before = cpuNs(pids[0]);
    asio::write(s, asio::buffer(junk));
    s.shutdown(tcp::socket::shutdown_send);
    // The server closes once it has read our end, so the close marks the end of its work.
    std::array<char, 4096> b;
    error_code ec;
    while (!ec) s.read_some(asio::buffer(b), ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cpu.push_back((cpuNs(pids[0]) - before) / 1e6);
  }
  std::printf("rounds=%ld bytes=%zu cpu_ms_median=%.3f cpu_ms_min=%.3f\n", rounds, bytes, median(cpu),
              *std::min_element(cpu.begin(), cpu.end()));
  return 0;
}

// Process start to the first complete answer on a port that was free before the start.
int startup(const Options& o) {
  const long port = o.num("port", 3990);
  const long rounds = std::clamp(o.num("rounds", 5), 1L, 20L);
  const std::string path = o.str("path", "/");
  if (o.command.empty()) die("startup needs -- COMMAND");
  std::vector<char*> argv;
  for (const auto& a : o.command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string req = request("GET", path, "");

  // What the started program prints is not ours to show.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&quiet, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);

  std::vector<double> times;
  for (long i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ) != 0) die("cannot start " + o.command[0]);
    bool answered = false;
    while (!answered && Clock::now() - t0 < std::chrono::seconds(5)) {
      asio::io_context io;
      tcp::socket s(io);
      error_code ec;
      s.connect(target(port), ec);
      if (ec) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      asio::write(s, asio::buffer(req), ec);
      Response r;
      std::array<char, 8192> b;
      while (!ec) {
        const std::size_t n = s.read_some(asio::buffer(b), ec);
        if (r.feed(b.data(), n, n)) break;
      }
      answered = r.headDone && r.status == 200;
    }
    const auto t1 = Clock::now();
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!answered) die("no answer within 5 s");
    times.push_back(ms(t1 - t0));
    // Let the port's listener go before the next start.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  posix_spawn_file_actions_destroy(&quiet);
  std::printf("rounds=%ld median_ms=%.2f min_ms=%.2f max_ms=%.2f\n", rounds, median(times),
              *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const std::string figure = argc > 1 ? argv[1] : "";
  const Options o(argc, argv);
  if (figure == "fanout") return fanout(o);
  if (figure == "idle") return idle(o);
  if (figure == "send") return send(o);
  if (figure == "headscan") return headscan(o);
  if (figure == "startup") return startup(o);
  std::fprintf(stderr,
               "usage: load_client FIGURE [--option value]...\n"
               "  fanout   --port P --polls N --bytes B --poll PATH --send PATH --pids PID,... [--settle-ms MS]\n"
               "  idle     --port P --conns N --pids PID,...\n"
               "  send     --port P --bytes B --send PATH --rounds R\n"
               "  headscan --port P --bytes B --pids PID --rounds R\n"
               "  startup  --port P --path PATH --rounds R -- COMMAND [ARG]...\n");
  return 2;
}
