// Download and digest throughput of model provisioning.
//
//   bench_provision              a 512 MiB file
//   bench_provision --mb N       an N MiB file
//   bench_provision --smoke      a tiny run for CI
//
// A loopback server (127.0.0.1) serves a generated file from disk; our
// download (8192-byte buffer, ".part" file and rename) and `curl -o` fetch
// it in turns, best of two each; then our digest test and `sha256sum` read
// it, best of two each. Prints both throughputs, their ratios (targets: at
// least 0.8) and the peak resident memory of this process (target: under
// 64 MiB whatever the size).
#include <sys/resource.h>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <orvek/testkit/testkit.h>

#include "models/download.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Each block is 8192 words of 8 bytes, 65536 bytes in all. The generator's state runs on from
// block to block, so the file is not one block repeated, and the fixed seed gives the same bytes
// on every run.
void generate(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block(1 << 13);
  // Must not be zero: shifts and xors of zero stay zero, and the file would be all zeros.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t done = 0; done < bytes;) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    // Trims the last block when the size is no multiple of it: 100000 bytes go out as 65536 and
    // then 34464.
    const std::uint64_t n = std::min<std::uint64_t>(bytes - done, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

// The time comes back even when `fn` fails, so the caller has to look at `ok` before using it.
double seconds(const std::function<bool()>& fn, bool& ok) {
  const auto t0 = Clock::now();
  ok = fn();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Keeps the faster of two runs, which drops a slow first one. A single failure ends the program,
// so no figure is printed from a failed run.
double best_of_two(const std::function<bool()>& fn, const char* what) {
  double best = 1e30;
  for (int i = 0; i < 2; ++i) {
    bool ok = false;
    const double s = seconds(fn, ok);
    if (!ok) {
      std::fprintf(stderr, "%s failed\n", what);
      std::exit(1);
    }
    best = std::min(best, s);
  }
  return best;
}

long peak_rss_kib() {
  // The high-water mark of the whole process so far, in KiB on Linux. It includes the server
  // thread but not curl or sha256sum, which are child processes.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = 512;
  // The last size given wins: "--smoke --mb 32" makes 32 MiB. A trailing "--mb" without a number
  // falls through to the usage text.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--smoke") {
      mib = 8;
    } else if (a == "--mb" && i + 1 < argc) {
      mib = std::stoull(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_provision [--smoke] [--mb N]\n");
      return 2;
    }
  }
  const orvek::testkit::ScratchDir scratch("orvek-provision-bench");
  const fs::path dir = scratch.path();
  const fs::path source = dir / "source.onnx";
  const std::uint64_t bytes = mib * 1024 * 1024;
  generate(source, bytes);

  httplib::Server server;
  server.Get("/model.onnx", [&](const httplib::Request&, httplib::Response& res) {
    // The provider runs after this handler has returned, so it shares ownership of the stream.
    // Each request opens its own, and so has its own read position.
    auto in = std::make_shared<std::ifstream>(source, std::ios::binary);
    res.set_content_provider(bytes, "application/octet-stream",
                             [in](size_t offset, size_t length, httplib::DataSink& sink) {
                               // At most 256 KiB per call, as this memory counts towards the peak
                               // printed at the end. The library calls again with a higher offset
                               // until the whole length is sent.
                               std::vector<char> buf(std::min<size_t>(length, 256 * 1024));
                               in->seekg(static_cast<std::streamoff>(offset));
                               in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                               sink.write(buf.data(), static_cast<size_t>(in->gcount()));
                               return true;
                             });
  });
  // Binding comes before the thread starts, so the port the system picked is known for the URL.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread loop([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = fmt::format("http://127.0.0.1:{}/model.onnx", port);

  const fs::path ours = dir / "ours" / "model.onnx";
  const fs::path theirs = dir / "curl.onnx";
  const double t_ours = best_of_two(
      [&] {
        // Each run starts without the earlier result, and the size check turns a short file into a
        // failure.
        fs::remove(ours);
        return orvek::models::download_url({}, url, ours, "model.onnx").has_value() && fs::file_size(ours) == bytes;
      },
      "download");
  const std::string curl_cmd = fmt::format("curl -s -o '{}' '{}'", theirs.string(), url);
  const double t_curl = best_of_two(
      [&] {
        fs::remove(theirs);
        return std::system(curl_cmd.c_str()) == 0 && fs::file_size(theirs) == bytes;
      },
      "curl");
  // Ends the blocking listen call, without which the join would wait forever. The digest timings
  // then run with no server beside them.
  server.stop();
  loop.join();

  std::string digest;
  {
    // Taken from the source and not timed. Testing the downloaded copy against it also proves the
    // contents, where the download step compared only sizes.
    auto d = orvek::models::sha256_file(source);
    if (!d) return 1;
    digest = *d;
  }
  const double t_digest = best_of_two([&] { return orvek::models::verify_sha256(ours, digest).has_value(); }, "digest");
  const std::string sum_cmd = fmt::format("sha256sum '{}' > /dev/null", ours.string());
  const double t_sum = best_of_two([&] { return std::system(sum_cmd.c_str()) == 0; }, "sha256sum");

  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  fmt::print("file: {} MiB\n", mib);
  // Both sides move the same bytes, so the ratio of speeds is the inverse ratio of times: 0.5 s
  // against curl's 0.4 s gives 0.80.
  fmt::print("download: ours {:.0f} MiB/s, curl -o {:.0f} MiB/s, ratio {:.2f} (target >= 0.80)\n", mb / t_ours,
             mb / t_curl, t_curl / t_ours);
  fmt::print("digest:   ours {:.0f} MiB/s, sha256sum {:.0f} MiB/s, ratio {:.2f} (target >= 0.80)\n", mb / t_digest,
             mb / t_sum, t_sum / t_digest);
  fmt::print("peak resident memory: {:.1f} MiB (target < 64)\n", static_cast<double>(peak_rss_kib()) / 1024.0);
  // The targets are only printed; missing one does not change the exit status.
  return 0;
}
