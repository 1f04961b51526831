#pragma once
// The car pack dialog's handling source rows: the folder of GTA V's own handling files, the
// user's handling CSV and which cars take GTA V's values. They only choose values; the build
// reads the files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace brenvik::gta5 {
enum class HandlingChoice : std::uint8_t;  // build_driver.hpp
}  // namespace brenvik::gta5

namespace brenvik::modmanager {

namespace toolkit {
class Ui;
struct Response;
}  // namespace toolkit

// The texts of the three choices, as the combo box shows them.
std::string_view handling_choice_text(gta5::HandlingChoice choice);

// A small button "Clear" in the default text colour.
toolkit::Response clear_button(toolkit::Ui& row);

// "GTA V's handling files…" (a folder picker) and, while a folder is set, "Clear".
void gta_data_row(toolkit::Ui& row, std::optional<std::filesystem::path>& gta_data_dir);
// "Own handling (CSV)…" (a picker of one .csv file) and, while a file is set, "Clear".
void handling_csv_row(toolkit::Ui& row, std::optional<std::filesystem::path>& handling_csv);
// "GTA's handling for" and a combo box of the three choices.
void gta_handling_row(toolkit::Ui& row, gta5::HandlingChoice& gta_handling);

}  // namespace brenvik::modmanager
