#include "platform/jmespath/jmespath.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/jmespath/ast.h"
#include "platform/jmespath/interpreter.h"
#include "platform/utf8/utf8.h"

namespace platform::jmespath {

using error::Error;
using error::Outcome;

namespace {

// Each error kind's name and the phrase that opens its messages.
struct KindTexts {
  ErrorKind kind;
  std::string_view name;
  std::string_view phrase;
};
constexpr KindTexts kKindTexts[] = {
    {ErrorKind::kSyntax, "syntax", "syntax error"},
    {ErrorKind::kInvalidArity, "invalid-arity", "invalid arity"},
    {ErrorKind::kInvalidType, "invalid-type", "invalid type"},
    {ErrorKind::kInvalidValue, "invalid-value", "invalid value"},
    {ErrorKind::kUnknownFunction, "unknown-function", "unknown function"},
};

const KindTexts* TextsOf(ErrorKind kind) {
  for (const KindTexts& texts : kKindTexts) {
    if (texts.kind == kind) return &texts;
  }
  return nullptr;
}

}  // namespace

std::string_view ErrorKindName(ErrorKind kind) {
  const KindTexts* texts = TextsOf(kind);
  return texts != nullptr ? texts->name : "syntax";
}

namespace internal {

namespace {

std::string_view KindPhrase(ErrorKind kind) {
  const KindTexts* texts = TextsOf(kind);
  return texts != nullptr ? texts->phrase : "error";
}

// Lines longer than this many code points are shown as a window around the error.
constexpr size_t kWindowBefore = 60;
constexpr size_t kWindowAfter = 40;

// The line of query holding offset.
struct Line {
  size_t start = 0;            // offset of the line in the query
  std::string_view text;       // without its line break
  std::vector<size_t> starts;  // offsets in text of its code points
  size_t at = 0;               // index in starts of the code point at offset (or past the end)
};

Line LineAt(std::string_view query, size_t offset) {
  Line line;
  offset = std::min(offset, query.size());
  size_t start = offset == 0 ? std::string_view::npos : query.rfind('\n', offset - 1);
  line.start = start == std::string_view::npos ? 0 : start + 1;
  size_t end = query.find('\n', offset);
  if (end == std::string_view::npos) end = query.size();
  line.text = query.substr(line.start, end - line.start);
  if (!line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
  utf8::ForEach(line.text, [&line](size_t i, utf8::CodePoint) { line.starts.push_back(i); });
  const size_t at_byte = std::min(offset - line.start, line.text.size());
  while (line.at < line.starts.size() && line.starts[line.at] < at_byte) ++line.at;
  return line;
}

std::string Position(std::string_view query, const Line& line) {
  // A line break only at the end does not make a query of several lines.
  const size_t first_break = query.find('\n');
  const bool several = first_break != std::string_view::npos &&
                       query.find_first_not_of("\r\n", first_break) != std::string_view::npos;
  if (!several) return fmt::format("column {}", line.at + 1);
  const auto line_number =
      1 + std::count(query.begin(), query.begin() + static_cast<ptrdiff_t>(line.start), '\n');
  return fmt::format("line {}, column {}", line_number, line.at + 1);
}

}  // namespace

std::string DescribePosition(std::string_view query, size_t offset) {
  return Position(query, LineAt(query, offset));
}

Error MakeError(std::string_view query, ErrorKind kind, size_t offset, std::string detail) {
  offset = std::min(offset, query.size());
  const Line line_info = LineAt(query, offset);
  const std::string_view line = line_info.text;
  const std::vector<size_t>& starts = line_info.starts;
  const size_t at = line_info.at;
  const std::string where = Position(query, line_info);

  // The shown part of the line: all of it, or a window around the error.
  size_t first = 0;
  size_t last = starts.size();
  std::string lead, tail;
  if (at > kWindowBefore) {
    first = at - kWindowBefore;
    lead = "...";
  }
  if (last - at > kWindowAfter) {
    last = at + kWindowAfter;
    tail = "...";
  }
  std::string shown = lead;
  std::string caret(lead.size(), ' ');
  for (size_t k = first; k < last; ++k) {
    const size_t begin = starts[k];
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : line.size();
    const unsigned char c = static_cast<unsigned char>(line[begin]);
    // Control characters would act on the terminal: shown as blanks.
    if (c == '\t') {
      shown += '\t';
    } else if (c < 0x20 || c == 0x7F) {
      shown += ' ';
    } else {
      shown.append(line.substr(begin, end - begin));
    }
    if (k < at) caret += c == '\t' ? '\t' : ' ';
  }
  shown += tail;
  std::string message = fmt::format("{} at {}: {}", KindPhrase(kind), where, detail);
  // A blank line (the empty query) has nothing to point at.
  if (line.find_first_not_of(" \t") != std::string_view::npos) {
    message += fmt::format("\n{}\n{}^", shown, caret);
  }
  return Error(std::move(message), std::make_shared<QueryError>(kind, offset, std::move(detail)));
}

}  // namespace internal

Outcome<Expression> Compile(std::string_view query) {
  auto root = internal::Parse(query);
  if (!root.ok()) return error::Fail<Expression>(root.error);
  Expression expression;
  expression.query_ = std::string(query);
  expression.root_ = std::move(root.value);
  return error::Ok(std::move(expression));
}

Outcome<nlohmann::json> Expression::Search(const nlohmann::json& data) const {
  if (root_ == nullptr) {
    std::fputs("jmespath: Search on an Expression that was never compiled\n", stderr);
    std::abort();
  }
  internal::Evaluator evaluator(query_);
  auto result = evaluator.Eval(*root_, data);
  if (!result.ok()) return error::Fail<nlohmann::json>(result.error);
  return error::Ok(internal::Evaluator::Take(result.value));
}

Outcome<nlohmann::json> Search(std::string_view query, const nlohmann::json& data) {
  auto expression = Compile(query);
  if (!expression.ok()) return error::Fail<nlohmann::json>(expression.error);
  return expression.value.Search(data);
}

}  // namespace platform::jmespath
