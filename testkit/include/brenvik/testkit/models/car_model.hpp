#pragma once
// A made-up car model in the shape the game's cars have: a body box, four tyres and rims, two
// doors, a cabin, four lamps and a steering wheel on the right (driver's) side, tags for the
// steering wheel and door handles, an 8-bit paint texture with three palettes per paint and a
// true-colour texture for everything else. Written by the system's own model writer and encoders.

#include <cstdint>
#include <vector>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/assets/bnt/write/model_writer.hpp"

namespace brenvik::testkit {

struct TestCarSpec {
  std::int16_t half_width = 85;    // body, in model units (centimetres)
  std::int16_t half_length = 210;
  std::int16_t height = 140;
  std::int16_t wheel_radius = 32;
  std::int16_t wheel_width = 22;
  std::int16_t steering_x = 38;    // centre of the steering wheel
  std::int16_t steering_radius = 19;
  float steering_tilt_degrees = 25;  // about the x axis
  std::uint32_t paint_count = 3;     // 1 to 21 paints of three palettes each
  bool lod_set = true;               // a second instance set that places the body only
  std::vector<std::uint8_t> sound = {0xAA, 0xBB, 0xCC};  // the engine sound chunk's bytes
};

// Part kinds of the submodels.
inline constexpr std::uint8_t kCarBody = 0, kCarDoorFl = 9, kCarDoorFr = 10, kCarSteering = 13,
                              kCarCabin = 15, kCarTyreFl = 21, kCarRimFl = 25, kCarLampFl = 29;
// Texture ids (mesh header_a and the gim64 chunk values).
inline constexpr std::uint16_t kCarPaintTexture = 0, kCarTrimTexture = 1;

struct TestCar {
  assets::BntModel model;  // as written: no parsed textures, packet counts 0
  std::vector<assets::BntTextureChunk> textures;
};

TestCar make_test_car(const TestCarSpec& spec = {});

// The model file of `make_test_car`.
std::vector<std::uint8_t> test_car_file(const TestCarSpec& spec = {});

}  // namespace brenvik::testkit
