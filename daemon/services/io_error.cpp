/*
 * Turns an errno value into an RPC error; on Linux ENOENT gives "No such file or directory (os
 * error 2)" with kBadPath.
 */
#include "daemon/services/io_error.hpp"

#include <cerrno>
#include <cstring>
#include <string>

namespace wendro::daemon::services {

proto::RpcError io_error_to_rpc(int err) {
  std::string text = std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
  // Stays for errors not matched below.
  std::int64_t code = proto::kInternalError;
  if (err == ENOENT) code = proto::kBadPath;
  if (err == EACCES || err == EPERM) code = proto::kNotPermitted;
  return proto::rpc_error(code, std::move(text));
}

}  // namespace wendro::daemon::services
