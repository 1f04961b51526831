/*
 * Asks each HTTPS mirror in turn, by requests without a body, whether it has the blob of an
 * offered mod. check_mirrors opens all the mirrors first, then goes through offering.mods, which
 * must be filled by then, and writes its findings to offering.mirrors and offering.served. A
 * Mirror keeps one curl handle for all its questions, as well as the first failure to get an HTTP
 * answer, which ends later questions at once.
 */
#include "brenvik/net/modsync/offering/mirrors.hpp"

#include <chrono>
#include <mutex>

#include <curl/curl.h>

#include "brenvik/net/modsync/offer/hex.hpp"

namespace brenvik::net::modsync {
namespace {

using core::Result;
using namespace std::chrono_literals;

constexpr auto connect_timeout = 15s;
constexpr auto head_timeout = 30s;
constexpr long max_redirects = 3;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// The curl handle holds pointers to both buffers, so they must not move or change while it lives.
// The Agent is on the heap for that reason: moving a Mirror moves only the pointer to it. The
// destructor's body runs before the members are destroyed, so the handle is closed while the
// buffers still exist.
struct Mirror::Agent {
  CURL* curl = nullptr;
  std::string extra_root_pem;
  char error_text[CURL_ERROR_SIZE] = {};
  ~Agent() {
    if (curl) curl_easy_cleanup(curl);
  }
};

Mirror::Mirror(std::string url, std::unique_ptr<Agent> agent) : url_(std::move(url)), agent_(std::move(agent)) {}
Mirror::Mirror(Mirror&&) noexcept = default;
Mirror& Mirror::operator=(Mirror&&) noexcept = default;
Mirror::~Mirror() = default;

std::string Mirror::blob_url(const Sha256& sha256) const { return url_ + "/blobs/" + hex32(sha256); }

Result<Mirror> open_mirror(std::string_view url, const MirrorOptions& options) {
  if (!url.starts_with("https://")) return core::fail("{}: a mirror must be https://", url);
  std::string trimmed(url);
  while (trimmed.ends_with('/')) trimmed.pop_back();

  init_curl_once();
  auto agent = std::make_unique<Mirror::Agent>();
  agent->curl = curl_easy_init();
  if (!agent->curl) return core::fail("{}: cannot make an HTTPS client", url);
  agent->extra_root_pem = options.extra_root_pem;
  CURL* curl = agent->curl;
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "brenvik-ostrave/0.1.0");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Makes the request a HEAD: the status tells whether the blob is there, without downloading it.
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // Redirects: a bounded number, to https addresses only; the whole question, its redirects
  // included, ends within the time-outs to connect and for the response head.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, max_redirects);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(connect_timeout).count()));
  // This limit covers the connection too: 15 s + 30 s = 45,000 ms, so a connection made in 2 s
  // leaves 43 s for the rest.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(connect_timeout + head_timeout).count()));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!agent->extra_root_pem.empty()) {
    // With NOCOPY curl reads the certificate text from the Agent's own string, which must stay
    // unchanged until the handle is closed.
    curl_blob blob{agent->extra_root_pem.data(), agent->extra_root_pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, agent->error_text);
  return Mirror(std::move(trimmed), std::move(agent));
}

namespace {

std::unexpected<core::Error> failure_at(const std::string& url, std::string cause) {
  return std::unexpected(core::Error(std::move(cause)).context(url));
}

}  // namespace

Result<bool> check_mirror_blob(Mirror& mirror, const Sha256& sha256) {
  const std::string url = mirror.blob_url(sha256);
  // A mirror that cannot be reached costs one time-out, not one for every mod.
  if (mirror.connection_failure_) return failure_at(url, *mirror.connection_failure_);
  CURL* curl = mirror.agent_->curl;
  // curl may leave the buffer untouched, and the text of an earlier question would then be
  // reported for this one.
  mirror.agent_->error_text[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    std::string cause = mirror.agent_->error_text[0] ? mirror.agent_->error_text : curl_easy_strerror(code);
    if (status == 0) mirror.connection_failure_ = cause;  // no HTTP answer at all
    return failure_at(url, std::move(cause));
  }
  if (status >= 200 && status <= 299) return true;
  // Only these two statuses mean "not here". Others, such as 403 or 500, are errors, since they
  // don't tell whether the blob exists.
  if (status == 404 || status == 410) return false;
  return failure_at(url, fmt::format("HTTP {}", status));
}

// Fails only when a mirror cannot be opened. A failed question is logged and the next mirror is
// tried; with no urls, every digest goes to served.
Result<void> check_mirrors(Offering& offering, std::span<const std::string> urls, const MirrorOptions& options) {
  std::vector<Mirror> mirrors;
  mirrors.reserve(urls.size());
  for (const auto& url : urls) mirrors.push_back(BRENVIK_TRY(open_mirror(url, options)));
  std::vector<bool> answered(urls.size(), false);

  for (const auto& mod : offering.mods) {
    bool held = false;
    // Stops at the first mirror that has the blob, so the order of urls is the order of
    // preference.
    for (std::size_t i = 0; i < mirrors.size() && !held; ++i) {
      const auto answer = check_mirror_blob(mirrors[i], mod.offered.digest);
      if (!answer) {
        offering_log().warn("mirror {}: {:#}", urls[i], answer.error());
        continue;
      }
      // A "no" counts as an answer too: the mirror stays listed although it lacks this blob.
      answered[i] = true;
      held = *answer;
    }
    if (!held) offering.served.push_back(mod.offered.digest);
  }

  offering.mirrors.clear();
  for (std::size_t i = 0; i < urls.size(); ++i)
    if (answered[i]) offering.mirrors.push_back(urls[i]);
  return {};
}

}  // namespace brenvik::net::modsync
