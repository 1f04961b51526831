#pragma once
// The two built-in plans of the car pack build: which GTA V model replaces which of the game's
// cars, and which further GTA V models join the traffic; with the paint colours and the paint
// palettes of the kinds of car an extra car may behave like.

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace brenvik::gta5 {

struct ReplacementCar {
  std::string_view id;     // the game's car id, lower case; also the output folder
  std::string_view model;  // the GTA V model name
  std::string_view paint;
  std::optional<std::string_view> name;  // display name
};

struct ExtraCar {
  std::string_view model;  // the GTA V model name; also the job id and output folder
  std::string_view paint;
  std::string_view like;  // the game car whose behaviour it borrows, upper case
  std::optional<std::string_view> name;
  std::string_view district;  // the traffic district it joins
};

std::span<const ReplacementCar> replacement_plan();
std::span<const ExtraCar> extra_car_plan();

// The paint's colour (RGB), or (0.6, 0.61, 0.62) for a name the table lacks.
std::array<float, 3> paint_colour(std::string_view paint);

// The paints an extra car may wear: its own first, then its like's palette without repeating it.
std::vector<std::string_view> extra_car_paints(std::string_view paint, std::string_view like);

}  // namespace brenvik::gta5
