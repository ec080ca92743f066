/*
 * Tests for record validation and the nil checks, built on three small records that nest: options
 * hold a document, which holds two databases. Each record lists its fields in Describe, and the
 * visitor applies the rules and goes down into nested records, so the expected messages show the
 * rules, the path of each key and the order of the lines together.
 */
#include "core/validation.h"

#include <gtest/gtest.h>

namespace core {
namespace {

struct ReplicationDatabase {
  std::optional<std::string> URL;
  void Describe(FieldVisitor& v) const { v.Field("URL", URL, "required"); }
};

struct ReplicationDocument {
  // Used in failure keys only when this record is the one validated. Nested in another record it
  // appears under the field's name, as in 'PutDocumentOptions.Document.Source'.
  static constexpr const char* kTypeName = "ReplicationDocument";
  std::shared_ptr<ReplicationDatabase> Source;
  std::shared_ptr<ReplicationDatabase> Target;
  std::optional<std::vector<ReplicationDatabase>> Others;  // never descended into
  void Describe(FieldVisitor& v) const {
    v.Field("Source", Source, "required");
    v.Field("Target", Target, "required");
    v.Field("Others", Others);
  }
};

struct PutDocumentOptions {
  std::optional<std::string> Db;
  std::optional<std::string> DocID;
  std::shared_ptr<ReplicationDocument> Document;
  std::optional<std::vector<std::string>> Types;
  std::optional<int64_t> Blocks;
  std::optional<bool> Batch;
  void Describe(FieldVisitor& v) const {
    v.Field("Db", Db, "required,ne=");
    v.Field("DocID", DocID, "required,ne=");
    // Has no rule, so it may be absent; it is described so that a document which is present gets
    // its own fields checked.
    v.Field("Document", Document);
    v.Field("Types", Types, "required");
    v.Field("Blocks", Blocks, "required");
    v.Field("Batch", Batch, "required");
  }
};

TEST(ValidateStructTest, AbsentRecord) {
  // The pointer needs its type, because ValidateStruct deduces the record from it.
  const PutDocumentOptions* none = nullptr;
  EXPECT_EQ(ValidateStruct(none, "getDocumentOptions").Message(),
            "getDocumentOptions cannot be nil");
  EXPECT_EQ(ValidateStruct(std::shared_ptr<PutDocumentOptions>(), "x").Message(),
            "x cannot be nil");
}

// Document stays null here and passes, having no rule of its own.
TEST(ValidateStructTest, PresentValuesPass) {
  PutDocumentOptions o;
  o.Db = "db";
  o.DocID = "id";
  o.Types = std::vector<std::string>{};  // empty counts as present
  o.Blocks = 0;
  o.Batch = false;
  EXPECT_FALSE(ValidateStruct(&o, "putDocumentOptions"));
}

TEST(ValidateStructTest, FailureLinesInFieldOrder) {
  PutDocumentOptions o;
  // An empty text is present, so it passes "required" and fails on "ne". Db, left unset, stops at
  // "required" and gives one line, not two.
  o.DocID = "";
  o.Document = std::make_shared<ReplicationDocument>();
  // Target is present but its URL is not, so the failure lies one level deeper than that of
  // Source, which is missing itself. Both lines land between DocID and Types, where Document
  // stands in the field order.
  o.Document->Target = std::make_shared<ReplicationDatabase>();
  o.Document->Others = std::vector<ReplicationDatabase>(2);  // elements not validated
  o.Blocks = 1;
  o.Batch = true;
  EXPECT_EQ(
      ValidateStruct(&o, "putDocumentOptions").Message(),
      "putDocumentOptions failed validation:\n"
      "Key: 'PutDocumentOptions.Db' Error:Field validation for 'Db' failed on the 'required' tag\n"
      "Key: 'PutDocumentOptions.DocID' Error:Field validation for 'DocID' failed on the 'ne' "
      "tag\n"
      "Key: 'PutDocumentOptions.Document.Source' Error:Field validation for 'Source' failed on "
      "the 'required' tag\n"
      "Key: 'PutDocumentOptions.Document.Target.URL' Error:Field validation for 'URL' failed on "
      "the 'required' tag\n"
      "Key: 'PutDocumentOptions.Types' Error:Field validation for 'Types' failed on the "
      "'required' tag");
}

TEST(ValidateStructTest, DeclaredTypeNameAndModelConstructorName) {
  ReplicationDocument d;
  d.Source = std::make_shared<ReplicationDatabase>();
  // With its URL set Source passes in full, leaving the null Target as the single failure.
  d.Source->URL = "http://a";
  EXPECT_EQ(ValidateStruct(&d, "required parameters").Message(),
            "required parameters failed validation:\n"
            "Key: 'ReplicationDocument.Target' Error:Field validation for 'Target' failed on the "
            "'required' tag");
}

// Zero, an empty text and a record with nothing set are values, not absences. The absent cases
// take different routes: the optional is asked for has_value, while the shared pointer and the
// function are compared with nullptr.
TEST(IsNilTest, Table) {
  int zero = 0;
  std::string empty;
  PutDocumentOptions record;
  std::shared_ptr<int> null_ref;
  std::optional<std::map<std::string, std::string>> never_made;
  std::function<void()> no_function;
  EXPECT_FALSE(IsNil(zero));
  EXPECT_FALSE(IsNil(empty));
  EXPECT_FALSE(IsNil(record));
  EXPECT_TRUE(IsNil(null_ref));
  EXPECT_TRUE(IsNil(never_made));
  EXPECT_TRUE(IsNil(no_function));
  EXPECT_TRUE(IsNil(static_cast<int*>(nullptr)));
  EXPECT_FALSE(IsNil(&zero));
}

TEST(ValidateNotNilTest, Message) {
  std::shared_ptr<PutDocumentOptions> none;
  EXPECT_EQ(ValidateNotNil(none, "putDocumentOptions cannot be nil").Message(),
            "putDocumentOptions cannot be nil");
  // The message is used only for an absent object, so a present one gives an empty error whatever
  // the text.
  EXPECT_FALSE(ValidateNotNil(std::make_shared<int>(1), "x"));
}

}  // namespace
}  // namespace core
