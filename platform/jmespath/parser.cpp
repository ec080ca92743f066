// Lexer and top-down operator-precedence parser of JMESPath queries.

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/jmespath/ast.h"
#include "platform/jmespath/functions.h"
#include "platform/jmespath/values.h"
#include "platform/utf8/utf8.h"

namespace platform::jmespath::internal {

namespace {

using error::Error;
using error::Outcome;
using NodePtr = std::unique_ptr<Node>;

// "[]" and "[?" are tokens of their own, so the parser can tell a flatten or a filter from an
// index with one look. They have to be written without a blank: "[ ]" gives kLbracket and
// kRbracket.
enum class Tok {
  kEof,
  kUnquotedIdentifier,
  kQuotedIdentifier,
  kNumber,
  kLiteral,  // `json` and 'raw string'
  kDot,
  kStar,
  kLbracket,
  kRbracket,
  kFlatten,  // []
  kFilter,   // [?
  kLbrace,
  kRbrace,
  kLparen,
  kRparen,
  kComma,
  kColon,
  kPipe,
  kOr,
  kAnd,
  kNot,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kCurrent,  // @
  kExpref,   // &
};

// Plain data, cheap to keep: decoded names and literal values are held by the lexer.
struct Token {
  // offset and length are bytes of the query. kEof keeps length 0, since the lexer sets no length
  // for it.
  Tok type = Tok::kEof;
  size_t offset = 0;
  size_t length = 0;
  int64_t number = 0;  // kNumber: the value; kQuotedIdentifier, kLiteral: the index of the
                       // decoded name or value in the lexer
};

// How strongly each token binds to the expression on its left.
int BindingPower(Tok t) {
  // Parser::Expression goes on while the next token's power is greater than its own. In "a || b &&
  // c" the right side of "||" is parsed with 2 and meets "&&" with 3, so it takes "b && c". In "a
  // && b || c" the right side of "&&" has 3, meets 2 and stops at b.
  switch (t) {
    case Tok::kPipe:
      return 1;
    case Tok::kOr:
      return 2;
    case Tok::kAnd:
      return 3;
    case Tok::kEq:
    case Tok::kNe:
    case Tok::kLt:
    case Tok::kLe:
    case Tok::kGt:
    case Tok::kGe:
      return 5;
    case Tok::kFlatten:
      return 9;
    case Tok::kStar:
      return 20;
    case Tok::kFilter:
      return 21;
    case Tok::kDot:
      return 40;
    case Tok::kNot:
      return 45;
    case Tok::kLbrace:
      return 50;
    case Tok::kLbracket:
      return 55;
    case Tok::kLparen:
      return 60;
    default:
      // Closing brackets, commas, colons, names, literals and the end of the query: no expression
      // continues over them, as no power is below 0. kExpref lands here too, and Nud uses that 0
      // to parse its operand.
      return 0;
  }
}

// Tokens binding less than this end the right-hand side of a projection.
constexpr int kProjectionStop = 10;

// Numbers in brackets are held saturated: any value this far out of range behaves the same as
// any other out-of-range value, and the slice arithmetic cannot overflow.
constexpr int64_t kNumberLimit = int64_t{1} << 62;

// Plain ASCII ranges, independent of the locale. A byte of a multi-byte character never matches,
// so a name with such characters has to be quoted.
bool IsIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsIdentifierChar(char c) { return IsIdentifierStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A piece of the query in quotes for a message, shortened when long.
std::string Quote(std::string_view text) {
  // Counted in bytes: a text of 24 bytes is shown whole, and one of 25 is cut and gets the dots.
  constexpr size_t kMax = 24;
  if (text.size() > kMax) {
    return fmt::format("'{}...'", text.substr(0, utf8::Floor(text, kMax)));
  }
  return fmt::format("'{}'", text);
}

// Turns the query into tokens on demand, one for each call of Lex. Decoded names and literal
// values stay in names_ and values_, and the tokens carry indexes into them, so a token means
// something only together with the lexer that made it. The query is held as a view and must
// outlive the lexer.
class Lexer {
 public:
  explicit Lexer(std::string_view query) : q_(query) {}

  // The name of an identifier token.
  std::string Name(const Token& t) const {
    // The text in the query still has its quotes and escapes, so the decoded name is used. It is
    // copied, not moved, so a name can be asked for again, unlike a literal's value.
    if (t.type == Tok::kQuotedIdentifier) return names_[static_cast<size_t>(t.number)];
    return std::string(q_.substr(t.offset, t.length));
  }
  // The value of a literal token, handed over once.
  Json TakeValue(const Token& t) { return std::move(values_[static_cast<size_t>(t.number)]); }

  // The next token; kEof (again and again) at the end.
  Error Lex(Token* t) {
    while (pos_ < q_.size() && IsBlank(q_[pos_])) ++pos_;
    t->offset = pos_;
    if (pos_ >= q_.size()) {
      // The end points just past the last token, not past trailing blanks.
      t->type = Tok::kEof;
      t->offset = last_end_;
      return {};
    }
    // Next moves pos_ only once it has a whole token. After an error pos_ is therefore still at
    // the bad text, and t->offset points there.
    if (Error e = Next(t)) return e;
    t->length = pos_ - t->offset;
    last_end_ = pos_;
    return {};
  }

 private:
  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // offset is a byte offset into the whole query, not into a token.
  Error Fail(size_t offset, std::string detail) const {
    return MakeError(q_, ErrorKind::kSyntax, offset, std::move(detail));
  }

  // One character or a two-character operator.
  void Simple(Token* t, Tok type, size_t length) {
    t->type = type;
    pos_ += length;
  }

  // The tokens of one character that starts no other token.
  struct OneCharToken {
    char c;
    Tok type;
  };
  static constexpr OneCharToken kOneCharTokens[] = {
      {'.', Tok::kDot},    {'*', Tok::kStar},    {']', Tok::kRbracket}, {'{', Tok::kLbrace},
      {'}', Tok::kRbrace}, {'(', Tok::kLparen},  {')', Tok::kRparen},   {',', Tok::kComma},
      {':', Tok::kColon},  {'@', Tok::kCurrent},
  };
  // A character that is a token alone, or another token together with the character after it.
  struct PairedToken {
    // The longer token wins: "<=" is kLe, "<" before anything else is kLt, and "|||" is read as
    // kOr followed by kPipe.
    char first;
    char second;
    Tok both;
    Tok alone;
  };
  static constexpr PairedToken kPairedTokens[] = {
      {'|', '|', Tok::kOr, Tok::kPipe}, {'&', '&', Tok::kAnd, Tok::kExpref},
      {'!', '=', Tok::kNe, Tok::kNot},  {'<', '=', Tok::kLe, Tok::kLt},
      {'>', '=', Tok::kGe, Tok::kGt},
  };

  // False past the end of the query, so callers need no bounds check of their own.
  bool Peek(size_t ahead, char c) const {
    return pos_ + ahead < q_.size() && q_[pos_ + ahead] == c;
  }

  // Needs pos_ inside the query, which Lex has checked. Each successful branch sets the type and
  // leaves pos_ just past the token, as Lex takes the length from the distance.
  Error Next(Token* t) {
    const char c = q_[pos_];
    if (IsIdentifierStart(c)) {
      size_t end = pos_ + 1;
      while (end < q_.size() && IsIdentifierChar(q_[end])) ++end;
      t->type = Tok::kUnquotedIdentifier;
      pos_ = end;
      return {};
    }
    // '-' can only start a negative number; the language of this parser has no subtraction.
    if (IsDigit(c) || c == '-') return Number(t);
    for (const OneCharToken& one : kOneCharTokens) {
      if (c == one.c) {
        Simple(t, one.type, 1);
        return {};
      }
    }
    for (const PairedToken& pair : kPairedTokens) {
      if (c == pair.first) {
        const bool two = Peek(1, pair.second);
        Simple(t, two ? pair.both : pair.alone, two ? 2 : 1);
        return {};
      }
    }
    switch (c) {
      case '[':
        if (Peek(1, ']')) {
          Simple(t, Tok::kFlatten, 2);
        } else if (Peek(1, '?')) {
          Simple(t, Tok::kFilter, 2);
        } else {
          Simple(t, Tok::kLbracket, 1);
        }
        return {};
      case '=':
        if (Peek(1, '=')) {
          Simple(t, Tok::kEq, 2);
          return {};
        }
        return Fail(pos_, "unknown character '=' (did you mean '=='?)");
      case '"':
        return QuotedIdentifier(t);
      case '\'':
        return RawString(t);
      case '`':
        return Literal(t);
      default:
        break;
    }
    // char may be signed, and then the bytes of a multi-byte character would be negative and pass
    // for control characters. A control character is named by its code, so the escape byte reads
    // U+001B, because printing it raw could disturb the terminal.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return Fail(pos_, fmt::format("unknown character U+{:04X}", static_cast<unsigned>(byte)));
    }
    // Takes in all the bytes of the character, so that a multi-byte one is quoted whole.
    size_t size = utf8::At(q_, pos_).size;
    return Fail(pos_, fmt::format("unknown character {}", Quote(q_.substr(pos_, size))));
  }

  // Reads whole numbers only: "1.5" would become the number 1, a dot and the number 5. Leading
  // zeros are accepted, so "007" is 7.
  Error Number(Token* t) {
    size_t end = pos_;
    bool negative = false;
    if (q_[end] == '-') {
      negative = true;
      ++end;
    }
    if (end >= q_.size() || !IsDigit(q_[end])) {
      return Fail(pos_, "'-' must be followed by a digit");
    }
    int64_t value = 0;
    while (end < q_.size() && IsDigit(q_[end])) {
      // The test comes before the multiplication, so the product cannot overflow: the largest
      // value let through gives at most 5 more than 2^62, which min brings back. Once the limit is
      // reached, further digits leave it there.
      value = value > kNumberLimit / 10 ? kNumberLimit
                                        : std::min(kNumberLimit, value * 10 + (q_[end] - '0'));
      ++end;
    }
    t->type = Tok::kNumber;
    // The negation cannot overflow, because value is at most 2^62.
    t->number = negative ? -value : value;
    pos_ = end;
    return {};
  }

  // The end of a quoted text opened at pos_ with quote: the offset of the closing quote, or npos.
  // A backslash always takes the next character with it.
  size_t ClosingQuote(char quote) const {
    // Starts after the opening quote. In 'it\'s' the backslash skips the inner quote and the last
    // one is found; in 'a\\' the first backslash takes the second with it, so the quote after them
    // closes the text.
    for (size_t i = pos_ + 1; i < q_.size(); ++i) {
      if (q_[i] == '\\') {
        ++i;
      } else if (q_[i] == quote) {
        return i;
      }
    }
    return std::string_view::npos;
  }

  Error QuotedIdentifier(Token* t) {
    const size_t close = ClosingQuote('"');
    if (close == std::string_view::npos) return Fail(pos_, "unterminated quoted identifier");
    Json parsed = Json::parse(q_.substr(pos_, close + 1 - pos_), nullptr, false);
    if (!parsed.is_string()) {
      return Fail(pos_, "invalid quoted identifier (a JSON string is expected)");
    }
    t->type = Tok::kQuotedIdentifier;
    t->number = static_cast<int64_t>(names_.size());
    names_.push_back(parsed.get<std::string>());
    pos_ = close + 1;
    return {};
  }

  Error RawString(Token* t) {
    const size_t close = ClosingQuote('\'');
    if (close == std::string_view::npos) return Fail(pos_, "unterminated raw string");
    std::string text;
    // The test against close matters for 'a\\': at the second backslash the next character is the
    // closing quote itself, and without the test it would be taken for an escaped quote and added
    // to the text. As it is, both backslashes are kept.
    for (size_t i = pos_ + 1; i < close; ++i) {
      // Only \' is an escape; every other backslash stands for itself.
      if (q_[i] == '\\' && i + 1 < close && q_[i + 1] == '\'') ++i;
      text += q_[i];
    }
    t->type = Tok::kLiteral;
    t->number = static_cast<int64_t>(values_.size());
    values_.emplace_back(std::move(text));
    pos_ = close + 1;
    return {};
  }

  Error Literal(Token* t) {
    const size_t close = ClosingQuote('`');
    if (close == std::string_view::npos) return Fail(pos_, "unterminated literal");
    std::string text;
    for (size_t i = pos_ + 1; i < close; ++i) {
      // Only the backslash before a backquote is dropped, as JSON has no such escape. The others
      // stay for the JSON parser, which needs them inside strings.
      if (q_[i] == '\\' && i + 1 < close && q_[i + 1] == '`') ++i;
      text += q_[i];
    }
    // The evaluator holds its own numbers as doubles, literals included.
    auto to_double = [](int /*depth*/, Json::parse_event_t event, Json& parsed) {
      // The parser calls this for each scalar, at any depth, so the integers in `[1, {"a": 2}]`
      // are converted as well. is_number_integer covers unsigned values too.
      if (event == Json::parse_event_t::value && parsed.is_number_integer()) {
        parsed = NumberOf(parsed);
      }
      return true;
    };
    Json parsed;
    // The base class of the library's exceptions is caught, so a number too large for a double
    // ends in the same syntax error as malformed text. An empty literal fails here as well.
    try {
      parsed = Json::parse(text, to_double, true);
    } catch (const Json::exception&) {
      return Fail(pos_, "invalid JSON value in literal");
    }
    t->type = Tok::kLiteral;
    t->number = static_cast<int64_t>(values_.size());
    values_.push_back(std::move(parsed));
    pos_ = close + 1;
    return {};
  }

  std::string_view q_;
  size_t pos_ = 0;
  size_t last_end_ = 0;
  std::vector<std::string> names_;  // of quoted identifiers
  std::vector<Json> values_;        // of literals and raw strings
};

// Builds the tree in one pass by binding power. Expression calls Nud for the start of an
// expression and Led for each token that continues it, and those call Expression again for their
// parts. Nodes are owned by unique_ptr and handed upwards, so a node is complete before its parent
// adopts it. nullptr means that error_ is set.
class Parser {
 public:
  explicit Parser(std::string_view query) : q_(query), lexer_(query) {}

  Outcome<NodePtr> Run() {
    NodePtr root = Expression(0);
    // Expression(0) stops at a token that cannot continue it, such as the ")" in "a)", and leaves
    // it unread. It is reported here, or the rest of the query would be ignored.
    if (root && Current().type != Tok::kEof) Unexpected(Current());
    // A lexer error reads as the end of the query to the parser, so it is checked here too.
    if (!error_.ok()) return error::Fail<NodePtr>(error_);
    return error::Ok(std::move(root));
  }

 private:
  // Tokens are made as the parser reaches them, so a query that fails early (too deep) is not
  // read to its end.
  const Token& Lookahead(size_t n) {
    // The reference points into tokens_, and reading another token may move the vector. Parse
    // functions therefore copy a token they need after their next step.
    if (pos_ + n < tokens_.size()) return tokens_[pos_ + n];
    while (tokens_.size() <= pos_ + n) {
      if (lexed_end_) return tokens_.back();
      Token t;
      if (Error e = lexer_.Lex(&t)) {
        // The bad text becomes a kEof token at its own offset, so the parser winds down as at the
        // end of a query. In "a ^" it even finishes a valid tree for a, and only error_ shows that
        // the query is bad.
        if (error_.ok()) error_ = e;
        t.type = Tok::kEof;
      }
      // Nothing is lexed after the end or after an error; later requests get the last token, which
      // is kEof.
      lexed_end_ = t.type == Tok::kEof;
      tokens_.push_back(t);
    }
    return tokens_[pos_ + n];
  }
  const Token& Current() { return Lookahead(0); }
  void Advance() {
    Current();
    // Current() above has made sure that the token at pos_ is read. The position moves on except
    // from the closing kEof, so advancing at the end is harmless and Current() keeps giving kEof.
    if (pos_ + 1 < tokens_.size() || !lexed_end_) ++pos_;
  }

  // Errors: the first one is kept; the parse functions then return nullptr up to Run.
  std::nullptr_t Fail(ErrorKind kind, size_t offset, std::string detail) {
    // Keeping the first error matters because one fault often causes others: after a lexer error
    // the parser also complains about an unexpected end. The nullptr converts to NodePtr, so
    // callers can return the result directly.
    if (error_.ok()) error_ = MakeError(q_, kind, offset, std::move(detail));
    return nullptr;
  }
  std::nullptr_t Fail(size_t offset, std::string detail) {
    return Fail(ErrorKind::kSyntax, offset, std::move(detail));
  }

  std::string Describe(const Token& t) const {
    // This token has no text, so quoting it would show an empty pair of quotes.
    if (t.type == Tok::kEof) return "the end of the query";
    return Quote(q_.substr(t.offset, t.length));
  }

  std::nullptr_t Unexpected(const Token& t) {
    if (t.type == Tok::kEof) return Fail(t.offset, "unexpected end of the query");
    return Fail(t.offset, fmt::format("unexpected {}", Describe(t)));
  }

  std::string Where(size_t offset) const { return DescribePosition(q_, offset); }

  // Consumes a token of type what, else fails with "expected <what>, found ...". When opener is
  // set, the message names the bracket this token closes.
  bool Expect(Tok type, std::string_view what, const Token* opener = nullptr) {
    // A token that does not match is left unread. opener must be the caller's own copy, because
    // looking at the current token may move the vector of tokens.
    if (Current().type == type) {
      Advance();
      return true;
    }
    if (opener != nullptr) {
      Fail(Current().offset, fmt::format("expected {} to close the {} at {}, found {}", what,
                                         Quote(q_.substr(opener->offset, opener->length)),
                                         Where(opener->offset), Describe(Current())));
    } else {
      Fail(Current().offset, fmt::format("expected {}, found {}", what, Describe(Current())));
    }
    return false;
  }

  NodePtr Make(NodeKind kind, size_t offset) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->offset = offset;
    return node;
  }

  // Adds child to node, keeping the tree within the nesting bound. Returns false (with the error
  // set) when the tree would get too deep.
  bool Adopt(Node* node, NodePtr child) {
    // The child's height has to be read before the child is moved. Only this node is updated,
    // which is enough because it has no parent yet.
    node->height = std::max(node->height, child->height + 1);
    node->children.push_back(std::move(child));
    // The limit on recursion does not see trees that grow in Expression's loop: in "a == a == a"
    // each turn puts the tree so far under a new node while the parser's depth stays the same.
    // This check stops those.
    if (node->height > kMaxNesting + 1) {
      TooDeep(node->offset);
      return false;
    }
    return true;
  }

  std::nullptr_t TooDeep(size_t offset) {
    return Fail(offset,
                fmt::format("the query is nested too deeply (at most {} levels)", kMaxNesting));
  }

  // The children are stored in the order left, right. nullptr means that one of them made the tree
  // too deep, with the error already set.
  NodePtr Binary(NodeKind kind, size_t offset, NodePtr left, NodePtr right) {
    NodePtr node = Make(kind, offset);
    if (!Adopt(node.get(), std::move(left)) || !Adopt(node.get(), std::move(right))) {
      return nullptr;
    }
    return node;
  }

  // a.b, a[0] and a | b all apply their parts one after the other: kept as one flat chain, so a
  // long path is no deeper than a short one.
  NodePtr Chain(NodePtr left, NodePtr right) {
    // "a.b.c" first gives a chain of a and b, and then c is added to that same node, so the height
    // does not grow with each part. Only a chain on the left is extended; one on the right becomes
    // a child.
    if (left->kind == NodeKind::kChain) {
      if (!Adopt(left.get(), std::move(right))) return nullptr;
      return left;
    }
    // Read before left is moved from, since the order in which arguments are evaluated is not
    // fixed.
    const size_t offset = left->offset;
    return Binary(NodeKind::kChain, offset, std::move(left), std::move(right));
  }

  // As Chain, for || and &&.
  NodePtr Junction(NodeKind kind, NodePtr left, NodePtr right) {
    // The kinds must match: "a || b || c" is one node with three children, while in "a && b || c"
    // the left side is kAnd and goes under a new kOr.
    if (left->kind == kind) {
      if (!Adopt(left.get(), std::move(right))) return nullptr;
      return left;
    }
    const size_t offset = left->offset;
    return Binary(kind, offset, std::move(left), std::move(right));
  }

  // The first child gives the elements and the second is applied to each of them. Filter adds its
  // condition as a third child.
  NodePtr Projection(NodeKind kind, NodePtr left, NodePtr right) {
    const size_t offset = left->offset;
    return Binary(kind, offset, std::move(left), std::move(right));
  }

  NodePtr Expression(int binding_power) {
    // Each level of nesting passes here: this bounds the parser's own recursion.
    if (++depth_ > kMaxNesting + 1) {
      --depth_;
      return TooDeep(Current().offset);
    }
    NodePtr left = Nud();
    // The comparison is strict, so operators of equal power group to the left: "a == b == c" is (a
    // == b) == c. The loop also ends when Led fails and gives nullptr.
    while (left && binding_power < BindingPower(Current().type)) {
      left = Led(std::move(left));
    }
    --depth_;
    return left;
  }

  // A token at the start of an expression.
  NodePtr Nud() {
    // A copy, because the calls below may read more tokens and move the vector.
    const Token t = Current();
    const size_t offset = t.offset;
    switch (t.type) {
      case Tok::kLiteral: {
        NodePtr node = Make(NodeKind::kLiteral, offset);
        node->literal = lexer_.TakeValue(t);
        Advance();
        return node;
      }
      case Tok::kUnquotedIdentifier: {
        NodePtr node = Make(NodeKind::kField, offset);
        node->name = lexer_.Name(t);
        Advance();
        return node;
      }
      case Tok::kQuotedIdentifier: {
        NodePtr node = Make(NodeKind::kField, offset);
        node->name = lexer_.Name(t);
        Advance();
        // Checked here because the node does not record that the name was quoted; Call would see
        // an ordinary field and accept it.
        if (Current().type == Tok::kLparen) {
          return Fail(offset, "a function name cannot be a quoted identifier");
        }
        return node;
      }
      case Tok::kStar: {
        Advance();
        NodePtr right;
        if (Current().type == Tok::kRbracket) {
          right = Make(NodeKind::kIdentity, Current().offset);
        } else {
          right = ProjectionRhs(BindingPower(Tok::kStar));
        }
        if (!right) return nullptr;
        return Projection(NodeKind::kValueProjection, Make(NodeKind::kIdentity, offset),
                          std::move(right));
      }
      case Tok::kFilter:
        return Filter(Make(NodeKind::kIdentity, offset));
      case Tok::kLbrace:
        return MultiSelectHash();
      case Tok::kLparen: {
        const Token opener = t;
        Advance();
        // Parentheses leave no node of their own. What they do is finish the inner expression,
        // projections included, before anything after them applies.
        NodePtr inner = Expression(0);
        if (!inner || !Expect(Tok::kRparen, "')'", &opener)) return nullptr;
        return inner;
      }
      case Tok::kFlatten:
        return Flatten(Make(NodeKind::kIdentity, offset));
      case Tok::kNot: {
        Advance();
        // 45 is above the dot's 40 and below the 55 of '[' and the 60 of '('. So "!a[0]" negates
        // a[0] and "!f(x)" negates the result of the call, while in "!a.b" the "!" applies to a
        // alone and the dot follows.
        NodePtr inner = Expression(BindingPower(Tok::kNot));
        if (!inner) return nullptr;
        NodePtr node = Make(NodeKind::kNot, offset);
        if (!Adopt(node.get(), std::move(inner))) return nullptr;
        return node;
      }
      case Tok::kLbracket: {
        // A number or ':' after the bracket means an index or a slice of the current value; other
        // tokens start a list, except for "[*]" below.
        const Tok next = Lookahead(1).type;
        if (next == Tok::kNumber || next == Tok::kColon) {
          Advance();
          return IndexOrSlice(Make(NodeKind::kIdentity, offset), t);
        }
        // The third token decides: "[*]" is a projection, while "[*, a]" and "[*.a]" are lists
        // whose first element begins with a star.
        if (next == Tok::kStar && Lookahead(2).type == Tok::kRbracket) {
          Advance();
          Advance();
          Advance();
          NodePtr right = ProjectionRhs(BindingPower(Tok::kStar));
          if (!right) return nullptr;
          return Projection(NodeKind::kProjection, Make(NodeKind::kIdentity, offset),
                            std::move(right));
        }
        return MultiSelectList();
      }
      case Tok::kCurrent:
        Advance();
        return Make(NodeKind::kIdentity, offset);
      case Tok::kExpref: {
        Advance();
        // The power is 0, so the operand reaches as far as the next comma or closing bracket: in
        // "sort_by(p, &a || b)" the reference covers "a || b".
        NodePtr inner = Expression(BindingPower(Tok::kExpref));
        if (!inner) return nullptr;
        NodePtr node = Make(NodeKind::kExpref, offset);
        if (!Adopt(node.get(), std::move(inner))) return nullptr;
        return node;
      }
      default:
        // A bare number ends here too, since numbers are only valid in brackets; as a value it
        // must be written as a literal in backquotes.
        return Unexpected(t);
    }
  }

  // A token after a complete expression (left).
  NodePtr Led(NodePtr left) {
    const Token t = Current();
    switch (t.type) {
      case Tok::kDot: {
        Advance();
        if (Current().type == Tok::kStar) {
          Advance();
          NodePtr right = ProjectionRhs(BindingPower(Tok::kDot));
          if (!right) return nullptr;
          return Projection(NodeKind::kValueProjection, std::move(left), std::move(right));
        }
        NodePtr right = DotRhs(BindingPower(Tok::kDot));
        if (!right) return nullptr;
        return Chain(std::move(left), std::move(right));
      }
      case Tok::kPipe: {
        Advance();
        // The right side takes all that binds tighter than another pipe. The left side is already
        // complete, so in "a[*].b | [0]" the index applies to the whole list and not to each
        // element.
        NodePtr right = Expression(BindingPower(Tok::kPipe));
        if (!right) return nullptr;
        return Chain(std::move(left), std::move(right));
      }
      case Tok::kOr:
      case Tok::kAnd: {
        const NodeKind kind = t.type == Tok::kOr ? NodeKind::kOr : NodeKind::kAnd;
        const int power = BindingPower(t.type);
        Advance();
        NodePtr right = Expression(power);
        if (!right) return nullptr;
        return Junction(kind, std::move(left), std::move(right));
      }
      case Tok::kLparen:
        return Call(std::move(left));
      case Tok::kFilter:
        return Filter(std::move(left));
      case Tok::kEq:
      case Tok::kNe:
      case Tok::kLt:
      case Tok::kLe:
      case Tok::kGt:
      case Tok::kGe: {
        const Comparator op = t.type == Tok::kEq   ? Comparator::kEq
                              : t.type == Tok::kNe ? Comparator::kNe
                              : t.type == Tok::kLt ? Comparator::kLt
                              : t.type == Tok::kLe ? Comparator::kLe
                              : t.type == Tok::kGt ? Comparator::kGt
                                                   : Comparator::kGe;
        const size_t offset = t.offset;
        Advance();
        // The right side stops at another comparator and at "&&", so "a == b && c" compares first.
        // The node's offset is that of the operator, not of the left side as in Chain and
        // Junction.
        NodePtr right = Expression(BindingPower(Tok::kEq));
        if (!right) return nullptr;
        NodePtr node = Binary(NodeKind::kComparator, offset, std::move(left), std::move(right));
        // node is nullptr when the tree got too deep.
        if (node) node->comparator = op;
        return node;
      }
      case Tok::kFlatten:
        return Flatten(std::move(left));
      case Tok::kLbracket: {
        const Token opener = t;
        const Tok next = Lookahead(1).type;
        if (next == Tok::kNumber || next == Tok::kColon) {
          Advance();
          return IndexOrSlice(std::move(left), opener);
        }
        if (next == Tok::kStar) {
          Advance();
          Advance();
          if (!Expect(Tok::kRbracket, "']'", &opener)) return nullptr;
          // With power 20 the right side takes dots, indexes and filters, so "a[*].b.c" applies
          // "b.c" to each element. "[]" and the operators bind less and act on the finished list.
          NodePtr right = ProjectionRhs(BindingPower(Tok::kStar));
          if (!right) return nullptr;
          return Projection(NodeKind::kProjection, std::move(left), std::move(right));
        }
        Advance();
        // After a complete expression a bracket cannot open a list, so "a[b]" ends here; the list
        // form needs a dot, as in "a.[b]".
        return Fail(Current().offset,
                    fmt::format("expected an index, a slice or '*' after '[', found {}",
                                Describe(Current())));
      }
      default:
        // Reached by tokens that have a power but cannot continue an expression: a star, "!" and
        // "{".
        return Unexpected(t);
    }
  }

  // After '.': an identifier, '*' (handled by the caller), a multi-select list or hash.
  NodePtr DotRhs(int binding_power) {
    // '(' binds tighter than the dot, so in "a.f(x)" the call is complete before it joins the
    // chain, and Call sees just the name f on its left.
    switch (Current().type) {
      case Tok::kUnquotedIdentifier:
      case Tok::kQuotedIdentifier:
      case Tok::kStar:
        return Expression(binding_power);
      case Tok::kLbracket:
        return MultiSelectList();
      case Tok::kLbrace:
        return MultiSelectHash();
      default:
        return Fail(Current().offset,
                    fmt::format("expected an identifier, '*', '[' or '{{' after '.', found {}",
                                Describe(Current())));
    }
  }

  // What a projection applies to each element: nothing more (the identity) when the next token
  // ends the projection.
  NodePtr ProjectionRhs(int binding_power) {
    const Token t = Current();
    // Covers pipes, logical operators, comparators and "[]", and also the tokens of power 0. In
    // "a[*] b" the projection thus ends normally, and Run reports b as unexpected.
    if (BindingPower(t.type) < kProjectionStop) return Make(NodeKind::kIdentity, t.offset);
    switch (t.type) {
      case Tok::kLbracket:
      case Tok::kFilter:
        // The bracket is not consumed, so Expression meets it at its start and Nud applies it to
        // the current value, which is the element.
        return Expression(binding_power);
      case Tok::kDot:
        Advance();
        return DotRhs(binding_power);
      default:
        return Unexpected(t);
    }
  }

  NodePtr Flatten(NodePtr left) {
    const size_t offset = Current().offset;
    Advance();
    // "a[].b" becomes a projection whose left child is the flatten of a and whose right child is
    // b, so what follows works on the elements of the flattened list. Each "[]" therefore adds two
    // levels to the tree.
    NodePtr flatten = Make(NodeKind::kFlatten, offset);
    if (!Adopt(flatten.get(), std::move(left))) return nullptr;
    NodePtr right = ProjectionRhs(BindingPower(Tok::kFlatten));
    if (!right) return nullptr;
    return Projection(NodeKind::kProjection, std::move(flatten), std::move(right));
  }

  // At '[?': left[?condition] and the rest of the projection.
  NodePtr Filter(NodePtr left) {
    const Token opener = Current();
    Advance();
    NodePtr condition = Expression(0);
    if (!condition || !Expect(Tok::kRbracket, "']'", &opener)) return nullptr;
    NodePtr right = ProjectionRhs(BindingPower(Tok::kFilter));
    if (!right) return nullptr;
    NodePtr node = Projection(NodeKind::kFilterProjection, std::move(left), std::move(right));
    // The condition is parsed first but adopted last, so the children are left, right, condition.
    // Code that reads this node depends on that order.
    if (!node || !Adopt(node.get(), std::move(condition))) return nullptr;
    return node;
  }

  // After '[' (opener) with a number or ':' next: left[index] or the projection left[slice].
  NodePtr IndexOrSlice(NodePtr left, const Token& opener) {
    // The current token is the number or the colon. "[1:]" is a slice because a colon follows the
    // number, and "[1]" is an index.
    if (Current().type == Tok::kColon || Lookahead(1).type == Tok::kColon) {
      NodePtr slice = Slice(opener);
      if (!slice) return nullptr;
      // "a[1:].b" becomes a projection of b over the chain of a and the slice. An index makes no
      // projection, so what follows it applies to the one element.
      NodePtr sliced = Chain(std::move(left), std::move(slice));
      if (!sliced) return nullptr;
      NodePtr right = ProjectionRhs(BindingPower(Tok::kStar));
      if (!right) return nullptr;
      return Projection(NodeKind::kProjection, std::move(sliced), std::move(right));
    }
    NodePtr index = Make(NodeKind::kIndex, opener.offset);
    index->index = Current().number;
    Advance();
    if (!Expect(Tok::kRbracket, "']'", &opener)) return nullptr;
    return Chain(std::move(left), std::move(index));
  }

  NodePtr Slice(const Token& opener) {
    NodePtr node = Make(NodeKind::kSlice, opener.offset);
    std::optional<int64_t>* parts[] = {&node->start, &node->stop, &node->step};
    size_t part = 0;
    while (Current().type != Tok::kRbracket) {
      const Token t = Current();
      if (t.type == Tok::kColon) {
        // part is the slot being filled. In "[1::-1]" the 1 goes to start, two colons move on to
        // step and -1 goes there, which leaves stop unset. Returning at the third colon also keeps
        // the index inside parts.
        if (++part == 3) {
          return Fail(t.offset, "a slice has at most three parts (start:stop:step)");
        }
      } else if (t.type == Tok::kNumber) {
        // Two numbers without a colon between them, as in "[1 2:]".
        if (parts[part]->has_value()) {
          return Fail(t.offset,
                      fmt::format("expected ':' or ']' in the slice, found {}", Describe(t)));
        }
        *parts[part] = t.number;
      } else {
        // At the end of the query Expect records the message that names the open bracket. The Fail
        // after it then changes nothing and only supplies the nullptr.
        if (t.type == Tok::kEof) Expect(Tok::kRbracket, "']'", &opener);
        return Fail(t.offset, fmt::format("expected a number, ':' or ']' in the slice, found {}",
                                          Describe(t)));
      }
      Advance();
    }
    Advance();
    // A step that was left out is an empty optional and does not compare equal to 0, so only a
    // written 0 is refused.
    if (node->step == 0) {
      return Fail(ErrorKind::kInvalidValue, opener.offset, "a slice step cannot be 0");
    }
    return node;
  }

  // After '[' at the start of an expression or after '.': [a, b, ...].
  NodePtr MultiSelectList() {
    const Token opener = Current();
    NodePtr node = Make(NodeKind::kMultiSelectList, opener.offset);
    Advance();
    while (true) {
      // An element is required here, so a list with nothing in it and a trailing comma as in
      // "[a,]" both fail on the closing bracket.
      NodePtr element = Expression(0);
      if (!element || !Adopt(node.get(), std::move(element))) return nullptr;
      if (Current().type == Tok::kRbracket) break;
      if (Current().type != Tok::kComma) {
        // Cannot succeed, as the bracket was ruled out above; it is called for its message.
        Expect(Tok::kRbracket, "',' or ']'", &opener);
        return nullptr;
      }
      Advance();
    }
    Advance();
    return node;
  }

  // At '{': {key: value, ...}.
  NodePtr MultiSelectHash() {
    const Token opener = Current();
    NodePtr node = Make(NodeKind::kMultiSelectHash, opener.offset);
    Advance();
    while (true) {
      const Token key = Current();
      if (key.type != Tok::kUnquotedIdentifier && key.type != Tok::kQuotedIdentifier) {
        return Fail(key.offset, fmt::format("expected a key name, found {}", Describe(key)));
      }
      // Each key is followed by exactly one adopted value, so keys[i] names children[i]. A
      // repeated key is not refused here.
      node->keys.push_back(lexer_.Name(key));
      Advance();
      if (!Expect(Tok::kColon, "':' after the key name")) return nullptr;
      NodePtr value = Expression(0);
      if (!value || !Adopt(node.get(), std::move(value))) return nullptr;
      if (Current().type == Tok::kRbrace) break;
      if (Current().type != Tok::kComma) {
        Expect(Tok::kRbrace, "',' or '}'", &opener);
        return nullptr;
      }
      Advance();
    }
    Advance();
    return node;
  }

  // At '(' after left, which must be a function name.
  NodePtr Call(NodePtr left) {
    const Token opener = Current();
    // Quoted names have been turned away in Nud, so a field here was written without quotes.
    if (left->kind != NodeKind::kField) {
      return Fail(opener.offset, "unexpected '(' (only a function name can be called)");
    }
    NodePtr node = Make(NodeKind::kFunction, left->offset);
    node->name = left->name;
    Advance();
    while (Current().type != Tok::kRparen) {
      NodePtr argument = Expression(0);
      if (!argument || !Adopt(node.get(), std::move(argument))) return nullptr;
      if (Current().type == Tok::kComma) {
        Advance();
        // "f()" is allowed and left to the arity check, but a comma must be followed by another
        // argument.
        if (Current().type == Tok::kRparen) return Unexpected(Current());
      } else if (Current().type != Tok::kRparen) {
        Expect(Tok::kRparen, "',' or ')'", &opener);
        return nullptr;
      }
    }
    Advance();
    // Looked up only after the arguments are parsed, so a syntax error inside them is reported
    // before an unknown name. Doing it here makes both a wrong name and a wrong number of
    // arguments compile errors.
    node->function = FindFunction(node->name);
    if (node->function == nullptr) {
      return Fail(ErrorKind::kUnknownFunction, node->offset,
                  fmt::format("{}() is not a known function", node->name));
    }
    if (Error e = CheckArity(*node->function, node->children.size())) {
      // The text from CheckArity becomes the detail, and Fail adds the position of the function
      // name.
      return Fail(ErrorKind::kInvalidArity, node->offset, e.Message());
    }
    return node;
  }

  std::string_view q_;
  Lexer lexer_;
  std::vector<Token> tokens_;  // (references to them do not outlive the next Lookahead)
  bool lexed_end_ = false;
  // The index of the current token in tokens_, not a byte offset as in the lexer.
  size_t pos_ = 0;
  // How many calls of Expression are open, the outermost included.
  int depth_ = 0;
  Error error_;
};

}  // namespace

Outcome<std::unique_ptr<Node>> Parse(std::string_view query) {
  // These are the four blanks the lexer skips, and the two sets have to stay the same. Without
  // this test a blank query would be reported as an unexpected end.
  if (query.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return error::Fail<NodePtr>(
        MakeError(query, ErrorKind::kSyntax, query.size(), "the query is empty"));
  }
  // A parser serves one query: its position and its error are not reset after Run.
  return Parser(query).Run();
}

}  // namespace platform::jmespath::internal
