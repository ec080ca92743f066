#include "core/request_builder.h"

#include <gtest/gtest.h>

#include "testing/gunzip.h"
#include "testing/test_server.h"

namespace core {
namespace {

using platform::error::Error;
using platform::http::FindHeader;
using platform::http::FindHeaders;
using platform::json::Json;
using platform::json::OrderedJson;
using test_support::Gunzip;

std::string BodyOf(const platform::http::Request& req) {
  std::string out;
  if (req.body) {
    EXPECT_FALSE(platform::io::ReadAll(*req.body, &out));
  }
  return out;
}

TEST(ResolveRequestURLTest, Joining) {
  struct Row {
    const char* service;
    const char* path;
    const char* want;
  } rows[] = {
      {"http://h/", "/a", "http://h/a"},      {"http://h", "a", "http://h/a"},
      {"http://h/", "a", "http://h/a"},       {"http://h", "/a", "http://h/a"},
      {"http://h/base", "", "http://h/base"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.service) + " + " + row.path);
    RequestBuilder b("GET");
    ASSERT_FALSE(b.ResolveRequestURL(row.service, row.path, nullptr));
    EXPECT_EQ(b.URL, row.want);
  }
}

TEST(ResolveRequestURLTest, PathParameters) {
  RequestBuilder b("GET");
  std::map<std::string, std::string> params{{"db", "a/b c?d"}, {"doc", "$&+:=@-_.~;,%"}};
  ASSERT_FALSE(b.ResolveRequestURL("http://h", "/{db}/{doc}/{db}/{other}", params));
  EXPECT_EQ(b.URL, "http://h/a%2Fb%20c%3Fd/$&+:=@-_.~%3B%2C%25/a%2Fb%20c%3Fd/%7Bother%7D");

  std::map<std::string, std::string> empty{{"db", ""}};
  EXPECT_EQ(b.ResolveRequestURL("http://h", "/{db}", empty).Message(),
            "path parameter 'db' is empty");
  EXPECT_EQ(b.ResolveRequestURL("", "/x", nullptr).Message(), "service URL is empty");
  EXPECT_EQ(b.ResolveRequestURL("http://h/%zz", "", nullptr).Message(),
            "error parsing service URL: parse \"http://h/%zz\": invalid URL escape \"%zz\"");
}

// A service URL that does not parse is refused with its password masked, also where the bad
// escape or the control character lies in the password itself.
TEST(ResolveRequestURLTest, UnparsableURLsKeepTheirPasswordOutOfTheError) {
  struct Row {
    const char* name;
    std::string service;
    std::string error;
  } rows[] = {
      {"bad escape in the password", "http://user-1:SEC%zzRET@127.0.0.1:5984",
       R"(error parsing service URL: parse "http://user-1:xxxxx@127.0.0.1:5984/db": )"
       R"(invalid URL escape "xxxxx")"},
      {"control character in the password", "http://user-1:SEC\x7fRET@127.0.0.1:5984",
       R"(error parsing service URL: parse "http://user-1:xxxxx@127.0.0.1:5984/db": )"
       R"(net/url: invalid control character in URL)"},
      {"bad escape in the path", "http://user-1:SECRET@127.0.0.1:5984/%g1",
       R"(error parsing service URL: parse "http://user-1:xxxxx@127.0.0.1:5984/%g1/db": )"
       R"(invalid URL escape "%g1")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RequestBuilder b("GET");
    Error err = b.ResolveRequestURL(row.service, "/{db}", {{"db", "db"}});
    EXPECT_EQ(err.Message(), row.error);
    EXPECT_EQ(b.URL, "");
    Error older = b.ConstructHTTPURL(row.service, {"db"}, nullptr);
    EXPECT_NE(older.Message().find("error parsing service URL: parse \"http://user-1:xxxxx@"),
              std::string::npos)
        << older.Message();
    EXPECT_EQ(older.Message().find("SEC"), std::string::npos) << older.Message();
  }
}

// Every value stays one segment: separators, escapes, blanks, non-ASCII bytes and dot segments
// are escaped so that no value reaches another resource.
TEST(ResolveRequestURLTest, ValuesStayOneSegment) {
  struct Row {
    const char* value;
    const char* segment;
  } rows[] = {
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"...", "..."},
      {"a..b", "a..b"},
      {"../_all_dbs", "..%2F_all_dbs"},
      {"_design/d", "_design%2Fd"},
      {"q?x=1#f", "q%3Fx=1%23f"},
      {"100%", "100%25"},
      {"a b", "a%20b"},
      {"\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    RequestBuilder b("GET");
    std::map<std::string, std::string> params{{"doc", row.value}};
    ASSERT_FALSE(b.ResolveRequestURL("http://h/db", "/{doc}", params));
    EXPECT_EQ(b.URL, std::string("http://h/db/") + row.segment);
  }
}

TEST(ConstructHTTPURLTest, SegmentsAndParameters) {
  RequestBuilder b("GET");
  std::vector<std::string> params{"a", "b/c"};
  ASSERT_FALSE(b.ConstructHTTPURL("http://h", {"x", "y"}, &params));
  EXPECT_EQ(b.URL, "http://h/x/a/y/b/c");
  std::vector<std::string> empty{""};
  EXPECT_EQ(b.ConstructHTTPURL("http://h", {"x"}, &empty).Message(),
            "path parameter '[0]' is empty");
}

// The segments go at the end of the path: before the service URL's query and fragment, which stay,
// and after a password that holds a '?' or '#'.
TEST(ConstructHTTPURLTest, SegmentsEndThePath) {
  struct Row {
    const char* service;
    const char* url;
  };
  const Row rows[] = {
      {"http://h/db", "http://h/db/x"},
      {"http://h/db?q=1", "http://h/db/x?q=1"},
      {"http://h/db#f", "http://h/db/x#f"},
      {"http://h/db#f?q=1", "http://h/db/x#f?q=1"},
      {"http://u-1:pa?ss@h/db", "http://u-1:pa?ss@h/db/x"},
      {"http://u-1:pa#ss@h/db?q=1", "http://u-1:pa#ss@h/db/x?q=1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.service);
    RequestBuilder b("GET");
    ASSERT_FALSE(b.ConstructHTTPURL(row.service, {"x"}, nullptr));
    EXPECT_EQ(b.URL, row.url);
  }
}

TEST(BuildTest, QueryMergedAndSorted) {
  RequestBuilder b("GET");
  ASSERT_FALSE(b.ResolveRequestURL("http://h/p?z=1&a=x+y", "", nullptr));
  b.AddQuery("b", "with blank").AddQuery("a", "1,2").AddQuery("b", "second");
  auto req = b.Build();
  ASSERT_TRUE(req.ok()) << req.error.Message();
  EXPECT_EQ(req.value.url, "http://h/p?a=x+y&a=1%2C2&b=with+blank&b=second&z=1");
  EXPECT_EQ(req.value.method, "GET");
  EXPECT_EQ(req.value.body, nullptr);
}

// A '?' or '#' inside a URL's password is part of the password: the query and the fragment
// are looked for after it, so the password stays whole in the URL (and so masked as a whole).
TEST(BuildTest, QueryAndFragmentAreLookedForAfterThePassword) {
  struct Row {
    const char* name;
    std::string service;
    std::string path;
    std::string url;
  } rows[] = {
      {"hash", "http://user-1:pa#ss@h/db", "/doc", "http://user-1:pa#ss@h/db/doc?a=1"},
      {"question mark", "http://user-1:pa?ss@h/db", "/doc", "http://user-1:pa?ss@h/db/doc?a=1"},
      {"fragment after", "http://user-1:pass@h/db#f", "", "http://user-1:pass@h/db?a=1"},
      {"no password", "http://h/db?z=2#f", "", "http://h/db?a=1&z=2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RequestBuilder b("GET");
    ASSERT_FALSE(b.ResolveRequestURL(row.service, row.path, nullptr));
    b.AddQuery("a", "1");
    auto req = b.Build();
    ASSERT_TRUE(req.ok()) << req.error.Message();
    EXPECT_EQ(req.value.url, row.url);
  }
}

TEST(BuildTest, HeadersAsWritten) {
  RequestBuilder b("");
  ASSERT_FALSE(b.ResolveRequestURL("http://h", "", nullptr));
  b.AddHeader("Accept", "a").AddHeader("Accept", "b").AddHeader("accept", "c");
  auto req = b.Build();
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(req.value.method, "GET");
  ASSERT_EQ(req.value.headers.size(), 2u);
  EXPECT_EQ(req.value.headers[0].name, "Accept");
  EXPECT_EQ(req.value.headers[0].value, "b");
  EXPECT_EQ(req.value.headers[1].name, "accept");
}

TEST(BuildTest, InvalidMethod) {
  RequestBuilder b("GE T");
  ASSERT_FALSE(b.ResolveRequestURL("http://h", "", nullptr));
  EXPECT_EQ(b.Build().error.Message(), "net/http: invalid method \"GE T\"");
}

// A builder whose URL was never resolved is refused; a method that is not a token is named first.
TEST(BuildTest, UnresolvedURL) {
  struct Row {
    const char* method;
    std::string error;
  } rows[] = {
      {"GET", "net/http: nil Context or URL"},
      {"", "net/http: nil Context or URL"},
      {"GE T", "net/http: invalid method \"GE T\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method);
    RequestBuilder b(row.method);
    EXPECT_EQ(b.Build().error.Message(), row.error);
  }
}

TEST(BodyTest, JsonBody) {
  RequestBuilder b("POST");
  ASSERT_FALSE(b.ResolveRequestURL("http://h", "", nullptr));
  Json map = Json::object();
  map["b"] = "<b>&";
  map["a"] = 1;
  ASSERT_FALSE(b.SetBodyContentJSON(map));
  auto req = b.Build();
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(req.value.content_length, 34);
  EXPECT_EQ(BodyOf(req.value), "{\"a\":1,\"b\":\"\\u003cb\\u003e\\u0026\"}\n");
}

TEST(BodyTest, JsonWithoutJsonForm) {
  RequestBuilder b("POST");
  OrderedJson bad = OrderedJson::object();
  bad["n"] = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(b.SetBodyContentJSON(bad));
}

TEST(BodyTest, SetBodyContentChoices) {
  OrderedJson json = OrderedJson::object();
  json["x"] = 1;
  OrderedJson patch = OrderedJson::array();
  struct Row {
    const OrderedJson* json;
    const OrderedJson* patch;
    BodyValue other;
    std::string body;
    std::string error;
  } rows[] = {
      {&json, &patch, std::string("t"), "{\"x\":1}\n", ""},
      {nullptr, &patch, std::string("t"), "[]\n", ""},
      {nullptr, nullptr, std::string("text"), "text", ""},
      {nullptr, nullptr, platform::io::FromString("stream"), "stream", ""},
      {nullptr, nullptr, BodyValue(), "", "No body content provided"},
      {nullptr, nullptr, OtherBodyValue<int64_t>(), "",
       "Invalid type for non-JSON body content: long"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body + row.error);
    RequestBuilder b("PUT");
    ASSERT_FALSE(b.ResolveRequestURL("http://h", "", nullptr));
    Error err = b.SetBodyContent("text/plain", row.json, row.patch, row.other);
    EXPECT_EQ(err.Message(), row.error);
    if (row.error.empty()) {
      auto req = b.Build();
      ASSERT_TRUE(req.ok());
      EXPECT_EQ(BodyOf(req.value), row.body);
    }
  }
}

TEST(BodyTest, StreamBodyHasNoDeclaredLength) {
  class Stream : public platform::io::Reader {
   public:
    platform::io::ReadResult Read(char* b, size_t n) override {
      if (done_ || n == 0) return {0, {}};
      done_ = true;
      b[0] = 'x';
      return {1, {}};
    }
    bool done_ = false;
  };
  RequestBuilder b("PUT");
  ASSERT_FALSE(b.ResolveRequestURL("http://h", "", nullptr));
  b.SetBodyContentStream(std::make_shared<Stream>());
  auto req = b.Build();
  EXPECT_FALSE(req.value.content_length.has_value());
  EXPECT_EQ(BodyOf(req.value), "x");
}

TEST(CompressionTest, Table) {
  struct Row {
    std::vector<std::string> encoding;  // Content-Encoding values set before Build
    bool body;
    bool compressed;
    std::vector<std::string> want_encoding;
  } rows[] = {
      {{}, true, true, {"gzip"}},
      {{"gzip"}, true, false, {"gzip"}},
      {{"deflate"}, true, true, {"deflate", "gzip"}},
      {{}, false, false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.want_encoding.size());
    RequestBuilder b("POST");
    b.EnableGzipCompression = true;
    ASSERT_FALSE(b.ResolveRequestURL("http://h", "", nullptr));
    if (!row.encoding.empty()) b.Header["Content-Encoding"] = row.encoding;
    if (row.body) b.SetBodyContentString("hello hello hello");
    auto req = b.Build();
    ASSERT_TRUE(req.ok());
    EXPECT_EQ(FindHeaders(req.value.headers, "Content-Encoding"), row.want_encoding);
    if (row.body) {
      std::string body = BodyOf(req.value);
      EXPECT_EQ(row.compressed ? Gunzip(body) : body, "hello hello hello");
      EXPECT_EQ(req.value.content_length.has_value(), !row.compressed);
    }
  }
}

TEST(FormTest, UrlEncodedOnlyForTheExactType) {
  RequestBuilder b("POST");
  ASSERT_FALSE(b.ResolveRequestURL("http://h", "", nullptr));
  b.AddHeader("Content-Type", "application/x-www-form-urlencoded");
  b.AddFormData("grant_type", "", "", std::string("urn:x"));
  b.AddFormData("apikey", "", "", std::string("a b&c"));
  auto req = b.Build();
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(BodyOf(req.value), "apikey=a+b%26c&grant_type=urn%3Ax");
  EXPECT_EQ(FindHeader(req.value.headers, "Content-Type"), "application/x-www-form-urlencoded");

  RequestBuilder m("POST");
  ASSERT_FALSE(m.ResolveRequestURL("http://h", "", nullptr));
  m.AddHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  m.AddFormData("a", "", "", std::string("1"));
  auto multi = m.Build();
  ASSERT_TRUE(multi.ok());
  EXPECT_EQ(
      FindHeader(multi.value.headers, "Content-Type")->rfind("multipart/form-data; boundary=", 0),
      0u);
}

TEST(FormTest, MultipartParts) {
  test_support::ScopedTempDir dir;
  test_support::WriteFile(dir.File("doc.txt"), "file text");
  auto file = OpenFileReader(dir.File("doc.txt"));
  ASSERT_TRUE(file.ok());
  Json json = Json::object();
  json["k"] = "<v>";

  RequestBuilder b("POST");
  ASSERT_FALSE(b.ResolveRequestURL("http://h", "", nullptr));
  b.AddFormData("file", "", "text/plain", std::shared_ptr<platform::io::Reader>(file.value));
  b.AddFormData("meta", "", "application/json", json);
  b.AddFormData("meta", "named.json", "application/json", std::string("s"));
  b.AddFormData("plain", "", "", std::string("p"));
  auto req = b.Build();
  ASSERT_TRUE(req.ok()) << req.error.Message();
  std::string type = *FindHeader(req.value.headers, "Content-Type");
  std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(boundary.size(), 60u);
  EXPECT_EQ(BodyOf(req.value),
            "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"doc.txt\"\r\n"
                "Content-Type: text/plain\r\n\r\nfile text\r\n--" +
                boundary +
                "\r\nContent-Disposition: form-data; name=\"meta\"\r\n"
                "Content-Type: application/json\r\n\r\n{\"k\":\"\\u003cv\\u003e\"}\n\r\n--" +
                boundary +
                "\r\nContent-Disposition: form-data; name=\"meta\"; filename=\"named.json\"\r\n"
                "Content-Type: application/json\r\n\r\n\"s\"\n\r\n--" +
                boundary + "\r\nContent-Disposition: form-data; name=\"plain\"\r\n\r\np\r\n--" +
                boundary + "--\r\n");
}

// A part's field name, file name or content type holding CR, LF or NUL would write header lines
// (or a boundary) of its own: the request is refused before any part is written.
TEST(FormTest, PartHeadersWithLineBreaksOrNulAreRefused) {
  struct Row {
    const char* name;
    std::string field, file, type, error;
  } rows[] = {
      {"CR in the field name", "a\rContent-Type: text/html", "", "",
       R"(multipart form part: the field name "a\x0dContent-Type: text/html" holds a CR, LF or )"
       R"(NUL character)"},
      {"LF in the file name", "file", "x.txt\n--boundary", "text/plain",
       R"(multipart form part: the file name "x.txt\x0a--boundary" holds a CR, LF or NUL )"
       R"(character)"},
      {"NUL in the content type", "file", "x.txt", std::string("text/plain\0x", 12),
       R"(multipart form part: the content type "text/plain\x00x" holds a CR, LF or NUL )"
       R"(character)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RequestBuilder b("POST");
    ASSERT_FALSE(b.ResolveRequestURL("http://h", "", nullptr));
    b.AddFormData("first", "", "text/plain", std::string("fine"));
    b.AddFormData(row.field, row.file, row.type, std::string("data"));
    auto req = b.Build();
    EXPECT_EQ(req.error.Message(), row.error);
    EXPECT_EQ(b.Body, nullptr);
    EXPECT_EQ(b.Header.count("Content-Type"), 0u);
  }
}

// A url-encoded form holds texts only: a stream among its values fails the build and leaves the
// builder's body unset.
TEST(FormTest, UrlEncodedFormWithAStreamValue) {
  RequestBuilder b("POST");
  ASSERT_FALSE(b.ResolveRequestURL("http://h", "", nullptr));
  b.AddHeader("Content-Type", "application/x-www-form-urlencoded");
  b.AddFormData("a", "", "", std::string("1"));
  b.AddFormData("b", "", "", platform::io::FromString("stream"));
  EXPECT_EQ(b.Build().error.Message(), "Error: unable to determine the type of 'content' provided");
  EXPECT_EQ(b.Body, nullptr);
}

TEST(FormTest, UnusableContent) {
  RequestBuilder b("POST");
  ASSERT_FALSE(b.ResolveRequestURL("http://h", "", nullptr));
  b.AddFormData("x", "", "text/plain", OtherBodyValue<double>());
  EXPECT_EQ(b.Build().error.Message(), "Error: unable to determine the type of 'content' provided");
}

TEST(ContextTest, AttachedOrBackground) {
  RequestBuilder b("GET");
  ASSERT_FALSE(b.ResolveRequestURL("http://h", "", nullptr));
  auto req = b.Build();
  ASSERT_NE(req.value.ctx, nullptr);
  EXPECT_FALSE(req.value.ctx->Done());
  auto ctx = platform::context::Context::WithCancel(platform::context::Context::Background());
  b.WithContext(ctx);
  EXPECT_EQ(b.Build().value.ctx, ctx);
}

TEST(CanonicalHeaderKeyTest, Forms) {
  EXPECT_EQ(CanonicalHeaderKey("x-original-user-agent"), "X-Original-User-Agent");
  EXPECT_EQ(CanonicalHeaderKey("CONTENT-TYPE"), "Content-Type");
  EXPECT_EQ(CanonicalHeaderKey("with space"), "with space");
}

}  // namespace
}  // namespace core
