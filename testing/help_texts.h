#pragma once

// Test support: the help texts of the plug-in's root and group commands, byte for byte, shared
// by the command tree's tests, the plug-in's in-process tests and the end-to-end tests.
namespace test_support {

inline constexpr char kRootUsage[] = R"(NAME:
  pelorin - Commands to manage Pelorin.

USAGE:
  halcyr pelorin [command] [options]

ALIASES:
  pelorin, pn

COMMANDS:
  classic, c   Manage Pelorin.

OPTIONS:
  -h, --help      Show help
  -v, --version   version for pelorin

Use "halcyr pelorin service-command --help" for more information about a command.
)";

inline constexpr char kGroupUsage[] = R"(NAME:
  classic - NoSQL database based on Apache CouchDB.

USAGE:
  halcyr pelorin classic [command] [options]

ALIASES:
  classic, c

COMMANDS:
  capacity               Retrieve provisioned throughput capacity information.
  capacity-update        Update the target provisioned throughput capacity.
  events-config          Retrieve Trevalon events information.
  events-config-update   Modify Trevalon events configuration.
  throughput             Retrieve the current provisioned throughput capacity consumption.

OPTIONS:
  -j, --jmes-query string   Provide a JMESPath query to customize output.
      --output string       Choose an output format - can be 'json', 'yaml', or 'table'. (default "table")
  -q, --quiet               Suppresses verbose messages.

GLOBAL OPTIONS:
  -h, --help   Show help

Use "halcyr pelorin classic service-command --help" for more information about a command.
)";

// The flags that every service command inherits from the root and the group.
inline constexpr char kServiceGlobalOptions[] = R"(GLOBAL OPTIONS:
  -h, --help                Show help
  -j, --jmes-query string   Provide a JMESPath query to customize output.
      --output string       Choose an output format - can be 'json', 'yaml', or 'table'. (default "table")
  -q, --quiet               Suppresses verbose messages.
)";

}  // namespace test_support
