/*
 * Makes the manifest of an imported mod and saves it as RON text. write_import_manifest fills a
 * Manifest, serialize_manifest renders it fully in memory, and only then is the file opened. Keys
 * and record names have to match those the read overloads in manifest.cpp accept, so a rename
 * belongs in both places. A record the writer refuses aborts the process, while file errors go
 * back in the Result.
 */
#include "brenvik/mods/lib/manifest_writer.hpp"

#include <cstdio>
#include <cstdlib>

#include "brenvik/core/ron/versions.hpp"
#include "brenvik/core/ron/write.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/lib/active_set.hpp"

namespace brenvik::mods {
namespace {

void write(ron::Writer& w, const Dependency& dependency) {
  w.begin_record("Dependency");
  ron::write_field(w, "id", dependency.id);
  ron::write_field(w, "version", dependency.version);
  w.end_record();
}

void write(ron::Writer& w, const std::vector<Dependency>& dependencies) {
  w.begin_list();
  for (const Dependency& dependency : dependencies) write(w, dependency);
  w.end_list();
}

}  // namespace

std::string serialize_manifest(const Manifest& manifest) {
  ron::Writer w(ron::Layout::pretty_lines("\r\n", "\n"));
  w.begin_record("Manifest");
  ron::write_field(w, "id", manifest.id);
  ron::write_field(w, "name", manifest.name);
  ron::write_field(w, "version", manifest.version);
  ron::write_field(w, "api_version", manifest.api_version);
  ron::write_field(w, "description", manifest.description);
  ron::write_field(w, "authors", manifest.authors);
  // The list overload above writes no key of its own, so the key has to be put out just before it.
  w.field("dependencies");
  write(w, manifest.dependencies);
  ron::write_field(w, "conflicts", manifest.conflicts);
  ron::write_field(w, "scripts", manifest.scripts);
  w.end_record();
  auto text = w.finish();
  // Three levels deep at most, every container closed: the writer cannot refuse this record.
  if (!text) {
    std::fprintf(stderr, "serialize_manifest: %s\n", text.error().full().c_str());
    std::abort();
  }
  return std::move(*text);
}

Result<void> write_import_manifest(const std::filesystem::path& mod_folder, std::string_view id,
                                   const std::filesystem::path& pack) {
  Manifest manifest;
  manifest.id = std::string(id);
  manifest.name = std::string(kImportedModName);
  manifest.version = semver::Version{1, 0, 0, {}, {}};
  manifest.api_version = mod_api_version;
  // A path is bytes and may not be UTF-8; the lossy decoding keeps the manifest's text valid
  // UTF-8, which prepare_archive demands of a mod.ron.
  manifest.description = "Imported from " + core::decode_utf8_lossy(pack.string());
  const std::string text = serialize_manifest(manifest);

  const std::filesystem::path path = mod_folder / "mod.ron";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return std::unexpected(core::os_error(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Saved before fclose, which may set errno itself and hide why the write failed.
  const int write_errno = errno;
  // The file is closed on both outcomes, and buffered bytes may reach the disk only here, so a
  // full disk can first show as a failed close.
  const bool closed = std::fclose(file) == 0;
  if (!written) return std::unexpected(core::os_error(write_errno));
  if (!closed) return std::unexpected(core::os_error(errno));
  return {};
}

}  // namespace brenvik::mods
