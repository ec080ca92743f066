#include "core/external_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "core/utils.h"
#include "platform/io/file.h"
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

namespace {

// The entries of the credentials file or the environment that have the grammar's shape: blank
// lines, comments and lines without '=' dropped, the line and the value trimmed.
std::vector<PropertyLine> ParsePropertyLines(const std::vector<std::string>& propertyStrings) {
  std::vector<PropertyLine> parsed;
  for (const auto& raw : propertyStrings) {
    std::string_view line = TrimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    parsed.push_back(
        {std::string(line.substr(0, eq)), std::string(TrimSpace(line.substr(eq + 1)))});
  }
  return parsed;
}

// The service's entries, without their prefix; a later entry wins. Nullopt when none names it.
std::optional<ServiceProperties> SelectProperties(std::string_view credentialKey,
                                                  const std::vector<PropertyLine>& lines) {
  const std::string prefix = PropertyPrefix(credentialKey);
  ServiceProperties props;
  for (const auto& [key, value] : lines) {
    if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0) {
      props[key.substr(prefix.size())] = value;
    }
  }
  if (props.empty()) return std::nullopt;
  return props;
}

// The file's lines without their line feeds (and a carriage return before one). A line that with
// its line feed does not fit in kMaxLineBytes ends the list.
std::vector<std::string> SplitCredentialLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    bool had_newline = end != std::string_view::npos;
    std::string_view line = text.substr(0, end);
    if (line.size() + (had_newline ? 1 : 0) > kMaxLineBytes) break;
    text.remove_prefix(had_newline ? end + 1 : text.size());
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
  }
  return lines;
}

// The lines of the first credentials file found: the file named by ZOLTRI_CREDENTIALS_FILE,
// else the default file name in the working folder, else in the home folder. A file found but
// not read (it cannot be opened, or it is a named pipe, an endless device, a directory or larger
// than the bound) gives no lines, silently. The null device reads as an empty file.
std::vector<std::string> ReadCredentialFileLines() {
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
  if (path.empty()) return {};
  std::string text;
  if (platform::io::ReadRegularFileOrNull(path, kMaxCredentialFileBytes, &text)) return {};
  return SplitCredentialLines(text);
}

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

// VCAP_SERVICES parsed, when it is set and well formed.
std::optional<Json> ReadVCAPServices() {
  const char* text = std::getenv("VCAP_SERVICES");
  if (text == nullptr || *text == '\0') return std::nullopt;
  auto parsed = platform::json::Parse(text);
  if (!parsed.ok() || !WellFormedBinding(parsed.value)) return std::nullopt;
  return std::move(parsed.value);
}

// The "credentials" object of the entry named serviceName, else of the first entry under the
// label serviceName.
std::optional<Json> BindingCredentials(const Json& services, std::string_view serviceName) {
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

// The binding's credentials as service properties, with the authentication type they imply.
std::optional<ServiceProperties> BindingProperties(const std::optional<Json>& credentials) {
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

}  // namespace

ExternalConfig ExternalConfig::Read() {
  ExternalConfig config;
  config.file_ = ParsePropertyLines(ReadCredentialFileLines());
  config.environment_ = ParsePropertyLines(EnvironmentEntries());
  config.vcap_ = ReadVCAPServices();
  return config;
}

std::optional<ServiceProperties> ExternalConfig::FromCredentialFile(
    std::string_view credentialKey) const {
  return SelectProperties(credentialKey, file_);
}

std::optional<ServiceProperties> ExternalConfig::FromEnvironment(
    std::string_view credentialKey) const {
  return SelectProperties(credentialKey, environment_);
}

std::optional<Json> ExternalConfig::VCAPCredentials(std::string_view serviceName) const {
  if (!vcap_) return std::nullopt;
  return BindingCredentials(*vcap_, serviceName);
}

std::optional<ServiceProperties> ExternalConfig::FromVCAP(std::string_view credentialKey) const {
  return BindingProperties(VCAPCredentials(credentialKey));
}

platform::error::Outcome<std::optional<ServiceProperties>> ExternalConfig::GetServiceProperties(
    std::string_view serviceName) const {
  if (serviceName.empty()) return {std::nullopt, Error("serviceName was not specified")};
  auto props = FromCredentialFile(serviceName);
  if (!props) props = FromEnvironment(serviceName);
  if (!props) props = FromVCAP(serviceName);
  return {std::move(props), {}};
}

std::optional<ServiceProperties> parsePropertyStrings(
    std::string_view credentialKey, const std::vector<std::string>& propertyStrings) {
  return SelectProperties(credentialKey, ParsePropertyLines(propertyStrings));
}

std::optional<ServiceProperties> getServicePropertiesFromCredentialFile(
    std::string_view credentialKey) {
  return parsePropertyStrings(credentialKey, ReadCredentialFileLines());
}

std::optional<ServiceProperties> getServicePropertiesFromEnvironment(
    std::string_view credentialKey) {
  return parsePropertyStrings(credentialKey, EnvironmentEntries());
}

std::optional<Json> loadFromVCAPServices(std::string_view serviceName) {
  auto services = ReadVCAPServices();
  if (!services) return std::nullopt;
  return BindingCredentials(*services, serviceName);
}

std::optional<ServiceProperties> getServicePropertiesFromVCAP(std::string_view credentialKey) {
  return BindingProperties(loadFromVCAPServices(credentialKey));
}

platform::error::Outcome<std::optional<ServiceProperties>> getServiceProperties(
    std::string_view serviceName) {
  return ExternalConfig::Read().GetServiceProperties(serviceName);
}

platform::error::Outcome<std::optional<ServiceProperties>> GetServiceProperties(
    std::string_view serviceName) {
  return getServiceProperties(serviceName);
}

}  // namespace core
