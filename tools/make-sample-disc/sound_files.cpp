#include "sound_files.hpp"

#include "brenvik/testkit/sound/slt_writer.hpp"

namespace brenvik::tools {
namespace {

// Track 506 names its id in an ID child, the music track in its own element name; 1234's song
// name holds a Latin-1 byte (0xE9); 1230's bank is on no disc and 1255 has no slot at all.
constexpr std::string_view kChannel =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
    "<!-- brenvik sample disc: dialogue and music of channel 1 -->\n"
    "<bvkchannel>\n"
    "  <MUSIC>\n"
    "    <TRACK0001><name>theme</name><song_name>Sample theme</song_name>\n"
    "      <slotplaylist><list>1</list></slotplaylist></TRACK0001>\n"
    "  </MUSIC>\n"
    "  <DIALOGUE>\n"
    "    <LINE><ID>506</ID><name>hostage_m</name><song_name>Don't shoot</song_name>\n"
    "      <slotplaylist><list>501</list></slotplaylist>\n"
    "      <SLOT><ID>501</ID><playlist><list>0 1 2</list></playlist></SLOT></LINE>\n"
    "    <LINE><ID>510</ID><name>plead_m</name><song_name>Please, no</song_name>\n"
    "      <slotplaylist><list>502</list></slotplaylist></LINE>\n"
    "    <LINE><ID>1230</ID><name>plead_f</name><song_name>Leave me alone</song_name>\n"
    "      <slotplaylist><list>503</list></slotplaylist></LINE>\n"
    "    <LINE><ID>1234</ID><name>panic_f</name><song_name>Caf\xe9 panic</song_name>\n"
    "      <slotplaylist><list>504</list></slotplaylist></LINE>\n"
    "    <LINE><ID>1255</ID><name>move_on</name><song_name>Move along</song_name></LINE>\n"
    "  </DIALOGUE>\n"
    "</bvkchannel>\n";

}  // namespace

void add_sound_files(SampleDisc& disc) {
  disc.ee.add_file("soundfiles\\channel1.xml", kChannel);
  disc.iop.add_file("english\\501.slt", testkit::slt_bank_of(3));
  disc.iop.add_file("english\\502.slt", testkit::slt_bank_of(1));
  disc.iop.add_file("english\\504.slt", testkit::slt_bank_of(2));
  disc.iop.add_file("french\\501.slt", testkit::slt_bank_of(2));
}

}  // namespace brenvik::tools
