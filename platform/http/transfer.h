#pragma once

// Internal to platform/http: one HTTP exchange driven over libcurl's multi interface on the
// caller's thread. Send waits for the answer's head; reading the body pulls the rest of the
// transfer, pausing libcurl while the reader does not keep up.

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/answer.h"
#include "platform/http/held_secrets.h"
#include "platform/http/hop.h"
#include "platform/http/http.h"
#include "platform/http/url_handle.h"

namespace platform::http::internal {

struct Handle;

// What a client's exchanges share: options, the share handle (cookies, DNS, TLS sessions) and the
// pool of idle handles. Kept alive by every open answer body, so a body may outlive its client.
class Shared {
 public:
  explicit Shared(ClientOptions options);
  ~Shared();
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  const ClientOptions& options() const { return options_; }
  CURLSH* share() const { return share_; }
  ClientSecrets& secrets() { return secrets_; }

  // A handle for an exchange over a connection of key (ConnectionKey): one from the pool that
  // keeps such a connection, else one that keeps none, else a new one. Handles idle longer than
  // ClientOptions::idle_timeout are closed first.
  std::unique_ptr<Handle> Take(const std::string& key);
  // Returns a handle whose last exchange ended cleanly; the connection it keeps (if libcurl still
  // names one) stays open for reuse, within the pool's limits (plain_client.h): at most
  // IdleConnectionsPerHost() per key, one beyond them closed, and at most
  // kPlainClient.max_idle_connections in all, the oldest beyond them closed.
  void Give(std::unique_ptr<Handle> handle);

  std::vector<std::string> Cookies();

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void Unlock(CURL*, curl_lock_data data, void* self);

  ClientOptions options_;
  // Held while an exchange of the client may still make a text: as long as this object lives.
  ClientSecrets secrets_{options_};
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  const size_t idle_per_host_;
  std::mutex pool_mu_;
  std::vector<std::unique_ptr<Handle>> idle_;  // the oldest first
};

// Which connections a hop may share: those to the same scheme, host and port (as their readings
// give them), over the same proxy. Empty for a URL that does not parse.
std::string ConnectionKey(const Hop& hop);

// One easy handle with the multi handle that drives it. The multi handle keeps the connection
// cache, so a handle taken again from the pool reuses its open connection. The handle keeps, for
// the exchanges that use it in turn, the client's options (set once, when it is made) and the room
// of the buffers each exchange fills again.
struct Handle {
  explicit Handle(const Shared& shared);
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  // The parsed URL libcurl reads the exchange's URL from (CURLOPT_CURLU), kept while libcurl
  // holds it.
  SharedURL url;
  // The request's header lines for libcurl: the texts one after the other, each ended by NUL, and
  // the list nodes pointing into them. Owned here rather than built with curl_slist_append, which
  // makes two allocations per line; libcurl only reads the list.
  std::string header_text;
  std::vector<curl_slist> header_nodes;
  // Room for the answer body, lent to the exchange that uses the handle.
  std::string body_buffer;
  // While pooled: the ConnectionKey of the connection it keeps (empty when it keeps none) and
  // since when it is idle.
  std::string connection_key;
  context::Clock::time_point idle_since;
};

class Transfer {
 public:
  Transfer(std::shared_ptr<Shared> shared, Hop hop, context::Context::Ptr ctx,
           std::optional<context::Clock::time_point> deadline);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Starts the exchange and waits for the final answer's status line and headers.
  [[nodiscard]] error::Error Start();

  // The request as sent on this hop.
  const Hop& hop() const { return hop_; }
  int status_code() const { return status_code_; }
  const std::string& reason() const { return reason_; }
  const std::string& http_version() const { return http_version_; }
  const HeaderList& headers() const { return headers_; }
  // The answer's headers, moved out (trailers are not collected, so nothing writes them again).
  HeaderList TakeHeaders() { return std::move(headers_); }

  // The body bytes as received (before any content decoding).
  io::ReadResult Read(char* buffer, size_t size);
  // Ends the exchange; an unfinished one closes its connection. Idempotent.
  void Close();

 private:
  friend struct Handle;  // sets the callbacks once per handle
  friend std::shared_ptr<io::Reader> OpenBody(std::shared_ptr<Transfer> transfer, bool gunzip);

  static size_t OnHeader(char* data, size_t size, size_t n, void* self);
  static size_t OnWrite(char* data, size_t size, size_t n, void* self);
  static size_t OnRead(char* data, size_t size, size_t n, void* self);
  // libcurl sets up the TLS of a new connection: its handshake begins.
  static CURLcode OnTlsSetUp(CURL*, void* ssl_ctx, void* self);

  enum class Phase { kHeaders, kBody };
  // Hands the hop to the handle, in named steps.
  error::Error Configure();
  void SetURL();
  void SetProxy();
  void SetCallbacks();
  void SetBasicAuth();
  bool SetMethodAndBody();
  // The request's header lines into the handle's buffers, handed to libcurl.
  void SetHeaderLines(bool post_mode);
  // Runs the transfer until ready() or its end; an error when it must stop.
  template <class Ready>
  error::Error Pump(Ready ready, Phase phase);
  // The failure of a TLS handshake that has taken longer than its limit by now; else none.
  error::Error HandshakeOverdue(context::Clock::time_point now);
  error::Error TransferError(CURLcode code);
  error::Error Failure(FailureKind kind, const std::string& cause) const;
  void Release(bool reusable);

  std::shared_ptr<Shared> shared_;
  Hop hop_;
  context::Context::Ptr ctx_;
  std::optional<context::Clock::time_point> deadline_;
  std::unique_ptr<Handle> handle_;
  bool watch_handshake_ = false;  // an https hop under a handshake limit
  // When the TLS handshake of the hop's new connection began; none while it has not.
  std::optional<context::Clock::time_point> handshake_started_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  bool added_ = false;  // easy handle added to the multi handle

  // Answer head.
  bool head_done_ = false;
  bool status_line_next_ = true;  // the next head line begins an answer
  int status_code_ = 0;
  std::string reason_;
  std::string http_version_;
  HeaderList headers_;

  // Answer body between libcurl and the reader; its room is the handle's while the exchange runs.
  std::string buffer_;
  size_t buffer_pos_ = 0;
  bool paused_ = false;
  bool activity_ = false;

  // Request body.
  int64_t sent_ = 0;
  error::Error upload_error_;

  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  error::Error failure_;  // set once the exchange failed or was ended
  bool closed_ = false;

  AnswerBody body_{this};
};

}  // namespace platform::http::internal
