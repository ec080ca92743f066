#pragma once

#include <string>
#include <string_view>

namespace test_support {

// An unsigned JSON Web Token whose payload is the given JSON text: "eyJhbGciOiJub25lIn0." (the
// header {"alg":"none"}), the payload in URL-safe base64 without padding, and ".sig".
std::string FakeJWT(std::string_view payload_json);

// URL-safe base64 without padding.
std::string Base64URL(std::string_view bytes);

}  // namespace test_support
