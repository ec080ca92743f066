/*
 * Runs a plug-in in one of two modes and encodes its metadata. Start drops the program name and
 * hands over to StartWithArgs, which either prints the metadata as JSON or builds a context, sets
 * the message language and calls Run. MarshalMetadata assembles the JSON from small helpers, using
 * an ordered object so that members come out in the order they are assigned. The metadata mode
 * builds no context and leaves the message language alone.
 */
#include "host-kit/plugin/plugin.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "host-kit/i18n/i18n.h"
#include "host-kit/quenlo/configuration/config_helpers/config_helpers.h"
#include "host-kit/quenlo/version.h"
#include "platform/json/json.h"
#include "platform/process/exit.h"

namespace host_kit::plugin {

using platform::json::OrderedJson;

namespace {

OrderedJson VersionJson(const VersionType& v) {
  OrderedJson j;
  j["Major"] = v.Major;
  j["Minor"] = v.Minor;
  j["Build"] = v.Build;
  return j;
}

// An absent list becomes null and a set but empty one becomes [], so the reader can tell them
// apart.
OrderedJson TextsJson(const std::optional<std::vector<std::string>>& texts) {
  if (!texts) return nullptr;
  OrderedJson list = OrderedJson::array();
  for (const std::string& text : *texts) list.push_back(text);
  return list;
}

// Applies to_json to each record, with the same split between null and [] as TextsJson.
template <class T, class F>
OrderedJson ListJson(const std::optional<std::vector<T>>& items, F&& to_json) {
  if (!items) return nullptr;
  OrderedJson list = OrderedJson::array();
  for (const T& item : *items) list.push_back(to_json(item));
  return list;
}

OrderedJson FlagJson(const Flag& f) {
  OrderedJson j;
  j["Name"] = f.Name;
  j["Description"] = f.Description;
  j["HasValue"] = f.HasValue;
  j["Hidden"] = f.Hidden;
  return j;
}

OrderedJson NamespaceJson(const Namespace& n) {
  OrderedJson j;
  j["ParentName"] = n.ParentName;
  j["Name"] = n.Name;
  j["Aliases"] = TextsJson(n.Aliases);
  j["Description"] = n.Description;
  j["Stage"] = n.Stage;
  return j;
}

// Alias and Aliases are both written as stored; the choice between them is made in NameAndAliases.
OrderedJson CommandJson(const Command& c) {
  OrderedJson j;
  j["Namespace"] = c.Namespace;
  j["Name"] = c.Name;
  j["Alias"] = c.Alias;
  j["Aliases"] = TextsJson(c.Aliases);
  j["Description"] = c.Description;
  j["Usage"] = c.Usage;
  j["Flags"] = ListJson(c.Flags, FlagJson);
  j["Hidden"] = c.Hidden;
  j["Stage"] = c.Stage;
  return j;
}

std::vector<std::string> NameThen(const std::string& name,
                                  const std::optional<std::vector<std::string>>& aliases) {
  std::vector<std::string> out{name};
  if (aliases) out.insert(out.end(), aliases->begin(), aliases->end());
  return out;
}

// The whole text to standard output in one write; a failure is ignored.
void WriteOnce(const std::string& text) {
  // write goes past the stream and stdio buffers, so both are emptied first; otherwise earlier
  // output could appear after the metadata.
  std::cout.flush();
  std::fflush(stdout);
  size_t done = 0;
  while (done < text.size()) {
    // write may accept fewer bytes than asked: with 100 bytes and 60 taken, the next turn sends
    // the last 40. A signal that arrives before any byte is written gives EINTR and a retry.
    ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::string VersionType::String() const { return fmt::format("{}.{}.{}", Major, Minor, Build); }

// With Name "list", Alias "ls" and Aliases {"l"} the result is {"list", "l"}; Alias counts only
// when Aliases is absent or empty.
std::vector<std::string> Command::NameAndAliases() const {
  std::vector<std::string> out{Name};
  if (Aliases && !Aliases->empty()) {
    out.insert(out.end(), Aliases->begin(), Aliases->end());
  } else if (!Alias.empty()) {
    out.push_back(Alias);
  }
  return out;
}

std::vector<std::string> Namespace::NameAndAliases() const { return NameThen(Name, Aliases); }

std::vector<std::string> PluginMetadata::NameAndAliases() const { return NameThen(Name, Aliases); }

platform::error::Outcome<std::string> MarshalMetadata(const PluginMetadata& m) {
  OrderedJson j;
  j["Name"] = m.Name;
  j["Aliases"] = TextsJson(m.Aliases);
  j["Version"] = VersionJson(m.Version);
  j["MinCliVersion"] = VersionJson(m.MinCliVersion);
  j["Namespaces"] = ListJson(m.Namespaces, NamespaceJson);
  j["Commands"] = ListJson(m.Commands, CommandJson);
  j["SDKVersion"] = VersionJson(m.SDKVersion);
  j["DelegateBashCompletion"] = m.DelegateBashCompletion;
  return platform::json::Write(j, platform::json::Style::kCompact);
}

std::shared_ptr<PluginContext> InitPluginContext(const std::string& plugin_name) {
  auto store = core_config::NewCoreConfig([](const platform::error::Error& err) {
    platform::process::ExitWithMessage("configuration error: " + ConfigurationErrorText(err), 2);
  });
  std::string dir = quenlo::configuration::config_helpers::PluginDir(plugin_name);
  return createPluginContext(std::move(dir), std::move(store));
}

void StartWithArgs(Plugin& plugin, const std::vector<std::string>& args) {
  // The match is exact: "SendMetadata" followed by a further argument is run as an ordinary
  // command.
  if (args.size() == 1 && args[0] == "SendMetadata") {
    PluginMetadata metadata = plugin.GetMetadata();
    const auto& kit = quenlo::Version;
    metadata.SDKVersion = VersionType{kit.Major, kit.Minor, kit.Build};
    auto encoded = MarshalMetadata(metadata);
    if (!encoded.ok()) {
      platform::process::ExitWithMessage(encoded.error.Message(), 2);
      return;
    }
    WriteOnce(encoded.value);
    return;
  }
  PluginMetadata metadata = plugin.GetMetadata();
  // The metadata is needed on this path just for the name, which selects the plug-in directory.
  std::shared_ptr<PluginContext> context = InitPluginContext(metadata.Name);
  // The locale comes from the context, so the context must exist first, and the switch must
  // precede Run for messages made there to use the host's language.
  host_kit::i18n::SetT(host_kit::i18n::Tfunc({context->Locale()}));
  plugin.Run(*context, args);
}

void Start(Plugin& plugin, int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  StartWithArgs(plugin, args);
}

}  // namespace host_kit::plugin
