#pragma once
// The mirror checks at start-up: one HEAD request per mod and mirror for the mod's manifest
// blob, deciding which mirrors the offer lists and which mods the server sends itself.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brenvik/core/error.hpp"
#include "brenvik/net/modsync/offering/offering.hpp"

namespace brenvik::net::modsync {

struct MirrorOptions {
  // A root authority in PEM form trusted beside the system's set (tests with their own
  // certificate); empty in the server.
  std::string extra_root_pem;
};

// One opened mirror: its URL without trailing "/" and an HTTPS client that follows at most three
// redirects, to https addresses only, within a bounded time, and checks certificates against the
// system's root authorities. A mirror whose connection failed is not connected to again: later
// questions fail at once with the same cause.
class Mirror {
 public:
  Mirror(Mirror&&) noexcept;
  Mirror& operator=(Mirror&&) noexcept;
  ~Mirror();

  const std::string& url() const { return url_; }
  // The blob URL "{url}/blobs/{hex32}".
  std::string blob_url(const Sha256& sha256) const;

  struct Agent;

 private:
  friend core::Result<Mirror> open_mirror(std::string_view url, const MirrorOptions& options);
  friend core::Result<bool> check_mirror_blob(Mirror& mirror, const Sha256& sha256);
  Mirror(std::string url, std::unique_ptr<Agent> agent);

  std::string url_;
  std::unique_ptr<Agent> agent_;
  std::optional<std::string> connection_failure_;
};

// Refuses a URL that does not begin "https://" with "{}: a mirror must be https://".
core::Result<Mirror> open_mirror(std::string_view url, const MirrorOptions& options = {});

// HEAD of the blob URL: 2xx holds it, 404 and 410 do not, any other status is an error; so is a
// request that gets no answer.
core::Result<bool> check_mirror_blob(Mirror& mirror, const Sha256& sha256);

// Asks the mirrors, mod by mod in order, for each mod's manifest blob until one holds it. Mods
// that no mirror holds go to `served`; `mirrors` becomes the configured URLs that answered at
// least once. Each failed question is one warning "mirror {}: {}".
core::Result<void> check_mirrors(Offering& offering, std::span<const std::string> urls,
                                 const MirrorOptions& options = {});

}  // namespace brenvik::net::modsync
