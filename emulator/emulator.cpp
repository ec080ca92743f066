/*
 * Keeps capacity, event types and consumption in memory and answers HTTP requests about them in
 * JSON. The constructor copies the options into State; Start checks the options, registers the
 * handlers, binds the port and runs the listen loop on a thread. A request passes the credential
 * check first and then goes to the first route that matches. Updates are validated in full before
 * the lock is taken and State changes. Stop ends the loop and joins the thread before the HTTP
 * server is freed.
 */
#include "emulator/emulator.h"

#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "platform/base64/base64.h"

namespace emulator {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kCapacityPath = "/_api/v2/user/capacity/throughput";
constexpr std::string_view kEventsPath = "/_api/v2/user/trevalon/events";
constexpr std::string_view kCurrentPath = "/_api/v2/user/current/throughput";
// Request bodies of these endpoints are a few bytes; anything far larger is refused.
constexpr size_t kMaxBodyBytes = 1 << 20;

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts matter because tolower is undefined for negative char values.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Compares without stopping at the first difference, so the answer time does not tell how much
// of a guessed secret was right.
bool SecretEquals(std::string_view a, std::string_view b) {
  // A difference in length must count by itself: "tok.en" against "tok.en.value" matches in all
  // six compared characters, and only this starting 1 makes the result false. Characters of a
  // beyond the end of b are compared with 0.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return diff == 0;
}

void SendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  // The default Json type keeps object keys sorted, so the bytes of an answer do not depend on the
  // order in which the code names the fields.
  res.set_content(body.dump() + "\n", "application/json");
}

void SendError(httplib::Response& res, int status, std::string_view error,
               std::string_view reason) {
  SendJson(res, status, Json{{"error", error}, {"reason", reason}});
}

// The rates are derived from the blocks on every call and not stored: 2 blocks give 10 queries,
// 200 reads and 100 writes.
Json Throughput(int64_t blocks) {
  return Json{
      {"blocks", blocks}, {"query", blocks * 5}, {"read", blocks * 100}, {"write", blocks * 50}};
}

// The media type of the request without parameters is application/json.
bool IsJsonContent(const httplib::Request& req) {
  std::string type = req.get_header_value("Content-Type");
  std::string_view media(type);
  // Without a semicolon find gives npos and the whole text is kept. "application/json;
  // charset=utf-8" is cut to "application/json".
  media = media.substr(0, media.find(';'));
  while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
  return EqualsIgnoreCase(media, "application/json");
}

// Parses the body as one JSON object; answers the service's error and gives nullopt otherwise.
std::optional<Json> ReadJsonObject(const httplib::Request& req, httplib::Response& res) {
  if (!IsJsonContent(req)) {
    SendError(res, 415, "bad_content_type", "Content-Type must be application/json");
    return std::nullopt;
  }
  // With exceptions off, bad input gives a discarded value, not a throw. An empty body ends up
  // there too.
  Json body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) {
    SendError(res, 400, "bad_request", "invalid UTF-8 JSON");
    return std::nullopt;
  }
  if (!body.is_object()) {
    SendError(res, 400, "bad_request", "Request body must be a JSON object");
    return std::nullopt;
  }
  return body;
}

}  // namespace

// Shared by the handlers, which may run on several threads at once. The mutex guards the capacity,
// types and consumption. The authorization fields are written in the constructor, before any
// handler exists, and are read without the lock.
struct Server::State {
  std::mutex mu;
  int64_t current_blocks;
  int64_t target_blocks;
  std::vector<std::string> types;
  Consumption consumption;
  std::string expected_authorization;  // empty: no check
  std::string scheme;                  // "Basic" or "Bearer"
};

Server::Server(Options options) : options_(std::move(options)), state_(new State) {
  state_->current_blocks = options_.blocks;
  state_->target_blocks = options_.blocks;
  state_->types = options_.types;
  state_->consumption = options_.consumption;
  switch (options_.credentials.kind) {
    case AuthKind::kNone:
      break;
    case AuthKind::kBasic:
      state_->scheme = "Basic";
      // Encoded once here, so that a request's credential is compared in its encoded form and does
      // not have to be decoded.
      state_->expected_authorization = platform::base64::Encode(
          options_.credentials.username + ":" + options_.credentials.password);
      break;
    case AuthKind::kBearer:
      state_->scheme = "Bearer";
      state_->expected_authorization = options_.credentials.token;
      break;
  }
}

Server::~Server() { Stop(); }

std::string Server::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

platform::error::Error Server::Start() {
  if (http_) return platform::error::Error("emulator already started");
  if (options_.blocks < kMinBlocks || options_.blocks > kMaxBlocks) {
    return platform::error::Error(
        fmt::format("blocks must be between {} and {}", kMinBlocks, kMaxBlocks));
  }
  if (options_.port < 0 || options_.port > 65535) {
    return platform::error::Error(fmt::format("invalid port {}", options_.port));
  }
  // An empty token would leave expected_authorization empty, which the request check takes as no
  // authentication at all.
  if (options_.credentials.kind == AuthKind::kBearer && options_.credentials.token.empty()) {
    return platform::error::Error("a bearer token is required");
  }
  if (options_.credentials.kind == AuthKind::kBasic && options_.credentials.username.empty()) {
    return platform::error::Error("a user name is required");
  }
  http_ = std::make_unique<httplib::Server>();
  http_->set_payload_max_length(kMaxBodyBytes);
  // The library's default adds SO_REUSEPORT, which would let a second emulator share a port
  // that is in use and take half of its connections. Address reuse alone is enough.
  http_->set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  Register();
  const std::string host = "127.0.0.1";
  if (options_.port == 0) {
    // Port 0 lets the system choose; the number it chose is kept for port() and url().
    port_ = http_->bind_to_any_port(host);
  } else {
    port_ = http_->bind_to_port(host, options_.port) ? options_.port : -1;
  }
  // Both ways of binding report failure as -1. Dropping http_ lets Start() be called again and
  // makes Stop() do nothing.
  if (port_ <= 0) {
    int wanted = options_.port;
    http_.reset();
    port_ = 0;
    return platform::error::Error(fmt::format("cannot listen on {}:{}", host, wanted));
  }
  // Bound already: connections made from now on wait in the backlog until the loop runs.
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  // Stop() only reaches a loop that runs; wait for it so that a quick Stop() cannot be lost.
  for (int i = 0; i < 5000 && !http_->is_running(); ++i) {
    // The wait is bounded: 5000 rounds of one millisecond, about five seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

// The order matters: the thread runs inside http_, so it must be joined before http_ is freed. A
// null http_ means not started or already stopped. State and port_ are kept.
void Server::Stop() {
  if (!http_) return;
  http_->stop();
  if (thread_.joinable()) thread_.join();
  http_.reset();
}

// The handlers hold a plain pointer to State. It stays valid because the destructor calls Stop(),
// which joins the serving thread before the members are destroyed. Routes are tried in the order
// they are registered here, so specific paths must come before the patterns that match everything.
void Server::Register() {
  State* state = state_.get();

  // Runs before routing, so without valid credentials even an unknown path gets 401 and not 404.
  http_->set_pre_routing_handler([state](const httplib::Request& req, httplib::Response& res) {
    if (state->expected_authorization.empty()) return httplib::Server::HandlerResponse::Unhandled;
    std::string header = req.get_header_value("Authorization");
    std::string_view value(header);
    size_t blank = value.find(' ');
    // A header without a blank has no separate scheme and credential, and gets the same answer as
    // a missing header.
    if (value.empty() || blank == std::string_view::npos) {
      SendError(res, 401, "unauthorized", "Authentication required.");
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string_view scheme = value.substr(0, blank);
    std::string_view credential = value.substr(blank + 1);
    if (!EqualsIgnoreCase(scheme, state->scheme) ||
        !SecretEquals(credential, state->expected_authorization)) {
      SendError(res, 401, "unauthorized",
                state->scheme == "Basic" ? "Name or password is incorrect."
                                         : "The bearer token is not valid.");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  const std::string capacity(kCapacityPath);
  const std::string events(kEventsPath);
  const std::string current(kCurrentPath);

  http_->Get(capacity, [state](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(state->mu);
    // The current capacity has caught up with the target by the time anyone looks again.
    state->current_blocks = state->target_blocks;
    SendJson(res, 200,
             Json{{"current", {{"throughput", Throughput(state->current_blocks)}}},
                  {"target", {{"throughput", Throughput(state->target_blocks)}}}});
  });

  http_->Put(capacity, [state](const httplib::Request& req, httplib::Response& res) {
    std::optional<Json> body = ReadJsonObject(req, res);
    if (!body) return;
    auto it = body->find("blocks");
    // Fractions, text and booleans fail is_number_integer. A value such as 18446744073709551615 is
    // compared while still unsigned, because get<int64_t> would turn it into -1. Negative numbers
    // are stored as signed, pass this test and fail the range check below.
    bool valid = it != body->end() && it->is_number_integer() &&
                 !(it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(kMaxBlocks));
    int64_t blocks = valid ? it->get<int64_t>() : 0;
    if (!valid || blocks < kMinBlocks || blocks > kMaxBlocks) {
      SendError(res, 400, "bad_request",
                fmt::format("blocks must be an integer between {} and {}", kMinBlocks, kMaxBlocks));
      return;
    }
    // Taken after validation, so a refused body leaves the target alone and the lock is not held
    // while parsing.
    std::lock_guard<std::mutex> lock(state->mu);
    // The answer shows the new target beside the capacity still in force.
    state->target_blocks = blocks;
    SendJson(res, 200,
             Json{{"current", {{"throughput", Throughput(state->current_blocks)}}},
                  {"target", {{"throughput", Throughput(state->target_blocks)}}}});
  });

  http_->Get(events, [state](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(state->mu);
    SendJson(res, 200, Json{{"types", state->types}});
  });

  http_->Post(events, [state](const httplib::Request& req, httplib::Response& res) {
    std::optional<Json> body = ReadJsonObject(req, res);
    if (!body) return;
    auto it = body->find("types");
    if (it == body->end() || !it->is_array()) {
      SendError(res, 400, "bad_request", "types must be an array of event types");
      return;
    }
    // Collected in a local list first: an error at a later element returns with the stored types
    // unchanged. Repeated types are kept once, in the order of first appearance.
    std::vector<std::string> types;
    for (const Json& t : *it) {
      if (!t.is_string() ||
          (t.get<std::string>() != "management" && t.get<std::string>() != "data")) {
        SendError(res, 400, "bad_request",
                  "Invalid event type. Allowable values: management, data");
        return;
      }
      if (std::find(types.begin(), types.end(), t.get<std::string>()) == types.end()) {
        types.push_back(t.get<std::string>());
      }
    }
    // This also refuses an empty array, which passes the loop without an error.
    if (std::find(types.begin(), types.end(), "management") == types.end()) {
      SendError(res, 400, "bad_request", "\"management\" is a required element of types");
      return;
    }
    std::lock_guard<std::mutex> lock(state->mu);
    state->types = std::move(types);
    SendJson(res, 200, Json{{"ok", true}});
  });

  http_->Get(current, [state](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(state->mu);
    SendJson(res, 200,
             Json{{"throughput",
                   {{"query", state->consumption.query},
                    {"read", state->consumption.read},
                    {"write", state->consumption.write}}}});
  });

  // A known path with another method, then everything else.
  auto not_allowed = [](std::string allowed) {
    // The text is captured by value because the handler outlives the loop variable it comes from.
    return [allowed](const httplib::Request&, httplib::Response& res) {
      SendError(res, 405, "method_not_allowed", "Only " + allowed + " allowed");
      res.set_header("Allow", allowed);
    };
  };
  auto not_found = [](const httplib::Request&, httplib::Response& res) {
    SendError(res, 404, "not_found", "missing");
  };
  for (const auto& [path, allowed] : std::vector<std::pair<std::string, std::string>>{
           {capacity, "GET,HEAD,PUT"}, {events, "GET,HEAD,POST"}, {current, "GET,HEAD"}}) {
    // PUT on the capacity path and POST on the events path have real handlers above, so they are
    // left out here. HEAD needs no route, since the library serves it through the GET handlers.
    if (path != capacity) http_->Put(path, not_allowed(allowed));
    if (path != events) http_->Post(path, not_allowed(allowed));
    http_->Delete(path, not_allowed(allowed));
    http_->Patch(path, not_allowed(allowed));
    http_->Options(path, not_allowed(allowed));
  }
  // Must stay last: registered earlier, these would catch the known paths too.
  http_->Get(".*", not_found);
  http_->Put(".*", not_found);
  http_->Post(".*", not_found);
  http_->Delete(".*", not_found);
  http_->Patch(".*", not_found);
  http_->Options(".*", not_found);

  if (options_.request_log) {
    auto log = options_.request_log;
    // Logged after routing but before the answer is written, so that a client that sends its
    // next request as soon as it has the answer always finds the earlier line already logged.
    http_->set_post_routing_handler([log](const httplib::Request& req, httplib::Response& res) {
      // The line is built from method, target and status, and no header is read. Requests refused
      // by the credential check are logged too.
      log(fmt::format("{} {} {}", req.method, req.target, res.status));
    });
  }
}

}  // namespace emulator
