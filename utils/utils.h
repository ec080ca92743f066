#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "core/authenticator.h"
#include "core/base_service.h"
#include "core/detailed_response.h"
#include "host-kit/quenlo/terminal/prompt.h"
#include "host-kit/quenlo/terminal/ui.h"
#include "platform/clock/clock.h"
#include "platform/error/error.h"
#include "platform/jmespath/jmespath.h"
#include "platform/json/json.h"
#include "utils/utilities.h"

namespace host_kit::plugin {
class PluginContext;
}

namespace utils {

// What an operation's outcome turned into: exactly one of a success result, an error body (the
// decoded body of an error answer) or an error.
struct ResponseResult {
  core::ResultValue result;
  // The response's own Result (not a copy: an error body may be large); nullptr for none.
  std::shared_ptr<const core::ResultValue> errorBody;
  platform::error::Error error;
};

// The plug-in's one implementation of Utilities: output, error reports, credentials and
// logging set-up, all through one terminal user interface.
class Utils : public Utilities {
 public:
  // Tables of successful results go to the kit's Output writer, error bodies to ErrOutput.
  explicit Utils(std::shared_ptr<host_kit::quenlo::terminal::UI> ui);
  // The same with other writers for the two tables.
  Utils(std::shared_ptr<host_kit::quenlo::terminal::UI> ui, std::ostream& out,
        std::ostream& errOut);

  std::pair<bool, core::ResultValue> CheckResponseForError(
      const std::shared_ptr<core::DetailedResponse>& response,
      const platform::error::Error& err) override;
  bool CompileJMESQuery() override;
  bool ConfirmDelete(bool force) override;
  void ConfirmRunningCommand() override;
  std::string* ExposeJMESQueryVar() override { return &JMESQuery; }
  std::string* ExposeOutputFormatVar() override { return &OutputFormat; }
  platform::error::Outcome<std::shared_ptr<core::Authenticator>> GetAuthenticator(
      const std::string& serviceName) override;
  platform::error::Outcome<std::shared_ptr<core::Authenticator>> GetAuthenticator(
      const std::string& serviceName, const core::ExternalConfig& config) override;
  std::string GetJMESQuery() override { return JMESQuery; }
  std::string GetJsonStringAsBytes(const std::string& text) override;
  std::string GetRegionFromContext() override;
  void HandleError(const platform::error::Error& err, const std::string& message) override;
  void InitializeLogger(bool quiet) override;
  void NonZeroExit() override;
  void Ok() override;
  bool OutputIsNotMachineReadable() override;
  platform::error::Error PostProcessServiceConfiguration(core::BaseService& service,
                                                         const std::string& serviceName) override;
  platform::error::Error PostProcessServiceConfiguration(
      core::BaseService& service, const std::string& serviceName,
      const core::ExternalConfig& config) override;
  void PrintOutput(const core::ResultValue& result, std::ostream& tableWriter) override;
  void ProcessBinaryResponse(const std::shared_ptr<core::DetailedResponse>& response,
                             const platform::error::Error& err,
                             const std::string& outputFilename) override;
  void ProcessEmptyResponse(const std::shared_ptr<core::DetailedResponse>& response,
                            const platform::error::Error& err) override;
  void ProcessResponse(const std::shared_ptr<core::DetailedResponse>& response,
                       const platform::error::Error& err) override;
  host_kit::quenlo::terminal::Prompt Prompt(
      std::string message, const host_kit::quenlo::terminal::PromptOptions* options) override;
  void Say(const std::string& message) override;
  void SetJMESQuery(const std::string& query) override { JMESQuery = query; }
  platform::error::Error WriteFile(const core::ResultValue& value,
                                   const std::string& fileName) override;

  void SetOutputFormat(const std::string& format) { OutputFormat = format; }
  std::string GetOutputFormat() const { return OutputFormat; }
  // Stores the host's view for the credential, configuration and logging steps. The context
  // outlives every command; without one the host counts as signed out, untraced and verifying
  // certificates.
  void SetContext(host_kit::plugin::PluginContext* context);
  // True when the text names a file (begins with '@').
  static bool ReadAsFile(const std::string& text);
  // The result as a plain JSON value (numbers as doubles); a failure is reported and ends the
  // process.
  platform::json::Json MakeResultGeneric(const core::ResultValue& result);
  ResponseResult GetResult(const std::shared_ptr<core::DetailedResponse>& response,
                           const platform::error::Error& err);

  // The usable identity token of the host user without its "Bearer " prefix, refreshed when it
  // expires within 30 seconds; empty when there is none, or when the refresh failed. A refresh
  // that the rule for platform credentials refused before sending it
  // (platform::http::RefusedByCredentialRule) gives its error.
  [[nodiscard]] platform::error::Outcome<std::string> getActiveIAMToken();

 private:
  // PrintOutput of a value already made plain (MakeResultGeneric).
  void PrintGeneric(platform::json::Json value, std::ostream& tableWriter);
  // An error answer's body as a table on the error writer: masked, and laid out only as far as
  // its bound shows, followed by a note of what was left out.
  void PrintErrorBody(const core::ResultValue& body);

  std::shared_ptr<host_kit::quenlo::terminal::UI> ui;

 public:
  // The --output value ("table" by default); compared without regard to letter case.
  std::string OutputFormat;
  // The --jmes-query value or the command's default query; empty for none.
  std::string JMESQuery;

 private:
  std::ostream* out_;
  std::ostream* errOut_;
  // The last query that CompileJMESQuery compiled; the output step applies it while JMESQuery
  // still holds its text.
  std::optional<platform::jmespath::Expression> compiledQuery_;
  // The authenticator made over the host user's token, so that the service's URL can be checked
  // before the token is sent anywhere.
  std::shared_ptr<core::Authenticator> hostTokenAuthenticator_;
};

// A Utils over the interface, with empty texts.
std::shared_ptr<Utils> NewUtils(std::shared_ptr<host_kit::quenlo::terminal::UI> ui);

// Whether a bearer token may be sent to the URL: https, or http to a loopback address
// (127.0.0.0/8, ::1, localhost).
bool IsSafeURLForToken(const std::string& url);

// The clock of the token-expiry check (tests replace it; nullptr restores the system clock).
// Returns the previous one.
std::shared_ptr<const platform::clock::Clock> SetClockForTesting(
    std::shared_ptr<const platform::clock::Clock> clock);

}  // namespace utils
