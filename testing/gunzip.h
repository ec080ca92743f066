#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/gzip/gzip.h"

// Test support over the shared gzip module, for tests that look at compressed request bodies.
namespace test_support {

// The plain bytes of a gzip body; a damaged or cut body fails the running test.
inline std::string Gunzip(const std::string& data) {
  auto plain = platform::gzip::Decompress(data);
  EXPECT_TRUE(plain.ok()) << plain.error.Message();
  return plain.value;
}

// The body as sent: unpacked when it is gzip data, else unchanged.
inline std::string Unpacked(const std::string& body) {
  return platform::gzip::HasGzipMagic(body) ? Gunzip(body) : body;
}

}  // namespace test_support
