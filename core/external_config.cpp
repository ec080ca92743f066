#include "core/external_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "core/utils.h"
#include "platform/text/text.h"

extern char** environ;

namespace core {

using platform::error::Error;
using platform::json::Json;

namespace {

// Longest line (with its line feed) that the credentials file may hold; a longer one ends the
// reading.
constexpr size_t kMaxLineBytes = 65536;

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string WorkingDirectory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// Member of an object by name: the exact name first, else without regard to case.
const Json* Member(const Json& object, std::string_view name) {
  auto exact = object.find(name);
  if (exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (platform::text::EqualFold(it.key(), name)) {
      return &it.value();
    }
  }
  return nullptr;
}

bool IsTextOrNull(const Json* v) { return v == nullptr || v->is_null() || v->is_string(); }
std::string Text(const Json* v) {
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// The service binding decoded strictly: labels to lists of entries whose name is a text and whose
// credentials are an object of texts. Anything else makes the whole binding unreadable.
bool WellFormedBinding(const Json& services) {
  if (!services.is_object()) return false;
  for (const auto& entries : services) {
    if (entries.is_null()) continue;
    if (!entries.is_array()) return false;
    for (const auto& entry : entries) {
      if (entry.is_null()) continue;
      if (!entry.is_object()) return false;
      if (!IsTextOrNull(Member(entry, "name"))) return false;
      const Json* credentials = Member(entry, "credentials");
      if (credentials == nullptr || credentials->is_null()) continue;
      if (!credentials->is_object()) return false;
      for (const char* key : {"url", "username", "password", "apikey"}) {
        if (!IsTextOrNull(Member(*credentials, key))) return false;
      }
    }
  }
  return true;
}

}  // namespace

std::string PropertyPrefix(std::string_view serviceName) {
  std::string prefix;
  prefix.reserve(serviceName.size() + 1);
  for (char c : serviceName) {
    prefix.push_back(c == '-' ? '_'
                              : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  prefix.push_back('_');
  return prefix;
}

std::optional<ServiceProperties> parsePropertyStrings(
    std::string_view credentialKey, const std::vector<std::string>& propertyStrings) {
  if (propertyStrings.empty()) return std::nullopt;
  const std::string prefix = PropertyPrefix(credentialKey);
  ServiceProperties props;
  for (const auto& raw : propertyStrings) {
    std::string_view line = TrimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    std::string_view value = TrimSpace(line.substr(eq + 1));
    if (key.size() > prefix.size() && key.substr(0, prefix.size()) == prefix) {
      props[std::string(key.substr(prefix.size()))] = std::string(value);
    }
  }
  if (props.empty()) return std::nullopt;
  return props;
}

std::optional<ServiceProperties> getServicePropertiesFromCredentialFile(
    std::string_view credentialKey) {
  std::string path;
  if (const char* named = std::getenv(kCredentialFileEnvVar);
      named != nullptr && *named != '\0' && Exists(named)) {
    path = named;
  }
  if (path.empty()) {
    std::string candidate = WorkingDirectory() + "/" + kDefaultCredentialFileName;
    if (Exists(candidate)) path = candidate;
  }
  if (path.empty()) {
    std::string candidate = UserHomeDir() + "/" + kDefaultCredentialFileName;
    if (Exists(candidate)) path = candidate;
  }
  if (path.empty()) return std::nullopt;

  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(file, line)) {
    bool had_newline = !file.eof();
    if (line.size() + (had_newline ? 1 : 0) > kMaxLineBytes) break;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return parsePropertyStrings(credentialKey, lines);
}

std::optional<ServiceProperties> getServicePropertiesFromEnvironment(
    std::string_view credentialKey) {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return parsePropertyStrings(credentialKey, entries);
}

std::optional<Json> loadFromVCAPServices(std::string_view serviceName) {
  const char* text = std::getenv("VCAP_SERVICES");
  if (text == nullptr || *text == '\0') return std::nullopt;
  auto parsed = platform::json::Parse(text);
  if (!parsed.ok() || !WellFormedBinding(parsed.value)) return std::nullopt;
  const Json& services = parsed.value;
  const Json* found = nullptr;
  for (const auto& entries : services) {
    if (!entries.is_array()) continue;
    for (const auto& entry : entries) {
      const Json* name = entry.is_object() ? Member(entry, "name") : nullptr;
      if (name != nullptr && name->is_string() &&
          name->get_ref<const std::string&>() == serviceName) {
        found = &entry;
        break;
      }
    }
    if (found != nullptr) break;
  }
  if (found == nullptr) {
    auto label = services.find(serviceName);
    if (label != services.end() && label->is_array() && !label->empty()) found = &(*label)[0];
  }
  if (found == nullptr || !found->is_object()) return std::nullopt;
  const Json* credentials = Member(*found, "credentials");
  if (credentials == nullptr || !credentials->is_object()) return std::nullopt;
  return *credentials;
}

std::optional<ServiceProperties> getServicePropertiesFromVCAP(std::string_view credentialKey) {
  auto credentials = loadFromVCAPServices(credentialKey);
  if (!credentials) return std::nullopt;
  ServiceProperties props;
  const std::pair<const char*, const char*> kCopied[] = {
      {"url", "URL"}, {"username", "USERNAME"}, {"password", "PASSWORD"}, {"apikey", "APIKEY"}};
  for (const auto& [member, property] : kCopied) {
    std::string value = Text(Member(*credentials, member));
    if (!value.empty()) props[property] = value;
  }
  if (props.empty()) return std::nullopt;
  if (props.count("APIKEY")) {
    props["AUTH_TYPE"] = AuthTypeIam;
  } else if (props.count("USERNAME") || props.count("PASSWORD")) {
    props["AUTH_TYPE"] = AuthTypeBasic;
  } else {
    props["AUTH_TYPE"] = AuthTypeIam;
  }
  return props;
}

platform::error::Outcome<std::optional<ServiceProperties>> getServiceProperties(
    std::string_view serviceName) {
  if (serviceName.empty()) return {std::nullopt, Error("serviceName was not specified")};
  auto props = getServicePropertiesFromCredentialFile(serviceName);
  if (!props) props = getServicePropertiesFromEnvironment(serviceName);
  if (!props) props = getServicePropertiesFromVCAP(serviceName);
  return {std::move(props), {}};
}

platform::error::Outcome<std::optional<ServiceProperties>> GetServiceProperties(
    std::string_view serviceName) {
  return getServiceProperties(serviceName);
}

}  // namespace core
