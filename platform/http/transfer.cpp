#include "platform/http/transfer.h"

#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include <thread>
#include <utility>

#include "platform/http/checks.h"
#include "platform/http/token_timeout.h"
#include "platform/text/text.h"

namespace platform::http {
namespace internal {
namespace {

using error::Error;

// At most this much of an answer body waits in memory; beyond it libcurl is paused.
constexpr size_t kMaxBuffered = 256 * 1024;
// How often a waiting transfer looks at its context.
constexpr std::chrono::milliseconds kPollStep{20};

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) {
    --e;
  }
  return std::string(s.substr(b, e - b));
}

std::string FormatDuration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// The most room of an answer body buffer that a pooled handle keeps for the next exchange; a
// larger one (a large answer read slowly) is given back to the heap.
constexpr size_t kKeptBodyRoom = 64 * 1024;

}  // namespace
}  // namespace internal

int IdleConnectionsPerHost() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  int processors = sched_getaffinity(0, sizeof cpus, &cpus) == 0
                       ? CPU_COUNT(&cpus)
                       : static_cast<int>(std::thread::hardware_concurrency());
  return std::max(processors, 1) + kPlainClient.idle_connections_per_host_beyond_processors;
}

namespace internal {

// The settings of the plain client (plain_client.h) and the client's options are set here, once
// for each handle; what an exchange sets is in Transfer::Configure. The limits of the pool are
// Shared's, the TLS handshake's is watched by Transfer::Pump, proxies are decided per hop
// (SetProxy), and redirects and gzip are the client's own (redirect.cpp, answer.cpp).
Handle::Handle(const Shared& shared) : multi(curl_multi_init()), easy(curl_easy_init()) {
  if (multi == nullptr || easy == nullptr) std::abort();
  const ClientOptions& o = shared.options();
  // One connection per handle, so that the pool counts connections by counting handles.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
  CURL* e = easy;
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                   static_cast<long>(kPlainClient.http_1_1_only ? CURL_HTTP_VERSION_1_1
                                                                : CURL_HTTP_VERSION_NONE));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by the client
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::OnRead);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Transfer::OnTlsSetUp);
  curl_easy_setopt(e, CURLOPT_SHARE, shared.share());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  const long keep_alive = static_cast<long>(kPlainClient.keep_alive.count());
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, keep_alive);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, keep_alive);
  curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS,
                   static_cast<long>(kPlainClient.expect_continue_timeout.count()));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, o.verify_tls ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, o.verify_tls ? 2L : 0L);
  if (o.cookies) curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  if (o.basic_auth) curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
}

Handle::~Handle() {
  curl_multi_cleanup(multi);
  curl_easy_cleanup(easy);
}

namespace {

// A build with test hooks may shorten the handshake's limit, for every client alike.
ClientOptions WithTestLimits(ClientOptions options) {
  options.tls_handshake_timeout = TlsHandshakeTimeout(options.tls_handshake_timeout);
  return options;
}

}  // namespace

Shared::Shared(ClientOptions options)
    : options_(WithTestLimits(std::move(options))),
      share_(curl_share_init()),
      idle_per_host_(static_cast<size_t>(IdleConnectionsPerHost())) {
  if (share_ == nullptr) std::abort();
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Shared::Lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Shared::Unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (options_.cookies) curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

Shared::~Shared() {
  idle_.clear();
  curl_share_cleanup(share_);
}

void Shared::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<Shared*>(self)->locks_[static_cast<size_t>(data)].lock();
}

void Shared::Unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<Shared*>(self)->locks_[static_cast<size_t>(data)].unlock();
}

std::unique_ptr<Handle> Shared::Take(const std::string& key) {
  std::vector<std::unique_ptr<Handle>> stale;  // closed once the pool is let go
  std::unique_ptr<Handle> out;
  {
    std::lock_guard<std::mutex> lock(pool_mu_);
    const auto now = context::Clock::now();
    for (auto& h : idle_) {
      if (now - h->idle_since >= options_.idle_timeout) stale.push_back(std::move(h));
    }
    std::erase(idle_, nullptr);
    // The newest handle with a connection of key, else the newest that keeps none.
    auto pick = [&](const std::string& wanted) {
      auto it = std::find_if(idle_.rbegin(), idle_.rend(),
                             [&](const auto& h) { return h->connection_key == wanted; });
      if (it == idle_.rend()) return false;
      out = std::move(*it);
      idle_.erase(std::next(it).base());
      return true;
    };
    if (key.empty() || !pick(key)) pick("");
  }
  if (out == nullptr) out = std::make_unique<Handle>(*this);
  return out;
}

void Shared::Give(std::unique_ptr<Handle> handle) {
  std::unique_ptr<Handle> closed;  // closed once the pool is let go
  std::lock_guard<std::mutex> lock(pool_mu_);
  handle->idle_since = context::Clock::now();
  const std::string& key = handle->connection_key;
  if (!key.empty() &&
      static_cast<size_t>(std::count_if(idle_.begin(), idle_.end(), [&](const auto& h) {
        return h->connection_key == key;
      })) >= idle_per_host_) {
    closed = std::move(handle);
    return;
  }
  idle_.push_back(std::move(handle));
  if (idle_.size() > static_cast<size_t>(kPlainClient.max_idle_connections)) {
    closed = std::move(idle_.front());
    idle_.erase(idle_.begin());
  }
}

std::vector<std::string> Shared::Cookies() {
  std::vector<std::string> out;
  if (!options_.cookies) return out;
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return out;
  // The share's cookie store becomes this handle's store.
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
    std::time_t now = std::time(nullptr);
    for (curl_slist* p = list; p != nullptr; p = p->next) {
      // Netscape form: domain, subdomains, path, secure, expiry, name, value.
      std::vector<std::string> fields;
      std::string_view line(p->data);
      size_t pos = 0;
      for (int i = 0; i < 6; ++i) {
        size_t tab = line.find('\t', pos);
        if (tab == std::string_view::npos) break;
        fields.emplace_back(line.substr(pos, tab - pos));
        pos = tab + 1;
      }
      if (fields.size() != 6) continue;
      long long expiry = std::atoll(fields[4].c_str());
      if (expiry != 0 && expiry < now) continue;
      out.push_back(fields[5] + "=" + std::string(line.substr(pos)));
    }
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(easy);
  return out;
}

Transfer::Transfer(std::shared_ptr<Shared> shared, Hop hop, context::Context::Ptr ctx,
                   std::optional<context::Clock::time_point> deadline)
    : shared_(std::move(shared)),
      hop_(std::move(hop)),
      ctx_(std::move(ctx)),
      deadline_(deadline),
      handle_(shared_->Take(ConnectionKey(hop_))) {
  buffer_.swap(handle_->body_buffer);
  const ClientOptions& o = shared_->options();
  watch_handshake_ = o.tls_handshake_timeout.count() > 0 && hop_.parsed_url &&
                     URLPart(hop_.parsed_url.get(), CURLUPART_SCHEME).value_or("") == "https";
}

std::string ConnectionKey(const Hop& hop) {
  std::optional<Reading> r = ReadingOf(hop.parsed_url.get());
  if (!r) return "";
  const std::string proxy = hop.proxy.proxy ? hop.proxy.proxy->address : "";
  return fmt::format("{}://{}{}:{} {}", r->scheme, r->host, r->zone.empty() ? "" : "%" + r->zone,
                     r->port, proxy);
}

Transfer::~Transfer() { Close(); }

Error Transfer::Failure(FailureKind kind, const std::string& cause) const {
  return TransportError(kind, hop_.method, hop_.url, cause);
}

// Every option an exchange may set is written on every exchange, to its value or back to its
// default, so that a handle from the pool holds nothing of an earlier exchange; only a URL that
// libcurl already holds is left as it is. Release takes back what points into this transfer.
Error Transfer::Configure() {
  SetURL();
  SetProxy();
  SetCallbacks();
  SetBasicAuth();
  SetHeaderLines(SetMethodAndBody());
  return {};
}

// The URL as parsed once for this hop (what the client holds and checks of it is what libcurl
// reads); one that does not parse goes to libcurl as text, which fails it before sending.
void Transfer::SetURL() {
  CURL* e = handle_->easy;
  curl_easy_setopt(e, CURLOPT_CURLU, hop_.parsed_url.get());
  handle_->url = hop_.parsed_url;
  if (!hop_.parsed_url) curl_easy_setopt(e, CURLOPT_URL, hop_.url.c_str());
}

// The hop's proxy as the client decided it. With a proxy, no_proxy has been applied already;
// without one, "" and "*" keep libcurl from reading the environment itself.
void Transfer::SetProxy() {
  CURL* e = handle_->easy;
  const ProxyDecision& route = hop_.proxy;
  const char* proxy = "";
  if (route.proxy) {
    proxy = route.proxy->address.c_str();
  } else if (route.unusable_setting) {
    proxy = route.unusable_setting->c_str();
  }
  curl_easy_setopt(e, CURLOPT_PROXY, proxy);
  curl_easy_setopt(e, CURLOPT_NOPROXY, *proxy != '\0' ? "" : "*");
  curl_easy_setopt(e, CURLOPT_PROXYUSERNAME,
                   route.proxy && route.proxy->user ? route.proxy->user->c_str() : nullptr);
  curl_easy_setopt(e, CURLOPT_PROXYPASSWORD,
                   route.proxy && route.proxy->password ? route.proxy->password->c_str() : nullptr);
}

// What libcurl calls back into: this transfer, and its error buffer.
void Transfer::SetCallbacks() {
  CURL* e = handle_->easy;
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_READDATA, this);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this);
}

// Basic authentication goes along only where the client sends it on this hop.
void Transfer::SetBasicAuth() {
  CURL* e = handle_->easy;
  const ClientOptions& o = shared_->options();
  const bool basic_auth = hop_.send_basic_auth && o.basic_auth;
  curl_easy_setopt(e, CURLOPT_USERNAME, basic_auth ? o.basic_auth->username.c_str() : nullptr);
  curl_easy_setopt(e, CURLOPT_PASSWORD, basic_auth ? o.basic_auth->password.c_str() : nullptr);
}

// Method and body. POST mode carries a body in both framings; the method name is set apart.
// Setting CURLOPT_POSTFIELDS also picks POST, so the method options follow it. True when the
// request goes in POST mode.
bool Transfer::SetMethodAndBody() {
  CURL* e = handle_->easy;
  const std::string& m = hop_.method;
  const bool has_body = hop_.body != nullptr;
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(e, CURLOPT_NOBODY, m == "HEAD" ? 1L : 0L);
  if (m == "HEAD") return false;
  if (!has_body && m != "POST" && m != "PUT" && m != "PATCH") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (m != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    return false;
  }
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  if (has_body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(hop_.content_length.value_or(-1)));
  } else {
    // No body: an empty one with Content-Length: 0, as for POST, PUT and PATCH.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
  if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  return true;
}

// Headers as written; libcurl's own Accept, Expect and form Content-Type are removed.
void Transfer::SetHeaderLines(bool post_mode) {
  bool has_accept = false, has_expect = false, has_type = false, has_proxy_connection = false;
  std::string& text = handle_->header_text;
  size_t size = 0;
  for (const Header& h : hop_.headers) size += h.name.size() + h.value.size() + 3;
  text.clear();
  text.reserve(size + 64);
  size_t lines = 0;
  auto add_line = [&](std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    text.append(a).append(b).append(c).push_back('\0');
    ++lines;
  };
  for (const Header& h : hop_.headers) {
    if (text::EqualFold(h.name, "Content-Length") || text::EqualFold(h.name, "Transfer-Encoding")) {
      continue;  // the framing follows the body
    }
    has_accept = has_accept || text::EqualFold(h.name, "Accept");
    has_expect = has_expect || text::EqualFold(h.name, "Expect");
    has_type = has_type || text::EqualFold(h.name, "Content-Type");
    has_proxy_connection = has_proxy_connection || text::EqualFold(h.name, "Proxy-Connection");
    // "Name;" is libcurl's form for a header with an empty value.
    if (h.value.empty()) {
      add_line(h.name, ";");
    } else {
      add_line(h.name, ": ", h.value);
    }
  }
  if (!has_accept) add_line("Accept:");
  if (!has_expect) add_line("Expect:");
  if (!has_proxy_connection) add_line("Proxy-Connection:");
  if (post_mode && !has_type) add_line("Content-Type:");
  // The nodes point into the finished text, one line after the other.
  std::vector<curl_slist>& nodes = handle_->header_nodes;
  nodes.assign(lines, curl_slist{});
  char* line = text.data();
  for (size_t i = 0; i < lines; ++i) {
    nodes[i].data = line;
    nodes[i].next = i + 1 < lines ? &nodes[i + 1] : nullptr;
    line += std::strlen(line) + 1;
  }
  curl_easy_setopt(handle_->easy, CURLOPT_HTTPHEADER, nodes.empty() ? nullptr : nodes.data());
}

Error Transfer::Start() {
  if (Error e = Configure()) return e;
  if (curl_multi_add_handle(handle_->multi, handle_->easy) != CURLM_OK) {
    return Failure(FailureKind::kOther, "cannot start the transfer");
  }
  added_ = true;
  Error e = Pump([this] { return head_done_; }, Phase::kHeaders);
  if (e) {
    failure_ = e;
    Release(false);
    return e;
  }
  if (!head_done_) {
    Error f = done_ && result_ != CURLE_OK
                  ? TransferError(result_)
                  : Failure(FailureKind::kOther, "the server sent no answer");
    failure_ = f;
    Release(false);
    return f;
  }
  return {};
}

template <class Ready>
Error Transfer::Pump(Ready ready, Phase phase) {
  const ClientOptions& o = shared_->options();
  auto last_activity = context::Clock::now();
  for (;;) {
    if (ready() || done_) return {};
    if (ctx_ && ctx_->Done()) {
      Error c = ctx_->Err();
      const FailureKind kind = ContextFailureKind(c);
      if (phase == Phase::kBody)
        return Error(c.Message(), std::make_shared<TransportFailure>(kind));
      return Failure(kind, c.Message());
    }
    auto now = context::Clock::now();
    if (deadline_ && now >= *deadline_) {
      return Failure(FailureKind::kTimeout, phase == Phase::kHeaders
                                                ? "Client.Timeout exceeded while awaiting headers"
                                                : "Client.Timeout exceeded while reading body");
    }
    int running = 0;
    if (curl_multi_perform(handle_->multi, &running) != CURLM_OK) {
      return Failure(FailureKind::kOther, "the transfer failed");
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(handle_->multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = msg->data.result;
      }
    }
    if (ready() || done_) return {};
    now = context::Clock::now();
    if (phase == Phase::kHeaders && watch_handshake_) {
      if (Error e = HandshakeOverdue(now)) return e;
    }
    if (activity_) {
      activity_ = false;
      last_activity = now;
    } else if (o.stall_timeout.count() > 0 && now - last_activity >= o.stall_timeout) {
      return Failure(FailureKind::kTimeout,
                     fmt::format("no data received for {}", FormatDuration(o.stall_timeout)));
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kPollStep);
    if (deadline_) {
      wait =
          std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - now) +
                             std::chrono::milliseconds(1));
    }
    curl_multi_poll(handle_->multi, nullptr, 0,
                    static_cast<int>(std::max<int64_t>(wait.count(), 1)), nullptr);
  }
}

// The handshake begins when libcurl sets up the TLS of a new connection (OnTlsSetUp) and ends when
// libcurl gives its time (CURLINFO_APPCONNECT_TIME_T). libcurl has no limit of its own for it: its
// connection limit covers the TCP connection and the handshake together.
Error Transfer::HandshakeOverdue(context::Clock::time_point now) {
  if (!handshake_started_) return {};
  curl_off_t secured = 0;
  curl_easy_getinfo(handle_->easy, CURLINFO_APPCONNECT_TIME_T, &secured);
  if (secured > 0) {
    watch_handshake_ = false;
    return {};
  }
  if (now - *handshake_started_ < shared_->options().tls_handshake_timeout) return {};
  watch_handshake_ = false;
  return Failure(FailureKind::kTlsHandshakeTimeout, "net/http: TLS handshake timeout");
}

Error Transfer::TransferError(CURLcode code) {
  std::string cause = error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(code);
  if (upload_error_) return Failure(FailureKind::kBodyRead, upload_error_.Message());
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Failure(FailureKind::kConnect, cause);
    case CURLE_OPERATION_TIMEDOUT:
      return Failure(FailureKind::kTimeout, cause);
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verify = 0;
      curl_easy_getinfo(handle_->easy, CURLINFO_SSL_VERIFYRESULT, &verify);
      return Failure(CertificateFailureKind(verify), cause);
    }
    case CURLE_UNSUPPORTED_PROTOCOL: {
      // The scheme and the proxy were checked before sending; once the request has gone out,
      // this is libcurl's word for an answer whose status line is not one (a code of other than
      // three digits, one below 100, an answer without a status line).
      long sent = 0;
      curl_easy_getinfo(handle_->easy, CURLINFO_REQUEST_SIZE, &sent);
      if (sent > 0) {
        return Failure(FailureKind::kMalformedAnswer,
                       "the answer's status line is malformed: " + cause);
      }
      return Failure(FailureKind::kUnsupportedScheme, "unsupported protocol scheme: " + cause);
    }
    case CURLE_URL_MALFORMAT:
      return Failure(FailureKind::kInvalidRequest, cause);
    case CURLE_SEND_ERROR:
    case CURLE_READ_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_ABORTED_BY_CALLBACK:
      if (hop_.content_length && sent_ < *hop_.content_length && hop_.body) {
        return Failure(
            FailureKind::kBodyRead,
            fmt::format("http: ContentLength={} with Body length {}", *hop_.content_length, sent_));
      }
      return Failure(FailureKind::kOther, cause);
    default:
      return Failure(FailureKind::kOther, cause);
  }
}

io::ReadResult Transfer::Read(char* buffer, size_t size) {
  for (;;) {
    if (buffer_pos_ < buffer_.size()) {
      size_t n = std::min(size, buffer_.size() - buffer_pos_);
      std::memcpy(buffer, buffer_.data() + buffer_pos_, n);
      buffer_pos_ += n;
      if (buffer_pos_ == buffer_.size()) {
        buffer_.clear();
        buffer_pos_ = 0;
      }
      return {n, {}};
    }
    if (failure_) return {0, failure_};
    if (closed_) return {0, {}};
    if (done_) {
      if (result_ != CURLE_OK) {
        failure_ = TransferError(result_);
        Release(false);
        return {0, failure_};
      }
      Release(true);
      return {0, {}};
    }
    if (paused_) {
      paused_ = false;
      curl_easy_pause(handle_->easy, CURLPAUSE_CONT);
      continue;
    }
    if (Error e = Pump([this] { return buffer_pos_ < buffer_.size(); }, Phase::kBody)) {
      failure_ = e;
      Release(false);
      return {0, e};
    }
  }
}

void Transfer::Close() {
  if (closed_) return;
  // A transfer that has not ended closes its connection on removal.
  Release(done_ && result_ == CURLE_OK && !failure_);
  closed_ = true;
}

void Transfer::Release(bool reusable) {
  if (handle_ == nullptr) return;
  if (reusable) {
    // The connection the handle keeps, while libcurl still names one (an answer may have closed
    // it); asked before the handle leaves the multi handle whose cache holds the connection.
    curl_socket_t socket = CURL_SOCKET_BAD;
    curl_easy_getinfo(handle_->easy, CURLINFO_ACTIVESOCKET, &socket);
    handle_->connection_key = socket != CURL_SOCKET_BAD ? ConnectionKey(hop_) : "";
  }
  if (added_) {
    curl_multi_remove_handle(handle_->multi, handle_->easy);
    added_ = false;
  }
  if (hop_.body) hop_.body->Close();
  if (!reusable) {
    handle_.reset();
    return;
  }
  // Nothing of the pooled handle may point into this transfer any more.
  CURL* e = handle_->easy;
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_READDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, nullptr);
  // The body's room goes back with the handle; what was not read of it is dropped.
  buffer_.clear();
  buffer_pos_ = 0;
  if (buffer_.capacity() <= kKeptBodyRoom) handle_->body_buffer.swap(buffer_);
  shared_->Give(std::move(handle_));
}

size_t Transfer::OnHeader(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  size_t len = size * n;
  t->activity_ = true;
  if (t->head_done_) return len;  // trailers
  std::string_view line(data, len);
  if (line == "\r\n" || line == "\n") {
    // An interim answer (100 Continue, 103 Early Hints) is followed by the real one, which begins
    // with a status line of its own.
    if (t->status_code_ >= 100 && t->status_code_ < 200) {
      t->status_code_ = 0;
      t->headers_.clear();
      t->status_line_next_ = true;
      return len;
    }
    t->head_done_ = t->status_code_ != 0;
    return len;
  }
  // Only the first line of an answer is its status line; a later line that begins with HTTP/ is a
  // header like any other.
  if (t->status_line_next_) {
    t->status_line_next_ = false;
    if (line.substr(0, 5) == "HTTP/") {
      std::string status = Trim(line);
      size_t sp = status.find(' ');
      t->http_version_ = status.substr(0, sp);
      if (sp != std::string::npos) {
        std::string rest = status.substr(sp + 1);
        size_t sp2 = rest.find(' ');
        t->status_code_ = std::atoi(rest.substr(0, sp2).c_str());
        t->reason_ = sp2 == std::string::npos ? "" : rest.substr(sp2 + 1);
      }
      return len;
    }
  }
  if ((line[0] == ' ' || line[0] == '\t') && !t->headers_.empty()) {
    // A folded line continues the previous value.
    std::string more = Trim(line);
    if (!more.empty()) t->headers_.back().value += " " + more;
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  if (t->headers_.empty()) t->headers_.reserve(8);  // an answer's usual few, in one allocation
  t->headers_.push_back(Header{std::string(line.substr(0, colon)), Trim(line.substr(colon + 1))});
  return len;
}

size_t Transfer::OnWrite(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  size_t len = size * n;
  if (t->buffer_.size() - t->buffer_pos_ >= kMaxBuffered) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->activity_ = true;
  t->buffer_.append(data, len);
  return len;
}

CURLcode Transfer::OnTlsSetUp(CURL*, void*, void* self) {
  if (self != nullptr) static_cast<Transfer*>(self)->handshake_started_ = context::Clock::now();
  return CURLE_OK;
}

size_t Transfer::OnRead(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  t->activity_ = true;
  size_t want = size * n;
  if (t->hop_.content_length) {
    want = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(want), *t->hop_.content_length - t->sent_));
    if (want == 0) return 0;
  }
  io::ReadResult r = t->hop_.body->Read(data, want);
  if (r.error) {
    t->upload_error_ = r.error;
    return CURL_READFUNC_ABORT;
  }
  if (r.n == 0 && t->hop_.content_length && t->sent_ < *t->hop_.content_length) {
    // The peer would wait for the promised bytes forever.
    t->upload_error_ = Error(fmt::format("http: ContentLength={} with Body length {}",
                                         *t->hop_.content_length, t->sent_));
    return CURL_READFUNC_ABORT;
  }
  t->sent_ += static_cast<int64_t>(r.n);
  return r.n;
}

}  // namespace internal
}  // namespace platform::http
