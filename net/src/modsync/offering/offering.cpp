/*
 * Collects mods into an Offering and makes signed offers from it. build_offering finds the mod
 * folders and passes each to offer_mod, which reads the version, hashes the folder into a manifest
 * and appends the result. make_signed_offer then copies what the Offering holds, including the
 * mirrors and served digests that check_mirrors fills in, so both steps must come before it.
 */
#include "brenvik/net/modsync/offering/offering.hpp"

#include "brenvik/core/files.hpp"
#include "brenvik/core/ron/read.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/net/modsync/offer/sign_offer.hpp"

namespace brenvik::net::modsync {
namespace {

using core::Result;

// The one field of a client mod's mod.ron that the offering reads; others are skipped.
struct ModRon {
  std::string version;
};

Result<ModRon> parse_mod_ron(std::string_view text) {
  core::ron::Parser parser(text);
  BRENVIK_CHECK(parser.read_header());
  ModRon mod;
  BRENVIK_CHECK(core::ron::read_record(parser, "ModRon", {core::ron::field("version", mod.version)},
                                       core::ron::UnknownFields::skip));
  BRENVIK_CHECK(parser.finish());
  return mod;
}

Result<std::string> read_version(const std::filesystem::path& folder) {
  const auto path = folder / "mod.ron";
  // A client mod's mod.ron is held to the limit of the game mods' text files.
  auto text = core::read_text_file(path, core::kMaxTextFileBytes);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!core::is_valid_utf8(*text))
    return std::unexpected(core::Error("stream did not contain valid UTF-8").context(path.string()));
  auto mod = parse_mod_ron(*text);
  if (!mod) return std::unexpected(std::move(mod.error().context(path.string())));
  return mod->version.empty() ? std::string("0.0.0") : std::move(mod->version);
}

}  // namespace

// The logger is made on the first call, which is thread-safe and does not depend on the order in
// which static objects are initialised.
const core::log::Logger& offering_log() {
  static const core::log::Logger logger("brenvik_net::modsync::offering");
  return logger;
}

// Returns the text bare when quoting only put a quote at each end: 1.2.0 has 5 bytes and its
// quoted form 7, with the same 5 inside. An invalid UTF-8 byte is replaced in decoding, so such
// text comes back quoted.
std::string log_text(std::string_view text) {
  std::string quoted = core::quote(core::decode_utf8_lossy(text));
  if (quoted.size() == text.size() + 2 && quoted.compare(1, text.size(), text) == 0) return std::string(text);
  return quoted;
}

Result<std::vector<std::filesystem::path>> client_mod_folders(const std::filesystem::path& folder) {
  const auto entries = BRENVIK_TRY(core::list_dir(folder));
  std::vector<std::filesystem::path> mods;
  for (const auto& entry : entries) {
    const auto meta = core::metadata(entry.path / "mod.ron");
    // An entry without a regular file mod.ron is passed over silently; only a failure to list the
    // folder itself is an error.
    if (meta && meta->kind == core::FileKind::file) mods.push_back(entry.path);
  }
  return mods;
}

// A folder that cannot be listed gives a warning and a count of 0, but a single mod that fails
// ends the call with its error. Mods added before that one stay in the offering.
Result<std::size_t> build_offering(Offering& offering, const std::filesystem::path& folder,
                                   const std::optional<std::filesystem::path>& offer_folder) {
  auto mods = client_mod_folders(folder);
  if (!mods) {
    offering_log().warn("client mods: cannot list {}: offering none ({:#})", folder.string(), mods.error());
    return 0;
  }
  // Sorting fixes the order of the mods in the offer, whatever order the listing has.
  std::sort(mods->begin(), mods->end());
  for (const auto& mod : *mods) BRENVIK_CHECK(offer_mod(offering, mod, ModKind::session, offer_folder));
  return mods->size();
}

Result<void> offer_mod(Offering& offering, const std::filesystem::path& folder, ModKind kind,
                       const std::optional<std::filesystem::path>& offer_folder) {
  const std::string version = BRENVIK_TRY(read_version(folder));
  const std::string id = core::decode_utf8_lossy(folder.filename().native());
  std::optional<std::filesystem::path> cache;
  // The kind is part of the name, so one folder hashed under two kinds has two cache files.
  if (offer_folder) cache = *offer_folder / fmt::format("{}-{}.bin", id, protocol::mod_kind_name(kind));

  ModManifest manifest = BRENVIK_TRY(hash_mod_folder(folder, kind, version, cache));
  // The digest is taken over the encoded manifest, not over the mod's files, so a change to the
  // encoding changes the digest that mirrors are asked for. The bytes are kept as const, since
  // they must go on matching it.
  auto bytes = std::make_shared<const protocol::Bytes>(protocol::encode_mod_manifest(manifest));
  OfferedMod offered{manifest.id, manifest.version, kind, sha256_of(*bytes), 0,
                     static_cast<std::uint32_t>(manifest.files.size())};
  // The size is the sum of the files without the manifest: files of 1 MiB and 512 KiB give
  // 1,572,864 bytes, logged as 1.5 MiB.
  for (const auto& file : manifest.files) offered.size += file.size;
  // Only the id is compared, so the same id under another kind is refused too. Nothing has been
  // appended at this point.
  for (const auto& mod : offering.mods)
    if (mod.offered.id == offered.id) return core::fail("{}: offered twice", offered.id);

  offering_log().info("offering {} mod {} {} ({} files, {:.1f} MiB)", protocol::mod_kind_name(kind), offered.id,
                      log_text(offered.version), offered.files, static_cast<double>(offered.size) / 1'048'576.0);
  // Moves offered and manifest away, so the log line above has to come first.
  offering.mods.push_back({std::move(offered), std::move(manifest), folder, std::move(bytes)});
  return {};
}

protocol::SignedOffer make_signed_offer(const Offering& offering, const std::array<std::uint8_t, 32>& challenge,
                                        std::string_view server_name, std::span<const std::string> world) {
  protocol::ModOffer offer;
  offer.server_name = std::string(server_name);
  offer.session_mods.assign(world.begin(), world.end());
  offer.mods.reserve(offering.mods.size());
  for (const auto& mod : offering.mods) offer.mods.push_back(mod.offered);
  offer.mirrors = offering.mirrors;
  offer.blobs = offering.served;
  // The challenge goes into the signing, so an offer is made anew for each challenge. The key is
  // dereferenced here and must be set.
  return sign_offer(*offering.key, challenge, std::move(offer));
}

}  // namespace brenvik::net::modsync
