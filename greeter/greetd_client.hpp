#pragma once

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "greeter/greetd_messages.hpp"

namespace wendro::greeter {

/// The largest reply body read from greetd.
inline constexpr std::uint32_t kMaxReplyBytes = 1048576;

/// One connection to greetd; closed when dropped. Requests on it go strictly one at a time.
struct GreetdConnection {
  base::UniqueFd fd;
};

/// Connects to the socket named by GREETD_SOCK, as given. No time-outs are set: a PAM
/// conversation may take as long as it takes.
base::Result<GreetdConnection> greetd_connect();

/// Writes one request (a 4-byte length in host byte order, then the JSON text) and reads one
/// reply in the same framing. After an error the connection is of no further use.
base::Result<Response> greetd_roundtrip(GreetdConnection& connection,
                                        const GreetdRequest& request);

}  // namespace wendro::greeter
