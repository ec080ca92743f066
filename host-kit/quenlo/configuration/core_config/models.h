#pragma once

#include <cstdint>
#include <string>

// Plain records of the host's configuration files, copied in and out of the stores.
namespace host_kit::quenlo::configuration::core_config {

struct Account {
  std::string GUID;
  std::string Name;
  std::string Owner;
  bool operator==(const Account&) const = default;
};

struct Region {
  std::string WexoID;
  std::string Name;
  bool operator==(const Region&) const = default;
};

struct ResourceGroup {
  std::string GUID;
  std::string Name;
  std::string State;
  bool Default = false;
  std::string QuotaID;
  bool operator==(const ResourceGroup&) const = default;
};

// A repository of plug-ins known to the host.
struct PluginRepo {
  std::string Name;
  std::string URL;
  bool operator==(const PluginRepo&) const = default;
};

struct QuotaFields {
  std::string GUID;                      // "guid", left out of the file when empty
  std::string Name;                      // "name"
  int64_t MemoryLimitInMB = 0;           // "memory_limit"
  int64_t InstanceMemoryLimitInMB = 0;   // "instance_memory_limit"
  int64_t RoutesLimit = 0;               // "total_routes"
  int64_t ServicesLimit = 0;             // "total_services"
  bool NonBasicServicesAllowed = false;  // "non_basic_services_allowed"
  int64_t AppInstanceLimit = 0;          // "app_instance_limit"
  bool operator==(const QuotaFields&) const = default;
};

struct OrganizationFields {
  std::string GUID;
  std::string Name;
  QuotaFields QuotaDefinition;
  bool operator==(const OrganizationFields&) const = default;
};

struct SpaceFields {
  std::string GUID;
  std::string Name;
  bool AllowSSH = false;
  bool operator==(const SpaceFields&) const = default;
};

}  // namespace host_kit::quenlo::configuration::core_config
