/*
 * Serves scripted HTTP answers to tests on loopback connections and keeps a copy of each request
 * for later checks, beside small helpers for files and the environment. A connection is handled in
 * one loop: RequestReader turns bytes into a RecordedRequest, mu_ guards the recording and the
 * queue, and Answer supplies the response when the queue was empty. The installed handler lives in
 * a HandlerSlot under its own mutex, so a running handler never holds mu_. Tests queue responses
 * or install a handler before they send the request that needs them.
 */
#include "testing/test_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace test_support {
namespace {

// The size check comes first because this form of std::equal reads as many characters of b as a
// has. The casts keep bytes above 0x7F from reaching tolower as negative values, which is
// undefined.
bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A status outside the list gives an empty reason, and the status line then ends in the blank
// after the number.
std::string ReasonFor(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 412:
      return "Precondition Failed";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (EqualsIgnoreCase(k, name)) return v;
  }
  return std::nullopt;
}

size_t RecordedRequest::HeaderCount(const std::string& name) const {
  return std::count_if(headers.begin(), headers.end(),
                       [&](const auto& h) { return EqualsIgnoreCase(h.first, name); });
}

CannedResponse CannedResponse::Json(int status, std::string body) {
  CannedResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

CannedResponse CannedResponse::Text(int status, std::string body, std::string content_type) {
  CannedResponse r;
  r.status = status;
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.body = std::move(body);
  return r;
}

bool RequestReader::Fill() {
  char tmp[16384];
  long n = recv_(tmp, sizeof tmp);
  if (n <= 0) return false;
  buf_.append(tmp, static_cast<size_t>(n));
  return true;
}

// Searches the whole buffer again after each Fill, so a CRLF split between two receives is still
// found. On failure the partial line stays in buf_ and out is unchanged.
bool RequestReader::Line(std::string* out) {
  for (;;) {
    auto p = buf_.find("\r\n");
    if (p != std::string::npos) {
      *out = buf_.substr(0, p);
      buf_.erase(0, p + 2);
      return true;
    }
    if (!Fill()) return false;
  }
}

// Appends to out rather than replacing it, which lets Read collect chunks into one body: "abc" and
// then "de" give "abcde". Bytes past n stay buffered for the next call.
bool RequestReader::Bytes(size_t n, std::string* out) {
  while (buf_.size() < n) {
    if (!Fill()) return false;
  }
  out->append(buf_, 0, n);
  buf_.erase(0, n);
  return true;
}

bool RequestReader::Read(RecordedRequest* req) {
  *req = RecordedRequest();  // a reused record holds only this request
  std::string line;
  // Empty lines before the request line are skipped.
  do {
    if (!Line(&line)) return false;
  } while (line.empty());
  std::istringstream first(line);
  first >> req->method >> req->target >> req->version;
  // Only the first '?' splits the target: "/db/a%2Fb?x=1" gives path "/db/a%2Fb" and query "x=1".
  // Without one, q is npos and substr takes the whole target as the path.
  auto q = req->target.find('?');
  req->path = req->target.substr(0, q);
  req->query = q == std::string::npos ? "" : req->target.substr(q + 1);
  for (;;) {
    if (!Line(&line)) return false;
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // For a value of blanks alone the search gives npos, and erase then empties it.
    value.erase(0, value.find_first_not_of(" \t"));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    req->headers.emplace_back(line.substr(0, colon), value);
  }
  // Chunked framing is tested first, so a Content-Length sent beside it is ignored.
  if (auto te = req->Header("Transfer-Encoding"); te && EqualsIgnoreCase(*te, "chunked")) {
    for (;;) {
      if (!Line(&line)) return false;
      // The size is hexadecimal, so "1A" means 26 bytes; parsing stops at the first other
      // character, which drops a chunk extension after ';'.
      size_t size = std::strtoul(line.c_str(), nullptr, 16);
      if (size == 0) {
        // Trailer lines up to the empty line.
        do {
          if (!Line(&line)) return false;
        } while (!line.empty());
        break;
      }
      if (!Bytes(size, &req->body)) return false;
      // Takes the CRLF that follows the chunk's data. Left in the buffer, it would be read as an
      // empty size line, parsed as 0, and end the body early.
      if (!Line(&line)) return false;
    }
  } else if (auto cl = req->Header("Content-Length")) {
    if (!Bytes(std::strtoul(cl->c_str(), nullptr, 10), &req->body)) return false;
  }
  return true;
}

TestServer::TestServer() : TestServer("127.0.0.1") {}

TestServer::TestServer(const std::string& address)
    : address_(address), listener_([this](int fd, int) { HandleConnection(fd); }, address) {}

TestServer::~TestServer() = default;

std::string TestServer::url() const { return "http://" + address_ + ":" + std::to_string(port()); }

void TestServer::Enqueue(CannedResponse response) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(std::move(response));
}

// The new generation number is taken under the slot's mutex together with the handler, so the
// returned scope can later tell whether its handler is still the installed one.
HandlerScope TestServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(handler_->mu);
  handler_->handler = std::move(handler);
  return HandlerScope(handler_, ++handler_->generation);
}

HandlerScope& HandlerScope::operator=(HandlerScope&& other) noexcept {
  if (this != &other) {
    // The scope held so far must end before its slot is overwritten. The move then empties
    // other.slot_, so the destructor of other does nothing.
    Release();
    slot_ = std::move(other.slot_);
    generation_ = other.generation_;
  }
  return *this;
}

HandlerScope::~HandlerScope() { Release(); }

// Must not run inside a handler call of the same slot: that call would be counted in calls, and
// the wait would never finish.
void HandlerScope::Release() {
  if (!slot_) return;
  std::unique_lock<std::mutex> lock(slot_->mu);
  // If two handlers get generations 1 and 2, ending the first scope finds 2 in the slot and leaves
  // the second handler in place.
  if (slot_->generation == generation_) slot_->handler = nullptr;
  // The count covers calls of replaced handlers too, since a connection may still be running a
  // copy of one. The wait releases the mutex, which lets Answer lower the count.
  slot_->idle.wait(lock, [&] { return slot_->calls == 0; });
  lock.unlock();
  slot_.reset();
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

size_t TestServer::request_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_.size();
}

// The failure is non-fatal: the caller goes on with an empty record.
RecordedRequest TestServer::last() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (requests_.empty()) {
    ADD_FAILURE() << "the test server received no request";
    return {};
  }
  return requests_.back();
}

bool TestServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate is checked before waiting, so requests that arrived before this call count too.
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

CannedResponse TestServer::Answer(const RecordedRequest& req) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(handler_->mu);
    if (!handler_->handler) {
      CannedResponse none;
      none.status = 404;
      return none;
    }
    // Copying the handler and raising the count happen under one lock, so Release either removes
    // the handler before this point or waits for the call. The call itself runs unlocked, so
    // connections can be inside handlers at the same time.
    handler = handler_->handler;
    ++handler_->calls;
  }
  CannedResponse resp = handler(req);
  // The copy goes before the count drops: what it holds may die once its scope has ended.
  handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(handler_->mu);
    --handler_->calls;
  }
  handler_->idle.notify_all();
  return resp;
}

void TestServer::HandleConnection(int fd) {
  // One reader serves the whole connection, because it may already hold the start of the next
  // request.
  RequestReader reader(
      [fd](char* buffer, size_t size) { return static_cast<long>(::recv(fd, buffer, size, 0)); });
  while (!listener_.stopping()) {
    RecordedRequest req;
    if (!reader.Read(&req)) break;
    CannedResponse resp;
    bool queued = false;
    {
      // Recording and taking a queued response share one lock, so queued responses go out in the
      // order of the recorded requests. The request is recorded before it is answered, so a client
      // that has its answer will find it in last().
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(req);
      if (!queue_.empty()) {
        resp = std::move(queue_.front());
        queue_.pop_front();
        queued = true;
      }
    }
    // Waiters wake before the answer is made, so WaitForRequests can return while a handler or a
    // delay is still running.
    cv_.notify_all();
    if (!queued) resp = Answer(req);
    if (resp.delay.count() > 0) {
      // Wait in small steps so that the destructor is not held up by a long delay.
      auto until = std::chrono::steady_clock::now() + resp.delay;
      while (!listener_.stopping() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (listener_.stopping()) break;
    }
    std::string out =
        "HTTP/1.1 " + std::to_string(resp.status) + " " + ReasonFor(resp.status) + "\r\n";
    bool has_length = false;
    for (const auto& [k, v] : resp.headers) {
      if (EqualsIgnoreCase(k, "Content-Length")) has_length = true;
      out += k + ": " + v + "\r\n";
    }
    bool head = req.method == "HEAD";
    // A Content-Length among the response's own headers wins, which lets a test announce another
    // length. For HEAD the length is announced although the body is left out.
    if (!has_length) out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
    out += "\r\n";
    // The announced length stays that of the full body: with "0123456789" and 4, the client reads
    // Content-Length: 10, gets "0123", and then the connection ends.
    if (resp.close_after_body_bytes) {
      out += resp.body.substr(0, *resp.close_after_body_bytes);
      SendAll(fd, out);
      break;
    }
    if (!head) out += resp.body;
    if (!SendAll(fd, out)) break;
    if (auto c = req.Header("Connection"); c && EqualsIgnoreCase(*c, "close")) break;
  }
}

ScopedTempDir::ScopedTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pelorin-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string's own buffer, so tmpl holds the real name
  // afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

ScopedTempDir::~ScopedTempDir() {
  // The error_code overload reports a failed removal without throwing from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ScopedTempDir::File(const std::string& name) const { return path_ + "/" + name; }

ScopedEnv::~ScopedEnv() {
  // Newest first, because a variable changed twice is saved twice: with "before" and then "1"
  // saved, "1" is restored first and "before" last.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

// Must run before the change. nullopt marks a variable that was not set, as distinct from one set
// to an empty string.
void ScopedEnv::Remember(const std::string& name) {
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void ScopedEnv::Set(const std::string& name, const std::string& value) {
  Remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::Unset(const std::string& name) {
  Remember(name);
  ::unsetenv(name.c_str());
}

void ScopedEnv::ClearProxies() {
  for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                        "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    Unset(n);
  }
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out.good()) << "cannot write " << path;
  out << text;
}

// stat follows symbolic links. st starts zeroed, so a failed call returns 0 after the failure is
// recorded.
unsigned FileMode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string SourceDir() {
  const char* d = std::getenv("TEST_SOURCE_DIR");
  return d ? d : ".";
}

}  // namespace test_support
