#include "utils/utils.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unordered_map>

#include "host-kit/quenlo/terminal/color.h"
#include "i18n/i18n.h"
#include "platform/jmespath/jmespath.h"
#include "platform/json/bounded.h"
#include "platform/process/exit.h"
#include "platform/redact/redact.h"
#include "platform/text/bounded.h"
#include "platform/text/text.h"
#include "platform/text/visible.h"
#include "platform/yaml/yaml.h"
#include "utils/table_data.h"

namespace utils {

using platform::error::Error;
namespace terminal = host_kit::quenlo::terminal;

namespace {

Error ErrnoError(const std::string& op, const std::string& name) {
  return Error(fmt::format("{} {}: {}", op, name, std::strerror(errno)));
}

// The most bytes of an error body's table that reach the terminal, and of each of its texts.
constexpr size_t kErrorTableBytes = 64 * 1024;
constexpr size_t kErrorCellBytes = platform::text::kErrorBodyPrefix;

// A heading of an error body's table: a member name, masked as the body masker masks it where it
// stands in the body, inside its JSON string, and cut on its own bytes by the masker, followed by
// a note of the bytes left out.
std::string ErrorHeading(const std::string& name) {
  return platform::redact::Bounded(platform::redact::Masker::kStringValue, name, kErrorCellBytes);
}

// A cell of an error body's table, masked by the masker of the value's kind as the value of its
// member: a text masked and bounded as a heading is; a number (as a double, as every number of a
// plain JSON value), true, false or null in the form the JSON writer gives it, shown in the
// table's form where nothing of it is masked. (A number read from the answer's text comes masked
// as the answer wrote it already, as a text: see ErrorBodyReading.)
std::string ErrorCell(const platform::json::Json& value, const std::string* member) {
  if (value.is_object() || value.is_array()) return GetStringValue(value);
  const std::string_view name = member != nullptr ? std::string_view(*member) : std::string_view();
  if (value.is_string()) {
    return platform::redact::Bounded(platform::redact::Masker::kStringValue,
                                     value.get_ref<const std::string&>(), kErrorCellBytes, name);
  }
  platform::json::Json plain = value;
  std::string written = value.dump();
  if (value.is_number()) {
    plain = value.get<double>();
    auto number = platform::json::FormatNumber(plain.get<double>());
    if (number.ok()) written = std::move(number.value);
  }
  std::string masked = platform::redact::Bounded(platform::redact::Masker::kScalarValue, written,
                                                 platform::redact::kWhole, name);
  return masked == written ? GetStringValue(plain) : masked;
}

// The note after an error body's table cut at its bound: the bytes of the table as laid out that
// are not shown, and the rows and columns that were never laid out.
std::string ErrorTableNote(size_t left_out_bytes, size_t left_out_rows, size_t left_out_columns) {
  if (left_out_columns == 0) {
    if (left_out_rows == 0) return platform::text::LeftOutNote(left_out_bytes);
    return fmt::format("... [{} more bytes and {} more rows left out]", left_out_bytes,
                       left_out_rows);
  }
  if (left_out_rows == 0) {
    return fmt::format("... [{} more bytes and {} more columns left out]", left_out_bytes,
                       left_out_columns);
  }
  return fmt::format("... [{} more bytes, {} more rows and {} more columns left out]",
                     left_out_bytes, left_out_rows, left_out_columns);
}

// The elements an error body's reading keeps of each array of its top: more than the table's
// bound lays out as rows, since each row takes at least a byte of it.
constexpr size_t kErrorBodyElements = kErrorTableBytes + 1;

// What the bounded reading of an error body (platform/json/bounded.h) leaves out, for its table:
// of each array of its top, the elements dropped and their member names; and each number that
// the masker masks as the body wrote it, which is replaced by the masked text (a held secret may
// be all digits, and a number read as a double no longer shows all of them).
class ErrorBodyReading : public platform::json::BoundedReadObserver {
 public:
  void ArrayBegins(const platform::json::Json::array_t& array) override { arrays_.erase(&array); }
  void LeftOut(const platform::json::Json::array_t& array,
               const platform::json::Json& element) override {
    // A name past the first kErrorTableBytes of names is never laid out: each name before it is
    // laid out before it too, or stands past the bound already.
    auto it = arrays_.find(&array);
    if (it == arrays_.end()) it = arrays_.emplace(&array, ArrayLeftOut(kErrorTableBytes)).first;
    it->second.Add(element);
  }
  void Number(std::string_view written, platform::json::Json* value) override {
    std::string masked = platform::redact::Bounded(platform::redact::Masker::kScalarValue, written);
    if (masked != written) *value = std::move(masked);
  }

  const ArrayLeftOut* Of(const platform::json::Json& array) const {
    const auto* items = array.get_ptr<const platform::json::Json::array_t*>();
    auto it = items != nullptr ? arrays_.find(items) : arrays_.end();
    return it != arrays_.end() ? &it->second : nullptr;
  }

 private:
  std::unordered_map<const platform::json::Json::array_t*, ArrayLeftOut> arrays_;
};

}  // namespace

Utils::Utils(std::shared_ptr<terminal::UI> ui)
    : Utils(std::move(ui), terminal::Output(), terminal::ErrOutput()) {}

Utils::Utils(std::shared_ptr<terminal::UI> ui, std::ostream& out, std::ostream& errOut)
    : ui(std::move(ui)), out_(&out), errOut_(&errOut) {}

std::shared_ptr<Utils> NewUtils(std::shared_ptr<terminal::UI> ui) {
  return std::make_shared<Utils>(std::move(ui));
}

void Utils::ProcessResponse(const std::shared_ptr<core::DetailedResponse>& response,
                            const Error& err) {
  auto [ok, result] = CheckResponseForError(response, err);
  if (ok) {
    PrintOutput(result, *out_);
  } else {
    NonZeroExit();
  }
}

ResponseResult Utils::GetResult(const std::shared_ptr<core::DetailedResponse>& response,
                                const Error& err) {
  ResponseResult out;
  if (response == nullptr && !err) {
    out.error = Error(i18n::T("no-service-response-error"));
    return out;
  }
  if (!err) {
    out.result = response->Result;
    return out;
  }
  if (response != nullptr && !response->Result.empty()) {
    ui->Failed("");
    // The body in place: it may be large.
    out.errorBody = std::shared_ptr<const core::ResultValue>(response, &response->Result);
    return out;
  }
  if (response != nullptr && response->RawResult.has_value() && !response->RawResult->empty()) {
    // HandleError shows a bounded prefix of it.
    out.error = Error(*response->RawResult);
    return out;
  }
  out.error = err;
  return out;
}

std::pair<bool, core::ResultValue> Utils::CheckResponseForError(
    const std::shared_ptr<core::DetailedResponse>& response, const Error& err) {
  ResponseResult r = GetResult(response, err);
  if (r.error) {
    HandleError(r.error, i18n::T("response-processing-error"));
    return {false, {}};
  }
  if (r.errorBody == nullptr) return {true, std::move(r.result)};
  SetOutputFormat("table");
  SetJMESQuery("");
  PrintErrorBody(*r.errorBody);
  return {false, {}};
}

void Utils::PrintErrorBody(const core::ResultValue& body) {
  // A JSON value still held as its text is read only as far as the table shows it; a JSON value
  // is read where it is; any other result through its plain JSON form.
  platform::json::Json generic;
  ErrorBodyReading reading;
  const platform::json::Json* value = nullptr;
  if (const std::string* text = body.json_text()) {
    auto read = platform::json::ParseFirstBounded(*text, platform::json::Numbers::kFloat64,
                                                  kErrorBodyElements, &reading);
    if (read.ok()) {
      generic = std::move(read.value);
      value = &generic;
    }
  }
  if (value == nullptr) value = body.json();
  if (value == nullptr) {
    generic = MakeResultGeneric(body);
    value = &generic;
  }
  // The table is laid out, masked, only as far as its bound shows it.
  const TableBound bound{
      kErrorTableBytes, ErrorHeading, ErrorCell,
      [&reading](const platform::json::Json& array) { return reading.Of(array); }};
  std::ostringstream table;
  auto data = FormatTableData(*value, JMESQuery, &bound);
  auto printable = CreateTable(data, table);
  if (printable == nullptr) {
    ui->Print(i18n::T("no-data-for-table"));
    return;
  }
  printable->Print();
  std::string text = table.str();
  const size_t left_out_rows = data->LeftOutRows;
  const size_t left_out_columns = data->LeftOutColumns;
  if (text.size() > kErrorTableBytes || left_out_rows > 0 || left_out_columns > 0) {
    // Cut as the masker cuts: a mark of a cell is shown whole or not at all.
    const size_t cut = platform::redact::MaskedCut(text, kErrorTableBytes);
    const size_t left_out_bytes = text.size() - cut;
    text.resize(cut);
    text += ErrorTableNote(left_out_bytes, left_out_rows, left_out_columns);
  }
  errOut_->write(text.data(), static_cast<std::streamsize>(text.size()));
  errOut_->flush();
}

void Utils::HandleError(const Error& err, const std::string& message) {
  if (!err) return;
  // The error's text may come from the service: a bounded prefix of it, its secrets (a URL's
  // password, a body's secret members) masked, with its control characters made visible.
  const std::string text = platform::redact::Bounded(platform::redact::Masker::kBody, err.Message(),
                                                     platform::text::kErrorBodyPrefix);
  ui->Failed(message + ":\n" + platform::text::Visible(text));
  platform::process::Exit(1);
}

void Utils::NonZeroExit() { platform::process::Exit(1); }

platform::json::Json Utils::MakeResultGeneric(const core::ResultValue& result) {
  auto encoded = result.ToJson();
  if (encoded.error) {
    HandleError(encoded.error, i18n::T("json-conversion-error"));
    return nullptr;
  }
  auto text = platform::json::Write(encoded.value);
  if (text.error) {
    HandleError(text.error, i18n::T("json-conversion-error"));
    return nullptr;
  }
  auto generic = platform::json::Parse(text.value, platform::json::Numbers::kFloat64);
  if (generic.error) {
    HandleError(generic.error, i18n::T("json-conversion-error"));
    return nullptr;
  }
  return std::move(generic.value);
}

void Utils::PrintOutput(const core::ResultValue& result, std::ostream& tableWriter) {
  PrintGeneric(MakeResultGeneric(result), tableWriter);
}

bool Utils::CompileJMESQuery() {
  if (JMESQuery.empty() || (compiledQuery_.has_value() && compiledQuery_->query() == JMESQuery)) {
    return true;
  }
  compiledQuery_.reset();
  auto expression = platform::jmespath::Compile(JMESQuery);
  if (expression.error) {
    HandleError(expression.error, i18n::T("jmespath-compile-error"));
    return false;
  }
  compiledQuery_ = std::move(expression.value);
  return true;
}

void Utils::PrintGeneric(platform::json::Json value, std::ostream& tableWriter) {
  if (!JMESQuery.empty()) {
    if (!CompileJMESQuery()) return;
    auto selected = compiledQuery_->Search(value);
    if (selected.error) {
      HandleError(selected.error, i18n::T("jmespath-application-error"));
      return;
    }
    value = std::move(selected.value);
  }
  const std::string format = platform::text::AsciiLower(OutputFormat);
  if (format == "json") {
    auto text = platform::json::Write(value, platform::json::Style::kIndent2);
    if (text.error) {
      HandleError(text.error, i18n::T("json-conversion-error"));
      return;
    }
    ui->Print(text.value);
  } else if (format == "yaml") {
    auto text = platform::yaml::Write(value);
    if (text.error) {
      HandleError(text.error, i18n::T("yaml-conversion-error"));
      return;
    }
    ui->Print(text.value);
  } else {
    auto table = CreateTable(FormatTableData(value, JMESQuery), tableWriter);
    if (table != nullptr) {
      table->Print();
      tableWriter.flush();
    } else {
      ui->Print(i18n::T("no-data-for-table"));
    }
  }
}

bool Utils::OutputIsNotMachineReadable() {
  const std::string format = platform::text::AsciiLower(OutputFormat);
  return format != "json" && format != "yaml";
}

void Utils::ConfirmRunningCommand() {
  if (OutputIsNotMachineReadable()) ui->Verbose("...");
}

void Utils::Ok() {
  if (OutputIsNotMachineReadable()) ui->Ok();
}

void Utils::Say(const std::string& message) { ui->Verbose(message); }

terminal::Prompt Utils::Prompt(std::string message, const terminal::PromptOptions* options) {
  return ui->Prompt(std::move(message), options);
}

bool Utils::ConfirmDelete(bool force) {
  if (force) return true;
  terminal::PromptOptions options;
  options.Required = true;
  bool answer = false;
  Error err = ui->Prompt(i18n::T("confirm-delete"), &options).Resolve(&answer);
  if (err) {
    HandleError(err, i18n::T("confirmation-error"));
    return false;
  }
  return answer;
}

bool Utils::ReadAsFile(const std::string& text) { return !text.empty() && text[0] == '@'; }

std::string Utils::GetJsonStringAsBytes(const std::string& text) {
  if (!ReadAsFile(text)) return text;
  const std::string name = text.substr(1);
  std::ifstream file(name, std::ios::binary);
  std::string bytes;
  Error err;
  if (!file) {
    err = ErrnoError("open", name);
  } else {
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) err = ErrnoError("read", name);
  }
  if (err) {
    HandleError(err, i18n::T("file-reading-error", {{"FILENAME", name}}));
    return {};
  }
  return bytes;
}

Error Utils::WriteFile(const core::ResultValue& value, const std::string& fileName) {
  int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return ErrnoError("open", fileName);
  std::shared_ptr<platform::io::Reader> stream = value.stream();
  if (stream == nullptr) {
    ::close(fd);
    return Error(i18n::T("file-conversion-error"));
  }
  Error copy_error;
  char buffer[32 * 1024];
  while (true) {
    platform::io::ReadResult r = stream->Read(buffer, sizeof buffer);
    size_t written = 0;
    while (written < r.n) {
      ssize_t n = ::write(fd, buffer + written, r.n - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        copy_error = ErrnoError("write", fileName);
        break;
      }
      written += static_cast<size_t>(n);
    }
    if (copy_error) break;
    if (r.error) {
      copy_error = r.error;
      break;
    }
    if (r.n == 0) break;
  }
  if (::close(fd) != 0 && !copy_error) copy_error = ErrnoError("close", fileName);
  return copy_error;
}

void Utils::ProcessBinaryResponse(const std::shared_ptr<core::DetailedResponse>& response,
                                  const Error& err, const std::string& outputFilename) {
  auto [ok, result] = CheckResponseForError(response, err);
  if (!ok) {
    NonZeroExit();
    return;
  }
  Error write_error = WriteFile(result, outputFilename);
  if (write_error) {
    HandleError(write_error, i18n::T("file-response-error", {{"FILENAME", outputFilename}}));
    return;
  }
  Ok();
  if (OutputIsNotMachineReadable()) {
    ui->Verbose(i18n::T("output-file-confirmation", {{"FILENAME", outputFilename}}));
  } else {
    PrintOutput(core::ResultValue::Text(""), *out_);
  }
}

void Utils::ProcessEmptyResponse(const std::shared_ptr<core::DetailedResponse>& response,
                                 const Error& err) {
  auto [ok, result] = CheckResponseForError(response, err);
  if (!ok) {
    NonZeroExit();
    return;
  }
  Ok();
  if (!OutputIsNotMachineReadable()) PrintOutput(core::ResultValue::Text(""), *out_);
}

}  // namespace utils
