/*
 * Turns address text into socket addresses and networks, and socket addresses back into text or a
 * yes or no. The parsers take numeric addresses only, look up no names, and return nullopt for
 * text they can't read in full. The functions that take a socket address go through PeerBytes
 * first, which reduces IPv4-mapped IPv6 to its four IPv4 bytes, so that one host is treated alike
 * whichever socket family it arrives on.
 */
#include "service/network_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace zoda::service {
namespace {

// The whole text must be one decimal number within [low, high], both ends included: "80" passes,
// while "", "80x" and " 80" give nullopt, as does a value too large for int, which from_chars
// reports as an error.
std::optional<int> ParseNumber(const std::string& text, int low, int high) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || ptr != end || value < low || value > high) return std::nullopt;
    return value;
}

// The peer's address as 4 (IPv4, also when mapped into IPv6) or 16 bytes.
bool PeerBytes(const sockaddr_storage& peer, bool& v6, std::array<std::uint8_t, 16>& bytes) {
    if (peer.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
        v6 = false;
        std::memcpy(bytes.data(), &in.sin_addr, 4);
        return true;
    }
    if (peer.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            v6 = false;
            // A mapped address ::ffff:a.b.c.d keeps its IPv4 part in the last 4 of 16 bytes, hence
            // the offset of 12.
            std::memcpy(bytes.data(), in6.sin6_addr.s6_addr + 12, 4);
        } else {
            v6 = true;
            std::memcpy(bytes.data(), in6.sin6_addr.s6_addr, 16);
        }
        return true;
    }
    return false;
}

}  // namespace

std::optional<TListenAddress> ParseListenAddress(const std::string& text) {
    TListenAddress result;
    result.Text = text;
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // For "[::1]:1502" the bracket closes at index 4, so the host is "::1" and the port starts
        // at index 6. The size test comes first, so that text[close + 1] exists.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        const auto number = ParseNumber(port, 0, 65535);
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        if (!number || inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) != 1) return std::nullopt;
        in6.sin6_port = htons(static_cast<std::uint16_t>(*number));
        std::memcpy(&result.Address, &in6, sizeof in6);
        result.Length = sizeof in6;
        return result;
    }
    // Text without brackets is read as IPv4 only, so "::1:1502" splits into "::1" and "1502" and
    // then fails in inet_pton.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    const auto number = ParseNumber(port, 0, 65535);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    if (!number || inet_pton(AF_INET, host.c_str(), &in.sin_addr) != 1) return std::nullopt;
    in.sin_port = htons(static_cast<std::uint16_t>(*number));
    std::memcpy(&result.Address, &in, sizeof in);
    result.Length = sizeof in;
    return result;
}

bool IsLoopback(const sockaddr_storage& address) {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
    if (!PeerBytes(address, v6, bytes)) return false;
    if (!v6) return bytes[0] == 127;
    static const std::array<std::uint8_t, 16> loopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return bytes == loopback6;
}

std::string AddressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
    if (!PeerBytes(address, v6, bytes)) return "?";
    std::uint16_t port = 0;
    if (address.ss_family == AF_INET) {
        port = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    } else {
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
    return v6 ? "[" + std::string(text) + "]:" + std::to_string(port) : std::string(text) + ":" + std::to_string(port);
}

std::optional<TNetwork> ParseNetwork(const std::string& text) {
    TNetwork network;
    const auto slash = text.find('/');
    const std::string host = text.substr(0, slash);
    if (inet_pton(AF_INET, host.c_str(), network.Bytes.data()) == 1) {
        network.V6 = false;
    } else if (inet_pton(AF_INET6, host.c_str(), network.Bytes.data()) == 1) {
        network.V6 = true;
    } else {
        return std::nullopt;
    }
    const int most = network.V6 ? 128 : 32;
    network.PrefixBits = most;
    if (slash != std::string::npos) {
        const auto bits = ParseNumber(text.substr(slash + 1), 0, most);
        if (!bits) return std::nullopt;
        network.PrefixBits = *bits;
    }
    return network;
}

bool TNetwork::Contains(const sockaddr_storage& peer) const {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
    if (!PeerBytes(peer, v6, bytes) || v6 != V6) return false;
    int bits = PrefixBits;
    for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
        const std::uint8_t mask = bits >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - bits));
        if ((bytes[i] & mask) != (Bytes[i] & mask)) return false;
    }
    return true;
}

}  // namespace zoda::service
