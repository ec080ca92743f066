// Rows list only the columns that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "platform/cli/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::cli {
namespace {

using Strings = std::vector<std::string>;

// The flags of the plug-in's group and update commands, bound to one record.
struct Bound {
  std::string output;
  std::string query;
  bool quiet = false;
  int64_t blocks = 0;
  Strings types;
  // Each flag in the set writes through a pointer to one of the fields above, so a Bound must be
  // used where it was built: the flags of a copy would still write into the first record's fields.
  FlagSet set;

  // Defining a flag stores its default in the bound field at once, so output already reads "table"
  // before Parse runs. Only jmes-query and quiet get a shorthand, which is why the error rows for
  // the other flags name them as "--NAME" alone.
  Bound() {
    set.StringVar(&output, "output", "", "table", "Output format.");
    set.StringVar(&query, "jmes-query", "j", "", "A query.");
    set.BoolVar(&quiet, "quiet", "q", false, "Quiet.");
    set.Int64Var(&blocks, "blocks", "", 0, "Blocks.");
    set.StringSliceVar(&types, "types", "", {}, "Types.");
  }
};

// Parses each row into a new Bound and compares the bound fields and the positional words. A fresh
// record per row matters because list values add up over repeated flags and would otherwise leak
// into the next row.
TEST(FlagSetTest, ParsesValuesOfEveryKind) {
  struct Row {
    Strings args;
    // The column defaults equal the flag defaults, so a row needs to spell out a column only when
    // it differs or when a later column follows it.
    std::string output = "table";
    std::string query;
    bool quiet = false;
    int64_t blocks = 0;
    Strings types;
    Strings positional;
  };
  // In "-qj a.b" the boolean q takes no value, so j is the last letter and takes the next word.
  // "017" is octal, 1 * 8 + 7 = 15. A value flag takes the next word even if it looks like a flag,
  // so "--output --quiet" stores the text "--quiet" and leaves quiet false. "a,,b," splits into
  // four values, the last one empty, while an empty text adds none. After "--" even "--output" is
  // positional, and the "--" itself is dropped.
  const std::vector<Row> rows = {
      {{}, "table", "", false, 0, {}, {}},
      {{"--output", "json"}, "json"},
      {{"--output=yaml"}, "yaml"},
      {{"--output="}, ""},
      {{"-j", "current.throughput"}, "table", "current.throughput"},
      {{"-jtypes"}, "table", "types"},
      {{"-j=types"}, "table", "types"},
      {{"-qj", "a.b"}, "table", "a.b", true},
      {{"-q"}, "table", "", true},
      {{"--quiet"}, "table", "", true},
      {{"-q", "--quiet=false"}, "table", "", false},
      {{"-q=0"}, "table", "", false},
      {{"--blocks", "15"}, "table", "", false, 15},
      {{"--blocks", "0x1F"}, "table", "", false, 31},
      {{"--blocks=0b101"}, "table", "", false, 5},
      {{"--blocks", "0o17"}, "table", "", false, 15},
      {{"--blocks", "017"}, "table", "", false, 15},
      {{"--blocks", "-12"}, "table", "", false, -12},
      {{"--blocks", "+7"}, "table", "", false, 7},
      {{"--blocks", "0"}, "table", "", false, 0},
      {{"--blocks", "9223372036854775807"}, "table", "", false, INT64_MAX},
      {{"--blocks", "-9223372036854775808"}, "table", "", false, INT64_MIN},
      {{"--types", "management,data"}, "table", "", false, 0, {"management", "data"}},
      {{"--types", "management", "--types", "data"}, "table", "", false, 0, {"management", "data"}},
      {{"--types", ""}, "table", "", false, 0, {}},
      {{"--types=", "--types", "a"}, "table", "", false, 0, {"a"}},
      {{"--types", "\"a,b\",c"}, "table", "", false, 0, {"a,b", "c"}},
      {{"--types", "\"say \"\"hi\"\"\""}, "table", "", false, 0, {"say \"hi\""}},
      {{"--types", "a,,b,"}, "table", "", false, 0, {"a", "", "b", ""}},
      {{"--types", " a"}, "table", "", false, 0, {" a"}},
      {{"capacity", "-q", "extra"}, "table", "", true, 0, {}, {"capacity", "extra"}},
      {{"a", "--", "--output", "json"}, "table", "", false, 0, {}, {"a", "--output", "json"}},
      {{"-", "x"}, "table", "", false, 0, {}, {"-", "x"}},
      {{"--output", "--quiet"}, "--quiet"},
  };
  for (const Row& row : rows) {
    std::string joined;
    // Brackets keep word boundaries and empty words visible in a failure: {"--types", ""} shows as
    // [--types][].
    for (const auto& a : row.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    Bound b;
    // The Parse after << runs only when the assertion fails, to print the error text; on success
    // the set has been parsed exactly once.
    ASSERT_FALSE(b.set.Parse(row.args)) << b.set.Parse(row.args).Message();
    // All fields are compared in each row, so a flag that writes into another flag's field is
    // caught too.
    EXPECT_EQ(b.output, row.output);
    EXPECT_EQ(b.query, row.query);
    EXPECT_EQ(b.quiet, row.quiet);
    EXPECT_EQ(b.blocks, row.blocks);
    EXPECT_EQ(b.types, row.types);
    EXPECT_EQ(b.set.Args(), row.positional);
  }
}

// Pins the exact error texts, since callers match them.
TEST(FlagSetTest, ReportsParseErrorsInFixedForms) {
  struct Row {
    Strings args;
    std::string message;
  };
  // Shorthand errors quote the whole group, so "-qx" is reported in full although q itself is
  // known. "08" fails because the leading 0 selects octal, which has no digit 8. The two range
  // rows lie one above INT64_MAX and one below INT64_MIN. Columns count from 1: in a"b the quote
  // is at 2, and in "ab the closing quote is missed at 4, just past the three characters. The
  // rejected value is itself escaped inside the message.
  const std::vector<Row> rows = {
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"--bogus=1"}, "unknown flag: --bogus"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-xq"}, "unknown shorthand flag: 'x' in -xq"},
      {{"-qx"}, "unknown shorthand flag: 'x' in -qx"},
      {{"-j"}, "flag needs an argument: 'j' in -j"},
      {{"-qj"}, "flag needs an argument: 'j' in -qj"},
      {{"--output"}, "flag needs an argument: --output"},
      {{"--jmes-query"}, "flag needs an argument: --jmes-query"},
      {{"--blocks", "abc"},
       "invalid argument \"abc\" for \"--blocks\" flag: parsing \"abc\": invalid syntax"},
      {{"--blocks", "1.5"},
       "invalid argument \"1.5\" for \"--blocks\" flag: parsing \"1.5\": invalid syntax"},
      {{"--blocks", ""},
       "invalid argument \"\" for \"--blocks\" flag: parsing \"\": invalid syntax"},
      {{"--blocks", "0x"},
       "invalid argument \"0x\" for \"--blocks\" flag: parsing \"0x\": invalid syntax"},
      {{"--blocks", "08"},
       "invalid argument \"08\" for \"--blocks\" flag: parsing \"08\": invalid syntax"},
      {{"--blocks", "0b102"},
       "invalid argument \"0b102\" for \"--blocks\" flag: parsing \"0b102\": invalid syntax"},
      {{"--blocks", "9223372036854775808"},
       "invalid argument \"9223372036854775808\" for \"--blocks\" flag: parsing "
       "\"9223372036854775808\": value out of range"},
      {{"--blocks", "-0x8000000000000001"},
       "invalid argument \"-0x8000000000000001\" for \"--blocks\" flag: parsing "
       "\"-0x8000000000000001\": value out of range"},
      {{"--quiet=maybe"},
       "invalid argument \"maybe\" for \"-q, --quiet\" flag: parsing \"maybe\": invalid syntax"},
      {{"--types", "a\"b"},
       "invalid argument \"a\\\"b\" for \"--types\" flag: parse error at column 2: bare \" in "
       "non-quoted field"},
      {{"--types", "\"ab"},
       "invalid argument \"\\\"ab\" for \"--types\" flag: parse error at column 4: extraneous "
       "or missing \" in quoted field"},
      {{"--types", "\"a\"b"},
       "invalid argument \"\\\"a\\\"b\" for \"--types\" flag: parse error at column 4: "
       "extraneous or missing \" in quoted field"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    Bound b;
    error::Error e = b.set.Parse(row.args);
    // Ends the whole test at the first row that parses without error, so the text is compared only
    // when there is an error to read.
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Message(), row.message);
  }
}

// Null targets make the set own the storage, so the values can be read back only through the typed
// getters.
TEST(FlagSetTest, TracksWhatWasSetAndReadsTypedValues) {
  FlagSet set;
  set.BoolVar(nullptr, "quiet", "q", false, "");
  set.StringVar(nullptr, "output", "", "table", "");
  set.Int64Var(nullptr, "blocks", "", 0, "");
  // The default is not empty here, which shows that the first typed value replaces it: the result
  // below is {"data"}, not {"management", "data"}.
  set.StringSliceVar(nullptr, "types", "", {"management"}, "");
  // The words come in the order types, blocks, quiet, which differs from name order, so the Visit
  // check below proves sorting.
  ASSERT_FALSE(set.Parse({"--types", "data", "--blocks", "3", "-q"}));

  std::vector<std::string> visited;
  set.Visit([&](const Flag& f) { visited.push_back(f.name); });
  // output is missing because it was not typed; having a default does not count as being set.
  EXPECT_EQ(visited, (Strings{"blocks", "quiet", "types"}));

  EXPECT_TRUE(set.GetBool("quiet").value);
  EXPECT_EQ(set.GetString("output").value, "table");
  EXPECT_EQ(set.GetInt64("blocks").value, 3);
  EXPECT_EQ(set.GetStringSlice("types").value, Strings{"data"});

  struct Row {
    error::Error error;
    std::string message;
  };
  // The getters and markers run while this table is built, and the loop only inspects the stored
  // errors. The type words are those of Value::Type, such as "int64" and "stringSlice", not the
  // shorter ones printed in usage lines.
  const std::vector<Row> rows = {
      {set.GetBool("missing").error, "flag accessed but not defined: missing"},
      {set.GetBool("output").error, "trying to get bool value of flag of type string"},
      {set.GetString("quiet").error, "trying to get string value of flag of type bool"},
      {set.GetInt64("types").error, "trying to get int64 value of flag of type stringSlice"},
      {set.GetStringSlice("blocks").error, "trying to get stringSlice value of flag of type int64"},
      {set.MarkRequired("nothing"), "no such flag -nothing"},
      {set.MarkHidden("nothing"), "no such flag -nothing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    ASSERT_TRUE(row.error);
    EXPECT_EQ(row.error.Message(), row.message);
  }
}

// Compares whole usage texts, so spacing, order and line breaks are all fixed.
TEST(FlagSetTest, UsageLinesAlignHelpAndShowDefaults) {
  FlagSet set;
  set.StringVar(nullptr, "output", "", "table",
                "Choose an output format - can be 'json', 'yaml', or 'table'.");
  set.StringVar(nullptr, "jmes-query", "j", "", "Provide a JMESPath query to customize output.");
  set.BoolVar(nullptr, "quiet", "q", false, "Suppresses verbose messages.");
  // The widest left part, "  -j, --jmes-query string", has 25 characters; three spaces follow, so
  // each help text starts after 28. Flags without a shorthand are indented by six spaces to keep
  // the names in line. The empty text and false are zero values and show no default.
  EXPECT_EQ(set.FlagUsages(),
            "  -j, --jmes-query string   Provide a JMESPath query to customize output.\n"
            "      --output string       Choose an output format - can be 'json', 'yaml', or "
            "'table'. (default \"table\")\n"
            "  -q, --quiet               Suppresses verbose messages.\n");

  FlagSet more;
  more.Int64Var(nullptr, "blocks", "", 5, "Blocks.");
  more.Int64Var(nullptr, "zero", "", 0, "Zero.");
  more.StringSliceVar(nullptr, "types", "t", {"management", "a,b"}, "Types.");
  more.StringSliceVar(nullptr, "empty", "", {}, "Two lines\nof help.");
  more.BoolVar(nullptr, "force", "f", true, "Force.");
  more.BoolVar(nullptr, "secret", "", false, "Hidden.");
  ASSERT_FALSE(more.MarkHidden("secret"));
  // Usage lines say "int" and "strings" for these types. The second line of a help text is
  // indented to the help column, here 24 characters: 21 for "      --empty strings" plus three.
  // The list default is written as CSV, so "a,b" keeps its quotes, and the 0 and empty list
  // defaults are left out.
  EXPECT_EQ(more.FlagUsages(),
            "      --blocks int      Blocks. (default 5)\n"
            "      --empty strings   Two lines\n"
            "                        of help.\n"
            "  -f, --force           Force. (default true)\n"
            "  -t, --types strings   Types. (default [management,\"a,b\"])\n"
            "      --zero int        Zero.\n");
  EXPECT_TRUE(more.HasAvailableFlags());
  FlagSet hidden_only;
  hidden_only.BoolVar(nullptr, "secret", "", false, "");
  ASSERT_FALSE(hidden_only.MarkHidden("secret"));
  EXPECT_FALSE(hidden_only.HasAvailableFlags());
  EXPECT_EQ(hidden_only.FlagUsages(), "");
}

// Covers both sides of merging: a name clash keeps the flag already present, and a merged flag
// stays one shared object.
TEST(FlagSetTest, MergingKeepsTheFirstFlagOfAName) {
  FlagSet parent;
  bool quiet = false;
  parent.BoolVar(&quiet, "quiet", "q", false, "parent");
  FlagSet child;
  child.BoolVar(nullptr, "quiet", "", false, "child");
  child.AddFlag(parent.Lookup("quiet"));
  EXPECT_EQ(child.Lookup("quiet")->usage, "child");

  FlagSet merged;
  merged.AddFlag(parent.Lookup("quiet"));
  // Parsing through merged sets the flag object that parent also holds, so both the bound variable
  // and parent's changed mark follow.
  ASSERT_FALSE(merged.Parse({"-q"}));
  EXPECT_TRUE(quiet);
  EXPECT_TRUE(parent.Lookup("quiet")->changed);
}

// Writes each list as a line and reads it back, so the two functions must agree on quoting.
TEST(CsvTest, RoundTripsValues) {
  const std::vector<Strings> rows = {
      {}, {"a"}, {"a", "b"}, {"a,b", "c"}, {"say \"hi\""}, {"", ""}, {" lead"}, {"two\nlines"},
  };
  for (const Strings& values : rows) {
    std::string line = WriteCsvLine(values);
    SCOPED_TRACE(line);
    auto back = ReadCsvLine(line);
    ASSERT_TRUE(back.ok()) << back.error.Message();
    // A single empty value cannot be told from no value at all.
    if (values == Strings{""}) continue;
    EXPECT_EQ(back.value, values);
  }
  // Fixes the written form, which a round trip alone would not: only values that need quotes get
  // them, and the quote inside q" is doubled.
  EXPECT_EQ(WriteCsvLine({"a,b", "c", "q\""}), "\"a,b\",c,\"q\"\"\"");
}

TEST(QuoteTest, EscapesSpecialCharacters) {
  EXPECT_EQ(Quote("plain"), "\"plain\"");
  // Line break and tab have short escapes, while byte 1 is written as \x and two hex digits.
  EXPECT_EQ(Quote("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\x01\"");
  // The bytes of a non-ASCII letter pass through unescaped.
  EXPECT_EQ(Quote("é"), "\"é\"");
}

}  // namespace
}  // namespace platform::cli
