// A replication document carries the credentials of both of its ends: the Debug dump of a request
// that sends one shows none of them, while the service still receives each.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pelorin-client/pelorinv1/client_test_fixture.h"

namespace pelorin_client::pelorinv1 {
namespace {

using testing_support::CannedResponse;
using testing_support::ClientTest;
using testing_support::Gunzip;
using testing_support::RecordedLog;

// Every kind of secret a replication document holds, each one distinct.
const std::vector<std::string> kSecrets = {
    "pw-source-url", "pw-target-url",   "Basic c291cmNlLWhlYWRlcg==",
    "target-hdr-1",  "pw-source-proxy", "pw-target-proxy",
    "key-source-iam"};

std::shared_ptr<ReplicationDocument> DocumentWithEverySecret() {
  auto source = NewReplicationDatabase("https://user-1:pw-source-url@example.test/a");
  auto target = NewReplicationDatabase("https://user-2:pw-target-url@example.test/b");
  EXPECT_TRUE(source.ok() && target.ok());
  source.value->HeadersVar =
      std::map<std::string, std::string>{{"Authorization", "Basic c291cmNlLWhlYWRlcg=="}};
  target.value->HeadersVar = std::map<std::string, std::string>{{"X-Auth-Token", "target-hdr-1"}};
  source.value->Auth = std::make_shared<ReplicationDatabaseAuth>();
  source.value->Auth->Iam = NewReplicationDatabaseAuthIam("key-source-iam").value;
  auto doc = NewReplicationDocument(source.value, target.value);
  EXPECT_TRUE(doc.ok()) << doc.error.Message();
  doc.value->SourceProxy = "http://proxy-1:pw-source-proxy@127.0.0.1:3128";
  doc.value->TargetProxy = "http://proxy-2:pw-target-proxy@127.0.0.1:3129";
  return doc.value;
}

class ReplicationDumpTest : public ClientTest {};

TEST_F(ReplicationDumpTest, DebugDumpsShowNoSecretOfTheDocument) {
  struct Row {
    const char* name;
    std::function<std::string(PelorinV1&)> call;  // the error text
    CannedResponse answer;
    const char* request_line;
  };
  const Row rows[] = {
      {"PutReplicationDocument",
       [](PelorinV1& c) {
         auto o = NewPutReplicationDocumentOptions("rep-1", DocumentWithEverySecret());
         return c.PutReplicationDocument(o.get()).error.Message();
       },
       CannedResponse::Json(201, R"({"id":"rep-1","ok":true,"rev":"1-a"})"),
       "PUT /_replicator/rep-1 HTTP/1.1"},
      {"PostReplicate",
       [](PelorinV1& c) {
         auto o = NewPostReplicateOptions(DocumentWithEverySecret());
         return c.PostReplicate(o.get()).error.Message();
       },
       CannedResponse::Json(200, R"({"ok":true,"session_id":"s-1"})"), "POST /_replicate HTTP/1.1"},
  };
  // Compression is on, as by default: the dump shows the body's text before compression.
  ASSERT_TRUE(client_->GetEnableGzipCompression());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordedLog log;
    server_.Enqueue(row.answer);
    EXPECT_EQ(row.call(*client_), "");
    const auto received = server_.last();
    EXPECT_EQ(received.Header("Content-Encoding"), "gzip");
    const std::string sent = Gunzip(received.body);
    const std::string logged = log.text();
    EXPECT_NE(logged.find(row.request_line), std::string::npos) << logged;
    // The dump shows the body, masked.
    for (const char* shown :
         {R"("url":"https://user-1:xxxxx@example.test/a")", R"("Authorization":"[REDACTED]")",
          R"("X-Auth-Token":"[REDACTED]")", R"("api_key":"[REDACTED]")",
          R"("source_proxy":"http://proxy-1:xxxxx@127.0.0.1:3128")",
          R"("target_proxy":"http://proxy-2:xxxxx@127.0.0.1:3129")"}) {
      EXPECT_NE(logged.find(shown), std::string::npos) << shown << " not in\n" << logged;
    }
    for (const std::string& secret : kSecrets) {
      EXPECT_NE(sent.find(secret), std::string::npos) << secret << " not sent in\n" << sent;
      EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " logged in\n" << logged;
    }
  }
  EXPECT_EQ(server_.request_count(), 2u);
}

}  // namespace
}  // namespace pelorin_client::pelorinv1
