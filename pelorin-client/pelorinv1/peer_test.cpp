// The server and monitoring operations against a real CouchDB-compatible server: the pinned
// pouchdb-server of the project's npm peers, in memory on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pelorin-client/pelorinv1/generated/models.h"
#include "pelorin-client/pelorinv1/generated/options.h"
#include "pelorin-client/pelorinv1/peer_fixture.h"

namespace pelorin_client::pelorinv1 {
namespace {

using testing_support::PouchPeer;

// The exact version and vendor name tie this test to the pinned server; they have to change
// together with the pin.
TEST_F(PouchPeer, GetServerInformation) {
  auto r = client_->GetServerInformation(NewGetServerInformationOptions().get());
  ASSERT_TRUE(r.ok()) << r.error.Message();
  ASSERT_NE(r.result, nullptr);
  EXPECT_EQ(r.response->StatusCode, 200);
  EXPECT_EQ(r.result->Version, "4.2.0");
  ASSERT_NE(r.result->Vendor, nullptr);
  EXPECT_EQ(r.result->Vendor->Name, "PouchDB authors");
}

TEST_F(PouchPeer, GetUuids) {
  // A count of 3 must give three entries, and comparing the first two shows that the server
  // generates them rather than repeating one.
  auto r = client_->GetUuids(NewGetUuidsOptions()->SetCount(3));
  ASSERT_TRUE(r.ok()) << r.error.Message();
  ASSERT_TRUE(r.result->Uuids.has_value());
  ASSERT_EQ(r.result->Uuids->size(), 3u);
  EXPECT_NE((*r.result->Uuids)[0], (*r.result->Uuids)[1]);
  auto one = client_->GetUuids(NewGetUuidsOptions().get());
  ASSERT_TRUE(one.ok()) << one.error.Message();
  // Without a count the query is left out, and the server's own default of a single uuid applies.
  EXPECT_EQ(one.result->Uuids->size(), 1u);
}

TEST_F(PouchPeer, GetMembershipInformation) {
  auto r = client_->GetMembershipInformation(NewGetMembershipInformationOptions().get());
  ASSERT_TRUE(r.ok()) << r.error.Message();
  // Stops the test if the list is absent, because the next line reads it. Node names depend on the
  // server, so only their presence is checked.
  ASSERT_TRUE(r.result->AllNodes.has_value());
  EXPECT_FALSE(r.result->AllNodes->empty());
}

TEST_F(PouchPeer, GetActiveTasks) {
  auto r = client_->GetActiveTasks(NewGetActiveTasksOptions().get());
  ASSERT_TRUE(r.ok()) << r.error.Message();
  // An idle server answers with an empty array, which must decode to an empty list and not to a
  // null result.
  ASSERT_NE(r.result, nullptr);
  EXPECT_TRUE(r.result->empty());
}

// This server has no "/_up": the error answer comes back as the service's message.
TEST_F(PouchPeer, UpInformationIsAnErrorAnswerHere) {
  auto get = client_->GetUpInformation(NewGetUpInformationOptions().get());
  EXPECT_EQ(get.error.Message(), "not_found");
  ASSERT_NE(get.response, nullptr);
  EXPECT_EQ(get.response->StatusCode, 404);
  EXPECT_EQ(get.result, nullptr);
  auto head = client_->HeadUpInformation(NewHeadUpInformationOptions().get());
  // The same 404 gives another message than GET does: without a body there is no "not_found" to
  // read, so the status text is used.
  EXPECT_EQ(head.error.Message(), "Not Found");
  ASSERT_NE(head.response, nullptr);
  EXPECT_EQ(head.response->StatusCode, 404);
}

}  // namespace
}  // namespace pelorin_client::pelorinv1
