// The server and monitoring operations over loopback: the exact request each one sends, the
// decoded result, error answers and answers that do not fit the model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pelorin-client/common/common.h"
#include "pelorin-client/pelorinv1/client_test_fixture.h"
#include "platform/context/context.h"
#include "platform/http/http.h"
#include "platform/io/reader.h"

namespace pelorin_client::pelorinv1 {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace testing_support;

// One row of the request table: the call to make, the request the server must have seen, the
// answer it gives and the result the caller must get. In accept and content_type, nullopt stands
// for a header that is not sent, which differs from one sent with an empty value. Rows are filled
// by position, so a new member placed in the middle shifts the values of every row.
struct OperationCase {
  const char* name;
  // Takes the client as a parameter, so the lambdas in the table need no capture of the fixture.
  std::function<Outcome(PelorinV1&)> call;
  const char* method;
  const char* path;
  // Written without the question mark; empty when the request carries no parameters.
  const char* query;
  std::optional<std::string> accept;
  std::optional<std::string> content_type;
  std::string body;  // after gunzip; empty for none
  CannedResponse answer;
  // The decoded model written back as JSON text. For HEAD it is left empty and the loop passes
  // nullopt in its place.
  std::string result;
};

// Some tests expect a request count of exactly zero, so each test has to start with a server that
// has received nothing yet.
class OperationsTest : public ClientTest {};

// Checks request building and decoding together. The result is compared as text written from the
// decoded model, so a member that gets lost or renamed on the way shows up as a difference.
TEST_F(OperationsTest, RequestsAndResults) {
  // Serves both as the answer and as the expected result of three rows. That works because its
  // members already stand in the order in which the model is written back; reordering them here
  // would break the comparison.
  const std::string capacity =
      R"({"current":{"throughput":{"blocks":1,"query":5,"read":100,"write":50}},"target":{"throughput":{"blocks":2,"query":10,"read":200,"write":100}}})";
  const OperationCase cases[] = {
      {"GetServerInformation",
       [](PelorinV1& c) {
         // The answer has version and vendor ahead of features, while the expected text starts
         // with couchdb and features: the comparison follows the order the model writes, not the
         // order of arrival.
         GetServerInformationOptions o;
         return OfModel(c.GetServerInformation(&o));
       },
       "GET", "/", "", "application/json", std::nullopt, "",
       CannedResponse::Json(
           200,
           R"({"couchdb":"Welcome","version":"3.3.3","vendor":{"name":"v"},"features":["x"],"features_flags":[]})"),
       R"({"couchdb":"Welcome","features":["x"],"vendor":{"name":"v"},"version":"3.3.3","features_flags":[]})"},
      {"GetMembershipInformation",
       [](PelorinV1& c) {
         GetMembershipInformationOptions o;
         return OfModel(c.GetMembershipInformation(&o));
       },
       "GET", "/_membership", "", "application/json", std::nullopt, "",
       CannedResponse::Json(200, R"({"all_nodes":["a","b"],"cluster_nodes":["a"]})"),
       R"({"all_nodes":["a","b"],"cluster_nodes":["a"]})"},
      {"GetUuids with count",
       [](PelorinV1& c) { return OfModel(c.GetUuids(NewGetUuidsOptions()->SetCount(10))); }, "GET",
       "/_uuids", "count=10", "application/json", std::nullopt, "",
       CannedResponse::Json(200, R"({"uuids":["u1","u2"]})"), R"({"uuids":["u1","u2"]})"},
      {"GetUuids without count",
       [](PelorinV1& c) {
         // With no count set, the query must be empty rather than carry a zero or a default. The
         // empty uuids array must also survive as an array and not turn into null.
         GetUuidsOptions o;
         return OfModel(c.GetUuids(&o));
       },
       "GET", "/_uuids", "", "application/json", std::nullopt, "",
       CannedResponse::Json(200, R"({"uuids":[]})"), R"({"uuids":[]})"},
      {"GetCapacityThroughputInformation",
       [](PelorinV1& c) {
         GetCapacityThroughputInformationOptions o;
         return OfModel(c.GetCapacityThroughputInformation(&o));
       },
       "GET", "/_api/v2/user/capacity/throughput", "", "application/json", std::nullopt, "",
       CannedResponse::Json(200, capacity), capacity},
      {"PutCapacityThroughputConfiguration",
       [](PelorinV1& c) {
         // The argument 5 becomes the body {"blocks":5} followed by a newline. The newline belongs
         // to the expected bytes. The options object is a temporary that lives until the end of
         // the full expression, so the raw pointer stays valid during the call.
         return OfModel(c.PutCapacityThroughputConfiguration(
             NewPutCapacityThroughputConfigurationOptions(5).get()));
       },
       "PUT", "/_api/v2/user/capacity/throughput", "", "application/json", "application/json",
       "{\"blocks\":5}\n", CannedResponse::Json(200, capacity), capacity},
      {"PutCapacityThroughputConfiguration with zero blocks",
       [](PelorinV1& c) {
         // Zero is a value like any other here: it must reach the wire as {"blocks":0}, neither
         // dropped as empty nor refused by the required check, which looks for absence.
         return OfModel(c.PutCapacityThroughputConfiguration(
             NewPutCapacityThroughputConfigurationOptions(0).get()));
       },
       "PUT", "/_api/v2/user/capacity/throughput", "", "application/json", "application/json",
       "{\"blocks\":0}\n", CannedResponse::Json(200, capacity), capacity},
      {"HeadUpInformation",
       [](PelorinV1& c) {
         // HEAD has no body to decode, so this row uses OfHead instead of OfModel and expects
         // neither an Accept nor a Content-Type header.
         HeadUpInformationOptions o;
         return OfHead(c.HeadUpInformation(&o));
       },
       "HEAD", "/_up", "", std::nullopt, std::nullopt, "", CannedResponse::Text(200, ""), ""},
      {"GetActiveTasks",
       [](PelorinV1& c) {
         // The result is a list rather than a single model, so the outcome is put together by hand
         // instead of through OfModel.
         GetActiveTasksOptions o;
         auto r = c.GetActiveTasks(&o);
         Outcome out;
         out.error = r.error.Message();
         // Response and result are tested separately because a failed call may lack either of
         // them.
         if (r.response) out.status = r.response->StatusCode;
         if (r.result) {
           std::string text = "[";
           // A semicolon follows each task, the last one included, so two tasks read as
           // [{...};{...};]. In the expected text the second task shows its missing members as
           // null, whereas progress, missing from the first task, is left out altogether.
           for (const auto& t : *r.result) text += JsonText(t) + ";";
           out.result = text + "]";
         }
         return out;
       },
       "GET", "/_active_tasks", "", "application/json", std::nullopt, "",
       CannedResponse::Json(
           200,
           R"([{"database":"a","node":"n","pid":"p","started_on":1,"type":"t","updated_on":2},{"database":"b","progress":50}])"),
       R"([{"database":"a","node":"n","pid":"p","started_on":1,"type":"t","updated_on":2};{"database":"b","node":null,"pid":null,"progress":50,"started_on":null,"type":null,"updated_on":null};])"},
      {"GetUpInformation",
       [](PelorinV1& c) {
         GetUpInformationOptions o;
         return OfModel(c.GetUpInformation(&o));
       },
       "GET", "/_up", "", "application/json", std::nullopt, "",
       CannedResponse::Json(200, R"({"seeds":{},"status":"ok"})"), R"({"seeds":{},"status":"ok"})"},
      {"GetTrevalonEvents",
       [](PelorinV1& c) {
         return OfModel(c.GetTrevalonEvents(NewGetTrevalonEventsOptions().get()));
       },
       "GET", "/_api/v2/user/trevalon/events", "", "application/json", std::nullopt, "",
       CannedResponse::Json(200, R"({"types":["management","data"]})"),
       R"({"types":["management","data"]})"},
      {"PostTrevalonEvents",
       [](PelorinV1& c) {
         // The answer is a 202, so success must not be tied to status 200 alone.
         return OfModel(
             c.PostTrevalonEvents(NewPostTrevalonEventsOptions({"management", "data"}).get()));
       },
       "POST", "/_api/v2/user/trevalon/events", "", "application/json", "application/json",
       "{\"types\":[\"management\",\"data\"]}\n", CannedResponse::Json(202, R"({"ok":true})"),
       R"({"ok":true})"},
      {"PostTrevalonEvents with an empty list",
       [](PelorinV1& c) {
         // An empty list is present, not missing: it passes validation and goes out as
         // {"types":[]}. The default-constructed options in ValidationFailuresSendNothing show the
         // opposite case.
         return OfModel(c.PostTrevalonEvents(NewPostTrevalonEventsOptions({}).get()));
       },
       "POST", "/_api/v2/user/trevalon/events", "", "application/json", "application/json",
       "{\"types\":[]}\n", CannedResponse::Json(200, R"({"ok":false})"), R"({"ok":false})"},
      {"GetCurrentThroughputInformation",
       [](PelorinV1& c) {
         GetCurrentThroughputInformationOptions o;
         return OfModel(c.GetCurrentThroughputInformation(&o));
       },
       "GET", "/_api/v2/user/current/throughput", "", "application/json", std::nullopt, "",
       CannedResponse::Json(200, R"({"throughput":{"query":1,"read":2,"write":3}})"),
       R"({"throughput":{"query":1,"read":2,"write":3}})"},
  };
  for (const auto& c : cases) {
    // An empty result text would mean that a result with empty text is expected, so HEAD rows have
    // to be turned into nullopt.
    const bool head = std::string(c.method) == "HEAD";
    RunExchange(server_, *client_,
                {c.name, c.call, c.method, c.path, c.query,
                 Headers{{"Accept", c.accept}, {"Content-Type", c.content_type}}, c.body, c.answer,
                 head ? std::nullopt : std::optional<std::string>(c.result)});
  }
}

// Passes null options to the same eleven operations as the table above. Each must return an error
// that names its parameter, with a lower-case first letter, instead of dereferencing the pointer.
// A new operation needs a row here as well as in RequestsAndResults.
TEST_F(OperationsTest, AbsentRecords) {
  const std::vector<Refused> cases = {
      {"GetServerInformation",
       [](PelorinV1& c) { return c.GetServerInformation(nullptr).error.Message(); },
       "getServerInformationOptions cannot be nil"},
      {"GetMembershipInformation",
       [](PelorinV1& c) { return c.GetMembershipInformation(nullptr).error.Message(); },
       "getMembershipInformationOptions cannot be nil"},
      {"GetUuids", [](PelorinV1& c) { return c.GetUuids(nullptr).error.Message(); },
       "getUuidsOptions cannot be nil"},
      {"GetCapacityThroughputInformation",
       [](PelorinV1& c) { return c.GetCapacityThroughputInformation(nullptr).error.Message(); },
       "getCapacityThroughputInformationOptions cannot be nil"},
      {"PutCapacityThroughputConfiguration",
       [](PelorinV1& c) { return c.PutCapacityThroughputConfiguration(nullptr).error.Message(); },
       "putCapacityThroughputConfigurationOptions cannot be nil"},
      {"HeadUpInformation",
       [](PelorinV1& c) { return c.HeadUpInformation(nullptr).error.Message(); },
       "headUpInformationOptions cannot be nil"},
      {"GetActiveTasks", [](PelorinV1& c) { return c.GetActiveTasks(nullptr).error.Message(); },
       "getActiveTasksOptions cannot be nil"},
      {"GetUpInformation", [](PelorinV1& c) { return c.GetUpInformation(nullptr).error.Message(); },
       "getUpInformationOptions cannot be nil"},
      {"GetTrevalonEvents",
       [](PelorinV1& c) { return c.GetTrevalonEvents(nullptr).error.Message(); },
       "getTrevalonEventsOptions cannot be nil"},
      {"PostTrevalonEvents",
       [](PelorinV1& c) { return c.PostTrevalonEvents(nullptr).error.Message(); },
       "postTrevalonEventsOptions cannot be nil"},
      {"GetCurrentThroughputInformation",
       [](PelorinV1& c) { return c.GetCurrentThroughputInformation(nullptr).error.Message(); },
       "getCurrentThroughputInformationOptions cannot be nil"},
  };
  // The server is handed over although no answer has been queued for any of these calls.
  ExpectRefused(server_, *client_, cases);
}

// Options that exist but lack a required member must fail before the exchange starts. The message
// has to match to the letter, including the line break after the first colon and the Key part that
// names type and field.
TEST_F(OperationsTest, ValidationFailuresSendNothing) {
  // Default construction leaves Blocks unset, which is not the same as the zero accepted in the
  // request table.
  PutCapacityThroughputConfigurationOptions put;
  auto r = client_->PutCapacityThroughputConfiguration(&put);
  EXPECT_EQ(r.error.Message(),
            "putCapacityThroughputConfigurationOptions failed validation:\n"
            "Key: 'PutCapacityThroughputConfigurationOptions.Blocks' Error:Field validation for "
            "'Blocks' failed on the 'required' tag");
  EXPECT_EQ(r.result, nullptr);
  // A null response tells the caller that no answer was received, in contrast to the error answers
  // below, where the response is present beside the error.
  EXPECT_EQ(r.response, nullptr);
  PostTrevalonEventsOptions post;
  auto p = client_->PostTrevalonEvents(&post);
  EXPECT_EQ(p.error.Message(),
            "postTrevalonEventsOptions failed validation:\n"
            "Key: 'PostTrevalonEventsOptions.Types' Error:Field validation for 'Types' failed on "
            "the 'required' tag");
  // Checked once at the end, so it covers both refused calls.
  EXPECT_EQ(server_.request_count(), 0u);
}

// An error status must give a message, no model, and still the detailed response. The message
// comes from the JSON body where it has a usable member, otherwise from the standard text of the
// status: the 404 row yields "not_found" and not its reason "missing", and the 500 row yields
// "Internal Server Error" and not "boom".
TEST_F(OperationsTest, ErrorAnswers) {
  struct Case {
    const char* name;
    CannedResponse answer;
    const char* error;
    // Tells whether the error body must be available as a parsed map or, for a non-empty text
    // body, as raw bytes.
    bool json_result;
  } cases[] = {
      {"service error member",
       CannedResponse::Json(404, R"({"error":"not_found","reason":"missing"})"), "not_found", true},
      {"errors list", CannedResponse::Json(400, R"({"errors":[{"message":"bad blocks"}]})"),
       "bad blocks", true},
      {"text body", CannedResponse::Text(500, "boom"), "Internal Server Error", false},
      {"empty body", CannedResponse::Text(503, ""), "Service Unavailable", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Enqueue(c.answer);
    auto r = client_->GetCapacityThroughputInformation(
        NewGetCapacityThroughputInformationOptions().get());
    EXPECT_EQ(r.error.Message(), c.error);
    EXPECT_EQ(r.result, nullptr);
    // Has to stop the test on failure, since the following lines dereference the response.
    ASSERT_NE(r.response, nullptr);
    EXPECT_EQ(r.response->StatusCode, c.answer.status);
    if (c.json_result) {
      ASSERT_NE(r.response->GetResultAsMap(), nullptr);
      // Writing the map back and comparing text works only for bodies that are compact and have
      // their members in the order the writer produces. Keep to that when adding rows.
      auto text = platform::json::Write(*r.response->GetResultAsMap());
      EXPECT_EQ(text.value, c.answer.body);
    } else if (!c.answer.body.empty()) {
      // Only the "boom" row gets here; for the empty body nothing is claimed about the raw result.
      EXPECT_EQ(r.response->RawResult, c.answer.body);
    }
  }
  // A HEAD answer has no body: the standard status text.
  server_.Enqueue(CannedResponse::Text(404, ""));
  auto head = client_->HeadUpInformation(NewHeadUpInformationOptions().get());
  EXPECT_EQ(head.error.Message(), "Not Found");
  ASSERT_NE(head.response, nullptr);
  EXPECT_EQ(head.response->StatusCode, 404);
}

// Answers that do not fit: no crash, the decoding error beside the detailed response.
TEST_F(OperationsTest, AnswersThatDoNotFit) {
  // Only the start of the message is compared, because the rest of it is the decoder's own wording
  // for the value at hand.
  struct Case {
    const char* name;
    CannedResponse answer;
    const char* error_start;
  } cases[] = {
      {"text for an integer",
       CannedResponse::Json(200, R"({"current":{"throughput":{"blocks":"5"}}})"),
       "error unmarshalling CapacityThroughputInformation: error unmarshalling property 'current' "
       "as CapacityThroughputInformationCurrent: error unmarshalling property 'throughput' as "
       "ThroughputInformation: error unmarshalling property 'blocks': "},
      {"fraction for an integer",
       CannedResponse::Json(200, R"({"current":{"throughput":{"blocks":1.5}}})"),
       "error unmarshalling CapacityThroughputInformation: error unmarshalling property 'current' "
       "as CapacityThroughputInformationCurrent: error unmarshalling property 'throughput' as "
       "ThroughputInformation: error unmarshalling property 'blocks': "},
      {"JSON null", CannedResponse::Json(200, "null"), "input to unmarshall is nil"},
      {"empty body", CannedResponse::Json(200, ""), "input to unmarshall is nil"},
      {"not JSON", CannedResponse::Text(200, "hello"), "The response contained unexpected content"},
      {"broken JSON", CannedResponse::Json(200, "{\"current\":"),
       "An error occurred while unmarshalling the response body: "},
  };
  // The six rows fail at different stages. Wrong number types fail inside the model, and the
  // message then lists the path from the outer model down to blocks. A null or empty body fails
  // before the model is reached, the text answer because its content is not what was expected, and
  // the cut-off JSON in the parser.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Enqueue(c.answer);
    auto r = client_->GetCapacityThroughputInformation(
        NewGetCapacityThroughputInformationOptions().get());
    EXPECT_THAT(r.error.Message(), StartsWith(c.error_start));
    EXPECT_EQ(r.result, nullptr);
    // The exchange itself succeeded with status 200, so the caller must still be able to look at
    // it despite the decoding error.
    ASSERT_NE(r.response, nullptr);
    EXPECT_EQ(r.response->StatusCode, 200);
    // The detailed response's result is not replaced by a model.
    EXPECT_EQ(r.response->Result.model<CapacityThroughputInformation>(), nullptr);
  }
  // An array where an object belongs.
  server_.Enqueue(CannedResponse::Json(200, "[]"));
  // No wording is fixed for this case; only the error, the null result and the kept response
  // count.
  auto array =
      client_->GetCapacityThroughputInformation(NewGetCapacityThroughputInformationOptions().get());
  EXPECT_FALSE(array.ok());
  EXPECT_EQ(array.result, nullptr);
  EXPECT_NE(array.response, nullptr);
  // A missing required member is no error.
  server_.Enqueue(CannedResponse::Json(200, "{}"));
  auto r =
      client_->GetCurrentThroughputInformation(NewGetCurrentThroughputInformationOptions().get());
  EXPECT_TRUE(r.ok()) << r.error.Message();
  ASSERT_NE(r.result, nullptr);
  // The member simply stays null, so code that uses a successful result has to test it before
  // dereferencing.
  EXPECT_EQ(r.result->Throughput, nullptr);
  // After a successful decode, the result and the model inside the detailed response are one and
  // the same object, not two equal copies.
  EXPECT_EQ(r.response->Result.model<CurrentThroughputInformation>(), r.result);
}

// List decoding stops at the first bad element and hands back what it had so far together with the
// error. This differs from the single-model operations above, where an error comes with a null
// result, so callers of GetActiveTasks cannot take a non-null result as success.
TEST_F(OperationsTest, ActiveTasksKeepWhatDecodedBeforeAFailure) {
  server_.Enqueue(CannedResponse::Json(
      200, R"([{"database":"a"},{"database":"b"},{"database":7},{"database":"d"}])"));
  auto r = client_->GetActiveTasks(NewGetActiveTasksOptions().get());
  EXPECT_THAT(r.error.Message(), StartsWith("error unmarshalling []ActiveTask: "));
  EXPECT_THAT(r.error.Message(), HasSubstr("'database'"));
  ASSERT_NE(r.result, nullptr);
  // The third element has the number 7 where text belongs. Elements "a" and "b" are kept, and the
  // well-formed "d" after the failure is not decoded, which gives 2 and not 3.
  ASSERT_EQ(r.result->size(), 2u);
  EXPECT_EQ((*r.result)[1].Database, "b");

  server_.Enqueue(CannedResponse::Json(200, "[]"));
  auto empty = client_->GetActiveTasks(NewGetActiveTasksOptions().get());
  EXPECT_TRUE(empty.ok()) << empty.error.Message();
  // An empty array is a success with an empty list, not a null result. The empty body further down
  // is an error instead.
  ASSERT_NE(empty.result, nullptr);
  EXPECT_TRUE(empty.result->empty());
  EXPECT_EQ(empty.response->Result.model<std::vector<ActiveTask>>(), empty.result);

  server_.Enqueue(CannedResponse::Json(200, ""));
  auto nothing = client_->GetActiveTasks(NewGetActiveTasksOptions().get());
  EXPECT_EQ(nothing.error.Message(), "input to unmarshall is nil");
  EXPECT_NE(nothing.response, nullptr);

  // Here the element itself is wrong, a number where an object belongs, and the message has the
  // same start as for a bad member.
  server_.Enqueue(CannedResponse::Json(200, "[1]"));
  auto scalar = client_->GetActiveTasks(NewGetActiveTasksOptions().get());
  EXPECT_THAT(scalar.error.Message(), StartsWith("error unmarshalling []ActiveTask: "));
}

TEST_F(OperationsTest, HeaderRules) {
  // Exactly "Accept" is replaced by the operation's value, "accept" stays beside it; the SDK's
  // analytics header replaces the caller's.
  server_.Enqueue(CannedResponse::Json(200, R"({"types":[]})"));
  auto options = NewGetTrevalonEventsOptions();
  // The two spellings of Accept are separate entries here, which is what lets the test tell an
  // exact match from one that ignores case.
  options->SetHeaders({{"Accept", "text/plain"},
                       {"accept", "application/xml"},
                       {"X-Halcyr-SDK-Analytics", "mine"},
                       {"X-Extra", "1"}});
  ASSERT_TRUE(client_->GetTrevalonEvents(options.get()).ok());
  auto req = server_.last();
  // Collected by walking through the raw headers, since a lookup by name could not show that both
  // spellings arrived with their own values.
  std::vector<std::string> accepts;
  for (const auto& [name, value] : req.headers) {
    if (name == "Accept" || name == "accept") accepts.push_back(name + ": " + value);
  }
  // The order in which the two headers arrive does not matter. "text/plain" must be gone, while
  // "application/xml" must remain.
  EXPECT_THAT(accepts, ::testing::UnorderedElementsAre("Accept: application/json",
                                                       "accept: application/xml"));
  // The expected value is built from the operation's name, so this also catches a call that
  // reports itself under another name.
  EXPECT_EQ(req.Header("X-Halcyr-SDK-Analytics"), AnalyticsFor("GetTrevalonEvents"));
  EXPECT_EQ(req.Header("X-Extra"), "1");

  // HEAD sets no Accept of its own; a caller's goes out unchanged.
  server_.Enqueue(CannedResponse::Text(200, ""));
  ASSERT_TRUE(
      client_
          ->HeadUpInformation(NewHeadUpInformationOptions()->SetHeaders({{"Accept", "text/html"}}))
          .ok());
  EXPECT_EQ(server_.last().Header("Accept"), "text/html");
  // The count rules out a second Accept header added beside the caller's.
  EXPECT_EQ(server_.last().HeaderCount("Accept"), 1u);

  // Default headers of the client go on every request.
  client_->SetDefaultHeaders(core::HeaderMap{{"x-plugin", {"pelorin/0.0.3"}}});
  server_.Enqueue(CannedResponse::Json(200, R"({"ok":true})"));
  ASSERT_TRUE(client_->PostTrevalonEvents(NewPostTrevalonEventsOptions({"data"}).get()).ok());
  // Set as x-plugin and read back as X-Plugin: the check must hold whatever letter case the name
  // was given in.
  EXPECT_EQ(server_.last().Header("X-Plugin"), "pelorin/0.0.3");
}

// A carriage return and line feed inside a value would end the header line and make "Injected: 1"
// a header of its own. The call must fail while the request is still being prepared, so the
// server's count stays at zero.
TEST_F(OperationsTest, HeaderValuesWithLineBreaksAreRefused) {
  auto options = NewGetTrevalonEventsOptions();
  options->SetHeaders({{"X-Bad", "a\r\nInjected: 1"}});
  auto r = client_->GetTrevalonEvents(options.get());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.result, nullptr);
  EXPECT_EQ(server_.request_count(), 0u);
}

// Compression is on after construction, which is why the table above compares bodies after gunzip.
// Once it is switched off, the body is compared as it arrived, and Content-Encoding must be absent
// rather than empty.
TEST_F(OperationsTest, CompressionSwitch) {
  EXPECT_TRUE(client_->GetEnableGzipCompression());
  client_->SetEnableGzipCompression(false);
  server_.Enqueue(CannedResponse::Json(200, R"({"ok":true})"));
  ASSERT_TRUE(client_->PostTrevalonEvents(NewPostTrevalonEventsOptions({"data"}).get()).ok());
  EXPECT_EQ(server_.last().body, "{\"types\":[\"data\"]}\n");
  EXPECT_EQ(server_.last().Header("Content-Encoding"), std::nullopt);
}

// The base URL may end with a slash or not; the joined path must have exactly one slash at the
// seam. For the root operation both "/prefix" and "/prefix/" give "/prefix/", and a bare host
// gives "/".
TEST_F(OperationsTest, ServiceUrlForms) {
  struct Case {
    std::string suffix;
    const char* path;
  } cases[] = {{"", "/"}, {"/", "/"}, {"/prefix", "/prefix/"}, {"/prefix/", "/prefix/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    // Each round replaces the URL set by the round before, so the same client serves all four
    // forms.
    ASSERT_TRUE(client_->SetServiceURL(server_.url() + c.suffix).ok());
    server_.Enqueue(CannedResponse::Json(200, R"({"couchdb":"x"})"));
    ASSERT_TRUE(client_->GetServerInformation(NewGetServerInformationOptions().get()).ok());
    EXPECT_EQ(server_.last().path, c.path);
  }
  // The same rule for an operation with a longer path: "/db/" must not lead to "/db//_api".
  ASSERT_TRUE(client_->SetServiceURL(server_.url() + "/db/").ok());
  server_.Enqueue(CannedResponse::Json(200, R"({"types":[]})"));
  ASSERT_TRUE(client_->GetTrevalonEvents(NewGetTrevalonEventsOptions().get()).ok());
  EXPECT_EQ(server_.last().path, "/db/_api/v2/user/trevalon/events");

  // Setting an empty URL is accepted; the error appears only when a request is made, and then
  // without a response.
  ASSERT_TRUE(client_->SetServiceURL("").ok());
  auto r = client_->GetUuids(NewGetUuidsOptions().get());
  EXPECT_EQ(r.error.Message(), "service URL is empty");
  EXPECT_EQ(r.response, nullptr);
}

// Covers the ways a context can end a call: cancelled while waiting, run past its deadline, or
// ended before the start. The kind of failure must tell the first two apart.
TEST_F(OperationsTest, ContextCancelsAnExchangeInFlight) {
  CannedResponse slow = CannedResponse::Json(200, R"({"types":[]})");
  // Far longer than any wait in this test, so the calls can only return early because of their
  // context.
  slow.delay = std::chrono::seconds(20);
  server_.Enqueue(slow);
  auto ctx = platform::context::Context::WithCancel(platform::context::Context::Background());
  // The call blocks, so it runs on a thread of its own while this one cancels. The lambda refers
  // to ctx by reference, which holds because pending is finished before ctx goes out of scope.
  auto pending = std::async(std::launch::async, [&] {
    return client_->GetTrevalonEventsWithContext(ctx, NewGetTrevalonEventsOptions().get());
  });
  // Cancelling before the request has reached the server would test the already ended context
  // instead, which is the third case below.
  ASSERT_TRUE(server_.WaitForRequests(1));
  ctx->Cancel();
  auto r = pending.get();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(platform::http::KindOf(r.error), platform::http::FailureKind::kCanceled)
      << r.error.Message();
  EXPECT_EQ(r.result, nullptr);

  // A deadline ends the exchange the same way.
  server_.Enqueue(slow);
  // The deadline of 200 milliseconds falls well inside the server's delay of 20 seconds.
  auto timed = platform::context::Context::WithTimeout(platform::context::Context::Background(),
                                                       std::chrono::milliseconds(200));
  auto late = client_->GetCapacityThroughputInformationWithContext(
      timed, NewGetCapacityThroughputInformationOptions().get());
  EXPECT_EQ(platform::http::KindOf(late.error), platform::http::FailureKind::kDeadlineExceeded)
      << late.error.Message();
  EXPECT_EQ(late.result, nullptr);

  // An ended context stops the call before anything goes out.
  auto ended = platform::context::Context::WithCancel(platform::context::Context::Background());
  ended->Cancel();
  // Earlier calls in this test have already been counted, so the comparison is with the count at
  // this point and not with zero.
  size_t before = server_.request_count();
  auto again = client_->GetCurrentThroughputInformationWithContext(
      ended, NewGetCurrentThroughputInformationOptions().get());
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(server_.request_count(), before);

  // An absent context behaves like the background one.
  server_.Enqueue(CannedResponse::Json(200, R"({"types":["data"]})"));
  // The null context must neither crash nor count as ended: the queued answer has to come back as
  // usual.
  auto plain = client_->GetTrevalonEventsWithContext(nullptr, NewGetTrevalonEventsOptions().get());
  EXPECT_TRUE(plain.ok()) << plain.error.Message();
}

}  // namespace
}  // namespace pelorin_client::pelorinv1
