// Loopback HTTP and HTTPS servers for the provisioning tests, on 127.0.0.1
// only, with a certificate authority made at test time. Routes are set per
// test; every request is recorded (path, user agent, authorization).
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace orvek::models::test {

// A throw-away CA and a server certificate for 127.0.0.1 and localhost,
// written as PEM files into `dir`.
struct TestPki {
  std::filesystem::path ca_pem, cert_pem, key_pem;

  static TestPki create(const std::filesystem::path& dir) {
    TestPki p{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    EVP_PKEY* srv_key = EVP_EC_gen("P-256");
    X509* ca = make_cert(ca_key, nullptr, ca_key, "ORVEK test CA", true);
    X509* srv = make_cert(srv_key, ca, ca_key, "127.0.0.1", false);
    write_pem(p.ca_pem, [&](FILE* f) { PEM_write_X509(f, ca); });
    write_pem(p.cert_pem, [&](FILE* f) { PEM_write_X509(f, srv); });
    write_pem(p.key_pem, [&](FILE* f) { PEM_write_PrivateKey(f, srv_key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(ca);
    X509_free(srv);
    EVP_PKEY_free(ca_key);
    EVP_PKEY_free(srv_key);
    return p;
  }

 private:
  static void write_pem(const std::filesystem::path& path, const std::function<void(FILE*)>& fn) {
    FILE* f = std::fopen(path.c_str(), "w");
    fn(f);
    std::fclose(f);
  }

  static void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }

  static X509* make_cert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, const char* cn, bool is_ca) {
    static long serial = 1;
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    if (is_ca) {
      add_ext(cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
      add_ext(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      add_ext(cert, issuer, NID_basic_constraints, "CA:FALSE");
      add_ext(cert, issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
      add_ext(cert, issuer, NID_ext_key_usage, "serverAuth");
    }
    X509_sign(cert, issuer_key, EVP_sha256());
    return cert;
  }
};

struct SeenRequest {
  std::string path;
  std::string user_agent;
  std::string authorization;
  std::string accept;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Plain http, or https with the given PKI.
  explicit LoopbackServer(const TestPki* pki = nullptr) {
    if (pki)
      server_ = std::make_unique<httplib::SSLServer>(pki->cert_pem.c_str(), pki->key_pem.c_str());
    else
      server_ = std::make_unique<httplib::Server>();
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Handler h;
      {
        std::lock_guard lock(mu_);
        seen_.push_back({req.path, req.get_header_value("User-Agent"), req.get_header_value("Authorization"),
                         req.get_header_value("Accept")});
        auto it = routes_.find(req.path);
        if (it != routes_.end()) h = it->second;
      }
      if (h)
        h(req, res);
      else
        res.status = 404;
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() before the loop runs would be lost: wait for it to start.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    origin_ = fmt::format("{}://127.0.0.1:{}", pki ? "https" : "http", port_);
  }
  ~LoopbackServer() {
    release();
    server_->stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void route(const std::string& path, Handler h) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(h);
  }
  // A fixed body with its length.
  void serve(const std::string& path, std::string body, int status = 200) {
    route(path, [body = std::move(body), status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/octet-stream");
    });
  }
  // A body sent in chunks, with no length.
  void serve_chunked(const std::string& path, std::string body) {
    route(path, [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
        if (offset < body.size()) {
          const size_t n = std::min<size_t>(body.size() - offset, 4096);
          sink.write(body.data() + offset, n);
        } else {
          sink.done();
        }
        return true;
      });
    });
  }
  // Announces `body.size()` bytes but sends only the first `sent`.
  void serve_cut(const std::string& path, std::string body, size_t sent) {
    route(path, [body = std::move(body), sent](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body.size(), "application/octet-stream",
                               [body, sent](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= sent) return false;
                                 sink.write(body.data() + offset, sent - offset);
                                 return true;
                               });
    });
  }
  // A stalled peer: the request is taken, then nothing comes until
  // release() (or 60 s), after `sent` body bytes of an announced `total`,
  // or before the response head when `before_head`.
  void serve_stalled(const std::string& path, std::size_t sent, std::size_t total, bool before_head = false) {
    route(path, [this, sent, total, before_head](const httplib::Request&, httplib::Response& res) {
      if (before_head) {
        wait_released();
        res.status = 503;
        return;
      }
      res.set_content_provider(total, "application/octet-stream",
                               [this, sent](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < sent) {
                                   const std::string block(std::min<size_t>(sent - offset, 64 * 1024), 'x');
                                   return sink.write(block.data(), block.size());
                                 }
                                 wait_released();
                                 return false;
                               });
    });
  }
  // A chunked body without end, as fast as the peer reads it.
  void serve_endless(const std::string& path, std::string unit) {
    route(path, [unit = std::move(unit)](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [unit](size_t, httplib::DataSink& sink) {
        std::string block;
        while (block.size() < 64 * 1024) block += unit;
        return sink.write(block.data(), block.size());
      });
    });
  }
  // Lets every stalled handler go on.
  void release() {
    {
      std::lock_guard lock(gate_mu_);
      released_ = true;
    }
    gate_.notify_all();
  }

  void redirect(const std::string& path, std::string location, int status = 302) {
    route(path, [location = std::move(location), status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_header("Location", location);
    });
  }

  [[nodiscard]] std::string url(const std::string& path) const { return origin_ + path; }
  [[nodiscard]] const std::string& origin() const { return origin_; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  [[nodiscard]] std::size_t hits(const std::string& path) const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& s : seen_) n += s.path == path;
    return n;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string origin_;
  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::vector<SeenRequest> seen_;
  std::mutex gate_mu_;
  std::condition_variable gate_;
  bool released_ = false;

  void wait_released() {
    std::unique_lock lock(gate_mu_);
    gate_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
  }
};

}  // namespace orvek::models::test
