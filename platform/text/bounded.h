#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Bounded views of bodies for error texts, dumps and traces: a body may be megabytes long (or
// hostile), and only its beginning helps a reader.
namespace platform::text {

// How much of a body an error text shows.
inline constexpr size_t kErrorBodyPrefix = 16 * 1024;
// How much of a body a dump or trace shows.
inline constexpr size_t kDumpBodyPrefix = 64 * 1024;

// The text when it holds at most limit bytes; else its first bytes (at most limit, not cutting a
// UTF-8 sequence) followed by "... [N more bytes left out]", N counting every byte not shown.
std::string BoundedPrefix(std::string_view text, size_t limit);

// The note BoundedPrefix appends when it leaves out bytes.
std::string LeftOutNote(size_t left_out);

}  // namespace platform::text
