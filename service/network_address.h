#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zoda::service {

// An address to listen on: numeric IPv4 "127.0.0.1:1502" or IPv6 "[::1]:1502". Port 0 lets
// the system choose one (the log says which).
struct TListenAddress {
    sockaddr_storage Address{};
    socklen_t Length = 0;
    std::string Text;  // as the log writes it
};
std::optional<TListenAddress> ParseListenAddress(const std::string& text);
// Whether only this machine can reach `address` (127.0.0.0/8 or ::1).
bool IsLoopback(const sockaddr_storage& address);
// "127.0.0.1:40112", "[::1]:1502"; IPv4-mapped IPv6 addresses shown as IPv4.
std::string AddressText(const sockaddr_storage& address);

// A network a peer may connect from: "192.168.10.0/24", "10.1.2.3" (one host), "fd00::/8".
// IPv4 peers that reach an IPv6 socket as ::ffff:a.b.c.d match the IPv4 networks.
struct TNetwork {
    bool V6 = false;
    std::array<std::uint8_t, 16> Bytes{};
    int PrefixBits = 0;
    bool Contains(const sockaddr_storage& peer) const;
};
std::optional<TNetwork> ParseNetwork(const std::string& text);

}  // namespace zoda::service
