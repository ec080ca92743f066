#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

// Query and form encoding and multipart/form-data bodies, shared by the core's request builder
// and the kit's REST client.
namespace platform::form {

// Names to their values in order; names sorted, as an encoded query writes them.
using Values = std::map<std::string, std::vector<std::string>>;

// ASCII letters and digits and the bytes of keep stay; a blank becomes "+" when space_as_plus;
// every other byte becomes "%" and two upper-case hexadecimal digits.
std::string Escape(std::string_view value, std::string_view keep, bool space_as_plus = false);

// A query or form name or value: letters, digits, "-", "_", "." and "~" kept, a blank as "+".
std::string EscapeQuery(std::string_view value);

// name=value for every value, names in ascending order, each name's values in order, joined by
// "&".
std::string Encode(const Values& values);

// Adds the pairs of a query text (what follows "?") to values. Empty pairs, pairs holding ";"
// and pairs whose name or value does not unescape are left out.
void ParseQuery(std::string_view query, Values* values);

// url with more values added to its own query: the pairs of its query (ParseQuery), then those of
// more, written back as one query (Encode; no "?" where no pair remains). The query and the
// fragment are those the URL splitter finds (url::Split), so that a '?' or '#' inside a password
// stays in it. The fragment stays after the query where keep_fragment, else it is left out.
std::string MergeQuery(std::string_view url, const Values& more, bool keep_fragment);

// How CheckURL reads a URL text: the core's request builder and the kit's REST client follow
// two URL parsers that differ in these.
struct URLRules {
  // Written before "invalid control character in URL" in that failure's text.
  std::string_view control_prefix;
  // Whether the escapes of the query and fragment are checked too, or only those before them.
  bool escapes_in_query = true;
};

// Checks a URL text as a URL parser would: no control characters, well-formed %XX escapes.
// Failure texts: parse "<url>": <control_prefix>invalid control character in URL, and
// parse "<url>": invalid URL escape "<the escape, at most three bytes>". The URL is quoted with
// its password masked (user:xxxxx@host, platform/redact); an escape that lies in the password,
// even in part, is quoted as that mark too.
error::Error CheckURL(std::string_view url, URLRules rules);

// Backslashes and double quotes escaped by a backslash, for a quoted header parameter.
std::string EscapeQuotes(std::string_view text);

// Checks what goes into one part's headers: a field name, file name or content type holding CR,
// LF or NUL would end the header line early and let the value write headers (or a boundary) of
// its own, so it is refused. Failure text: multipart form part: the <field name|file name|content
// type> <the value in double quotes, '"' and '\\' escaped by a backslash, control characters as
// \xNN> holds a CR, LF or NUL character.
error::Error CheckFormPart(std::string_view field, std::string_view filename,
                           std::string_view content_type);

// Builds a multipart/form-data body in memory.
class MultipartWriter {
 public:
  // A random boundary: 30 random bytes as 60 lower-case hexadecimal digits.
  MultipartWriter();
  explicit MultipartWriter(std::string boundary);

  const std::string& Boundary() const { return boundary_; }
  // "multipart/form-data; boundary=" and the boundary.
  std::string ContentType() const;

  // Starts a part with the header Content-Disposition "form-data; name=..." (and "; filename=..."
  // when filename is not empty; both quoted, see EscapeQuotes) and Content-Type when
  // content_type is not empty. Gives the body to append the part's content to.
  std::string* CreateFormPart(std::string_view field, std::string_view filename,
                              std::string_view content_type);

  // Writes the closing boundary and gives the body.
  std::string Finish();

 private:
  std::string boundary_;
  std::string body_;
};

}  // namespace platform::form
