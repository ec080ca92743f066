/*
 * Serves scripted HTTP/1.1 conversations on a loopback port, plain or over TLS. The listener calls
 * Serve on a separate thread for each connection; Serve does the handshake when there is a TLS
 * context, wraps the socket in an Io and hands a Connection to the script. Reads go through the
 * request reader to Io::Recv and writes go to Io::SendSome, so scripts are the same with and
 * without TLS. Connection threads and test threads share the recorded requests and offered
 * protocols, both guarded by the server's mu_. The remaining functions make a throwaway
 * certificate and format answers.
 */
#include "testing/net/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sstream>

namespace test_support::net {
namespace {

// The pointer refers to the BIO's own buffer, so the text is copied out before the caller frees
// the BIO.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

// The server side of TLS with the given identity, asking choose (with self) for the application
// protocol; aborts when it does not load.
std::shared_ptr<void> ServerContext(const TlsIdentity& tls, SSL_CTX_alpn_select_cb_func choose,
                                    void* self) {
  // A TLS write to a closed peer must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // A memory BIO made this way reads the string in place without copying it, so tls must stay
  // alive until the BIO is freed.
  BIO* cb =
      BIO_new_mem_buf(tls.certificate_pem.data(), static_cast<int>(tls.certificate_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(tls.key_pem.data(), static_cast<int>(tls.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  if (ctx == nullptr || cert == nullptr || key == nullptr ||
      SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1) {
    std::abort();
  }
  // The context holds its own references to the certificate and key, so the local ones are
  // released here.
  X509_free(cert);
  EVP_PKEY_free(key);
  SSL_CTX_set_alpn_select_cb(ctx, choose, self);
  return std::shared_ptr<void>(ctx, [](void* p) { SSL_CTX_free(static_cast<SSL_CTX*>(p)); });
}

}  // namespace

// The byte transport of one connection; a null ssl means plain TCP. It frees the SSL object but
// leaves fd open, since the listener closes the socket after Serve returns.
struct Connection::Io {
  int fd = -1;
  SSL* ssl = nullptr;
  ~Io() {
    if (ssl != nullptr) SSL_free(ssl);
  }
  // Both paths give a positive byte count on success and zero or less on end or error.
  long Recv(char* buf, size_t n) {
    if (ssl != nullptr) return SSL_read(ssl, buf, static_cast<int>(n));
    return ::recv(fd, buf, n, 0);
  }
  long SendSome(const char* buf, size_t n) {
    if (ssl != nullptr) return SSL_write(ssl, buf, static_cast<int>(n));
    // MSG_NOSIGNAL turns a write to a closed peer into an error return. SSL_write has no such
    // flag, which is why ServerContext ignores SIGPIPE for the process.
    return ::send(fd, buf, n, MSG_NOSIGNAL);
  }
};

TlsIdentity MakeSelfSignedCertificate(const CertificateSpec& spec) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  if (key == nullptr || x == nullptr) std::abort();
  // The version field counts from zero, so 2 means X.509 v3, which extensions such as the
  // alternative names require.
  X509_set_version(x, 2);
  static std::atomic<long> serial{1000};
  // The counter is atomic so that certificates made on several threads still get different
  // serials: 1000, 1001 and so on.
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  // Offsets are seconds from now, and negative ones lie in the past: the defaults give -3600 and
  // 86400.
  X509_gmtime_adj(X509_getm_notBefore(x), static_cast<long>(spec.not_before.count()));
  X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(spec.not_after.count()));
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(spec.common_name.c_str()), -1,
                             -1, 0);
  // Issuer and subject are the same name, which matches signing with the certificate's own key
  // below.
  X509_set_issuer_name(x, name);
  std::string san;
  for (const auto& d : spec.dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& ip : spec.ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  if (!san.empty()) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
    if (ext == nullptr) std::abort();
    // The certificate stores a copy of the extension, so ext is still freed here.
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers the fields set above, so any new field must be set before this call.
  if (X509_sign(x, key, EVP_sha256()) == 0) std::abort();
  TlsIdentity id;
  BIO* cert_bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cert_bio, x);
  id.certificate_pem = BioText(cert_bio);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new(BIO_s_mem());
  // No cipher is given, so the key is written unencrypted and ServerContext can load it without a
  // passphrase.
  PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  id.key_pem = BioText(key_bio);
  BIO_free(key_bio);
  X509_free(x);
  EVP_PKEY_free(key);
  return id;
}

// The lambda copies the member io_, because the parameter io has been moved from by then. This
// relies on io_ being declared before reader_.
Connection::Connection(ScriptedServer* server, std::shared_ptr<Io> io, int number)
    : server_(server),
      io_(std::move(io)),
      number_(number),
      reader_([io = io_](char* buffer, size_t size) { return io->Recv(buffer, size); }) {}

bool Connection::ReadRequest(RecordedRequest* req) {
  if (!reader_.Read(req)) return false;
  server_->Record(*req);
  return true;
}

// One send may take only part of the bytes, so it loops over the rest. Empty input returns true
// without touching the socket.
bool Connection::Send(std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    long n = io_->SendSome(bytes.data() + off, bytes.size() - off);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Sleeps in steps of 2 ms so that a long pause in a script does not hold up the server's
// destructor.
bool Connection::Sleep(std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
    if (server_->stopping()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return !server_->stopping();
}

ScriptedServer::ScriptedServer(Script script, std::optional<TlsIdentity> tls)
    : script_(std::move(script)),
      tls_ctx_(tls ? ServerContext(*tls, &ScriptedServer::OnProtocols, this) : nullptr),
      listener_([this](int fd, int number) { Serve(fd, number); }) {}

ScriptedServer::~ScriptedServer() = default;

// The offered list is a run of names, each after its length in one byte.
int ScriptedServer::OnProtocols(ssl_st*, const unsigned char**, unsigned char*,
                                const unsigned char* in, unsigned in_size, void* self) {
  std::vector<std::string> offered;
  // For the bytes 2 "h2" 8 "http/1.1" (in_size 12), at goes 0, 3, 12 and two names are stored. A
  // length that would run past the end stops the loop.
  for (unsigned at = 0; at < in_size && at + 1 + in[at] <= in_size; at += 1 + in[at]) {
    offered.emplace_back(reinterpret_cast<const char*>(in + at + 1), in[at]);
  }
  auto* server = static_cast<ScriptedServer*>(self);
  std::lock_guard<std::mutex> lock(server->mu_);
  server->offered_protocols_ = std::move(offered);
  // NOACK lets the handshake go on with no protocol selected.
  return SSL_TLSEXT_ERR_NOACK;
}

std::vector<std::string> ScriptedServer::offered_protocols() const {
  std::lock_guard<std::mutex> lock(mu_);
  return offered_protocols_;
}

std::string ScriptedServer::url() const {
  return std::string(tls_ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void ScriptedServer::Record(const RecordedRequest& r) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.push_back(r);
}

// When the handshake fails the script is not run, and returning lets the listener close the
// socket.
void ScriptedServer::Serve(int fd, int number) {
  auto io = std::make_shared<Connection::Io>();
  io->fd = fd;
  bool ready = true;
  if (tls_ctx_ != nullptr) {
    io->ssl = SSL_new(static_cast<SSL_CTX*>(tls_ctx_.get()));
    SSL_set_fd(io->ssl, fd);
    ready = SSL_accept(io->ssl) == 1;
    // Empties this thread's OpenSSL error queue so the failed handshake cannot colour later calls.
    if (!ready) ERR_clear_error();
  }
  if (ready) {
    Connection c(this, io, number);
    script_(c);
    // Sends the TLS close notice while the socket is still open, so the client can tell a finished
    // answer from a cut one.
    if (io->ssl != nullptr) SSL_shutdown(io->ssl);
  }
}

// Answer(200, "OK", "hi") gives the status line, "Content-Length: 2", a blank line and "hi". The
// length is always added, so headers should not carry one.
std::string Answer(int status, std::string_view reason, std::string_view body,
                   const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

bool SendRepeatedBody(Connection& c, int status, std::string_view reason,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      std::string_view body_start, char fill, uint64_t body_size) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
  head += "Content-Length: " + std::to_string(body_size) + "\r\n\r\n";
  // A body_start longer than body_size is cut, so the bytes sent match the announced length.
  const size_t start = std::min<uint64_t>(body_start.size(), body_size);
  if (!c.Send(head) || !c.Send(body_start.substr(0, start))) return false;
  const std::string piece(64 << 10, fill);
  // With body_size 100000 and a 10-byte start, 99990 bytes are left and go out as 65536 and then
  // 34454.
  for (uint64_t left = body_size - start; left > 0;) {
    const size_t n = std::min<uint64_t>(left, piece.size());
    if (!c.Send(std::string_view(piece.data(), n))) return false;
    left -= n;
  }
  return true;
}

}  // namespace test_support::net
