/*
 * Compares the server's mod list with the player's and writes one sentence that tells the player
 * what to change, or nothing if the lists are equal. Items have the form id@version: ids decide
 * what to install or turn off, and versions are compared for ids on both sides. The load order is
 * named only when no such difference is found.
 */
#include "brenvik/net/modsync/offer/session_mods.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace brenvik::net::modsync {
namespace {

// Both are views into the caller's strings, so entries must not outlive the two lists.
struct Entry {
  std::string_view id;
  std::string_view version;
};

// Split at the first "@"; without one the version is empty.
std::vector<Entry> split_entries(std::span<const std::string> list) {
  std::vector<Entry> entries;
  entries.reserve(list.size());
  for (const auto& text : list) {
    const std::string_view view(text);
    const auto at = view.find('@');
    if (at == std::string_view::npos)
      entries.push_back({view, {}});
    else
      entries.push_back({view.substr(0, at), view.substr(at + 1)});
  }
  return entries;
}

std::string join_entries(const std::vector<Entry>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    if (!out.empty()) out += ", ";
    out.append(entry.id).append(" ").append(entry.version);
  }
  return out;
}

bool has_id(const std::vector<Entry>& entries, std::string_view id) {
  return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
}

// The entries of `from` whose id is not among the ids of `other`, in order.
std::vector<Entry> missing_from(const std::vector<Entry>& from, const std::vector<Entry>& other) {
  std::vector<Entry> out;
  for (const auto& entry : from)
    if (!has_id(other, entry.id)) out.push_back(entry);
  return out;
}

}  // namespace

std::optional<std::string> session_mods_text(std::span<const std::string> server, std::span<const std::string> player) {
  // Compares lengths and order too, so the same mods in another order go on to the text below.
  if (std::equal(server.begin(), server.end(), player.begin(), player.end())) return std::nullopt;
  const auto ours = split_entries(server);
  const auto theirs = split_entries(player);
  const std::string server_text = ours.empty() ? "the disc's London (no world mods)" : join_entries(ours);

  std::vector<std::string> lines;
  if (const auto install = missing_from(ours, theirs); !install.empty())
    lines.push_back("install and turn on " + join_entries(install));
  // Only ids on both sides with another version give a line here: a@2 on the server and a@1 at the
  // player become "a must be 2 (you have 1)".
  for (const auto& entry : ours) {
    const auto other = std::find_if(theirs.begin(), theirs.end(), [&](const Entry& e) {
      return e.id == entry.id && e.version != entry.version;
    });
    if (other != theirs.end())
      lines.push_back(std::string(entry.id) + " must be " + std::string(entry.version) + " (you have " +
                      std::string(other->version) + ")");
  }
  if (const auto turn_off = missing_from(theirs, ours); !turn_off.empty())
    lines.push_back("turn off " + join_entries(turn_off));
  // The lists differ but no line says how, as when the server has a@1, b@1 and the player b@1,
  // a@1. An empty server list does not get here, because the player's entries then give a "turn
  // off" line.
  if (lines.empty()) lines.push_back("load them in this order: " + server_text);

  std::string text = "This server plays " + server_text + ": ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "; ";
    text += lines[i];
  }
  return text + ".";
}

}  // namespace brenvik::net::modsync
