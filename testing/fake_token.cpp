/*
 * Builds token text by plain concatenation, encoding only the payload; the JSON is not checked and
 * nothing is signed.
 */
#include "testing/fake_token.h"

#include "platform/base64/base64.h"

namespace test_support {

std::string Base64URL(std::string_view bytes) {
  return platform::base64::Encode(bytes, platform::base64::kRawUrl);
}

std::string FakeJWT(std::string_view payload_json) {
  return "eyJhbGciOiJub25lIn0." + Base64URL(payload_json) + ".sig";
}

}  // namespace test_support
