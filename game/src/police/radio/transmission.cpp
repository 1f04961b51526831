/*
 * Builds a spoken radio message about the suspect as a list of clip numbers, each with a variation
 * number. radio_transmission makes the random draws and orders the parts of the sentence; the
 * helpers turn a message, division, car, heading or heat value into a clip by table lookup. The
 * tables pair the clips of two voices. A clip of 0 means there is nothing to say, so that part is
 * left out or replaced by a general one.
 */
#include "brenvik/game/police/radio/transmission.hpp"

#include <array>

#include "brenvik/core/num.hpp"
#include "brenvik/game/police/radio/divisions.hpp"

namespace brenvik::game {
namespace {

// Any voice other than 0 counts as voice 1, the same folding radio_transmission applies to its
// argument.
struct VoiceClips {
  std::uint32_t v0 = 0;
  std::uint32_t v1 = 0;
  std::uint32_t of(std::uint32_t voice) const { return voice == 0 ? v0 : v1; }
};

constexpr std::array<VoiceClips, 2> opening{{{1410, 1423}, {1445, 471}}};
constexpr std::array<VoiceClips, 2> generic_car{{{1304, 1125}, {1446, 1126}}};
constexpr std::array<VoiceClips, 2> extra_call{{{1971, 1121}, {1974, 469}}};
// Indexed by the result of direction_class, so the order of the pairs must match the numbers
// returned there.
constexpr std::array<VoiceClips, 4> direction{{{1450, 473}, {1452, 475}, {1437, 470}, {1453, 477}}};
constexpr std::array<VoiceClips, 3> sign_off{{{487, 1165}, {488, 1166}, {1008, 1167}}};
// Indexed by heat_band, from the lowest heat to the highest.
constexpr std::array<VoiceClips, 3> heat_call{{{1028, 476}, {1026, 1185}, {1027, 1186}}};
// Voice 1 has no clip for division 0 (0 here).
constexpr std::array<VoiceClips, 10> division_clip{{{1972, 0},
                                                   {1975, 1964},
                                                   {1438, 1419},
                                                   {1449, 1427},
                                                   {1440, 1420},
                                                   {1973, 1962},
                                                   {1432, 1415},
                                                   {1301, 1122},
                                                   {1435, 468},
                                                   {1448, 1426}}};
constexpr std::uint32_t voice1_mod_division0 = 1960;

// A message number doubles as the clip number of voice 0, so one extra number per message is
// enough.
struct MessageClip {
  std::uint32_t message;
  std::uint32_t voice1;
};
constexpr std::array<MessageClip, 14> voice1_messages{{{990, 1147},
                                                       {993, 1150},
                                                       {998, 1155},
                                                       {1297, 1417},
                                                       {1299, 1119},
                                                       {1321, 1146},
                                                       {1411, 1424},
                                                       {1412, 1425},
                                                       {1434, 1416},
                                                       {1436, 1418},
                                                       {1443, 1421},
                                                       {1444, 1422},
                                                       {1451, 474},
                                                       {2006, 1966}}};
constexpr std::array<std::uint32_t, 2> voice1_generic_message{1121, 469};

// Class of each model number 0 to 102; 0: no class.
constexpr std::array<std::uint8_t, 103> model_class{
    1,  2,  3,  0,  0,  0,  0,  0,  0,  4,   // 0-9
    5,  6,  7,  0,  0,  0,  8,  8,  9,  0,   // 10-19
    10, 11, 12, 0,  0,  0,  13, 0,  0,  0,   // 20-29
    0,  14, 15, 0,  0,  16, 17, 0,  0,  18,  // 30-39
    19, 20, 21, 0,  22, 23, 0,  0,  24, 25,  // 40-49
    26, 26, 27, 0,  0,  28, 29, 30, 31, 32,  // 50-59
    33, 0,  0,  34, 0,  35, 36, 0,  0,  37,  // 60-69
    38, 39, 0,  40, 41, 42, 0,  43, 0,  44,  // 70-79
    45, 46, 47, 0,  48, 0,  49, 0,  50, 51,  // 80-89
    0,  52, 0,  0,  53, 0,  57, 54, 55, 56,  // 90-99
    0,  0,  40,                              // 100-102
};

// v0 is read for voice 0 and v1 for voice 1. Both are indexed by the vehicle's group, which must
// therefore be below 3.
struct ClassClips {
  std::array<std::uint16_t, 3> v0;
  std::array<std::uint16_t, 3> v1;
};
// Indexed by class - 1; per voice the clip of groups 0, 1 and 2 (0: no clip).
constexpr std::array<ClassClips, 57> class_clips{{
    {{1266, 1266, 1266}, {1087, 1087, 1087}}, {{1305, 1277, 1267}, {1127, 1098, 1088}},
    {{1269, 1006, 1306}, {1090, 1163, 1129}}, {{1034, 1977, 1270}, {1191, 1961, 1091}},
    {{1303, 1303, 1303}, {1124, 1124, 1124}}, {{1030, 1036, 0}, {1188, 1193, 0}},
    {{1035, 995, 1309}, {1192, 1152, 1132}},  {{1033, 1033, 1033}, {1969, 1969, 1969}},
    {{1292, 1292, 1292}, {1113, 1113, 1113}}, {{994, 994, 994}, {1151, 1151, 1151}},
    {{1302, 1302, 1302}, {1123, 1123, 1123}}, {{1295, 1295, 1295}, {1116, 1116, 1116}},
    {{1017, 1281, 1278}, {1177, 1102, 1099}}, {{0, 997, 1010}, {1095, 1154, 1170}},
    {{1280, 1275, 1018}, {1101, 1096, 1178}}, {{1268, 1016, 0}, {1089, 1176, 0}},
    {{1016, 1268, 0}, {1176, 1089, 0}},       {{1290, 1290, 1290}, {1111, 1111, 1111}},
    {{1283, 1011, 1313}, {1104, 1171, 1137}}, {{1013, 1285, 1314}, {1173, 1106, 1138}},
    {{991, 991, 991}, {1148, 1148, 1148}},    {{991, 991, 991}, {1148, 1148, 1148}},
    {{1315, 1031, 0}, {1139, 1189, 0}},       {{1316, 1287, 1039}, {1141, 1108, 1196}},
    {{1039, 1287, 1023}, {1196, 1108, 1183}}, {{1294, 1294, 1294}, {1115, 1115, 1115}},
    {{1318, 0, 1320}, {1143, 0, 1145}},       {{1320, 1300, 1288}, {1145, 1120, 1109}},
    {{1021, 1021, 1021}, {1181, 1181, 1181}}, {{1007, 1307, 1271}, {1164, 1130, 1092}},
    {{1284, 1012, 1038}, {1105, 1172, 1195}}, {{1293, 1293, 1293}, {1114, 1114, 1114}},
    {{1431, 1004, 0}, {1968, 1161, 0}},       {{1276, 999, 1441}, {1097, 1156, 1134}},
    {{1002, 1002, 1002}, {1159, 1159, 1159}}, {{1025, 1025, 1025}, {1184, 1184, 1184}},
    {{2112, 2112, 2112}, {2109, 2109, 2109}}, {{1003, 1003, 1003}, {1160, 1160, 1160}},
    {{1310, 1029, 1273}, {1133, 1187, 1094}}, {{1017, 1017, 1017}, {1177, 1177, 1177}},
    {{1017, 1281, 0}, {1177, 1102, 0}},       {{1020, 1291, 0}, {1180, 1112, 0}},
    {{1282, 1282, 1282}, {1103, 1103, 1103}}, {{1279, 1296, 1312}, {1100, 1117, 1136}},
    {{1433, 1433, 1433}, {1118, 1118, 1118}}, {{1317, 1019, 0}, {1142, 1179, 0}},
    {{0, 1037, 0}, {1095, 1194, 0}},          {{1289, 1319, 1014}, {1110, 1144, 1174}},
    {{1322, 1322, 1322}, {1965, 1965, 1965}}, {{1000, 0, 0}, {1157, 0, 0}},
    {{1978, 1272, 1308}, {1168, 1093, 1131}}, {{1015, 1015, 1015}, {1175, 1175, 1175}},
    {{1005, 1005, 1005}, {1162, 1162, 1162}}, {{1282, 1009, 1282}, {1103, 1169, 1103}},
    {{1286, 1031, 1022}, {1107, 1189, 1182}}, {{1442, 0, 1442}, {1140, 0, 1140}},
    {{1032, 1032, 1032}, {1190, 1190, 1190}},
}};

// Voice 0 speaks the message number itself as its clip. Voice 1 searches voice1_messages: 1434
// becomes 1416, while a number that is not listed falls back to 1121 or 469. A message of 0 stays
// 0 for voice 0, and the caller then skips the part.
std::uint32_t message_clip(std::uint32_t message, std::uint32_t voice, std::uint32_t b) {
  if (voice == 0) return message;
  for (const MessageClip& m : voice1_messages)
    if (m.message == message) return m.voice1;
  return voice1_generic_message[b];
}

// The division must be below 10, the size of division_clip. For voice 1 the table holds 0 at
// division 0, so that pair has a clip only when mod_points is set, and the division goes unnamed
// otherwise.
std::uint32_t division_clip_of(const RadioDivisionLookup& at, std::uint32_t voice) {
  if (voice == 1 && at.division == 0 && at.mod_points) return voice1_mod_division0;
  return division_clip[at.division].of(voice);
}

// The class clip of the car for this voice, or 0 when none applies.
std::uint32_t car_clip(const std::optional<RadioVehicle>& vehicle, std::uint32_t voice, std::uint32_t v) {
  if (!vehicle || vehicle->group >= 3) return 0;
  const std::optional<std::uint8_t> cls = radio_car_class(vehicle->model);
  if (!cls) return 0;
  // Classes start at 1 because 0 marks a model without one, hence the minus one. Model 9 has class
  // 4, so row 3 is read: in group 1 voice 0 gets 1977 and voice 1 gets 1961. The highest class in
  // model_class is 57, which is also the number of rows here, so a new class needs a new row.
  const ClassClips& clips = class_clips[*cls - 1];
  const std::uint32_t clip = (voice == 0 ? clips.v0 : clips.v1)[vehicle->group];
  // These two takes of the third variation do not fit the sentence.
  if (v == 3 && (clip == 1287 || clip == 1101)) return 0;
  return clip;
}

// The limit lies just above 0.7071, the value of both parts at an exact diagonal. A unit heading
// of x 0.707 and z 0.707 therefore passes none of the tests and falls to 2, which also takes z
// below -0.71. heading_y plays no part.
std::uint32_t direction_class(const RadioVehicle& vehicle) {
  if (vehicle.heading_x < -0.71f) return 0;
  if (vehicle.heading_x > 0.71f) return 1;
  if (vehicle.heading_z > 0.71f) return 3;
  return 2;
}

// Whole values show the edges: 50 gives 0, 51 and 75 give 1, 76 gives 2. The saturating cast keeps
// a heat beyond the integer range from being an undefined conversion.
std::uint32_t heat_band(float heat) {
  const auto n = core::saturate_cast<std::int32_t>(heat);
  if (n < 51) return 0;
  return n < 76 ? 1 : 2;
}

}  // namespace

// An empty result covers both a number past the end of the table and a model whose entry is 0.
// car_clip relies on this, since a class of 0 would make its row index wrap around.
std::optional<std::uint8_t> radio_car_class(std::uint32_t model) {
  if (model >= model_class.size() || model_class[model] == 0) return std::nullopt;
  return model_class[model];
}

std::vector<RadioClip> radio_transmission(std::uint32_t message, std::uint32_t voice, core::XorShift64Star& rng,
                                          const RadioDescription& description) {
  voice = voice == 0 ? 0 : 1;
  // The order of the draws is part of the result: with the same generator state and arguments,
  // moving or adding a draw changes the clips chosen after it.
  const auto b = static_cast<std::uint32_t>(rng.next() & 1);
  const auto v = static_cast<std::uint32_t>(rng.next() % 3) + 1;
  std::vector<RadioClip> clips;
  // These three messages are sent alone, without opening, place or sign-off. All three are listed
  // in voice1_messages, so b has no effect on them. They use up two draws where a full
  // transmission uses five.
  if (message == 993 || message == 1299 || message == 2006) {
    clips.push_back({message_clip(message, voice, b), v});
    return clips;
  }
  // Eight is the most a full transmission can hold: opening, message, division, car, direction,
  // extra call, sign-off and heat call.
  clips.reserve(8);
  clips.push_back({opening[b].of(voice), v});
  if (std::uint32_t m = message_clip(message, voice, b); m != 0) clips.push_back({m, v});
  const RadioDivisionLookup division = radio_division_lookup(description.x, description.y, description.z);
  if (std::uint32_t d = division_clip_of(division, voice); d != 0) clips.push_back({d, v});
  if (description.pursued) {
    const std::uint32_t car = car_clip(description.vehicle, voice, v);
    // In a pursuit the car part is always spoken. An unknown vehicle, a model without a class or a
    // take that does not fit leads to the general clip instead of a gap.
    clips.push_back({car != 0 ? car : generic_car[b].of(voice), v});
  }
  if (description.vehicle) clips.push_back({direction[direction_class(*description.vehicle)].of(voice), v});
  // e is drawn even when the extra call is not spoken, so the draws for the sign-off do not shift
  // with the heat. The call itself comes with variation 1 at any heat and with the other
  // variations from heat 71.
  const auto e = static_cast<std::uint32_t>(rng.next() & 1);
  if (v == 1 || description.heat >= 71.0f) clips.push_back({extra_call[e].of(voice), v});
  // The last two clips share their own variation w, which may differ from the v of the clips
  // before them.
  const auto w = static_cast<std::uint32_t>(rng.next() % 3) + 1;
  const auto c = static_cast<std::uint32_t>(rng.next() % 3);
  clips.push_back({sign_off[c].of(voice), w});
  clips.push_back({heat_call[heat_band(description.heat)].of(voice), w});
  return clips;
}

}  // namespace brenvik::game
