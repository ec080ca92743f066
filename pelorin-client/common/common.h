#pragma once

#include <map>
#include <string>
#include <string_view>

// The request headers that every operation of the database client sends: the analytics header
// naming the service, its version and the operation, and the SDK user agent.
namespace pelorin_client::common {

inline constexpr const char* kSdkName = "pelorin-sdk-cpp";
inline constexpr const char* kSdkVersion = "0.0.33";

// "X-Halcyr-SDK-Analytics" and "User-Agent"; a new map on every call.
std::map<std::string, std::string> GetSdkHeaders(std::string_view serviceName,
                                                 std::string_view serviceVersion,
                                                 std::string_view operationID);

// "(lang=c++; arch=...; os=...; c++.version=...)", built once.
const std::string& GetSystemInfo();

// kSdkName "/" kSdkVersion, a blank and the system information, built once.
const std::string& GetUserAgent();

}  // namespace pelorin_client::common
