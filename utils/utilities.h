#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "core/authenticator.h"
#include "core/base_service.h"
#include "core/detailed_response.h"
#include "core/external_config.h"
#include "host-kit/quenlo/terminal/prompt.h"
#include "platform/error/error.h"

namespace utils {

// The seam between the service commands (plugin/commands/pelorinv1) and everything around them
// that is not the database client: output, error reports with the process exit, credentials and
// logging set-up. It lives here, below the commands, so that the commands depend on utils and
// never the other way round; Utils (utils.h) is its one implementation.
//
// "Results" are the results of detailed responses: a decoded model, a JSON value, a text, bytes
// or an answer stream. Every operation that reports a failure ends the process with status 1.
class Utilities {
 public:
  virtual ~Utilities() = default;

  // Whether the call succeeded, and its result. An error answer with a body has its body
  // printed as a table on standard error; any other failure is reported and ends the process.
  virtual std::pair<bool, core::ResultValue> CheckResponseForError(
      const std::shared_ptr<core::DetailedResponse>& response,
      const platform::error::Error& err) = 0;
  // True with force; otherwise the user's answer to a delete confirmation.
  virtual bool ConfirmDelete(bool force) = 0;
  // The progress line "..." for table output.
  virtual void ConfirmRunningCommand() = 0;
  // Compiles the query (the --jmes-query value or the command's default query) once, for the
  // output step, so that a command can refuse a query that cannot be applied before it sends
  // anything. False when it does not compile: the failure has been reported under
  // "jmespath-compile-error" and the process ends.
  [[nodiscard]] virtual bool CompileJMESQuery() = 0;
  // Where the parser writes the --jmes-query and --output values.
  virtual std::string* ExposeJMESQueryVar() = 0;
  virtual std::string* ExposeOutputFormatVar() = 0;
  // The credentials for the service: its external configuration, else the host user's token.
  [[nodiscard]] virtual platform::error::Outcome<std::shared_ptr<core::Authenticator>>
  GetAuthenticator(const std::string& serviceName) = 0;
  // The same over external configuration already read.
  [[nodiscard]] virtual platform::error::Outcome<std::shared_ptr<core::Authenticator>>
  GetAuthenticator(const std::string& serviceName, const core::ExternalConfig& config) = 0;
  virtual std::string GetJMESQuery() = 0;
  // The bytes of the text, or of the file it names after a leading '@'.
  virtual std::string GetJsonStringAsBytes(const std::string& text) = 0;
  virtual std::string GetRegionFromContext() = 0;
  // Reports err under message and ends the process; nothing without an error.
  virtual void HandleError(const platform::error::Error& err, const std::string& message) = 0;
  // Quiet mode and, when the host asks for it, the request trace.
  virtual void InitializeLogger(bool quiet) = 0;
  virtual void NonZeroExit() = 0;
  virtual void Ok() = 0;
  virtual bool OutputIsNotMachineReadable() = 0;
  // Adjusts the base service to the external configuration and the host's settings.
  [[nodiscard]] virtual platform::error::Error PostProcessServiceConfiguration(
      core::BaseService& service, const std::string& serviceName) = 0;
  // The same over external configuration already read.
  [[nodiscard]] virtual platform::error::Error PostProcessServiceConfiguration(
      core::BaseService& service, const std::string& serviceName,
      const core::ExternalConfig& config) = 0;
  // Prints the result as JSON, YAML or a table (the table on tableWriter), after the query.
  virtual void PrintOutput(const core::ResultValue& result, std::ostream& tableWriter) = 0;
  virtual void ProcessBinaryResponse(const std::shared_ptr<core::DetailedResponse>& response,
                                     const platform::error::Error& err,
                                     const std::string& outputFilename) = 0;
  virtual void ProcessEmptyResponse(const std::shared_ptr<core::DetailedResponse>& response,
                                    const platform::error::Error& err) = 0;
  virtual void ProcessResponse(const std::shared_ptr<core::DetailedResponse>& response,
                               const platform::error::Error& err) = 0;
  virtual host_kit::quenlo::terminal::Prompt Prompt(
      std::string message, const host_kit::quenlo::terminal::PromptOptions* options) = 0;
  virtual void Say(const std::string& message) = 0;
  virtual void SetJMESQuery(const std::string& query) = 0;
  // Copies an answer stream into the file.
  [[nodiscard]] virtual platform::error::Error WriteFile(const core::ResultValue& value,
                                                         const std::string& fileName) = 0;
};

}  // namespace utils
