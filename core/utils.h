#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/io/reader.h"
#include "platform/json/json.h"

// Small helpers shared across the core.
namespace core {

// application/json and application/merge-patch+json, in any case, with or without parameters.
bool IsJSONMimeType(std::string_view mimeType);
// application/json-patch+json, in any case, with or without parameters.
bool IsJSONPatchMimeType(std::string_view mimeType);

// True when str begins with '{' or '"', or ends with '}' or '"'; false for an empty text.
bool HasBadFirstOrLastChar(std::string_view str);

std::string StringNilMapper(const std::optional<std::string>& s);
std::string StringNilMapper(const std::string* s);

bool SliceContains(const std::vector<std::string>& slice, std::string_view contains);

// Whole seconds since 1970-01-01 UTC.
int64_t GetCurrentTime();

// The user's home directory: HOME, else the password database's entry for the process's user;
// empty when neither gives one.
std::string UserHomeDir();

// A JSON list written as a list of texts ("a", 1, true -> a, 1, true). Errors: "The 'slice'
// parameter cannot be nil" for nullptr, "The 'slice' parameter must be a slice" for a value that
// is not a list.
[[nodiscard]] platform::error::Outcome<std::vector<std::string>> ConvertSlice(
    const platform::json::Json* slice);

// Gzip (default level) of what uncompressedReader gives, produced as it is read: a background
// task compresses into a pipe whose reading end is returned at once. The pipe holds no data of
// its own: the task writes only as fast as the reader reads. A read failure of the source
// reaches the reading side as that error; closing the reading end stops the task.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<platform::io::Reader>>
NewGzipCompressionReader(std::shared_ptr<platform::io::Reader> uncompressedReader);

// Durations printed as Go-style text with unit letters: 2s, 1.5s, 500ms, 2m0s.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace core
