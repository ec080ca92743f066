// The writer's output must load back to the same value in a YAML 1.2 reader (yaml-cpp) and in a
// YAML 1.1 reader (PyYAML, run as python3), whatever the texts hold.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/yaml/yaml.h"
#include "testing/test_server.h"

namespace platform::yaml {
namespace {

struct Hostile {
  const char* name;
  std::string text;
};

std::vector<Hostile> HostileTexts() {
  std::string mixed;
  for (int i = 0; i < 2000; ++i) mixed += static_cast<char>(i % 128);
  return {
      {"600 tabs", std::string(600, '\t')},
      {"1500 letters", std::string(1500, 'a')},
      {"300 escapes", std::string(300, '\x1b')},
      {"carriage return", "a\rb"},
      {"lone carriage return", "\r"},
      {"crlf", "line\r\nnext"},
      {"next line",
       "a\xc2\x85"
       "b"},
      {"line separator",
       "a\xe2\x80\xa8"
       "b"},
      {"paragraph separator",
       "a\xe2\x80\xa9"
       "b"},
      {"del",
       "a\x7f"
       "b"},
      {"del alone", "\x7f"},
      {"colour", "\x1b[31mred\x1b[0m"},
      {"window title", "\x1b]0;owned\x07"},
      {"c1 csi",
       "\xc2\x9b"
       "2J"},
      {"nul", std::string("a\0b", 3)},
      {"every c0", std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x1f")},
      {"noncharacters", "\xef\xbf\xbe \xef\xbf\xbf"},
      {"private use and the placeholder form",
       "\xee\x80\x80 \xee\x80\x80"
       "b \xee\x80\x80"
       "c"},
      {"byte order mark",
       "\xef\xbb\xbf"
       "start"},
      {"replacement character", "\xef\xbf\xbd"},
      {"emoji and cjk", "\xf0\x9f\x98\x80 \xe4\xb8\xad \xc3\xa9"},
      {"backslash escapes as text", "\\x7f \\u2028 \\n"},
      {"quotes", "'\"'"},
      {"tab inside", "a\tb"},
      {"blanks", " \t "},
      {"document markers", "---"},
      {"document end", "..."},
      {"explicit key", "? x"},
      {"anchor", "&a"},
      {"alias", "*a"},
      {"tag", "!!str"},
      {"directive", "%YAML 1.1"},
      {"block scalar", "|"},
      {"folded scalar", ">-"},
      {"flow", "{a: [b]}"},
      {"comment after blank", "a #b"},
      {"colon blank", "a: b"},
      {"yes", "yes"},
      {"on", "on"},
      {"underscored number", "1_000"},
      {"binary", "0b101"},
      {"sexagesimal", "1:30"},
      {"octal", "0o17"},
      {"infinity", "+.inf"},
      {"not a number", ".NaN"},
      {"date", "2001-12-14"},
      {"merge", "<<"},
      {"value key", "="},
      {"mixed ascii", mixed},
      {"everything", "\x1b]0;t\x07\r\xc2\x85\xe2\x80\xa8\xe2\x80\xa9\x7f\xef\xbf\xbe\t\n end "},
  };
}

// The document each text is put into: as a value, as a key, and inside a list.
json::Json DocumentFor(const std::string& text) {
  json::Json doc = json::Json::object();
  doc["value"] = text;
  doc["nested"] = json::Json::object();
  doc["nested"][text] = text;
  doc["list"] = json::Json::array({text, json::Json::object({{text, 1}})});
  return doc;
}

// The YAML 1.2 reader's view as JSON: every scalar a text, which is what every leaf of the
// document but one is; the number stays a number.
json::Json FromYamlCpp(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      json::Json out = json::Json::object();
      for (const auto& kv : node) out[kv.first.as<std::string>()] = FromYamlCpp(kv.second);
      return out;
    }
    case YAML::NodeType::Sequence: {
      json::Json out = json::Json::array();
      for (const auto& element : node) out.push_back(FromYamlCpp(element));
      return out;
    }
    case YAML::NodeType::Scalar:
      if (node.Tag() == "?" && node.Scalar() == "1") return 1;
      return node.Scalar();
    default:
      return nullptr;
  }
}

// Reads each file named after the script and prints one line per document, in order: its
// number, then "ok" and PyYAML's view of it as JSON (ASCII escapes only), or "error" and the
// reason as a JSON text. A document PyYAML refuses does not stop the others.
const char kPyYamlReader[] = R"(import json, sys, yaml
for number, path in enumerate(sys.argv[1:]):
    try:
        with open(path, encoding="utf-8") as document:
            line = "ok " + json.dumps(yaml.safe_load(document.read()))
    except Exception as e:
        line = "error " + json.dumps(type(e).__name__ + ": " + str(e))
    print(number, line, flush=True)
)";

// PyYAML's view of each document as JSON, in the order given, or for a document it could not
// read an error text (which is not JSON). python3 starts once for all of them: its start takes
// longer than reading every document.
std::vector<std::string> FromPyYaml(const std::vector<std::string>& yaml_texts) {
  test_support::ScopedTempDir dir;
  const std::string script = dir.File("read.py");
  const std::string errors = dir.File("stderr.txt");
  test_support::WriteFile(script, kPyYamlReader);
  std::string command = "python3 " + script;
  for (size_t i = 0; i < yaml_texts.size(); ++i) {
    const std::string path = dir.File(std::to_string(i) + ".yaml");
    test_support::WriteFile(path, yaml_texts[i]);
    command += " " + path;
  }
  command += " 2>" + errors;

  std::string out;
  int status = -1;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    status = pclose(pipe);
  }

  std::vector<std::string> views(yaml_texts.size());
  std::vector<bool> seen(yaml_texts.size(), false);
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    const size_t blank = line.find(' ');
    size_t number = yaml_texts.size();
    try {
      number = std::stoul(line.substr(0, blank));
    } catch (const std::exception&) {
    }
    if (blank == std::string::npos || number >= yaml_texts.size() || seen[number]) {
      ADD_FAILURE() << "python3 printed an unexpected line: " << line;
      continue;
    }
    seen[number] = true;
    const std::string rest = line.substr(blank + 1);
    if (rest.rfind("ok ", 0) == 0) {
      views[number] = rest.substr(3);
    } else {
      views[number] = "PyYAML refused the document: " + rest;
    }
  }
  std::string ended = "could not be started";
  if (status != -1) {
    ended = WIFEXITED(status) ? "ended with status " + std::to_string(WEXITSTATUS(status))
                              : "was ended by signal " + std::to_string(WTERMSIG(status));
  }
  for (size_t i = 0; i < views.size(); ++i) {
    if (!seen[i]) {
      views[i] = "python3 " + ended +
                 " without a line for this document; it wrote: " + test_support::ReadFile(errors);
    }
  }
  return views;
}

TEST(YamlReloadTest, HostileTextsLoadBackUnchangedInBothReaders) {
  const std::vector<Hostile> texts = HostileTexts();
  std::vector<json::Json> docs;
  std::vector<std::string> yamls;
  for (const Hostile& h : texts) {
    SCOPED_TRACE(h.name);
    docs.push_back(DocumentFor(h.text));
    auto yaml = Write(docs.back());
    ASSERT_TRUE(yaml.ok()) << yaml.error.Message();
    yamls.push_back(std::move(yaml.value));
  }
  const std::vector<std::string> py = FromPyYaml(yamls);
  ASSERT_EQ(py.size(), texts.size());

  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i].name);
    const json::Json& doc = docs[i];
    const std::string& yaml = yamls[i];

    YAML::Node loaded;
    bool refused = false;
    try {
      loaded = YAML::Load(yaml);
    } catch (const YAML::Exception& e) {
      ADD_FAILURE() << "yaml-cpp refused the output: " << e.what() << "\n" << yaml;
      refused = true;
    }
    if (!refused) {
      EXPECT_EQ(FromYamlCpp(loaded), doc) << yaml;
    }

    auto reread = json::Parse(py[i]);
    if (!reread.ok()) {
      ADD_FAILURE() << "PyYAML: " << py[i] << "\n" << yaml;
      continue;
    }
    EXPECT_EQ(reread.value, doc) << yaml;
  }
}

TEST(YamlReloadTest, LongKeysAreExplicitAndShortOnesSimple) {
  auto yaml = Write(json::Json::object({{std::string(600, '\t'), 1}, {"short", 2}}));
  ASSERT_TRUE(yaml.ok());
  EXPECT_EQ(yaml.value.substr(0, 4), "? \"\\");
  EXPECT_NE(yaml.value.find("\nshort: 2\n"), std::string::npos) << yaml.value;
  // Every line of the output is short enough for a simple key or is not one.
  size_t start = 0;
  while (start < yaml.value.size()) {
    size_t end = yaml.value.find('\n', start);
    std::string line = yaml.value.substr(start, end - start);
    if (line.size() > 1024) {
      EXPECT_EQ(line.substr(0, 2), "? ");
    }
    start = end + 1;
  }
}

TEST(YamlReloadTest, RawCharactersBecomeEscapesInsideDoubleQuotes) {
  struct Row {
    std::string text;
    std::string yaml;
  };
  const Row rows[] = {
      {"a\rb", "\"a\\rb\""},
      {"a\xc2\x85"
       "b",
       "\"a\\x85b\""},
      {"a\xe2\x80\xa8"
       "b",
       "\"a\\u2028b\""},
      {"a\xe2\x80\xa9"
       "b",
       "\"a\\u2029b\""},
      {"a\x7f"
       "b",
       "\"a\\x7fb\""},
      {"\xef\xbf\xbe", "\"\\ufffe\""},
      {"\xee\x80\x80"
       "b",
       "\"\xee\x80\x80"
       "b\""},
      {"\x1b[31m", "\"\\x1b[31m\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.yaml);
    auto yaml = Write(json::Json::object({{"k", row.text}}));
    ASSERT_TRUE(yaml.ok());
    EXPECT_EQ(yaml.value, "k: " + row.yaml + "\n");
  }
}

}  // namespace
}  // namespace platform::yaml
