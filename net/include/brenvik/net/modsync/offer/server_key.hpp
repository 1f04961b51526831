#pragma once
// The server's long-lived Ed25519 key pair and its key file: the 83-byte DER form of a PKCS#8
// version 2 private key (OneAsymmetricKey) for Ed25519 with the public key included.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "brenvik/core/error.hpp"
#include "brenvik/core/log.hpp"

namespace brenvik::net::modsync {

// Log lines of the key and the signed offer carry the target "brenvik_net::modsync::offer".
const core::log::Logger& offer_log();

// A loaded key pair: read-only after loading. The secret bytes are wiped when it goes.
struct ServerKey {
  std::array<std::uint8_t, 32> seed{};        // the private key
  std::array<std::uint8_t, 32> public_key{};  // derived from the seed
  std::array<std::uint8_t, 64> signing{};     // the seed's signing values, as the signer takes them
  ServerKey() = default;
  ServerKey(const ServerKey&) = default;
  ServerKey& operator=(const ServerKey&) = default;
  ~ServerKey();
};

inline constexpr std::size_t server_key_document_size = 83;
using ServerKeyDocument = std::array<std::uint8_t, server_key_document_size>;

// The key pair of a seed (the public key and signing values derived from it).
ServerKey server_key_from_seed(const std::array<std::uint8_t, 32>& seed);

// The document of a key pair: the fixed DER layout around the seed and the public key.
ServerKeyDocument encode_server_key_document(const ServerKey& key);
// Accepts exactly one version 2 Ed25519 document with a 32-byte private key and the public key
// that belongs to it; the error is a short reason.
core::Result<ServerKey> decode_server_key_document(std::span<const std::uint8_t> bytes);

// Reads the key file, or makes a key when the file does not exist: 32 random bytes from the
// system, the folders created, the document written with mode 0600 through a temporary name and
// a rename, then read back. A file that exists but cannot be read or is refused is never replaced,
// nor is a symbolic link whose target is missing ("{path}: a symbolic link to a missing file; the
// server key is not made there").
core::Result<std::shared_ptr<const ServerKey>> load_or_make_server_key(const std::filesystem::path& path);

// hex32 of the SHA-256 of the public key.
std::string server_key_fingerprint(const ServerKey& key);

}  // namespace brenvik::net::modsync
