#pragma once
// The made-up game disc that the server and the tools run on when there is no real one. Each
// content area is one function that adds its files to the archives; a new format adds its own
// function and one line in `content_areas`.

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "brenvik/testkit/disc/disc_writer.hpp"
#include "brenvik/testkit/disc/pak_writer.hpp"

namespace brenvik::tools {

// The forms of "bigfiles/groups.dat" and "traffic/trafficnetwork.dat": the versioned ones (BIG2
// and TRN2, with which the shared world floats its frames) or the plain ones (the whole city in
// one frame at (0, 0), its network in 20 cm units without speeds or cycle paths).
enum class WorldForm { versioned, plain };

struct SampleDisc {
  testkit::disc::PakWriter ee{'C'};
  testkit::disc::PakWriter iop{'k'};
  std::optional<testkit::Bytes> boot_file;
  WorldForm world_form = WorldForm::versioned;
};

struct ContentArea {
  std::string_view name;
  std::function<void(SampleDisc&)> add;
};

// The boot executable and the notes that describe the disc.
void add_boot_file(SampleDisc& disc);
void add_disc_notes(SampleDisc& disc);

// Every content area, in the order they are added.
const std::vector<ContentArea>& content_areas();

// The whole disc: both archives labelled, every content area added.
testkit::disc::DiscContents build_sample_disc(WorldForm form = WorldForm::versioned);

}  // namespace brenvik::tools
