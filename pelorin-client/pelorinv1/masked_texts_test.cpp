// Texts of the client that pass through the masker and must keep their meaning and hide what is
// held: the Debug dump of a streamed attachment upload, which shows at most its bound of the body
// and no byte of a held secret that the bound falls across, and the error of a failed exchange,
// which names the host it tried.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "pelorin-client/pelorinv1/client_test_fixture.h"
#include "platform/io/reader.h"
#include "platform/redact/redact.h"
#include "platform/text/bounded.h"

namespace pelorin_client::pelorinv1 {
namespace {

using namespace testing_support;

// A stream of a text that is not held as one (so that the dump reads ahead of it), given in
// small pieces as a socket would.
class PieceReader : public platform::io::Reader {
 public:
  explicit PieceReader(std::string data) : data_(std::move(data)) {}
  platform::io::ReadResult Read(char* buffer, size_t size) override {
    const size_t n = std::min({size, data_.size() - at_, size_t{4096}});
    std::memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    return {n, {}};
  }

 private:
  std::string data_;
  size_t at_ = 0;
};

class AttachmentDumpTest : public ClientTest {};

TEST_F(AttachmentDumpTest, AHeldSecretAcrossTheBoundOfAStreamDumpIsNeverShown) {
  const std::string secret = "HELDPW-straddle-42q";
  platform::redact::Secrets held;
  held.Hold(secret);
  constexpr size_t kBound = platform::text::kDumpBodyPrefix;
  client_->SetEnableGzipCompression(false);
  const size_t offsets[] = {kBound - secret.size() - 1,
                            kBound - secret.size(),
                            kBound - 12,
                            kBound - 6,
                            kBound - 1,
                            kBound,
                            kBound + 1};
  for (size_t offset : offsets) {
    SCOPED_TRACE(offset);
    const std::string body = std::string(offset, 'x') + secret + std::string(5000, 'y');
    server_.Enqueue(CannedResponse::Json(201, R"({"id":"doc-1","rev":"1-a"})"));
    RecordedLog log;
    auto r = client_->PutAttachment(NewPutAttachmentOptions("db1", "doc-1", "f.bin",
                                                            std::make_shared<PieceReader>(body),
                                                            "application/octet-stream")
                                        .get());
    ASSERT_TRUE(r.ok()) << r.error.Message();
    EXPECT_EQ(server_.last().body, body);  // sent whole and unchanged
    const std::string text = log.text();
    ASSERT_EQ(text.find("Request:\nPUT /db1/doc-1/f.bin HTTP/1.1\r\n"), text.find("Request:"));
    EXPECT_NE(text.find("... [the rest of the stream left out of the dump]"), std::string::npos);
    EXPECT_EQ(text.find("HELD"), std::string::npos);
    EXPECT_EQ(text.find("42q"), std::string::npos);
    // Where the secret starts before the bound, its mark stands there; after it, nothing of it.
    EXPECT_EQ(text.find("x[REDACTED]") != std::string::npos,
              offset + platform::redact::kMark.size() <= kBound);
    // The dump shows at most its bound of the body.
    const size_t shown = text.find("\r\n\r\n") + 4;
    EXPECT_LE(text.find("... [the rest of the stream") - shown, kBound);
  }
}

// A loopback port that nothing listens on: bound, then closed.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t size = sizeof addr;
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  close(fd);
  return ntohs(addr.sin_port);
}

// A document id that is an e-mail address stays in the error text whole: the '@' in the path
// after a host and a port makes no user information.
TEST_F(AttachmentDumpTest, AFailedGetNamesTheHostItTried) {
  const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort());
  ASSERT_TRUE(client_->SetServiceURL(url).ok());
  auto r = client_->GetDocument(NewGetDocumentOptions("mydb", "john@example.com").get());
  ASSERT_FALSE(r.ok());
  const std::string message = r.error.Message();
  EXPECT_NE(message.find("\"" + url + "/mydb/john@example.com\""), std::string::npos) << message;
  EXPECT_EQ(message.find("xxxxx"), std::string::npos) << message;
}

}  // namespace
}  // namespace pelorin_client::pelorinv1
