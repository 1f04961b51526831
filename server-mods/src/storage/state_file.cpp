// state.json: the host's own form when written, any JSON object of strings when read.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "brenvik/core/files.hpp"
#include "brenvik/server-mods/storage/storage.hpp"

namespace brenvik::server_mods {

namespace {

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
  out += '"';
}

// Reads one object of string values without building anything else: a nested value or one that
// is not a string stops the reading at once, so a deep or large non-string value costs nothing
// beyond the bytes read up to it.
class StateReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  StorageMap values;
  std::string error;

  bool null() override { return not_a_string(); }
  bool boolean(bool) override { return not_a_string(); }
  bool number_integer(number_integer_t) override { return not_a_string(); }
  bool number_unsigned(number_unsigned_t) override { return not_a_string(); }
  bool number_float(number_float_t, const string_t&) override { return not_a_string(); }
  bool binary(binary_t&) override { return not_a_string(); }
  bool string(string_t& value) override {
    if (depth_ != 1) return not_an_object();
    values.insert_or_assign(std::move(key_), std::move(value));
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ != 0) return not_a_string();
    depth_ = 1;
    return true;
  }
  bool key(string_t& key) override {
    key_ = std::move(key);
    return true;
  }
  bool end_object() override {
    depth_ = 2;  // the object is closed; the parser refuses anything but white space after it
    return true;
  }
  bool start_array(std::size_t) override { return depth_ == 0 ? not_an_object() : not_a_string(); }
  bool end_array() override { return not_a_string(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // The reader's text without its "[json.exception.parse_error.101] " tag.
    std::string_view text = e.what();
    if (text.starts_with('[')) {
      const std::size_t end = text.find("] ");
      if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    error = std::string(text);
    return false;
  }

 private:
  bool not_a_string() {
    if (depth_ == 0) return not_an_object();
    error = fmt::format("the value of key {} is not a string", nlohmann::json(key_).dump());
    return false;
  }
  bool not_an_object() {
    error = "the file holds no JSON object";
    return false;
  }

  int depth_ = 0;
  std::string key_;
};

}  // namespace

std::string state_json_text(const StorageMap& storage) {
  if (storage.empty()) return "{}";
  std::string out = "{\n";
  bool first = true;
  for (const auto& [key, value] : storage) {
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    append_json_string(out, key);
    out += ": ";
    append_json_string(out, value);
  }
  out += "\n}";
  return out;
}

core::Result<StorageMap> parse_state_json(std::string_view text) {
  StateReader reader;
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true))
    return core::fail(reader.error);
  return std::move(reader.values);
}

core::Result<StorageMap> read_state_file(const std::filesystem::path& state_path) {
  // A mod folder comes from outside: a state.json that links elsewhere would hand the mod another
  // file through `storage-get`, and a pipe or device would hold the start-up. The reading error
  // already names the path.
  const auto text = BRENVIK_TRY(core::read_regular_text_file(state_path));
  if (!text) return StorageMap{};
  auto values = parse_state_json(*text);
  if (!values) return std::unexpected(std::move(values).error().context(state_path.string()));
  return values;
}

core::Result<void> write_state_file(const std::filesystem::path& state_path, const StorageMap& storage) {
  std::filesystem::path temp = state_path;
  temp.replace_extension("json.tmp");
  return core::write_file_atomic(state_path, state_json_text(storage), temp);
}

}  // namespace brenvik::server_mods
