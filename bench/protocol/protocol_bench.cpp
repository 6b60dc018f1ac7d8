// Protocol benchmark: ping round trips per second through the real zorvin
// over pipes, and the throughput of a request carrying 5 MB of Arabic page
// text (encode on our side, decode and answer in zorvin), each beside a
// minimal line-echo program over the same pipes (the ceiling).
//
//   bench_protocol            full run
//   bench_protocol --smoke    a few iterations, for CI
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <orvek/protocol/protocol.h>

#include "process.h"

using Clock = std::chrono::steady_clock;
using orvek::protocol::IpcRequest;
using zorvin::testing::ZorvinProcess;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Round trips per second: one request line out, one response line back.
double ping_rate(ZorvinProcess& proc, int n) {
  auto line = *IpcRequest::make("ping", nullptr).to_json_line() + "\n";
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    proc.send_raw(line);
    if (!proc.read_line()) return 0;
  }
  return n / seconds_since(t0);
}

// MB/s of page text carried: encode the request, send it, wait for the answer.
double payload_rate(ZorvinProcess& proc, const std::string& text, int n) {
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    auto req = IpcRequest::make("ping", {{"pages", {{{"page_number", 1}, {"text", text}}}}});
    proc.send_raw(*req.to_json_line() + "\n");
    if (!proc.read_line()) return 0;
  }
  return n * (text.size() / 1e6) / seconds_since(t0);
}

// In-process: encode + strict decode of the same request.
double codec_rate(const std::string& text, int n) {
  auto t0 = Clock::now();
  std::size_t check = 0;
  for (int i = 0; i < n; ++i) {
    auto line = *IpcRequest::make("ping", {{"text", text}}).to_json_line();
    auto back = IpcRequest::from_json_line(line);
    check += back ? back->payload["text"].get_ref<const std::string&>().size() : 0;
  }
  if (check != n * text.size()) std::fprintf(stderr, "codec round trip lost text\n");
  return n * (text.size() / 1e6) / seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;

  // Client and server share one processor (the children inherit this), so a
  // round trip measures the protocol's work rather than where the scheduler
  // happens to wake each process.
  cpu_set_t current;
  if (sched_getaffinity(0, sizeof current, &current) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &current)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      sched_setaffinity(0, sizeof one, &one);
      break;
    }
  }
  const int pings = smoke ? 200 : 20000;
  const int payloads = smoke ? 2 : 20;

  const std::string sentence =
      "قدّم المدعي محمد بن عبدالله صحيفة الدعوى إلى المحكمة العامة بالرياض بتاريخ ١٤٤٥/٠٣/١٢هـ. ";
  std::string text;
  while (text.size() < 5'000'000) text += sentence;

  ZorvinProcess zorvin_proc({}, {}, ZORVIN_BIN);
  ZorvinProcess echo_proc({}, {}, LINE_ECHO_BIN);
  ZorvinProcess ack_proc({}, {}, LINE_ECHO_ACK_BIN);

  // Alternate the two so drift in machine speed hits both alike.
  double zp = 0, ep = 0;
  for (int round = 0; round < 4; ++round) {
    zp += ping_rate(zorvin_proc, pings / 4) / 4;
    ep += ping_rate(echo_proc, pings / 4) / 4;
  }
  double zt = payload_rate(zorvin_proc, text, payloads);
  double et = payload_rate(ack_proc, text, payloads);
  double codec = codec_rate(text, payloads);

  fmt::print("client and server on one processor\n");
  fmt::print("ping round trips/s: zorvin {:.0f}, line echo {:.0f}, ratio {:.2f}\n", zp, ep, ep > 0 ? zp / ep : 0);
  fmt::print("5 MB Arabic request, MB/s: zorvin {:.1f}, line echo {:.1f}, ratio {:.2f}\n", zt, et,
             et > 0 ? zt / et : 0);
  fmt::print("in-process encode + decode, MB/s: {:.1f}\n", codec);
  return zp > 0 && zt > 0 ? 0 : 1;
}
