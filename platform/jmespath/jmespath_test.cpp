/*
 * Checks the JMESPath compiler and evaluator through the calls a user makes: Compile,
 * Expression::Search and the one-step Search. Most tests are tables of queries with JSON text,
 * which J parses; ErrorOf feeds the tables about failures and ExpectResults those about values.
 * Failures are checked by full message text and by the kind, offset and detail in the QueryError
 * payload. The nesting tests build their queries and documents in loops, so that the test code
 * does not itself recurse to the depths it asks for. The deep-data test also runs each search on a
 * thread with a small stack, because a walk that recursed there would crash and not merely run
 * slowly.
 */
#include "platform/jmespath/jmespath.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::jmespath {
namespace {

using Json = nlohmann::json;

// Json::parse throws on malformed text, so a typing mistake in a table ends the test with an
// exception. Integers stay integers here, unlike those in query literals, which the parser turns
// into doubles.
Json J(const char* text) { return Json::parse(text); }

std::string Repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// head followed by tail. Used where the head is a literal: g++ 12 at -O2 reports a false
// -Wrestrict for a literal + std::string.
std::string Cat(std::string_view head, std::string_view tail) {
  std::string out(head);
  out.append(tail);
  return out;
}

// The error of compiling query and, when that works, of searching data with it.
error::Error ErrorOf(const std::string& query, const Json& data = Json::object()) {
  // A compile error and a search error come back the same way, so one table can hold both. When
  // both steps succeed the result is the error member of a good outcome, which is why callers
  // assert that the error is set before they read it.
  auto compiled = Compile(query);
  if (!compiled.ok()) return compiled.error;
  return compiled.value.Search(data).error;
}

// The message is the whole text: the headline, then the line of the query at fault and a caret
// under the place. The empty query has no line to show, so its message is the headline alone.
struct MessageCase {
  std::string query;
  const char* data;  // JSON searched when the query compiles
  ErrorKind kind;
  std::string message;
};

TEST(JmespathErrorTest, MessagesNameTheKindAndPointAtThePlace) {
  // Columns start at 1. The first query has 11 characters, so its end is column 12 and the caret
  // follows 11 spaces. In the second, 'b' ends at offset 5, so the end is reported at column 6 and
  // the trailing blanks do not count.
  const MessageCase cases[] = {
      {"foo[?a==`1`", "{}", ErrorKind::kSyntax,
       "syntax error at column 12: expected ']' to close the '[?' at column 4, found the end of "
       "the query\n"
       "foo[?a==`1`\n"
       "           ^"},
      {"[a, b   ", "{}", ErrorKind::kSyntax,
       "syntax error at column 6: expected ',' or ']' to close the '[' at column 1, found the end "
       "of the query\n"
       "[a, b   \n"
       "     ^"},
      {"foo(a b)", "{}", ErrorKind::kSyntax,
       "syntax error at column 7: expected ',' or ')' to close the '(' at column 4, found 'b'\n"
       "foo(a b)\n"
       "      ^"},
      {"a = b", "{}", ErrorKind::kSyntax,
       "syntax error at column 3: unknown character '=' (did you mean '=='?)\n"
       "a = b\n"
       "  ^"},
      {"foo.", "{}", ErrorKind::kSyntax,
       "syntax error at column 5: expected an identifier, '*', '[' or '{' after '.', found the end "
       "of the query\n"
       "foo.\n"
       "    ^"},
      {"\"foo\"(a)", "{}", ErrorKind::kSyntax,
       "syntax error at column 1: a function name cannot be a quoted identifier\n"
       "\"foo\"(a)\n"
       "^"},
      {"`[1,`", "{}", ErrorKind::kSyntax,
       "syntax error at column 1: invalid JSON value in literal\n"
       "`[1,`\n"
       "^"},
      {"a ||", "{}", ErrorKind::kSyntax,
       "syntax error at column 5: unexpected end of the query\n"
       "a ||\n"
       "    ^"},
      {"", "{}", ErrorKind::kSyntax, "syntax error at column 1: the query is empty"},
      {"abs(`1`, `2`)", "{}", ErrorKind::kInvalidArity,
       "invalid arity at column 1: abs() takes 1 argument, got 2\n"
       "abs(`1`, `2`)\n"
       "^"},
      {"a | not_null()", "{}", ErrorKind::kInvalidArity,
       "invalid arity at column 5: not_null() takes at least 1 argument, got 0\n"
       "a | not_null()\n"
       "    ^"},
      {"nope(@)", "{}", ErrorKind::kUnknownFunction,
       "unknown function at column 1: nope() is not a known function\n"
       "nope(@)\n"
       "^"},
      {"foo[::0]", "{}", ErrorKind::kInvalidValue,
       "invalid value at column 4: a slice step cannot be 0\n"
       "foo[::0]\n"
       "   ^"},
      {"abs(str)", R"({"str": "Str"})", ErrorKind::kInvalidType,
       "invalid type at column 5: abs() expects argument 1 to be a number, got a string\n"
       "abs(str)\n"
       "    ^"},
      {"max(n)", R"({"n": [1, 2, "a"]})", ErrorKind::kInvalidType,
       "invalid type at column 5: max() expects argument 1 to be an array of numbers or an array "
       "of strings, got an array with a string at index 2\n"
       "max(n)\n"
       "    ^"},
      {"sort_by(p, &age)", R"({"p": [{"age": 1}, {"age": "2"}]})", ErrorKind::kInvalidType,
       "invalid type at column 12: sort_by() expects the expression to give values of one type, "
       "got a number for the element at index 0 and a string for the element at index 1\n"
       "sort_by(p, &age)\n"
       "           ^"},
      {"min_by(p, &age)", R"({"p": [{"age": 1}, {}]})", ErrorKind::kInvalidType,
       "invalid type at column 11: min_by() expects the expression to give a number or a string "
       "for every element, got null for the element at index 1\n"
       "min_by(p, &age)\n"
       "          ^"},
      {"length(&a)", "{}", ErrorKind::kInvalidType,
       "invalid type at column 8: length() expects argument 1 to be a string, an array or an "
       "object, got an expression (&...)\n"
       "length(&a)\n"
       "       ^"},
      {"&a", "{}", ErrorKind::kInvalidType,
       "invalid type at column 1: an expression reference (&...) can only be a function "
       "argument\n"
       "&a\n"
       "^"},
      // Several lines: the line of the error is shown, with its number.
      {"foo |\n  bar[", "{}", ErrorKind::kSyntax,
       "syntax error at line 2, column 7: expected an index, a slice or '*' after '[', found the "
       "end of the query\n"
       "  bar[\n"
       "      ^"},
      // Columns count characters, not bytes; tabs stay tabs so the caret lines up.
      {"'\xE2\x98\x83'\t| x ^", "{}", ErrorKind::kSyntax,
       "syntax error at column 9: unknown character '^'\n"
       "'\xE2\x98\x83'\t| x ^\n"
       "   \t    ^"},
      // Control characters are not echoed to the terminal.
      {"'\x1B[2J' ^", "{}", ErrorKind::kSyntax,
       "syntax error at column 8: unknown character '^'\n"
       "' [2J' ^\n"
       "       ^"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.query);
    error::Error e = ErrorOf(c.query, J(c.data));
    // Stops here when there is no error, since the payload read below belongs to one.
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Message(), c.message);
    auto payload = e.Payload<QueryError>();
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->kind(), c.kind);
  }
}

// The bad character follows 100 copies of "a.", so it has offset 200 and column 201. The excerpt
// keeps 60 bytes before it, the character itself and 39 after it (19 copies of ".b" and a dot),
// which makes 100. The caret needs 63 spaces: 60 for the text and 3 for the leading dots. The
// parser, too, has a complaint at this place, as nothing valid follows the dot, but the lexer's
// error came first and is the one kept.
TEST(JmespathErrorTest, LongQueriesShowAWindowAroundTheError) {
  const std::string query = Repeat("a.", 100) + "^" + Repeat(".b", 100);
  error::Error e = ErrorOf(query);
  ASSERT_TRUE(e);
  const std::string shown = "..." + Repeat("a.", 30) + "^" + Repeat(".b", 19) + ".";
  EXPECT_EQ(e.Message(), "syntax error at column 201: unknown character '^'\n" + shown + "...\n" +
                             std::string(63, ' ') + "^");
  auto payload = e.Payload<QueryError>();
  ASSERT_NE(payload, nullptr);
  // The payload counts bytes from 0, while the message counts columns from 1.
  EXPECT_EQ(payload->offset(), 200u);
  EXPECT_EQ(payload->detail(), "unknown character '^'");
}

TEST(JmespathErrorTest, KindNamesAreThoseOfTheComplianceSuite) {
  EXPECT_EQ(ErrorKindName(ErrorKind::kSyntax), "syntax");
  // The name has a hyphen where the message text of the same kind has a space ("invalid arity at
  // column 1").
  EXPECT_EQ(ErrorKindName(ErrorKind::kInvalidArity), "invalid-arity");
  EXPECT_EQ(ErrorKindName(ErrorKind::kInvalidType), "invalid-type");
  EXPECT_EQ(ErrorKindName(ErrorKind::kInvalidValue), "invalid-value");
  EXPECT_EQ(ErrorKindName(ErrorKind::kUnknownFunction), "unknown-function");
}

TEST(JmespathCompileTest, MalformedQueriesFailBeforeAnySearch) {
  // One query for each fault that needs no data: a syntax error, an unknown function behind a
  // path, a wrong number of arguments and a slice step of 0.
  for (const char* query : {"foo[", "a.b.nope(@)", "abs()", "[::0]"}) {
    SCOPED_TRACE(query);
    EXPECT_FALSE(Compile(query).ok());
  }
  // Type errors depend on the data: the query compiles, and fails only on a string.
  auto compiled = Compile("abs(a)");
  ASSERT_TRUE(compiled.ok());
  EXPECT_TRUE(compiled.value.Search(J(R"({"a": -2})")).ok());
  EXPECT_FALSE(compiled.value.Search(J(R"({"a": "x"})")).ok());
}

TEST(JmespathCompileTest, OneExpressionSearchesManyDocumentsAndCopies) {
  auto compiled = Compile("people[?age > `20`].name | sort(@)");
  ASSERT_TRUE(compiled.ok());
  // Both the copy and the expression it was made from are searched below, so neither may be used
  // up by copying or by a search.
  const Expression copy = compiled.value;
  EXPECT_EQ(copy.query(), "people[?age > `20`].name | sort(@)");
  // The filter keeps ages 30 and 40 and drops 10, which leaves "b" and "a"; the pipe then hands
  // the whole list to sort, which gives "a", "b".
  auto first = copy.Search(J(R"({"people": [{"age": 30, "name": "b"}, {"age": 40, "name": "a"},
                                            {"age": 10, "name": "c"}]})"));
  auto second = compiled.value.Search(J(R"({"people": [{"age": 21, "name": "x"}]})"));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value, J(R"(["a", "b"])"));
  EXPECT_EQ(second.value, J(R"(["x"])"));
}

TEST(JmespathCompileDeathTest, SearchingAnEmptyExpressionIsAProgrammingFault) {
  const Expression empty;
  // EXPECT_DEATH runs the statement in a child process and matches the pattern against what it
  // writes to stderr, so the abort does not end the test run.
  EXPECT_DEATH((void)empty.Search(Json::object()), "never compiled");
}

// Shapes of nesting, each n levels deep.
struct Shape {
  const char* name;
  // A plain function pointer, which is enough because the lambdas in the table capture nothing.
  std::string (*make)(size_t n);
  bool evaluates = true;  // false: the query compiles but its search is an error
};

// For n = 2, "projections" gives a[*].a[*].a and "hashes" gives {a: {a: a}}. The expression
// references are written "& " with a blank, because "&&" without one would be read as the token
// for "and". Some shapes nest through the parser's recursion (parentheses, lists) and others
// through the tree that its loop builds on the left (flattens, comparisons), so the table covers
// both checks of the bound.
const Shape kShapes[] = {
    {"parentheses", [](size_t n) { return Repeat("(", n) + "a" + Repeat(")", n); }},
    {"not", [](size_t n) { return Repeat("!", n) + "a"; }},
    {"lists", [](size_t n) { return Repeat("[", n) + "a" + Repeat("]", n); }},
    {"hashes", [](size_t n) { return Repeat("{a: ", n) + "a" + Repeat("}", n); }},
    {"functions", [](size_t n) { return Repeat("not_null(", n) + "a" + Repeat(")", n); }},
    {"projections", [](size_t n) { return Cat("a", Repeat("[*].a", n)); }},
    {"filters", [](size_t n) { return Cat("a", Repeat("[?a]", n)); }},
    {"flattens", [](size_t n) { return Cat("a", Repeat("[]", n)); }},
    {"comparisons", [](size_t n) { return Cat("a", Repeat(" == a", n)); }},
    {"exprefs", [](size_t n) { return Cat("map(", Repeat("& ", n)) + "a, @)"; }, false},
};

TEST(JmespathNestingTest, QueriesWithinTheBoundCompileAndRun) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    // 100 leaves room for shapes that cost more than one level a step: each "[]" adds a flatten
    // node and a projection around it, so 100 of them take about 200 of the 256 levels.
    auto compiled = Compile(shape.make(100));
    ASSERT_TRUE(compiled.ok()) << compiled.error.Message();
    EXPECT_EQ(compiled.value.Search(J(R"({"a": [1]})")).ok(), shape.evaluates);
  }
}

TEST(JmespathNestingTest, DeeperQueriesAreASyntaxErrorNotACrash) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    // Far past the bound, so that recursion without a limit would be likely to exhaust the stack.
    // The shapes must all end in the same detail text, whether the parser's depth or the tree's
    // height stopped them.
    auto compiled = Compile(shape.make(200000));
    ASSERT_FALSE(compiled.ok());
    auto payload = compiled.error.Payload<QueryError>();
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->kind(), ErrorKind::kSyntax);
    EXPECT_EQ(payload->detail(), "the query is nested too deeply (at most 256 levels)");
  }
}

TEST(JmespathNestingTest, TheBoundIsKMaxNestingLevels) {
  // The outermost expression uses one level of the parser's count, so with 256 parentheses the
  // count reaches 257, the last value allowed; one more makes 258 and fails.
  EXPECT_TRUE(Compile(Repeat("(", kMaxNesting) + "a" + Repeat(")", kMaxNesting)).ok());
  EXPECT_FALSE(Compile(Repeat("(", kMaxNesting + 1) + "a" + Repeat(")", kMaxNesting + 1)).ok());
  EXPECT_TRUE(Compile(Repeat("!", kMaxNesting) + "a").ok());
  EXPECT_FALSE(Compile(Repeat("!", kMaxNesting + 1) + "a").ok());
}

// {"a": {"a": ... {"a": leaf}}}, depth levels, built without recursion.
Json NestedObjects(size_t depth, Json leaf) {
  // Built from the inside out: depth 2 with leaf 7 gives {"a": 7} and then {"a": {"a": 7}}. Each
  // step moves the value, as a copy would walk through all the levels made so far.
  Json value = std::move(leaf);
  for (size_t i = 0; i < depth; ++i) {
    Json outer = Json::object();
    outer["a"] = std::move(value);
    value = std::move(outer);
  }
  return value;
}

// [[...[leaf]...]], depth levels.
Json NestedArrays(size_t depth, Json leaf) {
  Json value = std::move(leaf);
  for (size_t i = 0; i < depth; ++i) {
    // An explicit array with push_back leaves no doubt that each step adds exactly one level; a
    // braced list can be taken by the JSON library in more than one way.
    Json outer = Json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

// The number of levels above the first value that is not a one-element array or a one-member
// object, and that value.
std::pair<size_t, Json> Unwrap(const Json& value) {
  // Walks with a pointer and copies only the value it stops at, so the depth of the document costs
  // neither stack nor copies.
  const Json* v = &value;
  size_t depth = 0;
  // size() is 1 for a number or a string too, so is_structured is what ends the walk at a scalar.
  // An empty container or one with two elements ends it by its size.
  while (v->size() == 1 && v->is_structured()) {
    v = v->is_array() ? &(*v)[0] : &v->begin().value();
    ++depth;
  }
  return {depth, *v};
}

TEST(JmespathNestingTest, LongFlatQueriesAreNotNesting) {
  // The path has 50000 fields for a document of 50000 levels, so it ends exactly at the leaf. That
  // is far more parts than the nesting bound allows levels, so it compiles only because the parser
  // keeps such chains flat.
  constexpr size_t kParts = 50000;
  const Json data = NestedObjects(kParts, Json("leaf"));
  auto path = Search(Cat("a", Repeat(".a", kParts - 1)), data);
  ASSERT_TRUE(path.ok()) << path.error.Message();
  EXPECT_EQ(path.value, Json("leaf"));
  auto pipes = Search(Cat("a", Repeat(" | a", kParts - 1)), data);
  ASSERT_TRUE(pipes.ok());
  EXPECT_EQ(pipes.value, Json("leaf"));
  // "x" is missing from the data and counts as false, so each operand is passed over until the
  // literal at the end. Below, "a" is a non-empty object and counts as true, so "&&" too has to go
  // on to its last operand.
  auto ors = Search(Repeat("x || ", kParts) + "`1`", data);
  ASSERT_TRUE(ors.ok());
  EXPECT_EQ(ors.value, Json(1.0));
  auto ands = Search(Repeat("a && ", kParts) + "`2`", data);
  ASSERT_TRUE(ands.ok());
  EXPECT_EQ(ands.value, Json(2.0));
}

// Runs fn on a thread of its own whose stack is stack_bytes, and waits for it.
template <class Fn>
void OnStackOf(size_t stack_bytes, Fn fn) {
  // An ASSERT that fails here leaves only this function, not the test that called it, so the
  // caller has to check for itself that fn has run.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
  pthread_t thread;
  void* (*body)(void*) = [](void* arg) -> void* {
    (*static_cast<Fn*>(arg))();
    return nullptr;
  };
  // The thread gets a pointer to fn, which lives in this call's frame, so the join below must come
  // before the return.
  const int made = pthread_create(&thread, &attr, body, &fn);
  // The attributes are no longer needed once the thread is made. Destroying them before the check
  // releases them when the creation fails as well.
  pthread_attr_destroy(&attr);
  ASSERT_EQ(made, 0);
  pthread_join(thread, nullptr);
}

TEST(JmespathDeepDataTest, DeeplyNestedDocumentsNeverReachTheStack) {
  // Each search runs on a stack of kStackBytes, so that a walk of the data that recursed would
  // overflow it within kDepth levels in any build, whatever the stack limit of the process: a call
  // that recurses takes at least 16 bytes of stack a level (its return address, and the stack kept
  // aligned to 16 bytes), so kDepth levels take at least twice the stack. The searches themselves
  // need a few tens of KiB at most, in the sanitizer build too, whatever the depth of the data.
  constexpr size_t kStackBytes = 128 * 1024;
  // 2 * 131072 / 16 = 16384 levels.
  constexpr size_t kDepth = 2 * kStackBytes / 16;
  const Json arrays = NestedArrays(kDepth, Json("leaf"));
  const Json objects = NestedObjects(kDepth, Json(7));

  struct Case {
    const char* query;
    const Json* data;
    size_t depth;  // of the result
    Json leaf;
  };
  // The depths follow from what each query adds or removes: "[0][0][0]" takes off three levels,
  // "[]" merges one, and "{b: a}" takes one off and puts one on. The text of the arrays has two
  // brackets a level and the 6 characters of "leaf" with its quotes. The text of the objects has 6
  // characters a level, {"a":}, and the digit 7. "[0] != @" compares values that first differ at
  // the innermost level, so the comparison has to go all the way down.
  const Case cases[] = {
      {"@", &arrays, kDepth, Json("leaf")},
      {"[0][0][0]", &arrays, kDepth - 3, Json("leaf")},
      {"[@][0]", &arrays, kDepth, Json("leaf")},
      {"to_array(@)", &arrays, kDepth, Json("leaf")},
      {"[]", &arrays, kDepth - 1, Json("leaf")},
      {"[*]", &arrays, kDepth, Json("leaf")},
      {"reverse(@)", &arrays, kDepth, Json("leaf")},
      {"@ == @", &arrays, 0, Json(true)},
      {"contains(@, [0])", &arrays, 0, Json(true)},
      {"[0] != @", &arrays, 0, Json(true)},
      {"length(to_string(@))", &arrays, 0, Json(2.0 * kDepth + 6)},
      {"a.a", &objects, kDepth - 2, Json(7)},
      {"values(@)", &objects, kDepth, Json(7)},
      {"merge(@, `{}`)", &objects, kDepth, Json(7)},
      {"*", &objects, kDepth, Json(7)},
      {"{b: a}", &objects, kDepth, Json(7)},
      {"length(to_string(@))", &objects, 0, Json(6.0 * kDepth + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Stays empty when the thread could not be started, which is told apart from a search that
    // failed.
    std::optional<error::Outcome<Json>> r;
    OnStackOf(kStackBytes, [&] { r = Search(c.query, *c.data); });
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->ok()) << r->error.Message();
    auto [depth, leaf] = Unwrap(r->value);
    EXPECT_EQ(depth, c.depth);
    EXPECT_EQ(leaf, c.leaf);
  }
}

// Both data and want are JSON text.
struct ValueCase {
  const char* query;
  const char* data;
  const char* want;
};

void ExpectResults(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = Search(c.query, J(c.data));
    // A search that fails ends the whole table here, while a wrong value below is reported and the
    // next case still runs.
    ASSERT_TRUE(r.ok()) << r.error.Message();
    EXPECT_EQ(r.value, J(c.want)) << r.value.dump();
  }
}

TEST(JmespathNumbersTest, IntegersAndDoublesInTheDataAreOneKindOfNumber) {
  Json data = Json::object();
  data["i"] = 2;
  data["d"] = 2.0;
  // The largest uint64_t, which does not fit in int64_t. Converted to unsigned, the -1 below would
  // have the same bits, so "n == u" must be false for the comparison to respect the sign.
  data["u"] = uint64_t{18446744073709551615u};
  data["n"] = -1;
  data["mixed"] = Json::array({3, 1.5, uint64_t{2}});
  struct Case {
    const char* query;
    Json want;
  };
  const Case cases[] = {
      {"i == d", true},    {"[i] == [d]", true}, {"{a: i} == {a: d}", true},
      {"u == u", true},    {"n == u", false},    {"i == `true`", false},
      {"i < `2.5`", true}, {"d >= i", true},     {"sort(mixed)", Json::array({1.5, 2, 3})},
      {"max(mixed)", 3},   {"sum(mixed)", 6.5},  {"contains(mixed, `2`)", true},
      {"abs(n)", 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = Search(c.query, data);
    ASSERT_TRUE(r.ok()) << r.error.Message();
    // The JSON library compares numbers by value across its integer and double types, so this does
    // not tell 2 from 2.0; the next test looks at the type itself.
    EXPECT_EQ(r.value, c.want);
  }
}

TEST(JmespathNumbersTest, NumbersTheEvaluatorMakesAreDoubles) {
  for (const char* query : {"`1`", "`[1]`[0]", "length(@)", "abs(`-3`)", "sum(`[1, 2]`)",
                            "to_number('4')", "floor(`1.5`)"}) {
    SCOPED_TRACE(query);
    auto r = Search(query, J(R"({"a": 1})"));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value.is_number_float()) << r.value.dump();
  }
  // Numbers of the data are handed on as they are.
  auto passed = Search("a", J(R"({"a": 12345678901234567})"));
  ASSERT_TRUE(passed.ok());
  EXPECT_TRUE(passed.value.is_number_integer());
  // The number is odd and above 2^53, so a double cannot hold it exactly; a detour through one
  // would change it.
  EXPECT_EQ(passed.value.get<int64_t>(), 12345678901234567);
}

TEST(JmespathFunctionsTest, CasesTheSuiteLeavesOut) {
  // The string 'aé☃' has 3 code points in 6 bytes of UTF-8, so its length is 3 and reversing it
  // must not split a character. By code point é sorts after z. In merge the later object wins, so
  // y is 3. not_null stops at false, which is a value and not null.
  ExpectResults({
      // to_string writes members in key order with the system's JSON rules.
      {"to_string(`{\"b\": \"<&>\", \"a\": 1.5}`)", "{}",
       R"("{\"a\":1.5,\"b\":\"\\u003c\\u0026\\u003e\"}")"},
      {"to_string(`1e21`)", "{}", R"("1e+21")"},
      {"to_string(`0.0000001`)", "{}", R"("1e-7")"},
      {"to_string(`100000000000000000000`)", "{}", R"("100000000000000000000")"},
      // to_number takes JSON numbers only.
      {"[to_number('-0.5e-3'), to_number('01'), to_number(' 1'), to_number('1.'), "
       "to_number('1e400'), to_number('0x10'), to_number('')]",
       "{}", "[-0.0005, null, null, null, null, null, null]"},
      // Strings are sequences of code points.
      {"reverse('a\u00e9\u2603')", "{}", "\"\u2603\u00e9a\""},
      {"length('a\u00e9\u2603')", "{}", "3"},
      {"sort(`[\"b\", \"\u00e9\", \"a\", \"z\"]`)", "{}", "[\"a\", \"b\", \"z\", \"\u00e9\"]"},
      {"contains('abc', `1`)", "{}", "false"},
      {"join('', `[]`)", "{}", R"("")"},
      {"max_by(p, &n)", R"({"p": [{"n": "b"}, {"n": "c"}, {"n": "a"}]})", R"({"n": "c"})"},
      {"min_by(p, &n)", R"({"p": [{"n": "b"}, {"n": "c"}, {"n": "a"}]})", R"({"n": "a"})"},
      {"sort_by(p, &n)[].n", R"({"p": [{"n": 2}, {"n": 1.5}, {"n": 3}]})", "[1.5, 2, 3]"},
      {"merge(a, b, `{\"z\": 1}`)", R"({"a": {"x": 1, "y": 2}, "b": {"y": 3}})",
       R"({"x": 1, "y": 3, "z": 1})"},
      {"map(&[a, b], @)", R"([{"a": 1}, {"b": 2}])", "[[1, null], [null, 2]]"},
      {"not_null(a, b, c)", R"({"b": false})", "false"},
      {"type(@)", "null", R"("null")"},
      {"to_array(@)", "[1]", "[1]"},
      {"values({x: a})", R"({"a": [1]})", "[[1]]"},
  });
}

TEST(JmespathFunctionsTest, ErrorsInsideProjectionsAndExpressionsReachTheCaller) {
  // "name" is a string, so abs() fails in each query. The four places are a projection, map, the
  // key of sort_by and a filter condition; none may turn the failure into null or drop the
  // element.
  for (const char* query : {"people[*].abs(name)", "map(&abs(name), people)",
                            "sort_by(people, &to_number(abs(name)))", "people[?abs(name)]"}) {
    SCOPED_TRACE(query);
    error::Error e = ErrorOf(query, J(R"({"people": [{"name": "a"}]})"));
    ASSERT_TRUE(e);
    auto payload = e.Payload<QueryError>();
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->kind(), ErrorKind::kInvalidType);
  }
}

TEST(JmespathSemanticsTest, SlicesIndexesAndProjections) {
  // "[5:1:-2]" takes 5 and 3 and stops before 1. In "a[1:].b" the element without b gives null and
  // is left out. The parentheses in "(a[*].b)[0]" end the projection, so the index picks from the
  // list, while in "a[*].b[0]" it applies to each element's b. "a || b" with two empty operands
  // gives the second, and "a && b" gives the first when that one is empty.
  ExpectResults({
      {"[5:1:-2]", "[0, 1, 2, 3, 4, 5, 6]", "[5, 3]"},
      {"[::-1]", "[0, 1, 2]", "[2, 1, 0]"},
      {"[-99999999999999999999:99999999999999999999]", "[0, 1]", "[0, 1]"},
      {"[99999999999999999999]", "[0, 1]", "null"},
      {"[-2]", "[0, 1]", "0"},
      {"[::-1]", R"("abc")", "null"},
      {"a[1:].b", R"({"a": [{"b": 1}, {"b": 2}, {"c": 3}, {"b": 4}]})", "[2, 4]"},
      {"(a[*].b)[0]", R"({"a": [{"b": 1}, {"b": 2}]})", "1"},
      {"a[*].b[0]", R"({"a": [{"b": [1]}, {"b": [2]}]})", "[1, 2]"},
      {"*.b", R"({"x": {"b": 1}, "y": {"c": 2}})", "[1]"},
      {"[*]", R"({"x": 1})", "null"},
      {"a[?b > `1`] | [0].b", R"({"a": [{"b": 1}, {"b": 2}, {"b": 3}]})", "2"},
      {"{x: a, y: nope}", R"({"a": 1})", R"({"x": 1, "y": null})"},
      {"[a, b]", "null", "null"},
      {"!a", R"({"a": 0})", "false"},
      {"a || b", R"({"a": [], "b": {}})", "{}"},
      {"a && b", R"({"a": "", "b": 1})", R"("")"},
      {"a < b", R"({"a": "1", "b": "2"})", "null"},
      {"@.\"with space\"", R"({"with space": 1})", "1"},
  });
}

}  // namespace
}  // namespace platform::jmespath
