/*
 * Builds the "classic" command group with its five service commands and holds the steps they run.
 * A constant facts record per command feeds both builder and runner, so the name, help text ids,
 * flag and default query stay in step. Each Run calls BeginRun to set up the client, fills an
 * option record, and ends in FinishRun, which settles the query, sends the request and passes the
 * outcome to the utilities. All runners share one Utilities object, into which the group's
 * persistent flags write directly. GetPelorinV1Command must have stored that object in Service
 * before a runner starts, because BeginRun works through Service.
 */
#include "plugin/commands/pelorinv1/commands.h"

#include <any>
#include <utility>

#include "i18n/i18n.h"
#include "pelorin-client/pelorinv1/generated/monitoring_options.h"
#include "pelorin-client/pelorinv1/generated/results_a_p_models.h"
#include "pelorin-client/pelorinv1/generated/results_r_v_models.h"
#include "pelorin-client/pelorinv1/generated/server_options.h"
#include "pelorin-client/pelorinv1/pelorin_v1.h"
#include "plugin/commands/pelorinv1/service_command_helper.h"

namespace plugin::commands::pelorinv1 {

using platform::cli::Command;
using platform::error::Error;
namespace client = pelorin_client::pelorinv1;

namespace {

// Each service command's own facts, written once: its builder and its runner both read them here.
struct ServiceCommandFacts {
  // Ends up in the x-cli-command annotation; the use text is a separate field and has to be kept
  // in line by hand.
  const char* name = nullptr;
  // The update commands write their flag and its placeholder out here, since NewServiceCommand
  // turns off flags in the use line.
  const char* use = nullptr;
  // This and long_id are message ids, not display text; i18n::T turns them into text when the
  // command is built.
  const char* short_id = nullptr;
  const char* long_id = nullptr;
  // Defaults to an empty string rather than nullptr because NewServiceCommand assigns it without a
  // null check.
  const char* example = "";
  // The query applied when the user gives none; nullptr for none.
  const char* default_query = nullptr;
  // The command's own flag and its help text id; nullptr for none.
  const char* flag = nullptr;
  // Goes together with flag: the update builders pass both on without a null check, so a record
  // sets both or neither.
  const char* flag_description_id = nullptr;
};

// With no query from the user, only the current.throughput part of the answer is selected. The
// flag stays nullptr, so this record must not be given to MarkRequired or OwnFlagSet.
constexpr ServiceCommandFacts kCapacityFacts{
    .name = "capacity",
    .use = "capacity",
    .short_id = "classic-capacity-command-short-description",
    .long_id = "classic-capacity-command-long-description",
    .default_query = "current.throughput"};

// The flag name "blocks" is used three times through this record: to register the flag, to mark it
// required and to find out whether it was set. The use and example texts spell it out on their own
// and must change with it. The default query selects target.throughput, where the capacity command
// selects current.throughput.
constexpr ServiceCommandFacts kCapacityUpdateFacts{
    .name = "capacity-update",
    .use = "capacity-update --blocks BLOCKS",
    .short_id = "classic-capacity-update-command-short-description",
    .long_id = "classic-capacity-update-command-long-description",
    .example = "  halcyr pelorin classic capacity-update --blocks 15",
    .default_query = "target.throughput",
    .flag = "blocks",
    .flag_description_id = "classic-capacity-update-blocks-flag-description"};

// Here "types" is a query into the answer; it is unrelated in the code to the "types" flag of the
// update command below.
constexpr ServiceCommandFacts kEventsConfigFacts{
    .name = "events-config",
    .use = "events-config",
    .short_id = "classic-events-config-command-short-description",
    .long_id = "classic-events-config-command-long-description",
    .default_query = "types"};

// No default query: the whole answer is shown.
constexpr ServiceCommandFacts kEventsConfigUpdateFacts{
    .name = "events-config-update",
    .use = "events-config-update --types TYPES",
    .short_id = "classic-events-config-update-command-short-description",
    .long_id = "classic-events-config-update-command-long-description",
    .example =
        "  halcyr pelorin classic events-config-update --types management\n"
        "  halcyr pelorin classic events-config-update --types management,data\n"
        "  halcyr pelorin classic events-config-update --types management --types data",
    .flag = "types",
    .flag_description_id = "classic-events-config-update-types-flag-description"};

// The same word serves as command name, use text and query, but each goes its own way: changing
// the query does not rename the command, and the reverse.
constexpr ServiceCommandFacts kThroughputFacts{
    .name = "throughput",
    .use = "throughput",
    .short_id = "classic-throughput-command-short-description",
    .long_id = "classic-throughput-command-long-description",
    .default_query = "throughput"};

// Settings shared by the five service commands.
std::unique_ptr<Command> NewServiceCommand(const ServiceCommandFacts& facts, Command::RunFunc run) {
  // Flags are left to the caller, so an update builder registers its own flag on the returned
  // command.
  auto cmd = std::make_unique<Command>();
  cmd->use = facts.use;
  cmd->short_description = i18n::T(facts.short_id);
  cmd->long_description = i18n::T(facts.long_id);
  cmd->example = facts.example;
  cmd->run = std::move(run);
  cmd->disable_flags_in_use_line = true;
  // Annotation values are text, hence the string "false" and not a bool.
  cmd->annotations["x-cli-exclude"] = "false";
  cmd->annotations["x-cli-command"] = facts.name;
  // Without a default query the key is left out altogether, as for events-config-update, instead
  // of being stored empty. FinishRun reads the same field, so the annotation matches what the
  // command applies.
  if (facts.default_query != nullptr) {
    cmd->annotations["x-cli-default-jmespath"] = facts.default_query;
  }
  return cmd;
}

// The own flag of an update command is required. Declaring a flag required only fails for a flag
// that does not exist: a fault of the program.
void MarkRequired(Command& cmd, const ServiceCommandFacts& facts, Utilities& utils) {
  // The flag must already be registered on cmd, so builders call this after Int64Var or
  // StringSliceVar. The result goes to HandleError unconditionally, so a success passes through it
  // as well.
  utils.HandleError(cmd.Flags().MarkRequired(facts.flag), i18n::T("internal-error"));
}

// Whether the user set the command's own flag on the command line.
bool OwnFlagSet(Command& cmd, const ServiceCommandFacts& facts) {
  // The flag's value cannot answer this: Blocks is 0 both when --blocks is missing and when the
  // user types --blocks 0. The test therefore goes by the flags that Visit reports.
  bool set = false;
  cmd.Flags().Visit([&](const platform::cli::Flag& flag) {
    if (flag.name == facts.flag) set = true;
  });
  return set;
}

// The first steps of every runner: the service client, then the progress line. False when the
// client could not be set up (the failure has been reported).
bool BeginRun(Command& cmd, Utilities& utils) {
  // Clearing the global first gives the null check below its meaning. InitializeServiceInstance
  // assigns it only as its last step, so a client left from an earlier run would otherwise hide a
  // failed setup.
  ServiceInstance = nullptr;
  Service.InitializeServiceInstance(cmd.Flags());
  if (ServiceInstance == nullptr) return false;
  // Comes after the check, so no progress line appears for a command whose client could not be set
  // up.
  utils.ConfirmRunningCommand();
  return true;
}

// The last steps of every runner: the default query unless the user gave one, the query compiled,
// then send and print or report. The query is compiled before the request, so that a query that
// cannot be applied stops the command before an update takes effect.
Error FinishRun(Utilities& utils, RequestSender& sender, const std::any& options,
                const ServiceCommandFacts& facts) {
  // An empty query counts as none given, so --jmes-query "" also gets the default. For example,
  // throughput without a query runs with "throughput", while a query typed by the user is left
  // alone.
  if (facts.default_query != nullptr && utils.GetJMESQuery().empty()) {
    utils.SetJMESQuery(facts.default_query);
  }
  // Nothing has been sent at this point. The empty Error returned is the same as on success, so a
  // caller cannot tell the two apart from it.
  if (!utils.CompileJMESQuery()) return {};
  // Response and error are handed on together, and ProcessResponse decides between printing and
  // reporting. The model in sent.result is not used on this path.
  SendResult sent = sender.Send(options);
  utils.ProcessResponse(sent.response, sent.error);
  return {};
}

// Wraps a runner as the command's run function. The lambda holds the shared_ptr by value, which
// matters beyond the call itself: flag parsing writes through raw addresses of the runner's
// fields, so the runner must live as long as the command.
template <class Runner>
Command::RunFunc RunOf(std::shared_ptr<Runner> runner) {
  return [runner](Command& cmd, const std::vector<std::string>& args) {
    return runner->Run(cmd, args);
  };
}

// Works for any default-constructible type with public utils and sender members. Flag fields such
// as Blocks keep their initial values until the command line is parsed.
template <class Runner>
std::shared_ptr<Runner> NewRunner(std::shared_ptr<Utilities> utils,
                                  std::shared_ptr<RequestSender> sender) {
  auto runner = std::make_shared<Runner>();
  runner->utils = std::move(utils);
  runner->sender = std::move(sender);
  return runner;
}

}  // namespace

// capacity

Error GetCapacityThroughputInformationCommandRunner::Run(Command& cmd,
                                                         const std::vector<std::string>&) {
  if (!BeginRun(cmd, *utils)) return {};
  auto options = std::make_shared<client::GetCapacityThroughputInformationOptions>();
  // The any must hold exactly a shared_ptr to this option type, since the sender casts to that
  // type and aborts on another one. The other runners follow the same rule with their own records.
  return FinishRun(*utils, *sender, std::any(options), kCapacityFacts);
}

// The sender has to fit the runner: Run hands it a GetCapacityThroughputInformationOptions record,
// which a sender for another operation would not accept.
std::shared_ptr<GetCapacityThroughputInformationCommandRunner>
NewGetCapacityThroughputInformationCommandRunner(std::shared_ptr<Utilities> utils,
                                                 std::shared_ptr<RequestSender> sender) {
  return NewRunner<GetCapacityThroughputInformationCommandRunner>(std::move(utils),
                                                                  std::move(sender));
}

// The command has no flag of its own, so the shared builder does all the work.
std::unique_ptr<Command> GetGetCapacityThroughputInformationCommand(
    std::shared_ptr<GetCapacityThroughputInformationCommandRunner> runner) {
  return NewServiceCommand(kCapacityFacts, RunOf(runner));
}

// capacity-update

Error PutCapacityThroughputConfigurationCommandRunner::Run(Command& cmd,
                                                           const std::vector<std::string>&) {
  if (!BeginRun(cmd, *utils)) return {};
  auto options = std::make_shared<client::PutCapacityThroughputConfigurationOptions>();
  // The field is set only for a flag that was given, so the initial 0 in Blocks is never passed on
  // as if the user had chosen it. With --blocks 15, parsing stores 15 in Blocks and this line
  // copies it into the record.
  if (OwnFlagSet(cmd, kCapacityUpdateFacts)) options->SetBlocks(Blocks);
  return FinishRun(*utils, *sender, std::any(options), kCapacityUpdateFacts);
}

std::shared_ptr<PutCapacityThroughputConfigurationCommandRunner>
NewPutCapacityThroughputConfigurationCommandRunner(std::shared_ptr<Utilities> utils,
                                                   std::shared_ptr<RequestSender> sender) {
  return NewRunner<PutCapacityThroughputConfigurationCommandRunner>(std::move(utils),
                                                                    std::move(sender));
}

std::unique_ptr<Command> GetPutCapacityThroughputConfigurationCommand(
    std::shared_ptr<PutCapacityThroughputConfigurationCommandRunner> runner) {
  const ServiceCommandFacts& facts = kCapacityUpdateFacts;
  auto cmd = NewServiceCommand(facts, RunOf(runner));
  // Binds the flag to the runner's field by address, so parsing fills Blocks before Run reads it.
  // RunOf received a copy of the pointer, which is why runner can still be used here.
  cmd->Flags().Int64Var(&runner->Blocks, facts.flag, "", 0, i18n::T(facts.flag_description_id));
  MarkRequired(*cmd, facts, *runner->utils);
  return cmd;
}

// events-config

Error GetTrevalonEventsCommandRunner::Run(Command& cmd, const std::vector<std::string>&) {
  // A false return means the failure has been reported already, so the runner ends with an empty
  // Error and builds no record.
  if (!BeginRun(cmd, *utils)) return {};
  auto options = std::make_shared<client::GetTrevalonEventsOptions>();
  return FinishRun(*utils, *sender, std::any(options), kEventsConfigFacts);
}

std::shared_ptr<GetTrevalonEventsCommandRunner> NewGetTrevalonEventsCommandRunner(
    std::shared_ptr<Utilities> utils, std::shared_ptr<RequestSender> sender) {
  return NewRunner<GetTrevalonEventsCommandRunner>(std::move(utils), std::move(sender));
}

std::unique_ptr<Command> GetGetTrevalonEventsCommand(
    std::shared_ptr<GetTrevalonEventsCommandRunner> runner) {
  return NewServiceCommand(kEventsConfigFacts, RunOf(runner));
}

// events-config-update

Error PostTrevalonEventsCommandRunner::Run(Command& cmd, const std::vector<std::string>&) {
  if (!BeginRun(cmd, *utils)) return {};
  auto options = std::make_shared<client::PostTrevalonEventsOptions>();
  if (OwnFlagSet(cmd, kEventsConfigUpdateFacts)) options->SetTypes(Types);
  // These facts carry no default query, so an empty query stays empty; it still goes through
  // CompileJMESQuery before the update is sent.
  return FinishRun(*utils, *sender, std::any(options), kEventsConfigUpdateFacts);
}

std::shared_ptr<PostTrevalonEventsCommandRunner> NewPostTrevalonEventsCommandRunner(
    std::shared_ptr<Utilities> utils, std::shared_ptr<RequestSender> sender) {
  return NewRunner<PostTrevalonEventsCommandRunner>(std::move(utils), std::move(sender));
}

std::unique_ptr<Command> GetPostTrevalonEventsCommand(
    std::shared_ptr<PostTrevalonEventsCommandRunner> runner) {
  const ServiceCommandFacts& facts = kEventsConfigUpdateFacts;
  auto cmd = NewServiceCommand(facts, RunOf(runner));
  // Both spellings in the example text, a comma-separated list and a repeated flag, are collected
  // in this one vector.
  cmd->Flags().StringSliceVar(&runner->Types, facts.flag, "", {},
                              i18n::T(facts.flag_description_id));
  MarkRequired(*cmd, facts, *runner->utils);
  return cmd;
}

// throughput

Error GetCurrentThroughputInformationCommandRunner::Run(Command& cmd,
                                                        const std::vector<std::string>&) {
  if (!BeginRun(cmd, *utils)) return {};
  auto options = std::make_shared<client::GetCurrentThroughputInformationOptions>();
  return FinishRun(*utils, *sender, std::any(options), kThroughputFacts);
}

std::shared_ptr<GetCurrentThroughputInformationCommandRunner>
NewGetCurrentThroughputInformationCommandRunner(std::shared_ptr<Utilities> utils,
                                                std::shared_ptr<RequestSender> sender) {
  return NewRunner<GetCurrentThroughputInformationCommandRunner>(std::move(utils),
                                                                 std::move(sender));
}

std::unique_ptr<Command> GetGetCurrentThroughputInformationCommand(
    std::shared_ptr<GetCurrentThroughputInformationCommandRunner> runner) {
  // As with the other read commands, no flag is registered and the facts supply everything but the
  // run function.
  return NewServiceCommand(kThroughputFacts, RunOf(runner));
}

// The group

std::unique_ptr<Command> GetPelorinV1Command(std::shared_ptr<Utilities> utils) {
  // Has to happen before a command runs, because InitializeServiceInstance dereferences
  // Service.utils. Calling this function again replaces the utilities for the whole process.
  InitializeService(utils);

  // Each runner gets the sender for its own operation, while all five share the same utilities and
  // so the same output format and query.
  auto capacity =
      GetGetCapacityThroughputInformationCommand(NewGetCapacityThroughputInformationCommandRunner(
          utils, std::make_shared<GetCapacityThroughputInformationRequestSender>()));
  auto capacity_update = GetPutCapacityThroughputConfigurationCommand(
      NewPutCapacityThroughputConfigurationCommandRunner(
          utils, std::make_shared<PutCapacityThroughputConfigurationRequestSender>()));
  auto events_config = GetGetTrevalonEventsCommand(
      NewGetTrevalonEventsCommandRunner(utils, std::make_shared<GetTrevalonEventsRequestSender>()));
  auto events_config_update = GetPostTrevalonEventsCommand(NewPostTrevalonEventsCommandRunner(
      utils, std::make_shared<PostTrevalonEventsRequestSender>()));
  auto throughput =
      GetGetCurrentThroughputInformationCommand(NewGetCurrentThroughputInformationCommandRunner(
          utils, std::make_shared<GetCurrentThroughputInformationRequestSender>()));

  auto group = std::make_unique<Command>();
  group->use = "classic [command] [options]";
  group->aliases = {"c"};
  group->short_description = i18n::T("classic-short-description");
  group->long_description = i18n::T("classic-long-description");
  group->disable_flags_in_use_line = true;
  // Quiet mode and tracing, before any of the group's commands (and before the required-flag
  // check).
  group->persistent_pre_run = [utils](Command& cmd, const std::vector<std::string>&) -> Error {
    // The value is looked up by name because the flag is registered without a variable. A failed
    // lookup counts as not quiet.
    platform::error::Outcome<bool> quiet = cmd.Flags().GetBool("quiet");
    utils->InitializeLogger(quiet.ok() && quiet.value);
    return {};
  };
  // The flag writes through a raw pointer into the utilities. The shared_ptr captured by the
  // pre-run step, which the group owns, keeps that target alive.
  group->PersistentFlags().StringVar(utils->ExposeOutputFormatVar(), "output", "", "table",
                                     i18n::T("output-global-flag-description"));
  // The empty default is what lets FinishRun see that no query was given; any other default here
  // would switch off the default query of every command.
  group->PersistentFlags().StringVar(utils->ExposeJMESQueryVar(), "jmes-query", "j", "",
                                     i18n::T("jmes-query-global-flag-description"));
  // No variable is bound (nullptr); the pre-run step above fetches the value by the name "quiet",
  // so the two names must match.
  group->PersistentFlags().BoolVar(nullptr, "quiet", "q", false,
                                   i18n::T("quiet-global-flag-description"));

  // The group takes ownership, and the local pointers are empty afterwards, so changes to a
  // command belong before these calls.
  group->AddCommand(std::move(capacity));
  group->AddCommand(std::move(capacity_update));
  group->AddCommand(std::move(events_config));
  group->AddCommand(std::move(events_config_update));
  group->AddCommand(std::move(throughput));
  return group;
}

}  // namespace plugin::commands::pelorinv1
