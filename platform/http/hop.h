#pragma once

// Internal to platform/http: one hop of a request (a redirect makes a new hop), and where it goes:
// its URL parsed once for libcurl, the proxy chosen for it, and the secrets of both held before
// any text names them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/held_secrets.h"
#include "platform/http/http.h"
#include "platform/http/proxy.h"
#include "platform/http/url_handle.h"
#include "platform/io/reader.h"

namespace platform::http::internal {

// One request as sent on the wire for one hop.
struct Hop {
  std::string method;
  std::string url;
  // url parsed once (ParseRequestURL; a redirect's target by Resolve), handed to libcurl as it is;
  // nullptr when it does not parse.
  SharedURL parsed_url;
  // How this hop goes (DecideProxy), handed to libcurl: libcurl reads no proxy variable itself.
  ProxyDecision proxy;
  HeaderList headers;  // already checked
  std::shared_ptr<io::Reader> body;
  std::optional<int64_t> content_length;
  bool send_basic_auth = false;
  bool added_gzip = false;  // this side asked for gzip and decodes the answer
};

// Parses the hop's URL (where the redirect rules have not), decides its proxy and holds the user
// information of both in secrets, so that the hop's libcurl handle gets exactly what was read and
// held: the URL and the proxy setting chosen for it (or handed to libcurl as unusable) as texts may
// quote them, and what libcurl sends of them.
void Route(const ClientOptions& options, ClientSecrets& secrets, Hop& hop);

}  // namespace platform::http::internal
