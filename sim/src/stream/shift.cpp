/*
 * Moves a loaded section into a frame whose origin has shifted by s metres in x and z, by
 * subtracting s from the positions it stores. Heights stay as they are. The section mixes units,
 * so metre fields take s itself and centimetre records take s times 100. A new positional field in
 * LoadedTile has to be added here with the right unit, or it stays behind when
 * rebase_streamed_world moves the frame.
 */
#include "brenvik/sim/stream/shift.hpp"

#include "brenvik/game/world/mat4d.hpp"

namespace brenvik::sim {
namespace {

void move(Vec3& p, const Vec3& s) {
  p.x -= s.x;
  p.z -= s.z;
}

// Column c of a 4 x 4 moves by the shift times its fourth component.
void move_column(Mat4& m, int c, float sx, float sz) {
  // A column with w 1 is a point and moves in full; one with w 0 is a direction and stays
  // unchanged.
  const float w = m[4 * c + 3];
  m[4 * c] -= sx * w;
  m[4 * c + 2] -= sz * w;
}

// The body's box is in metres, unlike the first_box of placed objects and compounds.
void move_body(ObjectBody& body, const Vec3& s) {
  if (body.box_present & 1) move_column(body.box, 3, s.x, s.z);
  move(body.position, s);
}

}  // namespace

void shift_loaded_tile(LoadedTile& t, const Vec3& s) {
  // A shift of 4 m becomes 400 here.
  const float cx = s.x * 100.0f, cz = s.z * 100.0f;  // centimetre records
  shift_tile_collision(t.collision, s);
  t.sphere[0] -= s.x;
  t.sphere[2] -= s.z;
  for (PlacedObject& o : t.placed_objects) {
    if (o.body_box) {
      for (Vec3& c : o.body_box->corners) move(c, s);
      move(o.body_box->origin, s);
      move(o.body_box->anchor, s);
    }
    move_column(o.transform, 3, cx, cz);
    if (o.first_box.present & 1) move_column(o.first_box.columns, 3, cx, cz);
  }
  for (ObjectBody& body : t.object_bodies) move_body(body, s);
  for (CompoundObject& compound : t.compound_objects) {
    move_column(compound.transform, 3, cx, cz);
    if (compound.first_box.present & 1) move_column(compound.first_box.columns, 3, cx, cz);
    for (CompoundPart& part : compound.parts) {
      if (part.first_box.present & 1) move_column(part.first_box.columns, 3, cx, cz);
      // second_box is in metres although first_box beside it is in centimetres.
      if (part.second_present & 1) move_column(part.second_box, 3, s.x, s.z);
      if (part.object_body) move_body(*part.object_body, s);
      move(part.trailing_position, s);
    }
  }
  for (RecordingBinding& binding : t.recordings) {
    if (!binding.recording) continue;
    // Shared with another holder: this section moves its own copy, the others keep theirs.
    if (binding.recording.use_count() > 1)
      binding.recording = std::make_shared<assets::DynSimRecording>(*binding.recording);
    assets::DynSimRecording& r = *binding.recording;
    r.origin[0] -= cx;
    r.origin[2] -= cz;
    for (auto& sample : r.samples) {
      sample.translation[0] -= cx;
      sample.translation[2] -= cz;
    }
  }
  for (CodedLine& line : t.coded_lines) {
    line.ax -= s.x;
    line.az -= s.z;
    line.bx -= s.x;
    line.bz -= s.z;
  }
  if (t.lights) {
    for (PointLight& light : t.lights->lights) move(light.position, s);
    // Without cells the grid corner is left alone.
    if (t.lights->grid_cells) {
      t.lights->grid_x -= s.x;
      t.lights->grid_z -= s.z;
    }
  }
  if (t.road_blocks) {
    move(t.road_blocks->centre, s);
    // Unfilled records keep their coordinates; collect_tile_road_blocks leaves them out of the
    // centre too.
    for (auto& record : t.road_blocks->records)
      if (record.filled) {
        record.x -= cx;
        record.z -= cz;
      }
  }
  for (auto& [number, entry] : t.object_overrides) game::chain_transform(entry.transform, s);
}

}  // namespace brenvik::sim
