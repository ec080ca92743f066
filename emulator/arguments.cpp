/*
 * Turns command-line words into server options in one pass from left to right and stops at the
 * first error. Flags that take a value consume the following word, convert it and check it before
 * it is stored. Credentials from the environment are looked at after the pass, and only when no
 * credential flag was given. Both sources go through the same two setters, so the same format
 * rules hold for them.
 */
#include "emulator/arguments.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <optional>

namespace emulator {
namespace {

using platform::error::Error;
using platform::error::Fail;
using platform::error::Outcome;

// The whole text must be a number: for "8x" from_chars stops at the x, so ptr is not end and the
// result is nullopt. Overflow of int64_t is refused through ec. A minus sign is accepted, so
// callers check the range themselves.
std::optional<int64_t> ParseInteger(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Splits at the first colon, so a password may contain colons: "user:pa:ss" gives user and pa:ss.
// The user name must not be empty, but the password may be. On error the credentials stay as they
// were.
Error SetBasic(const std::string& value, Credentials& credentials) {
  size_t colon = value.find(':');
  if (colon == std::string::npos || colon == 0) {
    return Error("--basic needs USER:PASSWORD");
  }
  credentials.kind = AuthKind::kBasic;
  credentials.username = value.substr(0, colon);
  credentials.password = value.substr(colon + 1);
  return {};
}

Error SetBearer(const std::string& value, Credentials& credentials) {
  if (value.empty()) return Error("--bearer needs a token");
  credentials.kind = AuthKind::kBearer;
  credentials.token = value;
  return {};
}

}  // namespace

std::string UsageText() {
  return "Usage: pelorin-emulator [options]\n"
         "Serves the capacity, audit-event and current-throughput endpoints of one database\n"
         "service instance on 127.0.0.1 and prints \"listening on http://127.0.0.1:PORT\".\n"
         "\n"
         "  --port N            listen on port N (default: a free port)\n"
         "  --basic USER:PASS   require basic authentication (or PELORIN_EMULATOR_BASIC)\n"
         "  --bearer TOKEN      require this bearer token (or PELORIN_EMULATOR_BEARER)\n"
         "  --blocks N          initial capacity in blocks (default 1)\n"
         "  --types LIST        initial audit-event types, comma-separated (default management)\n"
         "  --consumption R,W,Q reads, writes and global queries of the current second\n"
         "                      (default 0,0,0)\n"
         "  --log               write one line per request to standard error\n"
         "  --help              show this text\n";
}

Outcome<Arguments> ParseArguments(const std::vector<std::string>& args) {
  Arguments out;
  bool auth_flag = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Moves i onto the value, so the loop does not read it again as a flag. The reference arg was
    // bound before the move and still names the flag in error messages.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on, so a bad argument after --help is still reported as an error.
      out.help = true;
    } else if (arg == "--log") {
      out.log_requests = true;
    } else if (arg == "--port" || arg == "--blocks") {
      std::optional<std::string> v = value();
      std::optional<int64_t> n = v ? ParseInteger(*v) : std::nullopt;
      if (!n) return Fail<Arguments>(Error(fmt::format("{} needs a whole number", arg)));
      if (arg == "--port") {
        if (*n < 0 || *n > 65535) return Fail<Arguments>(Error("--port must be 0 to 65535"));
        out.options.port = static_cast<int>(*n);
      } else {
        if (*n < kMinBlocks || *n > kMaxBlocks) {
          return Fail<Arguments>(
              Error(fmt::format("--blocks must be {} to {}", kMinBlocks, kMaxBlocks)));
        }
        out.options.blocks = *n;
      }
    } else if (arg == "--basic" || arg == "--bearer") {
      std::optional<std::string> v = value();
      if (!v) return Fail<Arguments>(Error(fmt::format("{} needs a value", arg)));
      Error e = arg == "--basic" ? SetBasic(*v, out.options.credentials)
                                 : SetBearer(*v, out.options.credentials);
      if (e) return Fail<Arguments>(e);
      // Also refuses the same flag given twice. The setter has already overwritten the credentials
      // by now, which does no harm because out is dropped on failure.
      if (auth_flag) return Fail<Arguments>(Error("give only one of --basic and --bearer"));
      auth_flag = true;
    } else if (arg == "--types") {
      std::optional<std::string> v = value();
      if (!v) return Fail<Arguments>(Error("--types needs a value"));
      // The list replaces the default instead of adding to it, and a later --types replaces an
      // earlier one.
      out.options.types.clear();
      size_t start = 0;
      while (start <= v->size()) {
        size_t comma = v->find(',', start);
        std::string item =
            v->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Empty items are dropped: "management,,data" gives two types.
        if (!item.empty()) out.options.types.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (arg == "--consumption") {
      std::optional<std::string> v = value();
      std::vector<int64_t> numbers;
      if (v) {
        size_t start = 0;
        while (true) {
          size_t comma = v->find(',', start);
          std::optional<int64_t> n = ParseInteger(
              v->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
          if (!n || *n < 0) break;
          numbers.push_back(*n);
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
      }
      // "1,2" leaves two numbers here and "1,-2,3" leaves one, because reading ends at the
      // negative item. A missing value leaves none.
      if (numbers.size() != 3) {
        return Fail<Arguments>(Error("--consumption needs READS,WRITES,QUERIES"));
      }
      // The struct's order is query, read, write, unlike the flag's: 10,20,30 becomes {30, 10,
      // 20}.
      out.options.consumption = Consumption{numbers[2], numbers[0], numbers[1]};
    } else {
      return Fail<Arguments>(Error(fmt::format("unknown argument: {}", arg)));
    }
  }
  // A flag skips this block whole, so even two conflicting variables are no error then. A variable
  // set to the empty string counts as unset.
  if (!auth_flag) {
    const char* basic = std::getenv("PELORIN_EMULATOR_BASIC");
    const char* bearer = std::getenv("PELORIN_EMULATOR_BEARER");
    if (basic && *basic && bearer && *bearer) {
      return Fail<Arguments>(
          Error("set only one of PELORIN_EMULATOR_BASIC and PELORIN_EMULATOR_BEARER"));
    }
    if (basic && *basic) {
      if (Error e = SetBasic(basic, out.options.credentials)) return Fail<Arguments>(e);
    } else if (bearer && *bearer) {
      if (Error e = SetBearer(bearer, out.options.credentials)) return Fail<Arguments>(e);
    }
  }
  return platform::error::Ok(std::move(out));
}

}  // namespace emulator
