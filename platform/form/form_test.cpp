#include "platform/form/form.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace platform::form {
namespace {

TEST(FormTest, Escaping) {
  struct Row {
    std::string value;
    std::string query;
    std::string path;  // keeping "-_.~$&+:=@", blanks as %20
  };
  const Row rows[] = {
      {"", "", ""},
      {"aZ09-_.~", "aZ09-_.~", "aZ09-_.~"},
      {"a b", "a+b", "a%20b"},
      {"a+b&c=d", "a%2Bb%26c%3Dd", "a+b&c=d"},
      {"/?#%", "%2F%3F%23%25", "%2F%3F%23%25"},
      {"caf\xc3\xa9", "caf%C3%A9", "caf%C3%A9"},
      {std::string("\0\x7f", 2), "%00%7F", "%00%7F"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(EscapeQuery(row.value), row.query);
    EXPECT_EQ(Escape(row.value, "-_.~$&+:=@"), row.path);
  }
}

TEST(FormTest, EncodeSortsNamesAndKeepsTheOrderOfValues) {
  Values values{{"b", {"2", "1"}}, {"a b", {""}}, {"c", {}}, {"a", {"x&y"}}};
  EXPECT_EQ(Encode(values), "a=x%26y&a+b=&b=2&b=1");
  EXPECT_EQ(Encode({}), "");
}

TEST(FormTest, ParseQueryKeepsWhatDecodes) {
  struct Row {
    std::string query;
    Values want;
  };
  const Row rows[] = {
      {"", {}},
      {"a=1&b=2&a=3", {{"a", {"1", "3"}}, {"b", {"2"}}}},
      {"a+b=c%20d", {{"a b", {"c d"}}}},
      {"flag&=empty-name&x=", {{"flag", {""}}, {"", {"empty-name"}}, {"x", {""}}}},
      {"&&a=1&", {{"a", {"1"}}}},
      {"a=1;b=2&c=3", {{"c", {"3"}}}},
      {"bad=%zz&bad%=1&good=%41", {{"good", {"A"}}}},
      {"a=b=c", {{"a", {"b=c"}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    Values got{{"kept", {"old"}}};
    ParseQuery(row.query, &got);
    Values want = row.want;
    want["kept"].insert(want["kept"].begin(), "old");
    EXPECT_EQ(got, want);
  }
}

TEST(FormTest, ParsedQueriesEncodeBackToTheSameValues) {
  Values values{{"q", {"a b+c", "100%"}}, {"é", {"/&="}}};
  Values back;
  ParseQuery(Encode(values), &back);
  EXPECT_EQ(back, values);
}

// The URL's own query and the added values, sorted by name; the query and the fragment as the URL
// splitter finds them, never inside a password.
TEST(FormTest, MergeQueryFindsTheQueryAndFragmentAfterThePassword) {
  struct Row {
    const char* url;
    bool keep_fragment;
    const char* want;
  };
  const Values more = {{"a", {"1"}}, {"c", {"x y"}}};
  const Row rows[] = {
      {"http://h/p", true, "http://h/p?a=1&c=x+y"},
      {"http://h/p?b=2&a=0", true, "http://h/p?a=0&a=1&b=2&c=x+y"},
      {"http://h/p?b=2#f", true, "http://h/p?a=1&b=2&c=x+y#f"},
      {"http://h/p?b=2#f", false, "http://h/p?a=1&b=2&c=x+y"},
      {"http://h/p#f?b=2", true, "http://h/p?a=1&c=x+y#f?b=2"},
      {"http://h/p?", true, "http://h/p?a=1&c=x+y"},
      {"http://u-1:pa?ss@h/p", true, "http://u-1:pa?ss@h/p?a=1&c=x+y"},
      {"http://u-1:pa#ss@h/p?b=2", false, "http://u-1:pa#ss@h/p?a=1&b=2&c=x+y"},
      {"http://u-1:pa/ss@h/p#f", true, "http://u-1:pa/ss@h/p?a=1&c=x+y#f"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(MergeQuery(row.url, more, row.keep_fragment), row.want);
  }
  EXPECT_EQ(MergeQuery("http://h/p?;x#f", {}, false), "http://h/p");
}

// A URL that does not parse is quoted in the error with its password masked, and a bad escape
// that touches the password is not shown either.
TEST(CheckURLTest, FailuresQuoteTheURLWithoutItsPassword) {
  struct Row {
    const char* name;
    std::string url;
    URLRules rules;
    std::string error;  // empty for none
  };
  const URLRules core{.control_prefix = "net/url: "};
  const URLRules path_only{.control_prefix = "", .escapes_in_query = false};
  const Row rows[] = {
      {"good", "http://user-1:pw%41@example.test/db?q=%20", core, ""},
      {"bad escape in the path", "http://user-1:pw@example.test/%zz", core,
       R"(parse "http://user-1:xxxxx@example.test/%zz": invalid URL escape "%zz")"},
      {"bad escape in the password", "http://user-1:SEC%zzRET@example.test/db", core,
       R"(parse "http://user-1:xxxxx@example.test/db": invalid URL escape "xxxxx")"},
      {"escape cut by the end of the password", "http://user-1:SECRET%4@example.test", core,
       R"(parse "http://user-1:xxxxx@example.test": invalid URL escape "xxxxx")"},
      {"escape reaching into the password", "http://user%:SECRET@example.test", core,
       R"(parse "http://user%:xxxxx@example.test": invalid URL escape "xxxxx")"},
      {"bad escape in the user name", "http://us%zz:SECRET@example.test", core,
       R"(parse "http://us%zz:xxxxx@example.test": invalid URL escape "%zz")"},
      {"escape cut by the end of the text", "http://example.test/a%4", core,
       R"(parse "http://example.test/a%4": invalid URL escape "%4")"},
      {"control character in the password", "http://user-1:SEC\x01RET@example.test/db", core,
       R"(parse "http://user-1:xxxxx@example.test/db": net/url: invalid control character in URL)"},
      {"line break in the password", "http://user-1:SEC\nRET@example.test", path_only,
       R"(parse "http://user-1:xxxxx@example.test": invalid control character in URL)"},
      {"bad escape in the query, checked", "http://u:SECRET@h/?q=%zz", core,
       R"(parse "http://u:xxxxx@h/?q=%zz": invalid URL escape "%zz")"},
      {"bad escape in the query, not checked", "http://u:SECRET@h/?q=%zz", path_only, ""},
      // A '?' or '#' in the password does not begin the query: the password's escapes are checked.
      {"bad escape after a '?' in the password", "http://u:SEC?%zzRET@h/?q=%zz", path_only,
       R"(parse "http://u:xxxxx@h/?q=%zz": invalid URL escape "xxxxx")"},
      {"bad escape after a '#' in the password", "http://u:SEC#%zzRET@h/", path_only,
       R"(parse "http://u:xxxxx@h/": invalid URL escape "xxxxx")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const error::Error err = CheckURL(row.url, row.rules);
    EXPECT_EQ(err.Message(), row.error);
    EXPECT_EQ(err.Message().find("SEC"), std::string::npos);
  }
}

TEST(MultipartTest, PartHeadersWithLineBreaksOrNulAreRefused) {
  struct Row {
    const char* name;
    std::string field, filename, type, error;
  };
  const Row rows[] = {
      {"plain", "f", "a.txt", "text/plain", ""},
      {"empty file name and type", "f", "", "", ""},
      {"CR in field", "f\rX", "", "",
       "multipart form part: the field name \"f\\x0dX\" holds a CR, LF or NUL character"},
      {"LF in file name", "f", "a\n--b", "",
       "multipart form part: the file name \"a\\x0a--b\" holds a CR, LF or NUL character"},
      {"NUL in type", "f", "a", std::string("text/plain\0x", 12),
       "multipart form part: the content type \"text/plain\\x00x\" holds a CR, LF or NUL "
       "character"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    error::Error err = CheckFormPart(row.field, row.filename, row.type);
    EXPECT_EQ(err.Message(), row.error);
  }
}

TEST(MultipartTest, PartsBetweenBoundaries) {
  MultipartWriter writer("XYZ");
  *writer.CreateFormPart("file", "a.txt", "text/plain") += "one";
  *writer.CreateFormPart("say \"hi\"", "C:\\x\"y", "") += "two";
  writer.CreateFormPart("empty", "", "");
  EXPECT_EQ(writer.ContentType(), "multipart/form-data; boundary=XYZ");
  EXPECT_EQ(writer.Finish(),
            "--XYZ\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
            "Content-Type: text/plain\r\n"
            "\r\n"
            "one\r\n"
            "--XYZ\r\n"
            "Content-Disposition: form-data; name=\"say \\\"hi\\\"\"; filename=\"C:\\\\x\\\"y\"\r\n"
            "\r\n"
            "two\r\n"
            "--XYZ\r\n"
            "Content-Disposition: form-data; name=\"empty\"\r\n"
            "\r\n"
            "\r\n"
            "--XYZ--\r\n");
}

TEST(MultipartTest, AnEmptyFormIsTheClosingBoundaryAlone) {
  EXPECT_EQ(MultipartWriter("b").Finish(), "--b--\r\n");
}

TEST(MultipartTest, RandomBoundariesAreSixtyHexDigitsAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    MultipartWriter writer;
    const std::string& b = writer.Boundary();
    EXPECT_EQ(b.size(), 60u);
    EXPECT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos) << b;
    seen.insert(b);
  }
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace platform::form
